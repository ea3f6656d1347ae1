// accounting/expenses.h: the expense records (collection `expenses`,
// append-only), the costs the dashboard's monthly expenses read, written only
// by wage payments and payroll accruals (day-to-day expenses are ledger
// entries on the expense accounts). A record: `date`, `account`, `amount`, a
// description in `desc` and/or `description`, the settling account in `pay`,
// `paymentAccount` or `payAccount`; optional `id`, `branchId`, `employeeId`,
// `employeeName`, `source` ("employee" or "payroll") and `payrollRunId`. The
// spellings differ by writer, so every reader goes through expenseOf.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

struct ExpenseAccount {
  std::string_view code, label;
};

// The operating-expense lines of the income statement, in its order.
inline constexpr std::array<ExpenseAccount, 6> EXPENSE_ACCOUNTS{{
    {"5100", "Rent"},
    {"5200", "Wages and salaries"},
    {"5300", "Utilities"},
    {"5400", "Other operating expenses"},
    {"5500", "Depreciation expense"},
    {"5600", "Interest expense"},
}};

struct Expense {
  std::string date, account;
  double amount = 0;
  std::string description;     // `desc`, else `description`
  std::string paymentAccount;  // `pay`, else `paymentAccount`, else `payAccount`
};
// The record read by the rules above; an empty field counts as absent.
Expense expenseOf(const json& record);
