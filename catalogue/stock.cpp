// catalogue/stock.cpp: the figures, the valuation, the latest movements and a
// delivery of catalogue/stock.h. Values are made in whole cents per product,
// so the figure and the valuation table's rows add up to the same cent.
#include "catalogue/stock.h"

#include <algorithm>
#include <cmath>

#include "catalogue/products.h"
#include "core/money.h"
#include "core/text.h"

StockFigures stockFigures(const json& products) {
  StockFigures figures;
  if (!products.is_array()) return figures;
  long long inventoryCents = 0, retailCents = 0;
  for (const json& product : products) {
    double stock = num(product, "stock");
    // Rounded per product before adding. Three products with one piece each at a cost of 0.334
    // give 33 cents each, so 0.99 and not 1.00.
    inventoryCents += toCents(stock * num(product, "cost"));
    retailCents += toCents(stock * num(product, "price"));
    // Every status other than Ok counts, so products that have run out are included.
    if (stockStatus(product) != StockStatus::Ok) ++figures.belowReorder;
  }
  figures.inventoryValue = static_cast<double>(inventoryCents) / 100;
  figures.retailValue = static_cast<double>(retailCents) / 100;
  return figures;
}

std::vector<ValuationRow> stockValuation(const json& products) {
  std::vector<ValuationRow> rows;
  if (!products.is_array()) return rows;
  rows.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    double qty = num(products[i], "stock"), cost = num(products[i], "cost");
    // Keeps the position in the catalogue, since sorting separates the rows from their products.
    rows.push_back({i, qty, cost, roundMoney(qty * cost)});
  }
  // Highest value first; being stable, the sort leaves equal values in catalogue order.
  std::stable_sort(rows.begin(), rows.end(), [](const ValuationRow& a, const ValuationRow& b) { return a.value > b.value; });
  return rows;
}

// Reads the log from its end, newest first. The pointers lead into the log itself and hold only
// while it is unchanged.
std::vector<const json*> latestMovements(const json& stockLog, std::size_t count) {
  std::vector<const json*> latest;
  if (!stockLog.is_array()) return latest;
  for (auto movement = stockLog.rbegin(); movement != stockLog.rend() && latest.size() < count; ++movement)
    latest.push_back(&*movement);
  return latest;
}

// Only builds the changed product, the movement and the entry; storing them is left to the caller.
Result<Delivery> deliveryOf(const json& product, const json& form, const std::string& date) {
  std::optional<double> typed = decimalIn(text(form, "qty"));
  // Fractions are cut off: "3.7" becomes 3, while "0.9" and unreadable text become 0 and are
  // refused.
  double quantity = typed ? std::trunc(*typed) : 0;
  if (quantity < 1 || quantity > static_cast<double>(kMaxQuantity)) return Error{"Enter a valid quantity.", "qty"};
  long long units = static_cast<long long>(quantity);

  Delivery delivery;
  delivery.quantity = quantity;
  delivery.product = product;
  double balance = num(product, "stock") + quantity;
  delivery.product["stock"] = balance;
  std::string name = text(product, "name");
  delivery.movement = {{"date", date}, {"productId", product.value("id", json())}, {"productName", name},
                       {"type", "IN"}, {"qty", units}, {"ref", "Delivery"}, {"balance", balance}};

  double value = roundMoney(num(product, "cost") * quantity);
  // Goods without a cost get no entry. Otherwise both lines carry the same amount: 3 units at 2.50
  // debit and credit 7.50.
  if (value > 0.005) {
    // Bank payments too come out of 1000: the form does not say which bank.
    const char* credited = text(form, "paidFor") == "Credit" ? "2200" : "1000";
    delivery.entry = DeliveryEntry{name + " delivery x" + std::to_string(units),
                                   json::array({{{"account", "1300"}, {"debit", value}, {"credit", 0}},
                                                {{"account", credited}, {"debit", 0}, {"credit", value}}})};
  }
  return delivery;
}
