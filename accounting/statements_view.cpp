// accounting/statements_view.cpp: draws the statements (see statements_view.h).
// Each subview walks the journal once into the balance table its figures
// share; amounts go through `money`, account names through the escaping
// builders. Only Admin and Manager may change a settings record other than a
// counter, so only they are offered the review marker.
#include "accounting/statements_view.h"

#include <cmath>

#include "accounting/statements.h"
#include "core/actions.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/money.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"

namespace {

// Turns ledger figures into HTML cards for the Accounts screen and handles the actions those cards
// raise. The render functions share one path: read the settings, resolve the month through
// statementPeriod, hand balances or entries to a calculator, lay the result out with the small row
// and table helpers, and put the period card in front. The chosen months and the branch come from
// the screen object. The month pickers' handlers write there and then call renderAccounts, which
// is how a new choice reaches the next draw.
Html card(std::vector<Html> children) { return element("div", {{"class", "card"}}, children); }

// An amount under half a cent, of either sign, shows as a dash: 0.004 and -0.004 both give "—",
// while 0.005 goes on to money. In the trial balance this keeps the unused side of a line visibly
// empty.
Html amountCell(double amount, const json& settings) {
  return element("td", {{"class", "amount"}}, {std::fabs(amount) < 0.005 ? std::string("—") : money(amount, settings)});
}

// The value arrives already formatted, so the caller decides on sign, parentheses or a pair of
// figures, and rowClass only carries styling such as "total-row".
Html row(const std::string& label, const std::string& value, const char* rowClass = "") {
  return element("tr", {{"class", rowClass}}, {element("td", {}, {label}), element("td", {{"class", "amount"}}, {value})});
}

// An expense or cost in parentheses, as statements write what is taken away.
std::string deducted(double amount, const json& settings) {
  // The zero test comes first so that a tiny remainder prints as a plain zero, not as a zero in
  // parentheses. 0.004 gives money(0), and 1200 gives the formatted 1200 inside parentheses.
  return std::fabs(amount) < 0.005 ? money(0, settings) : "(" + money(amount, settings) + ")";
}

// There is no header row, so a statement that needs a heading adds it as an ordinary row spanning
// both columns. The trial balance and the comparative view build their own tables because they do
// need column heads.
Html statementTable(std::vector<Html> rows) {
  return element("table", {{"class", "report-table"}}, {element("tbody", {}, rows)});
}

// Less than one cent counts as agreement, which absorbs floating-point residue. The sign is
// dropped: 2.5 and -2.5 both read as a difference of 2.5, so the text does not tell which side is
// larger.
std::string checkText(double difference, const json& settings) {
  return std::fabs(difference) < 0.01 ? std::string("OK") : "Difference " + money(std::fabs(difference), settings);
}

// The cards are taken by value, so inserting at the front changes only this function's copy before
// it is returned.
std::vector<TitledCard> withControls(const json& state, const AccountsScreen& screen, std::vector<TitledCard> cards) {
  cards.insert(cards.begin(), {"Statement period", statementPeriodControls(field(state, "settings"), screen)});
  return cards;
}

// Asked twice on purpose: renderReconciliation uses it to decide whether to draw the button, and
// markAccountingPeriodReviewed asks again before writing. Keep both on this one function so they
// cannot drift apart.
bool mayMarkReviewed() { return session().role == "Admin" || session().role == "Manager"; }

}  // namespace

// Only an unset choice falls back to the current month. An empty string is a choice of its own,
// drawn as "All periods", and passes through unchanged. The fallback is worked out on each call,
// so an unchosen month moves on with the shop's local clock.
std::string statementPeriod(const json& settings, const AccountsScreen& screen) {
  return screen.statementPeriod.value_or(localMonthOf(settings, host::nowMs()));
}

// The fallback counts back from the current month, not from the chosen statement month. In May,
// picking January as the statement month still compares with April until a comparison month is
// picked too.
std::string comparisonPeriod(const json& settings, const AccountsScreen& screen) {
  return screen.comparisonPeriod.value_or(previousMonth(localMonthOf(settings, host::nowMs())));
}

