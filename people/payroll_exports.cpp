// people/payroll_exports.cpp: the exports and ledgers of
// people/payroll_exports.h. A row is built from the run's figures, never
// recomputed, so an export shows what was posted under the rule versions
// then in force.
#include "people/payroll_exports.h"

#include <algorithm>
#include <unordered_map>

#include "core/csv.h"
#include "core/money.h"
#include "core/records.h"
#include "core/text.h"
#include "people/payroll_posting.h"

namespace {

// Shapes posted payroll runs into one month's statutory export and into five running liability
// ledgers. payrollExportRows picks the header for the kind, joins each run with its employee and
// has a row builder lay out the cells in that header's order. The resulting table feeds
// hrExportCsv or hrWorkbookSheets, so both forms hold the same rows. payrollLedgers instead takes
// the runs of every month, orders them and adds them up. Both paths get their runs from
// payrollRunsForPeriod, keep nothing between calls and change none of the records they read.
struct ExportKindText {
  const char* name;
  const char* sheet;
  const char* label;
  const char* caveat;
  const char* source;
};

// The texts are built once and live until the program ends, so callers may keep the reference.
const ExportKindText& kindText(HrExportKind kind) {
  static const ExportKindText paye{
      "PAYE", "PAYE", "KRA simplified PAYE working export",
      "KRA announced simplified Excel PAYE returns and sample CSVs. Verify the current KRA workbook headers and portal "
      "version before upload.",
      "https://www.kra.go.ke/"};
  static const ExportKindText nssf{
      "NSSF", "SF24", "NSSF SF24-shaped working export",
      "The detail headers follow the official eSF24 display. Verify current employer portal codes and workbook "
      "structure before upload.",
      "https://www.nssf.or.ke/"};
  static const ExportKindText sha{
      "SHA", "SHA", "SHA/SHIF working export",
      "No public SHA employer upload template was verified in the current source review. This workbook is a review "
      "export, not a claim of portal upload compatibility.",
      "https://sha.go.ke/"};
  switch (kind) {
    case HrExportKind::Nssf: return nssf;
    case HrExportKind::Sha: return sha;
    // PAYE leaves the switch and shares the last return, which also gives any value outside the
    // enum a result.
    case HrExportKind::Paye: break;
  }
  return paye;
}

using EmployeesById = std::unordered_map<std::string, const json*>;

// The map points into `employees` and copies no record, so that list must stay unchanged while the
// map is used. If an id occurs twice, emplace keeps the first record.
EmployeesById employeesById(const json& employees) {
  EmployeesById byId;
  if (employees.is_array())
    for (const json& employee : employees)
      if (employee.is_object()) byId.emplace(idIdentity(field(employee, "id")), &employee);
  return byId;
}

// The surname (the last word of the name) and the words before it.
std::pair<std::string, std::string> splitName(const std::string& name) {
  std::vector<std::string> words;
  std::string word;
  // The blank added at the end closes the last word, so no separate step is needed after the loop.
  // "Jane Wanjiru Otieno" gives the surname "Otieno" and the others "Jane Wanjiru"; a single word
  // is all surname.
  for (char c : name + " ") {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      // Clearing also brings the moved-from string back to a known empty state before the next
      // letters are added.
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.empty()) return {"", ""};
  std::string others;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) others += (others.empty() ? "" : " ") + words[i];
  return {words.back(), others};
}

// These two fix a cell's type: text stays a JSON string and an amount a JSON number, which is what
// csvLine later tells apart.
json cellText(const json& record, const char* key) { return text(record, key); }
json amount(const json& run, const char* key) { return num(run, key); }

// The sixteen cells must stay in the order of the PAYE header in payrollExportRows; nothing checks
// the two against each other. The tax year is the first four characters of the month, "2025" from
// "2025-03".
std::vector<json> payeRow(const json& run, const json& employee, const std::string& name, const json& settings,
                          std::string_view month) {
  return {std::string(month.substr(0, 4)),
          std::string(month),
          cellText(settings, "taxPin"),
          cellText(employee, "kraPin"),
          name,
          cellText(employee, "nationalIdReference"),
          amount(run, "gross"),
          amount(run, "taxablePay"),
          amount(run, "paye"),
          amount(run, "nssfEmployee"),
          amount(run, "sha"),
          amount(run, "ahlEmployee"),
          amount(run, "net"),
          amount(run, "nssfEmployer"),
          amount(run, "ahlEmployer"),
          cellText(field(run, "ruleVersions"), "PAYE")};
}

