// hospitality/public_order.cpp: see public_order.h.
#include "hospitality/public_order.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "catalogue/products.h"
#include "core/text.h"
#include "hospitality/order_locations.h"

namespace {

// The page cuts to these limits in guestDetails, while the server refuses above them in
// readGuestOrder. The refusal texts spell the same numbers out, so a changed constant needs its
// sentence changed too.
constexpr std::size_t kMaxNameCharacters = 80, kMaxPhoneCharacters = 30, kMaxNotesCharacters = 500;
constexpr std::size_t kMaxOrderLines = 100;
constexpr long long kMaxLineQuantity = 999;

// The first `limit` characters (UTF-8 code points) of `text`.
std::string firstCharacters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A byte whose top bits are 10 continues a character, so only first bytes are counted and the
    // cut never splits one. With limit 1, "éa" (bytes C3 A9 61) counts at C3, skips A9 and stops
    // at 61, returning the two bytes of "é".
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (count++ == limit) return text.substr(0, at);
  }
  return text;
}

// Any category other than these two, an empty one included, is taxed at the full rate.
double catalogueVatRate(const json& product, double taxRate) {
  std::string category = text(product, "vatCategory");
  return category == "zero-rated" || category == "exempt" ? 0 : taxRate;
}

}  // namespace

void changeGuestCart(std::vector<GuestCartRow>& cart, const std::string& productId, int change) {
  for (auto row = cart.begin(); row != cart.end(); ++row) {
    if (row->productId != productId) continue;
    row->qty += change;
    // Erasing invalidates `row`, so the return that follows must stay directly after it.
    if (row->qty <= 0) cart.erase(row);
    return;
  }
  // Reached only when the product has no row: a minus then changes nothing, and a plus starts at 1
  // whatever the size of `change`.
  if (change > 0) cart.push_back({productId, 1});
}

// The pointer goes into `cart` itself, so it must not be kept across changeGuestCart, which may
// move or erase rows.
const GuestCartRow* guestCartRow(const std::vector<GuestCartRow>& cart, const std::string& productId) {
  for (const GuestCartRow& row : cart)
    if (row.productId == productId) return &row;
  return nullptr;
}

// Ids are compared as text, so a numeric id 12 in the catalogue matches the cart's "12". The
// result points into `catalogue` and lives only as long as it does.
const json* catalogueProduct(const json& catalogue, const std::string& productId) {
  const json& products = field(catalogue, "products");
  if (!products.is_array()) return nullptr;
  for (const json& product : products)
    if (product.is_object() && keyText(field(product, "id")) == productId) return &product;
  return nullptr;
}

PublicOrderTotals publicOrderTotals(const std::vector<GuestCartRow>& cart, const json& catalogue) {
  PublicOrderTotals totals;
  double taxRate = num(catalogue, "taxRate");
  for (const GuestCartRow& row : cart) {
    const json* product = catalogueProduct(catalogue, row.productId);
    if (!product) continue;
    // A quantity below 1 counts as 1. Two pieces at 50 with a rate of 16 add 100 to the subtotal
    // and 16 to the tax, giving a total of 116.
    double lineTotal = num(*product, "price") * static_cast<double>(std::max<long long>(row.qty, 1));
    totals.subtotal += lineTotal;
    totals.tax += lineTotal * catalogueVatRate(*product, taxRate) / 100;
  }
  totals.total = totals.subtotal + totals.tax;
  return totals;
}

GuestDetails guestDetails(const std::string& name, const std::string& phone, const std::string& notes) {
  // Trimming comes before cutting, so leading spaces don't use up the limit.
  return {firstCharacters(trim(name), kMaxNameCharacters), firstCharacters(trim(phone), kMaxPhoneCharacters),
          firstCharacters(trim(notes), kMaxNotesCharacters)};
}

json publicOrderBody(const std::vector<GuestCartRow>& cart, const GuestDetails& details) {
  json items = json::array();
  for (const GuestCartRow& row : cart) items.push_back({{"productId", row.productId}, {"qty", row.qty}});
  return {{"items", std::move(items)},
          {"customerName", details.customerName},
          {"customerPhone", details.customerPhone},
          {"notes", details.notes}};
}

// An attempt with a null body or an empty key never matches, which is how a cleared attempt gets
// the fresh key. Sending the same cart and details again returns the last key; raising one
// quantity from 2 to 3 makes the bodies differ and takes `freshKey`.
OrderAttempt nextOrderAttempt(const OrderAttempt& last, const json& body, const std::string& freshKey) {
  if (!last.body.is_null() && !last.key.empty() && last.body == body) return last;
  return {body, freshKey};
}

