// accounting/finance_export.h: the finance export as pure computations: the
// cash-book lines and the procurement ledger read from the journal, the CSV
// form of them, the workbook's sheets, and when a scheduled export is due.
// The schedule lives in the settings: `financeExportSchedule` = {enabled,
// frequency "daily" or "weekly", lastRun (timestamp or null)} and
// `financeExportLastRun` (the last export of any kind). Writing the files,
// stamping the runs and the schedule form are in dashboard_view.cpp.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// Rows under named columns, in order (a JSON object would sort its keys).
struct ExportTable {
  std::vector<std::string> columns;
  std::vector<std::vector<json>> rows;  // one value per column; amounts stay numbers
};

struct FinanceExportRows {
  // Every line on 1000, 1010, 1020 or 1030 of every entry, in posting order:
  // Date (the entry's date text), Book (the built-in name), Direction ("IN"
  // for a debit above 0, else "OUT"), Amount (the debit, else the credit),
  // Reference, Description (the entry's `event`).
  ExportTable cashbooks;
  // Every line of every entry marked `procurement`: Date, PO (`poNumber`),
  // Event, Reference, Account (the built-in name, else the code), Debit,
  // Credit.
  ExportTable procurement;
};
// One pass over the journal.
FinanceExportRows financeExportRows(const json& state);

struct FinanceCsv {
  std::string kind;  // "procurement-ledger", or "cashbooks" when there are no procurement rows
  std::string text;
};
// The procurement rows, else the cash-book rows, header first: the columns'
// names, or Date, Reference, Amount when neither has a row. Every cell is
// quoted (core/csv.h); lines end in a line feed between them.
FinanceCsv financeExportCsv(const FinanceExportRows& rows);

// The workbook's sheets "Cashbooks" and "Procurement Ledger", each a JSON
// array of arrays with the header first, as host::downloadWorkbook takes them.
json financeWorkbookSheets(const FinanceExportRows& rows);

// Not enabled: not due. Otherwise due when neither `lastRun` nor
// `financeExportLastRun` holds an instant, or when at least 7 days (weekly)
// or 1 day (daily, and any other frequency) have passed since the later of
// the two at `nowIso`.
bool financeExportDue(const json& settings, const std::string& nowIso);

// The schedule the form describes ("enabled" ticked, "frequency" "weekly",
// else daily), keeping the earlier schedule's `lastRun`, else null.
json financeExportScheduleFromForm(const json& form, const json& settings);
