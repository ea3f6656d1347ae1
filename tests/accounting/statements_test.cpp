// The statements: local months and their cut-offs (in Nairobi and in UTC),
// normal-side placement, a month with one cash sale, the cash-flow classes,
// the comparative measures, the reconciliation with an Unclassified code, a
// generated balanced year on which every check holds, and the review marker
// as the screen offers and saves it.
#include <gtest/gtest.h>

#include <random>

#include "accounting/accounts_view.h"
#include "accounting/statements.h"
#include "accounting/statements_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/dates.h"
#include "core/money.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"
#include "tests/core/fake_shop_server.h"

namespace {

// Builds small journals in memory and checks the figures that the statement functions derive from
// them. The helpers make lines, entries and a shop; periodEntries picks the entries of a month,
// periodBalances sums that month by account, and balancesAsOf sums everything up to its end. The
// trial balance, income statement and balance sheet are then worked out from such a table, while
// the cash flow needs the entries themselves. The last tests go through the accounts screen
// instead, with a fake server and a clock that moves only when told to. The extra fields given to
// an entry are merged last, so they can override its date or ref.
json entry(const std::string& date, json lines, json extra = json::object()) {
  json made = {{"date", date}, {"ref", "test"}, {"lines", std::move(lines)}};
  made.update(extra);
  return made;
}
// dr and cr fill one side and put 0 on the other. An entry balances when its dr amounts equal its
// cr amounts, as 116 = 100 + 16 in the cash sale below.
json dr(const char* account, double amount) { return {{"account", account}, {"debit", amount}, {"credit", 0}}; }
json cr(const char* account, double amount) { return {{"account", account}, {"debit", 0}, {"credit", amount}}; }

// Nairobi is three hours ahead of UTC, so the entries stamped 10:00 UTC fall at 13:00 on the same
// local day and stay clear of the month's edges.
json shopWith(json journal, const char* zone = "Africa/Nairobi") {
  return {{"settings", {{"timeZone", zone}, {"currency", "KSh"}}}, {"journal", std::move(journal)}};
}

// Gives debit less credit, so a credit balance comes out negative. A code missing from the table
// also gives 0, so this cannot tell an absent account from one that nets to nothing.
double totalOf(const BalanceTable& table, const char* code) {
  auto found = table.find(code);
  return found == table.end() ? 0 : found->second.debit - found->second.credit;
}

TEST(StatementPeriods, MonthsAreTheShopsLocalMonths) {
  EXPECT_EQ(previousMonth("2027-03"), "2027-02");  // on 31 March too: arithmetic on the month
  EXPECT_EQ(previousMonth("2027-01"), "2026-12");
  EXPECT_EQ(nextMonth("2026-12"), "2027-01");
  // Text that is not a year and month gives an empty string rather than an error.
  EXPECT_EQ(previousMonth("March"), "");
  // 31 January 22:00 UTC is already 1 February in Nairobi.
  double lateJanuary = *instantOf("2027-01-31T22:00:00.000Z");
  EXPECT_EQ(localMonthOf(json{{"timeZone", "Africa/Nairobi"}}, lateJanuary), "2027-02");
  EXPECT_EQ(localMonthOf(json{{"timeZone", "UTC"}}, lateJanuary), "2027-01");

  // The two flags differ only for an earlier entry: the month's own movement leaves it out, while
  // the balance sheet carries it forward.
  struct Case { const char* zone; const char* date; bool inJanuary; bool inJanuarySheet; };
  for (const Case& c : {
           // 23:59 local on the last day counts, 00:00 on the 1st does not.
           Case{"Africa/Nairobi", "2027-01-31T20:59:00.000Z", true, true},
           Case{"Africa/Nairobi", "2027-01-31T21:00:00.000Z", false, false},
           Case{"Africa/Nairobi", "2026-12-31T21:00:00.000Z", true, true},
           Case{"Africa/Nairobi", "2025-06-01T10:00:00.000Z", false, true},  // an earlier year
           Case{"UTC", "2027-01-31T23:59:00.000Z", true, true},
           Case{"UTC", "2027-02-01T00:00:00.000Z", false, false},
           Case{"UTC", "2027-01-15", true, true},  // no instant: read by its text
       }) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.date);
    json shop = shopWith(json::array({entry(c.date, {dr("1000", 10), cr("4000", 10)})}), c.zone);
    EXPECT_EQ(periodEntries(shop, "2027-01", "ALL").size(), c.inJanuary ? 1u : 0u);
    EXPECT_EQ(totalOf(periodBalances(shop, "2027-01", "ALL"), "1000"), c.inJanuary ? 10 : 0);
    // The last argument is the present instant. Passing 0, far before these entries, shows that a
    // named month sets its own cut-off and ignores it.
    EXPECT_EQ(totalOf(balancesAsOf(shop, "2027-01", "ALL", 0), "1000"), c.inJanuarySheet ? 10 : 0);
  }
  json shop = shopWith(json::array({entry("2027-01-05T10:00:00.000Z", {dr("1000", 10), cr("4000", 10)}),
                                    entry("2027-03-05T10:00:00.000Z", {dr("1000", 5), cr("4000", 5)})}));
  EXPECT_EQ(periodEntries(shop, "", "ALL").size(), 2u) << "an empty period is every period";
  // With no month named the present instant is the cut-off: on 1 February the 10 of January counts
  // and the 5 of March does not yet.
  EXPECT_EQ(totalOf(balancesAsOf(shop, "", "ALL", *instantOf("2027-02-01T00:00:00.000Z")), "1000"), 10)
      << "the balance sheet of every period stands as of now";
}

