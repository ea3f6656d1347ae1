// procurement/procurement.cpp: see procurement.h. Quantities read from a
// form or a stored document count from 0 (a negative entry is none); every
// amount is rounded to cents as it is made.
#include "procurement/procurement.h"

#include <algorithm>
#include <unordered_map>

#include "catalogue/products.h"
#include "core/dates.h"
#include "core/money.h"

namespace {

// Walks the list and stops at the first record whose id, read as text, equals `id`. An empty id
// matches nothing, so a form row left blank picks no record. The result points into `list` and
// holds only while that list lives unchanged.
const json* findById(const json& list, const std::string& id) {
  if (id.empty() || !list.is_array()) return nullptr;
  for (const json& record : list)
    if (record.is_object() && keyText(field(record, "id")) == id) return &record;
  return nullptr;
}

// The supplier the form's `supplierId` names, as its stored id; null when none.
json chosenSupplier(const json& form, const json& suppliers) {
  // The id comes from the supplier's record and not from the form's text, so it keeps the JSON
  // type it has in `suppliers`.
  const json* supplier = findById(suppliers, text(form, "supplierId"));
  return supplier ? field(*supplier, "id") : json();
}

// An entry of -3 gives 0. With 0.0 as the first argument std::max also turns a NaN into 0, so the
// sums below stay finite for such input.
double quantity(const json& record, std::string_view key) { return std::max(0.0, num(record, key)); }

// Adds line totals that were already rounded, so a document's total agrees with the lines it
// shows. The last rounding drops the binary remainder of the sum: 0.1 + 0.2 becomes 0.30.
double sumOfTotals(const json& items) {
  double total = 0;
  for (const json& item : items) total += num(item, "total");
  return roundMoney(total);
}

// rowKey("qty", 2) is "qty-2". The requisition form counts its rows from 1, while the quotation
// and goods received forms count from 0, the index of the line in the document they answer.
std::string rowKey(const char* name, std::size_t row) { return std::string(name) + "-" + std::to_string(row); }

}  // namespace

std::string dayAtMidnight(const std::string& day, const std::string& fallback) {
  std::string midnight = day + "T00:00:00.000Z";
  // Both tests are needed: the length keeps out text that is not of the form "2026-03-31", and
  // instantOf must be able to read the instant built from it.
  return day.size() == 10 && instantOf(midnight) ? midnight : fallback;
}

void ensureProcurementLists(json& procurement) {
  if (!procurement.is_object()) procurement = json::object();
  // operator[] adds a missing list as null, and null is no array, so one test serves both a
  // missing list and a value of another type.
  for (std::string_view list : PROCUREMENT_LISTS)
    if (!procurement[std::string(list)].is_array()) procurement[std::string(list)] = json::array();
}

std::string_view statusColour(std::string_view status) {
  if (status == "APPROVED" || status == "ACCEPTED" || status == "FULLY_RECEIVED") return "green";
  if (status == "REJECTED" || status == "CANCELLED") return "amber";
  return "yellow";
}

bool readyForReview(const json& document) {
  std::string status = text(document, "status");
  if (status.empty()) status = "DRAFT";
  // DRAFT and RECEIVED are the statuses the functions below give new documents. RETURNED and
  // REJECTED let a document go round again, while one already APPROVED or ACCEPTED cannot be sent.
  return status == "DRAFT" || status == "RECEIVED" || status == "RETURNED" || status == "REJECTED";
}

Result<json> requisitionFromForm(const json& form, const json& products, const json& suppliers,
                                 const DocumentStamp& stamp) {
  json items = json::array();
  for (int row = 1; row <= kRequisitionRows; ++row) {
    const json* product = findById(products, text(form, rowKey("product", row)));
    double qty = quantity(form, rowKey("qty", row));
    // A row without a known product or a quantity is passed over silently and leaves no gap: with
    // rows 1 and 3 filled in, the items are numbers 0 and 1.
    if (!product || !(qty > 0)) continue;
    double unitCost = quantity(form, rowKey("cost", row));
    // With 3 ordered, no estimated cost and a product cost of 12.50, the line gets unitCost 12.50
    // and total 37.50. A negative product cost counts as 0.
    if (!(unitCost > 0)) unitCost = std::max(0.0, num(*product, "cost"));
    // Name and cost are copied into the line, so a later change to the product leaves the
    // requisition as it was written.
    items.push_back({{"productId", field(*product, "id")},
                     {"name", text(*product, "name")},
                     {"qty", qty},
                     {"unitCost", unitCost},
                     {"total", roundMoney(qty * unitCost)}});
  }
  if (items.empty()) return Error{"Add at least one product."};
  std::string priority = text(form, "priority");
  if (priority != "High" && priority != "Urgent") priority = "Normal";
  // Summed before the document is built, because `items` is moved into it there and would be empty
  // afterwards.
  double total = sumOfTotals(items);
  // `supplierId` may be null at this stage. repricedRequisition can fill it from a quotation, and
  // purchaseOrderFromRequisition refuses a requisition that still has none.
  return json{{"id", stamp.id},
              {"number", stamp.number},
              {"date", stamp.now},
              {"requiredBy", text(form, "requiredBy")},
              {"purpose", text(form, "purpose")},
              {"priority", priority},
              {"supplierId", chosenSupplier(form, suppliers)},
              {"notes", text(form, "notes")},
              {"items", std::move(items)},
              {"total", total},
              {"status", "DRAFT"},
              {"requestedBy", stamp.username}};
}

