// The Sales screen and the return dialog on the native host: invoices
// newest number first with their refund status, a hundred at a time, texts
// escaped; the dialog's refusals before anything is sent; a return the
// server answered taken into the state; nothing recorded offline; and the
// receipt a row opens, with its WhatsApp status line.
#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/dialogs.h"
#include "core/workspace.h"
#include "platform/host.h"
#include "selling/receipt_view.h"
#include "selling/sales_view.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Drives the Sales screen, the return dialog and the receipt through the native host, with a fake
// server giving the replies. SetUp loads a page, registers the actions and fills the shared DB()
// with one product and two invoices; act dispatches a click and runs the host until idle, and the
// tests then read the drawn HTML or DB(). saleLine makes a one-line invoice whose stored totals
// include 16% VAT: two units at 100 give 200, 32 and 232. It sets no uid, so a test that needs one
// adds it.
json saleLine(long long invoice, json productId, const char* name, long long qty, double price) {
  return {{"invoice", invoice}, {"productId", productId}, {"productName", name}, {"qty", qty},
          {"unitPrice", price}, {"lineTotal", price * qty}, {"vatRate", 16}, {"vatCategory", "standard"},
          {"pay", "Cash"}, {"cashier", "wanjiru"}, {"kind", "sale"}, {"date", "2026-12-01T07:00:00.000Z"},
          {"invoiceSubtotal", price * qty}, {"invoiceTax", price * qty * 0.16}, {"invoiceTotal", price * qty * 1.16},
          {"invoiceDiscount", 0}};
}

// The page, DB() and session() are shared between tests, so SetUp loads a fresh page before it
// registers actions and writes data, and TearDown clears the session.
struct SalesViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "wanjiru", "Cashier", ""});
    server.install();
    closeModal();
    registerDialogActions();
    registerWorkspaceActions();
    registerSalesActions();
    DB()["settings"] = {{"taxRate", 16}, {"currency", "KSh"}};
    DB()["products"] = json::array({{{"id", 1}, {"name", "Sugar"}, {"price", 100}, {"cost", 60}, {"stock", 8}}});
    DB()["sales"] = json::array({saleLine(1009, 1, "Sugar", 1, 100), saleLine(1010, 1, "Sugar", 2, 100)});
  }
  void TearDown() override { session() = Session{}; }

  // Runs the host after the dispatch so that work the action has queued, such as taking in a
  // server reply, is done before the caller checks the result. Data and form are passed on as JSON
  // text.
  void act(const std::string& name, const json& data = json::object(), const json& form = json::object()) {
    dispatchAction("click", name, data.dump(), form.dump());
    nativehost::runUntilIdle();
  }
  std::string modal() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
  // The quantity is text, as typed into the dialog's first item field, so a test can also send
  // something that is not a number.
  json returnForm(const char* qty, const char* reason = "Wrong item") {
    return {{"qty-0", qty}, {"reason", reason}, {"refundMethod", "Cash"}};
  }
};

TEST_F(SalesViewTest, ListsInvoicesNewestNumberFirstWithTheirStatus) {
  // One unit was sold on 1009, so this makes it fully refunded while 1010 stays paid.
  DB()["sales"].push_back({{"invoice", 1009}, {"kind", "return"}, {"returnOf", 1009}, {"productId", 1}, {"qty", -1}});
  DB()["sales"][1]["cashier"] = "<b>joe</b>";
  std::string markup = salesMarkup(DB(), kSalesPageSize);
  EXPECT_LT(markup.find("Invoice #1010"), markup.find("Invoice #1009"));
  EXPECT_TRUE(contains(markup, "REFUNDED"));
  EXPECT_TRUE(contains(markup, "PAID"));
  EXPECT_TRUE(contains(markup, "&lt;b&gt;joe&lt;/b&gt;"));
  EXPECT_FALSE(contains(markup, "<b>joe"));
  EXPECT_TRUE(contains(salesMarkup(json::object(), kSalesPageSize),
                       "No sales yet — completed sales will show up here with a reprintable receipt."));
}

TEST_F(SalesViewTest, DrawsAHundredInvoicesAndMoreOnRequest) {
  json& sales = DB()["sales"];
  // These 150 invoices and the two from SetUp make 152. The first page runs from 2149 down to
  // 2050, and one request for more shows the other 52, down to 1009, so the button goes.
  for (long long invoice = 2000; invoice < 2150; ++invoice) sales.push_back(saleLine(invoice, 1, "Sugar", 1, 100));
  switchTab("sales");
  std::string first = nativehost::html("view-sales");
  EXPECT_TRUE(contains(first, "Invoice #2050"));
  EXPECT_FALSE(contains(first, "Invoice #2049"));
  EXPECT_TRUE(contains(first, "Show more"));
  act("sales-more");
  std::string more = nativehost::html("view-sales");
  EXPECT_TRUE(contains(more, "Invoice #1009"));
  EXPECT_FALSE(contains(more, "Show more"));
}

