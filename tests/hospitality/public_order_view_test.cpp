// tests/hospitality/public_order_view_test.cpp: the guest's ordering page on
// the native host against canned shop server answers: what an unusable link
// shows, the cart's buttons and total, the body sent, and a retry after a
// lost reply carrying the same key.
#include <gtest/gtest.h>

#include "core/actions.h"
#include "hospitality/public_order_view.h"
#include "platform/native/native_host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Prices are before tax: at a rate of 16 the standard Fish of 100 costs the guest 116, while the
// zero-rated Milk stays at 50. One id is a number and the other is text, and one name holds angle
// brackets, so the page has to cope with both kinds of id and escape what it draws.
const json kCatalogue = json::parse(R"({
  "ok": true, "name": "Mama Oliech", "currency": "KSh", "taxRate": 16,
  "location": {"name": "Table 01", "type": "TABLE"},
  "products": [
    {"id": 1, "name": "Fish", "price": 100, "category": "Mains", "vatCategory": "standard",
     "image": "/api/public-order-catalog/picture?shop=duka&product=1&v=ab"},
    {"id": "m2", "name": "Milk <fresh>", "price": 50, "category": "Drinks", "vatCategory": "zero-rated"}],
  "paymentDestinations": [{"label": "M-Pesa Till", "number": "123456"}]})");

struct GuestPage : ::testing::Test {
  FakeShopServer server;

  // Takes the page through its start in order: fresh address, canned server, order state reset,
  // handlers, then the start-up task. Running the host until idle lets that task finish its
  // catalogue request, so the page can be read as soon as this returns. A test may call it again
  // to start over at another address.
  void open(const std::string& address) {
    loadFreshPage(address);
    server.install();
    resetPublicOrderPageForTests();
    registerPublicOrderActions();
    spawn(initPublicOrderPage());
    nativehost::runUntilIdle();
  }
  std::string page() { return nativehost::html("authScreen"); }
  void click(const std::string& action, const json& data, const json& form = json::object()) {
    dispatchAction("click", action, data.dump(), form.dump());
    nativehost::runUntilIdle();
  }
  void send(const json& form) {
    dispatchAction("submit", "public-order-send", "{}", form.dump());
    nativehost::runUntilIdle();
  }
  // Picks out the order posts in the sequence they were sent, whether or not a reply came back.
  // The catalogue's address does not match the prefix, because it has a hyphen where this one has
  // its last letter.
  std::vector<json> orderBodies() {
    std::vector<json> bodies;
    for (const host::HttpRequest& request : nativehost::sentRequests())
      if (request.url.starts_with("/api/public-orders")) bodies.push_back(json::parse(request.body));
    return bodies;
  }
};

TEST_F(GuestPage, ALinkThatCannotBeServedSaysWhy) {
  open("http://shop.local/?shop=duka&order=1");
  EXPECT_TRUE(contains(page(), "This order link is missing its location token."));
  // Without loc the page stops before it asks the server for anything.
  EXPECT_TRUE(nativehost::sentRequests().empty());

  server.replies["/api/public-order-catalog"] = {404, R"({"ok":false,"error":"This order link is not available."})"};
  open("http://shop.local/?shop=duka&order=1&loc=abc");
  EXPECT_TRUE(contains(page(), "Order link unavailable"));
  EXPECT_TRUE(contains(page(), "This order link is not available."));

  // No reply arrives this time, so the page has only its own words to show.
  server.reachable = false;
  open("http://shop.local/?shop=duka&order=1&loc=abc");
  EXPECT_TRUE(contains(page(), "Please ask the shop for a new QR code."));
}