Result<json> rfqFromForm(const json& form, const json& requisition, const json& suppliers, const DocumentStamp& stamp) {
  json supplier = chosenSupplier(form, suppliers);
  if (supplier.is_null()) return Error{"Select a supplier."};
  // The items are a copy, so repricing the requisition later does not alter the RFQ. Items that
  // are not a list become an empty one, which the quotation form can then walk.
  return json{{"id", stamp.id},
              {"number", stamp.number},
              {"reqId", field(requisition, "id")},
              {"reqNumber", text(requisition, "number")},
              {"supplierId", supplier},
              {"date", stamp.now},
              {"closingDate", text(form, "closingDate")},
              {"terms", text(form, "terms")},
              {"items", field(requisition, "items").is_array() ? field(requisition, "items") : json::array()}};
}

double quotationTotal(const json& items, double tax, double discount) {
  double sum = 0;
  for (const json& item : items) sum += num(item, "unitPrice") * num(item, "quotedQty");
  // `tax` and `discount` are amounts, not percentages: 10 at 2.50 with tax 4 and discount 1.50
  // gives 27.50. A discount larger than the rest gives 0, never a negative total.
  return roundMoney(std::max(0.0, sum + tax - discount));
}

json quotationFromForm(const json& form, const json& rfq, const json& suppliers, const DocumentStamp& stamp) {
  json items = json::array();
  const json& lines = field(rfq, "items");
  for (std::size_t i = 0; lines.is_array() && i < lines.size(); ++i) {
    // Starting from a copy of the RFQ line keeps its productId, by which repricedRequisition later
    // finds the quoted price. A line left blank on the form stays in the quotation with zeros.
    json item = lines[i];
    item["unitPrice"] = quantity(form, rowKey("price", i));
    item["quotedQty"] = quantity(form, rowKey("quotedQty", i));
    items.push_back(std::move(item));
  }
  // Rounded before the total is made, so the stored total follows from the stored tax and discount
  // and not from finer figures typed in the form.
  double tax = roundMoney(quantity(form, "tax")), discount = roundMoney(quantity(form, "discount"));
  double total = quotationTotal(items, tax, discount);
  return {{"id", stamp.id},
          {"number", stamp.number},
          {"rfqId", field(rfq, "id")},
          {"supplierId", chosenSupplier(form, suppliers)},
          {"items", std::move(items)},
          {"tax", tax},
          {"discount", discount},
          {"total", total},
          {"deliveryDays", text(form, "deliveryDays")},
          {"paymentTerms", text(form, "paymentTerms")},
          {"status", "RECEIVED"},
          {"date", stamp.now},
          {"createdBy", stamp.username}};
}

Result<json> repricedRequisition(const json& requisition, const json& quotation) {
  if (text(quotation, "status") != "APPROVED")
    return Error{"This quotation must be approved in Accounts → Payables & approvals before it can be used for a PO."};
  std::unordered_map<std::string, double> quoted;
  // emplace does not overwrite, so when a product is quoted on two lines the price of the first
  // one counts.
  for (const json& line : field(quotation, "items"))
    quoted.emplace(keyText(field(line, "productId")), num(line, "unitPrice"));
  json repriced = requisition;
  repriced["supplierId"] = field(quotation, "supplierId");
  json& items = repriced["items"];
  if (!items.is_array()) items = json::array();
  for (json& line : items) {
    auto price = quoted.find(keyText(field(line, "productId")));
    // A line whose product was not quoted keeps its earlier unit cost and total, and still enters
    // the sum below.
    if (price == quoted.end()) continue;
    line["unitCost"] = price->second;
    // Uses the requisition's `qty` and not `quotedQty`: 5 wanted at a quoted 8.20 gives 41.00,
    // even if the supplier quoted for 20.
    line["total"] = roundMoney(price->second * num(line, "qty"));
  }
  // Made from the line totals, repriced or not. The quotation's tax and discount are no part of
  // this figure.
  repriced["total"] = sumOfTotals(items);
  return repriced;
}

