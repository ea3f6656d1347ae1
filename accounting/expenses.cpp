// accounting/expenses.cpp: the one reading of an expense record (see
// expenses.h). Each aliased field takes the first spelling that holds text.
#include "accounting/expenses.h"

#include <initializer_list>

namespace {

std::string firstText(const json& record, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::string value = text(record, key);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

Expense expenseOf(const json& record) {
  return {text(record, "date"), text(record, "account"), num(record, "amount"),
          firstText(record, {"desc", "description"}), firstText(record, {"pay", "paymentAccount", "payAccount"})};
}
