// people/employees.cpp: the HR records of people/employees.h. A form's
// number counts as 0 when it is no number; amounts are rounded to cents as
// they are made. A chosen day becomes the journal's date at midnight UTC, as
// every other back-dated entry of the journal is.
#include "people/employees.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/dates.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// The form's value as a number: text or number, else 0.
double formNumber(const json& form, std::string_view key) {
  const json& value = field(form, key);
  // A stored NaN or infinity counts as 0 here, so the roundings and products built on this value
  // start from a finite number.
  if (value.is_number()) return std::isfinite(value.get<double>()) ? value.get<double>() : 0;
  if (!value.is_string()) return 0;
  // Text is trimmed before it is parsed. Unreadable text and a typed 0 both end as 0, so a caller
  // that must refuse a missing number tests for 0 itself, as the overtime and posting code does.
  std::optional<double> number = decimalIn(trim(value.get<std::string>()));
  return number && std::isfinite(*number) ? *number : 0;
}

// Used for free text. The choice fields go to oneOf untrimmed, so a choice with a stray space
// falls back to the first one.
std::string trimmed(const json& form, std::string_view key) { return trim(text(form, key)); }

// `value` when it is one of `allowed`, else the first of them.
template <std::size_t N>
std::string oneOf(const std::string& value, const std::array<std::string_view, N>& allowed) {
  // The comparison is exact, case included: "weekly" does not match "WEEKLY" and becomes
  // "MONTHLY".
  for (std::string_view choice : allowed)
    if (value == choice) return value;
  return std::string(allowed.front());
}

// In these lists the order matters as well as the content, because oneOf falls back to the first
// entry: an unknown status becomes ACTIVE. Put a new value after the first unless it should be the
// new default.
constexpr std::array<std::string_view, 3> kStatuses{"ACTIVE", "ON_LEAVE", "INACTIVE"};
constexpr std::array<std::string_view, 2> kFrequencies{"MONTHLY", "WEEKLY"};
// 5200 is the fallback here, and hrPosting falls back to it again when it picks the debit account.
// Change both together.
constexpr std::array<std::string_view, 2> kPayrollAccounts{"5200", "5400"};
constexpr std::array<std::string_view, 4> kAttendanceStatuses{"PRESENT", "ABSENT", "LEAVE", "OFF"};
// The leave form in people/employees_view.cpp spells out the same words. One offered there but
// absent here would be stored as ANNUAL.
constexpr std::array<std::string_view, 5> kLeaveTypes{"ANNUAL", "SICK", "MATERNITY", "UNPAID", "OTHER"};

// Adds the fields shared by the HR records. The name is copied in beside the id, so a row shows
// the name as it was when the row was made.
json stamped(json record, const json& employee, const RecordStamp& stamp) {
  record["id"] = stamp.id;
  record["employeeId"] = field(employee, "id");
  record["employeeName"] = text(employee, "name");
  record["createdAt"] = stamp.createdAt;
  record["createdBy"] = stamp.createdBy;
  return record;
}

// Only emptiness is tested. Other text is stored as typed, so a caller that needs a real day has
// to check it, as midnightOf does for postings.
std::string dayOr(const json& form, std::string_view key, const std::string& today) {
  std::string day = trimmed(form, key);
  return day.empty() ? today : day;
}

// The instant of a chosen day's midnight UTC; nothing for a text that is no day.
std::optional<std::string> midnightOf(const std::string& day) {
  // The length test turns down short forms such as "2024-5-1" (8 characters) before the time is
  // appended. What has ten characters is then judged by instantOf: "2024-05-01" becomes
  // "2024-05-01T00:00:00.000Z".
  if (day.size() != 10) return std::nullopt;
  std::string iso = day + "T00:00:00.000Z";
  if (!instantOf(iso)) return std::nullopt;
  return iso;
}

}  // namespace

