// cartTotals over small catalogues: VAT added per line by category, every
// figure in cents (each line's total and tax rounded, the invoice's the sums
// of them), the discount taken from the VAT-inclusive gross, the VAT charged
// on what the customer pays, the discount field's refusals, lines of
// deleted products; and the cart's figures as money() shows them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/money.h"
#include "selling/cart.h"

namespace {

// Builds a catalogue record with a stock of 10. Without a category the vatCategory field is left
// out altogether, which is how the tests reach the default that counts a product as standard; pass
// a string, even an unknown one, to store it.
json product(int id, double price, const char* vatCategory = nullptr) {
  json record = {{"id", id}, {"barcode", "P0000" + std::to_string(id)}, {"name", "Item " + std::to_string(id)},
                 {"price", price}, {"stock", 10}};
  if (vatCategory) record["vatCategory"] = vatCategory;
  return record;
}

// One row of the table below: the cart and settings that go in, then the figures expected out.
struct Case {
  const char* name;
  json products;
  std::vector<CartLine> cart;
  json taxRate;  // null: the setting is absent
  double discountPct;
  // pctKept is the discount cartTotals reports back after limiting it to 0 to 100, so it differs
  // from discountPct in the rows with 150 and -5.
  double subtotal, tax, discountAmt, total, pctKept;
  // Cart lines whose product is still in the catalogue; the others get no priced line.
  std::size_t pricedLines;
};

}  // namespace

