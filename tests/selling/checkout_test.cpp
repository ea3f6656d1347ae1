// Checkout on the native host against a fake shop server: a confirmed cash
// sale, an unconfirmed one (refused, unreachable, too slow, taken by the
// device's intermediary) recorded "pending" and queued before the receipt,
// the one-sale-in-flight rule with its reserved invoice number, a KSh 0
// sale confirmed first, the receipt as a tax invoice, and the payment rules
// (cash tendered in cents, change line, credit limit).
#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "selling/checkout.h"
#include "selling/payment.h"
#include "selling/pending_sales.h"
#include "selling/pos_view.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Sets up a till with a cart that comes to KSh 253.8, a cash payment and a server that confirms
// the sale after 10 ms. Tests change one condition, press checkout, and then compare four places
// that must agree: the requests sent, the records in DB(), the queue of pending sales, and the box
// or badge the cashier sees.
struct CheckoutTest : ::testing::Test {
  FakeShopServer server;
  // Tables below call this again at the start of each row, so whatever a row changes has to be set
  // here or put right by the row itself. Only the checkout reply is restored: other entries in
  // server.replies stay from row to row.
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    server.replies["/api/checkout"] = {200, R"({"ok":true,"serial_no":"SRV-000001"})"};
    // A row may have left the server unreachable.
    server.reachable = true;
    server.install(10);
    closeModal();
    registerDialogActions();
    registerCheckoutActions();
    // Sugar has no VAT category and so counts as standard; the flour is exempt.
    DB()["products"] = json::array({{{"id", 1}, {"name", "Sugar 1kg"}, {"price", 100}, {"cost", 70}, {"stock", 5}},
                                    {{"id", 2}, {"name", "Maize flour"}, {"price", 50}, {"stock", 4},
                                     {"vatCategory", "exempt"}}});
    DB()["settings"]["taxRate"] = 16;
    DB()["settings"]["nextInvoice"] = 1001;
    // 2 × 100 with 32 VAT plus 50 exempt is 282; the 10% discount takes off 28.2, leaving 253.8 to
    // pay.
    cart() = {{1, 2}, {2, 1}};
    cartDiscountPct() = 10;
    // The payment is read from these inputs, since act() sends an empty form. A blank amount
    // tendered means the exact sum was paid.
    host::setInputValue("payMethod", "Cash");
    host::setInputValue("amountTendered", "");
  }
  // The session, cart and discount outlive a test, so they are emptied here.
  void TearDown() override {
    session() = Session{};
    cart().clear();
    cartDiscountPct() = 0;
  }
  // For a press whose whole outcome is wanted. To look at a sale while it is still waiting, call
  // dispatchAction and advance the clock by a small step instead.
  void act(const std::string& name) {
    dispatchAction("click", name, "{}", "{}");
    nativehost::advance(300000);  // every save of a sale, even against the slowest server of a case
  }
  // The body of each checkout request in the order sent, including those that got no answer, so a
  // test can compare what was tried with what was recorded or queued.
  std::vector<json> checkouts() {
    std::vector<json> bodies;
    for (const auto& request : nativehost::sentRequests())
      if (request.url == "/api/checkout") bodies.push_back(parseJson(request.body));
    return bodies;
  }
};

TEST_F(CheckoutTest, ConfirmedCashSaleIsRecordedPostedAndShownOnTheReceipt) {
  host::setInputValue("amountTendered", "300");
  act("checkout");

  ASSERT_EQ(checkouts().size(), 1u);
  json payload = checkouts()[0];
  EXPECT_EQ(payload["shop"], "abc");
  EXPECT_EQ(payload["invoice"], 1001);
  EXPECT_NEAR(payload["invoice_total"].get<double>(), 253.8, 1e-9);
  // 300 tendered less 253.8 due.
  EXPECT_NEAR(payload["change_due"].get<double>(), 46.2, 1e-9);
  EXPECT_FALSE(text(payload, "idempotency_key").empty());

  const json& sales = DB()["sales"];
  // One sale record for each line of the cart, so two records share invoice 1001.
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0]["serialNo"], "SRV-000001");
  EXPECT_EQ(sales[0]["syncStatus"], "synced");
  EXPECT_EQ(sales[0]["cashier"], "amina");
  ASSERT_EQ(DB()["journal"].size(), 2u);
  EXPECT_EQ(DB()["journal"][0]["ref"], "Invoice #1001 (SRV-000001)");
  EXPECT_EQ(DB()["settings"]["nextInvoice"], 1002);
  // Two of the five bags were sold. The page lowers its own stock as part of recording the sale.
  EXPECT_EQ(DB()["products"][0]["stock"], 3);
  EXPECT_TRUE(cart().empty());
  EXPECT_EQ(cartDiscountPct(), 0);
  EXPECT_EQ(sales[0]["uid"], payload["idempotency_key"].get<std::string>() + "/line/0")
      << "the identity the server gives the line it records";
  EXPECT_FALSE(server.kv.contains({"abc", "tavoni:sales"})) << "the server records the sale; the page does not write it";
  EXPECT_TRUE(readPendingSales().empty());
  std::string receipt = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(receipt, "Serial No</span><span>SRV-000001"));
  EXPECT_TRUE(contains(receipt, "Invoice</span><span>#1001"));
  EXPECT_TRUE(contains(receipt, "Date</span><span>" +
                                    shopDateTime(DB()["settings"], text(sales[0], "date")) + ""));
  EXPECT_TRUE(contains(receipt, "Cashier</span><span>amina"));
  // Standard 200 and exempt 50, the discount before VAT −25, the VAT charged 28.8, total 253.8.
  for (const char* figure : {"KSh 200", "KSh 50", "KSh -25<", "KSh 28.8", "KSh 253.8"})
    EXPECT_TRUE(contains(receipt, figure)) << figure;
}

