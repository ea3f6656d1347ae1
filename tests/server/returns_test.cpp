// tests/server/returns_test.cpp: POST /api/returns and GET /api/sales against
// the real binary: a Cashier's return written into sales, stock, movements
// and journal; one return per key; two tills unable to return one unit
// twice; an invoice the server has not received; who may ask; the
// Cashier's window of recent sales; a published receipt's link and page;
// and its link sent by WhatsApp, only by the shop that published it.
#include <thread>

#include <gtest/gtest.h>

#include "server/http.h"
#include "server/sqlite_store.h"
#include "tests/server/selling_shop.h"

namespace {

// Exercises returns, recent sales, receipt publishing and receipt sending over HTTP against a
// server that already holds one finished sale. SetUp builds that state afresh for each test: it
// seeds the store, starts the server on it and checks out invoice 1001. The tests then act under a
// named role's session and check replies, stored collections or database rows. Expected counts
// therefore start from that sale's two rows, one per cart line, and soda stock starts from 8.
class Returns : public SellingShop {
 protected:
  void SetUp() override {
    // The base step sets the data path that seed writes to, and start launches the server on the
    // same folder, so the three calls depend on this order.
    SellingShop::SetUp();
    seed();
    start();
    auto sold = post("/api/checkout", "Cashier", sale("sale-1"));  // invoice 1001: 2 sodas, 1 flour, 10% off
    ASSERT_TRUE(sold && sold->status == 200);
  }

  // Product 1 is the soda. The quantity is sent as a positive number, while the stored return row
  // carries it negated.
  json returning(const std::string& key, long long sodas, long long invoice = 1001) {
    return {{"shop", "duka"}, {"idempotency_key", key}, {"invoice", invoice},
            {"items", json::array({{{"productId", 1}, {"qty", sodas}}})},
            {"reason", "Wrong item"}, {"refund_method", "Cash"}};
  }
};

TEST_F(Returns, ACashiersReturnReachesSalesStockMovementsAndJournal) {
  auto answer = post("/api/returns", "Cashier", returning("ret-1", 1));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  json reply = bodyOf(answer);
  EXPECT_EQ(reply["return_ref"], "RET-INV-1001-1");
  // One soda of 50 at 16%, 10% off: 58 × 0.9.
  EXPECT_DOUBLE_EQ(reply["refund_total"].get<double>(), 52.2);
  EXPECT_FALSE(reply["records"].empty());

  json sales = collection("tavoni:sales").first;
  // Two rows from the sale, one per product, plus one for the return, which is appended last.
  ASSERT_EQ(sales.size(), 3u);
  EXPECT_EQ(sales[2]["kind"], "return");
  EXPECT_EQ(sales[2]["cashier"], "cashier");
  EXPECT_EQ(sales[2]["qty"], -1);
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 9);  // 10 − 2 + 1
  json movement = collection("tavoni:stockLog").first.back();
  EXPECT_EQ(movement["type"], "IN");
  EXPECT_EQ(movement["ref"], "Return of Invoice #INV-1001");
  json journal = collection("tavoni:journal").first;
  // The return adds two journal entries after the sale's two: the refund at index 2 and the cost
  // reversal at index 3.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[2]["ref"], "RET-INV-1001-1 (return, reason: Wrong item)");
  // The refund splits into 50 × 0.9 = 45 of sales and 8 × 0.9 = 7.2 of VAT, so the debits equal
  // the 52.2 credited.
  EXPECT_EQ(journal[2]["lines"], json::parse(R"([{"account": "4000", "debit": 45, "credit": 0},
      {"account": "2100", "debit": 7.2, "credit": 0}, {"account": "1000", "debit": 0, "credit": 52.2}])"));
  EXPECT_EQ(journal[3]["ref"], "RET-INV-1001-1 (return, cost reversal)");
  EXPECT_EQ(collection("tavoni:settings").first["nextReturnNo"], 2);
}