TEST(Statements, AMonthWithOneCashSale) {
  // Cash ends at 116 - 50 + 120 = 186 and the bank at 50 - 200 = -150. Each entry balances by
  // itself, the last as 80 + 120 = 200.
  json shop = shopWith(json::array({entry("2027-01-05T10:00:00.000Z", {dr("1000", 116), cr("4000", 100), cr("2100", 16)}),
                                    entry("2027-01-06T10:00:00.000Z", {dr("1020", 50), cr("1000", 50)}),
                                    entry("2027-01-07T10:00:00.000Z", {dr("5100", 80), cr("1020", 200), dr("1000", 120)})}));
  BalanceTable month = periodBalances(shop, "2027-01", "ALL");
  TrialBalance trial = trialBalance(shop, month, journalTotals(shop));
  auto placed = [&](const std::string& code) {
    for (const auto& row : trial.rows)
      if (row.code == code) return row.placed;
    // A code that is not listed gives -1 on both sides, so an expected 0 proves that the row
    // exists as well as that it is empty.
    return DebitCredit{-1, -1};
  };
  EXPECT_EQ(placed("1000").debit, 186);
  EXPECT_EQ(placed("4000").credit, 100);
  EXPECT_EQ(placed("2100").credit, 16);
  // The bank account paid out more than it took in: overdrawn, in the Credit column.
  EXPECT_EQ(placed("1020").debit, 0);
  EXPECT_EQ(placed("1020").credit, 150);
  EXPECT_EQ(placed("3000").debit, 0) << "accounts without movement are listed";
  EXPECT_TRUE(trial.balanced);
  // Both columns come to 266: 186 + 80 in debit and 100 + 16 + 150 in credit. Whole amounts are
  // exact in a double, so plain equality works.
  EXPECT_EQ(trial.total.debit, trial.total.credit);

  // The 16 of VAT on 2100 is no revenue, and the 80 on 5100 counts as an operating expense, so
  // gross profit stays at 100.
  IncomeStatement statement = incomeStatement(shop, month);
  EXPECT_EQ(statement.revenue, 100);
  EXPECT_EQ(statement.grossProfit, 100);
  EXPECT_EQ(statement.totalOperating, 80);
  EXPECT_EQ(statement.netProfit, 20);

  BalanceSheet sheet = balanceSheet(shop, balancesAsOf(shop, "2027-01", "ALL", 0));
  EXPECT_EQ(sheet.totalAssets, 36);  // 186 cash less 150 overdrawn
  // The VAT owed, 16, and the month's profit, 20, which the sheet adds to equity although no entry
  // closes it there.
  EXPECT_EQ(sheet.liabilitiesAndEquity, 36);

  // Debits of 116 against credits of 100: the difference must be reported, not hidden.
  json unbalanced = shopWith(json::array({entry("2027-01-05T10:00:00.000Z", {dr("1000", 116), cr("4000", 100)})}));
  EXPECT_FALSE(trialBalance(unbalanced, periodBalances(unbalanced, "2027-01", "ALL"), journalTotals(unbalanced)).balanced);
}

