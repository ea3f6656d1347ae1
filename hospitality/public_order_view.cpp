// hospitality/public_order_view.cpp: the guest's ordering page (see
// public_order_view.h). The page is one form, so every button's action
// carries the details typed so far and a redraw puts them back.
#include "hospitality/public_order_view.h"

#include "catalogue/products.h"
#include "core/actions.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/server_client.h"
#include "platform/host.h"
#include "platform/host_codes.h"

namespace {

// The one region every state of this page is drawn into: loading, menu, refusal and thanks.
constexpr const char* kRegion = "authScreen";

// The page's whole state, shared by the action handlers and by submitPublicOrder across its wait
// for the server. What isn't stored here is gone after the next redraw.
PublicOrderScreen screen;

// Sized for a phone held in one hand: one column, large buttons.
constexpr const char* kStyle = R"css(
.guest-order { max-width: 40rem; margin: 0 auto; padding: 1rem; display: grid; gap: 1rem; }
.guest-head { display: flex; align-items: flex-start; gap: 0.75rem; }
.guest-head h1 { margin: 0.1rem 0; font-size: 1.35rem; overflow-wrap: anywhere; }
.guest-head-main { flex: 1; min-width: 0; }
.guest-head-side { text-align: right; font-size: 0.8rem; color: var(--muted); }
.guest-kicker { font-size: 0.75rem; letter-spacing: 0.12em; color: var(--accent); font-weight: 700; }
.guest-notice { margin: 0; }
.guest-banner { margin: 0; }
.guest-products { display: grid; gap: 0.6rem; }
.guest-product { display: flex; gap: 0.75rem; align-items: center; justify-content: space-between; padding: 0.75rem;
  border: 1px solid var(--border); border-radius: var(--radius); background: var(--surface-raised); }
.guest-product strong { display: block; overflow-wrap: anywhere; }
.guest-product-actions { display: flex; gap: 0.4rem; flex: none; }
.guest-product-actions button { min-height: 2.75rem; }
.guest-line { display: flex; align-items: center; gap: 0.6rem; padding: 0.35rem 0; }
.guest-line span:first-of-type { flex: 1; min-width: 0; overflow-wrap: anywhere; }
.guest-line img { width: 36px; height: 36px; border-radius: 6px; object-fit: cover; }
.guest-total { display: flex; justify-content: space-between; font-size: 1.15rem; border-top: 1px solid var(--border);
  padding-top: 0.5rem; margin-top: 0.5rem; }
.guest-send { min-height: 3rem; font-size: 1.05rem; }
.guest-order-no { font-size: 1.6rem; font-weight: 700; }
)css";

// Wrapped in an object because `money` is given its currency that way; a catalogue without a
// currency shows "KSh".
json currencyOf(const json& catalogue) {
  std::string currency = text(catalogue, "currency");
  return {{"currency", currency.empty() ? "KSh" : currency}};
}

// The fallback is the caller's, as it stands alone in the heading ("Shop") but inside a sentence
// on the thanks page ("the shop").
std::string shopNameOf(const json& catalogue, const char* fallback) {
  std::string name = text(catalogue, "name");
  return name.empty() ? fallback : name;
}

std::string locationNameOf(const json& catalogue) {
  std::string name = text(field(catalogue, "location"), "name");
  return name.empty() ? "Order point" : name;
}

// Pictures the page may show: the catalogue's own addresses, web and data ones.
bool showablePicture(const std::string& address) {
  return isSafeImageAddress(address) || address.starts_with("/api/public-order-catalog/picture?");
}

// The product id travels in `data-product` and comes back as text through "public-order-change",
// so it has to be the same text that guestCartRow and catalogueProduct compare.
Html productCard(const json& product, const std::vector<GuestCartRow>& cart, const json& currency) {
  std::string id = keyText(field(product, "id"));
  const GuestCartRow* row = guestCartRow(cart, id);
  std::string category = text(product, "category");
  Attributes less = {{"data-action", "public-order-change"}, {"data-product", id}, {"data-change", "-1"},
                     {"aria-label", "One less " + text(product, "name")}};
  // Without a row there is nothing to take away, so the minus button is disabled.
  if (!row) less.push_back({"disabled", ""});
  return element("article", {{"class", "guest-product"}},
                 {div({}, {element("strong", {}, {text(product, "name")}), div({}, {money(num(product, "price"), currency)}),
                           div({{"class", "small muted"}},
                               {category.empty() ? std::string("Available now") : category + " · Available now"})}),
                  div({{"class", "guest-product-actions"}},
                      {button(less, {"−"}),
                       button({{"data-action", "public-order-change"}, {"data-product", id}, {"data-change", "1"}},
                              {row ? "Add another · " + std::to_string(row->qty) : std::string("Add to order")})})});
}

