// tests/server/checkout_test.cpp: POST /api/checkout against the real
// binary: who may record a sale, the refusals of the shared payload check
// (numbers no shop means among them), a checkout without the fields the
// page adds, one record per idempotency key (also under concurrent
// retries), and every seller's sale written into the shop's records (VAT on
// what was charged).
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "server/http.h"
#include "tests/server/selling_shop.h"

namespace {

// Posts sales to the running server and follows each one into the collections it touches: sale
// lines, product stock, stock log, invoice counter and journal. SetUp seeds the shop before the
// server starts, and checkout() sends a payload as the user named by role. The payloads come from
// sale(), whose first argument is the idempotency key, so reusing or changing that argument
// decides whether the server sees a repeat or a new sale. The tests read the collections back
// after the answer, and a refusal is shown by what those collections still hold.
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
  // The whole body is compared, so an extra or missing field in the reply fails as well as a wrong
  // serial.
  EXPECT_EQ(bodyOf(answer), json({{"ok", true}, {"serial_no", "SRV-000001"}}));

  auto [sales, salesVersion] = collection("tavoni:sales");
  // One record is stored per line of the sale, so a sale of two lines gives two records, and the
  // later counts go up by two for each sale.
  ASSERT_EQ(sales.size(), 2u);
  for (const json& line : sales) {
    EXPECT_EQ(line["invoice"], 1001);
    EXPECT_EQ(line["serialNo"], "SRV-000001");
    EXPECT_EQ(line["syncStatus"], "synced");
    EXPECT_EQ(line["cashier"], "cashier");
    // The invoice's total stands on each of its lines: 316 less 10% is 284.4.
    EXPECT_DOUBLE_EQ(line["invoiceTotal"].get<double>(), 284.4);
  }
  EXPECT_GT(salesVersion, 0);

  auto [stored, productsVersion] = collection("tavoni:products");
  // Two units leave the first product's stock of 10, which gives 8.
  EXPECT_EQ(stored[0]["stock"], 8);
  EXPECT_EQ(stored[1]["stock"], 4);

  auto [stockLog, stockLogVersion] = collection("tavoni:stockLog");
  ASSERT_EQ(stockLog.size(), 2u);
  EXPECT_EQ(stockLog[0]["type"], "OUT");
  EXPECT_EQ(stockLog[0]["ref"], "Invoice #INV-1001");

  // The sale used 1001, so the shop's counter has moved on to 1002.
  EXPECT_EQ(collection("tavoni:settings").first["nextInvoice"], 1002);

  auto [journal, journalVersion] = collection("tavoni:journal");
  // A sale makes two journal entries, first the revenue and then the cost of what was sold, and
  // the indexes below rely on that order.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["ref"], "Invoice #INV-1001 (SRV-000001)");
  EXPECT_EQ(journal[1]["ref"], "Invoice #INV-1001 (cost of sale)");
  // 10% off 316: the VAT in the 284.4 charged is 16 × 284.4 ÷ 316 = 14.4.
  EXPECT_EQ(journal[0]["lines"], json::parse(R"([{"account": "1000", "debit": 284.4, "credit": 0},
                                                 {"account": "4000", "debit": 0, "credit": 270.0},
                                                 {"account": "2100", "debit": 0, "credit": 14.4}])"));
  // The cost is 2 × 30 + 150 = 210. The 10% discount lowers the revenue entry but leaves this one
  // alone.
  EXPECT_DOUBLE_EQ(journal[1]["lines"][0]["debit"].get<double>(), 2 * 30 + 150);
  // The ids are built from the sale's key, so the same sale posted from two sides carries the same
  // ids.
  EXPECT_EQ(journal[0]["id"], "key-1/revenue") << "the same identity as the page's own posting of this sale";
  EXPECT_EQ(journal[1]["id"], "key-1/cost");

