// accounting/statements.cpp: periods and statements (see statements.h). A
// period is turned once into a window of instants, so each entry costs one
// parse of its date; every figure handed out is rounded to cents.
#include "accounting/statements.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "core/dates.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// These four codes decide what cashFlow treats as cash. balanceSheet repeats them in its first
// asset line and in the list that its extra asset line excludes, so a change here has to be made
// there too.
constexpr std::array<std::string_view, 4> kCashBooks = {"1000", "1010", "1020", "1030"};

bool isCashBook(std::string_view code) {
  for (auto book : kCashBooks)
    if (code == book) return true;
  return false;
}

bool isOneOf(std::string_view code, std::initializer_list<std::string_view> codes) {
  for (auto listed : codes)
    if (code == listed) return true;
  return false;
}

// Local time is UTC plus this value: add it to read an instant as local time, subtract it to turn
// a local time into an instant.
double offsetMs(const json& settings) { return shopUtcOffsetMinutes(settings) * 60000.0; }

// The instant the local month starts.
std::optional<double> monthStart(const json& settings, std::string_view month) {
  // Local midnight is first read as if it were UTC, then moved by the offset. At +180 minutes,
  // "2024-03" becomes 2024-02-29T21:00Z. Without a parsed instant the result is empty, which
  // Window takes as an open end.
  auto instant = instantOf(std::string(month) + "-01T00:00:00.000Z");
  if (!instant) return std::nullopt;
  return *instant - offsetMs(settings);
}

// Entries from `from` (inclusive) to `until` (exclusive); either end may be
// open. An entry whose date is no instant is judged by its text against the
// same months.
struct Window {
  std::optional<double> from, until;
  std::string fromText, untilText;  // "yyyy-mm" keys of the same ends

  bool contains(const json& entry) const {
    std::string date = text(entry, "date");
    if (auto instant = parseIsoTimestamp(date)) {
      if (from && *instant < *from) return false;
      return !until || *instant < *until;
    }
    // Zero-padded "yyyy-mm" keys sort as text in calendar order. An empty date sorts before every
    // month, so it fails a window with a start but passes one that has only an end.
    std::string month = date.substr(0, 7);
    if (!fromText.empty() && month < fromText) return false;
    return untilText.empty() || month < untilText;
  }
};

// An empty period leaves all four ends unset, so the window takes every entry. Otherwise both
// forms of each end are filled: "2024-12" runs up to, but not including, "2025-01".
Window monthWindow(const json& settings, std::string_view period) {
  if (period.empty()) return {};
  std::string after = nextMonth(period);
  return {monthStart(settings, period), monthStart(settings, after), std::string(period), after};
}

// A code missing from the table counts as zero, so the statements can ask for their fixed codes
// without checking that they exist.
double drMinusCr(const BalanceTable& table, std::string_view code) {
  auto found = table.find(std::string(code));
  return found == table.end() ? 0 : found->second.debit - found->second.credit;
}
double crMinusDr(const BalanceTable& table, std::string_view code) { return -drMinusCr(table, code); }

}  // namespace

std::string localMonthOf(const json& settings, double epochMs) {
  // The instant is shifted first and then printed as UTC, so the text shows local time. At +180
  // minutes, 2024-01-31T22:30Z prints as 2024-02-01T01:30 and gives "2024-02".
  return isoTimestamp(epochMs + offsetMs(settings)).substr(0, 7);
}

namespace {

// The zero padding matters: Window compares these keys as text, and yearMonth accepts only seven
// characters.
std::string monthKey(int year, int month) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d-%02d", year, month);
  return key;
}

// (year, month) of a key, or nothing for any other text.
std::optional<std::pair<int, int>> yearMonth(std::string_view key) {
  int year = 0, month = 0;
  // The length test comes first so that key[4] exists. The view is copied into a string because
  // sscanf needs a terminated text.
  if (key.size() != 7 || key[4] != '-' || std::sscanf(std::string(key).c_str(), "%4d-%2d", &year, &month) != 2 ||
      month < 1 || month > 12)
    return std::nullopt;
  return std::pair{year, month};
}

}  // namespace

std::string previousMonth(std::string_view month) {
  auto parts = yearMonth(month);
  if (!parts) return "";
  // January steps back to December of the year before: "2024-01" gives "2023-12".
  return parts->second == 1 ? monthKey(parts->first - 1, 12) : monthKey(parts->first, parts->second - 1);
}

