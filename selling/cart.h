// selling/cart.h: the till's cart and `cartTotals`, the one computation of
// the amount due that the cart panel, cash checkout, the M-Pesa prompt and
// the shop server (reading a sale's lines back) all use. Pure: the
// catalogue, its index and the settings are parameters.
// Prices are before VAT; VAT is added per line; the discount is taken from
// the VAT-inclusive gross, so it lowers the total the customer pays. Every
// amount is rounded to cents when it is made: each line's total and tax,
// the discount, and the VAT each line carries in what was charged; the
// invoice's figures are sums of those rounded amounts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/products.h"
#include "core/json.h"
#include "core/result.h"

struct CartLine {
  json productId;  // the product's id as the catalogue stores it
  long long qty = 1;
};

struct PricedLine {
  json productId;
  std::string name;  // the product's name at the time
  double price = 0;  // unit price before VAT
  long long qty = 0;
  double lineTotal = 0;  // price × qty
  std::string vatCategory;
  double vatRate = 0;  // percent
  double lineTax = 0;  // lineTotal × vatRate ÷ 100: the VAT of the undiscounted line
  // The VAT contained in what the customer pays for this line: lineTax ×
  // invoice total ÷ (subtotal + tax). What is posted, printed and reported.
  double vatCharged = 0;
};

struct CartTotals {
  double subtotal = 0, tax = 0, grossBeforeDiscount = 0;
  double discountPct = 0, discountAmt = 0;
  double total = 0;       // amount due, never below 0
  double vatCharged = 0;  // the lines' vatCharged added up; the rest of the total is revenue
  std::vector<PricedLine> lines;
};

// A discount percentage limited to 0–100 (not a number gives 0).
double clampDiscountPct(double pct);
// The discount field checked where it is typed: empty is no discount; text
// that is not a number, below 0 or above 100 is refused in words.
Result<double> discountPctField(std::string_view text);

// The line's total and tax from its price, quantity and rate, in cents.
void priceLine(PricedLine& line);
// The invoice over priced lines (priceLine done) and a discount percentage
// (limited to 0–100): sums, the discount, the total and each line's
// vatCharged.
CartTotals totalsOfLines(std::vector<PricedLine> lines, double discountPct);

// Lines whose product no longer exists are skipped: they add nothing.
CartTotals cartTotals(const std::vector<CartLine>& cart, const json& products, const ProductIndex& index,
                      const json& settings, double discountPct);
