// The Point of Sale screen on the native host, driven through its actions as
// the page's glue would: scanning into the cart (only the cart panel is
// redrawn), refusals, quantities, the discount and "Clear", the grid and its
// filter, markup escaping, and the camera scanner with its repeat rule on
// the virtual clock.
#include <gtest/gtest.h>

#include "admin/sign_in.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/workspace.h"
#include "platform/host.h"
#include "selling/pos_view.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Put where a drawn element was: still there after an action, the element
// was left alone.
const char* kUntouched = "<i>untouched</i>";

// Sets up a signed-in cashier on the "pos" tab before each test, with a small catalogue and an
// empty cart. Tests act through dispatched actions and then read either the drawn markup or the
// shared state behind it: cart(), cartDiscountPct() and DB(). That state lives outside the fixture
// object, so SetUp has to put it back itself; a new fixture alone would not clear it.
struct PosViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "wanjiru", "Cashier", ""});
    server.install();
    closeModal();
    registerDialogActions();
    registerWorkspaceActions();
    registerPosActions();
    registerSignInActions();
    emptyCartOnSignOut();  // also stops a camera a test left on
    // Signing out leaves the discount in force, as the last test on this fixture shows, so
    // emptying the cart is not enough. Without this line a percentage set by one test would change
    // the totals of the next.
    cartDiscountPct() = 0;
    // The money expected in the tests rests on this rate: 16% of one soda at 60 is 9.6, and of two
    // is 19.2.
    DB()["settings"]["taxRate"] = 16;
    // One product for each stock colour: 100 is well above its reorder level of 10, 1 is below 5,
    // and 0 is sold out. The order counts as well, since a test deletes the soda by its position,
    // index 0.
    DB()["products"] = json::array({
        {{"id", 1}, {"barcode", "P00001"}, {"name", "Soda 500ml"}, {"category", "Beverages"}, {"price", 60},
         {"stock", 100}, {"reorder", 10}},
        {{"id", 2}, {"barcode", "P00002"}, {"sku", "BRD-1"}, {"name", "Bread"}, {"category", "Bakery"}, {"price", 55},
         {"stock", 1}, {"reorder", 5}, {"vatCategory", "zero-rated"}},
        {{"id", 3}, {"barcode", "P00003"}, {"name", "Gas Cylinder"}, {"category", "Household"}, {"price", 3200},
         {"stock", 0}, {"reorder", 2}},
    });
    switchTab("pos");
    // The chosen category outlives a redraw of the screen, so opening the tab does not reset it.
    // It is set back to ALL here so that a test begins with the three cards in the grid.
    act("click", "pos-category", {{"category", "ALL"}});
  }
  void TearDown() override { session() = Session{}; }

  // Sends one action the way the page does, with data and form turned into JSON text, and then
  // runs the host until nothing is pending. Expectations written after a call therefore see the
  // finished state and need no waiting of their own.
  void act(const std::string& kind, const std::string& name, const json& data = json::object(),
           const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::runUntilIdle();
  }
  // As a keyboard-wedge scanner does: the text in the box, then Enter.
  void scan(const std::string& typed) {
    // The text goes into the box as well as into the form, because tests check what the box holds
    // afterwards: emptied after a good scan, still filled while a refusal is on screen.
    host::setInputValue("posScan", typed);
    act("submit", "pos-scan", json::object(), {{"code", typed}});
  }
  // Answers the open box with its OK action. For a plain message that closes it; for a question
  // such as the one "Clear" asks, the same action means yes.
  void dismissMessage() { act("submit", "box-ok"); }
  std::string panel() { return nativehost::html("posCart"); }
  std::string grid() { return nativehost::html("posGrid"); }
  // Gives an empty string when no box is open, so expecting a text in it also proves that a box is
  // showing.
  std::string message() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
  // Looks for "disabled" inside the checkout button's own opening tag only: back from the id to
  // the nearest '<', then on to the next '>'. The word elsewhere in the panel does not count. If
  // the panel has no such button the answer is false.
  bool checkoutDisabled() {
    std::string markup = panel();
    auto at = markup.find(R"(id="checkoutBtn")");
    if (at == std::string::npos) return false;
    auto start = markup.rfind('<', at);
    return contains(markup.substr(start, markup.find('>', at) - start), "disabled");
  }
  // Gives 0 for a product without a line, so a removed line and one never added look the same.
  // Tests that care about leftover lines check cart().size() as well.
  long long qtyOf(int id) {
    for (const auto& line : cart())
      if (line.productId == id) return line.qty;
    return 0;
  }
};

