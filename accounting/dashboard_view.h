// accounting/dashboard_view.h: the Dashboard and Owner Centre tabs and the
// finance export. Figures come from accounting/dashboard.h and the export's
// rows from accounting/finance_export.h; this side draws them, refreshes the
// page's records by pulling the changes since its last sequence (a failed
// pull keeps what the page holds), loads the shop server's payment vouchers
// for the Owner Centre, writes the export files on the device and stamps
// the export's runs in `settings`. The export buttons and the schedule form
// are a card of the Settings tab.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "accounting/dashboard.h"
#include "core/actions.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/result.h"
#include "core/workspace.h"

// The Dashboard of `state` at `nowIso`.
Html dashboardMarkup(const json& state, const std::string& nowIso);
// Its "Cashbook balances" and "Profitability (this month)" cards.
std::vector<TitledCard> renderFinanceSummary(const DashboardFigures& figures, const json& settings);
// Draws the Dashboard into "view-dashboard" from DB().
void renderDashboard();
// "Refresh dashboard": pulls the changes since the page's last sequence and
// redraws; when the pull fails the page keeps what it holds and the user is
// told "Could not refresh dashboard data.".
Task<void> refreshDashboardSurface();

// What the Owner Centre knows of the server's payment vouchers.
struct VoucherCount {
  std::optional<std::size_t> open;  // none: not loaded (yet, or the load failed)
  std::string error;                // the server's reason when the last load failed and it gave one
};
// "Finance export": the two export buttons and the schedule form.
Html financeExportCard(const json& settings);

// The Owner Centre of `state` as `role` sees it.
Html ownerCentreMarkup(const json& state, const std::string& role, const VoucherCount& vouchers,
                       const std::string& nowIso);
// Draws the Owner Centre into "view-owner-centre" and loads the vouchers,
// unless this drawing is the one that follows their load.
void renderOwnerCentre();
// "Refresh centre": pulls the changes as the dashboard's refresh does,
// loads the vouchers again and redraws.
Task<void> refreshOwnerCentre();

enum class ExportFormat { Workbook, Csv };
enum class ExportRun { OnDemand, Scheduled };
// Writes the export on the device: the workbook "tavoni-finance-{day}.xlsx"
// or the CSV "tavoni-{kind}-{day}.csv", then stamps `financeExportLastRun`
// (and, for a scheduled run, the schedule's `lastRun`) and saves the
// settings. Refused, with no run stamped, when the workbook writer cannot be
// loaded or the workbook cannot be written.
Task<Result<void>> downloadFinanceExport(ExportFormat format, ExportRun run);
// When the schedule is due (financeExportDue) and the Admin is signed in:
// the workbook as a scheduled run, told on the status badge.
Task<void> runScheduledFinanceExport();
// "Save export schedule": stores the schedule the form describes.
Task<void> saveFinanceExportSchedule(Action action);

void registerDashboardActions();