TEST_F(CheckoutTest, ASaleOfKsh0IsRecordedOnlyOnceConfirmed) {
  // With everything taken off the total is 0, and that brings up the question before anything is
  // sent.
  cartDiscountPct() = 100;
  act("checkout");
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "This sale comes to KSh 0. Record it anyway?"));
  act("box-cancel");
  EXPECT_TRUE(checkouts().empty());
  EXPECT_TRUE(DB()["sales"].empty());

  // Cancelling left the cart and discount as they were, so the same sale can be pressed again
  // without filling the cart.
  dispatchAction("click", "checkout", "{}", "{}");
  nativehost::runUntilIdle();
  act("box-ok");
  // One request over the whole test: the cancelled press sent none.
  ASSERT_EQ(checkouts().size(), 1u);
  EXPECT_EQ(DB()["sales"].size(), 2u);
}

TEST_F(CheckoutTest, UnconfirmedSaleIsRecordedPendingAndQueuedWithItsExactPayload) {
  struct Case {
    const char* name;
    host::HttpResponse reply;
    int latencyMs;
  };
  // A reply without a status stands for no connection. In the third row the server does say ok,
  // but after 16 s, when the page has stopped waiting. A 202 is a success code, yet here it only
  // says that something on the way queued the request, so it does not confirm the sale.
  for (const auto& c : {Case{"refused", {500, R"({"error":"boom"})"}, 10},
                        Case{"unreachable", {}, 10},
                        Case{"no answer within 15 s", {200, R"({"ok":true})"}, 16000},
                        Case{"taken by the device's intermediary", {202, R"({"queued":true})"}, 10}}) {
    SCOPED_TRACE(c.name);
    // Starts each row from an empty queue and invoice 1001; without it the counts below would
    // build up.
    SetUp();
    server.replies["/api/checkout"] = c.reply;
    if (c.reply.status == 0) server.reachable = false;
    // Installed again because SetUp() put the latency back to 10 ms.
    server.install(c.latencyMs);
    act("checkout");

    json queue = readPendingSales();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]["invoice"], 1001);
    // The failed checkout itself does not count as an attempt from the queue.
    EXPECT_EQ(queue[0]["attempts"], 0);
    // The payload is kept exactly as sent, idempotency key included, so sending it again presents
    // the same sale under the same key.
    EXPECT_EQ(queue[0]["payload"], checkouts()[0]);
    EXPECT_EQ(DB()["sales"][0]["syncStatus"], "pending");
    EXPECT_EQ(nativehost::html("syncBadge"), "Offline — sale #1001 pending");
    // The number is used up even though the sale is unconfirmed, so the next sale cannot take 1001
    // as well.
    EXPECT_EQ(DB()["settings"]["nextInvoice"], 1002);
  }
}

TEST_F(CheckoutTest, TheBadgeCountsEveryPendingSale) {
  server.replies["/api/checkout"] = {500, R"({"error":"boom"})"};
  host::setInputValue("amountTendered", "300");
  act("checkout");
  EXPECT_EQ(nativehost::html("syncBadge"), "Offline — sale #1001 pending");
  // A second sale that also fails to be confirmed.
  cart() = {{2, 1}};
  act("checkout");
  EXPECT_EQ(readPendingSales().size(), 2u);
  // With one sale waiting the badge names its invoice; from two on it gives the count.
  EXPECT_EQ(nativehost::html("syncBadge"), "Offline — 2 sales pending");
}

