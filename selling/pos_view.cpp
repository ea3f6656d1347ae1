// selling/pos_view.cpp: the Point of Sale screen and its actions
// (selling/pos_view.h). The screen's state is the cart, the discount, the
// category filter and whether the camera reads; the amount due always comes
// from cartTotals. Lookups go through an index of the catalogue kept until
// the catalogue changes: every whole draw of the screen (opening the tab) and
// a catalogue of another size or place start a new one. A sale changes only
// stock, so after one just the cart and the sold products' cards are redrawn.
//
// Names, ids and codes reach the markup only through the escaping builders,
// pictures only through isSafeImageAddress, actions only as data attributes.
#include "selling/pos_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "catalogue/products.h"
#include "core/actions.h"
#include "core/business.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/money.h"
#include "core/optional_libraries.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/workspace.h"
#include "platform/host.h"
#include "selling/checkout.h"
#include "selling/mpesa.h"

namespace {

constexpr const char* kScanBox = "posScan";
constexpr const char* kCameraView = "posCamera";
constexpr std::size_t kGridPage = 60;  // product cards drawn at a time
// A camera left reading behind another tab would go on adding what it sees.
constexpr int kCameraWatchMs = 1000;

struct Screen {
  std::string category = "ALL";
  bool cameraOn = false;
  CameraReads cameraReads;
  int cameraWatch = 0;
  std::string justAdded;  // the line an addition changed, flashed at the next drawing only
};
Screen screen;

struct CatalogueIndex {
  const json* products = nullptr;  // the catalogue it was built from
  std::size_t size = 0;
  bool stale = true;
  ProductIndex index;
};
CatalogueIndex lookup;

const json& catalogue() {
  static const json none = json::array();
  const json& products = DB()["products"];
  return products.is_array() ? products : none;
}
const json& shopSettings() { return DB()["settings"]; }

const ProductIndex& catalogueIndex(const json& products) {
  if (lookup.stale || lookup.products != &products || lookup.size != products.size()) {
    lookup.index = indexProducts(products);
    lookup.products = &products;
    lookup.size = products.size();
    lookup.stale = false;
  }
  return lookup.index;
}

const json* productFor(const std::string& key) {
  const json& products = catalogue();
  return findProduct(products, catalogueIndex(products), json(key));
}

std::string countText(double value) {
  if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.10g", value);
  return digits;
}

// --- The catalogue side -------------------------------------------------------

Html scanBar() {
  return element("form", {{"class", "pos-scan"}, {"data-action", "pos-scan"}, {"autocomplete", "off"}},
                 {input({{"id", kScanBox}, {"name", "code"}, {"type", "text"},
                         {"placeholder", "Scan or type barcode / product ID"},
                         {"aria-label", "Scan or type barcode / product ID"}, {"autocomplete", "off"},
                         {"autocapitalize", "off"}, {"autocorrect", "off"}, {"spellcheck", "false"},
                         {"enterkeyhint", "done"}}),
                  button({{"type", "submit"}, {"class", "primary"}}, {"Add"}),
                  button({{"class", "pos-camera-button"}, {"data-action", "pos-camera"}},
                         {span({{"aria-hidden", "true"}}, {"\U0001F4F7"}), " ",
                          span({{"id", "posCameraCaption"}}, {screen.cameraOn ? "Stop camera" : "Scan with camera"})})});
}

Html cameraView() {
  Attributes attributes = {{"id", kCameraView}, {"class", "pos-camera"}};
  if (!screen.cameraOn) attributes.push_back({"hidden", ""});
  return div(attributes);
}

Html categoryButtons(const json& settings) {
  std::vector<std::string> categories = {"ALL"};
  const auto& offered = categoriesForType(settings);
  categories.insert(categories.end(), offered.begin(), offered.end());
  std::vector<Html> buttons;
  for (const auto& category : categories) {
    bool active = category == screen.category;
    buttons.push_back(button({{"class", active ? "pos-category active" : "pos-category"},
                              {"aria-pressed", active ? "true" : "false"},
                              {"data-action", "pos-category"}, {"data-category", category}},
                             {category}));
  }
  return fragment(buttons);
}

// Coloured by the reorder level alone: red when nothing is left, amber at or
// below the level, green above it.
std::string stockColour(double stock, double reorder) {
  if (stock > reorder) return "stock-green";
  return stock <= 0 ? "stock-red" : "stock-amber";
}

std::string cardId(const json& product) { return "posCard-" + keyText(product.value("id", json())); }
std::string cardClass(const json& product) { return num(product, "stock") <= 0 ? "pos-card out" : "pos-card"; }

Html cardContent(const json& product, const json& settings) {
  std::string name = text(product, "name"), picture = text(product, "image");
  double stock = num(product, "stock");
  Html face = isSafeImageAddress(picture)
                  ? voidElement("img", {{"class", "pos-card-picture"}, {"src", picture}, {"alt", ""}, {"loading", "lazy"}})
                  : span({{"class", "pos-card-picture"}, {"aria-hidden", "true"}}, {categoryIcon(text(product, "category"))});
  return fragment({face, span({{"class", "pos-card-name"}}, {name}),
                   span({{"class", "pos-card-price"}}, {money(num(product, "price"), settings)}),
                   span({{"class", "pos-card-stock " + stockColour(stock, num(product, "reorder"))}},
                        {countText(stock) + " in stock"})});
}

Html productCard(const json& product, const json& settings) {
  return button({{"id", cardId(product)}, {"class", cardClass(product)}, {"data-action", "pos-add"},
                 {"data-id", keyText(product.value("id", json()))}},
                {cardContent(product, settings)});
}

// Draws the category's cards from the `from`th into `containerId`: a page of
// them and, when more remain, an empty marker that draws the next page into
// itself once the cashier scrolls near it. A catalogue of ten thousand
// products costs a page of markup, not megabytes.
void drawGridPage(const std::string& containerId, std::size_t from) {
  const json& settings = shopSettings();
  std::vector<Html> cards;
  bool all = screen.category == "ALL", more = false;
  std::size_t index = 0;
  for (const auto& product : catalogue()) {
    if (!product.is_object() || (!all && text(product, "category") != screen.category)) continue;
    if (index++ < from) continue;
    if (cards.size() == kGridPage) {
      more = true;
      break;
    }
    cards.push_back(productCard(product, settings));
  }
  if (cards.empty() && from == 0)
    cards.push_back(paragraph({{"class", "muted pos-empty"}}, {"No " + lowerCased(itemLabel(settings)) + " in this category."}));
  std::string next = "posGridMore-" + std::to_string(from + kGridPage);
  if (more) cards.push_back(div({{"id", next}, {"class", "pos-grid-more"}}));
  host::setHtml(containerId, fragment(cards).str());
  if (more) host::whenNearView(next, [next, from] { drawGridPage(next, from + kGridPage); });
}

// --- The cart panel -----------------------------------------------------------

Html cartLine(const PricedLine& line, const json& settings) {
  std::string id = keyText(line.productId);
  return div({{"class", id == screen.justAdded ? "pos-line just-added" : "pos-line"}},
             {div({{"class", "pos-line-name"}},
                  {element("strong", {}, {line.name}), span({{"class", "muted small"}}, {money(line.price, settings)})}),
              div({{"class", "pos-qty"}},
                  {button({{"data-action", "pos-qty"}, {"data-id", id}, {"data-delta", "-1"},
                           {"aria-label", "One less " + line.name}},
                          {"\u2212"}),
                   span({{"class", "pos-qty-count"}}, {std::to_string(line.qty)}),
                   button({{"data-action", "pos-qty"}, {"data-id", id}, {"data-delta", "1"},
                           {"aria-label", "One more " + line.name}},
                          {"+"})}),
              span({{"class", "pos-line-amount"}}, {money(line.lineTotal, settings)})});
}

Html totalRow(const std::string& caption, const std::string& amount, const std::string& rowClass = "pos-total-row") {
  return div({{"class", rowClass}}, {span({}, {caption}), span({}, {amount})});
}

// On a narrow screen the cart sits below the catalogue, so a bar pinned above
// the tab bar keeps the count, the total and Checkout in view, and names what
// a scan just added.
Html cartBar(const CartTotals& totals, const json& settings) {
  long long items = 0;
  std::string added;
  for (const PricedLine& line : totals.lines) {
    items += line.qty;
    if (keyText(line.productId) == screen.justAdded) added = "+ " + line.name;
  }
  Attributes checkout{{"class", "primary"}, {"data-action", "checkout"}};
  if (totals.lines.empty() || saleInProgress()) checkout.push_back({"disabled", ""});
  return div({{"class", "pos-cart-bar"}, {"role", "status"}},
             {span({{"class", "pos-bar-summary"}},
                   {std::to_string(items) + (items == 1 ? " item · " : " items · "),
                    element("strong", {}, {money(totals.total, settings)})}),
              span({{"class", added.empty() ? "pos-bar-added" : "pos-bar-added just-added"}}, {added}),
              button(checkout, {"Checkout"})});
}

Html cartPanel(const CartTotals& totals, const json& settings) {
  // A cart whose lines all point to deleted products holds nothing to sell.
  bool hasContent = !totals.lines.empty();
  std::vector<Html> parts;
  if (hasContent) {
    parts.push_back(div({{"class", "pos-cart-head"}}, {button({{"class", "pos-clear"}, {"data-action", "pos-clear"}}, {"Clear"})}));
    std::vector<Html> lines;
    for (const auto& line : totals.lines) lines.push_back(cartLine(line, settings));
    parts.push_back(element("div", {{"class", "pos-lines"}}, lines));
  } else {
    parts.push_back(div({{"class", "pos-cart-empty"}},
                        {paragraph({}, {"Cart is empty."}),
                         paragraph({{"class", "muted small"}}, {"Tap items or scan barcodes to start selling."})}));
  }
  std::vector<Html> rows = {
      totalRow("Subtotal", money(totals.subtotal, settings)),
      totalRow("Tax", money(totals.tax, settings)),
      element("label", {{"class", "pos-total-row"}},
              {span({}, {"Discount %"}),
               input({{"id", "posDiscount"}, {"type", "number"}, {"min", "0"}, {"max", "100"}, {"step", "0.5"},
                      {"inputmode", "decimal"}, {"value", countText(totals.discountPct)},
                      {"data-on-change", "pos-discount"}})}),
  };
  if (totals.discountAmt > 0.005) rows.push_back(totalRow("Discount", "\u2212" + money(totals.discountAmt, settings)));
  rows.push_back(totalRow("Total", money(totals.total, settings), "pos-total-row pos-grand-total"));
  parts.push_back(element("div", {{"class", "pos-totals"}}, rows));
  parts.push_back(paymentSection(totals, hasContent));
  parts.push_back(cartBar(totals, settings));
  return fragment(parts);
}

// --- Drawing ------------------------------------------------------------------

void focusScanInput(host::TextSelection selection) { host::focusField(kScanBox, selection); }

// The payment fields are drawn with the panel, so they start afresh with
// every change of the cart.
void redrawCart() {
  host::setHtml("posCart", cartPanel(currentCartTotals(), shopSettings()).str());
  screen.justAdded.clear();
  onPayMethodChange();
  focusScanInput(host::TextSelection::Keep);
}

void redrawGrid() {
  const json& settings = shopSettings();
  host::setHtml("posCategories", categoryButtons(settings).str());
  drawGridPage("posGrid", 0);
  focusScanInput(host::TextSelection::Keep);
}

// --- Changing the cart ----------------------------------------------------------

std::vector<CartLine>::iterator lineOf(const std::string& id) {
  return std::find_if(cart().begin(), cart().end(), [&id](const CartLine& line) { return keyText(line.productId) == id; });
}

// The quantity is not checked against the stock: a sale may take it below zero.
Task<void> addToCart(std::string key) {
  const json* product = productFor(key);
  if (!product) {
    Task<void> told = messageBox("No product found for: " + key);
    co_await told;
    co_return;
  }
  if (num(*product, "stock") <= 0) {
    Task<void> told = messageBox(text(*product, "name") + " is out of stock.");
    co_await told;
    co_return;
  }
  json id = product->value("id", json(key));
  auto line = lineOf(keyText(id));
  if (line != cart().end())
    ++line->qty;
  else
    cart().push_back(CartLine{id, 1});
  screen.justAdded = keyText(id);
  redrawCart();
}

void changeQty(const std::string& id, long long delta) {
  auto line = lineOf(id);
  if (line == cart().end()) return;
  line->qty += delta;
  if (line->qty <= 0) cart().erase(line);
  redrawCart();
}

// A discount no shop means (over 100%) is refused in words; the field then
// shows the discount in force again.
Task<void> setCartDiscount(std::string value) {
  Result<double> pct = discountPctField(value);
  if (!pct) {
    Task<void> told = messageBox(pct.error().message);
    co_await told;
  } else {
    cartDiscountPct() = *pct;
  }
  redrawCart();
}

// Awaited tasks are named throughout this file: g++ 12 miscompiles a
// co_await inside an if condition (`if (!co_await confirmBox("…"))` ends the
// coroutine without asking, or faults on a later call).
Task<void> clearCart() {
  Task<bool> asked = confirmBox("Clear all items from cart?");
  bool confirmed = co_await asked;
  if (!confirmed) co_return;
  cart().clear();
  cartDiscountPct() = 0;
  redrawCart();
}

void setPosCat(const std::string& category) {
  screen.category = category.empty() ? "ALL" : category;
  redrawGrid();
}

// The box is emptied even when nothing was found, so the next scan starts
// clean; on the next frame, once the panel drawn by the addition is there.
Task<void> scanAdd(std::string typed) {
  if (modalOpen()) co_return;  // a code scanned behind an open box is not sold
  std::string code = trim(typed);
  if (code.empty()) {
    focusScanInput(host::TextSelection::Keep);
    co_return;
  }
  Task<void> adding = addToCart(code);
  co_await adding;
  host::onNextFrame([] {
    host::setInputValue(kScanBox, "");
    focusScanInput(host::TextSelection::SelectAll);
  });
}

// --- The camera ---------------------------------------------------------------

void showCameraState() {
  host::setHidden(kCameraView, !screen.cameraOn);
  host::setHtml("posCameraCaption", escapeHtml(screen.cameraOn ? "Stop camera" : "Scan with camera"));
}

void stopCamera() {
  if (!screen.cameraOn) return;
  screen.cameraOn = false;
  host::stopCameraScanner();
  host::clearTimer(std::exchange(screen.cameraWatch, 0));
  showCameraState();
}

void onCameraCode(const std::string& decoded) {
  if (activeTab() != "pos") return stopCamera();
  std::string code = trim(decoded);
  if (code.empty() || !countCameraRead(screen.cameraReads, code, host::nowMs())) return;
  spawn(addToCart(code));
}

void onCameraError(const std::string& reason) {
  stopCamera();
  host::log(host::LogLevel::Warning, "Camera did not start: " + reason);
  spawn(messageBox("Could not access camera: " + cameraFailure(reason)));
}

// Reads into the camera view as now drawn; a whole draw replaces the view,
// so it starts the reading again.
void startReading() {
  screen.cameraReads = {};
  host::clearTimer(screen.cameraWatch);
  screen.cameraWatch = host::setRepeatingTimer(kCameraWatchMs, [] {
    if (activeTab() != "pos") stopCamera();
  });
  host::startCameraScanner(host::CameraScan{kCameraView, 10, 220}, onCameraCode, onCameraError);
}

Task<void> toggleCamera() {
  if (screen.cameraOn) {
    stopCamera();
    co_return;
  }
  Task<Result<void>> loading = loadOptionalLibrary("qrScanner");
  Result<void> loaded = co_await loading;
  if (!loaded) {
    Task<void> told = messageBox("Camera scanner could not be loaded. Check your connection and try again.");
    co_await told;
    co_return;
  }
  if (screen.cameraOn) co_return;  // a second press while the script loaded
  screen.cameraOn = true;
  showCameraState();
  startReading();
}

}  // namespace

