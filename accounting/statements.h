// accounting/statements.h: the financial statements, computed on demand from
// the posted journal; nothing here posts or changes an entry. Months are the
// shop's local calendar months ("yyyy-mm", core/dates.h): an entry belongs to
// the month its instant falls in locally, and a balance sheet counts every
// entry before the local midnight that starts the next month. An empty period
// means every entry (the balance sheet then as of now). Each statement is a
// pure function from a balance table (one walk of the journal) or the period's
// entries to typed lines; statements_view.cpp draws them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/journal.h"
#include "core/json.h"

// --- Periods ---------------------------------------------------------------

// The shop's local month of the instant `epochMs`.
std::string localMonthOf(const json& settings, double epochMs);
// The month before / after a "yyyy-mm" key, by arithmetic on (year, month):
// on 31 March the month before is February.
std::string previousMonth(std::string_view month);
std::string nextMonth(std::string_view month);

// The branch's entries of the period, in journal order. An entry whose date
// is no instant counts by its text's first seven characters.
std::vector<const json*> periodEntries(const json& state, std::string_view period, std::string_view branch);
// The balance table over periodEntries: every catalog account, zero or not.
BalanceTable periodBalances(const json& state, std::string_view period, std::string_view branch);
// The balance table over every entry before the local midnight that starts
// the month after `period` (for an empty period, before `nowMs`).
BalanceTable balancesAsOf(const json& state, std::string_view period, std::string_view branch, double nowMs);

// --- Statements ------------------------------------------------------------

// Net on the account's normal side; a negative net goes, as its size, to the
// other column.
DebitCredit normalSidePlacement(const json& state, std::string_view code, const DebitCredit& totals);

struct TrialBalanceRow {
  std::string code, name, type;
  DebitCredit placed;
};
struct TrialBalance {
  std::vector<TrialBalanceRow> rows;  // every code of the table, in code order
  DebitCredit total;                  // the column sums
  DebitCredit journal;                // every posting of the branch, all periods
  bool balanced = false;              // both differences below 0.01
};
TrialBalance trialBalance(const json& state, const BalanceTable& period, const DebitCredit& journal);

struct ExpenseLine {
  const char* code;
  const char* label;
  double amount = 0;
};
struct IncomeStatement {
  double revenue = 0, costOfSales = 0, grossProfit = 0;
  std::array<ExpenseLine, 6> operating{{{"5100", "Rent"},
                                        {"5200", "Wages and salaries"},
                                        {"5300", "Utilities"},
                                        {"5400", "Other operating expenses"},
                                        {"5500", "Depreciation expense"},
                                        {"5600", "Interest expense"}}};
  double totalOperating = 0;
  // Every other income account less every other expense account: disposal
  // gains and losses, the shop's own and the server's accounts.
  double otherIncomeAndExpenses = 0;
  double netProfit = 0;
};
IncomeStatement incomeStatement(const json& state, const BalanceTable& balances);

struct StatementLine {
  std::string label;
  double amount = 0;
};
struct BalanceSheet {
  std::vector<StatementLine> assets, liabilities, equity;  // lines shown, extra lines only when not zero
  double totalAssets = 0, totalLiabilities = 0, totalEquity = 0, liabilitiesAndEquity = 0;
};
// Fixed lines over the built-in accounts; every other balance goes to an
// extra line of its type, so the sheet balances whenever the journal does
// (Unclassified codes stay out). Profit reaches equity only through
// "Retained earnings (current)", the income statement's net profit over the
// cumulative balances.
BalanceSheet balanceSheet(const json& state, const BalanceTable& cumulative);

struct CashFlow {
  double operating = 0, investing = 0, financing = 0, net = 0;
};
// Entries touching 1000–1030, classed by the type of their first non-cash line.
CashFlow cashFlow(const json& state, const std::vector<const json*>& entries);

struct ComparativeMeasures {
  double revenue = 0, expenses = 0, netResult = 0, assets = 0, liabilities = 0;
};
ComparativeMeasures comparativeMeasures(const json& state, const BalanceTable& balances);

struct Reconciliation {
  double journalDifference = 0, trialBalanceDifference = 0, netResult = 0, balanceSheetDifference = 0;
};
Reconciliation reconcile(const json& state, const BalanceTable& balances, const DebitCredit& journal);
