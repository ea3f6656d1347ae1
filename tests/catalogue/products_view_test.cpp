// The Products screen and the product form driven through their actions, as
// the page's glue would: listing and paging, search, adding with a picture,
// editing, deleting, the barcode download and the eTIMS mapping call.
#include <gtest/gtest.h>

#include "catalogue/products_view.h"
#include "core/actions.h"
#include "core/changes.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/workspace.h"
#include "platform/host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

const char* kPicture = "data:image/jpeg;base64,/9j/4AAQ";

// The page's state, the session and the host are shared by the whole test program, so SetUp loads
// a fresh page before each test; the server is a member and is made anew with the fixture.
struct ProductsViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    // The fresh page has to be loaded first, because the server is then given a copy of its
    // catalogue, one product with id 1, and of its settings.
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    server.replies["/api/etims/items"] = {200, R"({"ok":true})"};
    // The server holds what the page shows.
    server.kv[{"abc", "tavoni:products"}] = DB()["products"].dump();
    server.kv[{"abc", "tavoni:settings"}] = DB()["settings"].dump();
    server.install(10);
    closeModal();
    registerDialogActions();
    registerWorkspaceActions();
    registerProductActions();
    // A fresh screen: no search left from another test.
    act("input", "products-search", {{"value", ""}});
  }
  void TearDown() override { session() = Session{}; }

  // Passes data and form as JSON text, as the page would, and then moves the host's time on, so
  // that replies and saves have arrived when the test looks.
  void act(const std::string& kind, const std::string& name, const json& data = json::object(),
           const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
  std::string list() { return nativehost::html("productList"); }
  std::string modal() { return nativehost::html("modalRoot"); }
  // Reads the server's copy, not the page's DB(), so a comparison of the two shows that a change
  // was really saved.
  json stored(const std::string& key) { return parseJson(server.kv[{"abc", "tavoni:" + key}]); }
  // The list holds the bodies from the whole test so far, so a later save that sends nothing
  // leaves the count as it was.
  std::vector<json> etimsCalls() {
    std::vector<json> bodies;
    for (const auto& request : nativehost::sentRequests())
      if (request.url == "/api/etims/items" && request.method == "PUT") bodies.push_back(parseJson(request.body));
    return bodies;
  }
};

TEST_F(ProductsViewTest, ListShowsEachProductsDetailsBadgeAndPictureOnlyFromSafeAddresses) {
  DB()["settings"]["businessType"] = "pharmacy";
  DB()["products"] = json::array({
      {{"id", 1}, {"barcode", "P00001"}, {"name", "Panadol <Extra>"}, {"sku", "PX1"}, {"brand", "GSK"}, {"price", 1234.5},
       {"stock", 3}, {"reorder", 5}, {"unit", "strip"}, {"vatCategory", "exempt"}, {"image", kPicture}},
      {{"id", 2}, {"barcode", "P00002"}, {"name", "Gauze"}, {"price", 60}, {"stock", 0}, {"category", "Supplements"},
       {"image", "javascript:alert(1)"}},
  });
  render("products");
  std::string screen = nativehost::html("view-products");
  EXPECT_TRUE(contains(screen, "Medicines"));
  EXPECT_TRUE(contains(screen, R"(aria-label="Add medicine")"));
  EXPECT_TRUE(contains(list(), "Panadol &lt;Extra&gt;"));
  // Details a product lacks are left out with their separator, as SKU and brand are in the second
  // row; a missing VAT category is shown as Standard. Stock 3 with a reorder level of 5 gives LOW,
  // stock 0 gives OUT.
  EXPECT_TRUE(contains(list(), "P00001 · SKU PX1 · GSK · KSh 1,234.5 · stock 3 strip · VAT: Exempt"));
  EXPECT_TRUE(contains(list(), "P00002 · KSh 60 · stock 0 · VAT: Standard"));
  EXPECT_TRUE(contains(list(), ">LOW<"));
  EXPECT_TRUE(contains(list(), ">OUT<"));
  EXPECT_TRUE(contains(list(), std::string("src=\"") + kPicture));
  EXPECT_FALSE(contains(list(), "javascript:"));
  EXPECT_TRUE(contains(list(), "\U0001F489"));  // the category's icon in place of the unsafe picture

  DB()["products"] = json::array();
  render("products");
  EXPECT_TRUE(contains(list(), "No medicines yet — add your first one, or import a CSV from Settings."));
}

