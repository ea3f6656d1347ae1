// tests/server/procurement_test.cpp: procurement against the real binary: a
// goods received note accepted by a Procurement Officer reaches stock, the
// stock log, the order and the journal (whose entry is never returned to
// it), once per note however many devices ask; the documents' rules
// (numbers unique per list, an accepted note final, its entry the server's
// alone) refuse a device's change; a counter starts past the numbers stored.
#include <thread>

#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// An approved order for 10 sodas and 4 bags of flour (no unit cost: the
// product's 150 counts), and its approved note: 6 sodas received, 5 of them
// accepted, and 4 bags.
const json kProcurement = json::parse(R"({
  "requisitions": [{"id": "r1", "number": "REQ-0013", "status": "CONVERTED_TO_PO", "items": []}],
  "purchaseOrders": [{"id": "po1", "number": "PO-0001", "supplierId": 2, "status": "APPROVED", "total": 300,
    "items": [{"productId": 1, "name": "Soda", "qty": 10, "unitCost": 30, "total": 300, "receivedQty": 0},
              {"productId": 2, "name": "Maize flour", "qty": 4, "unitCost": 0, "total": 0, "receivedQty": 0}]}],
  "grns": [{"id": "g1", "number": "GRN-0001", "poId": "po1", "status": "APPROVED",
    "items": [{"productId": 1, "name": "Soda", "qty": 10, "unitCost": 30, "receivedQty": 6, "acceptedQty": 5, "rejectedQty": 1},
              {"productId": 2, "name": "Maize flour", "qty": 4, "unitCost": 0, "receivedQty": 4, "acceptedQty": 4, "rejectedQty": 0}]}],
  "rfqs": [], "quotations": [], "invoices": []})");
// Their reviews, each decided: the documents' states must agree with them.
const json kApprovals = json::parse(R"([
  {"id": "ap1", "document_type": "REQUISITION", "document_id": "r1", "status": "APPROVED"},
  {"id": "ap2", "document_type": "PURCHASE_ORDER", "document_id": "po1", "status": "APPROVED"},
  {"id": "ap3", "document_type": "GRN", "document_id": "g1", "status": "APPROVED"}])");

