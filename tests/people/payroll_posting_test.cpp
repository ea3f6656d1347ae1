// One employee's month as the server posts it: the balanced accrual with
// its lines in order, the run and the expense with every figure and the rule
// versions, the number and reference, the date on the period's last day,
// the refusals in the shop's words, the gross chosen from the form, and the
// month filter and duplicate check over the runs.
#include "people/payroll_posting.h"

#include <gtest/gtest.h>

namespace {

const json employee = {{"id", "e-1"},        {"employeeNo", "EMP-00001"}, {"name", "Achieng Otieno"},
                       {"status", "ACTIVE"}, {"grossSalary", 50000},      {"payrollAccount", ""}};

// The ids, number, posting time and user are passed in and not made by the posting, which is what
// lets the tests compare whole documents. The order is run, entry, expense, number, time, user;
// swapping two of the ids would still compile.
PayrollPostingIds ids(long long number = 1) {
  return {"run-1", "entry-1", "expense-1", number, "2026-04-02T07:15:00.000Z", "hr"};
}

// Takes the same steps as a posting from the form: choose the gross, calculate, then build the
// documents. A refusal is recorded as a failure with its message and an empty posting is returned,
// so the caller's checks fail instead of reading a result that is not there.
PayrollPosting postMarch(const json& who = employee, long long number = 1) {
  // An empty rule list makes the calculation use the built-in versions, and a null override leaves
  // the gross at the employee's 50,000.
  PayrollResult pay = calculatePayroll(json::array(), payrollGross(who, nullptr), "2026-03-01");
  Result<PayrollPosting> posting = payrollPosting(who, pay, "2026-03-01", ids(number));
  EXPECT_TRUE(posting) << (posting ? "" : posting.error().message);
  return posting ? *posting : PayrollPosting{};
}

TEST(PayrollPosting, FiftyThousandInMarch2026PostsTheBalancedAccrual) {
  PayrollPosting posting = postMarch();
  struct Line { const char* account; double debit, credit; };
  // One debit for the whole employer cost stands against five credits: 5,845.85 + 1,375 + 6,000 +
  // 1,500 + 39,029.15 = 53,750. The 6,000 and 1,500 join the employee's and employer's shares,
  // which the run keeps apart.
  std::vector<Line> expected = {{"5200", 53750, 0},   {"2010", 0, 5845.85}, {"2020", 0, 1375},
                                {"2030", 0, 6000},    {"2040", 0, 1500},    {"2050", 0, 39029.15}};
  const json& lines = posting.entry["lines"];
  ASSERT_EQ(lines.size(), expected.size());
  // Summed in whole cents because sums of doubles such as 5,845.85 can differ in the last bits;
  // rounding before adding makes an exact comparison fair.
  long long debits = 0, credits = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].account);
    EXPECT_EQ(lines[i]["account"], expected[i].account);
    EXPECT_DOUBLE_EQ(num(lines[i], "debit"), expected[i].debit);
    EXPECT_DOUBLE_EQ(num(lines[i], "credit"), expected[i].credit);
    debits += std::llround(num(lines[i], "debit") * 100);
    credits += std::llround(num(lines[i], "credit") * 100);
  }
  EXPECT_EQ(debits, credits);

  // The entry and the run must carry the same version ids, so that either one shows which rules
  // gave its figures. March 2026 falls under the NSSF version of February 2026.
  json ruleVersions = {{"PAYE", "PAYE-2023-07-01"}, {"NSSF", "NSSF-2026-02-01"}, {"SHA", "SHA-2024-03-08"},
                       {"AHL", "AHL-2024-03-19"}};
  // A March payroll posted on 2 April belongs to March: dated on its last day.
  EXPECT_EQ(posting.entry["date"], "2026-03-31T00:00:00.000Z");
  // The reference is the run's number and month, and the run's journalRef below holds the same
  // text; this is how the two documents find each other.
  EXPECT_EQ(posting.entry["ref"], "PAY-00001 2026-03");
  EXPECT_EQ(posting.entry["id"], "entry-1");
  EXPECT_EQ(posting.entry["source"], "payroll");
  EXPECT_EQ(posting.entry["event"], "PAYROLL_ACCRUAL");
  EXPECT_EQ(posting.entry["employeeId"], "e-1");
  EXPECT_EQ(posting.entry["period"], "2026-03-01");
  EXPECT_EQ(posting.entry["ruleVersions"], ruleVersions);

  // The whole object is compared, so a field added to the run or dropped from it fails here and
  // has to be added to this list.
  EXPECT_EQ(posting.run, json({{"id", "run-1"},           {"runNo", "PAY-00001"},      {"period", "2026-03-01"},
                               {"employeeId", "e-1"},     {"employeeName", "Achieng Otieno"},
                               {"gross", 50000},          {"taxablePay", 44875},       {"paye", 5845.85},
                               {"nssfEmployee", 3000},    {"nssfEmployer", 3000},      {"sha", 1375},
                               {"ahlEmployee", 750},      {"ahlEmployer", 750},        {"net", 39029.15},
                               {"totalEmployerCost", 53750}, {"status", "POSTED"},     {"journalRef", "PAY-00001 2026-03"},
                               {"ruleVersions", ruleVersions}, {"createdAt", "2026-04-02T07:15:00.000Z"},
                               {"createdBy", "hr"}}));
  // The text, the account credited and the amount must agree with the entry: 53,750 is its debit,
  // and 2050 is the net wages account. The description and the paying account are each stored
  // under two keys with equal values, and payrollRunId leads back to the run.
  EXPECT_EQ(posting.expense,
            json({{"id", "expense-1"}, {"date", "2026-03-31T00:00:00.000Z"}, {"account", "5200"},
                  {"desc", "Payroll accrual · Achieng Otieno · 2026-03"},
                  {"description", "Payroll accrual · Achieng Otieno · 2026-03"}, {"amount", 53750}, {"pay", "2050"},
                  {"paymentAccount", "2050"}, {"employeeId", "e-1"}, {"source", "payroll"}, {"payrollRunId", "run-1"}}));
}

