// tests/hospitality/public_order_test.cpp: the guest cart and its totals, the
// body a guest sends and the key it carries, and the server's reading and
// pricing of that body.
#include <gtest/gtest.h>

#include "hospitality/public_order.h"

namespace {

// Follows a guest's order from the cart to the live order. The guest's side changes cart rows,
// totals them against a catalogue, cuts the details to length and picks the idempotency key. On
// the server's side readGuestOrder turns a body into lines and details or a refusal,
// priceGuestOrder prices those lines from the shop's products, and guestLiveOrder joins both
// results into one record. This catalogue mixes number and text ids with three VAT categories,
// which the totals test relies on.
const json kCatalogue = json::parse(R"({
  "ok": true, "name": "Mama Oliech", "currency": "KSh", "taxRate": 16,
  "products": [
    {"id": 1, "name": "Fish", "price": 100, "category": "Mains", "vatCategory": "standard"},
    {"id": "m2", "name": "Milk", "price": 50, "category": "Drinks", "vatCategory": "zero-rated"},
    {"id": 3, "name": "Ugali", "price": 40, "category": "Sides", "vatCategory": "exempt"}]})");

TEST(GuestCart, AddsRaisesLowersAndRemovesRows) {
  std::vector<GuestCartRow> cart;
  changeGuestCart(cart, "1", 1);
  changeGuestCart(cart, "1", 1);
  changeGuestCart(cart, "m2", 1);
  ASSERT_EQ(cart.size(), 2u);
  // guestCartRow returns a pointer that is null when the product has no row, so the size is
  // asserted before it is followed.
  EXPECT_EQ(guestCartRow(cart, "1")->qty, 2);
  changeGuestCart(cart, "m2", -1);
  EXPECT_EQ(guestCartRow(cart, "m2"), nullptr) << "quantity 1 less one leaves the cart";
  changeGuestCart(cart, "3", -1);
  EXPECT_EQ(cart.size(), 1u) << "a product not in the cart is not added by \"−\"";
}

TEST(PublicOrderTotals, PricesBeforeVatWithVatByCategoryAndSkipsMissingProducts) {
  struct Case {
    const char* name;
    std::vector<GuestCartRow> cart;
    double subtotal, tax, total;
  };
  // VAT is added on top of the price, row by row: 100 at 16% gives 16, the zero-rated 50 gives
  // nothing, so 150 + 16 = 166. Product "99" is not in the catalogue and its four units count for
  // nothing.
  for (const Case& c : {Case{"100 and a zero-rated 50 at 16%", {{"1", 1}, {"m2", 1}}, 150, 16, 166},
                        Case{"exempt goods carry no VAT", {{"3", 2}}, 80, 0, 80},
                        Case{"a product gone from the catalogue adds nothing", {{"1", 1}, {"99", 4}}, 100, 16, 116},
                        Case{"not cut to cents", {{"1", 3}}, 300, 48, 348},
                        Case{"empty cart", {}, 0, 0, 0}}) {
    SCOPED_TRACE(c.name);
    PublicOrderTotals totals = publicOrderTotals(c.cart, kCatalogue);
    EXPECT_DOUBLE_EQ(totals.subtotal, c.subtotal);
    EXPECT_DOUBLE_EQ(totals.tax, c.tax);
    EXPECT_DOUBLE_EQ(totals.total, c.total);
  }
  // The product has no VAT category and is taxed at the full rate. Its tax of 0.05328 is expected
  // as it is, not as 0.05, so rounding must not happen inside the totals.
  json thirds = {{"taxRate", 16}, {"products", {{{"id", 1}, {"price", 0.333}}}}};
  EXPECT_DOUBLE_EQ(publicOrderTotals({{"1", 1}}, thirds).tax, 0.333 * 16 / 100);
}

// std::string can repeat a single char only, and "é" takes two bytes in UTF-8.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(GuestDetails, TrimmedAndCutToTheirLimitsInCharacters) {
  // Trimming comes before cutting: cutting the padded name first would spend two of the 80
  // characters on spaces and leave 78 letters.
  GuestDetails details = guestDetails("  " + std::string(100, 'a') + "  ", std::string(40, '7'), repeated("é", 300));
  EXPECT_EQ(details.customerName, std::string(80, 'a'));
  EXPECT_EQ(details.customerPhone, std::string(30, '7'));
  EXPECT_EQ(details.notes, repeated("é", 300)) << "300 characters are within 500, whatever their bytes";
  // 501 of these letters are 1002 bytes. The cut leaves 500 letters, or 1000 bytes, so a limit
  // counted in bytes would fail here.
  EXPECT_EQ(guestDetails("", "", repeated("é", 501)).notes, repeated("é", 500)) << "cut between characters";
}