std::string nextMonth(std::string_view month) {
  auto parts = yearMonth(month);
  // The empty text returned for a malformed key reads as an open end in Window's text comparison.
  if (!parts) return "";
  return parts->second == 12 ? monthKey(parts->first + 1, 1) : monthKey(parts->first, parts->second + 1);
}

// The result points at the journal's own elements and copies nothing, so it must not be used after
// the journal is changed or released.
std::vector<const json*> periodEntries(const json& state, std::string_view period, std::string_view branch) {
  Window window = monthWindow(field(state, "settings"), period);
  std::vector<const json*> entries;
  const json& journal = field(state, "journal");
  if (!journal.is_array()) return entries;
  for (const json& entry : journal)
    if (entryInBranch(entry, branch) && window.contains(entry)) entries.push_back(&entry);
  return entries;
}

BalanceTable periodBalances(const json& state, std::string_view period, std::string_view branch) {
  if (period.empty()) return accountBalances(state, branch);
  Window window = monthWindow(field(state, "settings"), period);
  return accountBalances(state, branch, [&window](const json& entry) { return window.contains(entry); });
}

BalanceTable balancesAsOf(const json& state, std::string_view period, std::string_view branch, double nowMs) {
  // Only the end is ever set here. The start stays open, so balances accumulate from the first
  // entry onwards.
  Window window;
  if (period.empty()) {
    window.until = nowMs + 1;  // an entry posted at this very moment counts
  } else {
    // Both forms of the end are needed: the instant judges entries with a parsable date, the text
    // judges the others. For "2024-03" they are local midnight on 1 April and "2024-04".
    window.untilText = nextMonth(period);
    window.until = monthStart(field(state, "settings"), window.untilText);
  }
  return accountBalances(state, branch, [&window](const json& entry) { return window.contains(entry); });
}

DebitCredit normalSidePlacement(const json& state, std::string_view code, const DebitCredit& totals) {
  bool debitNormal = accountNormalSide(state, code) == "debit";
  double net = roundMoney(debitNormal ? totals.debit - totals.credit : totals.credit - totals.debit);
  bool normalColumn = net >= 0;
  double amount = std::fabs(net);
  // The amount goes to the debit column when both flags agree. A debit-normal account with 500
  // debit and 120 credit gives {380, 0}. A credit-normal one with 300 debit and 100 credit nets to
  // -200, so both flags are false and it gives {200, 0}.
  return debitNormal == normalColumn ? DebitCredit{amount, 0} : DebitCredit{0, amount};
}

TrialBalance trialBalance(const json& state, const BalanceTable& period, const DebitCredit& journal) {
  TrialBalance trial;
  trial.journal = journal;
  double debit = 0, credit = 0;
  for (const auto& [code, totals] : period) {
    AccountMeta meta = accountMeta(state, code);
    DebitCredit placed = normalSidePlacement(state, code, totals);
    // The columns add up the placed amounts, already rounded to cents, so the totals agree with
    // the rows as shown.
    debit += placed.debit;
    credit += placed.credit;
    trial.rows.push_back({code, meta.name, meta.type, placed});
  }
  trial.total = {roundMoney(debit), roundMoney(credit)};
  // The journal's totals are tested as well as the columns, so a period whose own rows agree is
  // still reported as unbalanced when the postings passed in `journal` are not.
  trial.balanced = std::fabs(trial.total.debit - trial.total.credit) < 0.01 &&
                   std::fabs(journal.debit - journal.credit) < 0.01;
  return trial;
}

