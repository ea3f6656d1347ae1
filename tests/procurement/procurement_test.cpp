// The procurement documents' computations: requisition lines costed, the
// quotation total clamped, "Use for PO" repricing, the order made from a
// requisition, the goods received clamps, acceptance (stock and balances,
// cost fallbacks, received quantities with rejected goods, the order's
// status, the entry only above half a cent), the Overview counts and the
// PO Audit filter.
#include "procurement/procurement.h"

#include <gtest/gtest.h>

namespace {

// The stocks are the starting balances for the acceptance tests. Product 3 has no cost, to test
// receipts worth nothing, and id 99 must stay absent because tests use it as a removed product.
const json kProducts = json::parse(R"([
  {"id": 1, "name": "Soda", "cost": 30, "stock": 10},
  {"id": 2, "name": "Maize flour", "cost": 150, "stock": 5},
  {"id": 3, "name": "Free sample", "cost": 0, "stock": 0}])");
// Supplier 2 has no status, which counts as not blocked; supplier 5 is there to be refused.
const json kSuppliers = json::parse(R"([{"id": 2, "name": "Bidco"}, {"id": 5, "name": "Kapa", "status": "BLOCKED"}])");
const DocumentStamp kStamp{"doc-1", "REQ-0001", "2025-03-01T08:00:00.000Z", "buyer"};

// Builds a line as requisitions and orders hold it, with its total kept equal to quantity times
// cost. The received quantity is what later notes are clamped against and added to.
json orderLine(int product, double qty, double unitCost, double received) {
  return {{"productId", product}, {"name", "P" + std::to_string(product)}, {"qty", qty},
          {"unitCost", unitCost}, {"total", qty * unitCost}, {"receivedQty", received}};
}

TEST(Requisitions, RowsCountWithAProductAndAQuantityAndTakeTheProductsCostWithoutAnEstimate) {
  // The rows are numbered from 1, unlike the quotation and goods received forms, whose fields
  // count from 0. Product 1 appears twice, so a dropped row must not take the other one with it.
  json form = {{"purpose", "Restock"}, {"priority", "Urgent"}, {"supplierId", "2"},
               {"product-1", "1"}, {"qty-1", "0"}, {"cost-1", "25"},     // quantity 0: dropped
               {"product-2", "2"}, {"qty-2", "2"}, {"cost-2", ""},       // no estimate: the product's 150
               {"product-3", "1"}, {"qty-3", "3"}, {"cost-3", "12.5"},   // the estimate
               {"product-4", "99"}, {"qty-4", "5"}, {"cost-4", "1"}};    // no such product
  Result<json> requisition = requisitionFromForm(form, kProducts, kSuppliers, kStamp);
  ASSERT_TRUE(requisition);
  const json& items = (*requisition)["items"];
  ASSERT_EQ(items.size(), 2u);
  // Name and cost come from the product, and 2 × 150 gives the total. The typed text has become
  // numbers.
  EXPECT_EQ(items[0], (json{{"productId", 2}, {"name", "Maize flour"}, {"qty", 2.0}, {"unitCost", 150.0}, {"total", 300.0}}));
  // 3 × 12.50: a typed estimate overrides the product's cost of 30, which would have given 90.
  EXPECT_EQ(items[1]["total"], 37.5);
  EXPECT_EQ((*requisition)["total"], 337.5);
  EXPECT_EQ((*requisition)["status"], "DRAFT");
  EXPECT_EQ((*requisition)["supplierId"], 2) << "the supplier's id as stored";
  EXPECT_EQ((*requisition)["priority"], "Urgent");
  EXPECT_EQ((*requisition)["requestedBy"], "buyer");

  // When the last usable row is dropped, the requisition is refused, not saved empty.
  Result<json> none = requisitionFromForm({{"product-1", "1"}, {"qty-1", "0"}}, kProducts, kSuppliers, kStamp);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Add at least one product.");
}