Html statementPeriodControls(const json& settings, const AccountsScreen& screen) {
  // The action name ends up in data-on-change and must match a name registered in
  // registerStatementActions, or a new month would not reach its handler.
  auto picker = [](const char* label, const char* action, const std::string& month) {
    return labelledField(label, input({{"type", "month"}, {"value", month}, {"data-on-change", action}}));
  };
  return card({picker("Statement period", "statement-period", statementPeriod(settings, screen)),
               picker("Comparison period", "comparison-period", comparisonPeriod(settings, screen)),
               paragraph({{"class", "muted small"}},
                         {"Statements are calculated from posted journal lines. Changing the period does not post or "
                          "modify entries."})});
}

std::vector<TitledCard> renderTrialBalance(const json& state, const AccountsScreen& screen) {
  const json& settings = field(state, "settings");
  // These totals are asked for by branch alone, without a month, while the rows below come from
  // the chosen period's balances. trialBalance receives both.
  DebitCredit journal = journalTotals(state, screen.branch);
  TrialBalance trial = trialBalance(state, periodBalances(state, statementPeriod(settings, screen), screen.branch), journal);
  std::vector<Html> rows;
  // trialBalance has already placed each balance on its debit or credit side, so the loop only
  // formats what it finds there.
  for (const TrialBalanceRow& line : trial.rows)
    rows.push_back(element("tr", {}, {element("td", {}, {line.code + " · " + line.name, " ",
                                                         span({{"class", "muted small"}}, {line.type})}),
                                      amountCell(line.placed.debit, settings), amountCell(line.placed.credit, settings)}));
  // The totals are taken from the result and not summed again here, so they come from the same
  // calculation as the balanced flag.
  rows.push_back(element("tr", {{"class", "total-row"}}, {element("td", {}, {"Trial balance total"}),
                                                          amountCell(trial.total.debit, settings),
                                                          amountCell(trial.total.credit, settings)}));
  Html table = element("table", {{"class", "report-table"}},
                       {element("thead", {}, {element("tr", {}, {element("th", {}, {"Account"}),
                                                                 element("th", {{"class", "amount"}}, {"Debit"}),
                                                                 element("th", {{"class", "amount"}}, {"Credit"})})}),
                        element("tbody", {}, rows)});
  // Subtracting two large sums of doubles can leave a stray fraction of a cent, so the difference
  // is made positive and rounded before it is formatted.
  std::string postings = "Journal postings: Dr " + money(journal.debit, settings) + " · Cr " +
                         money(journal.credit, settings) + " · Difference " +
                         money(roundMoney(std::fabs(journal.debit - journal.credit)), settings);
  // The verdict follows the calculator's own flag, not the difference printed in the postings
  // line, so any change of tolerance belongs in trialBalance.
  Html status = trial.balanced
                    ? paragraph({{"class", "status-good"}}, {"Balanced — total debits equal total credits."})
                    : paragraph({{"class", "status-bad"}},
                                {"Out of balance. Review the journal diagnostics before posting an adjustment; the "
                                 "system does not invent a balancing entry."});
  return withControls(state, screen,
                      {{"Trial balance", card({table, paragraph({{"class", "muted small"}}, {postings}), status})}});
}

std::vector<TitledCard> renderIncomeStatement(const json& state, const AccountsScreen& screen) {
  const json& settings = field(state, "settings");
  IncomeStatement statement =
      incomeStatement(state, periodBalances(state, statementPeriod(settings, screen), screen.branch));
  // Costs go through deducted and results through money. With revenue 1000 and cost of sales 600
  // the first two rows read 1000 and (600); the gross profit row prints the calculator's figure,
  // as nothing is subtracted here.
  std::vector<Html> rows = {row("Sales revenue", money(statement.revenue, settings)),
                            row("Cost of goods sold", deducted(statement.costOfSales, settings)),
                            row("Gross profit", money(statement.grossProfit, settings), "total-row"),
                            element("tr", {}, {element("th", {{"colspan", "2"}}, {"Operating expenses"})})};
  for (const ExpenseLine& line : statement.operating) rows.push_back(row(line.label, deducted(line.amount, settings)));
  rows.push_back(row("Total operating expenses", deducted(statement.totalOperating, settings), "total-row"));
  // This line nets income against expenses and may have either sign, so it uses money and not the
  // parentheses of a pure deduction.
  rows.push_back(row("Other income and expenses", money(statement.otherIncomeAndExpenses, settings)));
  // A result of exactly zero takes the good style; only a loss is marked bad.
  rows.push_back(row("Net profit", money(statement.netProfit, settings),
                     statement.netProfit >= 0 ? "total-row status-good" : "total-row status-bad"));
  return withControls(state, screen, {{"Income statement", card({statementTable(rows)})}});
}

