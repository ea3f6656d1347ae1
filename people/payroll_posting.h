// people/payroll_posting.h: one employee's month posted as a payroll
// accrual. Pure, and compiled into the page and the shop server alike: the
// page previews with it, the server (POST /api/payroll/runs) builds the
// records it stores with it, so the two never disagree.
//
// A run (collection `payrollRuns`, append-only, written only by the server):
//   {id, runNo "PAY-00001", period YYYY-MM-01, employeeId, employeeName,
//    gross, taxablePay, paye, nssfEmployee, nssfEmployer, sha, ahlEmployee,
//    ahlEmployer, net, totalEmployerCost (KSh to cents), status "POSTED",
//    journalRef "{runNo} {YYYY-MM}", ruleVersions {PAYE, NSSF, SHA, AHL},
//    createdAt, createdBy}
// At most one run exists per employee and period; runs are never changed,
// reversed or removed. Its journal entry (source "payroll", event
// "PAYROLL_ACCRUAL") and its expense (`payrollRunId`) are made with it.
// Overtime and advances stay out of the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "people/payroll_rules.h"

inline constexpr std::string_view kPayrollPosted = "POSTED";

// The shop's words for the refusals of a posting.
inline constexpr const char* kChooseActiveEmployee = "Choose an active employee.";
inline constexpr const char* kPayrollNeedsGross = "Enter a gross salary or set the employee monthly salary first.";
inline constexpr const char* kPayrollAlreadyPosted = "Payroll for this employee and month has already been posted.";
inline constexpr const char* kPayrollUnbalanced = "Payroll was not posted because the journal was not balanced.";

// The period of a month written YYYY-MM ("2026-03" gives "2026-03-01");
// nothing when the text is no month of the calendar.
std::optional<std::string> payrollPeriodOf(std::string_view month);
// Whether `period` is the first day of a month, written YYYY-MM-01.
bool isPayrollPeriod(std::string_view period);

// The gross of a month: `override` when it is a number other than 0 (typed
// text counts), else the employee's monthly `grossSalary`.
double payrollGross(const json& employee, const json& override);

// What the Payroll form selects: the employee (nullptr when none is
// chosen or known), the period (the form's `month`, `currentMonth` when it
// is empty or no month) and the calculation over `rules` for that gross.
struct PayrollSelection {
  const json* employee = nullptr;
  std::string period;
  PayrollResult pay;
};
PayrollSelection selectedPayrollCalculation(const json& employees, const json& rules, const json& form,
                                            std::string_view currentMonth);

// Whether `runs` holds a POSTED run of `employeeId` for `period`; one pass.
bool payrollRunPosted(const json& runs, const json& employeeId, std::string_view period);

// The POSTED runs whose period begins with `month` (YYYY-MM), in list
// order; every POSTED run when `month` is empty. One pass.
std::vector<const json*> payrollRunsForPeriod(const json& runs, std::string_view month);

struct PayrollPostingIds {
  std::string runId, entryId, expenseId;
  long long runNumber = 0;  // drawn from settings.nextPayrollNo
  std::string createdAt, createdBy;
};

struct PayrollPosting {
  json run, entry, expense;
};

// The run, its balanced accrual entry and its expense for `employee` and
// `pay` of `period`. The entry and the expense are dated on the last day of
// the period (midnight UTC, as a chosen day is), so a month posted after it
// ends still counts in that month; the run keeps the instant of posting.
// Refused, in the shop's words: an employee not ACTIVE, a gross of 0, a
// period that is no month, lines that do not balance.
Result<PayrollPosting> payrollPosting(const json& employee, const PayrollResult& pay, std::string_view period,
                                      const PayrollPostingIds& ids);