  // Besides the collections, the server keeps a register entry under the sale's key, with the
  // session's username and role.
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
  // The first two records must be equal to the earlier reading in every field, so the second sale
  // was appended and did not rewrite them.
  EXPECT_EQ(json::array({moreSales[0], moreSales[1]}), sales);
  // Index 3 is the last line of the second sale, which has the next serial.
  EXPECT_EQ(moreSales[3]["serialNo"], "SRV-000002");
  EXPECT_EQ(collection("tavoni:journal").first.size(), 4u);
  EXPECT_EQ(collection("tavoni:stockLog").first.size(), 4u);
}

TEST_F(Checkout, TheSameKeyTwiceIsOneSaleWithOneSerial) {
  auto first = checkout("Cashier", sale("key-1"));
  // The collection's version is kept because equal contents alone would not show whether the
  // repeat wrote the same list again.
  auto versionAfterFirst = collection("tavoni:sales").second;
  auto again = checkout("Cashier", sale("key-1"));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again->status, 200);
  // The repeat gets the first answer back, serial included, so a till that lost the reply can
  // simply send the sale again.
  EXPECT_EQ(bodyOf(again), bodyOf(first));
  auto [sales, version] = collection("tavoni:sales");
  EXPECT_EQ(sales.size(), 2u) << "the repeat applied nothing";
  EXPECT_EQ(version, versionAfterFirst);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 2u);

  auto next = checkout("Cashier", sale("key-2"));
  // The next new sale gets number 2, which shows that the repeat used up no serial.
  EXPECT_EQ(bodyOf(next)["serial_no"], "SRV-000002");
}

TEST_F(Checkout, TheSameKeyForAnotherSaleIsRefusedAndChangesNothing) {
  ASSERT_EQ(checkout("Cashier", sale("key-1"))->status, 200);
  json changed = sale("key-1");
  // The key stays the same and the first line's quantity goes from 2 to 3, so the payload no
  // longer matches the one stored under that key.
  changed["lines"][0]["qty"] = 3;
  auto answer = checkout("Cashier", changed);
  ASSERT_TRUE(answer);
  // The conflict is reported with 409 and not answered with the earlier sale's serial, which would
  // make the seller believe the changed sale was recorded.
  EXPECT_EQ(answer->status, 409);
  EXPECT_EQ(bodyOf(answer), json({{"error", "This sale key was already used for a different sale."}}));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
  // Stock is still 10 − 2 = 8; had the changed sale been applied as well, it would be 5.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 8);
}

TEST_F(Checkout, ConcurrentRetriesOfOneSaleRecordItOnce) {
  const json body = sale("key-1");
  std::vector<std::thread> tills;
  // Sized before the threads start, so each one writes to its own element and no lock is needed.
  std::vector<json> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i)
    tills.emplace_back([&, i] {
      auto answer = checkout("Cashier", body);
      answers[i] = answer ? bodyOf(answer) : json("no answer");
    });
  // The answers may be read only after all the threads have been joined.
  for (auto& till : tills) till.join();
  // A request that got no reply left the text "no answer" in its place and fails this comparison
  // too.
  for (const json& answer : answers) EXPECT_EQ(answer, json({{"ok", true}, {"serial_no", "SRV-000001"}}));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
  // Eight requests took two units off the stock once, 10 − 2 = 8.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 8);
}