TEST(Statements, OtherIncomeAndExpensesReachNetProfitAndTheBalanceSheet) {
  // Cash ends at 300 - 50 + 1000 - 40 = 1210, and the 40 on 1500 brings assets to 1250. Against
  // them stand the 1000 owed on 2010 and a profit of 300 - 50 = 250.
  json shop = shopWith(json::array({entry("2027-01-05T10:00:00.000Z", {dr("1000", 300), cr("4410", 300)}),
                                    entry("2027-01-06T10:00:00.000Z", {dr("5410", 50), cr("1000", 50)}),
                                    entry("2027-01-07T10:00:00.000Z", {dr("1000", 1000), cr("2010", 1000)}),
                                    entry("2027-01-08T10:00:00.000Z", {dr("1500", 40), cr("1000", 40)})}));
  BalanceTable month = periodBalances(shop, "2027-01", "ALL");
  EXPECT_EQ(incomeStatement(shop, month).otherIncomeAndExpenses, 250);
  EXPECT_EQ(incomeStatement(shop, month).netProfit, 250);
  // The month's own balances serve for the sheet here because nothing was posted before January.
  BalanceSheet sheet = balanceSheet(shop, month);
  EXPECT_EQ(sheet.totalAssets, 1250);
  EXPECT_EQ(sheet.totalLiabilities, 1000);
  EXPECT_EQ(sheet.liabilitiesAndEquity, 1250);
  // The collecting lines come last on each side. Without them the amounts on 1500 and 2010 would
  // be missing from the totals above.
  EXPECT_EQ(sheet.assets.back().label, "Other asset accounts");
  EXPECT_EQ(sheet.liabilities.back().label, "Payroll, goods received not invoiced and other liabilities");
}