TEST(PayrollPosting, NumberAccountAndDateFollowTheRunAndItsMonth) {
  json other = employee;
  // An account set on the employee replaces 5200 both in the entry's debit line and in the
  // expense; were one of them to miss it, the two would disagree.
  other["payrollAccount"] = "5400";
  PayrollPosting second = postMarch(other, 2);
  EXPECT_EQ(second.run["runNo"], "PAY-00002");
  EXPECT_EQ(second.run["journalRef"], "PAY-00002 2026-03");
  EXPECT_EQ(second.entry["lines"][0]["account"], "5400");
  EXPECT_EQ(second.expense["account"], "5400");

  struct Case { const char* period; const char* dated; };
  // The last day depends on month and year: February ends on the 28th in 2026 and on the 29th in
  // 2028, a leap year, and December must not roll into the next year.
  for (auto c : {Case{"2026-02-01", "2026-02-28T00:00:00.000Z"}, Case{"2028-02-01", "2028-02-29T00:00:00.000Z"},
                 Case{"2026-04-01", "2026-04-30T00:00:00.000Z"}, Case{"2026-12-01", "2026-12-31T00:00:00.000Z"}}) {
    SCOPED_TRACE(c.period);
    auto posting = payrollPosting(employee, calculatePayroll(json::array(), 50000, c.period), c.period, ids());
    ASSERT_TRUE(posting);
    EXPECT_EQ(posting->entry["date"], c.dated);
    EXPECT_EQ(posting->expense["date"], c.dated);
  }
}

TEST(PayrollPosting, RefusalsAreInTheShopsWords) {
  json inactive = employee, unpaid = employee;
  inactive["status"] = "INACTIVE";
  unpaid["grossSalary"] = 0;
  struct Case { const char* name; json who; const char* period; const char* message; };
  // The first three cases are about the employee, the last two about the period: month 13 does not
  // exist, and the 15th is not a month's first day. A null employee gets the same refusal as an
  // inactive one, so neither needs a check by the caller.
  for (const auto& c : {Case{"an inactive employee", inactive, "2026-03-01", kChooseActiveEmployee},
                        Case{"no employee", json(), "2026-03-01", kChooseActiveEmployee},
                        Case{"a salary of 0", unpaid, "2026-03-01", kPayrollNeedsGross},
                        Case{"no month", employee, "2026-13-01", "The payroll month must be a month written YYYY-MM."},
                        Case{"not a first day", employee, "2026-03-15", "The payroll month must be a month written YYYY-MM."}}) {
    SCOPED_TRACE(c.name);
    // Calculated for a valid March in each case, so the bad period reaches the posting alone and
    // the refusal must come from there.
    PayrollResult pay = calculatePayroll(json::array(), payrollGross(c.who, nullptr), "2026-03-01");
    auto posting = payrollPosting(c.who, pay, c.period, ids());
    ASSERT_FALSE(posting);
    EXPECT_EQ(posting.error().message, c.message);
  }
}

