// procurement/procurement_files.cpp: see procurement_files.h. A shop keeps
// tens of thousands of documents, so the import finds the current documents
// and the invoice file its orders through one index each, never a search
// per row.
#include "procurement/procurement_files.h"

#include <unordered_map>

#include "catalogue/products.h"
#include "core/csv.h"
#include "core/dates.h"
#include "core/documents_out.h"
#include "core/html.h"
#include "core/money.h"
#include "core/text.h"
#include "procurement/approvals.h"
#include "procurement/procurement.h"

namespace {

using Index = std::unordered_map<std::string, const json*>;

// Holds pointers into `list`, so the list must outlive the index and stay unchanged. Of two
// documents with the same id the first is kept, and a value that is no list gives an empty index.
Index indexById(const json& list) {
  Index index;
  if (list.is_array())
    for (const json& document : list) index.emplace(keyText(field(document, "id")), &document);
  return index;
}

bool isListMember(const std::string& name) {
  for (std::string_view list : PROCUREMENT_LISTS)
    if (list == name) return true;
  return false;
}

// An imported invoice is a draft again; a posting made before is kept with
// it, from this device's copy first, so a match never posts it twice.
json importedInvoice(json invoice, const json* current) {
  // Null when neither copy was posted. Otherwise it may point at `invoice` itself, which matters
  // for the order of the steps below.
  const json* posted = current && truthy(*current, "accountingPosted") ? current
                       : truthy(invoice, "accountingPosted")          ? &invoice
                                                                      : nullptr;
  // The posting fields are copied out first, because `posted` may be the very invoice whose
  // `accountingPosted` is about to be set to false. Writing them back last lets the kept values
  // win: an invoice posted here and unposted in the file ends as DRAFT with accountingPosted true.
  json kept = json::object();
  if (posted)
    for (const char* key : {"accountingPosted", "accountingPostedAt", "accountingRef", "matchedGrnId"})
      kept[key] = field(*posted, key);
  invoice["status"] = "DRAFT";
  invoice["accountingPosted"] = false;
  for (auto& [key, value] : kept.items()) invoice[key] = value;
  return invoice;
}

// `otherwise` stands in both for a blank cell and for text that decimalIn cannot read.
double amountIn(const json& row, const char* key, double otherwise) {
  auto value = decimalIn(text(row, key));
  return value ? *value : otherwise;
}

Html printedLine(const json& line, const json& settings) {
  std::string name = text(line, "name");
  if (name.empty()) name = text(line, "productName");
  double qty = 0;
  // The first key that holds something decides, in this order. A stored number 0 counts as present
  // and prints as 0 instead of passing on to the next key.
  for (const char* key : {"qty", "quotedQty", "acceptedQty"})
    if (field(line, key).is_number() || !text(line, key).empty()) {
      qty = num(line, key);
      break;
    }
  double price = 0;
  // `unitPrice` comes first because a quotation line is a copy of the requisition's line and can
  // carry `unitCost` as well; the supplier's price is the one to print.
  for (const char* key : {"unitPrice", "unitCost"})
    if (field(line, key).is_number() || !text(line, key).empty()) {
      price = num(line, key);
      break;
    }
  // A stored total is printed as it stands. Without one it is worked out from the figures above,
  // so 3 at 2.50 prints 7.50.
  double total = field(line, "total").is_null() ? roundMoney(qty * price) : num(line, "total");
  return element("tr", {},
                 {element("td", {}, {name}), element("td", {{"class", "amount"}}, {numberText(qty)}),
                  element("td", {{"class", "amount"}}, {money(price, settings)}),
                  element("td", {{"class", "amount"}}, {money(total, settings)})});
}

// The order of `keys` is the order of preference, and an empty text counts as missing.
std::string firstText(const json& document, std::initializer_list<const char*> keys, const std::string& otherwise) {
  for (const char* key : keys)
    if (std::string value = text(document, key); !value.empty()) return value;
  return otherwise;
}

}  // namespace

std::string procurementExportText(const json& procurement, const std::string& shopId, const std::string& now) {
  // procurementImport reads `shopId` and `procurement` back from this object, so the two names
  // must change together in both functions.
  json file = {{"version", 1}, {"shopId", shopId}, {"exportedAt", now}, {"procurement", procurement}};
  return file.dump(2);
}

std::string procurementExportName(const std::string& shopId, const json& settings, const std::string& now) {
  return "tavoni-" + shopId + "-procurement-" + shopDay(settings, now) + ".json";
}

