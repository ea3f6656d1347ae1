// selling/payment.cpp: the payment rules (see selling/payment.h).
#include "selling/payment.h"

#include "core/money.h"
#include "core/text.h"

namespace {

constexpr const char* kTenderedField = "Amount tendered";

}  // namespace

ChangeLine changeLine(std::string_view tenderedField, double total, const json& settings) {
  std::optional<double> tendered = decimalIn(tenderedField);
  if (!tendered) return {};
  if (auto refused = amountRefusal(tendered, kTenderedField)) return {*refused, true};
  // Subtracting whole cents keeps binary fractions out of the sign test: 1000 against 999.90 is
  // 100000 - 99990 = 10, so 0.10 change.
  double change = static_cast<double>(toCents(*tendered) - toCents(total)) / 100;
  if (change >= 0) return {"Change due: " + money(change, settings), false};
  return {"Short by " + money(-change, settings), true};
}

Result<CashPayment> cashPayment(std::string_view tenderedField, double total) {
  // When no number can be read, the payment counts as exact: a total of 250 gives 250 tendered and
  // 0 change, where changeLine shows an empty line.
  double tendered = roundMoney(decimalIn(tenderedField).value_or(total));
  if (auto refused = amountRefusal(tendered, kTenderedField)) return Error{*refused};
  if (toCents(tendered) < toCents(total)) return Error{"Amount tendered is less than the total due."};
  return CashPayment{tendered, roundMoney(tendered - total)};
}

std::optional<std::string> creditLimitRefusal(const json& customer, double outstanding, double total,
                                              const json& settings) {
  double limit = num(customer, "creditLimit");
  // A limit of zero or less means no limit, and reaching the limit exactly is allowed: with limit
  // 5000 and 4000 outstanding, a sale of 1000 passes and 1000.01 is refused.
  if (limit <= 0 || toCents(outstanding) + toCents(total) <= toCents(limit)) return std::nullopt;
  return "Credit limit exceeded for " + text(customer, "name") + ".\nLimit: " + money(limit, settings) +
         "\nOutstanding: " + money(outstanding, settings) + "\nThis sale: " + money(total, settings);
}
