// people/employees.h: the HR tab's records, made from its forms. Pure: ids,
// instants, the signed-in user and the shop's day come in as parameters.
//
// Collections (lists; employees are only added, the rest append-only):
//   employees          {id, employeeNo "EMP-00001", name, phone, email, role,
//                       department, startDate, status ACTIVE|ON_LEAVE|INACTIVE,
//                       grossSalary (monthly, never below 0), payFrequency
//                       MONTHLY|WEEKLY, kraPin, nssfNumber, shaNumber,
//                       nationalIdReference, payrollAccount 5200|5400, createdAt}
//   attendance         {id, employeeId, employeeName, date, status PRESENT|
//                       ABSENT|LEAVE|OFF, hours, notes, createdAt, createdBy}
//   hrShifts           {id "SHIFT-…", employeeId, employeeName, date, start, end, notes, …}
//   hrLeave            {id "LEAVE-…", employeeId, employeeName, from, to,
//                       leaveType, status "REQUESTED", notes, …}
//   hrAdjustments      overtime {id "OT-…", type "OVERTIME", date, hours, rate,
//                       amount, status "PENDING", …} and advances {id "ADV-…",
//                       type "ADVANCE", date, amount, status "POSTED", note, …}
//   employeeDocuments  {id "DOC-…", employeeId, employeeName, docType,
//                       reference, expiryDate, notes, …}
// Dates a person picks are shop days (YYYY-MM-DD); every record also
// carries createdAt (UTC instant) and, but employees, createdBy.
//
// The two postings of the tab, the salary advance and the manual wage, are
// built by hrPosting, which the shop server runs for every role (HR may not
// write the journal or the expenses itself); the page only sends the request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

using Choices = std::vector<std::pair<std::string, std::string>>;

// Who and when of a new record.
struct RecordStamp {
  std::string id, createdAt, createdBy;
};

// The employee a form describes, its `employeeNo` left for the caller to
// draw once the form is accepted (so a refused form uses no number). Refused
// with "Enter the employee name." when the trimmed name is empty. A salary
// that is no number or below 0 is 0; a choice the form does not offer is
// its first.
Result<json> employeeFromForm(const json& form, const RecordStamp& stamp, const std::string& today);

// The employee of `id` in `employees`; nullptr when there is none.
const json* findEmployee(const json& employees, const std::string& id);

// Every employee as "{employeeNo} · {name}" valued by id; with none the one
// empty choice "No employees recorded".
Choices employeeOptions(const json& employees);
// The attendance form's choices: names only; "No employees" when none.
Choices attendanceEmployeeOptions(const json& employees);

// The attendance row of a form for `employee`: hours 0 when no number, the
// date `today` when empty. Rows are not compared with earlier ones.
json attendanceFromForm(const json& form, const json& employee, const RecordStamp& stamp, const std::string& today);

// `prefix`, "-" and `unique` (a UUID, or the time in milliseconds).
std::string hrOpId(std::string_view prefix, const std::string& unique);

// The collection an HR operation's record goes to: SHIFT hrShifts, LEAVE
// hrLeave, OVERTIME and ADVANCE hrAdjustments, DOCUMENT employeeDocuments;
// empty for another kind.
std::string hrOperationCollection(std::string_view kind);
// The id prefix of the kind's records (SHIFT, LEAVE, OT, ADV, DOC).
std::string hrOperationPrefix(std::string_view kind);

// The record of a SHIFT, LEAVE, OVERTIME or DOCUMENT form for `employee`,
// `stamp.id` already prefixed. Refused: a leave without both dates or ending
// before it starts ("Enter a valid leave period."); overtime whose hours or
// rate is 0 after a negative or missing one counts as 0 ("Enter hours and
// hourly rate."). Overtime's amount is hours × rate to cents.
Result<json> hrOperationFromForm(std::string_view kind, const json& form, const json& employee,
                                 const RecordStamp& stamp, const std::string& today);

// --- Postings: the salary advance and the manual wage -------------------------

inline constexpr std::string_view kSalaryAdvance = "SALARY_ADVANCE";
inline constexpr std::string_view kWagePayment = "WAGE_PAYMENT";

// What the page sends to POST /api/hr/postings and the server builds from.
struct HrPostingRequest {
  std::string kind;        // kSalaryAdvance or kWagePayment
  std::string employeeId;
  std::string date;        // YYYY-MM-DD; empty: now
  double amount = 0;
  std::string account;     // credited: 1000 for an advance; 2050, 1000, 1010, 1020 or 1030 for a wage
  std::string note;        // the wage's description, or the advance's repayment note
};

// The accounts a manual wage may be paid from, 2050 first.
Choices wagePayAccounts();

// The request of the advance form or the wage dialog (`kind` says which).
// Refused with the form's words when the amount is not above 0 ("Enter a
// valid advance amount.", "Enter a wage amount.").
Result<HrPostingRequest> hrPostingFromForm(std::string_view kind, const std::string& employeeId, const json& form);

struct HrPostingIds {
  std::string entryId, recordId, createdAt, createdBy;
  std::string today;  // the shop's day at createdAt, named in a wage's reference when no day was chosen
};

struct HrPosting {
  json entry;              // for `journal`, balanced
  std::string collection;  // hrAdjustments (advance) or expenses (wage)
  json record;
};
// The journal entry and record of a request for `employee`, dated at the
// chosen day's midnight UTC (createdAt when none was chosen). An advance
// posts "ADV-{employeeNo}" Dr 1400 / Cr 1000; a wage posts "PAY-{employeeNo}
// {date}" Dr the employee's payroll account (5200 or 5400) / Cr the chosen
// account. Refused, changing nothing: an unknown kind, an amount that is not
// above 0 or beyond what a shop can mean, a date that is no day, an account
// the kind does not credit.
Result<HrPosting> hrPosting(const HrPostingRequest& request, const json& employee, const HrPostingIds& ids);

// --- Recent lists ----------------------------------------------------------

// The last `limit` records of a list in list order, newest (last) first;
// nothing is sorted, so it costs `limit` whatever the list holds.
std::vector<const json*> lastRecords(const json& list, std::size_t limit);

inline constexpr std::size_t kRecentAttendance = 40;
inline constexpr std::size_t kRecentShifts = 12, kRecentLeave = 12, kRecentAdjustments = 16, kRecentDocuments = 12;