// The order, its approved note and the decided reviews are stored before the server starts.
// accept() uses the endpoint that posts stock, while sync() sends the kind of change a device
// makes, so a test can set the two routes against each other.
class Procurement : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"buyer", "Procurement Officer"}});
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store);
    writeValue(**store, "duka", "tavoni:procurement", kProcurement.dump());
    writeValue(**store, "duka", "tavoni:procurementApprovals", kApprovals.dump());
    start();
  }

  // The key is the caller's choice: the same one again is a retry, a new one is a fresh attempt at
  // the same note.
  httplib::Result accept(const std::string& who, const std::string& key, const std::string& grn = "g1") {
    return post("/api/procurement/grns/" + grn + "/accept", who, {{"shop", "duka"}, {"idempotency_key", key}});
  }

  // Sends one change per batch, so the first result is the outcome of that change. The request
  // must succeed even when the change is refused. Without an answer the result is null, and the
  // caller's comparison fails.
  json sync(const std::string& key, const json& change) {
    auto answer = post("/api/sync", "Admin", {{"shop", "duka"}, {"idempotency_key", key}, {"changes", {change}}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? bodyOf(answer)["results"][0] : json();
  }

  // An unknown product gives -1, which no test expects, so it cannot pass for an empty shelf.
  double stockOf(int productId) {
    for (const json& product : collection("tavoni:products").first)
      if (product["id"] == productId) return product["stock"].get<double>();
    return -1;
  }
};

TEST_F(Procurement, AnOfficersAcceptanceReachesStockTheLogTheOrderAndTheJournal) {
  auto accepted = accept("Procurement Officer", "k1");
  ASSERT_TRUE(accepted && accepted->status == 200) << (accepted ? accepted->body : "no answer");
  json reply = bodyOf(accepted);
  // A set, because several records can come from one collection and only the collections' names
  // matter here.
  std::set<std::string> returned;
  for (const json& record : reply["records"]) returned.insert(record["collection"]);
  EXPECT_EQ(returned, (std::set<std::string>{"products", "stockLog", "procurement"})) << "no journal for the officer";

  // Stock rises by what was accepted, not by what arrived: 10 sodas + 5 = 15 although 6 were
  // received, and 5 bags + 4 = 9.
  EXPECT_EQ(stockOf(1), 15);
  EXPECT_EQ(stockOf(2), 9);
  // One movement for each line of the note, in the note's order; the balance is the stock after
  // that movement.
  json log = collection("tavoni:stockLog").first;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["ref"], "GRN-0001");
  EXPECT_EQ(log[0]["type"], "IN");
  EXPECT_EQ(log[0]["qty"], 5);
  EXPECT_EQ(log[1]["balance"], 9);
  json procurement = collection("tavoni:procurement").first;
  const json& order = procurement["purchaseOrders"][0];
  // The flour is complete with 4 of 4, but the sodas stand at 6 of 10, so the order stays open for
  // the rest.
  EXPECT_EQ(order["status"], "PARTIALLY_RECEIVED");
  EXPECT_EQ(order["items"][0]["receivedQty"], 6) << "rejected goods count as received";
  EXPECT_EQ(procurement["grns"][0]["status"], "ACCEPTED");
  EXPECT_EQ(procurement["grns"][0]["acceptedBy"], "buyer");
  json entry = collection("tavoni:journal").first.back();
  EXPECT_EQ(entry["event"], "GRN_ACCEPTED");
  EXPECT_EQ(entry["grnId"], "g1");
  EXPECT_EQ(entry["poNumber"], "PO-0001");
  // The debit is 5 × 30 = 150 plus 4 × 150 = 600. The flour's price comes from the product because
  // both the order and the note give a unit cost of 0.
  EXPECT_EQ(entry["lines"][0]["account"], "1300");
  EXPECT_EQ(entry["lines"][0]["debit"], 750) << "5 sodas at 30 and 4 bags at the product's 150";
  EXPECT_EQ(entry["lines"][1]["account"], "2210");

  auto again = accept("Procurement Officer", "k1");
  ASSERT_TRUE(again && again->status == 200);
  EXPECT_EQ(bodyOf(again), reply) << "a retry is answered as the first time";
  // With a new key this is not a retry, so the note's own state decides: it is accepted already,
  // and neither stock nor the journal may move again.
  auto other = accept("Admin", "k2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 409);
  EXPECT_EQ(bodyOf(other)["error"], "This GRN was already accepted.");
  EXPECT_EQ(stockOf(1), 15);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
}

// Both callers are allowed to accept and use different keys, so only the state of the note can
// hold the second one back.
TEST_F(Procurement, TwoClientsAcceptingOneNoteAtOnceRaiseStockOnce) {
  std::vector<int> statuses(2);
  std::vector<std::thread> devices;
  // The index is captured by value because the loop changes it while the threads run. Each thread
  // writes its own element of a vector that is already full size.
  for (int i = 0; i < 2; ++i)
    devices.emplace_back([&, i] {
      auto answer = accept(i == 0 ? "Admin" : "Procurement Officer", "device-" + std::to_string(i));
      statuses[i] = answer ? answer->status : 0;
    });
  for (std::thread& device : devices) device.join();
  // Either caller may come first, so only the pair of statuses is fixed.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  // 10 + 5 once; a second posting would give 20.
  EXPECT_EQ(stockOf(1), 15);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
}

TEST_F(Procurement, OnlyRolesWritingStockAndTheJournalAccept) {
  // The note exists and could be accepted, so the role alone causes the 403. The Admin's request
  // below has the role but names a note that is not stored, hence 404.
  auto refused = accept("Cashier", "c1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto unknown = accept("Admin", "u1", "nothere");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(stockOf(1), 10);
}

TEST_F(Procurement, DevicesChangesBreakingTheDocumentsRulesAreRefused) {
  // The rules for accepted notes need one in place. Its stored form is kept to show at the end
  // that nothing altered it.
  ASSERT_EQ(accept("Admin", "first")->status, 200);
  json accepted = collection("tavoni:procurement").first["grns"][0];
  // Only the accepted quantity differs, 6 in place of 5, so the change would make the note
  // disagree with the stock already posted.
  json recounted = accepted;
  recounted["items"][0]["acceptedQty"] = 6;
  // A copy of the approved note under a free id and number, so that neither clashes with a stored
  // one and its ACCEPTED state is what gets refused.
  json selfAccepted = kProcurement["grns"][0];
  selfAccepted["id"] = "g2";
  selfAccepted["number"] = "GRN-0002";
  selfAccepted["status"] = "ACCEPTED";
  // The entry balances at 40 on each side, so its refusal concerns the event it claims and not its
  // sums.
  json entry = {{"id", "e1"}, {"date", "2025-02-01T00:00:00.000Z"}, {"ref", "GRN-0002 accepted receipt"},
                {"event", "GRN_ACCEPTED"}, {"procurement", true},
                {"lines", {{{"account", "1300"}, {"debit", 40}, {"credit", 0}},
                           {{"account", "2210"}, {"debit", 0}, {"credit", 40}}}}};
  // The reason is a fragment looked for in the answer, which ties each refusal to its own rule. A
  // change refused for some other cause would fail the check.
  struct Case {
    const char* name;
    json change;
    const char* reason;
  };
  // The ids show what a change reaches for: "d:grns/i:g1" is one document in a list, "m:grns" the
  // whole list, and "i:e1" an entry of the journal. Every case is refused, so none alters what the
  // next one meets.
  for (const auto& c : {
           Case{"a number taken in its list",
                {{"collection", "procurement"}, {"id", "d:requisitions/i:r2"}, {"op", "add"},
                 {"body", {{"id", "r2"}, {"number", "REQ-0013"}, {"status", "DRAFT"}}}},
                "already another document's"},
           Case{"an accepted note's quantities",
                {{"collection", "procurement"}, {"id", "d:grns/i:g1"}, {"op", "put"}, {"body", recounted}}, "final"},
           Case{"an accepted note removed", {{"collection", "procurement"}, {"id", "d:grns/i:g1"}, {"op", "delete"}},
                "never removed"},
           Case{"a note accepted by a device",
                {{"collection", "procurement"}, {"id", "d:grns/i:g2"}, {"op", "add"}, {"body", selfAccepted}},
                "Accept & post stock"},
           Case{"a whole list", {{"collection", "procurement"}, {"id", "m:grns"}, {"op", "put"}, {"body", json::array({selfAccepted})}},
                "one at a time"},
           Case{"the acceptance's entry", {{"collection", "journal"}, {"id", "i:e1"}, {"op", "add"}, {"body", entry}},
                "accepting"}}) {
    SCOPED_TRACE(c.name);
    // The case's name serves as the idempotency key, so names must differ from one another.
    json result = sync(c.name, c.change);
    EXPECT_EQ(result["status"], "refused");
    EXPECT_NE(text(result, "reason").find(c.reason), std::string::npos) << result.dump();
  }
  // REQ-0013 was refused among the requisitions above, but the list of rfqs has no such number, so
  // here it is accepted.
  json same = sync("same number in another list", {{"collection", "procurement"},
                                                   {"id", "d:rfqs/i:x1"},
                                                   {"op", "add"},
                                                   {"body", {{"id", "x1"}, {"number", "REQ-0013"}}}});
  EXPECT_EQ(same["status"], "applied") << "numbers are unique within their own list";
  // Comparing the whole list proves two things at once: g1 is unchanged and no g2 was added.
  EXPECT_EQ(collection("tavoni:procurement").first["grns"], json::array({accepted}));
}

// No block has been reserved before, so the start can only come from the stored documents:
// REQ-0013 gives 14 and PO-0001 gives 2.
TEST_F(Procurement, ACountersFirstBlockStartsPastTheNumbersStored) {
  auto reserved = post("/api/counters/reserve", "Procurement Officer",
                       {{"shop", "duka"}, {"counter", "nextReqNo"}, {"device_id", "tablet"}, {"block_size", 10}});
  ASSERT_TRUE(reserved && reserved->status == 200) << (reserved ? reserved->body : "no answer");
  EXPECT_EQ(bodyOf(reserved)["first"], 14) << "REQ-0013 is stored";
  auto orders = post("/api/counters/reserve", "Procurement Officer",
                     {{"shop", "duka"}, {"counter", "nextPONo"}, {"device_id", "tablet"}, {"block_size", 10}});
  ASSERT_TRUE(orders && orders->status == 200);
  EXPECT_EQ(bodyOf(orders)["first"], 2) << "each kind counts its own list";
}

}  // namespace