TEST_F(ProductsViewTest, LongCataloguesArePagedAndSearchRedrawsOnlyTheList) {
  DB()["products"] = json::array();
  // The barcodes P100001 to P100120 have one length, so P100077 is part of no other and the search
  // below finds a single row.
  for (int id = 1; id <= 120; ++id)
    DB()["products"].push_back({{"id", id}, {"barcode", "P" + std::to_string(100000 + id)}, {"name", "Item " + std::to_string(id)}});
  render("products");
  EXPECT_EQ(count(list(), "class=\"product-row\""), 50u);
  EXPECT_TRUE(contains(list(), "Showing 50 of 120"));
  act("click", "products-more");
  EXPECT_EQ(count(list(), "class=\"product-row\""), 100u);

  // The list is an element of its own with its own markup, so the screen around it must compare
  // equal after the search has redrawn the rows.
  std::string before = nativehost::html("view-products");
  act("input", "products-search", {{"value", "P100077"}});
  EXPECT_EQ(count(list(), "class=\"product-row\""), 1u);
  EXPECT_TRUE(contains(list(), "Item 77"));
  EXPECT_EQ(nativehost::html("view-products"), before);  // the search field keeps its focus and caret
  act("input", "products-search", {{"value", "nothing like it"}});
  EXPECT_TRUE(contains(list(), "No products match “nothing like it”."));
}

TEST_F(ProductsViewTest, AddingSavesTheNewProductWithItsPictureAndTellsEtimsForAnAdmin) {
  render("products");
  // Without an id the action opens the form for a new product, which has no barcode to download
  // until it is saved.
  act("click", "product-open");
  EXPECT_TRUE(contains(modal(), "Add product"));
  EXPECT_TRUE(contains(modal(), R"(<option value="Beverages" selected="">)"));
  EXPECT_TRUE(contains(modal(), R"(name="reorder" value="5")"));
  EXPECT_FALSE(contains(modal(), "Download barcode SVG"));

  // The picture must be set before the click that asks for it. It is kept with the open form and
  // is no part of the submitted fields, so the save has to pick it up from there.
  nativehost::setChosenImage(std::string(kPicture));
  act("click", "product-photo");
  EXPECT_TRUE(contains(nativehost::html("productPhoto"), kPicture));

  json form = {{"name", " Mandazi "}, {"category", "Bakery"}, {"price", "20"}, {"stock", "12"}, {"reorder", "5"},
               {"kraItemClassCode", "50181900"}};
  act("submit", "product-save", json::object(), form);
  EXPECT_FALSE(modalOpen());
  const json& added = DB()["products"].back();
  EXPECT_EQ(added["id"], 2);
  EXPECT_EQ(added["barcode"], "P00002");
  EXPECT_EQ(added["image"], kPicture);
  EXPECT_EQ(added["stock"], 12);
  EXPECT_EQ(stored("products"), DB()["products"]);
  EXPECT_TRUE(contains(list(), "Mandazi"));

  auto calls = etimsCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["local_product_key"], "2");
  EXPECT_EQ(calls[0]["item_cls_cd"], "50181900");

  // A Manager's codes are kept in the product, and no mapping is sent.
  session().role = "Manager";
  act("click", "product-open");
  act("submit", "product-save", json::object(), form);
  EXPECT_EQ(DB()["products"].back()["kraItemClassCode"], "50181900");
  EXPECT_EQ(DB()["products"].back()["image"], nullptr);  // the earlier form's picture is not carried over
  EXPECT_EQ(etimsCalls().size(), 1u);
}

// Two devices adding products offline never give two of them one id: each
// takes its own block's ids; an id the catalogue already holds is passed by.
TEST_F(ProductsViewTest, ANewProductTakesItsIdFromThisDevicesBlock) {
  // The block gives this device the ids 200 to 219. The catalogue ends at 1, so the highest id
  // plus one would give 2; the block goes first.
  host::localSet("tavoni:abc:product-id-block", R"({"next":200,"last":219})", nullptr);
  render("products");
  act("click", "product-open");
  act("submit", "product-save", json::object(), {{"name", "Mandazi"}});
  EXPECT_EQ(DB()["products"].back()["id"], 200);
  EXPECT_EQ(DB()["products"].back()["barcode"], "P00200");

  // 201 is the next id of the block, but a product that came another way already has it, so 202 is
  // taken.
  addRecord("products", {{"id", 201}, {"name", "Chapati"}});
  act("click", "product-open");
  act("submit", "product-save", json::object(), {{"name", "Samosa"}});
  EXPECT_EQ(DB()["products"].back()["id"], 202);
}

TEST_F(ProductsViewTest, BlankNameOrUnreadablePictureIsShownInTheOpenForm) {
  render("products");
  act("click", "product-open");
  // An empty string stands for a picture that was chosen but could not be read.
  nativehost::setChosenImage(std::string());
  act("click", "product-photo");
  EXPECT_EQ(nativehost::html("productFormError"),
            "This picture could not be read. Choose a JPEG, PNG or WebP picture.");

  // Each refusal stands under its own field, which takes focus; the line of
  // the form as a whole is cleared.
  struct Case { json form; const char* field; const char* input; const char* message; };
  // The order of the cases matters: the name is refused first, and the check after the loop then
  // shows that the later submits cleared its message.
  for (const auto& c : {Case{{{"name", "  "}}, "name", "productName", "Enter a product name."},
                        Case{{{"name", "Soda"}, {"price", "-1"}}, "price", "product-price",
                             "Selling price cannot be below zero."},
                        Case{{{"name", "Soda"}, {"stock", "-2"}}, "stock", "product-stock",
                             "Stock qty cannot be below zero."}}) {
    SCOPED_TRACE(c.field);
    act("submit", "product-save", json::object(), c.form);
    EXPECT_TRUE(modalOpen());
    EXPECT_EQ(nativehost::html(std::string("productError-") + c.field), c.message);
    EXPECT_EQ(nativehost::focused(), c.input);
    EXPECT_EQ(nativehost::html("productFormError"), "");
  }
  EXPECT_EQ(nativehost::html("productError-name"), "") << "an earlier refusal does not linger";
  // A refused form must neither add to the catalogue nor send anything to be stored.
  EXPECT_EQ(DB()["products"].size(), 1u);
  EXPECT_EQ(server.kvPuts, 0);
}

