// core/documents_out.h: files and printable documents that leave the page.
// A download goes through the host's download facility; a printable
// document (a voucher, a payslip, a QR sheet ...) is written whole, with its
// own title and page style, into a separate window of the size its kind
// needs, and printed from there. The receipt prints from the main window
// instead (host::printMainWindow).
#pragma once

#include <string>

#include "core/html.h"
#include "core/result.h"

void downloadTextFile(const std::string& fileName, const std::string& text,
                      const std::string& contentType = "application/json");

// The kinds of printable document; each has its window size and pause.
enum class PrintSize { ProcurementDocument, PaymentVoucher, AssetJournal, Payslip, DebitCreditReport, OrderLocationQrSheet };

struct PrintLayout {
  int width = 0;  // 0 x 0: the system's default window
  int height = 0;
  int printAfterMs = 0;      // lets the window lay the document out first; 0 prints at once
  std::string popupRefused;  // what the user is told when no window can be opened
};
const PrintLayout& printLayout(PrintSize size);

// A report to print (an asset's trail, a procurement document): `body` as a
// whole page titled `title`, in the plain bordered style every such report shares.
std::string printablePage(const std::string& title, const Html& body);

// Opens the document window and prints `html` in it. Refuses, with the
// kind's message, when the browser blocks the window; nothing is printed.
Result<void> printDocument(const std::string& html, PrintSize size);