TEST_F(PosViewTest, ScanningTheSameCodeTwiceGivesOneLineOfTwoAndRedrawsOnlyTheCart) {
  // Plants a marker in place of the cards. Any redraw of the grid would overwrite it, so finding
  // it intact after the scans proves that only the cart panel was drawn.
  host::setHtml("posGrid", kUntouched);
  scan("  P00001 ");  // blanks around the code, as some scanners send
  scan("P00001");
  ASSERT_EQ(cart().size(), 1u);
  EXPECT_EQ(qtyOf(1), 2);
  EXPECT_EQ(grid(), kUntouched);
  EXPECT_TRUE(contains(panel(), "Soda 500ml"));
  EXPECT_TRUE(contains(panel(), ">2<"));
  // Two sodas at 60 make 120, the tax on them is 120 × 0.16 = 19.2, and together they come to
  // 139.2.
  EXPECT_TRUE(contains(panel(), "KSh 120"));    // the line, before VAT
  EXPECT_TRUE(contains(panel(), "KSh 19.2"));   // its tax
  EXPECT_TRUE(contains(panel(), "KSh 139.2"));  // the total
  EXPECT_FALSE(checkoutDisabled());
  // Ready for the next scan: the box emptied, focused, its text selected.
  EXPECT_EQ(host::inputValue("posScan"), "");
  EXPECT_EQ(nativehost::focused(), "posScan");
  EXPECT_TRUE(nativehost::focusSelectedText());

  // A SKU finds its product too; a blank scan only gives the focus back.
  scan("BRD-1");
  EXPECT_EQ(qtyOf(2), 1);
  scan("   ");
  EXPECT_FALSE(modalOpen());
  EXPECT_EQ(cart().size(), 2u);

  // The filter redraws the grid.
  act("click", "pos-category", {{"category", "Bakery"}});
  // This also backs the earlier check: the marker does disappear when the grid is drawn, so its
  // survival after the scans meant something.
  EXPECT_NE(grid(), kUntouched);
}

TEST_F(PosViewTest, UnknownAndOutOfStockCodesAreRefusedAndLeaveTheCartAsItWas) {
  // One good line goes in first, so that "as it was" is tested on a cart with something to lose or
  // change.
  scan("P00001");
  struct Case { const char* name; std::string typed; const char* message; };
  // The unknown code is typed with blanks around it. The message quotes it trimmed, while the box
  // must still hold exactly what was typed until the message is answered.
  for (const auto& c : {Case{"unknown code", " NOPE-42 ", "No product found for: NOPE-42"},
                        Case{"nothing in stock", "P00003", "Gas Cylinder is out of stock."}}) {
    SCOPED_TRACE(c.name);
    scan(c.typed);
    EXPECT_TRUE(contains(message(), c.message));
    EXPECT_EQ(host::inputValue("posScan"), c.typed);  // cleared once the message is answered
    dismissMessage();
    EXPECT_EQ(host::inputValue("posScan"), "");
    ASSERT_EQ(cart().size(), 1u);
    EXPECT_EQ(qtyOf(1), 1);
  }
  // A dimmed card can still be pressed, and says why nothing is added.
  act("click", "pos-add", {{"id", "3"}});
  EXPECT_TRUE(contains(message(), "Gas Cylinder is out of stock."));
  dismissMessage();
  EXPECT_EQ(cart().size(), 1u);
}

