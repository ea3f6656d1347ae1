// accounting/dashboard_view.cpp: the Dashboard, the Owner Centre and the
// finance export of dashboard_view.h. Views draw the figures of
// dashboard.h and compute nothing themselves. A refresh is one sync pass:
// the records other devices changed come in, nothing is re-read whole, and
// a pass that could not pull leaves DB as it was. The vouchers are asked
// for on every drawing of the Owner Centre but the one their answer causes,
// one request at a time.
#include "accounting/dashboard_view.h"

#include <cstdio>

#include "accounting/accounts.h"
#include "accounting/cashbooks.h"
#include "accounting/finance_export.h"
#include "catalogue/products.h"
#include "core/access_policy.h"
#include "core/branding.h"
#include "core/busy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/money.h"
#include "core/optional_libraries.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/sync.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "platform/host.h"

namespace {

// The screens' styles travel with them: they concern only these two tabs.
constexpr const char* kStyle = R"css(
.owner-head { display: flex; justify-content: space-between; align-items: center; gap: 0.75rem; flex-wrap: wrap; }
.owner-head h2 { margin: 0; }
.owner-rows { display: grid; gap: 0.25rem; }
.owner-row { display: flex; justify-content: space-between; align-items: center; gap: 0.5rem; padding: 0.35rem 0;
  border-bottom: 1px solid var(--border); }
.owner-amber { color: #f59e0b; }
.trend { display: grid; grid-template-columns: repeat(7, 1fr); gap: 0.4rem; height: 9rem; }
.trend-day { display: flex; flex-direction: column; align-items: center; justify-content: flex-end; gap: 0.2rem; }
.trend-bar { width: 100%; background: var(--accent); border-radius: 4px 4px 0 0; }
.check-mark { font-weight: 700; width: 1.5rem; }
.export-form { display: grid; gap: 0.5rem; margin-top: 0.75rem; }
)css";

// Both refresh messages are shown after the redraw, so the user reads them over the records the
// page still holds.
const char* kRefreshFailed = "Could not refresh dashboard data.";
const char* kCentreRefreshFailed = "Could not refresh centre data.";
// A std::string where its neighbours are plain literals, because voucherText joins the server's
// reason to it.
const std::string kVouchersFailed = "Could not load payment vouchers";

// Shared by renderOwnerCentre, which starts a voucher request, and loadVouchers, which finishes it
// and draws again. The two flags keep that pair from running twice at once or forever.
struct CentreState {
  VoucherCount vouchers;
  // True from just before the request is spawned until its answer arrives; a drawing made
  // meanwhile starts no second request.
  bool loading = false;
  // True only during the drawing that loadVouchers makes itself. Without it that drawing would ask
  // again, and each answer would cause the next request.
  bool drawingAfterLoad = false;
};
// One static instance, so the reference loadVouchers takes stays valid while it waits for the
// server.
CentreState& centre() {
  static CentreState state;
  return state;
}

// Looks the settings up in DB() on each call. Copy the result before changing it, as
// downloadFinanceExport does with the schedule.
const json& shopSettings() { return field(DB(), "settings"); }

// The stylesheet goes out with each drawing, so it is there whichever of the two tabs is drawn
// first. Html::trusted takes only this constant; text from records belongs in the element helpers.
Html styled(const std::vector<TitledCard>& cards, std::string_view view) {
  return fragment({element("style", {}, {Html::trusted(kStyle)}), collapsibleCards(view, cards)});
}

// `action` must be a name that registerDashboardActions registers, or the button has no handler.
Html heading(const std::string& title, const std::string& line, const char* refreshLabel, const char* action) {
  return card({div({{"class", "owner-head"}},
                   {div({}, {element("h2", {}, {title}), muted(line)}),
                    button({{"data-action", action}}, {refreshLabel})})});
}

Html row(const Html& left, const Html& right) { return div({{"class", "owner-row"}}, {left, right}); }
Html rows(const std::vector<Html>& items) { return element("div", {{"class", "owner-rows"}}, items); }
// `none` is the sentence shown in place of an empty list, so a card never appears blank.
Html rowsOr(const std::vector<Html>& items, const char* none) { return items.empty() ? muted(none) : rows(items); }

// `cls` may hold several classes separated by spaces, such as "badge badge-red".
Html coloured(const std::string& text, const char* cls) { return span({{"class", cls}}, {text}); }
Html strong(const Html& content) { return element("strong", {}, {content}); }

// Gives one decimal for a CSS height: a day of 50 against a largest day of 200 has a heightPercent
// of 25 and is written "25.0%". snprintf is bounded by the buffer's size, so an absurdly large
// value is cut short and cannot overrun it.
std::string percentText(double percent) {
  char written[32];
  std::snprintf(written, sizeof written, "%.1f%%", percent);
  return written;
}

// --- Dashboard ---------------------------------------------------------------

Html figuresCard(const DashboardFigures& f, const json& settings) {
  // Captures the settings by reference, which is enough because the lambda is used only while this
  // card is built.
  auto amount = [&settings](double value) { return Html(money(value, settings)); };
  return card({div({{"class", "figures"}},
                   {figure("Today's sales", amount(f.todaySales)), figure("Monthly sales", amount(f.monthSales)),
                    figure("Gross profit (MTD)", coloured(money(f.grossProfit, settings), "status-good")),
                    figure("Expenses (MTD)", amount(f.monthExpenses)), figure("Cash & bank", amount(f.cashbooks[0])),
                    figure("Receivables", amount(f.receivables)), figure("Payables", amount(f.payables)),
                    figure("Inventory value", amount(f.inventoryValue)),
                    figure("M-Pesa balance", amount(f.cashbooks[1])), figure("Bank balance", amount(f.cashbooks[2])),
                    figure("Petty cash", amount(f.cashbooks[3]))})});
}

// One column per bar; the style's seven grid columns must match the size of `trend`. A day without
// sales still has a bar, as heights start at 4 percent, so the exact amount is put in the tooltip.
Html trendCard(const DashboardFigures& f, const json& settings) {
  std::vector<Html> days;
  for (const TrendBar& bar : f.trend)
    days.push_back(div({{"class", "trend-day"}, {"data-day", bar.day}, {"title", bar.day + ": " + money(bar.total, settings)}},
                       {div({{"class", "trend-bar"}, {"style", "height: " + percentText(bar.heightPercent)}}),
                        span({{"class", "muted small"}}, {bar.weekday})}));
  return card({element("h3", {}, {"Sales trend (7 days)"}), element("div", {{"class", "trend"}}, days)});
}

// The list arrives already cut to five and sorted by value, and the rows keep that order.
Html topProductsCard(const DashboardFigures& f, const json& settings) {
  std::vector<Html> items;
  for (const TopProduct& product : f.topProducts)
    items.push_back(row(span({}, {product.name + " × " + keyText(json(product.qty))}), strong(money(product.value, settings))));
  return card({element("h3", {}, {"Top products (MTD)"}), rowsOr(items, "No sales this month.")});
}

Html lowStockCard(const DashboardFigures& f) {
  std::vector<Html> items;
  // At most six rows are drawn while the heading counts the whole list: 14 products give "Low
  // stock (14)" above six rows.
  for (std::size_t i = 0; i < f.lowStock.size() && i < 6; ++i) {
    // These pointers lead into the state the figures were computed from, so that state must not
    // change between dashboardFigures and this drawing. dashboardMarkup does both without
    // suspending.
    const json& product = *f.lowStock[i];
    // The list holds no product whose status is ok, so whatever is not Out here is low and gets
    // the amber badge.
    bool out = stockStatus(product) == StockStatus::Out;
    items.push_back(row(span({}, {text(product, "name")}),
                        coloured(keyText(product.value("stock", json(0))), out ? "badge badge-red" : "badge badge-amber")));
  }
  return card({element("h3", {}, {"Low stock (" + std::to_string(f.lowStock.size()) + ")"}),
               rowsOr(items, "All stock levels look fine.")});
}

// Draws customers and suppliers alike; the caller gives the title, the list and the sentence for
// an empty one.
Html debtCard(const char* title, const std::vector<Debtor>& debtors, const char* none, const json& settings) {
  std::vector<Html> items;
  for (const Debtor& debtor : debtors)
    items.push_back(row(span({}, {debtor.name}), coloured(money(debtor.outstanding, settings), "owner-amber")));
  return card({element("h3", {}, {title}), rowsOr(items, none)});
}

// Sale dates pass through shopDay, so a sale made near midnight appears under the shop's local
// day.
Html recentSalesCard(const DashboardFigures& f, const json& settings) {
  std::vector<Html> items;
  for (const InvoiceSummary& sale : f.recentSales)
    items.push_back(row(span({}, {"#" + invoiceRef(settings, sale.invoice) + " · " + shopDay(settings, sale.date) +
                                  " · " + sale.pay}),
                        strong(money(sale.total, settings))));
  return card({element("h3", {}, {"Recent sales"}), rowsOr(items, "No transactions yet.")});
}

// --- Owner Centre ------------------------------------------------------------

Html centreFiguresCard(const OwnerCentreMoney& m, const json& settings) {
  // The first figure joins the amount and the number of transactions in one fragment, because a
  // figure takes a single piece of content.
  return card({div({{"class", "figures"}},
                   {figure("Today's sales", fragment({money(m.todaySales, settings), " ",
                                                      span({{"class", "muted small"}},
                                                           {std::to_string(m.todayTransactions) + " transaction(s)"})})),
                    figure("Month-to-date sales", money(m.monthSales, settings)),
                    figure("Cash and bank journal balance", money(m.cashAndBank, settings)),
                    figure("Receivables", money(m.receivables, settings)),
                    figure("Payables", money(m.payables, settings)),
                    figure("Inventory at reorder", std::to_string(m.inventoryAtReorder))})});
}

Html paymentMixCard(const PaymentTotals& p, const json& settings) {
  std::vector<Html> items;
  // The first entry spells out std::pair so that the list's type can be deduced; the other entries
  // may then be bare braces.
  for (const auto& [label, amount] : {std::pair{"Cash", p.cash}, {"M-Pesa", p.mpesa}, {"Bank", p.bank}, {"Credit", p.credit}})
    items.push_back(row(span({}, {label}), strong(money(amount, settings))));
  return card({element("h3", {}, {"Today's payment mix"}), rows(items)});
}

// The order of the tests matters. A known count wins even during a reload, so the row keeps its
// last number until the answer comes; "Loading…" appears only when there is no count, and the
// failure text only when nothing is under way either.
std::string voucherText(const VoucherCount& vouchers, bool loading) {
  if (vouchers.open) return std::to_string(*vouchers.open);
  if (loading) return "Loading…";
  return kVouchersFailed + (vouchers.error.empty() ? "" : ": " + vouchers.error);
}

// Takes the VoucherCount beside the exceptions because an absent count alone cannot tell loading
// from failure, nor give the server's reason.
Html exceptionsCard(const OwnerExceptions& e, const VoucherCount& vouchers, bool loading) {
  auto count = [](std::size_t n) { return strong(std::to_string(n)); };
  return card({element("h3", {}, {"Exceptions requiring attention"}),
               rows({row(span({}, {"Open hospitality orders"}), count(e.openOrders)),
                     row(span({}, {"Low-stock items"}), count(e.lowStock)),
                     row(span({}, {"Pending procurement items"}), count(e.pendingProcurement)),
                     row(span({}, {"Pending payment vouchers"}), strong(voucherText(vouchers, loading))),
                     row(span({}, {"eTIMS exceptions"}), count(e.etims))})});
}

// The badge counts the fine rows against all of them: five fine rows out of six read "5/6
// reviewed" in amber, and it turns green only when every row is fine.
Html checklistCard(const std::vector<ChecklistRow>& checklist) {
  std::size_t fine = fineCount(checklist);
  std::vector<Html> items;
  for (const ChecklistRow& check : checklist)
    items.push_back(row(span({}, {span({{"class", "check-mark " + std::string(check.fine ? "status-good" : "status-bad")}},
                                       {check.fine ? "✓" : "!"}),
                                  strong(check.label), " ", span({{"class", "muted small"}}, {check.detail})}),
                        coloured(check.fine ? "OK" : "Review", check.fine ? "badge badge-green" : "badge badge-amber")));
  return card({div({{"class", "owner-head"}},
                   {element("h3", {}, {"Daily close checklist"}),
                    coloured(std::to_string(fine) + "/" + std::to_string(checklist.size()) + " reviewed",
                             fine == checklist.size() ? "badge badge-green" : "badge badge-amber")}),
               muted("This checklist is an operational review; it does not post or lock accounting periods automatically."),
               rows(items)});
}

// --- Server and device -------------------------------------------------------

// One sync pass; whether the page now holds the shop's records up to its
// last sequence. Refusals of this device's waiting changes are logged, as
// every background pass logs them.
Task<bool> pullRecords() {
  // Returns whether the pull succeeded and leaves telling the user to the caller, since each
  // screen has its own message.
  SyncReport report = co_await withBusy("Refreshing…", syncNow());
  for (const std::string& refusal : report.refusals) host::log(host::LogLevel::Error, refusal);
  co_return report.upToDate;
}

// Started with `loading` already set, so the drawing that starts it says so.
Task<void> loadVouchers() {
  CentreState& state = centre();
  ApiRequest request;
  request.path = "/api/payables/vouchers";
  request.token = session().token;
  // A cached reply could bring back the old count after a voucher was decided, so each request
  // asks for a fresh one.
  request.noCache = true;
  // Other code may draw the Owner Centre during this wait; it finds `loading` set and sends
  // nothing.
  ApiReply reply = co_await callServer(request);
  // Cleared before the drawing below, or a failed load would still read "Loading…" and a later
  // drawing could never ask again.
  state.loading = false;
  // A successful status is not enough: a reply without a `vouchers` array counts as a failed load,
  // whereas an empty array is a valid count of 0.
  if (reply.ok() && reply.body.contains("vouchers") && reply.body["vouchers"].is_array()) {
    state.vouchers = {openVoucherCount(reply.body["vouchers"]), ""};
  } else {
    // A failed answer does not keep an older count: the row must not read as reviewed.
    state.vouchers = {std::nullopt, reply.errorOr("")};
    host::log(host::LogLevel::Warning, std::string(kVouchersFailed) + " (status " + std::to_string(reply.status) + ")");
  }
  // Nothing is awaited between setting and clearing this flag, so no other drawing can run while
  // it is set and miss its own request.
  state.drawingAfterLoad = true;
  renderOwnerCentre();
  state.drawingAfterLoad = false;
}

// The day used in export file names is the shop's local one, which near midnight can differ from
// the date in the UTC time.
std::string exportDay() { return shopDay(shopSettings(), nowIso()); }

// `rows` is a reference held across a suspension, so the caller must keep the rows alive until
// this finishes; downloadFinanceExport does so by awaiting it directly.
Task<Result<void>> writeWorkbook(const FinanceExportRows& rows) {
  // The library is loaded first, so a failure here returns before any file is written.
  auto loaded = co_await loadOptionalLibrary("xlsx");
  if (!loaded) co_return Error{"The finance export failed: " + loaded.error().message + ". Nothing was downloaded."};
  if (!host::downloadWorkbook("tavoni-finance-" + exportDay() + ".xlsx", financeWorkbookSheets(rows).dump()))
    co_return Error{"The finance export failed: the workbook could not be written. Nothing was downloaded."};
  co_return Result<void>{};
}

// The role is checked here because downloadFinanceExport checks none; any new caller of that
// function must make its own check.
Task<void> exportOnDemand(ExportFormat format) {
  if (!roleMay(session().role, Operation::OwnerControlCentre)) {
    co_await messageBox(refusalMessage(Operation::OwnerControlCentre));
    co_return;
  }
  Result<void> done = co_await downloadFinanceExport(format, ExportRun::OnDemand);
  if (!done) co_await messageBox(done.error().message);
}

}  // namespace

