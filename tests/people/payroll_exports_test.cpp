// The statutory review exports and the payroll ledgers: each export's
// columns in order, amounts as numbers and everything else as text, the
// NSSF name split, a gone employee's run name, a month without runs, the
// CSV's quoting and file name, the workbook's sheets, and each liability's
// running balance in period and posting order.
#include "people/payroll_exports.h"

#include <gtest/gtest.h>

namespace {

// A posted run whose id, employee, name, period, posting time and gross can vary. Passing another
// gross does not recompute the deductions, the net or the employer cost, so a test that does so
// must also set the figures it relies on.
json run(const char* id, const char* employeeId, const char* name, const char* period, const char* createdAt,
         double gross = 50000) {
  // The figures agree with a gross of 50,000: less 3,000, 1,375 and 750 it leaves 44,875 taxable,
  // less 5,845.85 PAYE it leaves the net of 39,029.15, and with the employer's 3,000 and 750 it
  // costs 53,750. The reference cuts the period to seven characters, so run 00001 reads PAY-00001
  // 2026-03.
  return {{"id", id},          {"runNo", std::string("PAY-") + id}, {"period", period},  {"employeeId", employeeId},
          {"employeeName", name}, {"gross", gross},                  {"taxablePay", 44875}, {"paye", 5845.85},
          {"nssfEmployee", 3000}, {"nssfEmployer", 3000},            {"sha", 1375},      {"ahlEmployee", 750},
          {"ahlEmployer", 750},   {"net", 39029.15},                 {"totalEmployerCost", 53750},
          {"status", "POSTED"},   {"journalRef", std::string("PAY-") + id + " " + std::string(period).substr(0, 7)},
          {"ruleVersions", {{"PAYE", "PAYE-2023-07-01"}, {"SHA", "SHA-2024-03-08"}}},
          {"createdAt", createdAt}};
}

// e-1 has every identity field the exports read, while e-2 has a name alone, which shows what a
// missing field becomes. Run 00003 names e-9, who is left out here on purpose: adding that id
// would undo the gone-employee checks.
const json employees = json::array({
    {{"id", "e-1"}, {"name", "Mary Wanjiru Kamau"}, {"kraPin", "A012345678Z"}, {"nationalIdReference", "12345678"},
     {"nssfNumber", "NS-1"}, {"nssfCoverageCode", "C1"}, {"shaNumber", "SHA-9"}},
    {{"id", "e-2"}, {"name", "Otieno"}},
});
const json settings = {{"taxPin", "P051234567X"}};

// Three runs fall in March and one in April, so the month filter shows in the row counts. Run
// 00001 spells the name "Mary W. Kamau" while the employee record has "Mary Wanjiru Kamau", which
// tells the two sources of a name apart.
json runs() {
  return json::array({run("00001", "e-1", "Mary W. Kamau", "2026-03-01", "2026-04-01T06:00:00.000Z"),
                      run("00002", "e-2", "Otieno", "2026-03-01", "2026-04-01T06:05:00.000Z"),
                      run("00003", "e-9", "Gone Person", "2026-03-01", "2026-04-01T06:10:00.000Z"),
                      run("00004", "e-1", "Mary Wanjiru Kamau", "2026-04-01", "2026-05-01T06:00:00.000Z")});
}

TEST(PayrollExports, PayeRowsFollowTheColumnOrderWithAmountsAsNumbers) {
  HrExportRows paye = payrollExportRows(HrExportKind::Paye, "2026-03", runs(), employees, settings);
  EXPECT_EQ(paye.header, (std::vector<std::string>{"Tax Year", "Payroll Month", "Employer KRA PIN", "Employee KRA PIN",
                                                   "Employee Name", "National ID", "Gross Pay", "Taxable Pay", "PAYE",
                                                   "NSSF Employee", "SHA/SHIF", "Affordable Housing Levy", "Net Pay",
                                                   "NSSF Employer", "Housing Levy Employer", "PAYE Rule Version"}));
  // An assertion, not an expectation, because the lines below index the rows and would read past
  // the end if the month filter returned fewer.
  ASSERT_EQ(paye.rows.size(), 3u);
  // Compared as JSON because a number and its text differ there: 50000 does not equal "50000", so
  // an amount exported as text fails. The name is the employee record's, not the run's shorter
  // one.
  EXPECT_EQ(json(paye.rows[0]), json::parse(R"(["2026", "2026-03", "P051234567X", "A012345678Z", "Mary Wanjiru Kamau",
      "12345678", 50000, 44875, 5845.85, 3000, 1375, 750, 39029.15, 3000, 750, "PAYE-2023-07-01"])"));
  EXPECT_EQ(json(paye.rows[1])[3], "") << "a missing PIN is empty text";
  EXPECT_EQ(json(paye.rows[2])[4], "Gone Person") << "the run's name when the employee is gone";
}

TEST(PayrollExports, NssfSplitsTheSurnameFromTheOtherNames) {
  HrExportRows nssf = payrollExportRows(HrExportKind::Nssf, "2026-03", runs(), employees, settings);
  EXPECT_EQ(nssf.header, (std::vector<std::string>{"Payroll No.", "Surname", "Other Names", "ID No", "KRA Pin", "Member No",
                                                   "Coverage Code", "Salary / Days", "Income Type", "Member Contr.",
                                                   "Employer Contr.", "Total Contr."}));
  ASSERT_EQ(nssf.rows.size(), 3u);
  // The last word of the name is the surname and the words before it are the other names. The
  // total is the sum of both shares, 3,000 + 3,000 = 6,000, and the payroll number is the run's,
  // not the employee's.
  EXPECT_EQ(json(nssf.rows[0]), json::parse(R"(["PAY-00001", "Kamau", "Mary Wanjiru", "12345678", "A012345678Z", "NS-1",
      "C1", 50000, "Salary", 3000, 3000, 6000])"));
  struct Case { std::size_t row; const char* surname; const char* others; };
  // A name of one word counts as the surname and leaves nothing for the other names. Row 2 belongs
  // to the employee who is gone, so its split works on the name kept in the run.
  for (auto c : {Case{1, "Otieno", ""}, Case{2, "Person", "Gone"}}) {
    SCOPED_TRACE(c.surname);
    EXPECT_EQ(nssf.rows[c.row][1], c.surname);
    EXPECT_EQ(nssf.rows[c.row][2], c.others);
  }
}

TEST(PayrollExports, ShaRowsHaveNoEmployerShare) {
  HrExportRows sha = payrollExportRows(HrExportKind::Sha, "2026-04", runs(), employees, settings);
  // April holds run 00004 alone; the export is asked for "2026-04" while the run stores its period
  // as the first day, 2026-04-01.
  ASSERT_EQ(sha.rows.size(), 1u);
  EXPECT_EQ(sha.header.size(), 10u);
  // The employer column is a numeric 0 and not left out, so the total of 1,375 equals the
  // employee's share.
  EXPECT_EQ(json(sha.rows[0]), json::parse(R"(["2026-04", "P051234567X", "Mary Wanjiru Kamau", "12345678", "SHA-9",
      50000, 1375, 0, 1375, "SHA-2024-03-08"])"));
}

TEST(PayrollExports, AMonthWithoutRunsKeepsItsHeader) {
  for (HrExportKind kind : {HrExportKind::Paye, HrExportKind::Nssf, HrExportKind::Sha}) {
    SCOPED_TRACE(hrExportKindName(kind));
    HrExportRows none = payrollExportRows(kind, "2025-01", runs(), employees, settings);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_FALSE(none.header.empty());
    // The first sheet is then an array holding just the header row, so a workbook for a quiet
    // month still shows its columns.
    json sheets = hrWorkbookSheets(kind, "2025-01", none);
    EXPECT_EQ(sheets[0]["rows"], json::array({none.header}));
  }
}

TEST(PayrollExports, CsvQuotesEveryValueUnderAPlainHeader) {
  json quoted = runs();
  // No employee has this id, so the name comes from the run, where the quotes are, and the PIN and
  // national ID have no source.
  quoted[0]["employeeId"] = "e-404";
  quoted[0]["employeeName"] = "Jane \"JJ\" Doe";
  HrExportRows paye = payrollExportRows(HrExportKind::Paye, "2026-03", json::array({quoted[0]}), employees, settings);
  std::string csv = hrExportCsv(paye);
  // Numbers are quoted like text, a quote inside a value is doubled, lines are parted by a single
  // newline, and none follows the last row. The comparison is of the whole string, so a changed
  // separator or line ending fails here.
  EXPECT_EQ(csv,
            "Tax Year,Payroll Month,Employer KRA PIN,Employee KRA PIN,Employee Name,National ID,Gross Pay,Taxable Pay,"
            "PAYE,NSSF Employee,SHA/SHIF,Affordable Housing Levy,Net Pay,NSSF Employer,Housing Levy Employer,"
            "PAYE Rule Version\n"
            "\"2026\",\"2026-03\",\"P051234567X\",\"\",\"Jane \"\"JJ\"\" Doe\",\"\",\"50000\",\"44875\",\"5845.85\","
            "\"3000\",\"1375\",\"750\",\"39029.15\",\"3000\",\"750\",\"PAYE-2023-07-01\"");
  EXPECT_EQ(hrExportFileName(HrExportKind::Paye, "2026-03", "csv"), "tavoni-hr-paye-2026-03.csv");
  EXPECT_EQ(hrExportFileName(HrExportKind::Nssf, "2026-03", "xlsx"), "tavoni-hr-nssf-2026-03.xlsx");
}

TEST(PayrollExports, TheWorkbookHoldsTheRowsAndAReadme) {
  struct Case { HrExportKind kind; const char* sheet; const char* label; const char* source; };
  for (auto c : {Case{HrExportKind::Paye, "PAYE", "KRA simplified PAYE working export", "https://www.kra.go.ke/"},
                 Case{HrExportKind::Nssf, "SF24", "NSSF SF24-shaped working export", "https://www.nssf.or.ke/"},
                 Case{HrExportKind::Sha, "SHA", "SHA/SHIF working export", "https://sha.go.ke/"}}) {
    SCOPED_TRACE(c.sheet);
    HrExportRows rows = payrollExportRows(c.kind, "2026-03", runs(), employees, settings);
    json sheets = hrWorkbookSheets(c.kind, "2026-03", rows);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0]["name"], c.sheet);
    EXPECT_EQ(sheets[0]["rows"].size(), 4u) << "the header and three runs";
    EXPECT_EQ(sheets[1]["name"], "README");
    const json& readme = sheets[1]["rows"];
    ASSERT_EQ(readme.size(), 5u);
    EXPECT_EQ(readme[0], json::array({"Export type", c.label}));
    EXPECT_EQ(readme[1], json::array({"Payroll period", "2026-03"}));
    EXPECT_EQ(readme[2][1], "Review export — validate against the current official portal template before upload");
    EXPECT_EQ(readme[3][0], "Caveat");
    EXPECT_EQ(readme[4], json::array({"Official source", c.source}));
  }
}