// The name is the one field that can refuse the form. The others are trimmed, defaulted or
// replaced by a first choice, and the error carries "name" to tell which field is at fault.
Result<json> employeeFromForm(const json& form, const RecordStamp& stamp, const std::string& today) {
  std::string name = trimmed(form, "name");
  if (name.empty()) return Error{"Enter the employee name.", "name"};
  std::string startDate = trimmed(form, "startDate");
  return json{{"id", stamp.id},
              {"employeeNo", ""},
              {"name", name},
              {"phone", trimmed(form, "phone")},
              {"email", trimmed(form, "email")},
              {"role", trimmed(form, "role")},
              {"department", trimmed(form, "department")},
              {"startDate", startDate.empty() ? today : startDate},
              {"status", oneOf(text(form, "status"), kStatuses)},
              {"grossSalary", roundMoney(std::max(0.0, formNumber(form, "grossSalary")))},
              {"payFrequency", oneOf(text(form, "payFrequency"), kFrequencies)},
              {"kraPin", trimmed(form, "kraPin")},
              {"nssfNumber", trimmed(form, "nssfNumber")},
              {"shaNumber", trimmed(form, "shaNumber")},
              {"nationalIdReference", trimmed(form, "nationalIdReference")},
              {"payrollAccount", oneOf(text(form, "payrollAccount"), kPayrollAccounts)},
              {"createdAt", stamp.createdAt}};
}

// The pointer leads into `employees` itself, so it holds only until that list is changed or
// replaced. With duplicate ids the first record wins.
const json* findEmployee(const json& employees, const std::string& id) {
  // Without the test for an empty id, a record that has no id text could match an empty request.
  if (id.empty() || !employees.is_array()) return nullptr;
  for (const json& employee : employees)
    if (employee.is_object() && text(employee, "id") == id) return &employee;
  return nullptr;
}

Choices employeeOptions(const json& employees) {
  Choices choices;
  if (employees.is_array())
    for (const json& employee : employees)
      if (employee.is_object())
        choices.push_back({text(employee, "id"), text(employee, "employeeNo") + " · " + text(employee, "name")});
  // The placeholder's value is empty, and findEmployee answers nullptr for an empty id. A form
  // sent with it therefore ends in the handler's "Add an employee first."
  if (choices.empty()) choices.push_back({"", "No employees recorded"});
  return choices;
}

Choices attendanceEmployeeOptions(const json& employees) {
  Choices choices;
  if (employees.is_array())
    for (const json& employee : employees)
      if (employee.is_object()) choices.push_back({text(employee, "id"), text(employee, "name")});
  if (choices.empty()) choices.push_back({"", "No employees"});
  return choices;
}

// There is no refusal here, so the caller can add the row straight away. An unknown status becomes
// PRESENT and a blank date becomes `today`.
json attendanceFromForm(const json& form, const json& employee, const RecordStamp& stamp, const std::string& today) {
  return stamped({{"date", dayOr(form, "date", today)},
                  {"status", oneOf(text(form, "status"), kAttendanceStatuses)},
                  {"hours", formNumber(form, "hours")},
                  {"notes", trimmed(form, "notes")}},
                 employee, stamp);
}

std::string hrOpId(std::string_view prefix, const std::string& unique) { return std::string(prefix) + "-" + unique; }

// The empty answer is what saveHrOperation uses to drop an unknown kind, so a new kind needs its
// line here before anything else works for it.
std::string hrOperationCollection(std::string_view kind) {
  if (kind == "SHIFT") return "hrShifts";
  if (kind == "LEAVE") return "hrLeave";
  if (kind == "OVERTIME" || kind == "ADVANCE") return "hrAdjustments";
  if (kind == "DOCUMENT") return "employeeDocuments";
  return "";
}

// SHIFT and LEAVE are their own prefixes. An unknown kind also comes back unchanged, so this is no
// test of whether a kind exists.
std::string hrOperationPrefix(std::string_view kind) {
  if (kind == "OVERTIME") return "OT";
  if (kind == "ADVANCE") return "ADV";
  if (kind == "DOCUMENT") return "DOC";
  return std::string(kind);
}