// Checks the file and gathers what would change, but writes nothing itself. An error anywhere
// drops the whole result, so the caller never receives half an import.
Result<ProcurementImport> procurementImport(std::string_view fileText, const json& current, const std::string& shopId) {
  json file = parseJson(fileText);
  const json& incoming = field(file, "procurement");
  if (!incoming.is_object()) return Error{"Invalid procurement JSON format"};
  // All six lists must be there, even if empty, before a document is read. The loop below relies
  // on it, since operator[] on a const object may not be asked for a missing key.
  for (std::string_view list : PROCUREMENT_LISTS)
    if (!field(incoming, list).is_array()) return Error{"Invalid procurement JSON format"};
  if (!text(file, "shopId").empty() && text(file, "shopId") != shopId) return Error{"This file belongs to another shop"};

  ProcurementImport import;
  // Gathers the numbers of the documents refused, so one message names them together and the user
  // need not try the file again for each.
  std::string disagreeing;
  for (std::string_view listName : PROCUREMENT_LISTS) {
    std::string list(listName);
    Index here = indexById(field(current, list));
    for (const json& document : incoming[list]) {
      if (!document.is_object()) return Error{"Invalid procurement JSON format"};
      auto found = here.find(keyText(field(document, "id")));
      const json* mine = found == here.end() ? nullptr : found->second;
      // An invoice is reset before it is compared, so both the review check and the test for a
      // change see the form that would be stored and not the file's own status.
      json imported = list == "invoices" ? importedInvoice(document, mine) : document;
      // A document that passes is taken when it is new or differs from the one here; an equal one
      // is left out, so nothing is written for it. Documents here that the file lacks are not
      // mentioned in the result, so an import does not delete them.
      if (reviewStateRefusal(list, mine, imported, mine ? impliedReviewStatus(*mine) : std::nullopt))
        disagreeing += (disagreeing.empty() ? "" : ", ") + procurementDocumentNumber(*typeOfList(list), imported);
      else if (!mine || *mine != imported)
        import.documents.emplace_back(list, std::move(imported));
    }
  }
  // Waits until the lists have been walked, then refuses the file as a whole, even when a single
  // document disagrees.
  if (!disagreeing.empty())
    return Error{"The file's review states disagree with the approval inbox (" + disagreeing +
                 "): reviews are decided only in the inbox. Nothing was imported."};
  // Members beside the six lists are carried over whole when they differ from the current value.
  for (auto& [name, value] : incoming.items())
    if (!isListMember(name) && field(current, name) != value) import.members.emplace_back(name, value);
  return import;
}

json csvRecords(std::string_view text) {
  std::vector<std::vector<std::string>> lines;
  // `<=` lets the loop see a last line that has no newline. `start` then moves one past the end
  // and the loop stops; after a closing newline it reads one empty line, which is skipped.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim(line).empty()) {
      std::vector<std::string> values;
      // Ends at the line's last comma and not at its end, so empty cells keep their places: "a,,b"
      // gives three values, and "a," gives two, the second empty.
      for (std::size_t from = 0;;) {
        std::size_t comma = line.find(',', from);
        values.push_back(trim(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      lines.push_back(std::move(values));
    }
    start = end + 1;
  }
  json records = json::array();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    json record = json::object();
    // Walks the heading's columns and not the row's values: a short row is filled up with empty
    // text, and values beyond the last heading are dropped. Names are put in lower case, so
    // "PO_Number" is found as "po_number".
    for (std::size_t column = 0; column < lines[0].size(); ++column)
      record[lowerCased(lines[0][column])] = column < lines[i].size() ? lines[i][column] : "";
    records.push_back(std::move(record));
  }
  return records;
}