IncomeStatement incomeStatement(const json& state, const BalanceTable& balances) {
  IncomeStatement statement;
  statement.revenue = roundMoney(crMinusDr(balances, "4000") + crMinusDr(balances, "4100"));
  statement.costOfSales = roundMoney(drMinusCr(balances, "5000"));
  statement.grossProfit = roundMoney(statement.revenue - statement.costOfSales);
  double operating = 0;
  // The lines come with their codes preset by the struct. The reference is needed so that the
  // amount is stored in the statement and not in a copy.
  for (ExpenseLine& line : statement.operating) {
    line.amount = roundMoney(drMinusCr(balances, line.code));
    operating += line.amount;
  }
  statement.totalOperating = roundMoney(operating);
  double other = 0;
  for (const auto& [code, totals] : balances) {
    std::string type = accountMeta(state, code).type;
    // The codes already counted above are left out here, or they would enter the profit twice.
    // Both lists must follow the fixed lines. 400 credited to another income account and 150
    // debited to another expense account give 250.
    if (type == "Income" && !isOneOf(code, {"4000", "4100"})) other += totals.credit - totals.debit;
    if (type == "Expense" && !isOneOf(code, {"5000", "5100", "5200", "5300", "5400", "5500", "5600"}))
      other -= totals.debit - totals.credit;
  }
  statement.otherIncomeAndExpenses = roundMoney(other);
  statement.netProfit =
      roundMoney(statement.grossProfit - statement.totalOperating + statement.otherIncomeAndExpenses);
  return statement;
}

BalanceSheet balanceSheet(const json& state, const BalanceTable& cumulative) {
  BalanceSheet sheet;
  auto sum = [&](std::initializer_list<std::string_view> codes, bool debitSide) {
    double total = 0;
    // Summing signed balances nets opposite accounts: 1000 debit on 1200 and 300 credit on 1210
    // give 700. A balance on the unusual side shows as a negative amount.
    for (auto code : codes) total += debitSide ? drMinusCr(cumulative, code) : crMinusDr(cumulative, code);
    return roundMoney(total);
  };
  // Balances of the type outside the fixed lines' codes.
  auto rest = [&](const char* type, std::initializer_list<std::string_view> fixed, bool debitSide) {
    // `fixed` must name each code of this type that has a line of its own. A code left out is
    // counted twice, and one listed without a line disappears from the sheet.
    double total = 0;
    for (const auto& [code, totals] : cumulative)
      if (accountMeta(state, code).type == type && !isOneOf(code, fixed))
        total += debitSide ? totals.debit - totals.credit : totals.credit - totals.debit;
    return roundMoney(total);
  };
  auto add = [](std::vector<StatementLine>& lines, double& total, std::string label, double amount, bool always) {
    // The exact comparison with zero works because the amounts arrive rounded. A dropped line is
    // zero, so the total still equals the lines shown.
    if (always || amount != 0) lines.push_back({std::move(label), amount});
    total += amount;
  };

  add(sheet.assets, sheet.totalAssets, "Cash, M-Pesa, bank and petty cash", sum({"1000", "1010", "1020", "1030"}, true), true);
  add(sheet.assets, sheet.totalAssets, "Accounts receivable", sum({"1100"}, true), true);
  add(sheet.assets, sheet.totalAssets, "Inventory", sum({"1300"}, true), true);
  add(sheet.assets, sheet.totalAssets, "Property, plant and equipment, net", sum({"1200", "1210"}, true), true);
  add(sheet.assets, sheet.totalAssets, "Other assets and input VAT", sum({"1150", "1220", "1400"}, true), true);
  add(sheet.assets, sheet.totalAssets, "Other asset accounts",
      rest("Asset", {"1000", "1010", "1020", "1030", "1100", "1300", "1200", "1210", "1150", "1220", "1400"}, true),
      false);

  add(sheet.liabilities, sheet.totalLiabilities, "VAT / tax payable", sum({"2100"}, false), true);
  add(sheet.liabilities, sheet.totalLiabilities, "Accounts payable", sum({"2200"}, false), true);
  add(sheet.liabilities, sheet.totalLiabilities, "Loans payable", sum({"2300"}, false), true);
  add(sheet.liabilities, sheet.totalLiabilities, "Other liabilities", sum({"2400"}, false), true);
  add(sheet.liabilities, sheet.totalLiabilities, "Payroll, goods received not invoiced and other liabilities",
      rest("Liability", {"2100", "2200", "2300", "2400"}, false), false);

  add(sheet.equity, sheet.totalEquity, "Owner contributions and opening equity", sum({"3000", "3100", "3200"}, false),
      true);
  add(sheet.equity, sheet.totalEquity, "Other equity accounts", rest("Equity", {"3000", "3100", "3200"}, false), false);
  // Income and expense balances reach the sheet only here. With 1000 paid in by the owner and a
  // cash sale of 200, assets are 1200 and equity is 1000 plus this line's 200; without it the
  // sides would differ by the profit.
  add(sheet.equity, sheet.totalEquity, "Retained earnings (current)", incomeStatement(state, cumulative).netProfit,
      true);

  sheet.totalAssets = roundMoney(sheet.totalAssets);
  sheet.totalLiabilities = roundMoney(sheet.totalLiabilities);
  sheet.totalEquity = roundMoney(sheet.totalEquity);
  sheet.liabilitiesAndEquity = roundMoney(sheet.totalLiabilities + sheet.totalEquity);
  return sheet;
}

