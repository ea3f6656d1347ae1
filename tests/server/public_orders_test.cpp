// tests/server/public_orders_test.cpp: guests' menu and orders against the
// real binary. The location token is the only credential: an unknown,
// removed or disabled one gets the same 404 as an unknown shop; a shop with
// no Orders board takes no orders. The menu carries no cost, stock or
// barcode and no inline picture; an order is priced by the server, recorded
// once per key as a NEW "QR" live order numbered from the shop's counter.
#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// Drives the guests' menu and ordering routes of a running server, and the sync route where
// devices try to change the same data. The fixture seeds two shops with the same locations but
// gives the restaurant settings and the extended menu to duka, then starts the server. Requests
// name a shop and a location token in the query, and the tests read the recorded orders back
// through the shop's own collection. The token constants must match the tokens inside the
// locations JSON, since both are written out by hand.
constexpr const char* kTable = "0123456789abcdef0123456789abcdef";
constexpr const char* kBar = "fedcba9876543210fedcba9876543210";
// Well formed and stored, but its location has enabled set to false, so it must be refused like a
// token nobody has.
constexpr const char* kOff = "00000000000000000000000000000001";

const json kLocations = json::parse(R"([
  {"id": "0123456789abcdef", "name": "Table 01", "type": "TABLE", "token": "0123456789abcdef0123456789abcdef", "enabled": true},
  {"id": "fedcba9876543210", "name": "Bar", "type": "SHOP", "token": "fedcba9876543210fedcba9876543210", "enabled": true},
  {"id": "0000000000000000", "name": "Old", "type": "SHOP", "token": "00000000000000000000000000000001", "enabled": false}])");

class PublicOrders : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    // Seeds the common shop first, because the writes below replace its products and settings with
    // extended copies and must come last.
    seed();
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store);
    json menu = products;
    // Chai carries a cost, a barcode and an inline picture, so the menu has something to leave
    // out. It becomes the third product listed.
    menu.push_back({{"id", 3}, {"name", "Chai"}, {"price", 30}, {"cost", 10}, {"barcode", "600123"},
                    {"category", "Drinks"}, {"image", "data:image/png;base64,iVBORw0KGgo="}});
    // A price of 0 keeps this product off the menu, and an order for it is refused as well.
    menu.push_back({{"id", 4}, {"name", "Staff meal"}, {"price", 0}});
    writeValue(**store, "duka", "tavoni:products", menu.dump());
    json shopSettings = settings;
    shopSettings["businessType"] = "restaurant";
    shopSettings["shopName"] = "Mama Oliech";
    // The second destination is enabled but has an empty number, and the menu is expected to list
    // just the till.
    shopSettings["paymentDestinations"] = {{"till", {{"enabled", true}, {"label", "M-Pesa Till"}, {"number", "123456"}}},
                                           {"pochi", {{"enabled", true}, {"label", "Pochi"}, {"number", ""}}}};
    writeValue(**store, "duka", "tavoni:settings", shopSettings.dump());
    writeValue(**store, "duka", "tavoni:orderLocations", kLocations.dump());
    // This shop gets working locations but not the restaurant settings, so its tokens are
    // recognised and the refusal is 403, not 404.
    writeValue(**store, "other", "tavoni:orderLocations", kLocations.dump());
    start();
  }

  httplib::Result catalogue(const std::string& shop, const std::string& loc) {
    // Both values go into the URL as they are, so a caller must pass them already encoded, as
    // "bad%20id" is.
    return client().Get(("/api/public-order-catalog?shop=" + shop + "&loc=" + loc).c_str());
  }
  httplib::Result order(const json& body, const std::string& loc = kTable, const std::string& shop = "duka") {
    return client().Post(("/api/public-orders?shop=" + shop + "&loc=" + loc).c_str(), body.dump(), "application/json");
  }
  // Gives a complete order of two sodas under the given key. Tests vary the key or the items and
  // leave the guest's details alone.
  static json guestOrder(const std::string& key, json items = json::parse(R"([{"productId":"1","qty":2}])")) {
    return {{"items", std::move(items)}, {"customerName", "Amina"}, {"customerPhone", "0712345678"},
            {"notes", "No ice"}, {"idempotency_key", key}};
  }
  json liveOrders() { return collection("tavoni:liveOrders").first; }
};