TEST(PayrollExports, LedgersRunInPeriodAndPostingOrder) {
  // Given out of order on purpose: April first, then the two March runs with the later posting
  // first. Period sorts before posting time, and the time decides between 00001 at 06:00 and 00002
  // at 06:05.
  json posted = json::array({run("00004", "e-1", "Mary", "2026-04-01", "2026-05-01T06:00:00.000Z"),
                             run("00002", "e-2", "Otieno", "2026-03-01", "2026-04-01T06:05:00.000Z"),
                             run("00001", "e-1", "Mary", "2026-03-01", "2026-04-01T06:00:00.000Z")});
  posted[0]["paye"] = 100.01;
  // The draft has no period or reference, and its PAYE of 999 would show in the balances if the
  // status were ignored.
  posted.push_back({{"id", "draft"}, {"status", "DRAFT"}, {"paye", 999}});
  std::vector<PayrollLedger> ledgers = payrollLedgers(posted);
  ASSERT_EQ(ledgers.size(), 5u);
  struct Case { const char* code; const char* label; double accrued; };
  // NSSF and the housing levy owe both shares, 3,000 + 3,000 and 750 + 750, while SHA owes the
  // employee's 1,375 alone. The order of the accounts matters, since the loop matches ledgers by
  // index.
  std::vector<Case> cases = {{"2010", "PAYE payable", 5845.85},
                             {"2020", "SHA / SHIF payable", 1375},
                             {"2030", "NSSF payable", 6000},
                             {"2040", "Affordable Housing Levy payable", 1500},
                             {"2050", "Net wages payable", 39029.15}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code);
    EXPECT_EQ(ledgers[i].code, cases[i].code);
    EXPECT_EQ(ledgers[i].label, cases[i].label);
    ASSERT_EQ(ledgers[i].rows.size(), 3u) << "the draft is no posted run";
    EXPECT_EQ(ledgers[i].rows[0].journal, "PAY-00001 2026-03");
    EXPECT_EQ(ledgers[i].rows[1].journal, "PAY-00002 2026-03");
    EXPECT_EQ(ledgers[i].rows[2].journal, "PAY-00004 2026-04");
    EXPECT_EQ(ledgers[i].rows[2].period, "2026-04");
    EXPECT_DOUBLE_EQ(ledgers[i].rows[0].accrued, cases[i].accrued);
    EXPECT_DOUBLE_EQ(ledgers[i].rows[1].balance, cases[i].accrued * 2);
  }
  // The altered April PAYE makes the third step differ from the first two: 11,691.70 + 100.01 =
  // 11,791.71.
  EXPECT_DOUBLE_EQ(ledgers[0].rows[2].balance, 11791.71) << "5,845.85 twice and 100.01, to cents";
  // The ledgers exist even without runs, so a caller may index them and finds no rows.
  EXPECT_TRUE(payrollLedgers(json::array())[0].rows.empty());
}

}  // namespace
