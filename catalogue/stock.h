// catalogue/stock.h: stock on hand, what it is worth, and a delivery booked
// in. Pure: the catalogue and the stock log are parameters; the Stock screen
// and its handler live in catalogue/stock_view.cpp.
//
// Stock is valued at each product's present unit cost, which stands in for a
// weighted average: booking in never changes a cost. The log is read from its
// end only, so a long history costs the screen nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// The stock movement, one record of the append-only collection `stockLog`,
// written by sales ("OUT", "Invoice #{ref}"), returns ("IN", "Return of
// Invoice #{ref}"), deliveries booked in ("IN", "Delivery") and accepted
// goods-received notes ("IN", the note's number); never changed or removed:
//   date         the moment, ISO 8601 UTC
//   productId    the product moved; productName its name at that moment
//   type         "IN" (stock up) or "OUT" (stock down)
//   qty          units moved, above 0 (a delivery may weigh fractions)
//   ref          what caused it
//   balance      the product's stock after it, as the writing device saw it
//                (null when a returned product no longer exists); the
//                product's stock itself is the server's sum of changes
//   uid          its identity
inline constexpr std::size_t kLatestMovements = 30;

struct StockFigures {
  double inventoryValue = 0;  // stock × cost over every product
  double retailValue = 0;     // stock × price
  std::size_t belowReorder = 0;  // products whose stock status is not "ok"
};
// A missing stock, cost or price counts as 0; negative stock (oversold)
// lowers the values. Both values are rounded to cents.
StockFigures stockFigures(const json& products);

struct ValuationRow {
  std::size_t position;  // in the catalogue
  double qty, unitCost, value;
};
// One row per product, the highest value first; equal values keep the
// catalogue's order.
std::vector<ValuationRow> stockValuation(const json& products);

// The newest `count` movements of the log, newest first (the log's order is
// the order they were recorded in).
std::vector<const json*> latestMovements(const json& stockLog, std::size_t count = kLatestMovements);

struct DeliveryEntry {
  std::string ref;  // "{name} delivery x{qty}"
  json lines;       // Dr 1300 Inventory, Cr 2200 (on credit) or 1000 (cash or bank)
};
struct Delivery {
  json product;       // as it stands after the delivery: its stock raised, its cost unchanged
  double quantity = 0;  // the signed stock change, whole units above 0
  json movement;      // the "IN" movement, reference "Delivery"
  std::optional<DeliveryEntry> entry;  // none when the delivery is worth no cent (no cost)
};
// The delivery the booking form (`qty`, `paidFor` "Cash" or "Credit") makes
// of `product` at `date`. The quantity is read as whole units, cut towards
// zero (2.9 books 2); missing, below 1 or above the largest count a product
// holds, it is refused with "Enter a valid quantity.".
Result<Delivery> deliveryOf(const json& product, const json& form, const std::string& date);