// Twelve cells in the order of the NSSF header. The total is rounded after adding, because a sum
// of doubles can miss the cent: 0.1 + 0.2 is not exactly 0.3. The 2030 credit and ledger are
// summed in the same way.
std::vector<json> nssfRow(const json& run, const json& employee, const std::string& name) {
  auto [surname, others] = splitName(name);
  return {cellText(run, "runNo"),
          surname,
          others,
          cellText(employee, "nationalIdReference"),
          cellText(employee, "kraPin"),
          cellText(employee, "nssfNumber"),
          cellText(employee, "nssfCoverageCode"),
          amount(run, "gross"),
          "Salary",
          amount(run, "nssfEmployee"),
          amount(run, "nssfEmployer"),
          roundMoney(num(run, "nssfEmployee") + num(run, "nssfEmployer"))};
}

// Ten cells in the order of the SHA header. The employer's share is a fixed 0, so the total
// repeats the employee's contribution.
std::vector<json> shaRow(const json& run, const json& employee, const std::string& name, const json& settings,
                         std::string_view month) {
  return {std::string(month),
          cellText(settings, "taxPin"),
          name,
          cellText(employee, "nationalIdReference"),
          cellText(employee, "shaNumber"),
          amount(run, "gross"),
          amount(run, "sha"),
          0,
          amount(run, "sha"),
          cellText(field(run, "ruleVersions"), "SHA")};
}

std::string csvLine(const std::vector<json>& cells) {
  std::string line;
  for (const json& cell : cells) {
    if (!line.empty()) line += ',';
    // A cell that is neither a number nor a string becomes empty text, so the columns after it
    // keep their places.
    line += cell.is_number() ? csvNumber(cell.get<double>()) : csvText(cell.is_string() ? cell.get<std::string>() : "");
  }
  return line;
}

}  // namespace

// The match is exact, so "paye" finds nothing. A new kind must be added to this list as well as to
// kindText and to both switches in payrollExportRows.
std::optional<HrExportKind> hrExportKindOf(std::string_view name) {
  for (HrExportKind kind : {HrExportKind::Paye, HrExportKind::Nssf, HrExportKind::Sha})
    if (name == kindText(kind).name) return kind;
  return std::nullopt;
}

std::string hrExportKindName(HrExportKind kind) { return kindText(kind).name; }

HrExportRows payrollExportRows(HrExportKind kind, std::string_view month, const json& runs, const json& employees,
                               const json& settings) {
  HrExportRows table;
  switch (kind) {
    case HrExportKind::Paye:
      table.header = {"Tax Year",     "Payroll Month", "Employer KRA PIN",        "Employee KRA PIN",
                      "Employee Name", "National ID",  "Gross Pay",               "Taxable Pay",
                      "PAYE",          "NSSF Employee", "SHA/SHIF",               "Affordable Housing Levy",
                      "Net Pay",       "NSSF Employer", "Housing Levy Employer", "PAYE Rule Version"};
      break;
    case HrExportKind::Nssf:
      table.header = {"Payroll No.", "Surname",     "Other Names", "ID No",         "KRA Pin",         "Member No",
                      "Coverage Code", "Salary / Days", "Income Type", "Member Contr.", "Employer Contr.", "Total Contr."};
      break;
    case HrExportKind::Sha:
      table.header = {"Payroll Month",          "Employer KRA PIN",      "Employee Name",        "National ID",
                      "SHA/SHIF Reference",     "Gross Salary/Wage",     "Employee Contribution", "Employer Contribution",
                      "Total Contribution",     "Rule Version"};
      break;
  }
  EmployeesById byId = employeesById(employees);
  // Stands in for an employee no longer in the list: details read from it come out empty and the
  // run still gets its row. It is static so that the reference taken below stays valid.
  static const json gone = json::object();
  for (const json* run : payrollRunsForPeriod(runs, month)) {
    auto found = byId.find(idIdentity(field(*run, "employeeId")));
    const json& employee = found == byId.end() ? gone : *found->second;
    // The employee's present name wins over the one stored in the run, while the amounts come from
    // the run alone.
    std::string name = text(employee, "name");
    if (name.empty()) name = text(*run, "employeeName");
    switch (kind) {
      case HrExportKind::Paye: table.rows.push_back(payeRow(*run, employee, name, settings, month)); break;
      case HrExportKind::Nssf: table.rows.push_back(nssfRow(*run, employee, name)); break;
      case HrExportKind::Sha: table.rows.push_back(shaRow(*run, employee, name, settings, month)); break;
    }
  }
  return table;
}