std::vector<TitledCard> renderBalanceSheet(const json& state, const AccountsScreen& screen) {
  const json& settings = field(state, "settings");
  // A balance sheet shows a position at a point in time, so it reads balances as of the chosen
  // month, where the income statement reads the balances of the period itself.
  BalanceSheet sheet =
      balanceSheet(state, balancesAsOf(state, statementPeriod(settings, screen), screen.branch, host::nowMs()));
  std::vector<Html> rows;
  // Appends a heading, the lines and a total to the captured rows, so the order of the three calls
  // below is the order of the printed sheet.
  auto section = [&](const char* heading, const std::vector<StatementLine>& lines, const char* totalLabel,
                     double total) {
    rows.push_back(element("tr", {}, {element("th", {{"colspan", "2"}}, {heading})}));
    for (const StatementLine& line : lines) rows.push_back(row(line.label, money(line.amount, settings)));
    rows.push_back(row(totalLabel, money(total, settings), "total-row"));
  };
  section("Assets", sheet.assets, "Total assets", sheet.totalAssets);
  section("Liabilities", sheet.liabilities, "Total liabilities", sheet.totalLiabilities);
  section("Equity", sheet.equity, "Total equity", sheet.totalEquity);
  // Set beside total assets for the reader to compare. No check is made here; the reconciliation
  // view reports the balance sheet difference.
  rows.push_back(row("Liabilities + equity", money(sheet.liabilitiesAndEquity, settings), "total-row"));
  return withControls(state, screen, {{"Balance sheet", card({statementTable(rows)})}});
}

std::vector<TitledCard> renderCashFlowStatement(const json& state, const AccountsScreen& screen) {
  const json& settings = field(state, "settings");
  // Resolved once because both the entries and the card title need it. Two calls could read the
  // clock on either side of a month's end and disagree.
  std::string period = statementPeriod(settings, screen);
  // Works from the entries themselves, not from account balances, because the class of a cash
  // movement depends on the other side of its entry.
  CashFlow flow = cashFlow(state, periodEntries(state, period, screen.branch));
  Html table = statementTable({row("Operating cash movement", money(flow.operating, settings)),
                               row("Investing cash movement", money(flow.investing, settings)),
                               row("Financing cash movement", money(flow.financing, settings)),
                               row("Net journal cash movement", money(flow.net, settings), "total-row")});
  return withControls(state, screen,
                      {{"Cash flow summary · " + (period.empty() ? std::string("All periods") : period),
                        card({table, paragraph({{"class", "muted small"}},
                                               {"Indirect cash-flow classification is based on the account type of "
                                                "the non-cash side. Review unusual or compound entries with the "
                                                "accountant."})})}});
}

std::vector<TitledCard> renderComparativeStatements(const json& state, const AccountsScreen& screen) {
  const json& settings = field(state, "settings");
  std::string current = statementPeriod(settings, screen), compared = comparisonPeriod(settings, screen);
  // Both months go through the same branch and the same calculator, so the two columns differ only
  // by period.
  ComparativeMeasures now = comparativeMeasures(state, periodBalances(state, current, screen.branch));
  ComparativeMeasures then = comparativeMeasures(state, periodBalances(state, compared, screen.branch));
  // The member pointer picks the same figure from both results, so a label cannot pair one month's
  // revenue with the other's expenses. The statement month comes first, as in the column head.
  auto measure = [&](const char* label, double ComparativeMeasures::*figure) {
    return row(label, money(now.*figure, settings) + " · " + money(then.*figure, settings));
  };
  Html table = element(
      "table", {{"class", "report-table"}},
      {element("thead", {}, {element("tr", {}, {element("th", {}, {"Measure"}),
                                                element("th", {{"class", "amount"}}, {current + " · " + compared})})}),
       element("tbody", {}, {measure("Revenue", &ComparativeMeasures::revenue),
                             measure("Expenses", &ComparativeMeasures::expenses),
                             measure("Net result", &ComparativeMeasures::netResult),
                             measure("Assets", &ComparativeMeasures::assets),
                             measure("Liabilities", &ComparativeMeasures::liabilities)})});
  return withControls(state, screen,
                      {{"Comparative management view",
                        card({table, paragraph({{"class", "muted small"}},
                                               {"Comparative values use journal account classifications and are "
                                                "intended for management review."})})}});
}

