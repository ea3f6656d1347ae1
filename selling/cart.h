// selling/cart.h: the till's cart and `cartTotals`, the one computation of
// the amount due that the cart panel, cash checkout and the M-Pesa prompt
// all use. Pure: the catalogue, its index and the settings are parameters.
// Prices are before VAT; VAT is added per line; the discount is taken from
// the VAT-inclusive gross, so it lowers the total but never the tax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/products.h"
#include "core/json.h"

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
  double lineTax = 0;  // lineTotal × vatRate ÷ 100
};

struct CartTotals {
  double subtotal = 0, tax = 0, grossBeforeDiscount = 0;
  double discountPct = 0, discountAmt = 0;
  double total = 0;  // amount due, never below 0
  std::vector<PricedLine> lines;
};

// A discount percentage as the field gives it: unreadable text gives 0, then
// limited to 0–100.
double clampDiscountPct(double pct);
double discountPctFromText(std::string_view text);

// Lines whose product no longer exists are skipped: they add nothing. Only
// the discount is rounded (to cents); the other sums are kept as computed.
CartTotals cartTotals(const std::vector<CartLine>& cart, const json& products, const ProductIndex& index,
                      const json& settings, double discountPct);