TEST(PayrollPosting, TheGrossIsTheOverrideUnlessItIsZero) {
  struct Case { const char* name; json override; double gross; };
  // A 0, typed or numeric, and text that is no number fall back to the salary of 50,000, so the
  // form cannot ask for a gross of nothing. Text that is a number is read with its decimals, as
  // 42,000.5 shows.
  for (const auto& c : {Case{"none typed", nullptr, 50000}, Case{"typed 0", "0", 50000}, Case{"number 0", 0, 50000},
                        Case{"blank", "", 50000}, Case{"typed text", "42000.5", 42000.5}, Case{"a number", 61000, 61000},
                        Case{"not a number", "lots", 50000}}) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(payrollGross(employee, c.override), c.gross);
  }
}

TEST(PayrollPosting, TheSelectionIsTheChosenEmployeeAndMonth) {
  json employees = json::array({employee});
  // The month 2026-03 from the form becomes the period 2026-03-01, the form that calculation and
  // posting take. The last argument is the month used when the form names none.
  PayrollSelection chosen =
      selectedPayrollCalculation(employees, json::array(), {{"employeeId", "e-1"}, {"month", "2026-03"}, {"grossOverride", ""}}, "2026-07");
  // Asserted because an unknown employee gives a null pointer; a caller has to test it before
  // reading the employee.
  ASSERT_NE(chosen.employee, nullptr);
  EXPECT_EQ(chosen.period, "2026-03-01");
  EXPECT_DOUBLE_EQ(chosen.pay.net, 39029.15);

  PayrollSelection thisMonth = selectedPayrollCalculation(employees, json::array(), {{"employeeId", "e-1"}, {"month", ""}}, "2026-07");
  EXPECT_EQ(thisMonth.period, "2026-07-01");
  // An unknown id is no error: the pointer is null and the pay is all it can be without a salary,
  // a gross of 0.
  PayrollSelection nobody = selectedPayrollCalculation(employees, json::array(), {{"employeeId", "e-9"}}, "2026-07");
  EXPECT_EQ(nobody.employee, nullptr);
  EXPECT_DOUBLE_EQ(nobody.pay.gross, 0);
}

TEST(PayrollPosting, RunsAreFoundByMonthAndByEmployeeAndPeriod) {
  // The list mixes in what stored data may hold: a numeric employee id, a draft, and an entry that
  // is no object at all, placed in the middle so that the runs after it must still be found.
  json runs = json::array({{{"id", "r1"}, {"employeeId", "e-1"}, {"period", "2026-03-01"}, {"status", "POSTED"}},
                           {{"id", "r2"}, {"employeeId", 17}, {"period", "2026-04-01"}, {"status", "POSTED"}},
                           {{"id", "r3"}, {"employeeId", "e-3"}, {"period", "2026-03-01"}, {"status", "DRAFT"}},
                           "not a run",
                           {{"id", "r4"}, {"employeeId", "e-2"}, {"period", "2026-03-01"}, {"status", "POSTED"}}});
  // Hides the file's ids() inside this test. The filter returns pointers, so they are turned into
  // ids here, in the order found, and the list of runs has to outlive them.
  auto ids = [](const std::vector<const json*>& found) {
    std::vector<std::string> named;
    for (const json* run : found) named.push_back(text(*run, "id"));
    return named;
  };
  // r3 is in March too but is a draft, so it is left out; the others keep the order of the list.
  EXPECT_EQ(ids(payrollRunsForPeriod(runs, "2026-03")), (std::vector<std::string>{"r1", "r4"}));
  EXPECT_EQ(ids(payrollRunsForPeriod(runs, "2026-05")), std::vector<std::string>{});
  EXPECT_EQ(ids(payrollRunsForPeriod(runs, "")), (std::vector<std::string>{"r1", "r2", "r4"}));

  struct Case { const char* name; json employeeId; const char* period; bool posted; };
  // Ids are compared as text, so "17" finds the run stored with the number 17. A draft does not
  // count as posted, and the same employee in another month is no duplicate.
  for (const auto& c : {Case{"posted", "e-1", "2026-03-01", true}, Case{"another month", "e-1", "2026-04-01", false},
                        Case{"a numeric id as text", "17", "2026-04-01", true}, Case{"only a draft", "e-3", "2026-03-01", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(payrollRunPosted(runs, c.employeeId, c.period), c.posted);
  }
}

}  // namespace
