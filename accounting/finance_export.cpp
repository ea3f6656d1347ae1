// accounting/finance_export.cpp: the export's rows, its CSV and workbook
// forms and the schedule's due check (see finance_export.h).
#include "accounting/finance_export.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "accounting/accounts.h"
#include "accounting/cashbooks.h"
#include "core/csv.h"
#include "core/dates.h"

namespace {

// Milliseconds in a day, 24 × 60 × 60 × 1000, the unit in which financeExportDue subtracts
// instants.
constexpr double kDayMs = 86'400'000;

bool isCashbook(std::string_view code) {
  return std::find(kCashbookCodes.begin(), kCashbookCodes.end(), code) != kCashbookCodes.end();
}

// A code outside the built-in chart is shown as the code itself, so a row never loses its account.
std::string builtInName(std::string_view code) {
  const BuiltInAccount* account = builtInAccount(code);
  return std::string(account ? account->name : code);
}

std::string csvLine(const std::vector<json>& values) {
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const json& value = values[i];
    line += i ? "," : "";
    // Anything neither number nor string, such as null, becomes an empty text cell, which keeps
    // the later cells under their own columns.
    line += value.is_number() ? csvNumber(value.get<double>()) : csvText(value.is_string() ? value.get<std::string>() : "");
  }
  return line;
}

json sheetRows(const ExportTable& table) {
  // The braces wrap the column names as one inner array, so the header is the first row and not a
  // run of loose strings.
  json rows = json::array({table.columns});
  for (const auto& row : table.rows) rows.push_back(row);
  return rows;
}

// The instant a settings stamp names; none for null, missing or other text.
std::optional<double> stampOf(const json& record, const char* key) { return instantOf(text(record, key)); }

}  // namespace

FinanceExportRows financeExportRows(const json& state) {
  FinanceExportRows rows;
  rows.cashbooks.columns = {"Date", "Book", "Direction", "Amount", "Reference", "Description"};
  rows.procurement.columns = {"Date", "PO", "Event", "Reference", "Account", "Debit", "Credit"};
  const json& journal = field(state, "journal");
  // The columns are set before this return, so an absent journal still gives two tables with
  // headers.
  if (!journal.is_array()) return rows;
  for (const json& entry : journal) {
    if (!entry.is_object()) continue;
    std::string date = text(entry, "date"), ref = text(entry, "ref"), event = text(entry, "event");
    bool procurement = truthy(entry, "procurement");
    forEachJournalLine(entry, [&](const JournalLine& line) {
      if (isCashbook(line.account)) {
        // The debit decides alone: a line with debit 0 and credit 250 is OUT 250, and one with
        // neither is OUT 0.
        bool in = line.debit > 0;
        rows.cashbooks.rows.push_back(
            {date, builtInName(line.account), in ? "IN" : "OUT", in ? line.debit : line.credit, ref, event});
      }
      // Independent of the cash-book test: a procurement line on a cash-book account gives a row
      // in both tables.
      if (procurement)
        rows.procurement.rows.push_back(
            {date, text(entry, "poNumber"), event, ref, builtInName(line.account), line.debit, line.credit});
    });
  }
  return rows;
}

FinanceCsv financeExportCsv(const FinanceExportRows& rows) {
  // The CSV holds one table only, so a single procurement row leaves every cash-book row out of
  // it; the workbook carries both.
  bool procurement = !rows.procurement.rows.empty();
  const ExportTable& table = procurement ? rows.procurement : rows.cashbooks;
  FinanceCsv csv{procurement ? "procurement-ledger" : "cashbooks", {}};
  std::vector<json> header;
  if (table.rows.empty()) header = {"Date", "Reference", "Amount"};
  else
    for (const std::string& column : table.columns) header.push_back(column);
  csv.text = csvLine(header);
  // The line feed goes before each row, so the text has none at its end.
  for (const auto& row : table.rows) csv.text += "\n" + csvLine(row);
  return csv;
}

json financeWorkbookSheets(const FinanceExportRows& rows) {
  return json::array({{{"name", "Cashbooks"}, {"rows", sheetRows(rows.cashbooks)}},
                      {{"name", "Procurement Ledger"}, {"rows", sheetRows(rows.procurement)}}});
}

bool financeExportDue(const json& settings, const std::string& nowIso) {
  const json& schedule = field(settings, "financeExportSchedule");
  if (!truthy(schedule, "enabled")) return false;
  std::optional<double> lastRun = stampOf(schedule, "lastRun"), anyRun = stampOf(settings, "financeExportLastRun");
  if (!lastRun && !anyRun) return true;
  // Stands in for a missing stamp and loses to any real one in the max. The return above ensures
  // that at least one stamp is real.
  constexpr double never = std::numeric_limits<double>::lowest();
  double latest = std::max(lastRun.value_or(never), anyRun.value_or(never));
  std::optional<double> now = instantOf(nowIso);
  // Tested after the never-run case, so an unreadable `nowIso` holds back an export only when an
  // earlier run is known.
  if (!now) return false;
  double interval = text(schedule, "frequency") == "weekly" ? 7 * kDayMs : kDayMs;
  // The later run counts: on a weekly schedule, a `lastRun` 8 days old with another export 3 days
  // old gives 3 days, not due.
  return *now - latest >= interval;
}

json financeExportScheduleFromForm(const json& form, const json& settings) {
  // Taken from the settings, not the form: saving the schedule without it would forget the last
  // scheduled run.
  json lastRun = field(field(settings, "financeExportSchedule"), "lastRun");
  return {{"enabled", truthy(form, "enabled")},
          {"frequency", text(form, "frequency") == "weekly" ? "weekly" : "daily"},
          {"lastRun", lastRun.is_string() ? lastRun : json(nullptr)}};
}
