// core/documents_out.cpp: downloads and printable documents
// (core/documents_out.h). The window sizes, pauses and refusal messages of
// the document kinds are one table.
#include "core/documents_out.h"

#include "platform/host.h"

// Hands text files and finished HTML documents to the host, which saves or prints them.
// printDocument takes a whole page, looks up the layout for its kind and asks for a window;
// printablePage can build such a page from a title and a body. The only data kept between calls is
// the constant layouts.
void downloadTextFile(const std::string& fileName, const std::string& text, const std::string& contentType) {
  host::downloadFile(fileName, contentType, text);
}

// The layouts are static, so the returned reference stays valid after the call.
const PrintLayout& printLayout(PrintSize size) {
  static const PrintLayout procurement{900, 700, 250, "Allow pop-ups to print this document."};
  static const PrintLayout voucher{900, 700, 250, "Allow pop-ups to print this voucher."};
  static const PrintLayout assetJournal{900, 700, 250, "Allow pop-ups to print the asset journal."};
  static const PrintLayout payslip{0, 0, 0, "Allow pop-ups to print the payslip."};
  static const PrintLayout report{0, 0, 0, "Allow pop-ups to print the report."};
  static const PrintLayout qrSheet{620, 760, 350, "Please allow pop-ups for this POS page, then press Print QR again."};
  // With no default case, compilers can warn when a new kind is added without a layout.
  switch (size) {
    case PrintSize::ProcurementDocument: return procurement;
    case PrintSize::PaymentVoucher: return voucher;
    case PrintSize::AssetJournal: return assetJournal;
    case PrintSize::Payslip: return payslip;
    case PrintSize::DebitCreditReport: return report;
    case PrintSize::OrderLocationQrSheet: return qrSheet;
  }
  // Reached only by a value outside the enumerators, which gets the report layout.
  return report;
}

Result<void> printDocument(const std::string& html, PrintSize size) {
  const PrintLayout& layout = printLayout(size);
  // The layout's zeros are passed on unchanged. A failed opening is turned into the kind's own
  // message for the caller to show.
  if (!host::openPrintWindow(html, layout.width, layout.height, layout.printAfterMs)) return Error{layout.popupRefused};
  return {};
}

std::string printablePage(const std::string& title, const Html& body) {
  Html head = element("head", {},
                      {voidElement("meta", {{"charset", "utf-8"}}), element("title", {}, {title}),
                       element("style", {},
                               {"body{font-family:sans-serif;margin:24px;color:#111}"
                                "table{border-collapse:collapse;width:100%}"
                                "th,td{border:1px solid #bbb;padding:4px 6px;font-size:12px;text-align:left}"
                                ".amount{text-align:right;white-space:nowrap}.muted{color:#555;font-size:12px}"})});
  // The doctype keeps browsers out of quirks mode. `body` follows the head directly; the HTML
  // parser supplies a body element when the content has none.
  return "<!doctype html>" + element("html", {{"lang", "en"}}, {head, body}).str();
}