TEST_F(GuestPage, TheCartsButtonsAndTotalFollowEachPress) {
  server.replies["/api/public-order-catalog"] = {200, kCatalogue.dump()};
  open("http://shop.local/?shop=duka&order=1&loc=abc");
  const host::HttpRequest& asked = nativehost::sentRequests().front();
  // Only the shop and the location token are passed on; order=1 stays in the page's address.
  EXPECT_EQ(asked.url, "/api/public-order-catalog?shop=duka&loc=abc");
  EXPECT_TRUE(asked.noCache);
  EXPECT_TRUE(contains(page(), "Table 01 · Scan-to-order"));
  EXPECT_TRUE(contains(page(), "Milk &lt;fresh&gt;")) << "names are shown as text";
  EXPECT_TRUE(contains(page(), "Add items above to begin."));
  EXPECT_TRUE(contains(page(), "Displayed shop payment destinations: M-Pesa Till: 123456"));

  // The id and the change arrive as text, so "1" has to match the catalogue's numeric id 1. The
  // form goes along with the press so that the redraw has the typed name to put back.
  click("public-order-change", {{"product", "1"}, {"change", "1"}}, {{"customerName", "Amina"}});
  click("public-order-change", {{"product", "m2"}, {"change", "1"}}, {{"customerName", "Amina"}});
  EXPECT_TRUE(contains(page(), "Add another · 1"));
  // Fish at 100 plus 16 tax is 116, and the untaxed Milk at 50 makes 166.
  EXPECT_TRUE(contains(page(), R"(<strong id="publicOrderTotal">KSh 166</strong>)"));
  EXPECT_TRUE(contains(page(), R"(value="Amina")")) << "typed details survive the redraw";
  EXPECT_TRUE(contains(page(), R"(src="/api/public-order-catalog/picture?shop=duka&amp;product=1&amp;v=ab")"));

  click("public-order-change", {{"product", "m2"}, {"change", "-1"}});
  // A quantity that falls to 0 takes the product out of the cart instead of leaving a line of 0,
  // so only Fish remains.
  EXPECT_EQ(publicOrderScreen().cart.size(), 1u);
  EXPECT_TRUE(contains(page(), R"(data-product="m2" data-change="-1" aria-label="One less Milk &lt;fresh&gt;" disabled="")"));
  EXPECT_TRUE(contains(page(), "KSh 116"));
}

TEST_F(GuestPage, SendsTheOrderWithoutPricesAndShowsItsNumber) {
  server.replies["/api/public-order-catalog"] = {200, kCatalogue.dump()};
  server.replies["/api/public-orders"] = {200, R"({"ok":true,"orderNo":"Q-0001","location":"Table 01"})"};
  open("http://shop.local/?shop=duka&order=1&loc=abc");
  send({{"customerName", "x"}});
  EXPECT_TRUE(orderBodies().empty()) << "an empty cart sends nothing";

  // Two presses on one product raise a single line to quantity 2.
  click("public-order-change", {{"product", "1"}, {"change", "1"}});
  click("public-order-change", {{"product", "1"}, {"change", "1"}});
  // Trimming has to come before the cut to 80 characters: cutting first would count the two
  // leading spaces and leave only 78 letters.
  send({{"customerName", "  " + std::string(100, 'n')}, {"customerPhone", "0712345678"}, {"notes", "No chilli "}});
  auto bodies = orderBodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The whole item is compared, so a price or any other extra field in it would fail here.
  EXPECT_EQ(bodies[0]["items"], json::parse(R"([{"productId":"1","qty":2}])"));
  EXPECT_EQ(bodies[0]["customerName"], std::string(80, 'n'));
  EXPECT_EQ(bodies[0]["notes"], "No chilli");
  EXPECT_EQ(bodies[0]["idempotency_key"].get<std::string>().size(), 32u);
  EXPECT_TRUE(nativehost::sentRequests().back().url.ends_with("/api/public-orders?shop=duka&loc=abc"));
  EXPECT_TRUE(contains(page(), "Order Q-0001"));
  EXPECT_TRUE(contains(page(), "Your order has reached Mama Oliech at Table 01."));
}

TEST_F(GuestPage, ARetryAfterALostReplyKeepsItsKeyAndAChangedOrderTakesANewOne) {
  server.replies["/api/public-order-catalog"] = {200, kCatalogue.dump()};
  server.replies["/api/public-orders"] = {503, R"({"ok":false,"error":"The shop is busy."})"};
  open("http://shop.local/?shop=duka&order=1&loc=abc");
  // The one cart is sent three times: answered with 503, then left without a reply, then sent
  // under a changed name. The third send gets the 503 again, which does not matter because only
  // the bodies are compared.
  click("public-order-change", {{"product", "1"}, {"change", "1"}});
  json form = {{"customerName", "Amina"}};
  send(form);
  EXPECT_TRUE(contains(page(), "The shop is busy.")) << "the server's words as the banner";
  server.reachable = false;
  send(form);
  EXPECT_TRUE(contains(page(), "The order could not be sent"));
  EXPECT_EQ(publicOrderScreen().cart.size(), 1u) << "the cart is kept";
  EXPECT_FALSE(publicOrderScreen().sending);
  server.reachable = true;
  send({{"customerName", "Amina Otieno"}});
  auto bodies = orderBodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["idempotency_key"], bodies[1]["idempotency_key"]) << "the same order: perhaps already on the board";
  EXPECT_NE(bodies[1]["idempotency_key"], bodies[2]["idempotency_key"]) << "the name changed: another order";
}

}  // namespace