// Both export buttons and the form's submit are handled through the action names registered at the
// end of this file.
Html financeExportCard(const json& settings) {
  const json& schedule = field(settings, "financeExportSchedule");
  Attributes tick = {{"type", "checkbox"}, {"name", "enabled"}};
  // In HTML the mere presence of `checked` ticks the box, whatever its value, so the attribute is
  // added only when the schedule is enabled.
  if (truthy(schedule, "enabled")) tick.push_back({"checked", ""});
  // Anything other than "weekly", a missing schedule included, is shown as daily, so the select
  // always has a valid choice.
  std::string frequency = text(schedule, "frequency") == "weekly" ? "weekly" : "daily";
  return card({element("h3", {}, {"Finance export"}),
               div({{"class", "card-actions"}},
                   {button({{"data-action", "finance-export-xlsx"}}, {"⬇ Export cashbooks + procurement ledger to Excel"}),
                    button({{"data-action", "finance-export-csv"}}, {"⬇ Export procurement ledger to CSV"})}),
               element("form", {{"class", "export-form"}, {"data-action", "finance-export-schedule"}},
                       {element("label", {}, {input(tick), " Enable browser export schedule"}),
                        labelledField("Frequency", selectOf({{"name", "frequency"}},
                                                            {{"daily", "Daily"}, {"weekly", "Weekly"}}, frequency)),
                        div({}, {button({{"type", "submit"}}, {"Save export schedule"})}),
                        muted("The POS tab must be open on the scheduled day because this is a browser-based export.")})});
}