Result<json> purchaseOrderFromRequisition(const json& requisition, const json& suppliers, const DocumentStamp& stamp) {
  if (text(requisition, "status") != "APPROVED")
    return Error{"Only an approved requisition can be converted to a purchase order."};
  std::string supplierId = keyText(field(requisition, "supplierId"));
  const json* supplier = findById(suppliers, supplierId);
  if (supplier && text(*supplier, "status") == "BLOCKED")
    return Error{"Purchasing from a blocked supplier is not allowed."};
  if (supplierId.empty()) return Error{"Select a preferred supplier before creating the PO."};
  json items = field(requisition, "items").is_array() ? field(requisition, "items") : json::array();
  // Gives each line the count that remainingQty subtracts and acceptGrn adds to, so a new order
  // has its whole quantity still to come.
  for (json& item : items) item["receivedQty"] = 0;
  return json{{"id", stamp.id},
              {"number", stamp.number},
              {"date", stamp.now},
              {"supplierId", field(requisition, "supplierId")},
              {"reqId", field(requisition, "id")},
              {"items", std::move(items)},
              {"total", num(requisition, "total")},
              {"status", "DRAFT"},
              {"createdBy", stamp.username}};
}

double remainingQty(const json& orderLine) { return std::max(0.0, num(orderLine, "qty") - num(orderLine, "receivedQty")); }

Result<json> grnFromForm(const json& form, const json& order, const DocumentStamp& stamp) {
  json items = json::array();
  const json& lines = field(order, "items");
  for (std::size_t i = 0; lines.is_array() && i < lines.size(); ++i) {
    // `i` is the line's place in the order, and the form's keys use the same number, so it must go
    // on counting over lines that are left out. With 6 remaining, an entry of 8 is recorded as 6.
    double received = std::min(remainingQty(lines[i]), quantity(form, rowKey("received", i)));
    // Bounded by what was received, so the rejected quantity below cannot fall under 0: 6 received
    // and 5 accepted leaves 1 rejected, and an accepted entry of 9 becomes 6.
    double accepted = std::min(received, quantity(form, rowKey("accepted", i)));
    if (!(received > 0)) continue;
    json item = lines[i];
    // Replaces the order line's running count in the copy with this delivery's quantity. acceptGrn
    // adds this number to the order, so a running count here would count earlier deliveries twice.
    item["receivedQty"] = received;
    item["acceptedQty"] = accepted;
    item["rejectedQty"] = received - accepted;
    items.push_back(std::move(item));
  }
  if (items.empty()) return Error{"Enter at least one received quantity."};
  std::string warehouse = text(form, "warehouse");
  return json{{"id", stamp.id},
              {"number", stamp.number},
              {"poId", field(order, "id")},
              {"date", dayAtMidnight(text(form, "date"), stamp.now)},
              {"deliveryNote", text(form, "deliveryNote")},
              {"warehouse", warehouse.empty() ? std::string("Main store") : warehouse},
              {"notes", text(form, "notes")},
              {"items", std::move(items)},
              {"status", "RECEIVED"},
              {"createdBy", stamp.username}};
}