// Tills that check out together share one commit; a sale refused among
// them takes no other sale with it, and each recorded one gets its own serial.
TEST_F(Checkout, TillsSellingAtOnceEachRecordTheirOwnSale) {
  // This sale goes alone and is finished before the threads start, so invoice 1001 and serial 1
  // are taken when the others arrive.
  ASSERT_EQ(bodyOf(checkout("Cashier", sale("first")))["serial_no"], "SRV-000001");
  std::vector<json> bodies;
  for (int till = 0; till < 6; ++till) {
    bodies.push_back(sale("till-" + std::to_string(till)));
    // The tills with index 4 and 5 ask for an invoice number that is already in use, which makes
    // them the two to be refused.
    if (till >= 4) bodies.back()["invoice"] = 1001;  // the first sale's number
  }
  // Starts at 0, so a till that gets no answer keeps a status that matches neither 200 nor 409.
  std::vector<int> statuses(bodies.size());
  std::vector<json> answers(bodies.size());
  std::vector<std::thread> tills;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    tills.emplace_back([&, i] {
      auto answer = checkout("Cashier", bodies[i]);
      if (!answer) return;
      statuses[i] = answer->status;
      answers[i] = bodyOf(answer);
    });
  for (auto& till : tills) till.join();

  // Which till gets which serial depends on the order of arrival, so the serials are compared as a
  // set.
  std::set<std::string> serials;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_EQ(statuses[i], i >= 4 ? 409 : 200) << answers[i];
    if (i < 4) serials.insert(answers[i].value("serial_no", ""));
  }
  // Four different serials, 2 to 5 without a gap: the two refused sales used none.
  EXPECT_EQ(serials, (std::set<std::string>{"SRV-000002", "SRV-000003", "SRV-000004", "SRV-000005"}));
  // Five sales were recorded, the first and four of the six, with two lines each.
  EXPECT_EQ(collection("tavoni:sales").first.size(), 10u);
  // Five sales of two units empty the stock of 10 exactly.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 0);
}

TEST_F(Checkout, OnlyASellerOfTheNamedShopMayRecordASale) {
  struct Case { const char* name; const char* who; int status; };
  // Without a session the answer is 401; with a session that may not sell in this shop, because of
  // its role or its shop, it is 403.
  for (const auto& c : {Case{"nobody signed in", "nobody", 401}, Case{"a role without the till", "HR", 403},
                        Case{"a session of another shop", "other Admin", 403}}) {
    SCOPED_TRACE(c.name);
    auto answer = checkout(c.who, sale(std::string("key-") + c.name));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_TRUE(bodyOf(answer).contains("error"));
  }
  // An empty list would fail here as well: after refusals alone the collection must not have been
  // written at all.
  EXPECT_FALSE(collection("tavoni:sales").first.is_array()) << "nothing was recorded";
}