TEST_F(PublicOrders, AGoodTokenGetsTheMenuWithoutCostStockBarcodesOrInlinePictures) {
  auto reply = catalogue("duka", kTable);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
  json body = bodyOf(reply);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["name"], "Mama Oliech");
  EXPECT_EQ(body["taxRate"], 16);
  EXPECT_EQ(body["location"], (json{{"name", "Table 01"}, {"type", "TABLE"}}));
  EXPECT_EQ(body["paymentDestinations"], json::parse(R"([{"label":"M-Pesa Till","number":"123456"}])"));
  // Two seeded products and Chai make 3; the staff meal at 0 is the fourth one stored.
  ASSERT_EQ(body["products"].size(), 3u) << "a product priced 0 is not listed";
  for (const json& product : body["products"]) {
    std::set<std::string> members;
    for (const auto& [member, value] : product.items()) members.insert(member);
    for (const char* hidden : {"cost", "stock", "barcode"}) EXPECT_FALSE(members.count(hidden)) << hidden;
  }
  EXPECT_EQ(body["products"][1]["vatCategory"], "exempt");
  // The stored data URL is replaced by a link to a separate route, which then answers with the
  // decoded bytes under the picture's own type.
  std::string picture = body["products"][2]["image"];
  ASSERT_TRUE(picture.starts_with("/api/public-order-catalog/picture?")) << picture;

  auto image = client().Get(picture.c_str());
  ASSERT_TRUE(image && image->status == 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(image->body, std::string("\x89PNG\r\n\x1a\n", 8));
  // The picture may be cached publicly, while the menu itself is no-store.
  EXPECT_TRUE(image->get_header_value("Cache-Control").starts_with("public, max-age="));
  // Swaps the value after the last "&v=" for 0000. This relies on v being the link's final
  // parameter; an outdated v gives 404 and not the current picture.
  auto stale = client().Get((picture.substr(0, picture.rfind("&v=")) + "&v=0000").c_str());
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 404);
}

TEST_F(PublicOrders, UnknownShopsAndTokensGetOneAndTheSameRefusal) {
  // A well-formed token that no location has sets the reference reply. The cases below must match
  // its body byte for byte, so a guest cannot tell which part of the link was wrong.
  auto refused = catalogue("duka", "ffffffffffffffffffffffffffffffff");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(bodyOf(refused), (json{{"ok", false}, {"error", "This order link is not available."}}));
  for (auto [shop, loc] : {std::pair{"nowhere", kTable}, std::pair{"bad%20id", kTable}, std::pair{"duka", kOff},
                           std::pair{"duka", ""}}) {
    SCOPED_TRACE(std::string(shop) + " " + loc);
    auto reply = catalogue(shop, loc);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, refused->body);
    // One key can serve all the cases, because a refused link never gets as far as recording an
    // order.
    auto sent = order(guestOrder("key-00001"), loc, shop);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 404);
  }
}

TEST_F(PublicOrders, ARemovedLocationStopsServing) {
  // The record is named by "i:" and the location's 16-digit id, not by its token. The base_seq of
  // 1000 must not lie behind the record's last change, or the delete would come back as a conflict
  // instead of applied.
  auto removal = post("/api/sync", "Admin",
                      {{"shop", "duka"}, {"idempotency_key", "drop-bar"},
                       {"changes", {{{"collection", "orderLocations"}, {"id", "i:fedcba9876543210"}, {"op", "delete"},
                                     {"base_seq", 1000}}}}});
  ASSERT_TRUE(removal && removal->status == 200) << (removal ? removal->body : "");
  ASSERT_EQ(bodyOf(removal)["results"][0]["status"], "applied") << removal->body;
  auto reply = catalogue("duka", kBar);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  // Removing one location leaves the shop's other links working.
  EXPECT_EQ(catalogue("duka", kTable)->status, 200);
}