CashFlow cashFlow(const json& state, const std::vector<const json*>& entries) {
  CashFlow flow;
  for (const json* entry : entries) {
    double movement = 0;
    bool touchesCash = false;
    std::string firstOther;
    bool haveOther = false;
    // Cash lines are netted within the entry. A transfer of 500 from 1010 to 1000 moves 0 and has
    // no other line, so it adds nothing to any class.
    forEachJournalLine(*entry, [&](const JournalLine& line) {
      if (isCashBook(line.account)) {
        touchesCash = true;
        movement += line.debit - line.credit;
      } else if (!haveOther) {
        // The first non-cash line classes the whole movement, so line order matters. If 500 is
        // paid against 2300 (400) and 5600 (100), all of it is financing when 2300, a liability,
        // comes first, and operating when 5600, an expense, does.
        haveOther = true;
        firstOther = std::string(line.account);
      }
    });
    if (!touchesCash) continue;
    std::string type = haveOther ? accountMeta(state, firstOther).type : "";
    if (type == "Asset") flow.investing += movement;
    else if (type == "Liability" || type == "Equity") flow.financing += movement;
    else flow.operating += movement;
  }
  flow.operating = roundMoney(flow.operating);
  flow.investing = roundMoney(flow.investing);
  flow.financing = roundMoney(flow.financing);
  // The net is built from the rounded parts, so the three figures shown add up to it.
  flow.net = roundMoney(flow.operating + flow.investing + flow.financing);
  return flow;
}

ComparativeMeasures comparativeMeasures(const json& state, const BalanceTable& balances) {
  ComparativeMeasures measures;
  for (const auto& [code, totals] : balances) {
    std::string type = accountMeta(state, code).type;
    double dr = totals.debit - totals.credit;
    // Revenue here takes in each account typed Income, whereas incomeStatement's revenue covers
    // 4000 and 4100 alone, so the two can differ.
    if (type == "Income") measures.revenue -= dr;
    if (type == "Expense") measures.expenses += dr;
    if (type == "Asset") measures.assets += dr;
    if (type == "Liability") measures.liabilities -= dr;
  }
  measures.revenue = roundMoney(measures.revenue);
  measures.expenses = roundMoney(measures.expenses);
  measures.netResult = roundMoney(measures.revenue - measures.expenses);
  measures.assets = roundMoney(measures.assets);
  measures.liabilities = roundMoney(measures.liabilities);
  return measures;
}

Reconciliation reconcile(const json& state, const BalanceTable& balances, const DebitCredit& journal) {
  Reconciliation result;
  result.journalDifference = roundMoney(journal.debit - journal.credit);
  double debitColumn = 0, creditColumn = 0, income = 0, expense = 0, assets = 0, liabilities = 0, equity = 0;
  for (const auto& [code, totals] : balances) {
    DebitCredit placed = normalSidePlacement(state, code, totals);
    debitColumn += placed.debit;
    creditColumn += placed.credit;
    std::string type = accountMeta(state, code).type;
    double dr = totals.debit - totals.credit;
    if (type == "Income") income -= dr;
    if (type == "Expense") expense += dr;
    if (type == "Asset") assets += dr;
    if (type == "Liability") liabilities -= dr;
    if (type == "Equity") equity -= dr;
  }
  result.trialBalanceDifference = roundMoney(debitColumn - creditColumn);
  result.netResult = roundMoney(income - expense);
  // The period's result stands in for retained earnings, as on the balance sheet. A balance on a
  // code of none of the five types appears as a difference: 100 debited there against 100 of
  // income gives 0 - (0 + 0 + 100) = -100, although the journal difference is 0.
  result.balanceSheetDifference = roundMoney(assets - (liabilities + equity + result.netResult));
  return result;
}