TEST(Quotations, TotalIsPricesTimesQuotedQuantitiesPlusTaxLessDiscountNeverBelowZero) {
  json items = json::array({{{"unitPrice", 10}, {"quotedQty", 3}}, {{"unitPrice", 2.5}, {"quotedQty", 2}}});
  struct Case {
    const char* name;
    double tax, discount, total;
  };
  // The lines give 10 × 3 + 2.50 × 2 = 35. With tax and discount that is 35 + 5.60 − 10 = 30.60;
  // 35 − 50 would be −15 and is held at 0.
  for (const Case& c : {Case{"plain", 0, 0, 35}, Case{"taxed and discounted", 5.6, 10, 30.6},
                        Case{"discount above the sum", 0, 50, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(quotationTotal(items, c.tax, c.discount), c.total);
  }
  json rfq = {{"id", "q1"}, {"supplierId", 2}, {"items", {orderLine(1, 4, 30, 0)}}};
  // The request asked for 4, but a blank quoted quantity is read as 0 and does not fall back to
  // it: 28 × 0 = 0. A tax of "x" counts as 0 too.
  json quotation = quotationFromForm({{"supplierId", "2"}, {"price-0", "28"}, {"quotedQty-0", ""}, {"tax", "x"}}, rfq,
                                     kSuppliers, kStamp);
  EXPECT_EQ(quotation["total"], 0) << "empty numbers count 0";
  EXPECT_EQ(quotation["status"], "RECEIVED");
}

TEST(Quotations, UseForPoRepricesQuotedLinesAtTheRequisitionsQuantity) {
  // The requisition is already converted and has no supplier, to show that repricing sets the
  // supplier and leaves the status alone.
  json requisition = {{"id", "r1"}, {"status", "CONVERTED_TO_PO"}, {"supplierId", nullptr}, {"total", 330},
                      {"items", {orderLine(1, 10, 30, 0), orderLine(2, 2, 15, 0)}}};
  json quotation = {{"status", "APPROVED"}, {"supplierId", 2},
                    {"items", {{{"productId", 1}, {"unitPrice", 25}, {"quotedQty", 4}}}}};
  Result<json> repriced = repricedRequisition(requisition, quotation);
  ASSERT_TRUE(repriced);
  EXPECT_EQ((*repriced)["supplierId"], 2);
  EXPECT_EQ((*repriced)["items"][0]["unitCost"], 25);
  // The requisition's 10 at the quoted 25. With the quoted quantity of 4 it would be 100.
  EXPECT_EQ((*repriced)["items"][0]["total"], 250) << "the quoted quantity is not used";
  EXPECT_EQ((*repriced)["items"][1]["total"], 30) << "an unquoted line keeps its cost";
  // The total is summed again from the lines, 250 + 30, replacing the old 330.
  EXPECT_EQ((*repriced)["total"], 280);
  EXPECT_EQ((*repriced)["status"], "CONVERTED_TO_PO") << "its status stays";

  // RECEIVED is the status quotationFromForm gives, so a freshly captured quotation cannot set
  // prices before it is approved.
  quotation["status"] = "RECEIVED";
  Result<json> refused = repricedRequisition(requisition, quotation);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "This quotation must be approved in Accounts → Payables & approvals before it can be used for a PO.");
}

TEST(PurchaseOrders, AreMadeOnlyFromAnApprovedRequisitionOfAnUnblockedSupplier) {
  json requisition = {{"id", "r1"}, {"status", "APPROVED"}, {"supplierId", 2}, {"total", 300},
                      {"items", {{{"productId", 1}, {"qty", 10}, {"unitCost", 30}, {"total", 300}}}}};
  Result<json> order = purchaseOrderFromRequisition(requisition, kSuppliers, kStamp);
  ASSERT_TRUE(order);
  // The requisition's lines have no received quantity; the order starts it at 0, ready for
  // grnFromForm to subtract and acceptGrn to add to.
  EXPECT_EQ((*order)["items"][0]["receivedQty"], 0);
  EXPECT_EQ((*order)["status"], "DRAFT");
  EXPECT_EQ((*order)["total"], 300);
  EXPECT_EQ((*order)["reqId"], "r1");

  // Status and supplier are json values so that one case can pass null, the way a requisition
  // stores having no supplier.
  struct Case {
    const char* name;
    json status, supplier;
    const char* message;
  };
  for (const Case& c : {Case{"not approved", "SUBMITTED", 2, "Only an approved requisition can be converted to a purchase order."},
                        Case{"blocked supplier", "APPROVED", 5, "Purchasing from a blocked supplier is not allowed."},
                        Case{"no supplier", "APPROVED", nullptr, "Select a preferred supplier before creating the PO."}}) {
    SCOPED_TRACE(c.name);
    // Each case changes a copy, so the approved requisition with a good supplier stays the
    // starting point for the next.
    json changed = requisition;
    changed["status"] = c.status;
    changed["supplierId"] = c.supplier;
    Result<json> refused = purchaseOrderFromRequisition(changed, kSuppliers, kStamp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

TEST(GoodsReceived, QuantitiesAreClampedToWhatRemainsAndWhatWasReceived) {
  // The entries are text, as the form sends them, and the results are numbers after clamping.
  struct Case {
    const char* name;
    double ordered, receivedBefore;
    const char *receivedEntry, *acceptedEntry;
    double received, accepted, rejected;
  };
  // Received is held to what the order still lacks, and accepted to what was received. With 6 of
  // 10 already in, an entry of 9 becomes 4 and the 9 accepted follow to 4. The order of the two
  // clamps matters: accepted must be held to the clamped figure. An accepted −1 becomes 0, so both
  // received units count as rejected.
  for (const Case& c : {Case{"within the order", 10, 0, "6", "5", 6, 5, 1},
                        Case{"more than remains", 10, 6, "9", "9", 4, 4, 0},
                        Case{"accepted above received", 10, 0, "3", "8", 3, 3, 0},
                        Case{"negative entries", 10, 0, "2", "-1", 2, 0, 2}}) {
    SCOPED_TRACE(c.name);
    json order = {{"id", "po1"}, {"items", {orderLine(1, c.ordered, 30, c.receivedBefore)}}};
    Result<json> grn = grnFromForm({{"received-0", c.receivedEntry}, {"accepted-0", c.acceptedEntry}, {"date", "2025-03-02"}},
                                   order, kStamp);
    ASSERT_TRUE(grn);
    const json& line = (*grn)["items"][0];
    EXPECT_EQ(line["receivedQty"], c.received);
    EXPECT_EQ(line["acceptedQty"], c.accepted);
    // Rejected goods have no field in the form; the figure is received less accepted, after
    // clamping.
    EXPECT_EQ(line["rejectedQty"], c.rejected);
    EXPECT_EQ((*grn)["date"], "2025-03-02T00:00:00.000Z");
    // The form sends no warehouse, so this is the default.
    EXPECT_EQ((*grn)["warehouse"], "Main store");
    EXPECT_EQ((*grn)["status"], "RECEIVED");
  }
  // The first line is full, 10 of 10, so the 4 typed for it become 0. With 0 on the second line,
  // nothing is received and no note is made.
  json order = {{"id", "po1"}, {"items", {orderLine(1, 10, 30, 10), orderLine(2, 5, 30, 0)}}};
  Result<json> nothing = grnFromForm({{"received-0", "4"}, {"received-1", "0"}}, order, kStamp);
  ASSERT_FALSE(nothing) << "the first line has nothing left to receive";
  EXPECT_EQ(nothing.error().message, "Enter at least one received quantity.");
}

// APPROVED is the default because acceptGrn refuses the other statuses tried in this file.
json grnOf(const json& lines, const char* status = "APPROVED") {
  return {{"id", "g1"}, {"number", "GRN-0001"}, {"poId", "po1"}, {"status", status}, {"items", lines}};
}
json grnLine(int product, double unitCost, double received, double accepted) {
  return {{"productId", product}, {"unitCost", unitCost}, {"receivedQty", received}, {"acceptedQty", accepted},
          {"rejectedQty", received - accepted}};
}
// Holds an id for each line of the longest note below. They are handed in, so the expected
// movement can be written out in full.
const AcceptanceStamp kAccepted{"2025-03-03T10:00:00.000Z", "buyer", {"m1", "m2", "m3"}};

TEST(Acceptance, RaisesStockWithMovementsAndReceivesRejectedGoodsOnTheOrder) {
  json order = {{"id", "po1"}, {"number", "PO-0001"}, {"status", "APPROVED"},
                {"items", {orderLine(1, 10, 30, 0), orderLine(2, 4, 0, 0)}}};
  // Soda twice on the note: its balance runs on.
  json grn = grnOf(json::array({grnLine(1, 30, 6, 5), grnLine(2, 0, 4, 4), grnLine(1, 30, 0, 0)}));
  Result<GrnAcceptance> accepted = acceptGrn(grn, order, kProducts, kAccepted);
  ASSERT_TRUE(accepted);
  // The third line accepts 0 sodas, so it adds neither stock nor a movement, and two changes
  // remain.
  ASSERT_EQ(accepted->stock.size(), 2u);
  EXPECT_EQ(accepted->stock[0].productId, 1);
  // Stock rises by the 5 accepted, not the 6 received.
  EXPECT_EQ(accepted->stock[0].quantity, 5);
  // The balance is the stock after the movement: 10 + 5 = 15.
  EXPECT_EQ(accepted->movements[0],
            (json{{"date", kAccepted.now}, {"productId", 1}, {"productName", "Soda"}, {"type", "IN"}, {"qty", 5.0},
                  {"ref", "GRN-0001"}, {"balance", 15.0}, {"uid", "m1"}}));
  EXPECT_EQ(accepted->movements[1]["balance"], 9);
  EXPECT_EQ(accepted->order["items"][0]["receivedQty"], 6) << "rejected goods count as received";
  // Flour is complete at 4 of 4, but soda is at 6 of 10, and one short line keeps the order
  // partial.
  EXPECT_EQ(accepted->order["status"], "PARTIALLY_RECEIVED");
  EXPECT_EQ(accepted->grn["status"], "ACCEPTED");
  EXPECT_EQ(accepted->grn["acceptedBy"], "buyer");
  // Flour costs 0 on the note and on the order, so the product's own 150 is used: 5 × 30 + 4 × 150
  // = 750. Rejected goods add no cost.
  EXPECT_EQ(accepted->cost, 750) << "5 at the line's 30, 4 at the product's 150";
  // The entry is optional, so its presence is asserted before its fields are read.
  ASSERT_TRUE(accepted->entry);
  EXPECT_EQ(accepted->entry->ref, "GRN-0001 accepted receipt");
  EXPECT_EQ(accepted->entry->lines[0], (json{{"account", "1300"}, {"debit", 750.0}, {"credit", 0}}));
  EXPECT_EQ(accepted->entry->metadata,
            (json{{"procurement", true}, {"poNumber", "PO-0001"}, {"event", "GRN_ACCEPTED"}, {"grnId", "g1"}}));

  json second = grnOf(json::array({grnLine(1, 30, 4, 4)}));
  // The second note is accepted against the order the first one returned: 6 + 4 = 10 completes
  // soda. With the original order it would be 4 of 10 and still partial, so a caller has to carry
  // the returned order forward.
  Result<GrnAcceptance> rest = acceptGrn(second, accepted->order, kProducts, kAccepted);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->order["status"], "FULLY_RECEIVED");
}

TEST(Acceptance, PostsNothingAtHalfACentOrLessAndSkipsRemovedProducts) {
  // One line has no cost on the order or the product, and the other belongs to a product that is
  // not in the list.
  json order = {{"id", "po1"}, {"number", "PO-0002"}, {"items", {orderLine(3, 2, 0, 0), orderLine(99, 1, 10, 0)}}};
  struct Case {
    const char* name;
    json lines;
    bool posted;
  };
  // An entry needs a cost above 0.005: 0.004 gives none and 0.01 does. The removed product would
  // be worth 10, but its line is skipped before it adds any cost.
  for (const Case& c : {Case{"no cost anywhere", json::array({grnLine(3, 0, 2, 2)}), false},
                        Case{"a cost that rounds to no cent", json::array({grnLine(3, 0.004, 1, 1)}), false},
                        Case{"a cent", json::array({grnLine(3, 0.01, 1, 1)}), true},
                        Case{"a removed product", json::array({grnLine(99, 10, 1, 1)}), false}}) {
    SCOPED_TRACE(c.name);
    Result<GrnAcceptance> accepted = acceptGrn(grnOf(c.lines), order, kProducts, kAccepted);
    // A missing entry is not a failure: the acceptance succeeds in all four cases.
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->entry.has_value(), c.posted);
  }
  Result<GrnAcceptance> removed = acceptGrn(grnOf(json::array({grnLine(99, 10, 1, 1)})), order, kProducts, kAccepted);
  EXPECT_TRUE(removed->stock.empty());
  EXPECT_EQ(removed->order["items"][1]["receivedQty"], 0) << "nothing of a removed product is received";
  Result<GrnAcceptance> zero = acceptGrn(grnOf(json::array({grnLine(3, 0, 2, 2)})), order, kProducts, kAccepted);
  EXPECT_EQ(zero->stock[0].quantity, 2) << "stock rises without an entry";
}

TEST(Acceptance, RefusesANoteAlreadyAcceptedOrNotApproved) {
  json order = {{"id", "po1"}, {"items", {orderLine(1, 10, 30, 0)}}};
  struct Case {
    const char* status;
    const char* message;
  };
  // ACCEPTED has its own refusal, which keeps a repeated acceptance from raising stock a second
  // time. RECEIVED is the status a new note gets from grnFromForm, so approval has to come in
  // between.
  for (const Case& c : {Case{"ACCEPTED", "This GRN was already accepted."},
                        Case{"RECEIVED", "This GRN must be approved in Accounts → Payables & approvals before stock "
                                         "can be accepted."}}) {
    SCOPED_TRACE(c.status);
    Result<GrnAcceptance> refused = acceptGrn(grnOf(json::array({grnLine(1, 30, 1, 1)}), c.status), order, kProducts, kAccepted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

TEST(Overview, CountsOpenDocumentsByStatus) {
  auto documents = [](std::initializer_list<const char*> statuses) {
    json list = json::array();
    for (const char* status : statuses) list.push_back({{"status", status}});
    return list;
  };
  // The open requisitions are DRAFT and APPROVED. Among orders FULLY_RECEIVED still counts as
  // open, beside DRAFT, because only CLOSED and CANCELLED leave the count. Pending notes are the
  // two not yet ACCEPTED.
  json procurement = {
      {"requisitions", documents({"DRAFT", "REJECTED", "CANCELLED", "CONVERTED_TO_PO", "APPROVED"})},
      {"purchaseOrders", documents({"DRAFT", "CLOSED", "CANCELLED", "FULLY_RECEIVED"})},
      {"grns", documents({"RECEIVED", "ACCEPTED", "APPROVED"})}};
  ProcurementCounts counts = procurementCounts(procurement);
  EXPECT_EQ(counts.openRequisitions, 2u);
  EXPECT_EQ(counts.openOrders, 2u);
  EXPECT_EQ(counts.pendingGrns, 2u);
  // Missing lists count as empty.
  EXPECT_EQ(procurementCounts(json::object()).pendingGrns, 0u);
}

TEST(PoAudit, KeepsProcurementEntriesNewestFirstByOrderNumberOrReference) {
  // The journal runs from oldest to newest. The third entry has no order number of its own and
  // names the order only in its reference.
  json journal = json::parse(R"([
    {"ref": "GRN-0001 accepted receipt", "procurement": true, "poNumber": "PO-0001"},
    {"ref": "Sale 1001"},
    {"ref": "Matched PO-0002 invoice", "procurement": true},
    {"ref": "GRN-0003 accepted receipt", "procurement": true, "poNumber": "PO-0002"}])");
  // The result holds pointers into the journal, not copies, so the journal must outlive it and
  // stay unchanged while it is used.
  std::vector<const json*> entries = procurementEntries(journal);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], &journal[3]);
  struct Case {
    const char* filter;
    std::vector<const json*> kept;
  };
  // For PO-0002, the newest entry is kept by its order number and the older one by its reference
  // text. An empty filter keeps all three, and the order stays newest first.
  for (const Case& c : {Case{"", {&journal[3], &journal[2], &journal[0]}}, Case{"PO-0002", {&journal[3], &journal[2]}},
                        Case{"PO-0009", {}}}) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(auditFilter(entries, c.filter), c.kept);
  }
}

TEST(Review, OnlyDraftReceivedReturnedOrRejectedDocumentsGo) {
  // An empty status is treated like DRAFT, the same as a missing one below.
  for (const char* status : {"", "DRAFT", "RECEIVED", "RETURNED", "REJECTED"})
    EXPECT_TRUE(readyForReview({{"status", status}})) << status;
  // These are past the point of being sent, so offering them again would restart a review already
  // under way or finished.
  for (const char* status : {"SUBMITTED", "APPROVED", "ACCEPTED", "CONVERTED_TO_PO"})
    EXPECT_FALSE(readyForReview({{"status", status}})) << status;
  EXPECT_TRUE(readyForReview(json::object())) << "no status counts as DRAFT";
}

}  // namespace
