// core/money.cpp: roundMoney, toCents and money (see core/money.h).
#include "core/money.h"

#include "core/text.h"

#include <cmath>
#include <cstdio>

namespace {

// Past this many cents a double no longer holds every cent, and a long long
// overflows soon after: such amounts are shown in whole units.
constexpr double kCentsExact = 9.0e15;

double roundedCents(double value) {
  double cents = value * 100;
  double lower = std::floor(cents);
  double rounded = cents - lower >= 0.5 ? lower + 1 : lower;
  // A value that is the nearest double to a half cent is that half cent, even
  // when the double lies just below it: round it up as its decimal reads.
  if (rounded == lower && (lower + 0.5) / 100 == value) rounded = lower + 1;
  return rounded;
}

}  // namespace

double roundMoney(double value) {
  // Adding zero turns -0 into 0, so nothing rounded to zero shows a minus sign.
  return roundedCents(value) / 100 + 0.0;
}

long long toCents(double value) {
  double cents = roundedCents(value);
  if (!std::isfinite(cents)) return 0;
  return static_cast<long long>(std::fmax(-kCentsExact, std::fmin(kCentsExact, cents)));
}

std::optional<std::string> amountRefusal(std::optional<double> amount, std::string_view field) {
  std::string name(field);
  if (!amount) return name + " must be a number.";
  if (*amount < 0) return name + " cannot be below zero.";
  if (*amount > kMaxAmount)
    return name + " cannot be more than " + groupThousands(std::to_string(static_cast<long long>(kMaxAmount))) + ".";
  return std::nullopt;
}

std::string cur(const json& settings) {
  std::string currency = text(settings, "currency");
  return currency.empty() ? "KSh" : currency;
}

std::string money(double amount, const json& settings) {
  double cents = std::isfinite(amount) ? roundedCents(amount) + 0.0 : 0;
  bool negative = cents < 0;
  std::string text;
  if (std::fabs(cents) >= kCentsExact) {
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", std::fabs(cents) / 100);
    text = groupThousands(digits);
  } else {
    long long whole = std::llround(std::fabs(cents));
    text = groupThousands(std::to_string(whole / 100));
    if (int fraction = static_cast<int>(whole % 100)) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02d", fraction);
      std::string decimals = digits;
      if (decimals.back() == '0') decimals.pop_back();
      text += "." + decimals;
    }
  }
  return cur(settings) + " " + (negative ? "-" : "") + text;
}

std::string invoiceRef(const json& settings, long long invoice) {
  return text(settings, "invoicePrefix") + std::to_string(invoice);
}