Result<json> hrOperationFromForm(std::string_view kind, const json& form, const json& employee,
                                 const RecordStamp& stamp, const std::string& today) {
  if (kind == "SHIFT")
    return stamped({{"date", dayOr(form, "date", today)}, {"start", trimmed(form, "start")},
                    {"end", trimmed(form, "end")}, {"notes", trimmed(form, "notes")}},
                   employee, stamp);
  if (kind == "LEAVE") {
    std::string from = trimmed(form, "from"), to = trimmed(form, "to");
    // Days written YYYY-MM-DD sort as text in date order, so a plain string comparison is enough.
    // Equal days pass, which allows a leave of one day.
    if (from.empty() || to.empty() || to < from) return Error{"Enter a valid leave period."};
    return stamped({{"from", from}, {"to", to}, {"leaveType", oneOf(text(form, "leaveType"), kLeaveTypes)},
                    {"status", "REQUESTED"}, {"notes", trimmed(form, "notes")}},
                   employee, stamp);
  }
  if (kind == "OVERTIME") {
    // Negative input is raised to 0 first, so the next line's test for 0 refuses it too: −3 hours
    // gives the same message as no hours.
    double hours = std::max(0.0, formNumber(form, "hours")), rate = std::max(0.0, formNumber(form, "rate"));
    if (hours == 0 || rate == 0) return Error{"Enter hours and hourly rate."};
    double amount = roundMoney(hours * rate);
    // The limit is tested on the product, since hours and a rate that each look plausible can
    // still multiply to an amount out of range. For example, 2.5 hours at 150.50 gives 376.25.
    if (auto refusal = amountRefusal(amount, "The overtime amount")) return Error{*refusal};
    return stamped({{"type", "OVERTIME"}, {"date", dayOr(form, "date", today)}, {"hours", hours}, {"rate", rate},
                    {"amount", amount}, {"status", "PENDING"}},
                   employee, stamp);
  }
  if (kind == "DOCUMENT") {
    std::string docType = trimmed(form, "docType");
    return stamped({{"docType", docType.empty() ? std::string("Document") : docType},
                    {"reference", trimmed(form, "reference")}, {"expiryDate", trimmed(form, "expiryDate")},
                    {"notes", trimmed(form, "notes")}},
                   employee, stamp);
  }
  // ADVANCE ends here as well, although it has a collection and a prefix: its record is made by
  // hrPosting together with the journal entry.
  return Error{"There is no HR operation " + std::string(kind) + "."};
}

// --- Postings ------------------------------------------------------------------

Choices wagePayAccounts() {
  // hrPosting accepts exactly the codes listed here, so an account added to the list is allowed at
  // once. Its refusal text names the codes separately and has to be kept in step.
  return {{"2050", "2050 · Net wages payable"},
          {"1000", "1000 · Cash on hand"},
          {"1010", "1010 · M-Pesa wallet"},
          {"1020", "1020 · Bank account"},
          {"1030", "1030 · Petty cash"}};
}

Result<HrPostingRequest> hrPostingFromForm(std::string_view kind, const std::string& employeeId, const json& form) {
  bool advance = kind == kSalaryAdvance;
  // An advance ignores any account in the form and takes 1000. The text comes from "note" for an
  // advance and from "description" for a wage, the names the two forms give their inputs.
  HrPostingRequest request{std::string(kind), employeeId, trimmed(form, "date"),
                           roundMoney(formNumber(form, "amount")), advance ? "1000" : text(form, "account"),
                           trimmed(form, advance ? "note" : "description")};
  // The amount is already rounded, so 0.004 has become 0 and is refused. Writing the test as !(x >
  // 0) would also catch a NaN.
  if (!(request.amount > 0)) return Error{advance ? "Enter a valid advance amount." : "Enter a wage amount.", "amount"};
  return request;
}

