// catalogue/products_view.cpp: the Products screen, the product form and
// their actions (catalogue/products_view.h). The screen's own state is the
// search text and how many matches are shown; the form's is the picture
// chosen but not yet saved. Form errors are shown inside the form, so what
// was typed stays. Pictures reach the markup only through
// isSafeImageAddress; all other text is escaped by the builders.
#include "catalogue/products_view.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "catalogue/barcode.h"
#include "catalogue/products.h"
#include "core/access_policy.h"
#include "core/actions.h"
#include "core/business.h"
#include "core/changes.h"
#include "core/busy.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/html.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/number_blocks.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/workspace.h"
#include "platform/host.h"

namespace {

// Both the first page and the step of "Show more". With 120 matches the list shows 50, then 100,
// then all 120.
constexpr std::size_t kPageSize = 50;
// A picture is stored inside the catalogue, which is saved whole and kept on
// every device: scaled to a thumbnail-friendly size and a bounded weight.
constexpr int kPictureMaxSide = 512;
constexpr int kPictureMaxBytes = 150 * 1024;

// Lives as long as the program runs. A redraw of the screen keeps the query and puts it back in
// the search box, but starts again at one page with an empty index.
struct ScreenState {
  std::string query;
  std::size_t shown = kPageSize;
  // productList rebuilds it only when its size differs from the catalogue's. A change that keeps
  // the count, such as a new name, is picked up only because renderProducts empties the index, so
  // the screen must be redrawn after every edit.
  ProductSearchIndex index;  // dropped with every draw of the screen
};
ScreenState screen;
// Empty means that no new picture was chosen for the open form. It is cleared when a form opens
// and again once a save has used it, so one product's picture cannot end up on the next.
std::optional<std::string> pendingPicture;

// The screen's styles travel with it: they concern only this screen and its form.
constexpr const char* kStyle = R"css(
.product-search { margin-bottom: 0.75rem; }
.product-list { display: grid; gap: 0.5rem; }
.product-row { display: flex; align-items: center; gap: 0.75rem; padding: 0.5rem; border: 1px solid var(--border);
  border-radius: var(--radius); background: var(--surface-raised); }
.product-thumb { width: 44px; height: 44px; flex: none; border-radius: 8px; object-fit: cover;
  display: grid; place-items: center; font-size: 1.5rem; background: var(--background); }
.product-main { flex: 1; min-width: 0; }
.product-main strong { display: block; overflow-wrap: anywhere; }
.product-main .muted { overflow-wrap: anywhere; }
.stock-badge { font-size: 0.75rem; font-weight: 700; padding: 0.15em 0.55em; border-radius: 999px; color: #11110f; }
.stock-out { background: var(--danger); }
.stock-low { background: var(--accent); }
.stock-ok { background: var(--ok); }
.product-edit { padding: 0.4em 0.7em; }
.product-more { margin-top: 0.75rem; display: flex; gap: 0.75rem; align-items: center; justify-content: space-between; }
.product-add { position: fixed; right: 1rem; bottom: 8.5rem; z-index: 70; width: 3.25rem; height: 3.25rem;
  border-radius: 999px; font-size: 1.6rem; padding: 0; box-shadow: 0 4px 16px rgba(0, 0, 0, 0.4); }
.product-form { display: grid; gap: 0.75rem; }
.product-form-head { display: flex; justify-content: space-between; align-items: center; gap: 0.5rem; }
.product-form-head h2 { margin: 0; font-size: 1.2rem; }
.product-fields { display: grid; grid-template-columns: 1fr 1fr; gap: 0.75rem; }
.product-fields .wide { grid-column: 1 / -1; }
.product-photo { width: 100%; min-height: 7rem; display: grid; place-items: center; border-style: dashed; }
.product-photo img { max-width: 100%; max-height: 10rem; border-radius: 8px; }
.product-barcode svg { max-width: 100%; height: auto; background: #fff; border-radius: 6px; }
.product-form input[readonly] { opacity: 0.6; }
.sandbox { opacity: 0.6; font-size: 0.85em; }
button.danger { border-color: var(--danger); color: var(--danger); }
@media (max-width: 480px) { .product-fields { grid-template-columns: 1fr; } }
)css";

// Gives the live array, or a shared empty one when the entry is no array, so callers may loop and
// look up without checking. The reference and any position found in it hold only until the
// catalogue changes; look up again after an await.
const json& catalogue() {
  static const json none = json::array();
  const json& products = DB()["products"];
  return products.is_array() ? products : none;
}
json& settings() { return DB()["settings"]; }

// A whole number is written without decimals, so a stock of 12.0 reads "12"; anything else, such
// as 2.5, is shown as the field's own text.
std::string countText(const json& product, std::string_view field) {
  double value = num(product, field);
  return value == std::floor(value) ? std::to_string(static_cast<long long>(value)) : text(product, field);
}

// --- The list ---------------------------------------------------------------

Html thumbnail(const json& product) {
  // The picture is decoration beside the name, so its alt text is empty and the icon that replaces
  // it is hidden from screen readers.
  std::string picture = text(product, "image");
  if (isSafeImageAddress(picture))
    return voidElement("img", {{"class", "product-thumb"}, {"src", picture}, {"alt", ""}, {"loading", "lazy"}});
  return span({{"class", "product-thumb"}, {"aria-hidden", "true"}}, {categoryIcon(text(product, "category"))});
}

// Joins the known facts with dots and leaves out the empty ones, so a product with neither SKU nor
// brand shows no doubled separators. The stock and VAT pieces carry fixed words and therefore
// always appear.
std::string detailLine(const json& product, const json& shopSettings) {
  std::vector<std::string> pieces;
  auto add = [&pieces](std::string piece) {
    if (!piece.empty()) pieces.push_back(std::move(piece));
  };
  std::string sku = text(product, "sku"), unit = text(product, "unit");
  add(text(product, "barcode"));
  add(sku.empty() ? "" : "SKU " + sku);
  add(text(product, "brand"));
  add(money(num(product, "price"), shopSettings));
  add("stock " + countText(product, "stock") + (unit.empty() ? "" : " " + unit));
  add("VAT: " + vatLabel(vatCategoryOf(product)));
  std::string line;
  for (const auto& piece : pieces) line += (line.empty() ? "" : " · ") + piece;
  return line;
}

Html productRow(const json& product, const json& shopSettings) {
  // The status name does two jobs: it ends the CSS class (stock-out, stock-low and stock-ok are
  // styled above) and, in capitals, it is the badge's text. A new status needs a style of its own.
  std::string status(stockStatusName(stockStatus(product)));
  std::string name = text(product, "name");
  std::string badge = status;
  // Shifts each letter by the distance between the two ASCII cases: 'l' is 108, less 97, plus 65,
  // gives 76, 'L'. This is right only for a to z, so a status name must not hold a space, a hyphen
  // or a capital.
  for (char& c : badge) c = static_cast<char>(c - 'a' + 'A');
  return div({{"class", "product-row"}},
             {thumbnail(product),
              div({{"class", "product-main"}},
                  {element("strong", {}, {name}), div({{"class", "muted small"}}, {detailLine(product, shopSettings)})}),
              span({{"class", "stock-badge stock-" + status}}, {badge}),
              button({{"class", "product-edit"}, {"data-action", "product-open"},
                      {"data-id", keyText(product.value("id", json()))}, {"aria-label", "Edit " + name}},
                     {"✎"})});
}

// Answers with one of three things: an invitation when the catalogue is empty, a note when nothing
// matches, or the rows. The empty catalogue is tested first, so a leftover query does not turn the
// invitation into "no match".
Html productList() {
  const json& products = catalogue();
  const json& shopSettings = settings();
  std::string items = lowerCased(itemLabel(shopSettings));
  if (products.empty())
    return paragraph({{"class", "muted"}}, {"No " + items + " yet — add your first one, or import a CSV from Settings."});
  // Holds positions in the catalogue, not products, so the full list and a search result go
  // through the same paging and drawing below.
  std::vector<std::size_t> matches;
  // A query of blanks alone counts as no search. The positions 0, 1, 2 and so on then list
  // everything in catalogue order.
  if (trim(screen.query).empty()) {
    matches.resize(products.size());
    std::iota(matches.begin(), matches.end(), std::size_t{0});
  } else {
    // Built on the first key press after a draw: opening the screen stays quick.
    if (screen.index.size() != products.size()) screen.index = indexForSearch(products);
    // The positions found are used directly on the products array, so the index must have been
    // built from this same array in this same order.
    matches = searchProducts(screen.index, screen.query);
  }
  if (matches.empty()) return paragraph({{"class", "muted"}}, {"No " + items + " match “" + screen.query + "”."});

  std::vector<Html> rows;
  // The count asked for may run past the matches: with 120 of them, a third page asks for 150 and
  // gets 120. The two numbers are then equal and "Show more" is left out.
  std::size_t shown = std::min(screen.shown, matches.size());
  for (std::size_t i = 0; i < shown; ++i) rows.push_back(productRow(products[matches[i]], shopSettings));
  Html list = element("div", {{"class", "product-list"}}, rows);
  if (shown == matches.size()) return list;
  return fragment({list, div({{"class", "product-more"}},
                             {span({{"class", "muted small"}},
                                   {"Showing " + groupThousands(std::to_string(shown)) + " of " + groupThousands(std::to_string(matches.size()))}),
                              button({{"data-action", "products-more"}}, {"Show more"})})});
}

// Replaces only what is inside "productList". The search box stands outside it, so it keeps its
// focus and cursor while the user types. The element must already be on the page, which
// renderProducts sees to.
void redrawList() { host::setHtml("productList", productList().str()); }

// --- The form -----------------------------------------------------------------

// The form fields the checks can refuse; each has its input's id and a line
// for its refusal right under it, where the eye is.
constexpr const char* kCheckedFields[] = {"name", "cost", "price", "wholesalePrice", "stock"};
// The single place that decides these ids: "name" gives "productName" and "cost" gives
// "product-cost". textInput writes them and showRefusal focuses them; openProductModal spells out
// "productName" itself, so change both together.
std::string inputId(const std::string& name) { return name == "name" ? "productName" : "product-" + name; }
std::string errorId(const std::string& name) { return "productError-" + name; }
// An error with an empty or unlisted field name gives false here, which is how showRefusal tells a
// refusal of the whole form from one of a single field.
bool checked(const std::string& name) {
  return std::find(std::begin(kCheckedFields), std::end(kCheckedFields), name) != std::end(kCheckedFields);
}

// Passing `name` adds the empty line that showRefusal fills later. Every field in kCheckedFields
// has to be built with it, or its refusal would have no element to appear in.
Html field(const std::string& caption, Html control, bool wide = false, const std::string& name = {}) {
  Html errorLine = name.empty() ? Html()
                                : span({{"id", errorId(name)}, {"class", "field-error"}, {"role", "alert"}}, {});
  return element("label", {{"class", wide ? "field wide" : "field"}}, {span({}, {caption}), control, errorLine});
}

Html textInput(const std::string& name, const std::string& value, const std::string& hint, Attributes more = {}) {
  Attributes attributes = {{"name", name}, {"value", value}, {"autocomplete", "off"}};
  // Only fields that can be refused get an id, since only they are focused from code.
  if (checked(name)) attributes.push_back({"id", inputId(name)});
  if (!hint.empty()) attributes.push_back({"placeholder", hint});
  attributes.insert(attributes.end(), more.begin(), more.end());
  return input(attributes);
}

// The step also picks the keyboard a phone offers: "1" asks for digits only, anything else for
// digits with a decimal sign. The hint is passed on empty, so a placeholder has to come through
// `more`, as the wholesale price does.
Html numberInput(const std::string& name, const std::string& value, const std::string& step, Attributes more = {}) {
  more.insert(more.begin(), {{"type", "number"}, {"step", step}, {"inputmode", step == "1" ? "numeric" : "decimal"}});
  return textInput(name, value, "", more);
}

struct Choice {
  std::string value, caption;
};
// If no choice equals `chosen`, no option is marked and the browser shows the first one. Callers
// must therefore make sure that a value worth keeping is among the choices.
Html select(const std::string& name, const std::vector<Choice>& choices, const std::string& chosen) {
  std::vector<Html> options;
  for (const auto& choice : choices) {
    Attributes attributes = {{"value", choice.value}};
    if (choice.value == chosen) attributes.push_back({"selected", ""});
    options.push_back(element("option", attributes, {choice.caption}));
  }
  return element("select", {{"name", name}}, options);
}

// chooseProductPicture later replaces the inside of the button "productPhoto", so the id and the
// image markup there have to agree with these.
Html pictureArea(const std::string& picture) {
  Html inside = isSafeImageAddress(picture) ? voidElement("img", {{"src", picture}, {"alt", "Product photo"}})
                                            : span({{"class", "muted"}}, {"Tap to add a photo"});
  return div({{"class", "field wide"}},
             {span({}, {"Photo"}),
              button({{"id", "productPhoto"}, {"class", "product-photo"}, {"data-action", "product-photo"},
                      {"aria-label", "Choose a photo"}},
                     {inside})});
}

// A category the shop's type no longer offers is put first in the list. Without it the browser
// would preselect another category, and saving an untouched form would quietly move the product
// there.
std::vector<Choice> categoryChoices(const std::string& present, const json& shopSettings) {
  std::vector<Choice> choices;
  const auto& offered = categoriesForType(shopSettings);
  bool listed = std::find(offered.begin(), offered.end(), present) != offered.end();
  if (!present.empty() && !listed) choices.push_back({present, present});
  for (const auto& category : offered) choices.push_back({category, category});
  return choices;
}

// The ids go through keyText, as does the product's supplierId in productForm, because select
// compares the two as text. Entries that are no objects are skipped.
std::vector<Choice> supplierChoices() {
  std::vector<Choice> choices = {{"", "— None —"}};
  const json& suppliers = DB()["suppliers"];
  if (suppliers.is_array())
    for (const auto& supplier : suppliers)
      if (supplier.is_object()) choices.push_back({keyText(supplier.value("id", json())), text(supplier, "name")});
  return choices;
}

Html sandboxCaption(const std::string& caption) {
  return span({}, {caption + " ", span({{"class", "sandbox"}}, {"(sandbox)"})});
}

Html barcodeArea(const json& product) {
  std::string barcode = text(product, "barcode");
  // When the barcode cannot be drawn the preview stays empty but the button remains; pressing it
  // leads to downloadProductBarcode, which tells the user why nothing is downloaded.
  auto preview = code128Svg(barcode, BarcodeLook{40, 14, 10, 2});
  // The SVG is this program's own drawing, its text escaped by the encoder.
  Html drawing = preview ? Html::trusted(*preview) : Html();
  return div({{"class", "field wide"}},
             {span({}, {"Barcode"}), div({{"class", "product-barcode"}}, {drawing}),
              button({{"data-action", "product-barcode-download"}, {"data-id", keyText(product.value("id", json()))}},
                     {"Download barcode SVG"})});
}

// Builds both forms: a null pointer means adding, otherwise the fields are filled from the
// product. The pointer is read only during the call, so it may point into the live catalogue.
Html productForm(const json* product, const json& shopSettings) {
  bool editing = product != nullptr;
  static const json blank = json::object();
  // The blank object lets every line below read its fields the same way in both cases. It is
  // static so that the reference has something lasting to refer to.
  const json& p = editing ? *product : blank;
  std::string id = editing ? keyText(p.value("id", json())) : "";
  std::string category = editing ? text(p, "category") : "";
  std::vector<Choice> categories = categoryChoices(category, shopSettings);
  // With no category yet, the first one offered is marked, which is also what the browser would
  // show.
  if (category.empty() && !categories.empty()) category = categories.front().value;
  // Stock can be typed only while adding; for an existing product it is shown but locked. A
  // readonly input, unlike a disabled one, is still submitted with the form.
  Attributes stockAttributes = editing ? Attributes{{"readonly", ""}, {"aria-readonly", "true"}} : Attributes{};

  // The order here is the order on the screen. Defaults such as "pcs" and a reorder level of 5 are
  // given only when adding, so an edited product whose unit was left empty shows it empty. The
  // five fields that pass a name as the last argument are those of kCheckedFields.
  std::vector<Html> fields = {
      pictureArea(text(p, "image")),
      field("Product name", textInput("name", text(p, "name"), "e.g. 500ml Soda"), true, "name"),
      field("SKU", textInput("sku", text(p, "sku"), "Optional SKU")),
      field("Brand", textInput("brand", text(p, "brand"), "Brand")),
      field("Unit", textInput("unit", editing ? text(p, "unit") : "pcs", "pcs, kg, litre…")),
      field("Category", select("category", categories, category)),
      field("Cost / purchase price", numberInput("cost", text(p, "cost"), "any"), false, "cost"),
      field("Selling price", numberInput("price", text(p, "price"), "any"), false, "price"),
      field("Wholesale price", numberInput("wholesalePrice", text(p, "wholesalePrice"), "any", {{"placeholder", "Optional"}}), false, "wholesalePrice"),
      field("VAT category", select("vatCategory",
                                   {{"standard", "Local standard category"},
                                    {"zero-rated", "Local zero-rated category"},
                                    {"exempt", "Local exempt category"}},
                                   vatCategoryOf(p))),
      element("label", {{"class", "field"}},
              {sandboxCaption("KRA item code"),
               textInput("kraItemCode", text(p, "kraItemCode"), "Filled after KRA item save")}),
      element("label", {{"class", "field"}},
              {sandboxCaption("KRA classification code"),
               textInput("kraItemClassCode", text(p, "kraItemClassCode"), "e.g. 14111400", {{"list", kEtimsClassListId}}),
               element("datalist", {{"id", kEtimsClassListId}}, {})}),
      paragraph({{"class", "muted small wide"}}, {"Refresh classifications from Settings after KRA sandbox initialization."}),
      field("Stock qty", numberInput("stock", editing ? countText(p, "stock") : "", "1", stockAttributes), false, "stock"),
      field("Reorder level", numberInput("reorder", editing ? text(p, "reorder") : "5", "1")),
      field("Minimum stock", numberInput("minStock", text(p, "minStock"), "1")),
      field("Maximum stock", numberInput("maxStock", text(p, "maxStock"), "1")),
      field("Preferred supplier", select("supplierId", supplierChoices(), keyText(p.value("supplierId", json()))), true),
      field("Variant / option", textInput("variantName", text(p, "variantName"), "e.g. Red · 500g · Standard")),
      field("Inventory tracking", select("trackMode",
                                         {{"NONE", "None"}, {"BATCH", "Batch / expiry"}, {"SERIAL", "Serial number"}},
                                         text(p, "trackMode").empty() ? "NONE" : text(p, "trackMode"))),
      field("Batch number", textInput("batchNo", text(p, "batchNo"), "")),
      field("Expiry date", textInput("expiryDate", text(p, "expiryDate"), "", {{"type", "date"}})),
  };
  // The download button needs the id of a stored product, so this part is missing while adding.
  if (editing) fields.push_back(barcodeArea(p));

  Html buttons = editing ? button({{"class", "danger"}, {"data-action", "product-delete"}, {"data-id", id}}, {"Delete"})
                         : Html();
  buttons += button({{"class", "primary"}, {"type", "submit"}}, {"Save"});
  std::string title = (editing ? "Edit " : "Add ") + lowerCased(itemLabelSingular(shopSettings));
  // "novalidate" turns off the browser's own checks, which would otherwise stop the submit before
  // saveProduct could show its refusals in the form.
  Attributes formAttributes = {{"class", "product-form"}, {"data-action", "product-save"}, {"novalidate", ""}};
  // This id alone decides what a save does: with it saveProduct updates that product, without it a
  // new one is added.
  if (editing) formAttributes.push_back({"data-id", id});
  return element("form", formAttributes,
                 {div({{"class", "product-form-head"}},
                      {element("h2", {}, {title}), button({{"data-action", "box-cancel"}, {"aria-label", "Close"}}, {"✕"})}),
                  element("div", {{"class", "product-fields"}}, fields),
                  paragraph({{"id", "productFormError"}, {"class", "form-error"}, {"role", "alert"}}, {}),
                  div({{"class", "modal-actions"}}, {buttons})});
}

// setHtml takes markup, so the message is escaped first. An empty message clears the line.
void showFormError(const std::string& message) {
  host::setHtml("productFormError", escapeHtml(message));
}

// A refusal goes under the field it concerns, which takes focus; one about
// the whole form under the form.
void showRefusal(const Error& error) {
  // Every line is emptied before the new refusal is shown. If the cost was refused and then
  // corrected, and now the price is refused, only the price keeps a message.
  for (const char* name : kCheckedFields) host::setHtml(errorId(name), "");
  if (!checked(error.field)) {
    showFormError(error.message);
    return;
  }
  showFormError("");
  host::setHtml(errorId(error.field), escapeHtml(error.message));
  host::focusElement(inputId(error.field));
}

// --- Saving -------------------------------------------------------------------

// A refusal is shown; the refused change is undone.
Task<void> saveCatalogue() {
  // The outcome is not passed back: callers close the form and redraw either way, and the redraw
  // shows the catalogue as it stands after the save or the undoing.
  Result<void> saved = co_await save("products");
  if (!saved) co_await messageBox(saved.error().message);
}

// The id floor in the settings is written when a product is deleted, the
// moment it starts to matter: an addition's id is in the catalogue anyway.
// A role that may not write the settings (Stock) keeps the floor in memory.
void rememberRemovedId(long long id) {
  // Works on a copy, so the real settings stay untouched until it is known that the floor moves.
  // The floor matters when the highest id goes: after deleting product 57, say, the catalogue
  // alone would offer 57 again.
  json floor = settings();
  if (!rememberProductId(floor, id)) return;
  if (roleCanWriteKey(activeRole(), "settings")) setMember("settings", "highestProductId", floor["highestProductId"]);
  else settings()["highestProductId"] = floor["highestProductId"];
}

// An action without an id gives nothing, which openProductModal and saveProduct both read as "a
// new product". The "+" button relies on this by carrying no id.
std::optional<std::string> idOf(const Action& action) {
  std::string id = text(action.data, "id");
  return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

// Takes the product by value, because the coroutine still needs it for the log line after waiting
// for the server, when the caller's copy may be gone.
Task<void> sendEtimsMapping(json product) {
  if (!sendsEtimsMapping(session().role, product)) co_return;
  // Built before the co_await: see core/async.h on braced temporaries.
  ApiRequest request = jsonRequest("PUT", "/api/etims/items", etimsMappingBody(product), session().token);
  ApiReply reply = co_await callServer(std::move(request));
  // A refusal is only logged. The product is already in the catalogue by now, and the user has
  // moved on from the form.
  if (!reply.ok())
    host::log(host::LogLevel::Warning, "eTIMS item mapping not accepted for product " + keyText(product["id"]) +
                                           " (status " + std::to_string(reply.status) + ")");
}

// The shop's id is part of the storage key, so one device used for two shops keeps their numbers
// apart.
BlockCounter productIdCounter() { return {"nextProductId", "tavoni:" + shopId() + ":product-id-block", 20}; }

// A new product's id from this device's block, so two devices adding
// products offline never give two of them one id; without a block, one past
// the highest known. An id the catalogue already holds is never given.
long long takeProductId(const json& products) {
  long long fallback = nextProductId(products, settings());
  // Skips numbers already in use: if 41 is taken and 42 is free, the second try returns 42. The
  // limit keeps the loop from running on; after 100 taken numbers the fallback is used, which lies
  // past every id in the catalogue.
  for (int tries = 0; tries < 100; ++tries) {
    long long id = takeNumber(productIdCounter(), fallback);
    if (!productPosition(products, std::to_string(id))) return id;
  }
  return fallback;
}

}  // namespace

// Does nothing for a role that cannot write products, since it has no use for new ids. saveProduct
// starts it after each addition.
Task<void> refillProductIds() {
  if (!roleCanWriteKey(activeRole(), "products")) co_return;
  Task<void> refilling = refillBlock(productIdCounter(), nextProductId(DB()["products"], settings()));
  co_await refilling;
}

void renderProducts() {
  const json& shopSettings = settings();
  std::string items = itemLabel(shopSettings);
  // A full draw goes back to one page and drops the index, as the products may have changed since
  // it was built. The query is kept on purpose and written into the search box below.
  screen.shown = kPageSize;
  screen.index = {};
  Html card = div({{"class", "card products-card"}},
                  {input({{"type", "search"}, {"id", "productSearch"}, {"class", "product-search"}, {"name", "q"},
                          {"value", screen.query}, {"placeholder", "Search by name, barcode or SKU"},
                          {"aria-label", "Search " + lowerCased(items)}, {"autocomplete", "off"},
                          {"data-on-input", "products-search"}}),
                   div({{"id", "productList"}, {"aria-live", "polite"}})});
  Html add = button({{"class", "primary product-add"}, {"data-action", "product-open"},
                     {"aria-label", "Add " + lowerCased(itemLabelSingular(shopSettings))}},
                    {"+"});
  // The markup has to be on the page before redrawList runs, because that fills the "productList"
  // element created here.
  host::setHtml("view-products",
                fragment({element("style", {}, {Html::trusted(kStyle)}), collapsibleCards("products", {{items, card}}), add})
                    .str());
  redrawList();  // the one way the list is drawn, also for each search
}

void openProductModal(std::optional<std::string> id) {
  // Comes before the lookup, so an earlier form's picture is forgotten even when the id turns out
  // to be unknown.
  pendingPicture.reset();
  const json* product = nullptr;
  if (id) {
    auto position = productPosition(catalogue(), *id);
    // An id that is no longer in the catalogue opens nothing; an empty form here would be taken
    // for adding a product.
    if (!position) return;
    product = &catalogue()[*position];
  }
  openModal(productForm(product, settings()));
  host::focusElement("productName");
}

Task<void> chooseProductPicture() {
  // Turns the host's callback into something that can be awaited. The result is empty when no
  // picture was chosen.
  auto chosen = co_await awaitCallback<std::optional<std::string>>([](std::function<void(std::optional<std::string>)> done) {
    host::chooseImage(kPictureMaxSide, kPictureMaxBytes, std::move(done));
  });
  // The user may have closed the form while the chooser was open; the picture then has nowhere to
  // go and is dropped.
  if (!chosen || !modalOpen()) co_return;
  if (!isSafeImageAddress(*chosen)) {
    showFormError("This picture could not be read. Choose a JPEG, PNG or WebP picture.");
    co_return;
  }
  // Set only after the address has passed the check, so a refused picture leaves an earlier choice
  // in place.
  pendingPicture = *chosen;
  host::setHtml("productPhoto", voidElement("img", {{"src", *pendingPicture}, {"alt", "Product photo"}}).str());
  showFormError("");
}

Task<void> saveProduct(std::optional<std::string> id, json form) {
  // The whole form is checked before anything is changed, so a refusal leaves the catalogue, the
  // form and the chosen picture as they were.
  auto fields = productFieldsFromForm(form, id ? ProductFormFor::Editing : ProductFormFor::Adding);
  if (!fields) {
    showRefusal(fields.error());
    co_return;
  }
  const json& products = DB()["products"];
  json saved;
  if (id) {
    // Looked up afresh, because the product can disappear while its form is open. The form then
    // stays open with a message, so nothing typed is lost.
    auto found = productPosition(products, *id);
    if (!found) {
      showFormError("This product no longer exists; it may have been deleted meanwhile.");
      co_return;
    }
    // Starts from a copy of the stored record, so members the form does not show are carried over.
    // The catalogue changes only when putRecord hands the finished record back.
    saved = products[*found];
    updateProduct(saved, *fields, pendingPicture);
    putRecord("products", saved);
  } else {
    saved = addRecord("products", newProduct(takeProductId(products), *fields, pendingPicture));
    // Started without waiting: the save should not depend on the server answering, and the new
    // product already has its id.
    spawn(refillProductIds());
  }
  pendingPicture.reset();

  // The order matters to the user: the save ends first, then the form closes and the list is
  // redrawn. The eTIMS mapping goes last, so a slow server does not hold up the screen.
  co_await withBusy("Saving…", saveCatalogue());
  closeModal();
  render("products");
  co_await sendEtimsMapping(std::move(saved));
}

Task<void> deleteProduct(std::string id) {
  // Awaited outside the condition: g++ 12 miscompiles a co_await in an if.
  bool confirmed = co_await confirmBox("Delete this product?");
  // Declining brings the user back to the product's form, filled again from the catalogue.
  if (!confirmed) {
    openProductModal(id);
    co_return;
  }
  // The position is looked up after the answer, not before, since the catalogue may change while
  // the question is open. If the product has gone meanwhile, the removal is skipped.
  if (auto position = productPosition(catalogue(), id)) {
    // A copy, because the record leaves the catalogue on the next line and its id is still needed
    // for the floor.
    json removed = catalogue()[*position];
    removeRecord("products", idIdentity(removed["id"]));
    rememberRemovedId(numericId(removed));
  }
  co_await withBusy("Saving…", saveCatalogue());
  closeModal();
  render("products");
}

Task<void> downloadProductBarcode(std::string id) {
  auto position = productPosition(catalogue(), id);
  // An unknown product and one without a barcode both end up as an empty text here and get the
  // same message.
  std::string barcode = position ? text(catalogue()[*position], "barcode") : "";
  if (barcode.empty()) {
    co_await messageBox("This item has no barcode yet.");
    co_return;
  }
  auto svg = code128Svg(barcode, BarcodeLook{70, 18, 12, 2});
  if (!svg) {
    co_await messageBox("Could not generate the barcode.");
    co_return;
  }
  downloadTextFile("tavoni-barcode-" + barcode + ".svg", *svg, "image/svg+xml");
}

// The names must match the data-action and data-on-input values in the markup above. The handlers
// take the Action by value and capture nothing: a coroutine keeps its parameters for as long as it
// runs, but not the captures of its lambda.
void registerProductActions() {
  registerAction("product-open", [](Action action) -> Task<void> {
    openProductModal(idOf(action));
    co_return;
  });
  registerAction("product-photo", [](Action) -> Task<void> { co_await chooseProductPicture(); });
  registerAction("product-save", [](Action action) -> Task<void> {
    co_await saveProduct(idOf(action), std::move(action.form));
  });
  registerAction("product-delete", [](Action action) -> Task<void> { co_await deleteProduct(text(action.data, "id")); });
  registerAction("product-barcode-download", [](Action action) -> Task<void> {
    co_await downloadProductBarcode(text(action.data, "id"));
  });
  registerAction("products-search", [](Action action) -> Task<void> {
    screen.query = text(action.data, "value");
    // A new search starts again at one page, however far the previous result had been unfolded.
    screen.shown = kPageSize;
    redrawList();
    co_return;
  });
  registerAction("products-more", [](Action) -> Task<void> {
    // May pass the number of matches; productList cuts it down when drawing.
    screen.shown += kPageSize;
    redrawList();
    co_return;
  });
}