// --- Dashboard ---------------------------------------------------------------

std::vector<TitledCard> renderFinanceSummary(const DashboardFigures& f, const json& settings) {
  std::vector<Html> books;
  // Codes and balances are paired by position: kCashbookCodes must keep the order of `cashbooks`
  // (1000, 1010, 1020, 1030) and its size of four. Each code must also be a built-in account,
  // since the lookup is dereferenced unchecked.
  for (std::size_t i = 0; i < kCashbookCodes.size(); ++i)
    books.push_back(row(span({}, {std::string(builtInAccount(kCashbookCodes[i])->name)}),
                        strong(money(f.cashbooks[i], settings))));
  Html cashbooks = card({element("h3", {}, {"Cashbook balances"}), rows(books), muted("Live from the balanced journal.")});
  // The sign is judged in whole cents, so a remainder of floating-point arithmetic such as
  // -0.000001 counts as zero and is not painted as a loss.
  Html net = coloured(money(f.netProfit, settings), toCents(f.netProfit) >= 0 ? "status-good" : "status-bad");
  Html profit = card({element("h3", {}, {"Profitability (this month)"}),
                      rows({row(span({}, {"Revenue"}), strong(money(f.monthRevenue, settings))),
                            row(span({}, {"− Cost of goods sold"}), strong(money(f.monthCost, settings))),
                            row(span({}, {"= Gross profit"}), strong(money(f.grossProfit, settings))),
                            row(span({}, {"− Operating expenses"}), strong(money(f.monthExpenses, settings))),
                            row(span({}, {"= Net profit"}), strong(net))}),
                      muted("Operational view from sales & expenses. Full ledger statements remain under Accounts.")});
  return {{"Cashbook balances", cashbooks}, {"Profitability (this month)", profit}};
}

