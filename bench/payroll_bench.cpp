// bench/payroll_bench.cpp: the payroll reports of a shop with 12,000 runs
// (200 employees over 5 years), through the page's own pure code: the five
// statutory ledgers, the three exports (PAYE, NSSF, SHA) of one month, and
// the drawing of the "Statutory ledgers" sub-view. Each is one pass over
// the runs, employees looked up by id in a map, so the exports of a month
// cost about what the month filter costs. Prints medians over repeated runs.
#include <cstdio>

#include "bench/large_shop.h"
#include "core/shop_state.h"
#include "people/payroll_exports.h"
#include "people/payroll_posting.h"
#include "people/payroll_view.h"
#include "platform/native/native_host.h"

int main() {
  nativehost::reset();
  resetStateForTests();
  json& state = DB();
  json& employees = state["employees"] = json::array();
  json& runs = state["payrollRuns"] = json::array();
  state["settings"]["taxPin"] = "P051234567X";
  for (int e = 0; e < 200; ++e)
    employees.push_back({{"id", "e-" + std::to_string(e)}, {"employeeNo", "EMP-" + std::to_string(10000 + e)},
                         {"name", "Given Middle Surname" + std::to_string(e)}, {"status", "ACTIVE"},
                         {"grossSalary", 30000 + 250 * e}, {"kraPin", "A00" + std::to_string(e)},
                         {"nssfNumber", "N" + std::to_string(e)}, {"shaNumber", "S" + std::to_string(e)},
                         {"nationalIdReference", std::to_string(20000000 + e)}});
  long long number = 0;
  for (int year = 2022; year < 2027; ++year)
    for (int month = 1; month <= 12; ++month) {
      char period[16];
      std::snprintf(period, sizeof period, "%04d-%02d-01", year, month);
      for (const json& employee : employees) {
        PayrollResult pay = calculatePayroll(json::array(), num(employee, "grossSalary"), period);
        PayrollPostingIds ids{"run-" + std::to_string(++number), "entry", "expense", number,
                              std::string(period, 10) + "T06:00:00.000Z", "hr"};
        runs.push_back(payrollPosting(employee, pay, period, ids)->run);
      }
    }
  std::printf("Payroll reports (%zu runs, %zu employees)\n", runs.size(), employees.size());

  std::size_t rows = 0;
  std::printf("  the five ledgers:            %8.3f ms\n", medianOf(7, [&] { rows = payrollLedgers(runs)[0].rows.size(); }));
  std::printf("    rows per ledger:           %8zu\n", rows);
  for (HrExportKind kind : {HrExportKind::Paye, HrExportKind::Nssf, HrExportKind::Sha}) {
    double exporting = medianOf(7, [&] {
      HrExportRows table = payrollExportRows(kind, "2026-03", runs, employees, state["settings"]);
      rows = table.rows.size();
      hrExportCsv(table);
      hrWorkbookSheets(kind, "2026-03", table);
    });
    std::printf("  %-4s export of one month:    %8.3f ms (%zu rows, CSV and workbook)\n", hrExportKindName(kind).c_str(),
                exporting, rows);
  }
  std::size_t markup = 0;
  std::printf("  drawing the ledgers view:    %8.3f ms", medianOf(5, [&] {
                markup = 0;
                for (const TitledCard& card : renderPayrollLedgers(state, PeopleScreen{})) markup += card.card.str().size();
              }));
  std::printf(" (markup %zu KB)\n", markup / 1024);
  return 0;
}