// Stock does not limit the quantity: bread has 1 in stock, yet the line goes 1, 2, 3. The way back
// is 2, 1, and the next minus removes the line instead of leaving one with quantity 0.
TEST_F(PosViewTest, QuantitiesGoPastTheStockAndMinusAtOneRemovesTheLine) {
  act("click", "pos-add", {{"id", "2"}});  // stock 1
  act("click", "pos-qty", {{"id", "2"}, {"delta", "1"}});
  act("click", "pos-qty", {{"id", "2"}, {"delta", "1"}});
  EXPECT_EQ(qtyOf(2), 3);
  act("click", "pos-qty", {{"id", "2"}, {"delta", "-1"}});
  act("click", "pos-qty", {{"id", "2"}, {"delta", "-1"}});
  EXPECT_EQ(qtyOf(2), 1);
  act("click", "pos-qty", {{"id", "2"}, {"delta", "-1"}});
  EXPECT_TRUE(cart().empty());
  EXPECT_TRUE(contains(panel(), "Cart is empty."));
  EXPECT_TRUE(contains(panel(), "Tap items or scan barcodes to start selling."));
  // The "Clear" button is drawn only for a cart with something to sell, so its action name must be
  // missing from the empty panel.
  EXPECT_FALSE(contains(panel(), "pos-clear"));
  act("click", "pos-qty", {{"id", "2"}, {"delta", "-1"}});  // no line: nothing happens
  EXPECT_TRUE(cart().empty());
}

TEST_F(PosViewTest, ACartOfDeletedProductsCountsAsEmptyAndCannotCheckOut) {
  act("click", "pos-add", {{"id", "1"}});
  // Takes the soda out of the catalogue behind the screen's back while its cart line stays.
  // Changing DB() directly draws nothing, hence the render that follows.
  DB()["products"].erase(0);
  render("pos");
  EXPECT_EQ(cart().size(), 1u);  // kept, but nothing to sell
  EXPECT_TRUE(contains(panel(), "Cart is empty."));
  EXPECT_FALSE(contains(panel(), "pos-clear"));
  EXPECT_TRUE(checkoutDisabled());

  // One line whose product still exists is enough to show the cart as filled and open the checkout
  // again.
  act("click", "pos-add", {{"id", "2"}});
  EXPECT_TRUE(contains(panel(), "Bread"));
  EXPECT_FALSE(checkoutDisabled());
}

TEST_F(PosViewTest, DiscountBeyondLimitsIsRefusedAndClearEmptiesTheCartAfterConfirmation) {
  act("click", "pos-add", {{"id", "1"}});  // 60 + 9.6 VAT
  // The percentage is taken from the total with VAT: 60 + 9.6 = 69.6, a tenth of it is 6.96, and
  // 62.64 remains. The sign before the amount is the typographic minus, U+2212, so searching for a
  // plain hyphen would not find it.
  act("change", "pos-discount", {{"value", "10"}});
  EXPECT_EQ(cartDiscountPct(), 10);
  EXPECT_TRUE(contains(panel(), "\u2212KSh 6.96"));
  EXPECT_TRUE(contains(panel(), "KSh 62.64"));
  EXPECT_TRUE(contains(panel(), R"(value="10")"));
  // Covers both ends of the range and text that is no number. Each refusal must leave 10 in force
  // and also draw 10 back into the box, so that the cashier does not see a percentage that is not
  // applied.
  for (auto [typed, refusal] : {std::pair{"150", "The discount cannot be more than 100%."},
                                 {"-5", "The discount cannot be below 0%."},
                                 {"none", "The discount must be a number of percent, from 0 to 100."}}) {
    SCOPED_TRACE(typed);
    act("change", "pos-discount", {{"value", typed}});
    EXPECT_TRUE(contains(message(), refusal));
    dismissMessage();
    EXPECT_EQ(cartDiscountPct(), 10) << "the discount in force stays";
    EXPECT_TRUE(contains(panel(), R"(value="10")"));
  }
  // An emptied box means no discount and is accepted as 0, unlike the word "none" above, which is
  // refused.
  act("change", "pos-discount", {{"value", ""}});
  EXPECT_EQ(cartDiscountPct(), 0);
  EXPECT_FALSE(contains(panel(), "\u2212KSh"));  // no discount row at 0
  // A discount other than 0 is needed here, so that cancelling can be seen to keep it and
  // confirming to reset it.
  act("change", "pos-discount", {{"value", "5"}});

  act("click", "pos-clear");
  EXPECT_TRUE(contains(message(), "Clear all items from cart?"));
  act("click", "box-cancel");
  EXPECT_EQ(cart().size(), 1u);
  EXPECT_EQ(cartDiscountPct(), 5);
  act("click", "pos-clear");
  act("submit", "box-ok");
  EXPECT_TRUE(cart().empty());
  // Clearing takes the discount away together with the lines, whereas signing out leaves it.
  EXPECT_EQ(cartDiscountPct(), 0);
  EXPECT_TRUE(contains(panel(), "Cart is empty."));
}

