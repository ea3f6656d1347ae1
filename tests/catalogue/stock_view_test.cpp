// The Stock screen and booking in on the native host against the in-memory
// shop server: what the screen draws (figures, booking list, valuation,
// movement log in the shop's time, texts escaped), a Stock user's delivery
// leaving as one batch of a signed stock change, the movement and the entry,
// a refused quantity changing nothing, and a change the server refuses shown
// in its words and undone.
#include <gtest/gtest.h>

#include "catalogue/stock_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/workspace.h"
#include "platform/host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

struct StockViewTest : ::testing::Test {
  FakeShopServer server;
  // Page and server start from the same products, and this constant keeps the starting state, so a
  // test can show that nothing changed.
  const json products = json::parse(R"([
    {"id": 1, "name": "Sugar <1kg>", "cost": 40, "price": 60, "stock": 10, "reorder": 5},
    {"id": 2, "name": "Salt", "cost": 10, "price": 15, "stock": 0}])");

  void SetUp() override {
    // Signed in as Stock, so the tests show that booking in works for a user who is not an Admin.
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "juma", "Stock", ""});
    DB()["products"] = products;
    DB()["settings"] = {{"currency", "KSh"}, {"timeZone", "Africa/Nairobi"}};
    DB()["stockLog"] = json::array();
    server.kv[{"abc", "tavoni:products"}] = products.dump();
    server.install(10);
    closeModal();
    registerDialogActions();
    registerWorkspaceActions();
    registerStockActions();
    renderStock();
  }
  void TearDown() override { session() = Session{}; }

  void bookIn(const json& form) {
    dispatchAction("submit", "stock-book-in", "{}", form.dump());
    nativehost::advance(3000);
  }
  std::string screen() { return nativehost::html("view-stock"); }
  // A closed box reads as empty text, whatever its element still holds, so one comparison with an
  // empty string shows that no message came up.
  std::string modal() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
};

TEST_F(StockViewTest, TheScreenDrawsFiguresBookingListValuationAndLog) {
  // 21:30 UTC is 00:30 on the next day in Nairobi, three hours ahead, so a screen that used UTC
  // would show the wrong day as well as the wrong time.
  DB()["stockLog"].push_back({{"date", "2027-01-05T21:30:00.000Z"}, {"productId", 2}, {"productName", "Salt"},
                              {"type", "OUT"}, {"qty", 3}, {"ref", "Invoice #1001"}, {"balance", 0}});
  renderStock();
  std::string markup = screen();
  // The sugar gives 10 × 40 = 400 and 10 × 60 = 600. The salt has no stock and adds nothing to
  // either, but it is the one product counted below its level.
  EXPECT_TRUE(contains(markup, "Inventory value (cost / WAC)</span> <strong>KSh 400</strong>"));
  EXPECT_TRUE(contains(markup, "Retail stock value</span> <strong>KSh 600</strong>"));
  EXPECT_TRUE(contains(markup, R"(SKUs below reorder/min</span> <strong class="stock-amber">1</strong>)"));
  EXPECT_TRUE(contains(markup, R"(<option value="1">Sugar &lt;1kg&gt; (10 in stock)</option>)"));
  EXPECT_FALSE(contains(markup, "<1kg>"));
  EXPECT_LT(markup.find("<td>Sugar &lt;1kg&gt;</td>"), markup.find("<td>Salt</td>")) << "the highest value first";
  EXPECT_TRUE(contains(markup, "2027-01-06 00:30 · Invoice #1001")) << "the shop's own day and time";
  EXPECT_TRUE(contains(markup, R"(<span class="badge badge-amber">OUT 3</span>)"));

  // The data comes in as arguments, so an empty shop can be drawn without touching DB(). At 0 the
  // last figure loses its amber class.
  std::string empty = stockMarkup(json::array(), json::array(), json::object());
  EXPECT_TRUE(contains(empty, "No products yet."));
  EXPECT_TRUE(contains(empty, "No movements yet."));
  EXPECT_TRUE(contains(empty, "SKUs below reorder/min</span> <strong>0</strong>"));
}

TEST_F(StockViewTest, AStockUsersDeliveryLeavesAsOneBatchAndShowsOnTheScreen) {
  bookIn({{"product", "1"}, {"qty", "50"}, {"paidFor", "Credit"}});
  EXPECT_EQ(modal(), "");
  ASSERT_EQ(server.syncBatches.size(), 1u);
  const json& changes = server.syncBatches[0]["changes"];
  ASSERT_EQ(changes.size(), 3u) << changes;
  // The change carries the difference of 50, not the new total of 60, so the server can add it to
  // its own figure and a sale made elsewhere meanwhile is not overwritten. The movement and the
  // entry travel in the same batch.
  EXPECT_EQ(changes[0], json({{"collection", "products"}, {"id", "i:1"}, {"op", "stock"}, {"quantity", 50}}));
  EXPECT_EQ(changes[1]["collection"], "stockLog");
  EXPECT_EQ(changes[1]["body"]["balance"], 60);
  EXPECT_EQ(changes[2]["collection"], "journal");
  // Names are escaped when the screen is drawn, so the stored text keeps its plain angle brackets.
  EXPECT_EQ(changes[2]["body"]["ref"], "Sugar <1kg> delivery x50");

  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:products"}])[0]["stock"], 60);
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:stockLog"}]).size(), 1u);
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:journal"}]).size(), 1u);
  EXPECT_EQ(DB()["products"][0]["stock"], 60);
  EXPECT_TRUE(contains(screen(), "Sugar &lt;1kg&gt; (60 in stock)"));
  EXPECT_TRUE(contains(screen(), "Inventory value (cost / WAC)</span> <strong>KSh 2,400</strong>"));
  EXPECT_TRUE(contains(screen(), R"(<span class="badge badge-green">IN 50</span>)"));
}

TEST_F(StockViewTest, ARefusedQuantityChangesNothing) {
  for (const char* qty : {"0", "-1"}) {
    SCOPED_TRACE(qty);
    bookIn({{"product", "1"}, {"qty", qty}, {"paidFor", "Cash"}});
    EXPECT_TRUE(contains(modal(), "Enter a valid quantity."));
    // Closed so that the next round must bring up a message of its own.
    closeModal();
  }
  bookIn({{"qty", "5"}, {"paidFor", "Cash"}});  // an empty catalogue chooses no product
  EXPECT_EQ(modal(), "");
  EXPECT_TRUE(server.syncBatches.empty());
  EXPECT_EQ(DB()["products"], products);
  EXPECT_TRUE(DB()["stockLog"].empty());
}

TEST_F(StockViewTest, AStockChangeTheServerRefusesIsShownInItsWordsAndUndone) {
  // The page still has the product with 10 in stock; the server's catalogue alone has lost it, so
  // the page lets the delivery through and the refusal comes from the server.
  server.kv[{"abc", "tavoni:products"}] = json::array().dump();  // removed on another device
  bookIn({{"product", "1"}, {"qty", "50"}, {"paidFor", "Cash"}});
  EXPECT_TRUE(contains(modal(), "The product i:1 is not in the catalogue."));
  // The stock is back at 10 while the message is still open; once that is confirmed, the screen
  // must show the same figure.
  EXPECT_EQ(DB()["products"][0]["stock"], 10);
  dispatchAction("submit", "box-ok", "{}", "{}");
  nativehost::advance(3000);
  EXPECT_TRUE(contains(screen(), "Sugar &lt;1kg&gt; (10 in stock)"));
  EXPECT_TRUE(contains(screen(), "Inventory value (cost / WAC)</span> <strong>KSh 400</strong>"));
}

}  // namespace
