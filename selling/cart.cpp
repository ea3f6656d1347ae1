// selling/cart.cpp: cartTotals (see selling/cart.h). Sums are kept in whole
// cents, so an invoice of many lines never drifts off its cents.
#include "selling/cart.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/money.h"
#include "core/text.h"

// The finiteness test must come first: std::clamp hands a NaN straight back, since its comparisons
// with NaN are false. Infinity also becomes 0 here, not 100.
double clampDiscountPct(double pct) {
  if (!std::isfinite(pct)) return 0;
  return std::clamp(pct, 0.0, 100.0);
}

Result<double> discountPctField(std::string_view text) {
  if (trim(text).empty()) return 0.0;
  std::optional<double> pct = decimalIn(text);
  if (!pct) return Error{"The discount must be a number of percent, from 0 to 100."};
  if (*pct < 0) return Error{"The discount cannot be below 0%."};
  if (*pct > 100) return Error{"The discount cannot be more than 100%."};
  return *pct;
}

// The tax is worked from the already rounded lineTotal, so the order of the two steps matters. At
// 99.99 × 3 and 16%, lineTotal is 299.97 and the tax 47.9952 becomes 48.00.
void priceLine(PricedLine& line) {
  line.lineTotal = roundMoney(line.price * static_cast<double>(line.qty));
  line.lineTax = roundMoney(line.lineTotal * line.vatRate / 100);
}

// The lines come in by value because their vatCharged is filled in here; the caller's own copy
// keeps the old figures.
CartTotals totalsOfLines(std::vector<PricedLine> lines, double discountPct) {
  CartTotals totals;
  long long subtotalCents = 0, taxCents = 0;
  for (const PricedLine& line : lines) {
    subtotalCents += toCents(line.lineTotal);
    taxCents += toCents(line.lineTax);
  }
  totals.subtotal = static_cast<double>(subtotalCents) / 100;
  totals.tax = static_cast<double>(taxCents) / 100;
  totals.grossBeforeDiscount = static_cast<double>(subtotalCents + taxCents) / 100;
  totals.discountPct = clampDiscountPct(discountPct);
  totals.discountAmt = roundMoney(totals.grossBeforeDiscount * totals.discountPct / 100);
  totals.total = std::max(0.0, roundMoney(totals.grossBeforeDiscount - totals.discountAmt));
  // The taxable value is what was charged: each line's VAT shrinks with the
  // discount in proportion, rounded per line.
  long long vatCents = 0;
  // Two lines of 100.00 with 16.00 tax each and a 10% discount give a gross of 232.00 and a total
  // of 208.80, so each line carries 16.00 × 208.80 ÷ 232.00 = 14.40. A gross of 0 would divide by
  // zero, so its lines carry none.
  for (PricedLine& line : lines) {
    line.vatCharged =
        totals.grossBeforeDiscount > 0 ? roundMoney(line.lineTax * totals.total / totals.grossBeforeDiscount) : 0;
    vatCents += toCents(line.vatCharged);
  }
  totals.vatCharged = static_cast<double>(vatCents) / 100;
  totals.lines = std::move(lines);
  return totals;
}

CartTotals cartTotals(const std::vector<CartLine>& cart, const json& products, const ProductIndex& index,
                      const json& settings, double discountPct) {
  std::vector<PricedLine> lines;
  for (const CartLine& line : cart) {
    const json* product = findProduct(products, index, line.productId);
    if (!product) continue;
    PricedLine priced;
    // The catalogue's own id is preferred; the cart line's id stands in when the product record
    // has none.
    priced.productId = product->contains("id") ? product->at("id") : line.productId;
    priced.name = text(*product, "name");
    priced.price = num(*product, "price");
    priced.qty = line.qty;
    priced.vatCategory = vatCategoryOf(*product);
    priced.vatRate = productVatRate(*product, settings);
    priceLine(priced);
    lines.push_back(std::move(priced));
  }
  return totalsOfLines(std::move(lines), discountPct);
}