TEST(Statements, CashFlowIsClassedByTheFirstNonCashLine) {
  struct Case { const char* name; json lines; double operating, investing, financing; };
  // Account 1000, 1010, 1020 and 1030 are the cash books. In the cash sale the first other line is
  // 4000, so the whole 116 is operating, including the 16 that went to 2100. A transfer between
  // two books moves no cash overall, and an entry that touches none is left out.
  for (const Case& c : {
           Case{"customer receipt", json::array({dr("1000", 100), cr("1100", 100)}), 0, 100, 0},
           Case{"supplier payment", json::array({dr("2200", 70), cr("1010", 70)}), 0, 0, -70},
           Case{"owner's money", json::array({dr("1020", 500), cr("3100", 500)}), 0, 0, 500},
           Case{"cash sale", json::array({dr("1000", 116), cr("4000", 100), cr("2100", 16)}), 116, 0, 0},
           Case{"transfer between books", json::array({dr("1030", 40), cr("1000", 40)}), 0, 0, 0},
           Case{"no cash line", json::array({dr("1300", 40), cr("2200", 40)}), 0, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    json shop = shopWith(json::array({entry("2027-01-05T10:00:00.000Z", c.lines)}));
    // Takes entries, not summed balances, because the class depends on which lines stand together
    // in one entry.
    CashFlow flow = cashFlow(shop, periodEntries(shop, "2027-01", "ALL"));
    EXPECT_EQ(flow.operating, c.operating);
    EXPECT_EQ(flow.investing, c.investing);
    EXPECT_EQ(flow.financing, c.financing);
    EXPECT_EQ(flow.net, c.operating + c.investing + c.financing);
  }
}

TEST(Statements, ComparativeMeasuresAndReconciliationWorkByType) {
  json shop = shopWith(json::array({entry("2027-01-05T10:00:00.000Z", {dr("1000", 116), cr("4000", 100), cr("2100", 16)}),
                                    entry("2027-01-06T10:00:00.000Z", {dr("5400", 30), cr("1000", 30)}),
                                    entry("2027-01-07T10:00:00.000Z", {dr("UNMAPPED", 5), cr("1000", 5)})}));
  // Assets are 116 - 30 - 5 = 81. The 5 moved to UNMAPPED has left cash but is no expense, so the
  // net result stays 100 - 30 = 70.
  ComparativeMeasures measures = comparativeMeasures(shop, periodBalances(shop, "2027-01", "ALL"));
  EXPECT_EQ(measures.revenue, 100);
  EXPECT_EQ(measures.expenses, 30);
  EXPECT_EQ(measures.netResult, 70);
  EXPECT_EQ(measures.assets, 81);
  EXPECT_EQ(measures.liabilities, 16);

  // Reconciles the whole journal, not one month. The sheet's difference is 81 - 16 - 70 = -5.
  Reconciliation checks = reconcile(shop, accountBalances(shop), journalTotals(shop));
  EXPECT_EQ(checks.journalDifference, 0);
  EXPECT_EQ(checks.trialBalanceDifference, 0);
  EXPECT_EQ(checks.netResult, 70);
  // The Unclassified code takes part in no sum: the 5 it holds shows as the difference.
  EXPECT_EQ(checks.balanceSheetDifference, -5);
}

// A balanced year over built-in, custom and server accounts: every check
// holds and the balance sheet balances to the cent, month by month.
TEST(Statements, AGeneratedBalancedYearReconciles) {
  json shop = shopWith(json::array());
  // Custom and server accounts reach the statements through two separate lists, and both must
  // supply the type that decides where a code is summed.
  shop["customAccounts"] = json::array({{{"code", "4900"}, {"name", "Commission"}, {"type", "Income"}},
                                         {{"code", "5900"}, {"name", "Bank charges"}, {"type", "Expense"}},
                                         {{"code", "1500"}, {"name", "Deposits"}, {"type", "Asset"}}});
  shop["activeCoaAccounts"] = json::array({{{"code", "2500"}, {"name", "Deferred income"}, {"type", "Liability"}},
                                           {{"code", "3300"}, {"name", "Reserves"}, {"type", "Equity"}}});
  // A code added here must be built in or declared above: an unclassified one would leave a
  // difference on the balance sheet, as UNMAPPED does in the test before.
  const char* codes[] = {"1000", "1010", "1020", "1030", "1100", "1150", "1200", "1210", "1300", "1400", "1500",
                         "2010", "2050", "2100", "2200", "2210", "2300", "2400", "2500", "3000", "3100", "3300",
                         "4000", "4100", "4410", "4900", "5000", "5100", "5410", "5500", "5900"};
  // The fixed seed repeats the same journal on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(7);
  // Amounts run from 0.01 to 20,000.00, and days 0 to 364 span the 365 days of 2027.
  std::uniform_int_distribution<int> pick(0, std::size(codes) - 1), cents(1, 2'000'000), day(0, 364);
  for (int i = 0; i < 2000; ++i) {
    double amount = cents(random) / 100.0;
    // About 37% of the amount, rounded to the cent: 100.00 gives 37.00. For 0.01 it rounds to 0,
    // which leaves one credit line empty.
    double part = std::round(amount * 37) / 100.0;
    // Instants are in milliseconds. From 21:00 UTC an entry belongs to the next day in Nairobi, so
    // some land in the next month, and both sides of the entry move together.
    double instant = *instantOf("2027-01-01T00:00:00.000Z") + day(random) * 86400000.0 + (i % 24) * 3600000.0;
    // The three picks may name the same account; the entry still balances because the two credits
    // add up to the debit.
    shop["journal"].push_back(entry(isoTimestamp(instant), {dr(codes[pick(random)], amount),
                                                            cr(codes[pick(random)], amount - part),
                                                            cr(codes[pick(random)], part)}));
  }
  Reconciliation checks = reconcile(shop, accountBalances(shop), journalTotals(shop));
  // Thousands of sums in binary fractions leave tiny remainders, so the checks allow less than a
  // cent.
  EXPECT_LT(std::fabs(checks.journalDifference), 0.01);
  EXPECT_LT(std::fabs(checks.trialBalanceDifference), 0.01);
  EXPECT_LT(std::fabs(checks.balanceSheetDifference), 0.01);
  // Months written as year and month sort as text, so the loop ends when nextMonth reaches
  // 2028-01.
  for (std::string month = "2027-01"; month <= "2027-12"; month = nextMonth(month)) {
    SCOPED_TRACE(month);
    BalanceSheet sheet = balanceSheet(shop, balancesAsOf(shop, month, "ALL", 0));
    EXPECT_EQ(toCents(sheet.totalAssets), toCents(sheet.liabilitiesAndEquity));
  }
}

// Runs the reconciliation screen on a fresh page. The screen state and the session are shared, so
// SetUp replaces the first and TearDown clears the second.
class ReviewMarker : public ::testing::Test {
 protected:
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    accountsScreen() = AccountsScreen{};
    accountsScreen().subview = "reconciliation";
    accountsScreen().statementPeriod = "2027-01";
    // The server and the handlers are in place before the page is left to settle, so anything it
    // requests finds an answer.
    server.install(10);
    registerDialogActions();
    registerAccountsActions();
    nativehost::runUntilIdle();
  }
  void TearDown() override { session() = Session{}; }
  void signIn(const char* role) { session() = Session{"token", "amina", role, ""}; }
  std::string screen() {
    renderAccounts();
    return nativehost::html("view-accounts");
  }
  // Moves the clock before the click, since the marker carries the time of the click. It does not
  // wait for the answer, which lets a test change something while the save is under way.
  void markAfter(int milliseconds) {
    nativehost::advance(milliseconds);
    dispatchAction("click", "mark-period-reviewed", "{}", "{}");
  }
};

TEST_F(ReviewMarker, OnlyAdminAndManagerMarkAndASecondMarkingMovesTheTime) {
  signIn("Accountant");
  EXPECT_NE(screen().find("Open review"), std::string::npos);
  EXPECT_EQ(screen().find("Mark period reviewed"), std::string::npos);

  signIn("Manager");
  ASSERT_NE(screen().find("Mark period reviewed"), std::string::npos);
  markAfter(60'000);
  // Gives the save time to be answered. These 100 milliseconds stay on the clock and reappear in
  // the second marker's time.
  nativehost::advance(100);
  json marker = DB()["settings"]["accountingPeriods"]["2027-01"];
  EXPECT_EQ(marker["reviewedBy"], "amina");
  EXPECT_EQ(marker["reviewedAt"], "2027-01-01T00:01:00.000Z");
  EXPECT_NE(screen().find("badge-green\">Reviewed"), std::string::npos);
  EXPECT_NE(screen().find("Update review timestamp"), std::string::npos);

  markAfter(60'000);
  nativehost::advance(100);
  // 60,000 + 100 + 60,000 milliseconds after the page's start at midnight: the second marking
  // overwrites the first time.
  EXPECT_EQ(DB()["settings"]["accountingPeriods"]["2027-01"]["reviewedAt"], "2027-01-01T00:02:00.100Z");
  EXPECT_EQ(DB()["settings"]["accountingPeriods"]["2027-01"]["reviewed"], true);
}

TEST_F(ReviewMarker, ARefusedMarkerIsToldAndTakenBack) {
  signIn("Manager");
  markAfter(0);
  // The click was allowed for a Manager; the role changes before the answer arrives, so the
  // refusal comes from the server and not from the button.
  session().role = "Cashier";  // demoted meanwhile: the server decides by the role it knows
  nativehost::advance(100);
  EXPECT_NE(nativehost::html("modalRoot").find("Your role may change only the document counters"), std::string::npos);
  // Taking the marker back may leave no map of periods at all or a map without this month; both
  // count as unmarked.
  EXPECT_TRUE(field(DB()["settings"], "accountingPeriods").is_null() ||
              !DB()["settings"]["accountingPeriods"].contains("2027-01"));
  EXPECT_NE(screen().find("Open review"), std::string::npos);
}

}  // namespace