// The amount is rounded and checked again, because a request can also be built without
// hrPostingFromForm. Nothing outside the returned value is touched, which lets the page run the
// same function just to learn the refusal.
Result<HrPosting> hrPosting(const HrPostingRequest& request, const json& employee, const HrPostingIds& ids) {
  bool advance = request.kind == kSalaryAdvance;
  if (!advance && request.kind != kWagePayment) return Error{"A posting is a SALARY_ADVANCE or a WAGE_PAYMENT."};
  double amount = roundMoney(request.amount);
  if (!(amount > 0)) return Error{advance ? "Enter a valid advance amount." : "Enter a wage amount."};
  if (auto refusal = amountRefusal(amount, "The amount")) return Error{*refusal};
  // Two dates are kept: `date` is the instant for the journal, `day` the plain day. With
  // "2024-05-01" chosen they are "2024-05-01T00:00:00.000Z" and "2024-05-01"; with none chosen
  // they are createdAt and ids.today.
  std::string date = ids.createdAt;
  std::string day = request.date;
  if (!day.empty()) {
    std::optional<std::string> midnight = midnightOf(day);
    if (!midnight) return Error{"The posting's date must be a day (YYYY-MM-DD)."};
    date = *midnight;
  } else {
    day = ids.today;
  }

  std::string debit, credit = request.account;
  if (advance) {
    // A missing account is filled in, but a different one is refused rather than silently
    // replaced.
    if (credit.empty()) credit = "1000";
    if (credit != "1000") return Error{"A salary advance is paid from 1000 Cash on hand."};
    debit = "1400";
  } else {
    Choices accounts = wagePayAccounts();
    if (std::none_of(accounts.begin(), accounts.end(), [&](const auto& account) { return account.first == credit; }))
      return Error{"A wage is paid from 2050, 1000, 1010, 1020 or 1030."};
    // Anything but "5400", a missing value included, is booked to 5200, the same fallback a new
    // employee gets.
    debit = text(employee, "payrollAccount") == "5400" ? "5400" : "5200";
  }
  std::string employeeNo = text(employee, "employeeNo"), name = text(employee, "name");
  const json employeeId = field(employee, "id");
  // One amount stands once as debit and once as credit, which keeps the entry balanced. An advance
  // of 5000 debits 1400 and credits 1000 with 5000 each.
  json lines = json::array({{{"account", debit}, {"debit", amount}, {"credit", 0}},
                            {{"account", credit}, {"debit", 0}, {"credit", amount}}});
  HrPosting posting;
  posting.entry = {{"id", ids.entryId}, {"date", date}, {"lines", std::move(lines)}, {"employeeId", employeeId}};
  if (advance) {
    posting.entry["ref"] = "ADV-" + employeeNo;
    posting.entry["source"] = "hr";
    posting.entry["event"] = kSalaryAdvance;
    posting.collection = "hrAdjustments";
    // The advance's record carries the plain `day`, while the wage's expense below carries the
    // instant `date`. Code that reads both collections must expect both forms.
    posting.record = {{"id", ids.recordId},       {"type", "ADVANCE"},      {"employeeId", employeeId},
                      {"employeeName", name},     {"date", day},            {"amount", amount},
                      {"status", "POSTED"},       {"note", request.note},   {"createdAt", ids.createdAt},
                      {"createdBy", ids.createdBy}};
  } else {
    // The default text is settled once and used in both the entry and the expense, so the two read
    // alike.
    std::string description = request.note.empty() ? "Wages · " + name : request.note;
    // The day is part of the reference, for example "PAY-EMP-00001 2024-05-01", so wages of
    // different days can be told apart; an advance's reference has no day.
    posting.entry["ref"] = "PAY-" + employeeNo + " " + day;
    posting.entry["source"] = "employee";
    posting.entry["event"] = kWagePayment;
    posting.entry["description"] = description;
    posting.collection = "expenses";
    posting.record = {{"id", ids.recordId},    {"date", date},           {"account", debit},
                      {"description", description}, {"amount", amount}, {"payAccount", credit},
                      {"employeeId", employeeId}, {"employeeName", name}, {"source", "employee"}};
  }
  return posting;
}

// The pointers lead into `list`, so use them before it changes. Entries that are no objects are
// skipped and do not count towards `limit`.
std::vector<const json*> lastRecords(const json& list, std::size_t limit) {
  std::vector<const json*> records;
  if (!list.is_array()) return records;
  // The index runs from size down to 1 and reads i - 1, because an unsigned counter could not go
  // below 0 to end the loop. An empty list never enters it.
  for (std::size_t i = list.size(); i > 0 && records.size() < limit; --i)
    if (list[i - 1].is_object()) records.push_back(&list[i - 1]);
  return records;
}