bool countCameraRead(CameraReads& reads, const std::string& text, double nowMs) {
  bool held = text == reads.lastCounted && nowMs - reads.countedAt < kCameraRepeatMs && text == reads.lastSeen &&
              nowMs - reads.seenAt < kCameraGapMs;
  reads.lastSeen = text;
  reads.seenAt = nowMs;
  if (held) return false;
  reads.lastCounted = text;
  reads.countedAt = nowMs;
  return true;
}

std::string cameraFailure(std::string_view reason) {
  std::string said = lowerCased(reason);
  auto mentions = [&said](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&said](const char* word) { return said.find(word) != std::string::npos; });
  };
  // The browsers' error names (DOMException), then the scanner's own wording.
  if (mentions({"notallowederror", "permissiondenied", "permission denied", "permission dismissed"}))
    return "permission to use the camera was refused. Allow this page to use the camera in the browser's settings, "
           "then try again.";
  if (mentions({"notfounderror", "devicesnotfound", "overconstrained", "no camera", "device not found"}))
    return "no camera was found on this device.";
  if (mentions({"notreadableerror", "trackstarterror", "could not start video source", "in use"}))
    return "the camera is in use by another application. Close it, then try again.";
  if (mentions({"securityerror", "notsupportederror", "not supported", "secure context", "insecure"}))
    return "this page may not use the camera here. Open the till from its secure (https) address or in the desktop "
           "app.";
  return "the camera did not start. Check that it is connected and not in use, then try again.";
}