// Draws from its arguments alone and computes the figures once, so that all cards show the same
// moment.
Html dashboardMarkup(const json& state, const std::string& nowIso) {
  const json& settings = field(state, "settings");
  DashboardFigures f = dashboardFigures(state, nowIso);
  // Trimmed first, so a name made only of spaces also falls back to "Dashboard".
  std::string shopName = trim(text(settings, "shopName"));
  std::vector<TitledCard> cards = {
      {"Dashboard", heading(shopName.empty() ? "Dashboard" : shopName, "Business position at a glance",
                            "Refresh dashboard", "dashboard-refresh")},
      {"Figures", figuresCard(f, settings)}};
  // The loop variable is a non-const reference so that the cards can be moved out of the returned
  // vector, which lives until the loop ends.
  for (TitledCard& summary : renderFinanceSummary(f, settings)) cards.push_back(std::move(summary));
  cards.push_back({"Sales trend (7 days)", trendCard(f, settings)});
  cards.push_back({"Top products (MTD)", topProductsCard(f, settings)});
  cards.push_back({"Low stock", lowStockCard(f)});
  cards.push_back({"Customer debt", debtCard("Customer debt", f.debts.customers, "No outstanding customer balances.", settings)});
  cards.push_back({"Supplier debt", debtCard("Supplier debt", f.debts.suppliers, "No outstanding supplier balances.", settings)});
  cards.push_back({"Recent sales", recentSalesCard(f, settings)});
  return styled(cards, "dashboard");
}

