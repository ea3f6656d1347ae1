// cartTotals over small catalogues: VAT added per line by category, the
// discount taken from the VAT-inclusive gross and the only figure rounded,
// limits on the discount, lines of deleted products; and the cart's figures
// as money() shows them.
#include <gtest/gtest.h>

#include <vector>

#include "core/money.h"
#include "selling/cart.h"

namespace {

json product(int id, double price, const char* vatCategory = nullptr) {
  json record = {{"id", id}, {"barcode", "P0000" + std::to_string(id)}, {"name", "Item " + std::to_string(id)},
                 {"price", price}, {"stock", 10}};
  if (vatCategory) record["vatCategory"] = vatCategory;
  return record;
}

struct Case {
  const char* name;
  json products;
  std::vector<CartLine> cart;
  json taxRate;  // null: the setting is absent
  double discountPct;
  double subtotal, tax, discountAmt, total, pctKept;
  std::size_t pricedLines;
};

}  // namespace

TEST(CartTotals, AddVatPerLineAndTakeTheRoundedDiscountOffTheGross) {
  json worked = json::array({product(1, 100), product(2, 50, "exempt")});
  std::vector<CartLine> workedCart = {{1, 2}, {2, 1}};
  for (const Case& c : {
           Case{"worked example", worked, workedCart, 16, 10, 250, 32, 28.2, 253.8, 10, 2},
           Case{"unrounded sums", json::array({product(1, 99.99)}), {{1, 3}}, 16, 0, 299.97, 47.9952, 0, 347.9652, 0, 1},
           Case{"half a cent of discount rounds up", json::array({product(1, 12.5, "zero-rated")}), {{1, 1}}, 16, 1,
                12.5, 0, 0.13, 12.37, 1, 1},
           Case{"a discount above 100 is 100", worked, workedCart, 16, 150, 250, 32, 282, 0, 100, 2},
           Case{"a negative discount is none", worked, workedCart, 16, -5, 250, 32, 0, 282, 0, 2},
           Case{"no rate charges no VAT", json::array({product(1, 100, "standard")}), {{1, 2}}, 0, 0, 200, 0, 0, 200, 0, 1},
           Case{"an absent rate charges no VAT", json::array({product(1, 100)}), {{1, 2}}, nullptr, 0, 200, 0, 0, 200, 0, 1},
           Case{"an unknown category is charged at the shop rate", json::array({product(1, 100, "luxury")}), {{1, 1}}, 16, 0,
                100, 16, 0, 116, 0, 1},
           Case{"a deleted product adds nothing", worked, {{1, 2}, {99, 5}}, 16, 0, 200, 32, 0, 232, 0, 1},
           Case{"only deleted products", worked, {{99, 5}}, 16, 50, 0, 0, 0, 0, 50, 0},
       }) {
    SCOPED_TRACE(c.name);
    json settings = json::object();
    if (!c.taxRate.is_null()) settings["taxRate"] = c.taxRate;
    CartTotals totals = cartTotals(c.cart, c.products, indexProducts(c.products), settings, c.discountPct);
    EXPECT_NEAR(totals.subtotal, c.subtotal, 1e-9);
    EXPECT_NEAR(totals.tax, c.tax, 1e-9);
    EXPECT_NEAR(totals.grossBeforeDiscount, c.subtotal + c.tax, 1e-9);
    EXPECT_EQ(totals.discountAmt, c.discountAmt);  // rounded to cents: exact
    EXPECT_NEAR(totals.total, c.total, 1e-9);
    EXPECT_GE(totals.total, 0);
    EXPECT_EQ(totals.discountPct, c.pctKept);
    EXPECT_EQ(totals.lines.size(), c.pricedLines);
  }
}

TEST(CartTotals, PricedLinesKeepCartOrderAndEachLinesVat) {
  json products = json::array({product(1, 100), product(2, 50, "exempt"), product(3, 20, "zero-rated")});
  CartTotals totals = cartTotals({{3, 1}, {1, 2}, {2, 1}}, products, indexProducts(products), {{"taxRate", 16}}, 0);
  ASSERT_EQ(totals.lines.size(), 3u);
  const PricedLine& first = totals.lines[0];
  EXPECT_EQ(first.productId, 3);
  EXPECT_EQ(first.name, "Item 3");
  EXPECT_EQ(first.vatCategory, "zero-rated");
  EXPECT_EQ(first.vatRate, 0);
  const PricedLine& standard = totals.lines[1];
  EXPECT_EQ(standard.productId, 1);
  EXPECT_EQ(standard.vatCategory, "standard");  // none stored counts as standard
  EXPECT_EQ(standard.qty, 2);
  EXPECT_EQ(standard.lineTotal, 200);
  EXPECT_EQ(standard.vatRate, 16);
  EXPECT_EQ(standard.lineTax, 32);
  EXPECT_EQ(totals.lines[2].vatCategory, "exempt");
}

TEST(CartDiscount, FieldTextReadsAsAPercentWithinLimits) {
  struct TextCase { const char* text; double pct; };
  for (auto c : {TextCase{"10", 10}, TextCase{" 12.5 ", 12.5}, TextCase{"", 0}, TextCase{"abc", 0}, TextCase{"150", 100},
                 TextCase{"-5", 0}, TextCase{"nan", 0}, TextCase{"inf", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(discountPctFromText(c.text), c.pct);
  }
}

// The general cases of money() live with roundMoney (tests/accounting);
// these are the cart's own figures as the panel shows them.
TEST(Money, ShowsTheCartsFigures) {
  json settings = {{"currency", "KSh"}};
  struct MoneyCase { const char* name; double amount; const char* shown; };
  for (auto c : {MoneyCase{"total of three at 99.99", 347.9652, "KSh 347.97"},
                 MoneyCase{"their tax", 47.9952, "KSh 48"},
                 MoneyCase{"half a cent up", 0.125, "KSh 0.13"},
                 MoneyCase{"a half stored below its decimal", 1.005, "KSh 1.01"},
                 MoneyCase{"change short by less than a cent", -0.004, "KSh 0"},
                 MoneyCase{"grouping, one decimal", 1234.5, "KSh 1,234.5"},
                 MoneyCase{"whole shillings", 60, "KSh 60"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(money(c.amount, settings), c.shown);
  }
}