TEST_F(PosViewTest, GridShowsTheActiveCategoryWithStockColoursAndSaysWhenItIsEmpty) {
  EXPECT_EQ(count(grid(), R"(data-action="pos-add")"), 3u);
  EXPECT_TRUE(contains(grid(), "100 in stock"));
  EXPECT_TRUE(contains(grid(), "stock-green"));
  EXPECT_TRUE(contains(grid(), "stock-amber"));  // 1 at reorder level 5
  EXPECT_TRUE(contains(grid(), "stock-red"));    // nothing left
  // Only the gas cylinder's card is marked as out, yet it is among the three counted with the add
  // action above: a sold-out card stays pressable so that it can explain itself.
  EXPECT_EQ(count(grid(), "class=\"pos-card out\""), 1u);
  EXPECT_TRUE(contains(grid(), "KSh 3,200"));

  act("click", "pos-category", {{"category", "Bakery"}});
  EXPECT_EQ(count(grid(), R"(data-action="pos-add")"), 1u);
  EXPECT_TRUE(contains(grid(), "Bread"));
  // Matches the whole run of attributes, so the active class, the pressed state for screen readers
  // and the category must sit together on the same button, in this order.
  EXPECT_TRUE(contains(nativehost::html("posCategories"), R"(class="pos-category active" aria-pressed="true" data-action="pos-category" data-category="Bakery")"));

  // No product has this category, which brings up the empty text. The wording follows the business
  // type, and that is changed directly in DB(), so a render is needed to show it.
  act("click", "pos-category", {{"category", "Dairy"}});
  EXPECT_TRUE(contains(grid(), "No products in this category."));
  DB()["settings"]["businessType"] = "pharmacy";
  render("pos");  // the filter survives a whole draw
  EXPECT_TRUE(contains(grid(), "No medicines in this category."));
}

// A large catalogue draws a page of cards, and the next page once the
// cashier scrolls near the end of what is drawn; a scan finds any product.
TEST_F(PosViewTest, ALargeCatalogueDrawsItsCardsPageByPageAsTheCashierScrolls) {
  json products = json::array();
  for (int id = 1; id <= 130; ++id)
    products.push_back({{"id", id}, {"name", "Item " + std::to_string(id)}, {"price", 10}, {"stock", 5},
                        {"barcode", "B" + std::to_string(id)}});
  DB()["products"] = products;
  // The count is read before the redraw and compared after it, because opening the tab in SetUp
  // may already have scrolled.
  int scrolled = nativehost::scrolledToTop();
  render("pos");
  EXPECT_EQ(count(grid(), R"(data-action="pos-add")"), 60u);
  // The number at the end of the id is how many cards have been drawn so far. The 130 products
  // come as 60, then 60 inside this element, then 10 inside posGridMore-120, which holds no
  // further placeholder.
  EXPECT_TRUE(contains(grid(), R"(id="posGridMore-60")"));
  EXPECT_EQ(nativehost::scrolledToTop(), scrolled) << "a redraw of the open till keeps its place";

  ASSERT_TRUE(nativehost::scrollNear("posGridMore-60"));
  EXPECT_EQ(count(nativehost::html("posGridMore-60"), R"(data-action="pos-add")"), 60u);
  ASSERT_TRUE(nativehost::scrollNear("posGridMore-120"));
  std::string last = nativehost::html("posGridMore-120");
  EXPECT_EQ(count(last, R"(data-action="pos-add")"), 10u);
  EXPECT_TRUE(contains(last, "Item 130"));
  EXPECT_FALSE(contains(last, "posGridMore")) << "nothing left to draw";

  scan("B130");
  EXPECT_EQ(cart().size(), 1u);
}