Html cartSection(const PublicOrderScreen& state, const json& currency) {
  std::vector<Html> lines;
  for (const GuestCartRow& row : state.cart) {
    const json* product = catalogueProduct(state.catalogue, row.productId);
    // publicOrderTotals skips the same rows, so the lines shown and the total below them cover the
    // same products.
    if (!product) continue;
    std::string image = text(*product, "image");
    // A picture address that isn't showable leaves an empty piece of markup; the line itself still
    // appears.
    Html picture = showablePicture(image)
                       ? voidElement("img", {{"src", image}, {"alt", ""}, {"loading", "lazy"}})
                       : Html();
    // Line amounts are before VAT while the total includes it: two pieces at 50 with a rate of 16
    // show 100 on the line and 116 as the total, apart from any rounding by `money`.
    lines.push_back(div({{"class", "guest-line"}},
                        {picture, span({}, {text(*product, "name")}), span({}, {"× " + std::to_string(row.qty)}),
                         span({}, {money(num(*product, "price") * static_cast<double>(row.qty), currency)})}));
  }
  // Also shown when the cart has rows but none of their products are in the catalogue.
  if (lines.empty()) lines.push_back(paragraph({{"class", "muted"}}, {"Add items above to begin."}));
  PublicOrderTotals totals = publicOrderTotals(state.cart, state.catalogue);
  return element("section", {{"class", "card guest-cart"}},
                 {element("h2", {}, {"Your order"}), fragment(lines),
                  div({{"class", "guest-total"}},
                      {span({}, {"Total"}), element("strong", {{"id", "publicOrderTotal"}}, {money(totals.total, currency)})})});
}

// Each field is filled from the stored details, since a redraw builds it anew; the textarea takes
// its text as content because it has no value attribute. The member names are the ones
// submitPublicOrder reads from the form, and the maxlength values repeat the limits that
// guestDetails cuts to.
Html detailFields(const GuestDetails& details) {
  return fragment(
      {labelledField("Your name (optional)",
                     input({{"name", "customerName"}, {"value", details.customerName}, {"placeholder", "e.g. Customer"},
                            {"maxlength", "80"}, {"autocomplete", "name"}})),
       labelledField("Phone (optional)",
                     input({{"name", "customerPhone"}, {"type", "tel"}, {"value", details.customerPhone},
                            {"placeholder", "07XXXXXXXX"}, {"maxlength", "30"}, {"autocomplete", "tel"}})),
       labelledField("Notes (optional)", element("textarea", {{"name", "notes"}, {"rows", "2"}, {"maxlength", "500"},
                                                              {"placeholder", "Special request"}},
                                                 {details.notes}))});
}

Html footnote(const json& catalogue) {
  std::string destinations;
  const json& listed = field(catalogue, "paymentDestinations");
  // Joins the destinations as "label: number" with a dot between them, for example "Till: 123 ·
  // Paybill: 456". With none listed, the whole sentence about destinations is left out.
  if (listed.is_array())
    for (const json& destination : listed)
      destinations += (destinations.empty() ? "" : " · ") + text(destination, "label") + ": " + text(destination, "number");
  return paragraph({{"class", "small muted"}},
                   {"This foundation sends the order to the shop for confirmation. Payment is completed at the till; "
                    "the cashier can choose M-Pesa and send the STK Push to the customer’s phone.",
                    destinations.empty() ? Html() : Html(" Displayed shop payment destinations: " + destinations)});
}

// The stylesheet goes in with each draw, as it is part of the region's content and would be lost
// when that content is replaced.
void show(const Html& markup) {
  host::setHtml(kRegion, fragment({element("style", {}, {Html::trusted(kStyle)}), markup}).str());
  host::setHidden(kRegion, false);
}

// Shown in place of the menu when the catalogue can't be had; it offers no button, so the guest
// has to open the link again.
void showUnavailable(const std::string& why) {
  show(div({{"class", "guest-order"}},
           {div({{"class", "card"}}, {element("h1", {}, {"Order link unavailable"}), paragraph({}, {why})})}));
}

// A fresh idempotency key from the page's random values; the time only
// where a browser has none.
std::string freshOrderKey() {
  // The key must have 8 to 100 bytes to pass readGuestOrder, which a replacement for either source
  // has to respect. The time is cut to a whole number so that its text has no fraction.
  std::string key = host::randomHex(16);
  if (key.empty()) key = std::to_string(static_cast<long long>(host::nowMs()));
  return key;
}

}  // namespace