Result<GrnAcceptance> acceptGrn(const json& grn, const json& order, const json& products, const AcceptanceStamp& stamp) {
  std::string status = text(grn, "status");
  // Tested before the general check, which an ACCEPTED note would fail too, so the user learns the
  // real reason. Together the two checks keep the same note from raising stock twice.
  if (status == "ACCEPTED") return Error{"This GRN was already accepted."};
  if (status != "APPROVED")
    return Error{"This GRN must be approved in Accounts → Payables & approvals before stock can be accepted."};

  // Found by id, each once: an order of many lines in a catalogue of thousands.
  std::unordered_map<std::string, const json*> productById;
  // The index points into `products`, which must stay unchanged while the function runs.
  for (const json& product : products) productById.emplace(keyText(field(product, "id")), &product);
  // The note and the order are copied, and the changes below go to the copies. The caller's
  // documents stay as they were, and `entry` starts as none until a cost calls for a posting.
  GrnAcceptance accepted{grn, order, {}, json::array(), 0, std::nullopt};
  json& orderLines = accepted.order["items"];
  if (!orderLines.is_array()) orderLines = json::array();
  std::unordered_map<std::string, std::size_t> orderLineOf;
  for (std::size_t i = 0; i < orderLines.size(); ++i) orderLineOf.emplace(keyText(field(orderLines[i], "productId")), i);
  std::unordered_map<std::string, double> stockAfter;

  const json& lines = field(grn, "items");
  double cost = 0;
  for (std::size_t i = 0; lines.is_array() && i < lines.size(); ++i) {
    const json& line = lines[i];
    std::string productId = keyText(field(line, "productId"));
    auto product = productById.find(productId);
    if (product == productById.end()) continue;  // removed since: nothing of it is received
    double received = quantity(line, "receivedQty"), acceptedQty = std::min(received, quantity(line, "acceptedQty"));
    if (acceptedQty > 0) {
      // Keeps a running balance per product, begun from its stock at the first line that names it.
      // With 10 in stock, two lines accepting 4 and 3 record balances of 14 and 17 and not 14 and
      // 13.
      auto [balance, first] = stockAfter.emplace(productId, num(*product->second, "stock"));
      balance->second += acceptedQty;
      accepted.stock.push_back({field(*product->second, "id"), acceptedQty});
      accepted.movements.push_back({{"date", stamp.now},
                                    {"productId", field(*product->second, "id")},
                                    {"productName", text(*product->second, "name")},
                                    {"type", "IN"},
                                    {"qty", acceptedQty},
                                    {"ref", text(grn, "number")},
                                    {"balance", balance->second},
                                    {"uid", i < stamp.movementIds.size() ? stamp.movementIds[i] : std::string()}});
    }
    double unitCost = num(line, "unitCost");
    if (!(unitCost > 0)) unitCost = std::max(0.0, num(*product->second, "cost"));
    // Added unrounded and rounded once after the loop, so the posting does not gather a rounding
    // difference from each line. A line with nothing accepted adds 0.
    cost += acceptedQty * unitCost;
    if (auto orderLine = orderLineOf.find(productId); orderLine != orderLineOf.end()) {
      json& receiving = orderLines[orderLine->second];
      // Outside the test for accepted goods on purpose of the count: a delivery rejected in full
      // makes no movement, yet the order still counts it as received.
      receiving["receivedQty"] = num(receiving, "receivedQty") + received;
    }
  }

  // Looks at the order after this note was added, lines of other products included, so one line
  // still short keeps the order PARTIALLY_RECEIVED. Receiving more than was ordered also counts as
  // complete.
  bool full = std::all_of(orderLines.begin(), orderLines.end(),
                          [](const json& line) { return num(line, "receivedQty") >= num(line, "qty"); });
  accepted.order["status"] = full ? "FULLY_RECEIVED" : "PARTIALLY_RECEIVED";
  accepted.grn["status"] = "ACCEPTED";
  accepted.grn["acceptedAt"] = stamp.now;
  accepted.grn["acceptedBy"] = stamp.username;
  accepted.cost = roundMoney(cost);
  // The cost is already in cents, so 0.01 is the least that is posted. Without a posting the stock
  // and movements still stand. Both lines carry the same amount, so the entry balances, and
  // `procurement` and `poNumber` are the names procurementEntries and auditFilter look for.
  if (accepted.cost > 0.005)
    accepted.entry = GrnPosting{stamp.now, text(grn, "number") + " accepted receipt",
                                json::array({{{"account", "1300"}, {"debit", accepted.cost}, {"credit", 0}},
                                             {{"account", "2210"}, {"debit", 0}, {"credit", accepted.cost}}}),
                                {{"procurement", true},
                                 {"poNumber", text(order, "number")},
                                 {"event", "GRN_ACCEPTED"},
                                 {"grnId", field(grn, "id")}}};
  return accepted;
}

ProcurementCounts procurementCounts(const json& procurement) {
  ProcurementCounts counts;
  for (const json& requisition : field(procurement, "requisitions")) {
    std::string status = text(requisition, "status");
    // Adds the truth of the test as 1 or 0. The statuses listed are the closed ones, so a document
    // without a status, or with a new one, counts as open.
    counts.openRequisitions += status != "REJECTED" && status != "CANCELLED" && status != "CONVERTED_TO_PO";
  }
  for (const json& order : field(procurement, "purchaseOrders")) {
    std::string status = text(order, "status");
    // An order that is FULLY_RECEIVED still counts as open here until its status becomes CLOSED.
    counts.openOrders += status != "CLOSED" && status != "CANCELLED";
  }
  for (const json& grn : field(procurement, "grns")) counts.pendingGrns += text(grn, "status") != "ACCEPTED";
  return counts;
}

std::vector<const json*> procurementEntries(const json& journal) {
  std::vector<const json*> entries;
  if (!journal.is_array()) return entries;
  // Walks from the back, since the newest entries stand last in the journal. The pointers refer to
  // the journal itself, which must outlive them and not be changed meanwhile.
  for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry)
    if (truthy(*entry, "procurement")) entries.push_back(&*entry);
  return entries;
}

// `poNumber` must match exactly, but the reference needs only to contain the text, so a filter of
// "PO-1" also keeps an entry whose reference names "PO-10". The order of the entries is kept.
std::vector<const json*> auditFilter(const std::vector<const json*>& entries, const std::string& poNumber) {
  if (poNumber.empty()) return entries;
  std::vector<const json*> kept;
  for (const json* entry : entries)
    if (text(*entry, "poNumber") == poNumber || text(*entry, "ref").find(poNumber) != std::string::npos)
      kept.push_back(entry);
  return kept;
}
