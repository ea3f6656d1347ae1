// tests/server/checkout_test.cpp: POST /api/checkout against the real
// binary: who may record a sale, the refusals of the shared payload check,
// one record per idempotency key (also under concurrent retries), and every
// seller's sale written into the shop's records.
#include <thread>

#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

class Checkout : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed();
    start();
  }

  httplib::Result checkout(const std::string& who, const json& body) { return post("/api/checkout", who, body); }
};

TEST_F(Checkout, ACashiersSaleIsWrittenIntoTheShopsCollections) {
  auto answer = checkout("Cashier", sale("key-1"));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(bodyOf(answer), json({{"ok", true}, {"serial_no", "SRV-000001"}}));

  auto [sales, salesVersion] = collection("tavoni:sales");
  ASSERT_EQ(sales.size(), 2u);
  for (const json& line : sales) {
    EXPECT_EQ(line["invoice"], 1001);
    EXPECT_EQ(line["serialNo"], "SRV-000001");
    EXPECT_EQ(line["syncStatus"], "synced");
    EXPECT_EQ(line["cashier"], "cashier");
    EXPECT_DOUBLE_EQ(line["invoiceTotal"].get<double>(), 284.4);
  }
  EXPECT_GT(salesVersion, 0);

  auto [stored, productsVersion] = collection("tavoni:products");
  EXPECT_EQ(stored[0]["stock"], 8);
  EXPECT_EQ(stored[1]["stock"], 4);

  auto [stockLog, stockLogVersion] = collection("tavoni:stockLog");
  ASSERT_EQ(stockLog.size(), 2u);
  EXPECT_EQ(stockLog[0]["type"], "OUT");
  EXPECT_EQ(stockLog[0]["ref"], "Invoice #INV-1001");

  EXPECT_EQ(collection("tavoni:settings").first["nextInvoice"], 1002);

  auto [journal, journalVersion] = collection("tavoni:journal");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["ref"], "Invoice #INV-1001 (SRV-000001)");
  EXPECT_EQ(journal[1]["ref"], "Invoice #INV-1001 (cost of sale)");
  EXPECT_EQ(journal[0]["lines"][0], json({{"account", "1000"}, {"debit", 284.4}, {"credit", 0}}));
  EXPECT_DOUBLE_EQ(journal[1]["lines"][0]["debit"].get<double>(), 2 * 30 + 150);
  EXPECT_EQ(journal[0]["id"], "key-1/revenue") << "the same identity as the page's own posting of this sale";
  EXPECT_EQ(journal[1]["id"], "key-1/cost");

  auto record = registered("key-1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "checkout");
  EXPECT_EQ(record->username, "cashier");
  EXPECT_EQ(record->role, "Cashier");

  // A second sale is added after the first, which stays as it was.
  auto second = checkout("Cashier", sale("key-2"));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->status, 200) << second->body;
  auto [moreSales, _] = collection("tavoni:sales");
  ASSERT_EQ(moreSales.size(), 4u);
  EXPECT_EQ(json::array({moreSales[0], moreSales[1]}), sales);
  EXPECT_EQ(moreSales[3]["serialNo"], "SRV-000002");
  EXPECT_EQ(collection("tavoni:journal").first.size(), 4u);
  EXPECT_EQ(collection("tavoni:stockLog").first.size(), 4u);
}

TEST_F(Checkout, TheSameKeyTwiceIsOneSaleWithOneSerial) {
  auto first = checkout("Cashier", sale("key-1"));
  auto versionAfterFirst = collection("tavoni:sales").second;
  auto again = checkout("Cashier", sale("key-1"));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(bodyOf(again), bodyOf(first));
  auto [sales, version] = collection("tavoni:sales");
  EXPECT_EQ(sales.size(), 2u) << "the repeat applied nothing";
  EXPECT_EQ(version, versionAfterFirst);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 2u);

  auto next = checkout("Cashier", sale("key-2"));
  EXPECT_EQ(bodyOf(next)["serial_no"], "SRV-000002");
}