TEST_F(PublicOrders, AShopWithoutAnOrdersBoardTakesNoOrders) {
  auto reply = catalogue("other", kTable);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(bodyOf(reply)["error"], "This shop is not taking orders from this page.");
  auto sent = order(guestOrder("key-00001"), kTable, "other");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 403);
  // Null and an empty list both count as no orders, since the collection may never have been
  // written.
  EXPECT_TRUE(collection("tavoni:liveOrders", "other").first.is_null() ||
              collection("tavoni:liveOrders", "other").first.empty());
}

TEST_F(PublicOrders, AnOrderIsPricedByTheServerAndRecordedAsANewQrLiveOrder) {
  // The product id is accepted as text and as a number. The price of 0.01 is there to be ignored.
  json items = json::parse(R"([{"productId":"1","qty":2,"price":0.01},{"productId":2,"qty":1}])");
  auto sent = order(guestOrder("key-00001", items));
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  EXPECT_EQ(bodyOf(sent), (json{{"ok", true}, {"orderNo", "Q-0001"}, {"location", "Table 01"}}));
  json live = liveOrders();
  ASSERT_EQ(live.size(), 1u);
  const json& recorded = live[0];
  EXPECT_EQ(recorded["order_no"], "Q-0001");
  EXPECT_EQ(recorded["table_ref"], "Table 01");
  EXPECT_EQ(recorded["source"], "QR");
  EXPECT_EQ(recorded["status"], "NEW");
  EXPECT_EQ(recorded["waiter"], "");
  // The guest's details are kept as JSON text inside the single notes field, so they need a second
  // parse.
  EXPECT_EQ(json::parse(recorded["notes"].get<std::string>()),
            (json{{"customerName", "Amina"}, {"customerPhone", "0712345678"}, {"notes", "No ice"}}));
  // Two sodas at 50 with 16% VAT and exempt flour at 200: the guest's price is never read.
  EXPECT_DOUBLE_EQ(recorded["subtotal"].get<double>(), 300);
  // Tax falls on the sodas alone: 2 × 50 = 100, and 16% of that is 16. The flour's 200 adds none,
  // so the total is 300 + 16 = 316.
  EXPECT_DOUBLE_EQ(recorded["tax"].get<double>(), 16);
  EXPECT_DOUBLE_EQ(recorded["total"].get<double>(), 316);
  EXPECT_FALSE(recorded["created_at"].get<std::string>().empty());

  auto next = order(guestOrder("key-00002"), kBar);
  ASSERT_TRUE(next);
  // The number runs on across locations: the Bar's first order follows the table's Q-0001.
  EXPECT_EQ(bodyOf(next)["orderNo"], "Q-0002");
  EXPECT_EQ(bodyOf(next)["location"], "Bar");
}

TEST_F(PublicOrders, TheSameKeyGivesOneOrderAndAnotherOrderUnderItIsRefused) {
  auto first = order(guestOrder("key-00001"));
  auto again = order(guestOrder("key-00001"));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again->status, 200);
  // The repeat gets the first reply again, order number included, so a guest who resends after a
  // lost answer sees the same order.
  EXPECT_EQ(again->body, first->body);
  // The same key with quantity 3 instead of 2 is a different order, so it is refused with 409;
  // replaying the first reply would hide the change.
  auto other = order(guestOrder("key-00001", json::parse(R"([{"productId":"1","qty":3}])")));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 409);
  EXPECT_EQ(bodyOf(other)["error"], "This order key was already used for another order.");
  EXPECT_EQ(liveOrders().size(), 1u);
}

