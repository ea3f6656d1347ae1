// people/payroll_posting.cpp: the payroll accrual of people/payroll_posting.h.
// Every figure is calculatePayroll's, already in cents; the two sums the
// entry adds (the wage debit, the NSSF and AHL credits) are rounded as they
// are made, and journalEntry refuses lines that differ by more than a cent.
#include "people/payroll_posting.h"

#include <cmath>

#include "accounting/accounts.h"
#include "core/dates.h"
#include "core/document_numbers.h"
#include "core/money.h"
#include "core/records.h"
#include "core/text.h"
#include "people/employees.h"

namespace {

// Turns a calculated pay into three linked records: the payroll run, its journal entry and its
// expense. selectedPayrollCalculation reads the form and has the pay calculated, and
// payrollPosting checks that pay and builds the records, which it returns for the caller to store.
// payrollRunPosted and payrollRunsForPeriod read stored runs back and count only those with the
// posted status. A period is written as the first day of its month throughout, while the entry and
// the expense are dated on the last.
bool isMonth(std::string_view month) {
  if (month.size() != 7 || month[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6})
    if (month[i] < '0' || month[i] > '9') return false;
  // The digit check alone would let 2025-13 through; reading the first of that month as an instant
  // refuses it.
  return instantOf(std::string(month) + "-01T00:00:00.000Z").has_value();
}

// The last day of the period's month: the first of 31, 30, 29 and 28 that
// the calendar has.
std::string lastDayOf(std::string_view period) {
  std::string month(period.substr(0, 7));
  // For 2025-04 the 31st is refused and the 30th taken; for February 2025 all three fail and the
  // 28th is left.
  for (const char* day : {"31", "30", "29"})
    if (instantOf(month + "-" + day + "T00:00:00.000Z")) return month + "-" + day;
  return month + "-28";
}

// A text member without copying it; empty when it is no text. The month
// filter reads two of these per run, and runs grow by employees × months.
std::string_view textOf(const json& record, std::string_view key) {
  // The view points into the record, so it must not be kept once the record is changed or gone.
  const json& value = field(record, key);
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

bool postedRun(const json& run) { return run.is_object() && textOf(run, "status") == kPayrollPosted; }

// The same employee id, whether stored as text or as a whole number.
bool sameEmployee(const json& a, const json& b) {
  std::string identity = idIdentity(a);
  // An empty identity matches nothing, so two records without an id do not count as one employee.
  return !identity.empty() && identity == idIdentity(b);
}

}  // namespace

std::optional<std::string> payrollPeriodOf(std::string_view month) {
  if (!isMonth(month)) return std::nullopt;
  return std::string(month) + "-01";
}

bool isPayrollPeriod(std::string_view period) {
  // The length is tested first, and only the first of a month passes: "2025-03-01" does,
  // "2025-03-15" does not.
  return period.size() == 10 && period.ends_with("-01") && isMonth(period.substr(0, 7));
}

double payrollGross(const json& employee, const json& override) {
  std::optional<double> typed;
  if (override.is_number()) typed = override.get<double>();
  else if (override.is_string()) typed = decimalIn(override.get<std::string>());
  // An override that is 0, not finite or not readable as a number counts as not given, and the
  // employee's own salary is used.
  if (typed && std::isfinite(*typed) && *typed != 0) return *typed;
  return num(employee, "grossSalary");
}

PayrollSelection selectedPayrollCalculation(const json& employees, const json& rules, const json& form,
                                            std::string_view currentMonth) {
  PayrollSelection selection;
  selection.employee = findEmployee(employees, text(form, "employeeId"));
  std::optional<std::string> period = payrollPeriodOf(trim(text(form, "month")));
  // A missing or malformed month falls back to the current one, which must come as YYYY-MM because
  // it only gets "-01" added.
  selection.period = period ? *period : std::string(currentMonth) + "-01";
  // Without an employee the calculation still runs, on a gross of 0, so the caller gets a complete
  // result either way.
  double gross = selection.employee ? payrollGross(*selection.employee, field(form, "grossOverride")) : 0;
  selection.pay = calculatePayroll(rules, gross, selection.period);
  return selection;
}

// Compares the whole period, so callers pass "2025-03-01" and not "2025-03".
bool payrollRunPosted(const json& runs, const json& employeeId, std::string_view period) {
  if (!runs.is_array()) return false;
  for (const json& run : runs)
    if (postedRun(run) && textOf(run, "period") == period && sameEmployee(field(run, "employeeId"), employeeId))
      return true;
  return false;
}

// The month is matched as a prefix: "2025-03" selects that month and an empty text every posted
// run. The pointers lead into `runs` and become invalid when that list is changed.
std::vector<const json*> payrollRunsForPeriod(const json& runs, std::string_view month) {
  std::vector<const json*> chosen;
  if (!runs.is_array()) return chosen;
  for (const json& run : runs)
    if (postedRun(run) && textOf(run, "period").starts_with(month))
      chosen.push_back(&run);
  return chosen;
}

// All checks come before anything is built, so a refusal yields no partial records. The stored
// runs are not passed in, so whether the month is already posted is for the caller to ask
// payrollRunPosted.
Result<PayrollPosting> payrollPosting(const json& employee, const PayrollResult& pay, std::string_view period,
                                      const PayrollPostingIds& ids) {
  if (!employee.is_object() || text(employee, "status") != "ACTIVE") return Error{kChooseActiveEmployee};
  // Compared in cents, so a gross too small to make one cent is refused like 0.
  if (toCents(pay.gross) <= 0) return Error{kPayrollNeedsGross};
  if (!isPayrollPeriod(period)) return Error{"The payroll month must be a month written YYYY-MM."};

  std::string month(period.substr(0, 7)), name = text(employee, "name");
  std::string runNo = documentNumber("PAY-", ids.runNumber);
  std::string journalRef = runNo + " " + month;
  std::string account = text(employee, "payrollAccount");
  if (account.empty()) account = "5200";
  // Dating the accrual on the last day keeps it within the month it belongs to: period 2025-04-01
  // gives 2025-04-30.
  std::string dated = lastDayOf(period) + "T00:00:00.000Z";
  const json employeeId = field(employee, "id");

  auto credit = [](const char* code, double amount) { return json{{"account", code}, {"debit", 0}, {"credit", amount}}; };
  // The debit is the gross plus the employer's shares; the credits split that sum among the
  // payables. With gross 50000, PAYE 5000, SHA 1375, NSSF 3000 and AHL 750 from each side, net is
  // 39875: the debit of 53750 equals 5000 + 1375 + 6000 + 1500 + 39875.
  json lines = json::array({{{"account", account}, {"debit", roundMoney(pay.gross + pay.nssfEmployer + pay.ahlEmployer)},
                             {"credit", 0}},
                            credit("2010", pay.paye), credit("2020", pay.sha),
                            credit("2030", roundMoney(pay.nssfEmployee + pay.nssfEmployer)),
                            credit("2040", roundMoney(pay.ahlEmployee + pay.ahlEmployer)), credit("2050", pay.net)});
  json metadata = {{"source", "payroll"},
                   {"event", "PAYROLL_ACCRUAL"},
                   {"employeeId", employeeId},
                   {"period", period},
                   {"ruleVersions", pay.rules}};
  Result<json> entry = journalEntry(dated, journalRef, lines, metadata, ids.entryId);
  // Whatever journalEntry refuses is reported with this one message; its own error is not passed
  // on.
  if (!entry) return Error{kPayrollUnbalanced};

  PayrollPosting posting;
  posting.entry = std::move(*entry);
  // The exports and ledgers read these figures by key, so a key renamed here must be renamed there
  // too. `createdAt` also decides the ledger order within a period.
  posting.run = {{"id", ids.runId},
                 {"runNo", runNo},
                 {"period", period},
                 {"employeeId", employeeId},
                 {"employeeName", name},
                 {"gross", pay.gross},
                 {"taxablePay", pay.taxablePay},
                 {"paye", pay.paye},
                 {"nssfEmployee", pay.nssfEmployee},
                 {"nssfEmployer", pay.nssfEmployer},
                 {"sha", pay.sha},
                 {"ahlEmployee", pay.ahlEmployee},
                 {"ahlEmployer", pay.ahlEmployer},
                 {"net", pay.net},
                 {"totalEmployerCost", pay.totalEmployerCost},
                 {"status", kPayrollPosted},
                 {"journalRef", journalRef},
                 {"ruleVersions", pay.rules},
                 {"createdAt", ids.createdAt},
                 {"createdBy", ids.createdBy}};
  std::string description = "Payroll accrual · " + name + " · " + month;
  // `payrollRunId` ties the expense to its run. The paying account is 2050, the same one the entry
  // credits with the net wages.
  posting.expense = {{"id", ids.expenseId},
                     {"date", dated},
                     {"account", account},
                     {"desc", description},
                     {"description", description},
                     {"amount", pay.totalEmployerCost},
                     {"pay", "2050"},
                     {"paymentAccount", "2050"},
                     {"employeeId", employeeId},
                     {"source", "payroll"},
                     {"payrollRunId", ids.runId}};
  return posting;
}
