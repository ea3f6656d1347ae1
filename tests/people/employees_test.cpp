// The HR records as the forms make them: the employee's defaults and repairs,
// the leave period and the overtime amount, the two postings with their
// references, lines and refusals, and the recent lists' limits.
#include "people/employees.h"

#include <gtest/gtest.h>

namespace {

const json kEmployee = {{"id", "e-3"}, {"employeeNo", "EMP-00003"}, {"name", "Wanjiru"}, {"payrollAccount", "5200"}};
// In UTC this time is still 9 May, while most tests pass 10 May as today. A default day taken from
// the stamp instead of the shop's day would therefore show up as the wrong date.
const RecordStamp kStamp{"ID-1", "2025-05-09T21:30:00.000Z", "hr.user"};
// The postings have the same gap: created on 30 June in UTC, but on 1 July by the shop's day.
const HrPostingIds kIds{"entry-1", "record-1", "2025-06-30T21:30:00.000Z", "hr.user", "2025-07-01"};

// JSON numbers compare by value, so these doubles also equal amounts that were stored as whole
// numbers.
json line(const char* account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

TEST(Employees, FormIsTrimmedAndRepaired) {
  // A name of spaces alone is trimmed to nothing and refused. It is the one field refused in this
  // test; bad values in the others are replaced by defaults.
  EXPECT_EQ(employeeFromForm({{"name", "   "}}, kStamp, "2025-05-10").error().message, "Enter the employee name.");

  struct Case { const char* name; json salary; double stored; };
  // The salary may come as text or as a number. Negative or unreadable text is stored as 0, and
  // 45000.456 is rounded to cents as 45000.46.
  for (auto c : {Case{"negative", "-500", 0}, Case{"no number", "abc", 0}, Case{"cents", "45000.456", 45000.46},
                 Case{"a number", 30000, 30000}}) {
    SCOPED_TRACE(c.name);
    json employee = *employeeFromForm({{"name", " Jane "}, {"grossSalary", c.salary}}, kStamp, "2025-05-10");
    EXPECT_DOUBLE_EQ(employee["grossSalary"].get<double>(), c.stored);
  }
  // Each field is repaired on its own: the unknown status and the account 4000 fall back to
  // defaults, while the valid WEEKLY in the same form is kept.
  json employee = *employeeFromForm({{"name", " Jane "}, {"status", "FIRED"}, {"payrollAccount", "4000"},
                                     {"payFrequency", "WEEKLY"}},
                                    kStamp, "2025-05-10");
  EXPECT_EQ(employee["name"], "Jane");
  EXPECT_EQ(employee["status"], "ACTIVE") << "a status the form does not offer";
  EXPECT_EQ(employee["payrollAccount"], "5200");
  EXPECT_EQ(employee["payFrequency"], "WEEKLY");
  EXPECT_EQ(employee["startDate"], "2025-05-10") << "today proposed";
  EXPECT_EQ(employee["id"], "ID-1");
}

TEST(Employees, ChoicesNameEveryEmployeeOrSayThereIsNone) {
  // The placeholder has an empty value, so a form sent with it names no employee, and findEmployee
  // answers an empty id with null.
  EXPECT_EQ(employeeOptions(json::array()), (Choices{{"", "No employees recorded"}}));
  EXPECT_EQ(attendanceEmployeeOptions(json::array()), (Choices{{"", "No employees"}}));
  json employees = json::array({kEmployee});
  EXPECT_EQ(employeeOptions(employees), (Choices{{"e-3", "EMP-00003 · Wanjiru"}}));
  EXPECT_EQ(attendanceEmployeeOptions(employees), (Choices{{"e-3", "Wanjiru"}}));
  // The result points into the array itself and is not a copy, so it holds only as long as the
  // array is not changed or destroyed.
  EXPECT_EQ(findEmployee(employees, "e-3"), &employees[0]);
  EXPECT_EQ(findEmployee(employees, ""), nullptr);
}

TEST(Employees, AttendanceRowTakesTodayAndCountsNoNumberAsZero) {
  // The form names neither a day nor an employee: the day comes from the last argument, and the id
  // and name come from the employee record.
  json row = attendanceFromForm({{"hours", "x"}, {"status", "ABSENT"}, {"notes", " late "}}, kEmployee, kStamp,
                                "2025-05-10");
  EXPECT_EQ(row["date"], "2025-05-10");
  EXPECT_EQ(row["hours"], 0);
  EXPECT_EQ(row["employeeName"], "Wanjiru");
  EXPECT_EQ(row["employeeId"], "e-3");
  EXPECT_EQ(row["createdBy"], "hr.user");
  EXPECT_EQ(row["notes"], "late");
}

TEST(Employees, OperationsCheckTheirOwnFields) {
  // An empty refusal marks a form that must be accepted.
  struct Case { const char* name; const char* kind; json form; const char* refusal; };
  // A leave period includes both its ends, so the same day twice is one day of leave, and only an
  // earlier or missing end is refused. A shift without an end and an empty document pass, as they
  // have no such check.
  for (const auto& c : {Case{"leave ending before it starts", "LEAVE", {{"from", "2025-05-10"}, {"to", "2025-05-09"}},
                             "Enter a valid leave period."},
                        Case{"leave without an end", "LEAVE", {{"from", "2025-05-10"}}, "Enter a valid leave period."},
                        Case{"one day of leave", "LEAVE", {{"from", "2025-05-10"}, {"to", "2025-05-10"}}, ""},
                        Case{"overtime without a rate", "OVERTIME", {{"hours", "2"}}, "Enter hours and hourly rate."},
                        Case{"negative hours", "OVERTIME", {{"hours", "-2"}, {"rate", "100"}},
                             "Enter hours and hourly rate."},
                        Case{"a shift", "SHIFT", {{"start", "08:00"}}, ""},
                        Case{"a document", "DOCUMENT", json::object(), ""}}) {
    SCOPED_TRACE(c.name);
    Result<json> record = hrOperationFromForm(c.kind, c.form, kEmployee, kStamp, "2025-05-10");
    if (*c.refusal) {
      EXPECT_EQ(record.error().message, c.refusal);
    } else {
      EXPECT_TRUE(record);
    }
  }
  // 2.5 hours at 333.33 come to 833.325, which is kept in cents as 833.33.
  json overtime = *hrOperationFromForm("OVERTIME", {{"hours", "2.5"}, {"rate", "333.33"}}, kEmployee, kStamp, "2025-05-10");
  EXPECT_DOUBLE_EQ(overtime["amount"].get<double>(), 833.33);
  EXPECT_EQ(overtime["status"], "PENDING");
  EXPECT_EQ(overtime["type"], "OVERTIME");
  EXPECT_EQ((*hrOperationFromForm("LEAVE", {{"from", "2025-05-10"}, {"to", "2025-05-10"}}, kEmployee, kStamp, ""))["status"],
            "REQUESTED");
  EXPECT_EQ((*hrOperationFromForm("DOCUMENT", json::object(), kEmployee, kStamp, ""))["docType"], "Document");
  EXPECT_EQ(hrOpId("OT", "1234"), "OT-1234");
  // Advances share this collection with overtime, so the record's type is what tells them apart.
  EXPECT_EQ(hrOperationCollection("ADVANCE"), "hrAdjustments");
  EXPECT_EQ(hrOperationPrefix("DOCUMENT"), "DOC");
}

TEST(Employees, AdvancePostsFromCashToOtherCurrentAssets) {
  // No account is given here, and the credit line below shows that 1000 is filled in. The debit to
  // 1400 and the credit to 1000 are both 1500, so the entry balances.
  HrPostingRequest request = *hrPostingFromForm(kSalaryAdvance, "e-3", {{"amount", "1500"}, {"date", "2025-06-30"},
                                                                        {"note", "Repay over 3 months"}});
  HrPosting posting = *hrPosting(request, kEmployee, kIds);
  EXPECT_EQ(posting.entry["ref"], "ADV-EMP-00003");
  EXPECT_EQ(posting.entry["date"], "2025-06-30T00:00:00.000Z") << "the chosen day at midnight UTC";
  EXPECT_EQ(posting.entry["lines"], json::array({line("1400", 1500, 0), line("1000", 0, 1500)}));
  EXPECT_EQ(posting.entry["source"], "hr");
  EXPECT_EQ(posting.entry["event"], "SALARY_ADVANCE");
  EXPECT_EQ(posting.entry["employeeId"], "e-3");
  EXPECT_EQ(posting.collection, "hrAdjustments");
  EXPECT_EQ(posting.record["type"], "ADVANCE");
  EXPECT_EQ(posting.record["status"], "POSTED");
  EXPECT_EQ(posting.record["note"], "Repay over 3 months");
  // The record keeps the plain day as chosen, while the journal entry carries a full timestamp.
  EXPECT_EQ(posting.record["date"], "2025-06-30");
}

TEST(Employees, WageDebitsThePayrollAccountAndNamesItsDay) {
  // The payroll account differs from the usual 5200, which proves that the debit follows the
  // employee's record. The credit follows the account chosen in the form, 1010.
  json employee = {{"id", "e-2"}, {"employeeNo", "EMP-00002"}, {"name", "Otieno"}, {"payrollAccount", "5400"}};
  HrPostingRequest request = *hrPostingFromForm(kWagePayment, "e-2", {{"amount", "20000"}, {"date", "2025-06-30"},
                                                                      {"account", "1010"}});
  HrPosting posting = *hrPosting(request, employee, kIds);
  // A wage's reference ends with its day, unlike an advance's, so wages paid to one employee on
  // different days get different references.
  EXPECT_EQ(posting.entry["ref"], "PAY-EMP-00002 2025-06-30");
  EXPECT_EQ(posting.entry["lines"], json::array({line("5400", 20000, 0), line("1010", 0, 20000)}));
  EXPECT_EQ(posting.entry["event"], "WAGE_PAYMENT");
  EXPECT_EQ(posting.entry["description"], "Wages · Otieno") << "proposed when none was typed";
  EXPECT_EQ(posting.collection, "expenses");
  EXPECT_EQ(posting.record["account"], "5400");
  EXPECT_EQ(posting.record["payAccount"], "1010");
  EXPECT_EQ(posting.record["source"], "employee");

  // With no day chosen the two dates part: the entry is dated 2025-06-30T21:30 in UTC, while its
  // reference says 2025-07-01.
  request.date.clear();
  posting = *hrPosting(request, employee, kIds);
  EXPECT_EQ(posting.entry["date"], kIds.createdAt) << "now when no day was chosen";
  EXPECT_EQ(posting.entry["ref"], "PAY-EMP-00002 2025-07-01") << "named by the shop's day";
}

TEST(Employees, PostingsRefuseWhatTheTabNeverOffers) {
  struct Case { const char* name; const char* kind; json form; const char* refusal; };
  // An empty refusal here means that the posting must fail but its wording is left open, as for
  // the amount of 1e13. The date 2025-02-30 has the right shape and is refused because the
  // calendar has no such day.
  for (const auto& c :
       {Case{"advance of nothing", "SALARY_ADVANCE", {{"amount", "0"}}, "Enter a valid advance amount."},
        Case{"negative wage", "WAGE_PAYMENT", {{"amount", "-5"}, {"account", "2050"}}, "Enter a wage amount."},
        Case{"wage from revenue", "WAGE_PAYMENT", {{"amount", "5"}, {"account", "4000"}},
             "A wage is paid from 2050, 1000, 1010, 1020 or 1030."},
        Case{"a day that is no day", "WAGE_PAYMENT", {{"amount", "5"}, {"account", "2050"}, {"date", "2025-02-30"}},
             "The posting's date must be a day (YYYY-MM-DD)."},
        Case{"beyond any shop", "SALARY_ADVANCE", {{"amount", "1e13"}}, ""}}) {
    SCOPED_TRACE(c.name);
    Result<HrPostingRequest> request = hrPostingFromForm(c.kind, "e-3", c.form);
    // A refusal may come from reading the form or from building the posting. The first one met is
    // carried on, so a case need not say which step it tests.
    Result<HrPosting> posting = request ? hrPosting(*request, kEmployee, kIds) : Result<HrPosting>(request.error());
    // The assertion ends the test if a posting was made after all, so an error is read only from a
    // failed result.
    ASSERT_FALSE(posting);
    if (*c.refusal) {
      EXPECT_EQ(posting.error().message, c.refusal);
    }
  }
  // Built by hand to skip the form's reading: hrPosting has to check the account itself. 1020 may
  // pay a wage but not an advance.
  HrPostingRequest other{"SALARY_ADVANCE", "e-3", "", 100, "1020", ""};
  EXPECT_EQ(hrPosting(other, kEmployee, kIds).error().message, "A salary advance is paid from 1000 Cash on hand.");
}

TEST(Employees, RecentListsTakeTheLastRecordsNewestFirst) {
  json rows = json::array();
  // Rows are numbered 0 to 49, so the last 40, newest first, run from 49 down to 10.
  for (int i = 0; i < 50; ++i) rows.push_back({{"n", i}});
  auto recent = lastRecords(rows, kRecentAttendance);
  ASSERT_EQ(recent.size(), 40u);
  EXPECT_EQ((*recent.front())["n"], 49);
  EXPECT_EQ((*recent.back())["n"], 10);
  EXPECT_EQ(lastRecords(rows, kRecentAdjustments).size(), 16u);
  // Something that is not a list yields no records instead of an error.
  EXPECT_TRUE(lastRecords(json::object(), 12).empty());
}

}  // namespace