// Checks run from the items to the details to the key, and the first failure is returned, so a
// guest sees one problem at a time.
Result<GuestOrder> readGuestOrder(const json& body) {
  if (!body.is_object()) return Error{"Send the order as a JSON object."};
  const json& items = field(body, "items");
  if (!items.is_array() || items.empty()) return Error{"Add at least one item to the order."};
  if (items.size() > kMaxOrderLines) return Error{"An order has at most 100 lines."};
  GuestOrder order;
  for (const json& item : items) {
    const json& id = field(item, "productId");
    // Ids of other JSON types become empty text and are refused by the next check. The limit of
    // 100 there is in bytes, unlike the details' limits, which are in characters.
    std::string productId = id.is_string() || id.is_number() ? keyText(id) : "";
    if (productId.empty() || productId.size() > 100) return Error{"Every order line must name a product."};
    const json& qty = field(item, "qty");
    // Read as a double so that 2.0 passes as 2 while 2.5 is refused. The range check comes before
    // the cast to long long below, so the cast only meets whole numbers from 1 to 999.
    double quantity = qty.is_number() ? qty.get<double>() : 0;
    if (!qty.is_number() || quantity != std::floor(quantity) || quantity < 1 || quantity > kMaxLineQuantity)
      return Error{"Each quantity must be a whole number from 1 to 999."};
    order.items.push_back({productId, static_cast<long long>(quantity)});
  }
  // Ties each body member to its limit, its refusal and the GuestDetails field it fills, so one
  // loop checks all three.
  struct Limit {
    const char* member;
    std::size_t characters;
    const char* refusal;
    std::string GuestDetails::*target;
  };
  for (const Limit& limit :
       {Limit{"customerName", kMaxNameCharacters, "Your name has at most 80 characters.", &GuestDetails::customerName},
        Limit{"customerPhone", kMaxPhoneCharacters, "The phone number has at most 30 characters.",
              &GuestDetails::customerPhone},
        Limit{"notes", kMaxNotesCharacters, "Notes have at most 500 characters.", &GuestDetails::notes}}) {
    const json& value = field(body, limit.member);
    // Null is let through, as the details are optional; a number, list or object gets the same
    // refusal as a text that is too long.
    if (!value.is_null() && !value.is_string()) return Error{std::string(limit.refusal)};
    std::string trimmed = trim(text(body, limit.member));
    if (codePointCount(trimmed) > limit.characters) return Error{std::string(limit.refusal)};
    order.details.*limit.target = std::move(trimmed);
  }
  const json& key = field(body, "idempotency_key");
  // A key that isn't a string becomes empty and so fails the length check below.
  order.idempotencyKey = key.is_string() ? key.get<std::string>() : "";
  if (order.idempotencyKey.size() < 8 || order.idempotencyKey.size() > 100)
    return Error{"The order is missing its idempotency key."};
  return order;
}

// Lines are written in the order the guest sent them, so the same products in another order give a
// different text.
std::string guestOrderFingerprint(const GuestOrder& order) {
  json items = json::array();
  for (const GuestCartRow& row : order.items) items.push_back({row.productId, row.qty});
  return json{{"items", std::move(items)},
              {"customerName", order.details.customerName},
              {"customerPhone", order.details.customerPhone},
              {"notes", order.details.notes}}
      .dump();
}

bool publiclyListed(const json& product) { return product.is_object() && num(product, "price") > 0; }

// Name, price and VAT come from the shop's own records; the order supplies only ids and
// quantities. One unavailable line refuses the whole order rather than dropping that line.
Result<CartTotals> priceGuestOrder(const GuestOrder& order, const json& products, const json& settings) {
  std::vector<PricedLine> lines;
  for (const GuestCartRow& row : order.items) {
    const json* found = nullptr;
    if (products.is_array())
      for (const json& product : products)
        if (publiclyListed(product) && keyText(field(product, "id")) == row.productId) {
          found = &product;
          break;
        }
    if (!found) return Error{"This item is no longer available: " + row.productId + "."};
    PricedLine line;
    // Takes the catalogue's own id value instead of the text the guest sent.
    line.productId = found->at("id");
    line.name = text(*found, "name");
    line.price = num(*found, "price");
    line.qty = row.qty;
    line.vatCategory = vatCategoryOf(*found);
    line.vatRate = productVatRate(*found, settings);
    // Comes after the price, quantity and VAT fields are filled, so the line is complete when it
    // is priced.
    priceLine(line);
    lines.push_back(std::move(line));
  }
  return totalsOfLines(std::move(lines), 0);
}

std::string qrOrderNumber(long long number) {
  char digits[32];
  // The width of 4 is a minimum: 7 gives "Q-0007" and 12345 gives "Q-12345". The buffer holds any
  // long long, which needs at most 20 characters and the end mark.
  std::snprintf(digits, sizeof digits, "%04lld", number);
  return std::string("Q-") + digits;
}

json guestLiveOrder(const std::string& orderNo, const std::string& locationName, const GuestOrder& order,
                    const CartTotals& totals, const std::string& createdAt) {
  json items = json::array();
  for (const PricedLine& line : totals.lines)
    items.push_back({{"productId", line.productId}, {"name", line.name}, {"price", line.price},
                     {"qty", line.qty}, {"lineTotal", line.lineTotal}, {"vatCategory", line.vatCategory},
                     {"vatRate", line.vatRate}, {"lineTax", line.lineTax}});
  // Stored as JSON text inside the order's `notes`, so a reader must parse that member a second
  // time to get the name, phone and notes.
  json notes = {{"customerName", order.details.customerName},
                {"customerPhone", order.details.customerPhone},
                {"notes", order.details.notes}};
  return {{"order_no", orderNo},      {"table_ref", locationName}, {"source", "QR"},
          {"status", "NEW"},          {"waiter", ""},              {"notes", notes.dump()},
          {"items", std::move(items)}, {"subtotal", totals.subtotal}, {"tax", totals.tax},
          {"total", totals.total},    {"created_at", createdAt}};
}

std::optional<std::string> orderLocationRefusal(const json& location) {
  if (!location.is_object()) return "An order location must be a JSON object.";
  std::string name = trim(text(location, "name"));
  if (name.empty() || codePointCount(name) > kMaxOrderLocationName)
    return "An order location needs a name of 1 to 80 characters.";
  std::string token = text(location, "token");
  // An empty token passes this test, since all_of is true for no characters; the length check
  // below is what refuses it.
  bool lowerHex = std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (token.size() != 32 || !lowerHex)
    return "An order location's token must be 32 lower-case hexadecimal digits.";
  std::string type = text(location, "type");
  if (type != "TABLE" && type != "SHOP") return "An order location's type must be TABLE or SHOP.";
  return std::nullopt;
}
