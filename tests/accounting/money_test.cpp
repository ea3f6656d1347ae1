// The one rounding of money to cents, at the binary fractions that trip a
// plain ×100 and round; amounts as shown, huge ones included; the one check
// of a typed amount.
#include <gtest/gtest.h>

#include <cmath>

#include "core/money.h"

// Results are compared exactly, so roundMoney has to return the very double that the decimal
// literal reads as. 1.005 is held as about 1.00499999999999989; times 100 that is
// 100.49999999999999, which a plain round takes down to 1.00 where 1.01 is expected. A tie moves
// towards plus infinity, so -1.005 gives -1.0, while -1.006 is past the half and gives -1.01.
TEST(RoundMoney, RoundsHalvesUpAsTheDecimalReads) {
  struct Case { const char* name; double value; double expected; };
  for (auto c : {
           Case{"whole cents stay", 12.34, 12.34},
           Case{"below a half goes down", 1.004, 1.0},
           Case{"a half cent stored just below goes up", 1.005, 1.01},
           Case{"another such half", 1.255, 1.26},
           Case{"and another", 8.345, 8.35},
           Case{"a half stored just above goes up", 2.675, 2.68},
           Case{"large amounts keep their cents", 123456.785, 123456.79},
           Case{"a sum that misses its decimal", 0.1 + 0.2, 0.3},
           Case{"rounds up into the next unit", 99.995, 100.0},
           Case{"negative half goes towards plus infinity", -1.005, -1.0},
           Case{"negative below a half goes away from zero", -1.006, -1.01},
           Case{"negative half stored just below", -1.025, -1.02},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roundMoney(c.value), c.expected);
  }
}

TEST(RoundMoney, NothingRoundedToZeroShowsAMinusSign) {
  // -0.005 is a tie that goes up to zero, and -0.0 arrives with its sign already set.
  for (double value : {-0.004, -0.005, -0.0, 0.001}) {
    SCOPED_TRACE(value);
    double rounded = roundMoney(value);
    EXPECT_EQ(rounded, 0.0);
    // -0.0 == 0.0 holds, so the comparison above would pass a negative zero; the sign bit has to
    // be looked at separately.
    EXPECT_FALSE(std::signbit(rounded));
  }
}

TEST(Money, ShowsCurrencyGroupingAndNoTrailingZeros) {
  json settings = {{"currency", "KSh"}};
  struct Case { const char* name; double amount; const char* shown; };
  for (auto c : {Case{"whole", 60, "KSh 60"}, Case{"one decimal", 1234.5, "KSh 1,234.5"},
                 Case{"two decimals", 1234567.89, "KSh 1,234,567.89"}, Case{"half cent up", 2.675, "KSh 2.68"},
                 Case{"no minus zero", -0.004, "KSh 0"}, Case{"negative", -1500.25, "KSh -1,500.25"},
                 Case{"ten cents", 0.1, "KSh 0.1"}, Case{"thousand exactly", 1000, "KSh 1,000"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(money(c.amount, settings), c.shown);
  }
  // Settings without a currency fall back to KSh.
  EXPECT_EQ(money(5, json::object()), "KSh 5");
  // Stored before the fields refused such prices: shown whole, never garbage.
  EXPECT_EQ(money(999999999999999999.0, settings), "KSh 1,000,000,000,000,000,000");
  // 1e20 is past the range of a long long (about 9.2e18), so the digits cannot come from a
  // whole-number cast.
  EXPECT_EQ(money(-1e20, settings), "KSh -100,000,000,000,000,000,000");
  EXPECT_EQ(money(std::nan(""), settings), "KSh 0");
  EXPECT_EQ(money(5, json{{"currency", "USD"}}), "USD 5");
}

TEST(ToCents, CountsWholeCentsAsRoundMoneyRounds) {
  EXPECT_EQ(toCents(69.595), 6960);
  EXPECT_EQ(toCents(0.1 + 0.2), 30);
  EXPECT_EQ(toCents(-1.005), -100);
  // The cap of 9e15 also lies below 2^53 (about 9.007e15), so the count stays exact if it is
  // turned back into a double.
  EXPECT_EQ(toCents(1e300), 9000000000000000LL) << "held within a long long";
  EXPECT_EQ(toCents(std::nan("")), 0);
}

TEST(AmountRefusal, NamesTheFieldForWhatNoShopMeans) {
  struct Case { std::optional<double> amount; const char* refusal; };
  // The limit itself is accepted: 1e9 passes. An empty optional stands for input that gave no
  // number.
  for (const auto& c : {Case{0, nullptr}, Case{1e9, nullptr}, Case{12.5, nullptr},
                        Case{std::nullopt, "Amount tendered must be a number."},
                        Case{-0.01, "Amount tendered cannot be below zero."},
                        Case{6001234567890, "Amount tendered cannot be more than 1,000,000,000."}}) {
    auto refused = amountRefusal(c.amount, "Amount tendered");
    // A null refusal means accepted and is matched with nullopt, not compared as text.
    if (c.refusal) {
      EXPECT_EQ(refused, c.refusal);
    } else {
      EXPECT_EQ(refused, std::nullopt);
    }
  }
}