TEST_F(PublicOrders, OrdersNoGuestCouldMeanAreRefusedAndRecordNothing) {
  struct Case {
    const char* name;
    json items;
    const char* error;
  };
  for (const Case& c :
       {Case{"an unknown product", json::parse(R"([{"productId":"99","qty":1}])"), "This item is no longer available: 99."},
        Case{"a product not on the menu", json::parse(R"([{"productId":"4","qty":1}])"),
             "This item is no longer available: 4."},
        Case{"quantity 0", json::parse(R"([{"productId":"1","qty":0}])"), "Each quantity must be a whole number from 1 to 999."},
        Case{"quantity 1.5", json::parse(R"([{"productId":"1","qty":1.5}])"),
             "Each quantity must be a whole number from 1 to 999."}}) {
    SCOPED_TRACE(c.name);
    // A key of its own for each case rules out a refusal caused by an earlier use of the key.
    auto sent = order(guestOrder(std::string("key-") + c.name, c.items));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 400);
    EXPECT_EQ(bodyOf(sent)["error"], c.error);
  }
  // 33 KiB of spaces is not valid JSON either, so the 413 shows that size is judged before
  // content.
  auto huge = client().Post((std::string("/api/public-orders?shop=duka&loc=") + kTable).c_str(),
                            std::string(33 * 1024, ' '), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_TRUE(liveOrders().is_null() || liveOrders().empty());
}

TEST_F(PublicOrders, DevicesWriteNeitherLiveOrdersNorUnusableLocations) {
  // Sends one change as the Admin and returns its result. The static counter gives each call a new
  // idempotency key; with a repeated key the server would answer from the earlier batch.
  auto sync = [&](const json& change) {
    static int batch = 0;
    auto reply = post("/api/sync", "Admin",
                      {{"shop", "duka"}, {"idempotency_key", "batch-" + std::to_string(++batch)}, {"changes", {change}}});
    EXPECT_TRUE(reply && reply->status == 200);
    return reply ? bodyOf(reply)["results"][0] : json();
  };
  json live = {{"order_no", "Q-9999"}, {"status", "NEW"}, {"source", "QR"}};
  // Even the Admin is refused: live orders cannot be added through sync.
  EXPECT_EQ(sync({{"collection", "liveOrders"}, {"id", "o:Q-9999"}, {"op", "add"}, {"body", live}})["status"], "refused");
  // The id is new but the token is the table's. A token must lead to a single location, so the add
  // is refused.
  json sameToken = {{"id", "aaaaaaaaaaaaaaaa"}, {"name", "Patio"}, {"type", "SHOP"}, {"token", kTable}, {"enabled", true}};
  json result = sync({{"collection", "orderLocations"}, {"id", "i:aaaaaaaaaaaaaaaa"}, {"op", "add"}, {"body", sameToken}});
  EXPECT_EQ(result["status"], "refused");
  EXPECT_EQ(result["reason"], "This order link token is already another location's.");
  json clockToken = sameToken;
  // Too short and not hexadecimal, so it fails on its form.
  clockToken["token"] = "lq2w3e4r5t6y";
  EXPECT_EQ(sync({{"collection", "orderLocations"}, {"id", "i:aaaaaaaaaaaaaaaa"}, {"op", "add"}, {"body", clockToken}})["reason"],
            "An order location's token must be 32 lower-case hexadecimal digits.");
}

TEST_F(PublicOrders, OneLocationIsLimitedWhileAnotherStillOrders) {
  int status = 0;
  // Empty orders are enough to use up the allowance, so requests count even when they are not
  // valid orders. The limit must show by the 61st request, and the loop stops at the first 429.
  for (int i = 0; i < 61 && status != 429; ++i) {
    auto sent = order(json::object(), kTable);
    ASSERT_TRUE(sent);
    status = sent->status;
  }
  EXPECT_EQ(status, 429);
  // The limit is counted per location: the Bar still gets a full order through while the table is
  // blocked.
  auto elsewhere = order(guestOrder("key-00001"), kBar);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 200) << elsewhere->body;
}

}  // namespace