TEST_F(SalesViewTest, RefusalsStopTheReturnBeforeAnythingIsSent) {
  struct Case { const char* name; json form; const char* message; };
  for (const Case& c : {Case{"no reason", returnForm("1", ""), "Choose a reason for the return."},
                        Case{"too many", returnForm("3"), "Cannot return more than 2 of Sugar."},
                        Case{"nothing", returnForm("x"), "Enter a quantity to return for at least one item."}}) {
    SCOPED_TRACE(c.name);
    act("sales-return", {{"invoice", "1010"}});
    EXPECT_TRUE(contains(modal(), "2 returnable"));
    act("return-submit", {{"invoice", "1010"}}, c.form);
    EXPECT_TRUE(contains(modal(), c.message));
    closeModal();
  }
  // The form is valid this time, so the dialog gets past its own checks and fails at the server.
  // The two sale lines left in DB() show that no return line was added.
  server.reachable = false;
  act("sales-return", {{"invoice", "1010"}});
  act("return-submit", {{"invoice", "1010"}}, returnForm("1"));
  EXPECT_TRUE(contains(modal(), "nothing was recorded"));
  EXPECT_EQ(DB()["sales"].size(), 2u);
}

TEST_F(SalesViewTest, AnsweredReturnIsTakenIntoTheState) {
  json line = {{"invoice", 1010}, {"kind", "return"}, {"returnOf", 1010}, {"productId", 1}, {"productName", "Sugar"},
               {"qty", -1}, {"uid", "k/line/0"}};
  // The three records use three ops: add appends the line to sales, stock changes the product's
  // stock by the quantity (8 + 1 = 9, not 1), and put sets one settings key. The ids name their
  // target by uid, id or key, as in u:k/line/0, i:1 and m:nextReturnNo.
  json reply = {{"ok", true}, {"return_ref", "RET-1010-1"}, {"refund_total", 116},
                {"records", json::array({{{"collection", "sales"}, {"id", "u:k/line/0"}, {"op", "add"}, {"body", line}},
                                         {{"collection", "products"}, {"id", "i:1"}, {"op", "stock"}, {"quantity", 1}},
                                         {{"collection", "settings"}, {"id", "m:nextReturnNo"}, {"op", "put"}, {"body", 2}}})}};
  server.replies["/api/returns"] = {200, reply.dump()};
  switchTab("sales");
  act("sales-return", {{"invoice", "1010"}});
  act("return-submit", {{"invoice", "1010"}}, returnForm("1"));
  EXPECT_TRUE(contains(modal(), "Return processed — KSh 116 refunded."));
  EXPECT_EQ(DB()["sales"].size(), 3u);
  EXPECT_EQ(DB()["products"][0]["stock"], 9);
  EXPECT_EQ(DB()["settings"]["nextReturnNo"], 2);
  EXPECT_TRUE(contains(nativehost::html("view-sales"), "PARTIAL REFUND"));
}

TEST_F(SalesViewTest, ACashierSeesTheServersRecentSalesWithTheDevicesOwn) {
  json recent = saleLine(1005, 1, "Sugar", 1, 100);
  recent["uid"] = "s/line/0";
  // A copy of the line of invoice 1010, so invoice 1005 is present in the server's reply alone,
  // and seeing it in the view shows that the reply was taken in.
  json own = DB()["sales"][1];
  own["uid"] = "s/line/0";  // the same line the server sent: listed once
  DB()["sales"] = json::array({saleLine(1010, 1, "Sugar", 2, 100), own});
  server.replies["/api/sales"] = {200, json{{"sales", json::array({recent})}}.dump()};
  switchTab("sales");
  // switchTab does not go through act, so the host has to be run here before the view is read.
  nativehost::runUntilIdle();
  std::string markup = nativehost::html("view-sales");
  EXPECT_TRUE(contains(markup, "Invoice #1005"));
  EXPECT_TRUE(contains(markup, "Invoice #1010"));
  EXPECT_EQ(markup.find("Invoice #1005"), markup.rfind("Invoice #1005"));
}

