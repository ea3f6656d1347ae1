// procurement/procurement_files.h: procurement data leaving and entering the
// page as files, and the printout of a document, as pure computations: the
// export file and its name, the checked JSON import, supplier-invoice drafts
// read from a CSV file or a workbook's first sheet, and the printable
// document. The handlers that choose, download and print are in
// procurement/approvals_view.h.
//
// Export file: {version 1, shopId, exportedAt, procurement}, indented by two.
// Supplier-invoice file: a header row naming supplier_invoice_no, po_number
// (a workbook may say PO_Number or po), base_total | total | foreign_total,
// invoice_date, currency, foreign_total, exchange_rate, tax, discount, notes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// The export file's text.
std::string procurementExportText(const json& procurement, const std::string& shopId, const std::string& now);
// "tavoni-{shop}-procurement-{yyyy-mm-dd}.json", the day being the shop's own at `now`.
std::string procurementExportName(const std::string& shopId, const json& settings, const std::string& now);

// What an import writes: each (list, document) to add or update, only those
// that differ from the current ones, and the object's other members the file
// sets. Nothing is removed: documents only on this device stay.
struct ProcurementImport {
  std::vector<std::pair<std::string, json>> documents;
  std::vector<std::pair<std::string, json>> members;
};
// Reads an export file against the current procurement object. Refused,
// nothing to write: text that is not such a file or lacks one of the six
// lists ("Invalid procurement JSON format"), a `shopId` present and not
// `shopId` ("This file belongs to another shop"), a document whose review
// state disagrees with the one this device holds (the approvals are the
// inbox's, never a file's; the refusal names the documents). Each invoice
// becomes a DRAFT; one posted (in the file or here) keeps accountingPosted,
// accountingPostedAt, accountingRef and matchedGrnId, so it is never posted
// twice, and any other is not posted.
Result<ProcurementImport> procurementImport(std::string_view fileText, const json& current, const std::string& shopId);

// The records of a CSV text: lines split at CR LF or LF, empty lines
// dropped, the first naming the columns (trimmed, lower-cased), every value
// trimmed; commas inside quotes are not supported. Empty when only a header.
json csvRecords(std::string_view text);
// A workbook's rows with the order number under `po_number` where the
// sheet calls it PO_Number or po.
json workbookRecords(const json& rows);

// The invoice drafts the rows describe, without id and number (given once
// the file is accepted), each against the order numbered `po_number` among
// `purchaseOrders`. Refused, none made, for no rows ("The supplier invoice
// file is empty") and when any row lacks an order number, a supplier
// invoice number or a total (first of base_total, total, foreign_total)
// that is a finite number above 0.
Result<std::vector<json>> supplierInvoiceDrafts(const json& rows, const json& purchaseOrders, const std::string& now);

// The printable document of `document` of `type`: the shop's heading, the
// details, the lines and the document total, as a whole HTML page. The
// supplier is named from `suppliers`, else the document's `supplierName`
// (a snapshot's).
std::string procurementPrintout(std::string_view type, const json& document, const json& suppliers,
                                const json& settings, const std::string& now);