// Uses the kind's name and not its sheet title: NSSF for 2025-03 as csv ends in
// "nssf-2025-03.csv", without "sf24".
std::string hrExportFileName(HrExportKind kind, std::string_view month, std::string_view extension) {
  return "tavoni-hr-" + lowerCased(kindText(kind).name) + "-" + std::string(month) + "." + std::string(extension);
}

std::string hrExportCsv(const HrExportRows& rows) {
  std::string csv;
  // The header names go in unquoted, which works as long as none of them holds a comma, a quote or
  // a line break.
  for (const std::string& name : rows.header) csv += (csv.empty() ? "" : ",") + name;
  for (const std::vector<json>& row : rows.rows) csv += "\n" + csvLine(row);
  return csv;
}

json hrWorkbookSheets(HrExportKind kind, std::string_view month, const HrExportRows& rows) {
  const ExportKindText& about = kindText(kind);
  // The header becomes the first inner array and each export row is appended as one more, so a
  // sheet is an array of arrays.
  json sheet = json::array({rows.header});
  for (const std::vector<json>& row : rows.rows) sheet.push_back(row);
  // json::array is needed here: the JSON library would read a plain list of pairs that each begin
  // with a string as an object, and the lines would lose their form as rows.
  json readme = json::array({
      {"Export type", about.label},
      {"Payroll period", std::string(month)},
      {"Status", "Review export — validate against the current official portal template before upload"},
      {"Caveat", about.caveat},
      {"Official source", about.source},
  });
  return json::array({{{"name", about.sheet}, {"rows", std::move(sheet)}}, {{"name", "README"}, {"rows", std::move(readme)}}});
}

std::vector<PayrollLedger> payrollLedgers(const json& runs) {
  struct Posted {
    const json* run;
    std::string period, createdAt;
  };
  std::vector<Posted> posted;
  // Every period starts with the empty text, so this selects the posted runs of all months. Both
  // sort keys are read once here and not again at each comparison.
  for (const json* run : payrollRunsForPeriod(runs, "")) posted.push_back({run, text(*run, "period"), text(*run, "createdAt")});
  // Periods are written year first, so comparing them as text puts them in calendar order. Runs
  // equal in both keys keep their list order, as the sort is stable.
  auto earlier = [](const Posted& a, const Posted& b) {
    return a.period != b.period ? a.period < b.period : a.createdAt < b.createdAt;
  };
  // Runs are appended as they are posted, so they are usually in order already.
  if (!std::is_sorted(posted.begin(), posted.end(), earlier)) std::stable_sort(posted.begin(), posted.end(), earlier);

  // The codes are the accounts payrollPosting credits. This order is shared by `balances` and
  // `accrued` below, which are matched to the ledgers by position alone.
  std::vector<PayrollLedger> ledgers = {{"2010", "PAYE payable", {}},
                                        {"2020", "SHA / SHIF payable", {}},
                                        {"2030", "NSSF payable", {}},
                                        {"2040", "Affordable Housing Levy payable", {}},
                                        {"2050", "Net wages payable", {}}};
  for (PayrollLedger& ledger : ledgers) ledger.rows.reserve(posted.size());
  double balances[5] = {0, 0, 0, 0, 0};
  for (const Posted& entry : posted) {
    const json& run = *entry.run;
    // Each run is read once for all five ledgers.
    double accrued[5] = {num(run, "paye"), num(run, "sha"), roundMoney(num(run, "nssfEmployee") + num(run, "nssfEmployer")),
                         roundMoney(num(run, "ahlEmployee") + num(run, "ahlEmployer")), num(run, "net")};
    std::string month = entry.period.substr(0, 7), employee = text(run, "employeeName"), journal = text(run, "journalRef");
    for (std::size_t i = 0; i < ledgers.size(); ++i) {
      // Rounding at each step keeps tiny errors of the doubles from building up over many runs.
      // Accruals of 39875.50 and 20000.25 give balances of 39875.50 and then 59875.75.
      balances[i] = roundMoney(balances[i] + accrued[i]);
      // A run adds a row to each ledger even when its accrual there is 0, so all five have the
      // same number of rows.
      ledgers[i].rows.push_back({month, employee, accrued[i], balances[i], journal});
    }
  }
  return ledgers;
}