TEST_F(SalesViewTest, ReceiptOfAnOlderSaleIsStandardRatedAndShowsWhatCameBack) {
  json sales = json::array({{{"invoice", 7}, {"productId", 1}, {"productName", "<i>Sugar</i>"}, {"qty", 2},
                             {"unitPrice", 100}, {"lineTotal", 200}, {"pay", "Cash"}, {"cashier", "joe"},
                             {"date", "2024-03-05T10:00:00.000Z"}},
                            {{"invoice", 7}, {"kind", "return"}, {"returnOf", 7}, {"productId", 1}, {"qty", -1}}});
  auto groups = invoiceGroups(sales, DB()["settings"]);
  ASSERT_EQ(groups.size(), 1u);
  // Two units at 100 are taxed at the settings' 16%: 200 + 32 = 232. The settings hold no shop
  // name, so My Shop is a default.
  std::string receipt = receiptMarkup(sales, groups[0], indexReturns(sales), DB()["settings"]).str();
  for (const char* shown : {"ETIMS-20240305-7-A7F9", "&lt;i&gt;Sugar&lt;/i&gt; x2", "(-1 returned)", "[Standard]",
                            "Standard-rated (16%)", "KSh 32", "GRAND TOTAL", "KSh 232", "PARTIALLY REFUNDED",
                            "eTIMS status: NOT YET SUBMITTED TO KRA", "My Shop"}) {
    SCOPED_TRACE(shown);
    EXPECT_TRUE(contains(receipt, shown));
  }
  // The serial as bars alone: the text is printed once, on the line under them.
  EXPECT_TRUE(contains(receipt, "<svg"));
  EXPECT_FALSE(contains(receipt, "</text>"));
  sales[0]["pay"] = "M-Pesa";
  // One more than the total of 232, so the Paid line must come from the amount charged and not
  // from the total.
  sales[0]["amountCharged"] = 233;
  sales[0]["mpesaReceipt"] = "QK12AB34";
  groups = invoiceGroups(sales, DB()["settings"]);
  receipt = receiptMarkup(sales, groups[0], indexReturns(sales), DB()["settings"]).str();
  EXPECT_TRUE(contains(receipt, "Paid (M-Pesa)</span><span>KSh 233"));
  EXPECT_TRUE(contains(receipt, "M-Pesa confirmation code QK12AB34"));
  act("sales-open", {{"invoice", "1010"}});
  EXPECT_TRUE(contains(modal(), "Return / Refund"));
  EXPECT_TRUE(contains(modal(), "Invoice</span><span>#1010"));
  closeModal();
  act("sales-open", {{"invoice", "999"}});
  EXPECT_TRUE(contains(modal(), "Receipt not found."));
}

TEST_F(SalesViewTest, WhatsAppStatusLineTellsHowTheSendWent) {
  json snapshot = receiptSnapshot(DB()["sales"], invoiceGroups(DB()["sales"], DB()["settings"])[0], DB()["settings"]);
  EXPECT_EQ(snapshot["currency"], "KSh");
  EXPECT_EQ(snapshot["businessName"], "My Shop");
  EXPECT_EQ(snapshot["lines"][0]["vatCategory"], "standard");
  struct Case { const char* name; int publishStatus; std::string publishBody; const char* status; };
  // The send call succeeds in each case, so the outcome turns on the publish reply: the server's
  // error text is shown as it is, and a 200 whose body is not JSON is reported as a network error.
  for (const Case& c : {Case{"sent", 200, R"({"ok":true,"url":"http://h/receipt/ab"})", "Receipt sent via WhatsApp."},
                        Case{"refused", 404, R"({"error":"No invoice yet."})", "No invoice yet."},
                        Case{"unreadable", 200, "<html>proxy page</html>", "Network error sending receipt."}}) {
    SCOPED_TRACE(c.name);
    server.replies["/api/receipts/publish"] = {c.publishStatus, c.publishBody};
    server.replies["/api/whatsapp/send-receipt"] = {200, R"({"ok":true})"};
    act("sales-open", {{"invoice", "1010"}});
    act("receipt-whatsapp", {{"invoice", "1010"}});
    EXPECT_TRUE(contains(modal(), "WhatsApp number:"));
    // The number prompt is answered with a submit, not a click, so this bypasses act and has to
    // run the host itself.
    dispatchAction("submit", "box-ok", "{}", json{{"answer", "0712345678"}}.dump());
    nativehost::runUntilIdle();
    EXPECT_TRUE(contains(nativehost::html("waStatus"), c.status)) << nativehost::html("waStatus");
    closeModal();
  }
}

}  // namespace