void renderDashboard() { host::setHtml("view-dashboard", dashboardMarkup(DB(), nowIso()).str()); }

Task<void> refreshDashboardSurface() {
  // Without a signed-in session there is nothing to pull with, so the refresh ends quietly.
  if (session().token.empty()) co_return;
  bool pulled = co_await pullRecords();
  // The pull may have brought new settings, so branding is applied after it and before the redraw.
  applyBranding();
  // Redraws even after a failed pull, and before the message box, whose await would otherwise hold
  // the drawing back.
  renderDashboard();
  if (!pulled) co_await messageBox(kRefreshFailed);
}

// --- Owner Centre ------------------------------------------------------------

Html ownerCentreMarkup(const json& state, const std::string& role, const VoucherCount& vouchers,
                       const std::string& nowIso) {
  // Tested before any figure is computed, so another role's markup holds the refusal and no
  // amounts.
  if (!roleMay(role, Operation::OwnerControlCentre))
    return card({muted(refusalMessage(Operation::OwnerControlCentre))});
  const json& settings = field(state, "settings");
  // The voucher count goes in as an optional, so "not loaded" stays distinct from zero all the way
  // to the checklist.
  OwnerCentreFigures f = ownerCentreFigures(state, vouchers.open, nowIso);
  return styled(
      {{"Daily Owner Control Centre", heading("Daily Owner Control Centre", "Admin-only operating position for " + f.today,
                                              "Refresh centre", "owner-centre-refresh")},
       {"Figures", centreFiguresCard(f.money, settings)},
       {"Today's payment mix", paymentMixCard(f.payments, settings)},
       {"Exceptions requiring attention", exceptionsCard(f.exceptions, vouchers, centre().loading)},
       {"Daily close checklist", checklistCard(f.checklist)},
       {"Recommended owner actions",
        card({element("h3", {}, {"Recommended owner actions"}),
              muted("Use Accounts for ledger and statement drill-down, Procurement for pending approvals, HR for payroll "
                    "and statutory review, Orders/Kitchen for hospitality exceptions, and Settings for shop "
                    "configuration. All figures above reuse the current shop-scoped records and existing journal "
                    "balances.")})}},
      "owner-centre");
}

