// selling/receipt_view.h: the receipt of an invoice as the Sales screen
// opens it: a narrow black-on-white block laid out as a till slip (shop
// header, serial, lines with units returned, VAT breakdown, totals, the
// eTIMS note, the refund status), and under it, not printed, the buttons
// "Return / Refund", "📱 Send via WhatsApp" and "🖨 Print / Save PDF". The block prints alone from
// the main window (the print style hides everything else).
#pragma once

#include <string>

#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "selling/sales_history.h"

// The serial shown: the invoice's own, or for older sales without one
// "ETIMS-" + the UTC day as YYYYMMDD + "-" + the invoice + "-A7F9".
std::string receiptSerial(const InvoiceGroup& group);
// The printable block of `group` (lines read from `sales`).
Html receiptMarkup(const json& sales, const InvoiceGroup& group, const ReturnIndex& returns,
                          const json& settings);
// The snapshot published for the customer's link: shop header, invoice,
// serial, amounts, lines, and the shop's currency.
json receiptSnapshot(const json& sales, const InvoiceGroup& group, const json& settings);
// Publishes the receipt of `invoice` and sends its link by WhatsApp to the
// number the user gives (the invoice's customer's, offered first); the
// outcome shows in the receipt's status line.
Task<void> sendReceiptWhatsApp(const json& sales, long long invoice);
// Opens the receipt of `invoice` from `sales`; "Receipt not found." when it has none.
Task<void> openReceiptModal(const json& sales, long long invoice);
void registerReceiptActions();