TEST_F(Checkout, TheSameKeyForAnotherSaleIsRefusedAndChangesNothing) {
  ASSERT_EQ(checkout("Cashier", sale("key-1"))->status, 200);
  json changed = sale("key-1");
  changed["lines"][0]["qty"] = 3;
  auto answer = checkout("Cashier", changed);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 409);
  EXPECT_EQ(bodyOf(answer), json({{"error", "This sale key was already used for a different sale."}}));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 8);
}

TEST_F(Checkout, ConcurrentRetriesOfOneSaleRecordItOnce) {
  const json body = sale("key-1");
  std::vector<std::thread> tills;
  std::vector<json> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i)
    tills.emplace_back([&, i] {
      auto answer = checkout("Cashier", body);
      answers[i] = answer ? bodyOf(answer) : json("no answer");
    });
  for (auto& till : tills) till.join();
  for (const json& answer : answers) EXPECT_EQ(answer, json({{"ok", true}, {"serial_no", "SRV-000001"}}));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 8);
}

TEST_F(Checkout, OnlyASellerOfTheNamedShopMayRecordASale) {
  struct Case { const char* name; const char* who; int status; };
  for (const auto& c : {Case{"nobody signed in", "nobody", 401}, Case{"a role without the till", "HR", 403},
                        Case{"a session of another shop", "other Admin", 403}}) {
    SCOPED_TRACE(c.name);
    auto answer = checkout(c.who, sale(std::string("key-") + c.name));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_TRUE(bodyOf(answer).contains("error"));
  }
  EXPECT_FALSE(collection("tavoni:sales").first.is_array()) << "nothing was recorded";
}

TEST_F(Checkout, AnInvalidSaleIsRefusedWithTheReasonAndUsesNoSerial) {
  struct Case { const char* name; const char* field; json value; };
  for (const auto& c : {Case{"quantity 0", "qty", 0}, Case{"price NaN as text", "price", "NaN"},
                        Case{"unknown VAT category", "vatCategory", "luxury"}}) {
    SCOPED_TRACE(c.name);
    json body = sale(std::string("key-") + c.name);
    body["lines"][0][c.field] = c.value;
    auto answer = checkout("Cashier", body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(bodyOf(answer)["error"], saleFactsFromPayload(body).error().message);
  }
  EXPECT_EQ(bodyOf(checkout("Cashier", sale("valid")))["serial_no"], "SRV-000001");
}

TEST_F(Checkout, AnAdminsSaleIsRecordedAsACashiersIs) {
  ASSERT_EQ(checkout("Cashier", sale("till-sale"))->status, 200);
  auto answer = checkout("Admin", sale("admin-sale", "Card"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(bodyOf(answer), json({{"ok", true}, {"serial_no", "SRV-000002"}}));
  auto record = registered("admin-sale");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->role, "Admin");
  EXPECT_EQ(json::parse(record->payload), sale("admin-sale", "Card"));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 4u);
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 6);

  json elsewhere = sale("admin-sale", "Card", "other");
  elsewhere["cashier"] = "owner";
  EXPECT_EQ(bodyOf(checkout("other Admin", elsewhere))["serial_no"], "SRV-000001") << "each shop numbers its own sales";
}

TEST_F(Checkout, AQueuedSaleKeepsItsSellerWhoeverUploadsIt) {
  json queued = sale("queued-by-cashier");  // made by "cashier"
  ASSERT_EQ(checkout("Admin", queued)->status, 200);
  EXPECT_EQ(registered("queued-by-cashier")->username, "admin") << "the session that uploaded it";
  EXPECT_EQ(collection("tavoni:sales").first[0]["cashier"], "cashier");
  queued = sale("made-by-a-stranger");
  queued["cashier"] = "nobody";
  EXPECT_EQ(checkout("Admin", queued)->status, 400);
}

}  // namespace