TEST_F(Checkout, AnInvalidSaleIsRefusedWithTheReasonAndUsesNoSerial) {
  struct Case { const char* name; const char* field; json value; };
  // Worked out while the test runs, since the refusal depends on the server's clock and a fixed
  // date would one day lie in the past.
  auto inAnHour = isoUtcAfter(std::chrono::hours(1));
  // Each row spoils one field of a sale that is otherwise good, so the refusal can come from that
  // field alone. NaN is sent as text because JSON has no such number.
  for (const auto& c : {Case{"quantity 0", "/lines/0/qty", 0}, Case{"price NaN as text", "/lines/0/price", "NaN"},
                        Case{"unknown VAT category", "/lines/0/vatCategory", "luxury"},
                        Case{"quantity 1e300", "/lines/0/qty", 1e300}, Case{"quantity 1e15", "/lines/0/qty", 1e15},
                        Case{"price 1e308", "/lines/0/price", 1e308}, Case{"VAT rate 1000", "/lines/0/vatRate", 1000},
                        Case{"VAT rate -16", "/lines/0/vatRate", -16}, Case{"invoice 1e300", "/invoice", 1e300},
                        Case{"invoice 999999999", "/invoice", 999999999}, Case{"a negative invoice", "/invoice", -1},
                        Case{"not a date", "/date", "not-a-date-at-all"}, Case{"a date an hour ahead", "/date", inAnHour}}) {
    SCOPED_TRACE(c.name);
    // The case's name goes into the key, so no case can be taken for a repeat of another.
    json body = sale(std::string("key-") + c.name);
    // The field is a JSON pointer: "/lines/0/qty" replaces the quantity in the first line,
    // "/invoice" a field at the top.
    body[json::json_pointer(c.field)] = c.value;
    auto answer = checkout("Cashier", body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // The expected sentence comes from the shared check itself, run here on the same payload and
    // the current time in milliseconds. A new case must be one that this check refuses, or there
    // is no error to read.
    EXPECT_EQ(bodyOf(answer)["error"],
              saleFactsFromPayload(body, std::chrono::duration<double, std::milli>(now).count()).error().message);
  }
  EXPECT_FALSE(collection("tavoni:sales").first.is_array()) << "nothing was recorded";
  // The counter still stands at 1001, so the refused sales took no invoice number either.
  EXPECT_EQ(collection("tavoni:settings").first["nextInvoice"], 1001);
  EXPECT_EQ(bodyOf(checkout("Cashier", sale("valid")))["serial_no"], "SRV-000001");
}

TEST_F(Checkout, ACheckoutWithoutTheFieldsThePageAddsIsRecorded) {
  json body = sale("bare-payload");
  for (const char* added : {"date", "invoice", "buyer_pin", "invoice_subtotal", "invoice_tax", "invoice_discount",
                            "invoice_discount_pct", "invoice_total", "payment_destination"})
    body.erase(added);
  // With the discount fields gone the sale costs the full 316 and not 284.4, so the cash handed
  // over is set to cover it.
  body["amount_tendered"] = 316;
  // Taken before the request, so the date filled in by the server cannot be earlier. Both are ISO
  // texts in UTC, which sort in order of time.
  std::string before = isoUtcNow();
  auto answer = checkout("Cashier", body);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  auto sales = collection("tavoni:sales").first;
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_GE(sales[0]["date"].get<std::string>(), before) << "the server's clock";
  EXPECT_EQ(sales[0]["invoice"], 1001) << "the shop's next number";
  EXPECT_EQ(sales[0]["invoiceTotal"], 316) << "priced from the lines, no discount named";
  EXPECT_EQ(collection("tavoni:settings").first["nextInvoice"], 1002);
}

TEST_F(Checkout, AnAdminsSaleIsRecordedAsACashiersIs) {
  ASSERT_EQ(checkout("Cashier", sale("till-sale"))->status, 200);
  auto answer = checkout("Admin", sale("admin-sale", "Card"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(bodyOf(answer), json({{"ok", true}, {"serial_no", "SRV-000002"}}));
  auto record = registered("admin-sale");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->role, "Admin");
  // The payload is parsed before comparing, so the order of its fields does not matter.
  EXPECT_EQ(json::parse(record->payload), sale("admin-sale", "Card"));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 4u);
  // Two sales of two units leave 10 − 4 = 6.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 6);

  ASSERT_EQ(checkout("Cashier", sale("pochi-sale", "M-Pesa"))->status, 200);
  // Index 4 is the first line of the third sale, after two lines for each of the two before it.
  EXPECT_EQ(collection("tavoni:sales").first[4]["syncStatus"], "manual")
      << "M-Pesa reaches checkout only as a Pochi payment the cashier confirmed by hand";
  EXPECT_EQ(collection("tavoni:sales").first[0]["syncStatus"], "synced");

  // The key is the one used above but for the other shop, so its acceptance shows that keys, like
  // serials, belong to one shop.
  json elsewhere = sale("admin-sale", "Card", "other");
  // The seller named in the payload has to be a user of the shop that the sale is for.
  elsewhere["cashier"] = "owner";
  EXPECT_EQ(bodyOf(checkout("other Admin", elsewhere))["serial_no"], "SRV-000001") << "each shop numbers its own sales";
}

TEST_F(Checkout, AQueuedSaleKeepsItsSellerWhoeverUploadsIt) {
  json queued = sale("queued-by-cashier");  // made by "cashier"
  ASSERT_EQ(checkout("Admin", queued)->status, 200);
  // Two names are kept apart: the register holds the user of the session, the sale line the
  // cashier named in the payload.
  EXPECT_EQ(registered("queued-by-cashier")->username, "admin") << "the session that uploaded it";
  EXPECT_EQ(collection("tavoni:sales").first[0]["cashier"], "cashier");
  queued = sale("made-by-a-stranger");
  // Since the uploader may name another seller, the name is checked: one the shop does not know is
  // refused with 400.
  queued["cashier"] = "nobody";
  EXPECT_EQ(checkout("Admin", queued)->status, 400);
}

}  // namespace
