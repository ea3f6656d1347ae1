// hospitality/public_order.h: a guest's order from the public ordering page,
// both ends of it. The page keeps the guest cart in memory, totals it as the
// till does without discounts (amounts not cut to cents: the server prices
// the order itself) and builds the body it sends; the shop server reads that
// body back with the same limits, prices it from its own catalogue and
// records it as a live order (collection `liveOrders`, identity `order_no`,
// written only by the public order routes). Pure: no host, no store.
//
// Live order from a guest: {order_no ("Q-" and at least 4 digits),
// table_ref (the location's name), source "QR", status "NEW", waiter "",
// notes (JSON text of customerName, customerPhone, notes), items (the priced
// lines: productId, name, price, qty, lineTotal, vatCategory, vatRate,
// lineTax), subtotal, tax, total, created_at}.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "selling/cart.h"

struct GuestCartRow {
  std::string productId;  // the catalogue product's id as text
  long long qty = 1;
};

// The cart after pressing "Add to order" (+1) or "−" (−1) on `productId`: a
// product not yet in it comes in with quantity 1; otherwise the change is
// added and a quantity of 0 or less takes the row out.
void changeGuestCart(std::vector<GuestCartRow>& cart, const std::string& productId, int change);
// The cart row of `productId`; nothing when it is not in the cart.
const GuestCartRow* guestCartRow(const std::vector<GuestCartRow>& cart, const std::string& productId);

// The catalogue product whose `id` reads as `productId`; null when none.
const json* catalogueProduct(const json& catalogue, const std::string& productId);

// Prices before VAT; VAT per line at the catalogue's `taxRate`, 0 for
// zero-rated and exempt products; rows whose product left the catalogue are
// skipped. Not cut to cents.
struct PublicOrderTotals {
  double subtotal = 0, tax = 0, total = 0;
};
PublicOrderTotals publicOrderTotals(const std::vector<GuestCartRow>& cart, const json& catalogue);

// The guest's optional details, trimmed and cut to their limits in
// characters (80, 30, 500).
struct GuestDetails {
  std::string customerName, customerPhone, notes;
};
GuestDetails guestDetails(const std::string& name, const std::string& phone, const std::string& notes);

// The body sent, without its key: items (productId as text, qty), the details.
json publicOrderBody(const std::vector<GuestCartRow>& cart, const GuestDetails& details);

// The key an attempt carries: the last attempt's key while the body is the
// same (a retry after a lost reply is the same order), else `freshKey`.
struct OrderAttempt {
  json body;  // null: no attempt waiting
  std::string key;
};
OrderAttempt nextOrderAttempt(const OrderAttempt& last, const json& body, const std::string& freshKey);

// --- The shop server's side --------------------------------------------------

// An order as the server reads it: 1 to 100 lines, each a product id as text
// (a number is read as its text) and a whole quantity from 1 to 999; the
// details at most 80, 30 and 500 characters after trimming; an
// idempotency_key of 8 to 100 characters. Refusals name the problem in words
// a guest can act on.
struct GuestOrder {
  std::vector<GuestCartRow> items;
  GuestDetails details;
  std::string idempotencyKey;
};
Result<GuestOrder> readGuestOrder(const json& body);

// The order's canonical text, the same for the same order whatever its
// key: what a replayed key is compared with.
std::string guestOrderFingerprint(const GuestOrder& order);

// The order priced from the shop's `products` and `settings` (cartTotals,
// no discount): refused "This item is no longer available: {id}." when a
// line names a product that is not in the public catalogue (priced above 0).
Result<CartTotals> priceGuestOrder(const GuestOrder& order, const json& products, const json& settings);

// "Q-" followed by `number`, zero-filled to 4 digits.
std::string qrOrderNumber(long long number);

// The live order recorded for the guest's order at `locationName`.
json guestLiveOrder(const std::string& orderNo, const std::string& locationName, const GuestOrder& order,
                    const CartTotals& totals, const std::string& createdAt);

// Whether the product is listed in the public catalogue: priced above 0.
bool publiclyListed(const json& product);

// Why the shop server refuses an order location record: not an object, a
// name empty or over 80 characters, a token that is not 32 lower-case hex
// digits, a type other than TABLE or SHOP. None when it is sound.
std::optional<std::string> orderLocationRefusal(const json& location);