std::vector<CartLine>& cart() {
  static std::vector<CartLine> lines;
  return lines;
}

double& cartDiscountPct() {
  static double pct = 0;
  return pct;
}

CartTotals currentCartTotals() {
  const json& products = catalogue();
  return cartTotals(cart(), products, catalogueIndex(products), shopSettings(), cartDiscountPct());
}

void renderPOS() {
  lookup.stale = true;  // the catalogue may have changed while another tab was open
  const json& settings = shopSettings();
  Html catalogueCard = div({{"class", "card pos-catalogue"}},
                           {scanBar(), cameraView(), div({{"id", "posCategories"}, {"class", "pos-categories"}}),
                            div({{"id", "posGrid"}, {"class", "pos-grid"}})});
  Html cartCard = div({{"id", "posCart"}, {"class", "card pos-cart"}});
  host::setHtml("view-pos", div({{"class", "pos-layout"}},
                                {div({{"id", "posRefunds"}}),
                                 collapsibleCards("pos", {{itemLabel(settings), catalogueCard}, {"Current Cart", cartCard}})})
                                .str());
  // The frame first, then its parts the way each is redrawn on its own.
  redrawGrid();
  redrawCart();
  if (screen.cameraOn) startReading();
  spawn(showMpesaRefunds());
}

