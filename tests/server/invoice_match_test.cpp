// tests/server/invoice_match_test.cpp: supplier invoices matched by the real
// binary: an Accountant's match posts the entry and the bill with the
// invoice, once however many devices ask; goods invoiced once are not
// invoiced again; only the roles that write payables match; a device may
// not post the entry, add a bill or rewrite a posted invoice itself.
#include <thread>

#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// An approved order for 10 sodas at 30 from Bidco, 5 of them accepted, and
// two invoices for those 5 (VAT 24): the second is the same goods again.
const json kProcurement = json::parse(R"({
  "requisitions": [], "rfqs": [], "quotations": [],
  "purchaseOrders": [{"id": "po1", "number": "PO-0001", "supplierId": 2, "status": "PARTIALLY_RECEIVED",
    "items": [{"productId": 1, "name": "Soda", "qty": 10, "unitCost": 30, "total": 300, "receivedQty": 5}]}],
  "grns": [{"id": "g1", "number": "GRN-0001", "poId": "po1", "status": "ACCEPTED", "date": "2026-03-02T00:00:00.000Z",
    "items": [{"productId": 1, "name": "Soda", "qty": 10, "unitCost": 30, "receivedQty": 5, "acceptedQty": 5}]}],
  "invoices": [
    {"id": "inv1", "number": "PINV-0001", "poId": "po1", "supplierId": 2, "supplierInvoiceNo": "B-1",
     "date": "2026-03-10T00:00:00.000Z", "fxRate": 1, "tax": 24, "discount": 0, "total": 174,
     "items": [{"productId": 1, "name": "Soda", "qty": 5, "unitPrice": 30}], "matchStatus": "PENDING_MATCH"},
    {"id": "inv2", "number": "PINV-0002", "poId": "po1", "supplierId": 2, "supplierInvoiceNo": "B-2",
     "date": "2026-03-11T00:00:00.000Z", "fxRate": 1, "tax": 24, "discount": 0, "total": 174,
     "items": [{"productId": 1, "name": "Soda", "qty": 5, "unitPrice": 30}], "matchStatus": "PENDING_MATCH"}]})");
// Approvals sit under their own key and point at the documents by type and id, so po1 and g1 here
// must stay equal to the ids in kProcurement. No invoice is listed: its match is what the tests
// ask for.
const json kApprovals = json::parse(R"([
  {"id": "ap1", "document_type": "PURCHASE_ORDER", "document_id": "po1", "status": "APPROVED"},
  {"id": "ap2", "document_type": "GRN", "document_id": "g1", "status": "APPROVED"}])");

