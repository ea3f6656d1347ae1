// tests/server/suppliers_test.cpp: supplier accounts against the real
// binary: a Procurement Officer reads only the bills and payments of its
// assigned suppliers, through every read path, and a new assignment's older
// records; an Accountant's supplier, payment and entry are stored; payments
// are never removed and bills never made by a device.
#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// The number and the total follow from the id, so bill 2 is "B2" with a total of 200 and no two
// seeded bills look alike.
json bill(int id, int supplier) {
  return {{"id", id}, {"supplierId", supplier}, {"billNo", "B" + std::to_string(id)}, {"total", 100 * id},
          {"date", "2025-01-01T00:00:00.000Z"}, {"source", "PROCUREMENT_MATCHED"}, {"status", "OPEN"}};
}
// The amount and the account are fixed here; tests that need others overwrite them in the copy
// they receive.
json payment(int id, int supplier) {
  return {{"id", id}, {"supplierId", supplier}, {"amount", 10}, {"date", "2025-01-02T00:00:00.000Z"},
          {"paymentAccount", "1010"}};
}

// Seeds bills, payments and assignments for suppliers 2, 5 and 7, then offers two ways to read
// them back, by key and by paged pull, so that both can be held to the same expectation.
class Suppliers : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    // The username matters as well as the role: the assignments written below are keyed by
    // "buyer".
    seed({{"buyer", "Procurement Officer"}, {"accountant", "Accountant"}});
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store);
    json bills = json::array(), payments = json::array();
    // One bill and one payment for each supplier, with the supplier's number as their id too.
    // Deleting "i:2" therefore aims at supplier 2's record.
    for (int supplier : {2, 5, 7}) {
      bills.push_back(bill(supplier, supplier));
      payments.push_back(payment(supplier, supplier));
    }
    // Written straight to the store before the server starts, since through the server not even
    // the Admin may add a bill.
    writeValue(**store, "duka", "tavoni:supplierBills", bills.dump());
    writeValue(**store, "duka", "tavoni:supplierPayments", payments.dump());
    // Maps a username to supplier ids, held as text although the records carry them as numbers.
    // Supplier 7 goes to somebody else, so the buyer has a ledger that must stay hidden.
    writeValue(**store, "duka", "tavoni:supplierAccess",
               json{{"buyer", {"2", "5"}}, {"someone", {"7"}}}.dump());
    start();
  }

  // Sends one batch and gives back the results, one for each change. Calls within a test need
  // different keys, or a later batch could pass for a repeat.
  json sync(const std::string& who, const std::string& key, const std::vector<json>& changes) {
    auto answer = post("/api/sync", who, {{"shop", "duka"}, {"idempotency_key", key}, {"changes", json(changes)}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? bodyOf(answer)["results"] : json();
  }

  // The supplier ids of a collection as `who` reads it through /api/kv.
  std::set<int> readThroughKv(const std::string& who, const std::string& collection) {
    auto read = client().Get(("/api/kv?shop=duka&key=tavoni:" + collection).c_str(), bearer(who));
    EXPECT_TRUE(read && read->status == 200);
    std::set<int> suppliers;
    // The missing answer is already recorded as a failure; the empty set just lets the test carry
    // on.
    if (!read) return suppliers;
    // The answer is JSON whose "value" is itself JSON text, so it is parsed a second time. The set
    // drops repeats: it tells which suppliers are visible, not how many records.
    for (const json& record : json::parse(bodyOf(read)["value"].get<std::string>()))
      suppliers.insert(record["supplierId"].get<int>());
    return suppliers;
  }

  // The supplier ids of a collection's records as `who` pulls them, page by page.
  std::set<int> readThroughSync(const std::string& who, const std::string& collection) {
    std::set<int> suppliers;
    // Starts at 0 to pull everything, then asks again from the "next" of each page until "more" is
    // false or absent. Stopping after one page could miss a record that should have been hidden.
    for (std::int64_t since = 0;;) {
      auto read = client().Get(("/api/sync?shop=duka&since=" + std::to_string(since)).c_str(), bearer(who));
      EXPECT_TRUE(read && read->status == 200);
      if (!read) return suppliers;
      json page = bodyOf(read);
      // A page mixes the changes of different collections, so the others are skipped before
      // supplierId is read.
      for (const json& row : page["changes"])
        if (row["collection"] == collection) suppliers.insert(row["body"]["supplierId"].get<int>());
      if (!page.value("more", false)) return suppliers;
      since = page["next"].get<std::int64_t>();
    }
  }
};

TEST_F(Suppliers, AProcurementOfficerReadsOnlyItsAssignedLedgersThroughEveryPath) {
  for (const char* collection : {"supplierBills", "supplierPayments"}) {
    SCOPED_TRACE(collection);
    EXPECT_EQ(readThroughKv("Procurement Officer", collection), (std::set<int>{2, 5}));
    EXPECT_EQ(readThroughSync("Procurement Officer", collection), (std::set<int>{2, 5}));
    // The Accountant sees supplier 7 as well, which shows that the record is there and is being
    // withheld from the buyer.
    EXPECT_EQ(readThroughKv("Accountant", collection), (std::set<int>{2, 5, 7}));
  }
  auto access = client().Get("/api/kv?shop=duka&key=tavoni:supplierAccess", bearer("Procurement Officer"));
  ASSERT_TRUE(access && access->status == 200);
  EXPECT_EQ(json::parse(bodyOf(access)["value"].get<std::string>()), (json{{"buyer", {"2", "5"}}}))
      << "another user's assignment is not shown";

  // The Admin writes the whole map, so the other user's assignment is sent again along with the
  // longer one.
  auto assigned = client().Put("/api/kv?shop=duka&key=tavoni:supplierAccess", bearer("Admin"),
                               json{{"buyer", {"2", "5", "7"}}, {"someone", {"7"}}}.dump(), "application/json");
  ASSERT_TRUE(assigned && assigned->status == 200) << (assigned ? assigned->body : "no answer");
  // Supplier 7's bill was seeded before this assignment, so access follows the current map and not
  // the one in force when the bill was written.
  EXPECT_EQ(readThroughKv("Procurement Officer", "supplierBills"), (std::set<int>{2, 5, 7}))
      << "a newly assigned supplier's older bill is read";
}

TEST_F(Suppliers, AnAccountantsSupplierPaymentAndEntryAreStored) {
  // The entry balances: 40 debited to 2200 and 40 credited to 1020. The payment below has the same
  // amount and is paid from the same account.
  json entry = {{"id", "sp-1"}, {"date", "2025-02-01T00:00:00.000Z"}, {"ref", "Payment to Bidco"},
                {"lines", {{{"account", "2200"}, {"debit", 40}, {"credit", 0}},
                           {{"account", "1020"}, {"debit", 0}, {"credit", 40}}}}};
  json paid = payment(9, 9);
  paid["amount"] = 40;
  paid["paymentAccount"] = "1020";
  // The supplier comes first in the batch, ahead of the payment that refers to it. The entry's id
  // is text and keeps its quotes inside the change id, i:"sp-1", where the number 9 stands bare as
  // i:9.
  json results = sync("Accountant", "a1",
                      {{{"collection", "suppliers"}, {"id", "i:9"}, {"op", "add"}, {"body", {{"id", 9}, {"name", "Bidco"}}}},
                       {{"collection", "supplierPayments"}, {"id", "i:9"}, {"op", "add"}, {"body", paid}},
                       {{"collection", "journal"}, {"id", "i:\"sp-1\""}, {"op", "add"}, {"body", entry}}});
  for (const json& result : results) EXPECT_EQ(result["status"], "applied") << result.dump();
  // The new payment is the last of the collection and is stored as sent.
  EXPECT_EQ(collection("tavoni:supplierPayments").first.back(), paid);
  EXPECT_EQ(collection("tavoni:journal").first.back()["ref"], "Payment to Bidco");
}

TEST_F(Suppliers, PaymentsAreNeverRemovedAndBillsNeverMadeByADevice) {
  json badAccount = payment(11, 2);
  // Just the account differs from a valid payment, so the refusal has to be about where the money
  // is paid from.
  badAccount["paymentAccount"] = "4000";
  struct Case {
    const char* name;
    json change;
    const char* reason;
  };
  for (const auto& c :
       {Case{"removed payment", {{"collection", "supplierPayments"}, {"id", "i:2"}, {"op", "delete"}}, "never removed"},
        Case{"added bill", {{"collection", "supplierBills"}, {"id", "i:10"}, {"op", "add"}, {"body", bill(10, 2)}}, "matching"},
        Case{"removed bill", {{"collection", "supplierBills"}, {"id", "i:2"}, {"op", "delete"}}, "never removed"},
        Case{"book", {{"collection", "supplierPayments"}, {"id", "i:11"}, {"op", "add"}, {"body", badAccount}}, "paid from"}}) {
    SCOPED_TRACE(c.name);
    // Sent as the Admin, so that the rule and not a lack of rights explains the refusal. The
    // case's name doubles as the batch's key, which must differ from case to case.
    json result = sync("Admin", c.name, {c.change})[0];
    EXPECT_EQ(result["status"], "refused");
    // Looks for a telling part of the reason, which separates the expected refusal from one given
    // for another cause.
    EXPECT_NE(text(result, "reason").find(c.reason), std::string::npos) << result.dump();
  }
  // The three seeded bills and three payments are still there, with nothing added.
  EXPECT_EQ(collection("tavoni:supplierBills").first.size(), 3u);
  EXPECT_EQ(collection("tavoni:supplierPayments").first.size(), 3u);
}

}  // namespace