json workbookRecords(const json& rows) {
  json records = json::array();
  if (!rows.is_array()) return records;
  for (const json& row : rows) {
    if (!row.is_object()) continue;
    json record = row;
    // A filled `po_number` wins over the aliases. Sheet headings keep their case here, unlike
    // those of csvRecords, so the other spelling has to be looked for; its own member stays in the
    // record.
    if (text(record, "po_number").empty())
      for (const char* alias : {"PO_Number", "po"})
        if (!text(record, alias).empty()) {
          record["po_number"] = text(record, alias);
          break;
        }
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<json>> supplierInvoiceDrafts(const json& rows, const json& purchaseOrders, const std::string& now) {
  if (!rows.is_array() || rows.empty()) return Error{"The supplier invoice file is empty"};
  // Runs parallel to `rows`, one total each. The first pass checks the rows and the second builds
  // the invoices, so one bad row refuses the file before a draft is made.
  std::vector<double> totals;
  for (const json& row : rows) {
    std::string written;
    // The first cell with text in it is the one read. If base_total holds something unreadable,
    // the row is refused and `total` is not tried in its place.
    for (const char* key : {"base_total", "total", "foreign_total"})
      if (written = text(row, key); !written.empty()) break;
    auto total = decimalIn(written);
    if (text(row, "po_number").empty() || text(row, "supplier_invoice_no").empty() || !total || !(*total > 0))
      return Error{"Each row needs supplier_invoice_no, po_number, and a positive total"};
    totals.push_back(roundMoney(*total));
  }
  std::unordered_map<std::string, const json*> orderByNumber;
  if (purchaseOrders.is_array())
    for (const json& order : purchaseOrders) orderByNumber.emplace(text(order, "number"), &order);

  std::vector<json> invoices;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& row = rows[i];
    auto order = orderByNumber.find(text(row, "po_number"));
    bool found = order != orderByNumber.end();
    std::string date = text(row, "invoice_date"), currency = text(row, "currency");
    // An unknown order number does not refuse the row: the draft is kept with an empty poId and
    // BLOCKED_NO_PO. A row with base_total 1300, foreign_total 10 and exchange_rate 130 keeps all
    // three; without the last two, foreignTotal is 1300 and the rate 1. The rate is not rounded to
    // cents.
    invoices.push_back({{"poId", found ? field(*order->second, "id") : json("")},
                        {"supplierInvoiceNo", text(row, "supplier_invoice_no")},
                        {"date", date.empty() ? now : date},
                        {"currency", currency.empty() ? "KSh" : currency},
                        {"baseCurrency", "KSh"},
                        {"foreignTotal", roundMoney(amountIn(row, "foreign_total", totals[i]))},
                        {"exchangeRate", amountIn(row, "exchange_rate", 1)},
                        {"tax", roundMoney(amountIn(row, "tax", 0))},
                        {"discount", roundMoney(amountIn(row, "discount", 0))},
                        {"total", totals[i]},
                        {"notes", text(row, "notes")},
                        {"status", "DRAFT"},
                        {"matchStatus", found ? "PENDING_MATCH" : "BLOCKED_NO_PO"},
                        {"accountingPosted", false}});
  }
  return invoices;
}

std::string procurementPrintout(std::string_view type, const json& document, const json& suppliers,
                                const json& settings, const std::string& now) {
  std::string shop = trim(text(settings, "shopName"));
  if (shop.empty()) shop = "Tavoni POS";
  std::string title = std::string(type), number = procurementDocumentNumber(type, document);
  // Works on the copy in `title`, so `type` keeps its underscores for procurementDocumentNumber
  // and the heading shows spaces.
  for (char& c : title)
    if (c == '_') c = ' ';
  std::string contact = text(settings, "businessAddress");
  if (std::string phone = text(settings, "businessPhone"); !phone.empty())
    contact += (contact.empty() ? "" : " · ") + phone;
  // The name found by approvalSnapshot from the document and `suppliers` comes first, then a name
  // stored in the document itself, and a dash when both are empty.
  std::string supplier = text(approvalSnapshot(document, suppliers), "supplierName");
  if (supplier.empty()) supplier = firstText(document, {"supplierName"}, "—");

  std::vector<Html> rows;
  for (const json& line : field(document, "items")) rows.push_back(printedLine(line, settings));
  // Without lines the table is left out altogether, so the page shows a sentence and not column
  // headings over nothing.
  Html lines = rows.empty() ? paragraph({}, {"No line items recorded."})
                            : element("table", {},
                                      {element("thead", {},
                                               {element("tr", {},
                                                        {element("th", {}, {"Description"}), element("th", {}, {"Quantity"}),
                                                         element("th", {}, {"Unit price"}), element("th", {}, {"Total"})})}),
                                       element("tbody", {}, rows)});
  // The document total is the stored one and is not added up again from the rows. An empty
  // `contact` puts an empty Html in its place, so no blank paragraph is printed under the shop's
  // name.
  Html body = element(
      "body", {},
      {element("h1", {}, {shop}), contact.empty() ? Html() : paragraph({{"class", "muted"}}, {contact}),
       element("h2", {}, {title + " · " + number}),
       paragraph({}, {"Date: " + firstText(document, {"date", "createdAt"}, now)}),
       paragraph({}, {"Status: " + text(document, "status")}), paragraph({}, {"Supplier: " + supplier}),
       paragraph({}, {"Prepared by: " + firstText(document, {"createdBy", "requestedBy", "approvalRequestedBy"}, "—")}),
       lines, paragraph({}, {element("strong", {}, {"Document total: " + money(num(document, "total"), settings)})}),
       paragraph({{"class", "muted"}},
                 {"Printed for audit support. This printout reflects the stored Tavoni POS document snapshot and is "
                  "not proof of payment."})});
  return printablePage(title + " " + number, body);
}