TEST_F(PosViewTest, HostileProductTextReachesTheMarkupOnlyEscaped) {
  // Each field tries its own way into the page: the id closes its attribute with a quote, the name
  // and SKU open tags, and the image is a script address in place of a picture.
  DB()["products"] = json::array({{{"id", "7\"><script>alert(1)</script>"}, {"barcode", "X1"},
                                   {"name", "<img src=x onerror=alert(1)>"}, {"sku", "<b>sku</b>"},
                                   {"price", 10}, {"stock", 5},
                                   {"image", "javascript:alert(3)"}}});
  render("pos");
  scan("X1");
  // The three parts are joined so that one search covers the view, the grid and the cart panel.
  std::string screen = nativehost::html("view-pos") + grid() + panel();
  EXPECT_FALSE(contains(screen, "<img src=x"));
  EXPECT_FALSE(contains(screen, "<script>"));
  EXPECT_FALSE(contains(screen, "javascript:"));
  // The escaped form must be present as well. Without this, a screen that simply left the name out
  // would pass the checks above.
  EXPECT_TRUE(contains(grid(), "&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_TRUE(contains(grid(), R"(data-id="7&quot;&gt;&lt;script&gt;)"));
  EXPECT_TRUE(contains(panel(), "&lt;img src=x onerror=alert(1)&gt;"));
  ASSERT_EQ(cart().size(), 1u);
  // The escaped id still names the product when it comes back from the page.
  act("click", "pos-qty", {{"id", "7\"><script>alert(1)</script>"}, {"delta", "1"}});
  // Read straight from the cart, since qtyOf looks for a numeric id and this one is text. The scan
  // gave 1 and the button one more.
  EXPECT_EQ(cart()[0].qty, 2);
}

// A code held before the camera is decoded ten times a second.
TEST(CameraReads, HeldCodeCountsOnceUntilItIsTakenAwayOrHeldPastTheRepeatTime) {
  // One decode: the time in milliseconds, the code read, and whether it should add a unit.
  struct Read { double at; const char* text; bool counts; };
  // A single state runs through the whole table, so each row depends on the rows before it and
  // their order must stay.
  CameraReads reads;
  // From the first count at 0, reads up to 1300 are ignored and the one at 1500 counts, so the
  // repeat time lies between the two. Gaps of 400 ms do not make the code new, but the 600 ms from
  // 1600 to 2200 do. B counts only 100 ms after A, and then A counts again because B came between.
  for (const Read& r : {Read{0, "A", true}, Read{100, "A", false}, Read{500, "A", false}, Read{900, "A", false},
                        Read{1300, "A", false}, Read{1500, "A", true},  // held past the repeat time
                        Read{1600, "A", false}, Read{2200, "A", true},  // no decode for 600 ms: taken away and back
                        Read{2300, "B", true}, Read{2400, "A", true},   // another code in between
                        Read{2500, "A", false}}) {
    SCOPED_TRACE(std::to_string(r.at) + " " + r.text);
    EXPECT_EQ(countCameraRead(reads, r.text, r.at), r.counts);
  }
}

TEST_F(PosViewTest, CameraAddsOneUnitPerCodeShownAndStopsWhenAskedOrTheTabIsLeft) {
  // Loads the scanner script under this one name only; asking for any other name would fail and
  // the camera would not start.
  nativehost::setScriptLoader([](const std::string& name) { return name == "qrScanner"; });
  act("click", "pos-camera");
  auto reading = nativehost::cameraReading();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->elementId, "posCamera");
  EXPECT_EQ(reading->framesPerSecond, 10);
  EXPECT_EQ(reading->boxSide, 220);
  EXPECT_FALSE(nativehost::hidden("posCamera"));
  EXPECT_EQ(nativehost::html("posCameraCaption"), "Stop camera");

  // Shows the code once every 100 ms of virtual time, matching the ten frames a second asked for
  // above. Holding for 1000 ms gives ten decodes, from 0 to 900, which together add one unit.
  auto hold = [](const std::string& code, int milliseconds) {
    for (int shown = 0; shown < milliseconds; shown += 100) {
      nativehost::showToCamera(code);
      nativehost::advance(100);
    }
  };
  hold("P00001", 1000);
  EXPECT_EQ(qtyOf(1), 1);
  // The last decode was at 900 ms and the next comes at 1600, a gap of 700. Of the two decodes
  // that follow only the first counts, which makes 2.
  nativehost::advance(600);  // taken away
  hold("P00001", 200);
  EXPECT_EQ(qtyOf(1), 2);

  // A whole draw (as after a sale) replaces the view: reading goes on in the new one.
  render("pos");
  EXPECT_TRUE(nativehost::cameraReading());
  EXPECT_FALSE(nativehost::hidden("posCamera"));
  // A single decode of a different code, which counts at once. It proves that reads still reach
  // the cart after the view was replaced, not merely that the camera claims to be on.
  hold("P00002", 100);
  EXPECT_EQ(qtyOf(2), 1);

  // The same action turns the camera off when it is on, and the caption changes back with it.
  act("click", "pos-camera");
  EXPECT_FALSE(nativehost::cameraReading());
  EXPECT_TRUE(nativehost::hidden("posCamera"));
  EXPECT_EQ(nativehost::html("posCameraCaption"), "Scan with camera");

  // Started once more so that leaving the tab, and not the button, is what ends the reading.
  act("click", "pos-camera");
  switchTab("sales");
  nativehost::advance(1000);
  EXPECT_FALSE(nativehost::cameraReading());
}