TEST_F(Returns, OneKeyGivesOneReturnAndAnotherPayloadIsRefused) {
  auto first = post("/api/returns", "Cashier", returning("ret-1", 1));
  auto again = post("/api/returns", "Cashier", returning("ret-1", 1));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again->status, 200);
  // The whole reply is compared, so the repeat must give back the first return's reference and not
  // make a new one.
  EXPECT_EQ(bodyOf(again), bodyOf(first)) << again->body;
  // Two sodas would also exceed the one still returnable, which alone gives 400; the 409 shows
  // that the reused key is what decides.
  auto other = post("/api/returns", "Cashier", returning("ret-1", 2));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 409);
  EXPECT_EQ(collection("tavoni:sales").first.size(), 3u);
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 9);
}

// Both tills ask for both sodas under different keys, so the idempotency key cannot merge the
// requests and only the quantity check can stop the second.
TEST_F(Returns, TwoTillsCannotReturnOneUnitTwice) {
  std::vector<int> statuses(2);
  std::vector<std::thread> tills;
  for (int till = 0; till < 2; ++till)
    tills.emplace_back([&, till] {
      httplib::Client client("127.0.0.1", port);
      auto answer = client.Post("/api/returns", bearer(till ? "Admin" : "Cashier"),
                                returning("till-" + std::to_string(till), 2).dump(), "application/json");
      // Each thread writes its own element of a vector sized beforehand, so no lock is needed. A
      // missing answer becomes 0 and fails the comparison below.
      statuses[till] = answer ? answer->status : 0;
    });
  for (auto& till : tills) till.join();
  // Either till may win, so the statuses are sorted before comparing.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 400}));
  auto late = post("/api/returns", "Cashier", returning("till-3", 1));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 400);
  EXPECT_EQ(bodyOf(late)["error"], "Cannot return more than 0 of Soda.");
  // 10 − 2 + 2: the sodas came back exactly once.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 10);
}