void emptyCartAfterSale() {
  cart().clear();
  cartDiscountPct() = 0;
}

void redrawPosAfterSale(const std::vector<PricedLine>& sold) {
  const json& settings = shopSettings();
  for (const PricedLine& line : sold)
    if (const json* product = productFor(keyText(line.productId))) {
      host::setHtml(cardId(*product), cardContent(*product, settings).str());
      host::setAttribute(cardId(*product), "class", cardClass(*product));
    }
  redrawCart();
}

void emptyCartOnSignOut() {
  cart().clear();
  stopCamera();
}

void registerPosActions() {
  registerAction("pos-scan", [](Action action) -> Task<void> {
    Task<void> scanning = scanAdd(text(action.form, "code"));
    co_await scanning;
  });
  registerAction("pos-add", [](Action action) -> Task<void> {
    Task<void> adding = addToCart(text(action.data, "id"));
    co_await adding;
  });
  registerAction("pos-qty", [](Action action) -> Task<void> {
    changeQty(text(action.data, "id"), num(action.data, "delta") < 0 ? -1 : 1);
    co_return;
  });
  registerAction("pos-discount", [](Action action) -> Task<void> {
    Task<void> setting = setCartDiscount(text(action.data, "value"));
    co_await setting;
  });
  registerAction("pos-clear", [](Action) -> Task<void> {
    Task<void> clearing = clearCart();
    co_await clearing;
  });
  registerAction("pos-category", [](Action action) -> Task<void> {
    setPosCat(text(action.data, "category"));
    co_return;
  });
  registerAction("pos-camera", [](Action) -> Task<void> {
    Task<void> toggling = toggleCamera();
    co_await toggling;
  });
}
