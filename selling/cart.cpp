// selling/cart.cpp: cartTotals (see selling/cart.h).
#include "selling/cart.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/money.h"
#include "core/text.h"

double clampDiscountPct(double pct) {
  if (!std::isfinite(pct)) return 0;
  return std::clamp(pct, 0.0, 100.0);
}

double discountPctFromText(std::string_view text) { return clampDiscountPct(decimalIn(text).value_or(0)); }

CartTotals cartTotals(const std::vector<CartLine>& cart, const json& products, const ProductIndex& index,
                      const json& settings, double discountPct) {
  CartTotals totals;
  for (const CartLine& line : cart) {
    const json* product = findProduct(products, index, line.productId);
    if (!product) continue;
    PricedLine priced;
    priced.productId = product->contains("id") ? product->at("id") : line.productId;
    priced.name = text(*product, "name");
    priced.price = num(*product, "price");
    priced.qty = line.qty;
    priced.lineTotal = priced.price * static_cast<double>(line.qty);
    priced.vatCategory = vatCategoryOf(*product);
    priced.vatRate = productVatRate(*product, settings);
    priced.lineTax = priced.lineTotal * priced.vatRate / 100;
    totals.subtotal += priced.lineTotal;
    totals.tax += priced.lineTax;
    totals.lines.push_back(std::move(priced));
  }
  totals.discountPct = clampDiscountPct(discountPct);
  totals.grossBeforeDiscount = totals.subtotal + totals.tax;
  totals.discountAmt = roundMoney(totals.grossBeforeDiscount * totals.discountPct / 100);
  totals.total = std::max(0.0, totals.grossBeforeDiscount - totals.discountAmt);
  return totals;
}