// Builds the page from `state` and `message` alone, without touching the host or the stored
// screen. The outer element is the form itself: its submit button leads to "public-order-send",
// while the product buttons carry their own action and still bring the typed details along.
Html publicOrderMarkup(const PublicOrderScreen& state, const std::string& message) {
  const json& catalogue = state.catalogue;
  json currency = currencyOf(catalogue);
  std::vector<Html> products;
  const json& listed = field(catalogue, "products");
  if (listed.is_array())
    for (const json& product : listed)
      if (product.is_object()) products.push_back(productCard(product, state.cart, currency));
  if (products.empty())
    products.push_back(paragraph({{"class", "muted"}}, {"No items are currently available at this order point."}));
  Attributes send = {{"type", "submit"}, {"class", "guest-send"}};
  // The same two conditions end submitPublicOrder early; the button only makes them visible to the
  // guest.
  if (state.cart.empty() || state.sending) send.push_back({"disabled", ""});
  return element(
      "form", {{"class", "guest-order"}, {"data-action", "public-order-send"}, {"id", "publicOrderForm"}},
      {element("header", {{"class", "guest-head"}},
               {voidElement("img", {{"src", "./tavoni-pos-logo-mark.svg"}, {"alt", ""}, {"width", "36"}, {"height", "36"}}),
                div({{"class", "guest-head-main"}},
                    {div({{"class", "guest-kicker"}}, {"TAVONI · ORDER"}),
                     element("h1", {}, {shopNameOf(catalogue, "Shop")}),
                     div({{"class", "muted"}}, {locationNameOf(catalogue) + " · Scan-to-order"})}),
                div({{"class", "guest-head-side"}},
                    {div({}, {text(field(catalogue, "location"), "type")}), div({}, {"Choose · Review · Send"})})}),
       paragraph({{"class", "guest-notice"}},
                 {"Add what you need, review your order below, then send it to the shop. ",
                  element("strong", {}, {"No payment is taken on this page."})}),
       message.empty() ? Html()
                       : div({{"class", "card card-error guest-banner"}, {"role", "alert"}}, {message}),
       element("section", {{"class", "guest-products"}}, products), cartSection(state, currency),
       detailFields(state.details),
       element("button", send, {state.sending ? "Sending order…" : "Send order to shop"}), footnote(catalogue)});
}

// The location is taken from the server's reply, then from the catalogue, then from a general
// phrase, so the sentence reads well in each case. A reply without an order number shows "Order
// received".
Html publicOrderSentMarkup(const json& catalogue, const json& reply) {
  std::string location = text(reply, "location");
  if (location.empty()) location = text(field(catalogue, "location"), "name");
  if (location.empty()) location = "the order point";
  std::string orderNo = text(reply, "orderNo");
  return div({{"class", "guest-order"}},
             {div({{"class", "card"}},
                  {div({{"class", "guest-kicker"}}, {"ORDER SENT"}), element("h1", {}, {"Thank you"}),
                   paragraph({}, {"Your order has reached " + shopNameOf(catalogue, "the shop") + " at " + location + "."}),
                   paragraph({{"class", "guest-order-no"}}, {"Order " + (orderNo.empty() ? "received" : orderNo)}),
                   paragraph({}, {"Please wait for the shop to confirm the order. Payment is handled at the shop till "
                                  "unless the shop gives you different instructions."}),
                   button({{"data-action", "public-order-again"}}, {"Place another order"})})});
}

// Runs from the link's token to the drawn menu: without a token nothing is requested, and until a
// catalogue arrives only the loading text or a refusal is shown. The stored screen is replaced
// only on success.
Task<void> initPublicOrderPage() {
  const std::string& token = launch().orderLocationToken;
  if (token.empty()) {
    host::setHtml(kRegion, paragraph({}, {"This order link is missing its location token."}).str());
    host::setHidden(kRegion, false);
    co_return;
  }
  show(div({{"class", "guest-order"}}, {paragraph({{"class", "muted"}}, {"Loading the menu…"})}));
  ApiRequest request;
  request.path = "/api/public-order-catalog?shop=" + urlEncode(shopId()) + "&loc=" + urlEncode(token);
  // Asks for an uncached reply, so that the guest doesn't order from an older menu or older
  // prices.
  request.noCache = true;
  ApiReply reply = co_await callServer(std::move(request));
  // Status 0 is no HTTP status, so there is no refusal from the server to show; this fixed text
  // takes its place.
  if (reply.status == 0) {
    showUnavailable("Please ask the shop for a new QR code.");
    co_return;
  }
  // Both a successful status and the JSON value true in `ok` are needed; a missing `ok` counts as
  // a refusal.
  if (!reply.ok() || field(reply.body, "ok") != true) {
    showUnavailable(reply.errorOr("This order link is not available"));
    co_return;
  }
  // Starts from an empty screen, so no cart, details or waiting attempt from an earlier visit
  // mixes with the new catalogue.
  screen = PublicOrderScreen{};
  screen.catalogue = std::move(reply.body);
  renderPublicOrderPage();
}