TEST_F(CheckoutTest, OneSaleInFlightAndEveryNumberTakenOnce) {
  // Five seconds of latency keep the first sale waiting while the second press comes 100 ms later.
  server.install(5000);
  dispatchAction("click", "checkout", "{}", "{}");
  nativehost::advance(100);
  cart() = {{2, 1}};
  dispatchAction("click", "checkout", "{}", "{}");  // the second press, while the first waits
  nativehost::advance(100);
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Another sale is still being completed"));
  // Besides closing the box, this moves the clock on far enough for the first sale's reply to
  // arrive and be recorded.
  act("box-ok");
  EXPECT_EQ(checkouts().size(), 1u);
  // The cart was changed while the first sale waited, yet that sale still completes under the
  // number it reserved.
  EXPECT_EQ(DB()["sales"][0]["invoice"], 1001);

  // The press that was turned away took no number, so this sale gets 1002 with no gap.
  cart() = {{2, 1}};
  act("checkout");
  ASSERT_EQ(checkouts().size(), 2u);
  EXPECT_EQ(checkouts()[1]["invoice"], 1002);
}

TEST_F(CheckoutTest, StoppedCheckoutsRecordNothingAndUseNoNumber) {
  struct Case {
    const char* name;
    // Runs after SetUp() and changes only what should stop the checkout.
    std::function<void()> prepare;
    const char* message;
  };
  // 253.79 is one cent short of 253.8. In the credit row the server's 46.21 owed plus 253.8 is
  // 300.01, one cent over the limit of 300.
  for (const auto& c : {
           Case{"cash short", [] { host::setInputValue("amountTendered", "253.79"); },
                "Amount tendered is less than the total due."},
           Case{"a barcode scanned into the amount tendered",
                [] { host::setInputValue("amountTendered", "6001234567890"); },
                "Amount tendered cannot be more than 1,000,000,000."},
           Case{"credit without a customer", [] { host::setInputValue("payMethod", "Credit"); },
                "Select a customer for this credit sale."},
           Case{"credit past the limit, as the server counts what is owed",
                [this] {
                  DB()["customers"] = json::array({{{"id", 7}, {"name", "Otieno"}, {"creditLimit", 300}}});
                  server.replies["/api/customers/7/credit"] = {200, R"({"ok":true,"outstanding":46.21})"};
                  host::setInputValue("payMethod", "Credit");
                  host::setInputValue("creditCustomer", "7");
                },
                "Credit limit exceeded for Otieno.\nLimit: KSh 300\nOutstanding: KSh 46.21\nThis sale: KSh 253.8"},
           Case{"a limit the server cannot check",
                [this] {
                  // The row before left a credit reply in place and SetUp() does not clear it, so
                  // it is removed here; otherwise the limit could be checked after all.
                  server.replies.erase("/api/customers/7/credit");
                  DB()["customers"] = json::array({{{"id", 7}, {"name", "Otieno"}, {"creditLimit", 300}}});
                  host::setInputValue("payMethod", "Credit");
                  host::setInputValue("creditCustomer", "7");
                },
                "The credit limit cannot be checked while the shop server is unreachable."},
       }) {
    SCOPED_TRACE(c.name);
    // Has to come before prepare(), or it would overwrite the inputs the row sets.
    SetUp();
    c.prepare();
    act("checkout");
    EXPECT_TRUE(contains(nativehost::html("modalRoot"), c.message));
    act("box-ok");
    EXPECT_TRUE(checkouts().empty());
    EXPECT_TRUE(DB()["sales"].empty());
    // A stopped checkout gives back or never takes its number, so the next sale is still 1001.
    EXPECT_EQ(DB()["settings"]["nextInvoice"], 1001);
  }
}