// Draws at once with whatever count is known and lets the request run beside it; loadVouchers
// calls back here when the answer is in.
void renderOwnerCentre() {
  std::string role = session().role;
  bool admin = roleMay(role, Operation::OwnerControlCentre);
  if (admin && !centre().drawingAfterLoad && !centre().loading) {
    // Set before the spawn, so that the drawing below already shows the load and a second call
    // cannot start another.
    centre().loading = true;
    spawn(loadVouchers());
  }
  host::setHtml("view-owner-centre", ownerCentreMarkup(DB(), role, centre().vouchers, nowIso()).str());
}

// If a voucher request is already running when the redraw comes, that one's answer is used and no
// second one is sent.
Task<void> refreshOwnerCentre() {
  if (session().token.empty()) co_return;
  bool pulled = co_await pullRecords();
  applyBranding();
  renderOwnerCentre();  // asks for the vouchers again
  if (!pulled) co_await messageBox(kCentreRefreshFailed);
}

// --- Finance export ------------------------------------------------------------

Task<Result<void>> downloadFinanceExport(ExportFormat format, ExportRun run) {
  // The rows are collected before the first await, so changes arriving while the library loads do
  // not alter this export.
  FinanceExportRows rows = financeExportRows(DB());
  if (format == ExportFormat::Workbook) {
    Result<void> written = co_await writeWorkbook(rows);
    // Leaves before the stamps below, so a failed workbook does not pass for a completed run.
    if (!written) co_return written;
  } else {
    FinanceCsv csv = financeExportCsv(rows);
    downloadTextFile("tavoni-" + csv.kind + "-" + exportDay() + ".csv", csv.text, "text/csv");
  }
  // Taken once, so a scheduled run writes the same time in both stamps.
  std::string now = nowIso();
  setMember("settings", "financeExportLastRun", now);
  if (run == ExportRun::Scheduled) {
    // A copy, so the enabled flag and frequency survive when the whole member is stored again with
    // its new `lastRun`. An on-demand run leaves the schedule untouched.
    json schedule = field(shopSettings(), "financeExportSchedule");
    schedule["lastRun"] = now;
    setMember("settings", "financeExportSchedule", std::move(schedule));
  }
  // The file is already on the device by now, so a failure here must be reported as a missing
  // record of the run, not as a failed export.
  Result<void> saved = co_await save("settings");
  if (!saved) co_return Error{"The export was downloaded, but its time was not recorded: " + saved.error().message};
  co_return Result<void>{};
}