TEST(CartTotals, AddVatPerLineAndTakeTheRoundedDiscountOffTheGross) {
  // The standard line is 2 × 100 = 200 with 32 VAT and the exempt one 50 with none, so the gross
  // is 282. Ten percent of that is 28.2, which leaves 253.8.
  json worked = json::array({product(1, 100), product(2, 50, "exempt")});
  std::vector<CartLine> workedCart = {{1, 2}, {2, 1}};
  for (const Case& c : {
           // Rounding in numbers: 3 × 99.99 = 299.97, whose 16% is 47.9952 and becomes 48. As
           // binary doubles 0.1 + 0.2 is not exactly 0.3, so the subtotal must be rounded to
           // match. One percent of 12.5 is 0.125, which becomes 0.13 and leaves 12.37.
           Case{"worked example", worked, workedCart, 16, 10, 250, 32, 28.2, 253.8, 10, 2},
           Case{"each line's tax in cents", json::array({product(1, 99.99)}), {{1, 3}}, 16, 0, 299.97, 48, 0, 347.97, 0, 1},
           Case{"sums of cents never drift", json::array({product(1, 0.1, "exempt"), product(2, 0.2, "exempt")}),
                {{1, 1}, {2, 1}}, 16, 0, 0.3, 0, 0, 0.3, 0, 2},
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
    // A null rate leaves the key out of the settings, so an absent rate is tested apart from a
    // rate of 0.
    if (!c.taxRate.is_null()) settings["taxRate"] = c.taxRate;
    CartTotals totals = cartTotals(c.cart, c.products, indexProducts(c.products), settings, c.discountPct);
    // Every figure is in cents, so each compares exactly.
    EXPECT_EQ(totals.subtotal, c.subtotal);
    EXPECT_EQ(totals.tax, c.tax);
    // The expected sum is rounded too, since adding two cent figures as doubles can leave a tiny
    // remainder that would fail an exact comparison.
    EXPECT_EQ(totals.grossBeforeDiscount, roundMoney(c.subtotal + c.tax));
    EXPECT_EQ(totals.discountAmt, c.discountAmt);
    EXPECT_EQ(totals.total, c.total);
    EXPECT_GE(totals.total, 0);
    // The percentage is reported even when nothing could be priced: the cart of deleted products
    // keeps its 50 while every amount is 0.
    EXPECT_EQ(totals.discountPct, c.pctKept);
    EXPECT_EQ(totals.lines.size(), c.pricedLines);
  }
}

TEST(CartTotals, PricedLinesKeepCartOrderAndEachLinesVat) {
  json products = json::array({product(1, 100), product(2, 50, "exempt"), product(3, 20, "zero-rated")});
  // The cart runs 3, 1, 2 while the catalogue runs 1, 2, 3, so lines returned in catalogue order
  // would fail the checks below.
  CartTotals totals = cartTotals({{3, 1}, {1, 2}, {2, 1}}, products, indexProducts(products), {{"taxRate", 16}}, 0);
  // Stops the test here if a line is missing, because the indexing below would otherwise read past
  // the end.
  ASSERT_EQ(totals.lines.size(), 3u);
  const PricedLine& first = totals.lines[0];
  EXPECT_EQ(first.productId, 3);
  EXPECT_EQ(first.name, "Item 3");
  EXPECT_EQ(first.vatCategory, "zero-rated");
  // The shop's rate is 16, yet a zero-rated line carries 0: the rate on a line is the one applied
  // to it, not the shop's setting.
  EXPECT_EQ(first.vatRate, 0);
  const PricedLine& standard = totals.lines[1];
  EXPECT_EQ(standard.productId, 1);
  EXPECT_EQ(standard.vatCategory, "standard");  // none stored counts as standard
  EXPECT_EQ(standard.qty, 2);
  EXPECT_EQ(standard.lineTotal, 200);
  EXPECT_EQ(standard.vatRate, 16);
  // 2 × 100 = 200 at 16% is 32, the line's tax before any discount.
  EXPECT_EQ(standard.lineTax, 32);
  EXPECT_EQ(totals.lines[2].vatCategory, "exempt");
}

// The VAT posted is the VAT in what the customer pays: each line's tax ×
// total ÷ gross, rounded per line; the total itself is unchanged.
TEST(CartTotals, VatIsChargedOnTheDiscountedValueLineByLine) {
  // lineVat holds the expected VAT of each priced line in cart order, and vatCharged their sum.
  struct VatCase { const char* name; json products; std::vector<CartLine> cart; double discountPct;
                   double total; std::vector<double> lineVat; double vatCharged; };
  for (const auto& c : {
           // In the second row the taxes are 16 and 5.33 on a subtotal of 133.32, so the gross is
           // 154.65. Seven percent is 10.83 in cents, leaving 143.82. Then 16 × 143.82 ÷ 154.65
           // gives 14.88 and 5.33 × 143.82 ÷ 154.65 gives 4.96, together 19.84.
           VatCase{"worked example: 32 × 253.8 ÷ 282", json::array({product(1, 100), product(2, 50, "exempt")}),
                   {{1, 2}, {2, 1}}, 10, 253.8, {28.8, 0}, 28.8},
           VatCase{"rounded per line", json::array({product(1, 99.99), product(2, 33.33)}), {{1, 1}, {2, 1}}, 7,
                   143.82, {14.88, 4.96}, 19.84},
           VatCase{"no discount: the lines' own tax", json::array({product(1, 99.99)}), {{1, 3}}, 0, 347.97, {48}, 48},
           VatCase{"everything off: no VAT", json::array({product(1, 100)}), {{1, 1}}, 100, 0, {0}, 0},
       }) {
    SCOPED_TRACE(c.name);
    CartTotals totals = cartTotals(c.cart, c.products, indexProducts(c.products), {{"taxRate", 16}}, c.discountPct);
    EXPECT_EQ(totals.total, c.total);
    // The loop below indexes both lists with one counter, so their lengths must agree first.
    ASSERT_EQ(totals.lines.size(), c.lineVat.size());
    for (std::size_t i = 0; i < c.lineVat.size(); ++i) EXPECT_EQ(totals.lines[i].vatCharged, c.lineVat[i]) << i;
    EXPECT_EQ(totals.vatCharged, c.vatCharged);
  }
}

TEST(CartDiscount, TheFieldRefusesWhatNoShopMeansInWords) {
  // An empty pct means the text is refused with the words in refusal; otherwise refusal is not
  // looked at.
  struct TextCase { const char* text; std::optional<double> pct; const char* refusal; };
  // Spaces around the number are ignored, a blank field means no discount, and 100 itself is still
  // accepted. "inf" is refused as not being a number and not as being above 100.
  for (auto c : {TextCase{"10", 10, ""}, TextCase{" 12.5 ", 12.5, ""}, TextCase{"", 0, ""}, TextCase{"100", 100, ""},
                 TextCase{"150", {}, "The discount cannot be more than 100%."},
                 TextCase{"-5", {}, "The discount cannot be below 0%."},
                 TextCase{"abc", {}, "The discount must be a number of percent, from 0 to 100."},
                 TextCase{"inf", {}, "The discount must be a number of percent, from 0 to 100."}}) {
    SCOPED_TRACE(c.text);
    Result<double> read = discountPctField(c.text);
    // Must hold before going on: the branches below read either the value or the error, and only
    // one of them is there.
    ASSERT_EQ(bool(read), c.pct.has_value());
    if (read) {
      EXPECT_EQ(*read, *c.pct);
    } else {
      EXPECT_EQ(read.error().message, c.refusal);
    }
  }
}

// The general cases of money() live with roundMoney (tests/accounting);
// these are the cart's own figures as the panel shows them.
TEST(Money, ShowsTheCartsFigures) {
  json settings = {{"currency", "KSh"}};
  struct MoneyCase { const char* name; double amount; const char* shown; };
  // 0.125 is exact in binary and rounds up. 1.005 is stored slightly below its decimal, so plain
  // rounding of the stored value would show 1; 1.01 is expected. -0.004 rounds to zero and must
  // not show a minus sign. Whole amounts show no decimals, and 1234.5 keeps just one.
  for (auto c : {MoneyCase{"total of three at 99.99", 347.97, "KSh 347.97"},
                 MoneyCase{"their tax", 48, "KSh 48"},
                 MoneyCase{"half a cent up", 0.125, "KSh 0.13"},
                 MoneyCase{"a half stored below its decimal", 1.005, "KSh 1.01"},
                 MoneyCase{"change short by less than a cent", -0.004, "KSh 0"},
                 MoneyCase{"grouping, one decimal", 1234.5, "KSh 1,234.5"},
                 MoneyCase{"whole shillings", 60, "KSh 60"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(money(c.amount, settings), c.shown);
  }
}