// The shared ground of these tests: one shop with an open order, a receipt and two pending
// invoices, reached through the HTTP interface once the server runs.
class InvoiceMatch : public SellingShop {
 protected:
  // The procurement records go straight into the database before start(), so no server rule judges
  // them and the journal and the bills begin empty. Writing them after start() would put the test
  // and the running server on the same data.
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"books", "Accountant"}, {"buyer", "Procurement Officer"}});
    auto store = openStore((data / "tavoni.db").string());
    // A failed ASSERT returns from SetUp at once, so neither the dereferences below nor start()
    // run on a store that did not open.
    ASSERT_TRUE(store);
    writeValue(**store, "duka", "tavoni:procurement", kProcurement.dump());
    writeValue(**store, "duka", "tavoni:procurementApprovals", kApprovals.dump());
    writeValue(**store, "duka", "tavoni:suppliers", R"([{"id": 2, "name": "Bidco"}])");
    start();
  }

  // The idempotency key tells a retry from a new request: the same key repeats an earlier request,
  // a fresh one asks anew. The result is empty when no answer came, so callers test it before
  // reading the status.
  httplib::Result match(const std::string& who, const std::string& key, const std::string& invoice = "inv1") {
    return post("/api/procurement/invoices/" + invoice + "/match", who, {{"shop", "duka"}, {"idempotency_key", key}});
  }

  // Reads the collection from the server on each call, so it shows what is stored now and not what
  // a reply claimed.
  json invoice(const std::string& id) {
    json procurement = collection("tavoni:procurement").first;
    for (const json& stored : procurement["invoices"])
      if (stored["id"] == id) return stored;
    // An unknown id gives JSON null, so a comparison with an expected field fails instead of
    // passing on a missing invoice.
    return nullptr;
  }

  // Sends one change as Admin, so a refusal cannot be put down to a weak role, and returns that
  // change's own outcome. The request itself is answered 200 even when the change is refused; the
  // refusal stands in the result's status and reason.
  json syncChange(const std::string& key, const json& change) {
    auto answer = post("/api/sync", "Admin", {{"shop", "duka"}, {"idempotency_key", key}, {"changes", {change}}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? bodyOf(answer)["results"][0] : json();
  }
};

// Follows inv1 through a first match, a retry and a second request, then tries inv2, which bills
// the same goods. The steps build on each other, so their order matters.
TEST_F(InvoiceMatch, AnAccountantsMatchPostsTheEntryAndTheBillWithTheInvoiceOnce) {
  auto matched = match("Accountant", "k1");
  ASSERT_TRUE(matched && matched->status == 200) << (matched ? matched->body : "no answer");
  json reply = bodyOf(matched);
  EXPECT_EQ(reply["matchStatus"], "MATCHED");
  EXPECT_EQ(reply["posted"], true);
  EXPECT_EQ(reply["records"].size(), 3u) << "the invoice, the entry and the bill";

  json journal = collection("tavoni:journal").first;
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["event"], "SUPPLIER_INVOICE_MATCHED");
  // The goods are 5 x 30 = 150 and the tax is 24; together they equal the 174 credited, so the
  // entry balances.
  EXPECT_EQ(journal[0]["lines"], json::parse(R"([{"account": "2210", "debit": 150, "credit": 0},
      {"account": "1150", "debit": 24, "credit": 0}, {"account": "2200", "debit": 0, "credit": 174}])"));
  json bills = collection("tavoni:supplierBills").first;
  ASSERT_EQ(bills.size(), 1u);
  // No bill was seeded, so the first one made gets id 1.
  EXPECT_EQ(bills[0]["id"], 1);
  EXPECT_EQ(bills[0]["invoiceId"], "inv1");
  EXPECT_EQ(bills[0]["total"], 174);
  // The invoice names only its order, po1; the receipt g1 is tied to it through that same poId.
  EXPECT_EQ(bills[0]["grnId"], "g1");
  json stored = invoice("inv1");
  EXPECT_EQ(stored["accountingPosted"], true);
  EXPECT_EQ(stored["matchStatus"], "MATCHED");

  // Same user and same key: the whole first reply comes back, including posted as true, though
  // nothing is posted this time.
  auto retried = match("Accountant", "k1");
  ASSERT_TRUE(retried && retried->status == 200);
  EXPECT_EQ(bodyOf(retried), reply) << "a retry is answered as the first time";
  // A new key is a new request, so the remembered reply does not apply. The invoice is still
  // matched, but posted is false because its entry and bill already exist.
  auto again = match("Admin", "k2");
  ASSERT_TRUE(again && again->status == 200);
  EXPECT_EQ(bodyOf(again)["matchStatus"], "MATCHED");
  EXPECT_EQ(bodyOf(again)["posted"], false);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
  EXPECT_EQ(collection("tavoni:supplierBills").first.size(), 1u);

  // The same five sodas invoiced again: nothing is open to it any more.
  auto second = match("Accountant", "k3", "inv2");
  // A variance is a normal answer and not an HTTP error. Of the 5 sodas accepted inv1 took 5,
  // which leaves 0 open against the 5 that inv2 asks for.
  ASSERT_TRUE(second && second->status == 200);
  EXPECT_EQ(bodyOf(second)["matchStatus"], "VARIANCE");
  EXPECT_EQ(bodyOf(second)["matchReason"], "Soda: invoice quantity exceeds accepted GRN quantity");
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
}