TEST_F(ProductsViewTest, EditingKeepsStockBarcodeAndAnUnlistedCategory) {
  DB()["products"] = json::array({{{"id", 5}, {"barcode", "P00005"}, {"name", "Jembe"}, {"category", "Tools"},
                                   {"stock", 7}, {"price", 900}}});
  render("products");
  act("click", "product-open", {{"id", "5"}});
  std::string form = modal();
  EXPECT_TRUE(contains(form, "Edit product"));
  // Tools is not among the listed categories. It is put in front and selected, since a select
  // without it would submit another category and change the product.
  EXPECT_TRUE(contains(form, R"(<option value="Tools" selected="">Tools</option><option value="Beverages">)"));
  EXPECT_TRUE(contains(form, R"(name="stock" value="7" autocomplete="off" id="product-stock" type="number" step="1" inputmode="numeric" readonly="")"));
  EXPECT_TRUE(contains(form, "<svg"));
  EXPECT_TRUE(contains(form, ">P00005</text>"));

  // The submitted 99 is ignored, so keeping the stock at 7 does not rest on the read-only field
  // alone. A blank price is stored as 0.
  act("submit", "product-save", {{"id", "5"}}, {{"name", "Jembe kubwa"}, {"category", "Tools"}, {"stock", "99"}, {"price", ""}});
  const json& edited = DB()["products"][0];
  EXPECT_EQ(edited["name"], "Jembe kubwa");
  EXPECT_EQ(edited["category"], "Tools");
  EXPECT_EQ(edited["stock"], 7);
  EXPECT_EQ(edited["barcode"], "P00005");
  EXPECT_EQ(edited["price"], 0.0);
}

TEST_F(ProductsViewTest, DeletingAfterConfirmationRemembersTheIdSoItIsNeverReused) {
  render("products");
  act("click", "product-open", {{"id", "1"}});
  act("click", "product-delete", {{"id", "1"}});
  EXPECT_TRUE(contains(modal(), "Delete this product?"));
  // The question takes the place of the form in the same modal root, so declining has to draw the
  // form again.
  act("click", "box-cancel");
  EXPECT_TRUE(contains(modal(), "Edit product"));  // declined: back to the form
  EXPECT_EQ(DB()["products"].size(), 1u);

  act("click", "product-delete", {{"id", "1"}});
  act("submit", "box-ok");
  EXPECT_FALSE(modalOpen());
  EXPECT_EQ(stored("products"), json::array());
  // The floor is saved along with the catalogue; if it stayed on the page, a reload would forget
  // that id 1 was used.
  EXPECT_EQ(stored("settings")["highestProductId"], 1);
  EXPECT_TRUE(contains(list(), "No products yet"));

  // The catalogue is empty, so without the floor this product would get P00001 again.
  act("click", "product-open");
  act("submit", "product-save", json::object(), {{"name", "Soda"}});
  EXPECT_EQ(DB()["products"][0]["barcode"], "P00002");
}

TEST_F(ProductsViewTest, BarcodeDownloadsAsSvgOrSaysWhyNot) {
  // One product has a usable barcode, one has none, and one has a letter outside ASCII, which ends
  // in a message and no file. The action needs no open form, just the id.
  DB()["products"] = json::array({{{"id", 1}, {"barcode", "P00001"}, {"name", "Soda"}},
                                  {{"id", 2}, {"barcode", ""}, {"name", "Loose"}},
                                  {{"id", 3}, {"barcode", "Café"}, {"name", "Imported"}}});
  act("click", "product-barcode-download", {{"id", "1"}});
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  const auto& file = nativehost::downloads()[0];
  EXPECT_EQ(file.fileName, "tavoni-barcode-P00001.svg");
  EXPECT_EQ(file.mimeType, "image/svg+xml");
  EXPECT_TRUE(contains(file.content, R"(height="70")"));

  act("click", "product-barcode-download", {{"id", "2"}});
  EXPECT_TRUE(contains(modal(), "This item has no barcode yet."));
  act("click", "product-barcode-download", {{"id", "3"}});
  EXPECT_TRUE(contains(modal(), "Could not generate the barcode."));
  EXPECT_EQ(nativehost::downloads().size(), 1u);
}

}  // namespace