// Runs unasked, so its outcome goes to the status badge and the log and never opens a message box.
Task<void> runScheduledFinanceExport() {
  // The start-up check and the one after sign-in may overlap: one run stamps for both.
  static bool running = false;
  // The flag, the role and the due time are tested with no await before the flag is set, so two
  // overlapping checks cannot both pass.
  if (running || session().role != "Admin" || !financeExportDue(shopSettings(), nowIso())) co_return;
  running = true;
  Result<void> done = co_await downloadFinanceExport(ExportFormat::Workbook, ExportRun::Scheduled);
  // Cleared after success and failure alike, so a later check can try again if the export is still
  // due.
  running = false;
  if (done) {
    setOfflineSyncLabel("Scheduled finance export downloaded", "online");
    co_return;
  }
  host::log(host::LogLevel::Error, "Scheduled finance export: " + done.error().message);
  setOfflineSyncLabel("Scheduled finance export failed", "error");
}

Task<void> saveFinanceExportSchedule(Action action) {
  if (!roleMay(session().role, Operation::OwnerControlCentre)) {
    co_await messageBox(refusalMessage(Operation::OwnerControlCentre));
    co_return;
  }
  json schedule = financeExportScheduleFromForm(action.form, shopSettings());
  // Read before the schedule is moved into the settings below; afterwards the local value can no
  // longer be relied on.
  bool enabled = truthy(schedule, "enabled");
  setMember("settings", "financeExportSchedule", std::move(schedule));
  Result<void> saved = co_await save("settings");
  if (!saved) {
    co_await messageBox(saved.error().message);
    co_return;
  }
  co_await messageBox(enabled ? "Scheduled export enabled. Keep this POS tab open on the scheduled day."
                              : "Scheduled export disabled.");
}

// The names must match the data-action values in the markup above. The lambdas capture nothing,
// which matters because they are coroutines: captures could be gone by the time one resumes.
void registerDashboardActions() {
  registerAction("dashboard-refresh", [](Action) -> Task<void> { co_await refreshDashboardSurface(); });
  registerAction("owner-centre-refresh", [](Action) -> Task<void> { co_await refreshOwnerCentre(); });
  registerAction("finance-export-xlsx", [](Action) -> Task<void> { co_await exportOnDemand(ExportFormat::Workbook); });
  registerAction("finance-export-csv", [](Action) -> Task<void> { co_await exportOnDemand(ExportFormat::Csv); });
  // The action is moved on because saving needs its form; the other handlers ignore theirs.
  registerAction("finance-export-schedule", [](Action action) -> Task<void> {
    co_await saveFinanceExportSchedule(std::move(action));
  });
}
