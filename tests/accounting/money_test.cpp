// The one rounding of money to cents, at the binary fractions that trip a
// plain ×100 and round.
#include <gtest/gtest.h>

#include <cmath>

#include "core/money.h"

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
  for (double value : {-0.004, -0.005, -0.0, 0.001}) {
    SCOPED_TRACE(value);
    double rounded = roundMoney(value);
    EXPECT_EQ(rounded, 0.0);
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
  EXPECT_EQ(money(5, json::object()), "KSh 5");
  EXPECT_EQ(money(5, json{{"currency", "USD"}}), "USD 5");
}