void renderPublicOrderPage(const std::string& message) { show(publicOrderMarkup(screen, message)); }

// Changes the cart first and then redraws the whole page, which brings the buttons, lines and
// total up to date together.
void publicOrderChange(const std::string& productId, int change) {
  changeGuestCart(screen.cart, productId, change);
  renderPublicOrderPage();
}

// Stores the details, settles the key, draws the sending state and then waits for the server.
// `form` is taken by value, so it doesn't depend on the caller's object while the coroutine is
// suspended.
Task<void> submitPublicOrder(json form) {
  // Stops a second press while an order is on its way, and a submit with nothing in the cart.
  if (screen.sending || screen.cart.empty()) co_return;
  screen.details = guestDetails(text(form, "customerName"), text(form, "customerPhone"), text(form, "notes"));
  json body = publicOrderBody(screen.cart, screen.details);
  // Must come before the key is added to `body`: attempts are compared without keys, and a body
  // that already held a new key would never equal the last one. The fresh key is made each time
  // and dropped when the last attempt's key is reused.
  screen.attempt = nextOrderAttempt(screen.attempt, body, freshOrderKey());
  body["idempotency_key"] = screen.attempt.key;
  // Set before the wait below, so a submit arriving meanwhile ends at the check above; the redraw
  // then shows "Sending order…".
  screen.sending = true;
  renderPublicOrderPage();

  std::string path = "/api/public-orders?shop=" + urlEncode(shopId()) + "&loc=" + urlEncode(launch().orderLocationToken);
  ApiRequest request = jsonRequest("POST", path, body);
  request.noCache = true;
  ApiReply reply = co_await callServer(std::move(request));
  // Cleared ahead of the checks on the reply, so the redraws in both failure branches enable the
  // send button again.
  screen.sending = false;
  // The attempt stays stored here. If the order did arrive and only the reply was lost, pressing
  // send again with the same cart and details carries the same key, by which the server can
  // recognise the repeat.
  if (reply.status == 0) {
    renderPublicOrderPage("The order could not be sent");
    co_return;
  }
  // The attempt is kept here as well: an unchanged order is sent again with its old key, a
  // corrected one gets a new key.
  if (!reply.ok() || field(reply.body, "ok") != true) {
    renderPublicOrderPage(reply.errorOr("The shop could not receive the order"));
    co_return;
  }
  // Forgotten once the server has accepted the order, so a later order with the same content
  // counts as a new one. The cart stays in memory behind the thanks page until "Place another
  // order" empties it.
  screen.attempt = {};
  show(publicOrderSentMarkup(screen.catalogue, reply.body));
}

void registerPublicOrderActions() {
  registerAction("public-order-change", [](Action action) -> Task<void> {
    // Typed details ride along with every button of the form: kept for the redraw.
    screen.details = guestDetails(text(action.form, "customerName"), text(action.form, "customerPhone"),
                                  text(action.form, "notes"));
    // Only the exact text "-1" takes one away; any other value adds one.
    publicOrderChange(text(action.data, "product"), text(action.data, "change") == "-1" ? -1 : 1);
    co_return;
  });
  registerAction("public-order-send", [](Action action) -> Task<void> { co_await submitPublicOrder(std::move(action.form)); });
  registerAction("public-order-again", [](Action) -> Task<void> {
    // Empties the cart and details before the catalogue is fetched again, so they are gone even if
    // that request fails.
    screen = PublicOrderScreen{};
    co_await initPublicOrderPage();
  });
}

// The screen lives as long as the program, so a test that needs an empty page has to clear it
// first.
void resetPublicOrderPageForTests() { screen = PublicOrderScreen{}; }
// A read-only reference to the live screen, not a copy: it shows later changes too.
const PublicOrderScreen& publicOrderScreen() { return screen; }