std::vector<TitledCard> renderReconciliation(const json& state, const AccountsScreen& screen) {
  const json& settings = field(state, "settings");
  // Balances and journal totals are read for the branch without a month, so the month picker
  // changes the review badge and the period label but not what these checks are given.
  Reconciliation checks = reconcile(state, accountBalances(state, screen.branch), journalTotals(state, screen.branch));
  std::string period = statementPeriod(settings, screen);
  // Markers are kept under their month in accountingPeriods, the same object
  // markAccountingPeriodReviewed writes.
  bool reviewed = truthy(field(field(settings, "accountingPeriods"), period), "reviewed");
  Html badge = span({{"class", reviewed ? "badge badge-green" : "badge badge-amber"}},
                    {reviewed ? "Reviewed" : "Open review"});
  // The net result is information, not a check, so it prints an amount where its neighbours print
  // OK or a difference.
  Html table = statementTable({row("Journal debits versus credits", checkText(checks.journalDifference, settings)),
                               row("Trial balance debits versus credits",
                                   checkText(checks.trialBalanceDifference, settings)),
                               row("Income statement net result", money(checks.netResult, settings)),
                               row("Balance sheet control", checkText(checks.balanceSheetDifference, settings))});
  // A marker needs one definite month, so "All periods" gets no button. A month already reviewed
  // keeps it, with another label, because marking again renews the timestamp.
  Html mark = mayMarkReviewed() && !period.empty()
                  ? button({{"data-action", "mark-period-reviewed"}, {"id", "markPeriodReviewed"}},
                           {reviewed ? "Update review timestamp" : "Mark period reviewed"})
                  : Html();
  return withControls(
      state, screen,
      {{"Reconciliation and period review",
        card({paragraph({{"class", "muted small"}}, {"Checks are diagnostic and do not invent balancing entries."}),
              paragraph({}, {period.empty() ? std::string("All periods") : period, " ", badge}), table, mark,
              paragraph({{"class", "muted small"}},
                        {"This is a review marker, not a legal or irreversible period lock. Period locking will be "
                         "added only after explicit accounting-policy approval."})})}});
}

Task<void> markAccountingPeriodReviewed() {
  const json& settings = DB()["settings"];
  std::string period = statementPeriod(settings, accountsScreen());
  // Leaves silently when there is no month to store under or the role does not allow it, before
  // anything is changed.
  if (period.empty() || !mayMarkReviewed()) co_return;
  // This is a copy, so the live settings stay untouched until setMember puts the finished object
  // back.
  json periods = field(settings, "accountingPeriods");
  // A missing or malformed value starts as an empty object, since indexing something like an array
  // by a month key would throw.
  if (!periods.is_object()) periods = json::object();
  // Replaces the whole record of this month; the markers of other months travel along in the copy.
  periods[period] = {{"reviewed", true}, {"reviewedAt", nowIso()}, {"reviewedBy", session().username}};
  setMember("settings", "accountingPeriods", std::move(periods));
  Result<void> saved = co_await save("settings");
  // Redraws on success and on failure alike, and before the message box opens, so the screen
  // behind the message is already up to date.
  renderAccounts();
  if (!saved) co_await messageBox(saved.error().message);
}

void registerStatementActions() {
  registerAction("statement-period", [](Action action) -> Task<void> {
    // Clearing the month field stores an empty string, not an unset value, so it selects all
    // periods and does not return to the current month.
    accountsScreen().statementPeriod = text(action.data, "value");
    renderAccounts();
    // Nothing is awaited here, so this statement is what makes the lambda a coroutine that yields
    // a Task.
    co_return;
  });
  registerAction("comparison-period", [](Action action) -> Task<void> {
    accountsScreen().comparisonPeriod = text(action.data, "value");
    renderAccounts();
    co_return;
  });
  registerAction("mark-period-reviewed", [](Action) -> Task<void> { co_await markAccountingPeriodReviewed(); });
}