TEST_F(PosViewTest, CameraThatCannotLoadOrStartSaysSoAndStaysOff) {
  nativehost::setScriptLoader([](const std::string&) { return false; });
  act("click", "pos-camera");
  EXPECT_TRUE(contains(message(), "Camera scanner could not be loaded. Check your connection and try again."));
  EXPECT_FALSE(nativehost::cameraReading());
  dismissMessage();

  // The script now loads, so the failure moves one step on, to starting the camera.
  nativehost::setScriptLoader([](const std::string&) { return true; });
  nativehost::setCameraRefusal("Error getting userMedia, error = NotAllowedError: Permission denied");
  act("click", "pos-camera");
  EXPECT_TRUE(contains(message(), "Could not access camera: permission to use the camera was refused."));
  // The browser's own text is for developers; the cashier sees only the sentence made from it.
  EXPECT_FALSE(contains(message(), "userMedia"));
  EXPECT_FALSE(nativehost::cameraReading());
  EXPECT_TRUE(nativehost::hidden("posCamera"));
  EXPECT_EQ(nativehost::html("posCameraCaption"), "Scan with camera");
  EXPECT_TRUE(cart().empty());
}

// The reason arrives as free text, with the error name at the start, in the middle or alone, and
// still has to lead to the right advice. A reason that matches nothing known gets the general last
// sentence. Only the beginning of each sentence is compared, which leaves the advice after it free
// to change.
TEST(CameraFailure, TheBrowsersReasonInWordsACashierCanActOn) {
  struct Case { const char* reason; const char* starts; };
  for (auto c : {Case{"Error getting userMedia, error = NotAllowedError: Permission denied", "permission to use"},
                 Case{"PermissionDeniedError", "permission to use"},
                 Case{"NotFoundError: Requested device not found", "no camera was found"},
                 Case{"OverconstrainedError", "no camera was found"},
                 Case{"NotReadableError: Could not start video source", "the camera is in use"},
                 Case{"Camera streaming not supported by the browser.", "this page may not use the camera"},
                 Case{"unknown error", "the camera did not start"}}) {
    SCOPED_TRACE(c.reason);
    std::string said = cameraFailure(c.reason);
    EXPECT_TRUE(said.starts_with(c.starts)) << said;
  }
}

// The discount outlives the cashier's session here, which is why SetUp sets it to 0 by hand.
TEST_F(PosViewTest, SigningOutEmptiesTheCartButKeepsTheDiscount) {
  act("click", "pos-add", {{"id", "1"}});
  act("change", "pos-discount", {{"value", "5"}});
  act("click", "logout");
  EXPECT_TRUE(cart().empty());
  EXPECT_EQ(cartDiscountPct(), 5);
}

}  // namespace