TEST(OrderAttempt, ARetryOfTheSameOrderKeepsItsKeyAndAnyChangeTakesAFreshOne) {
  json body = publicOrderBody({{"1", 2}}, {"Amina", "", ""});
  // An empty attempt has no body to match, so the offered key is taken. The attempt returned is
  // passed back in below, and its key is reused just while the body is equal; a changed quantity
  // or note counts as another order.
  OrderAttempt first = nextOrderAttempt({}, body, "key-1");
  EXPECT_EQ(first.key, "key-1");
  EXPECT_EQ(nextOrderAttempt(first, body, "key-2").key, "key-1") << "the reply was lost: the same order again";
  EXPECT_EQ(nextOrderAttempt(first, publicOrderBody({{"1", 3}}, {"Amina", "", ""}), "key-2").key, "key-2");
  EXPECT_EQ(nextOrderAttempt(first, publicOrderBody({{"1", 2}}, {"Amina", "", "No onions"}), "key-2").key, "key-2");
  EXPECT_EQ(nextOrderAttempt({}, body, "key-3").key, "key-3") << "after a success the attempt is forgotten";
}

// Wraps the items in an otherwise valid body, so a refusal in the tests below comes from the one
// thing a case changes.
json order(json items) {
  return {{"items", std::move(items)}, {"customerName", "Amina"}, {"idempotency_key", "0123456789abcdef"}};
}

TEST(ReadGuestOrder, RefusesWhatNoGuestCouldMean) {
  struct Case {
    const char* name;
    json body;
    const char* refusal;
  };
  // One line more than the limit of 100, with the lines themselves valid.
  json tooMany = json::array();
  for (int i = 0; i < 101; ++i) tooMany.push_back({{"productId", "1"}, {"qty", 1}});
  json withLongName = order({{{"productId", "1"}, {"qty", 1}}});
  // The server refuses the 81st character, where guestDetails would have cut the name to 80 on the
  // guest's side.
  withLongName["customerName"] = std::string(81, 'a');
  json withoutKey = order({{{"productId", "1"}, {"qty", 1}}});
  withoutKey.erase("idempotency_key");
  for (const Case& c :
       {Case{"not an object", json::array(), "Send the order as a JSON object."},
        Case{"no lines", order(json::array()), "Add at least one item to the order."},
        Case{"101 lines", order(tooMany), "An order has at most 100 lines."},
        Case{"quantity 0", order({{{"productId", "1"}, {"qty", 0}}}), "Each quantity must be a whole number from 1 to 999."},
        Case{"quantity 1.5", order({{{"productId", "1"}, {"qty", 1.5}}}), "Each quantity must be a whole number from 1 to 999."},
        Case{"quantity 1000", order({{{"productId", "1"}, {"qty", 1000}}}), "Each quantity must be a whole number from 1 to 999."},
        Case{"quantity as text", order({{{"productId", "1"}, {"qty", "2"}}}), "Each quantity must be a whole number from 1 to 999."},
        Case{"no product", order({{{"qty", 1}}}), "Every order line must name a product."},
        Case{"a name of 81 characters", withLongName, "Your name has at most 80 characters."},
        Case{"no key", withoutKey, "The order is missing its idempotency key."}}) {
    SCOPED_TRACE(c.name);
    auto read = readGuestOrder(c.body);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.refusal);
  }
  // The accepted counterpart: 999 is the highest quantity allowed, and the numeric id 7 is read as
  // the text "7".
  auto read = readGuestOrder(order({{{"productId", 7}, {"qty", 999}}}));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->items[0].productId, "7") << "ids are compared as text";
  EXPECT_EQ(read->details.customerName, "Amina");
}