// Each device uses its own idempotency key, so the single posting must come from the server's
// handling of the invoice and not from a remembered reply.
TEST_F(InvoiceMatch, DevicesMatchingOneInvoiceAtOncePostItOnce) {
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // under them.
  std::vector<int> statuses(4);
  std::vector<std::thread> devices;
  for (int i = 0; i < 4; ++i)
    devices.emplace_back([&, i] {
      // Even numbers match as Accountant and odd ones as Admin, so two roles compete for the same
      // invoice.
      auto answer = match(i % 2 ? "Admin" : "Accountant", "device-" + std::to_string(i));
      // A missing answer is kept as 0, which fails the comparison after the join instead of
      // dereferencing an empty result in a thread.
      statuses[i] = answer ? answer->status : 0;
    });
  // The statuses may be read only after every thread has ended.
  for (std::thread& device : devices) device.join();
  // The devices that come too late also get 200, since the invoice they asked about is matched.
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 200}));
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
  EXPECT_EQ(collection("tavoni:supplierBills").first.size(), 1u);
}

TEST_F(InvoiceMatch, OnlyThePayablesRolesOfTheShopMatchAStoredInvoice) {
  struct Case {
    const char* name;
    const char* who;
    std::string invoice;
    int status;
  };
  // The unknown invoice is asked for by Admin, who passes the role check, so the 404 speaks of the
  // invoice alone.
  for (const Case& c : {Case{"a Cashier", "Cashier", "inv1", 403},
                        Case{"a Procurement Officer", "Procurement Officer", "inv1", 403},
                        Case{"another shop's Admin", "other Admin", "inv1", 403},
                        Case{"an invoice not on record", "Admin", "nothere", 404}}) {
    SCOPED_TRACE(c.name);
    // The first and fourth letters of the name make the key: "a Cashier" gives key-aa, "another
    // shop's Admin" gives key-at. A new case needs a different pair, or it would share a key with
    // another.
    auto refused = match(c.who, std::string("key-") + c.name[0] + c.name[3], c.invoice);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, c.status);
  }
  EXPECT_TRUE(collection("tavoni:journal").first.empty());
}

TEST_F(InvoiceMatch, ADeviceMayNotPostTheEntryAddABillOrRewriteAPostedInvoice) {
  // Posts inv1 first, because the last two cases below concern an invoice that is already posted.
  ASSERT_EQ(match("Admin", "first")->status, 200);
  json rewritten = invoice("inv1");
  rewritten["total"] = 17.4;
  // Debit and credit are both 150, so the entry balances and must be refused for its event. It
  // names inv2, which has not been posted.
  json entry = {{"id", "e9"}, {"date", "2026-03-10T00:00:00.000Z"}, {"ref", "PINV-0002 matched supplier invoice"},
                {"event", "SUPPLIER_INVOICE_MATCHED"}, {"invoiceId", "inv2"},
                {"lines", {{{"account", "2210"}, {"debit", 150}, {"credit", 0}},
                           {{"account", "2200"}, {"debit", 0}, {"credit", 150}}}}};
  json bill = {{"id", 9}, {"supplierId", 2}, {"invoiceId", "inv2"}, {"total", 174}};
  struct Case {
    const char* name;
    json change;
    const char* reason;
  };
  // A record is addressed by "i:" and its id; an invoice inside procurement has its list in front,
  // as in d:invoices/i:inv1. Each reason is a fragment looked for in the server's longer text.
  for (const Case& c : {
           Case{"the matched entry", {{"collection", "journal"}, {"id", "i:e9"}, {"op", "add"}, {"body", entry}},
                "three-way match"},
           Case{"a bill", {{"collection", "supplierBills"}, {"id", "i:9"}, {"op", "add"}, {"body", bill}}, "matching"},
           Case{"a posted invoice's total",
                {{"collection", "procurement"}, {"id", "d:invoices/i:inv1"}, {"op", "put"}, {"body", rewritten}},
                "final"},
           Case{"a posted invoice removed",
                {{"collection", "procurement"}, {"id", "d:invoices/i:inv1"}, {"op", "delete"}}, "never removed"}}) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the idempotency key, so the names must differ.
    json result = syncChange(c.name, c.change);
    EXPECT_EQ(result["status"], "refused");
    EXPECT_NE(text(result, "reason").find(c.reason), std::string::npos) << result.dump();
  }
  // The one entry is that of inv1's own match, and the total is still 174, which also shows that
  // the invoice was not removed.
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
  EXPECT_EQ(invoice("inv1")["total"], 174);
}

}  // namespace