TEST_F(CheckoutTest, ACreditSaleAgainstALimitIsRecordedOnlyByTheServer) {
  struct Case { const char* name; host::HttpResponse reply; const char* message; };
  for (const auto& c : {Case{"refused by the checkout", {400, R"({"error":"Credit limit exceeded for Otieno."})"},
                             "Credit limit exceeded for Otieno."},
                        Case{"unreachable", {}, "The credit limit cannot be checked while the shop server is unreachable."},
                        Case{"taken by the device's intermediary", {202, R"({"queued":true})"},
                             "The credit limit cannot be checked while the shop server is unreachable."}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    DB()["customers"] = json::array({{{"id", 7}, {"name", "Otieno"}, {"creditLimit", 300}}});
    // With nothing owed, 253.8 fits within 300 and the first check passes, so the outcome depends
    // on the checkout request alone.
    server.replies["/api/customers/7/credit"] = {200, R"({"ok":true,"outstanding":0})"};
    // The server stays reachable in all rows: the credit question is answered and only the
    // checkout fails.
    server.replies["/api/checkout"] = c.reply;
    host::setInputValue("payMethod", "Credit");
    host::setInputValue("creditCustomer", "7");
    act("checkout");
    EXPECT_TRUE(contains(nativehost::html("modalRoot"), c.message));
    act("box-ok");
    EXPECT_TRUE(DB()["sales"].empty());
    // Unlike the cash sale above, an unconfirmed sale against a limit is not queued as pending,
    // because only the server can tell whether the limit still holds.
    EXPECT_TRUE(readPendingSales().empty());
    EXPECT_EQ(DB()["settings"]["nextInvoice"], 1001);
  }
}

TEST_F(CheckoutTest, CartOfDeletedProductsSellsNothing) {
  // Product 99 is not in the catalogue, so no line can be priced and the checkout stops before
  // sending anything.
  cart() = {{99, 1}};
  act("checkout");
  EXPECT_TRUE(checkouts().empty());
  EXPECT_TRUE(DB()["sales"].empty());
}

TEST_F(CheckoutTest, QueueThatCannotBeStoredIsShownToTheCashierAtOnce) {
  server.reachable = false;
  // Neither way of keeping the sale works now: the server cannot be reached and the device refuses
  // to store the queue.
  nativehost::setLocalWritesFail(true);
  act("checkout");
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "could not be kept on this device"));
  // Writes are allowed again before the box is answered, so the rest of the sale and later tests
  // run on a working store.
  nativehost::setLocalWritesFail(false);
  act("box-ok");  // the sale then ends, so no later test inherits it
  // The sale is still recorded on the page, one record for each of its two lines.
  EXPECT_EQ(DB()["sales"].size(), 2u);
}

TEST(PaymentRules, CashTenderedAndTheChangeLine) {
  json settings = {{"currency", "KSh"}};
  // A blank field is taken as exact payment: tendered equals the amount due and there is no
  // change.
  auto paid = cashPayment("", 100);
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->tendered, 100);
  EXPECT_EQ(paid->change, 0);
  paid = cashPayment("99.996", 100);  // 100.00 in cents: exact payment
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->tendered, 100);
  EXPECT_EQ(paid->change, 0);
  paid = cashPayment("300", 253.8);
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->change, 46.2);
  EXPECT_FALSE(cashPayment("99.99", 100));
  // Nothing is due here, and a negative amount is refused with its own message.
  EXPECT_EQ(cashPayment("-5", 0).error().message, "Amount tendered cannot be below zero.");
  EXPECT_EQ(changeLine("69.595", 69.6, settings).text, "Change due: KSh 0") << "never \"Short by KSh 0\"";
  EXPECT_EQ(changeLine("69.58", 69.6, settings).text, "Short by KSh 0.02");
  ChangeLine scanned = changeLine("6001234567890", 100, settings);
  EXPECT_EQ(scanned.text, "Amount tendered cannot be more than 1,000,000,000.");
  // short_ is also set when the amount is refused for being too large, so it does not only mean
  // that too little was given.
  EXPECT_TRUE(scanned.short_);
  // While the field is blank or not a number the line stays empty and shows no refusal.
  EXPECT_EQ(changeLine("", 100, settings).text, "");
  EXPECT_EQ(changeLine("abc", 100, settings).text, "");
  EXPECT_EQ(changeLine("1000", 253.8, settings).text, "Change due: KSh 746.2");
  ChangeLine shortLine = changeLine("200", 253.8, settings);
  EXPECT_EQ(shortLine.text, "Short by KSh 53.8");
  EXPECT_TRUE(shortLine.short_);
}

TEST(PaymentRules, CreditLimitBoundary) {
  json settings = json::object();
  // What is owed is passed in separately and not read from the customer's record, since at
  // checkout the figure comes from the server. Here 60 + 40 reaches the limit of 100 exactly,
  // which is allowed.
  double outstanding = 60;
  json customer = {{"name", "Otieno"}, {"creditLimit", 100}};
  EXPECT_FALSE(creditLimitRefusal(customer, outstanding, 40, settings));        // exactly the limit
  EXPECT_TRUE(creditLimitRefusal(customer, outstanding, 40.01, settings));      // a cent more
  EXPECT_FALSE(creditLimitRefusal({{"creditLimit", 0}}, 1e9, 1e9, settings));  // no limit
}

}  // namespace