TEST(PriceGuestOrder, PricesFromTheShopsOwnProductsAndRefusesWhatIsNotListed) {
  json products = json::parse(R"([
    {"id": 1, "name": "Fish", "price": 100, "cost": 60, "vatCategory": "standard"},
    {"id": "m2", "name": "Milk", "price": 50, "vatCategory": "zero-rated"},
    {"id": 4, "name": "Staff meal", "price": 0}])");
  json settings = {{"taxRate", 16}};
  // The first line carries a price of 1 of its own. The subtotal of 150 below, made of 100 and 50,
  // shows that it has no effect.
  auto read = readGuestOrder(order({{{"productId", "1"}, {"qty", 1}, {"price", 1}}, {{"productId", "m2"}, {"qty", 1}}}));
  ASSERT_TRUE(read);
  auto totals = priceGuestOrder(*read, products, settings);
  ASSERT_TRUE(totals) << totals.error().message;
  EXPECT_DOUBLE_EQ(totals->subtotal, 150) << "the guest's price is never read";
  EXPECT_DOUBLE_EQ(totals->tax, 16);
  EXPECT_DOUBLE_EQ(totals->total, 166);
  // The guest sent the text "1", but the priced line holds the number 1, taken from the product
  // that matched.
  EXPECT_EQ(totals->lines[0].productId, 1) << "the product's own id";

  // "99" is not among the products, while "4" is there with a price of 0. Both get the same
  // refusal, so a product without a price cannot be ordered by a guest.
  for (const char* id : {"99", "4"}) {
    SCOPED_TRACE(id);
    auto unlisted = priceGuestOrder(*readGuestOrder(order({{{"productId", id}, {"qty", 1}}})), products, settings);
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().message, std::string("This item is no longer available: ") + id + ".");
  }
}

TEST(GuestLiveOrder, IsANewQrOrderWithTheDetailsAsJsonNotes) {
  auto read = readGuestOrder(order({{{"productId", "1"}, {"qty", 2}}}));
  // The product has no VAT category, so the full rate applies: 2 × 100 = 200, plus 32 VAT, makes
  // the 232 expected below.
  auto totals = priceGuestOrder(*read, json::array({{{"id", 1}, {"name", "Fish"}, {"price", 100}}}), {{"taxRate", 16}});
  json live = guestLiveOrder(qrOrderNumber(1), "Table 01", *read, *totals, "2027-01-01T10:00:00.000Z");
  EXPECT_EQ(live["order_no"], "Q-0001");
  EXPECT_EQ(live["table_ref"], "Table 01");
  EXPECT_EQ(live["source"], "QR");
  EXPECT_EQ(live["status"], "NEW");
  EXPECT_EQ(live["waiter"], "");
  // The notes are a string that contains JSON. Parsing it before comparing keeps the check
  // independent of spacing and member order.
  EXPECT_EQ(json::parse(live["notes"].get<std::string>()),
            (json{{"customerName", "Amina"}, {"customerPhone", ""}, {"notes", ""}}));
  EXPECT_EQ(live["items"][0]["qty"], 2);
  EXPECT_DOUBLE_EQ(live["total"].get<double>(), 232);
  // The number is padded to at least four digits, and a longer one is kept whole.
  EXPECT_EQ(qrOrderNumber(12345), "Q-12345");
}

TEST(OrderLocationRefusal, RefusesRecordsNoGuestLinkCouldUse) {
  // A valid record that the cases copy, replacing one member each time, so a refusal can be traced
  // to that member.
  json good = {{"id", "0123456789abcdef"}, {"name", "Table 01"}, {"type", "TABLE"},
               {"token", "0123456789abcdef0123456789abcdef"}, {"enabled", true}};
  EXPECT_EQ(orderLocationRefusal(good), std::nullopt);
  struct Case {
    const char* name;
    const char* member;
    json value;
  };
  // A name of spaces counts as empty. A stored token must already be in lower case: the upper-case
  // one is refused here, although orderToken would convert it when a token is made.
  for (const Case& c : {Case{"empty name", "name", " "}, Case{"name of 81 characters", "name", std::string(81, 'x')},
                        Case{"upper-case token", "token", "0123456789ABCDEF0123456789ABCDEF"},
                        Case{"short token", "token", "0123"}, Case{"token from the clock", "token", "lq2w3e4r5t6y"},
                        Case{"other type", "type", "ROOM"}}) {
    SCOPED_TRACE(c.name);
    json location = good;
    location[c.member] = c.value;
    EXPECT_NE(orderLocationRefusal(location), std::nullopt);
  }
}

}  // namespace
