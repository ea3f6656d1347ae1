// core/money.cpp: roundMoney (see core/money.h).
#include "core/money.h"

#include "core/text.h"

#include <cmath>
#include <cstdio>

double roundMoney(double value) {
  double cents = value * 100;
  double lower = std::floor(cents);
  double rounded = cents - lower >= 0.5 ? lower + 1 : lower;
  // A value that is the nearest double to a half cent is that half cent, even
  // when the double lies just below it: round it up as its decimal reads.
  if (rounded == lower && (lower + 0.5) / 100 == value) rounded = lower + 1;
  // Adding zero turns -0 into 0, so nothing rounded to zero shows a minus sign.
  return rounded / 100 + 0.0;
}

std::string cur(const json& settings) {
  std::string currency = text(settings, "currency");
  return currency.empty() ? "KSh" : currency;
}

std::string money(double amount, const json& settings) {
  double rounded = roundMoney(amount);
  if (!std::isfinite(rounded)) rounded = 0;
  bool negative = rounded < 0;
  long long cents = std::llround(std::fabs(rounded) * 100);
  std::string whole = groupThousands(std::to_string(cents / 100));
  std::string text = (negative ? "-" : "") + whole;
  if (int fraction = static_cast<int>(cents % 100)) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02d", fraction);
    std::string decimals = digits;
    if (decimals.back() == '0') decimals.pop_back();
    text += "." + decimals;
  }
  return cur(settings) + " " + text;
}

std::string invoiceRef(const json& settings, long long invoice) {
  return text(settings, "invoicePrefix") + std::to_string(invoice);
}