TEST_F(Returns, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    const char* who;
    json body;
    int status;
  };
  json noReason = returning("ret-y", 1);
  noReason["reason"] = "";
  // "nobody" has no entry in tokens, so bearer sends no Authorization header and the answer is
  // 401; "other Admin" has a live session, but for a shop other than the one in the payload, hence
  // 403.
  for (const Case& c : {Case{"an invoice the server has not received", "Cashier", returning("ret-1", 1, 1002), 404},
                        Case{"a role without the Sales screen", "HR", returning("ret-2", 1), 403},
                        Case{"another shop's session", "other Admin", returning("ret-x", 1), 403},
                        Case{"no reason", "Cashier", noReason, 400},
                        Case{"no session", "nobody", returning("ret-3", 1), 401}}) {
    SCOPED_TRACE(c.name);
    auto answer = post("/api/returns", c.who, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
  // Only the two rows of the original sale remain after all the refusals.
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
}

TEST_F(Returns, ACashierReadsTheSalesOfTheLast30Days) {
  json recent = sale("sale-2");
  // sale() stamps a fixed date in January 2025, so this one is moved to now to fall inside the
  // window. Its new key gives it invoice 1002.
  recent["date"] = isoUtcNow();
  auto sold = post("/api/checkout", "Cashier", recent);
  ASSERT_TRUE(sold && sold->status == 200) << sold->body;
  ASSERT_EQ(post("/api/returns", "Cashier", returning("ret-1", 1, 1002))->status, 200);

  auto answer = client().Get("/api/sales?shop=duka", bearer("Cashier"));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  json sales = bodyOf(answer)["sales"];
  ASSERT_EQ(sales.size(), 3u);  // invoice 1001 of 2025 is too old
  EXPECT_EQ(sales[0]["invoice"], 1002);
  EXPECT_EQ(sales[2]["kind"], "return");
  auto hr = client().Get("/api/sales?shop=duka", bearer("HR"));
  ASSERT_TRUE(hr);
  EXPECT_EQ(hr->status, 403);
}

// Markup is planted in the business name and in an item name, since both reach the page.
TEST_F(Returns, APublishedReceiptHasOneLinkPerInvoiceAndShowsMarkupAsText) {
  json snapshot = {{"businessName", "<script>alert(1)</script>"}, {"invoice", 1001}, {"currency", "KSh"},
                   {"total", 284.4}, {"lines", json::array({{{"name", "<b>Soda</b>"}, {"qty", 2}, {"lineTotal", 100}}})}};
  json body = {{"shop", "duka"}, {"invoice", 1001}, {"serial", "SRV-000001"}, {"payload", snapshot}};
  auto first = post("/api/receipts/publish", "Cashier", body);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  std::string url = bodyOf(first)["url"];
  EXPECT_TRUE(url.starts_with("http://")) << url;
  // Drops scheme and host so that the page can be fetched through the test's own client.
  std::string path = url.substr(url.find("/receipt/"));
  EXPECT_EQ(path.size(), std::string("/receipt/").size() + 32);

  // Publishing the invoice again with a changed snapshot must keep the link while the page shows
  // the new footer.
  snapshot["footer"] = "Come again";
  body["payload"] = snapshot;
  auto again = post("/api/receipts/publish", "Admin", body);
  ASSERT_TRUE(again);
  EXPECT_EQ(bodyOf(again)["url"], url);

  // No bearer header is sent: whoever holds the link can open the page.
  auto page = client().Get(path.c_str());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page->body.find("&lt;b&gt;Soda&lt;/b&gt; x2"), std::string::npos);
  EXPECT_EQ(page->body.find("<script"), std::string::npos);
  EXPECT_NE(page->body.find("Come again"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");

  body["invoice"] = 1002;
  EXPECT_EQ(post("/api/receipts/publish", "Cashier", body)->status, 404);
  // Back to an invoice that exists, so the 403 comes from the session and not from a missing sale.
  body["invoice"] = 1001;
  EXPECT_EQ(post("/api/receipts/publish", "other Admin", body)->status, 403);
  // Has the right length of 32 characters but was never issued.
  EXPECT_EQ(client().Get("/receipt/0123456789abcdef0123456789abcdef")->status, 404);
}

TEST_F(Returns, OnlyTheShopsOwnLinkIsSentByWhatsApp) {
  json body = {{"shop", "duka"}, {"invoice", 1001}, {"serial", "SRV-000001"},
               {"payload", {{"businessName", "Duka"}, {"lines", json::array()}}}};
  auto published = post("/api/receipts/publish", "Cashier", body);
  ASSERT_TRUE(published && published->status == 200);
  std::string url = bodyOf(published)["url"];
  struct Case { const char* name; const char* who; std::string phone, link; int status; };
  // The accepted send comes last, and the outbox is read only after all four.
  for (const Case& c : {Case{"another shop's session", "other Admin", "0712345678", url, 400},
                        Case{"a link not of this server", "Cashier", "0712345678", "https://evil.example/receipt/x", 400},
                        Case{"not a mobile number", "Cashier", "020 123 4567", url, 400},
                        Case{"the shop's own link", "Cashier", "0712 345 678", url, 200}}) {
    SCOPED_TRACE(c.name);
    json send = {{"phone", c.phone}, {"customerName", ""}, {"businessName", "Duka"}, {"total", "KSh 284.4"},
                 {"receiptUrl", c.link}};
    auto answer = post("/api/whatsapp/send-receipt", c.who, send);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
  auto store = openStore((data / "tavoni.db").string());
  ASSERT_TRUE(store);
  auto outbox = sqlite_store::prepare(**store, "SELECT recipient, message FROM outbox");
  ASSERT_TRUE(sqlite_store::stepRow(**store, outbox.get()));
  // The spaces are dropped and the leading 0 becomes 254.
  EXPECT_EQ(sqlite_store::textColumn(outbox.get(), 0), "254712345678");
  EXPECT_EQ(sqlite_store::textColumn(outbox.get(), 1),
            "Hello Customer, here is your receipt from Duka (KSh 284.4): " + url);
  // A second row would mean that a refused send had still been queued.
  EXPECT_FALSE(sqlite_store::stepRow(**store, outbox.get()));
}

}  // namespace
