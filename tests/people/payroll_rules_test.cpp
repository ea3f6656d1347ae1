// The payroll rules and calculation: the worked rows to the cent, the choice
// of the version in force, the NSSF limits and caps that mean none, the SHA
// minimum, the refusals the server gives, and the version the dialog makes.
#include "people/payroll_rules.h"

#include <gtest/gtest.h>

#include "core/money.h"

namespace {

// Both arguments are copies, so the caller's list stays as it was and the longer list is the
// return value.
json withVersion(json rules, json version) {
  rules.push_back(std::move(version));
  return rules;
}

// Returns a copy that a test may change freely. An id that matches no built-in version gives null,
// so a misspelt id shows up as failures further on and not here.
json defaultOf(const std::string& id) {
  for (const json& version : defaultPayrollRules())
    if (version["id"] == id) return version;
  return nullptr;
}

TEST(CalculatePayroll, ReproducesTheWorkedRowsToTheCent) {
  struct Case {
    double gross;
    const char* period;
    double nssfEmployee, nssfEmployer, sha, ahlEmployee, ahlEmployer, taxable, paye, net, cost;
    const char* nssfId;
  };
  // The rows cover the edges of the rules. At 20,000 the tax on 17,950 is less than the relief, so
  // PAYE stops at 0; at 30,000 the 2,925 above 24,000 is taxed at 25 %, which gives 731.25; from
  // 200,000 the NSSF stays at 6,480. Employer cost is gross plus the employer's NSSF and housing
  // levy, as in 50,000 + 3,000 + 750.
  for (Case c : {
           Case{20000, "2026-02-01", 1200, 1200, 550, 300, 300, 17950, 0, 17950, 21500, "NSSF-2026-02-01"},
           Case{30000, "2026-02-01", 1800, 1800, 825, 450, 450, 26925, 731.25, 26193.75, 32250, "NSSF-2026-02-01"},
           Case{50000, "2026-03-01", 3000, 3000, 1375, 750, 750, 44875, 5845.85, 39029.15, 53750, "NSSF-2026-02-01"},
           Case{200000, "2026-02-01", 6480, 6480, 5500, 3000, 3000, 185020, 47889.35, 137130.65, 209480,
                "NSSF-2026-02-01"},
           Case{1000000, "2027-01-01", 6480, 6480, 27500, 15000, 15000, 951020, 292740.35, 658279.65, 1021480,
                "NSSF-2026-02-01"},
           // A published example of the 25 % band.
           Case{35000, "2026-02-01", 2100, 2100, 962.5, 525, 525, 31412.5, 1853.13, 29559.37, 37625, "NSSF-2026-02-01"},
           // February 2025 falls under the NSSF's Year 3 figures: pay up to 72,000, caps 4,320.
           Case{75000, "2025-02-01", 4320, 4320, 2062.5, 1125, 1125, 67492.5, 12631.1, 54861.4, 80445, "NSSF-2025-02-01"},
           Case{0, "2026-02-01", 0, 0, 0, 0, 0, 0, 0, 0, 0, "NSSF-2026-02-01"},
       }) {
    SCOPED_TRACE(std::to_string(c.gross) + " in " + c.period);
    // For 35,000 the taxable pay is 31,412.50, and 7,412.50 at 25 % is 1,853.125, which rounds up
    // to 1,853.13. The net is taken from the rounded tax: 31,412.50 - 1,853.13 = 29,559.37.
    PayrollResult pay = calculatePayroll(defaultPayrollRules(), c.gross, c.period);
    // Amounts are compared in whole cents, so a difference in a double's last bits does not fail a
    // row, while one cent does.
    EXPECT_EQ(toCents(pay.gross), toCents(c.gross));
    EXPECT_EQ(toCents(pay.nssfEmployee), toCents(c.nssfEmployee));
    EXPECT_EQ(toCents(pay.nssfEmployer), toCents(c.nssfEmployer));
    EXPECT_EQ(toCents(pay.sha), toCents(c.sha));
    EXPECT_EQ(toCents(pay.ahlEmployee), toCents(c.ahlEmployee));
    EXPECT_EQ(toCents(pay.ahlEmployer), toCents(c.ahlEmployer));
    EXPECT_EQ(toCents(pay.taxablePay), toCents(c.taxable));
    EXPECT_EQ(toCents(pay.paye), toCents(c.paye));
    EXPECT_EQ(toCents(pay.net), toCents(c.net));
    EXPECT_EQ(toCents(pay.totalEmployerCost), toCents(c.cost));
    // The result names the version used for each of the four codes; in this table the NSSF one
    // alone changes with the period.
    EXPECT_EQ(pay.rules, (json{{"PAYE", "PAYE-2023-07-01"}, {"NSSF", c.nssfId}, {"SHA", "SHA-2024-03-08"},
                               {"AHL", "AHL-2024-03-19"}}));
  }
}

TEST(CalculatePayroll, GrossIsCentsAndNeverBelowZero) {
  // A negative gross is treated as 0 before anything is deducted, so the net is 0 as well and not
  // a negative wage.
  EXPECT_EQ(calculatePayroll(defaultPayrollRules(), -500, "2026-02-01").gross, 0);
  EXPECT_EQ(calculatePayroll(defaultPayrollRules(), -500, "2026-02-01").net, 0);
  // The gross itself is rounded, 20,000.004 to 2,000,000 cents, so the deductions start from an
  // amount that can be paid.
  EXPECT_EQ(toCents(calculatePayroll(defaultPayrollRules(), 20000.004, "2026-02-01").gross), 2000000);
}

// With the contributions at 0, taxable pay is gross: the first band's edge.
TEST(CalculatePayroll, TaxableOfExactlyTwentyFourThousandLeavesNoPaye) {
  json rules = defaultPayrollRules();
  for (json& version : rules)
    if (version["code"] != "PAYE") {
      // The rate alone would not be enough: SHA charges its minimum of 300 on any pay, even at a
      // rate of 0, so the minimum has to go too. The PAYE version is left alone because it is the
      // one under test.
      version["employeeRate"] = 0;
      version["minimum"] = 0;
    }
  struct Case {
    double gross, paye;
  };
  // At 24,000 the tax equals the personal relief and nothing is due. The next 10 shillings fall in
  // the 25 % band, so 24,010 owes 2.50.
  for (Case c : {Case{24000, 0}, Case{24010, 2.5}}) {
    PayrollResult pay = calculatePayroll(rules, c.gross, "2026-02-01");
    EXPECT_EQ(pay.taxablePay, c.gross);
    EXPECT_EQ(toCents(pay.paye), toCents(c.paye)) << c.gross;
  }
}

TEST(CalculatePayroll, NssfIsCappedAboveTheUpperLimit) {
  // At 108,000 the 6 % share reaches 6,480 by itself; one cent more must not move it, and 150,000
  // would give 9,000 without the limit.
  for (double gross : {108000.0, 108000.01, 150000.0}) {
    PayrollResult pay = calculatePayroll(defaultPayrollRules(), gross, "2026-02-01");
    EXPECT_EQ(pay.nssfEmployee, 6480) << gross;
    EXPECT_EQ(pay.nssfEmployer, 6480) << gross;
  }
}

TEST(CalculatePayroll, EachMonthTakesTheNssfVersionInForceOnItsFirstDay) {
  struct Case {
    const char* period;
    const char* nssfId;
    double nssf;
  };
  // A gross of 200,000 lies above both versions' limits, so the amount shows which one was used: 6
  // % of 72,000 is 4,320 and of 108,000 is 6,480. December 2024 comes before the earliest version
  // and takes that one, and January 2026 is still under the older.
  for (Case c : {Case{"2024-12-01", "NSSF-2025-02-01", 4320}, Case{"2025-06-01", "NSSF-2025-02-01", 4320},
                 Case{"2026-01-01", "NSSF-2025-02-01", 4320}, Case{"2026-02-01", "NSSF-2026-02-01", 6480}}) {
    SCOPED_TRACE(c.period);
    PayrollResult pay = calculatePayroll(defaultPayrollRules(), 200000, c.period);
    EXPECT_EQ(pay.rules["NSSF"], c.nssfId);
    EXPECT_EQ(pay.nssfEmployee, c.nssf);
  }
  json onlyTheLatest = json::array({defaultOf("NSSF-2026-02-01")});
  EXPECT_EQ(calculatePayroll(onlyTheLatest, 200000, "2026-01-01").rules["NSSF"], "NSSF-2026-02-01")
      << "before the only version, that version applies";
}

TEST(CalculatePayroll, AReliefVersionAppliesFromItsMonthOn) {
  json relief = defaultOf("PAYE-2023-07-01");
  relief["id"] = "PAYE-2025-01-01";
  relief["effectiveFrom"] = "2025-01-01";
  // 100 more than the built-in relief, which is the whole difference between 5,845.85 and
  // 5,745.85. The first case proves that an earlier month keeps its old figures after the version
  // is added.
  relief["personalRelief"] = 2500;
  json rules = withVersion(defaultPayrollRules(), relief);
  struct Case {
    const char* period;
    const char* payeId;
    double paye;
  };
  for (Case c : {Case{"2024-12-01", "PAYE-2023-07-01", 5845.85}, Case{"2025-01-01", "PAYE-2025-01-01", 5745.85},
                 Case{"2026-06-01", "PAYE-2025-01-01", 5745.85}}) {
    SCOPED_TRACE(c.period);
    // 50,000 has the same contributions under both NSSF versions.
    PayrollResult pay = calculatePayroll(rules, 50000, c.period);
    EXPECT_EQ(pay.rules["PAYE"], c.payeId);
    EXPECT_EQ(toCents(pay.paye), toCents(c.paye));
  }
}

TEST(CalculatePayroll, EmptyBandsTaxNothing) {
  json paye = defaultOf("PAYE-2023-07-01");
  paye["bands"] = json::array();
  // The list holds PAYE alone, so NSSF, SHA and the housing levy come from the built-in versions,
  // code by code. A PAYE version with no bands still counts as stored and is not replaced by the
  // built-in one.
  json rules = json::array({paye});
  PayrollResult pay = calculatePayroll(rules, 1000000, "2026-02-01");
  EXPECT_EQ(pay.paye, 0);
  // With no tax, the net is the gross less the three contributions: 951,020.
  EXPECT_EQ(toCents(pay.net), toCents(1000000 - 6480 - 27500 - 15000));
}

TEST(CalculatePayroll, AnNssfLimitOrCapThatIsNotAboveZeroMeansNone) {
  struct Case {
    const char* name;
    // An empty optional leaves the key out altogether, which is a different case from a key that
    // holds JSON null.
    std::optional<json> limit;
  };
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"null", json(nullptr)}, Case{"zero", json(0)},
                        Case{"below zero", json(-1)}}) {
    SCOPED_TRACE(c.name);
    json nssf = defaultOf("NSSF-2026-02-01");
    // The limit and both caps change together, because the limit or a cap left in place would
    // still hold the share at 6,480. With none of them, 6 % of 200,000 gives 12,000.
    for (const char* key : {"upperLimit", "capEmployee", "capEmployer"}) {
      nssf.erase(key);
      if (c.limit) nssf[key] = *c.limit;
    }
    PayrollResult pay = calculatePayroll(json::array({nssf}), 200000, "2026-02-01");
    EXPECT_EQ(pay.nssfEmployee, 12000);
    EXPECT_EQ(pay.nssfEmployer, 12000);
  }
}

TEST(CalculatePayroll, ShaNeverFallsBelowItsMinimumOnPay) {
  json noMinimum = defaultOf("SHA-2024-03-08");
  noMinimum["minimum"] = 0;
  struct Case {
    const char* name;
    json rules;
    double gross, sha;
  };
  // At 2.75 %, 10,000 gives 275 and is raised to 300, while 10,910 gives 300.025, which rounds to
  // 300.03 and stands on its own. No pay owes nothing, so the minimum applies from the first
  // shilling and not at 0.
  for (const Case& c : {Case{"below the floor", defaultPayrollRules(), 10000, 300},
                        Case{"just above it", defaultPayrollRules(), 10910, 300.03},
                        Case{"any pay at all", defaultPayrollRules(), 1, 300},
                        Case{"no pay", defaultPayrollRules(), 0, 0},
                        Case{"a minimum of 0 is none", json::array({noMinimum}), 10000, 275}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toCents(calculatePayroll(c.rules, c.gross, "2026-02-01").sha), toCents(c.sha));
  }
}

TEST(ActivePayrollRule, ChoosesTheLastVersionNotAfterTheDay) {
  // The later AHL version stands before the earlier one, so the choice must go by date and not by
  // position in the list.
  json rules = json::array({{{"id", "AHL-b"}, {"code", "AHL"}, {"effectiveFrom", "2024-10-01"}},
                            {{"id", "AHL-a"}, {"code", "AHL"}, {"effectiveFrom", "2024-09-30"}},
                            {{"id", "AHL-undated"}, {"code", "AHL"}},
                            {{"id", "SHA-x"}, {"code", "SHA"}, {"effectiveFrom", "2030-01-01"}}});
  struct Case {
    const char* code;
    const char* day;
    json id;
  };
  // The day a version takes effect already counts: 1 October takes AHL-b and 30 September AHL-a.
  // The undated version serves the days before both. A known code with nothing stored uses the
  // built-in versions, and an unknown code gives null.
  for (const Case& c : {Case{"AHL", "2024-10-15", "AHL-b"}, Case{"AHL", "2024-10-01", "AHL-b"},
                        Case{"AHL", "2024-09-30", "AHL-a"}, Case{"AHL", "2000-01-01", "AHL-undated"},
                        Case{"SHA", "2026-01-01", "SHA-x"},  // before the earliest: the earliest
                        Case{"NSSF", "2025-06-01", "NSSF-2025-02-01"},  // none stored: the built-in ones
                        Case{"NSSF", "2026-03-01", "NSSF-2026-02-01"}, Case{"NHIF", "2026-03-01", nullptr}}) {
    SCOPED_TRACE(std::string(c.code) + " on " + c.day);
    // Read through field() because the rule itself is null for the unknown code; the expected id
    // is JSON so that it can be null too.
    EXPECT_EQ(field(activePayrollRule(rules, c.code, c.day), "id"), c.id);
  }
  // The day asked for is the very date an undated version is read as, so that version is already
  // in force, while the one from 2024 is not.
  json undatedFirst = json::array({{{"id", "AHL-undated"}, {"code", "AHL"}},
                                   {{"id", "AHL-2024"}, {"code", "AHL"}, {"effectiveFrom", "2024-01-01"}}});
  EXPECT_EQ(activePayrollRule(undatedFirst, "AHL", "1900-01-01")["id"], "AHL-undated") << "missing reads 1900-01-01";
}

TEST(ActivePayrollRule, AnEmptyListComputesAsTheDefaults) {
  PayrollResult fromEmpty = calculatePayroll(json::array(), 50000, "2026-02-01");
  PayrollResult fromDefaults = calculatePayroll(defaultPayrollRules(), 50000, "2026-02-01");
  // Compared exactly and not in cents: both calls should go through the same rules and so the same
  // arithmetic.
  EXPECT_EQ(fromEmpty.net, fromDefaults.net);
  EXPECT_EQ(fromEmpty.rules, fromDefaults.rules);
}

TEST(PayrollRuleRefusal, TheBuiltInVersionsPass) {
  // No value means the version is accepted; otherwise the optional holds the message to show.
  for (const json& version : defaultPayrollRules()) EXPECT_EQ(payrollRuleRefusal(version), std::nullopt) << version["id"];
}

TEST(PayrollRuleRefusal, RefusesWhatPayrollCannotBeComputedFrom) {
  const std::string nssf = "The payroll rule version NSSF-2026-02-01";
  const std::string paye = "The payroll rule version PAYE-2023-07-01";
  struct Case {
    const char* name;
    const char* base;
    json changes;
    std::string refusal;
  };
  // Each case starts from a valid version and breaks one rule. Where the code or date changes, the
  // id changes with it, since an id that does not match them is refused for that reason and has
  // its own case. Rates are stored as fractions, so 0.06 is 6 % and a 6 is refused as 600 %.
  const std::vector<Case> cases = {
      {"unknown code", "NSSF-2026-02-01", {{"code", "NHIF"}, {"id", "NHIF-2026-02-01"}},
       "The payroll rule version NHIF-2026-02-01 must be for PAYE, NSSF, SHA or AHL."},
      {"date not YYYY-MM-DD", "NSSF-2026-02-01", {{"effectiveFrom", "2026-2-1"}, {"id", "NSSF-2026-2-1"}},
       "The payroll rule version NSSF-2026-2-1 must take effect on a day written YYYY-MM-DD."},
      {"no such day", "NSSF-2026-02-01", {{"effectiveFrom", "2026-02-30"}, {"id", "NSSF-2026-02-30"}},
       "The payroll rule version NSSF-2026-02-30 must take effect on a day written YYYY-MM-DD."},
      {"id not code and date", "NSSF-2026-02-01", {{"id", "NSSF-2026-03-01"}},
       "The payroll rule version NSSF-2026-03-01 must be named NSSF-2026-02-01, its code and date."},
      {"rate of 600 %", "NSSF-2026-02-01", {{"employeeRate", 6}}, nssf + ": the employee rate must be from 0 % to 100 %."},
      {"negative rate", "NSSF-2026-02-01", {{"employerRate", -0.06}}, nssf + ": the employer rate must be from 0 % to 100 %."},
      {"rate as text", "NSSF-2026-02-01", {{"employeeRate", "0.06"}}, nssf + ": the employee rate must be from 0 % to 100 %."},
      {"negative relief", "PAYE-2023-07-01", {{"personalRelief", -1}}, paye + ": the personal relief must be an amount from 0."},
      {"negative limit", "NSSF-2026-02-01", {{"upperLimit", -108000}}, nssf + ": the upper earnings limit must be an amount from 0."},
      {"negative cap", "NSSF-2026-02-01", {{"capEmployer", -1}}, nssf + ": the employer cap must be an amount from 0."},
      {"negative minimum", "SHA-2024-03-08", {{"minimum", -300}},
       "The payroll rule version SHA-2024-03-08: the minimum must be an amount from 0."},
      {"band rate above 1", "PAYE-2023-07-01", {{"bands", {{{"upTo", nullptr}, {"rate", 1.5}}}}},
       paye + ": each PAYE band's rate must be from 0 % to 100 %."},
      {"bands falling", "PAYE-2023-07-01", {{"bands", {{{"upTo", 24000}, {"rate", 0.1}}, {{"upTo", 20000}, {"rate", 0.3}}}}},
       paye + ": the PAYE bands' upper ends must rise from band to band."},
      {"open band not last", "PAYE-2023-07-01", {{"bands", {{{"upTo", nullptr}, {"rate", 0.1}}, {{"upTo", 20000}, {"rate", 0.3}}}}},
       paye + ": only the last PAYE band may be open-ended."},
      {"script source", "PAYE-2023-07-01", {{"sourceUrl", "javascript:alert(1)"}},
       paye + ": the source must be an http: or https: address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json version = defaultOf(c.base);
    // The merge replaces top-level keys whole, so a case that gives bands drops the built-in ones
    // and does not mix with them.
    version.update(c.changes);
    // An accepted version has no message to compare, so it reads "(accepted)" here, which makes
    // the failure plain and avoids reading an empty optional.
    EXPECT_EQ(payrollRuleRefusal(version).value_or("(accepted)"), c.refusal);
  }
  // A source is optional, and its scheme is matched without regard to case; the refusal above is
  // for a scheme other than http or https.
  for (json source : {json(""), json(nullptr), json("HTTPS://www.kra.go.ke/")}) {
    json version = defaultOf("PAYE-2023-07-01");
    version["sourceUrl"] = source;
    EXPECT_EQ(payrollRuleRefusal(version), std::nullopt) << source;
  }
}

TEST(PayrollRuleFromForm, TakesTheDialogsFieldsAndCarriesTheRest) {
  // The stamp supplies today's date, the time of the change and the user. They are passed in and
  // not read from a clock, so the results can be compared exactly.
  RuleStamp stamp{"2026-06-15", "2026-06-15T09:00:00.000Z", "amina"};
  json paye = payrollRuleFromForm(defaultOf("PAYE-2023-07-01"), "PAYE", {{"effectiveFrom", "2026-07-01"}, {"personalRelief", "2500"}},
                                  stamp);
  // The id is rebuilt from the code and the new date, as the refusal check demands; keeping the
  // base's id would make the version fail it.
  EXPECT_EQ(paye["id"], "PAYE-2026-07-01");
  EXPECT_EQ(paye["effectiveFrom"], "2026-07-01");
  EXPECT_EQ(paye["personalRelief"], 2500);
  // The bands and deductible codes are not in the form, so they must come from the base version;
  // losing them would change the tax without a word to the user.
  EXPECT_EQ(paye["bands"], defaultOf("PAYE-2023-07-01")["bands"]);
  EXPECT_EQ(paye["payeTaxDeductibleCodes"], json({"NSSF", "SHA", "AHL"}));
  EXPECT_EQ(paye["sourceLabel"], "KRA PAYE page");
  EXPECT_EQ(paye["updatedAt"], stamp.updatedAt);
  EXPECT_EQ(paye["updatedBy"], "amina");
  EXPECT_EQ(payrollRuleFromForm(defaultOf("PAYE-2023-07-01"), "PAYE", json::object(), stamp)["id"], "PAYE-2026-06-15")
      << "an empty date is today";

  // The dialog takes rates in percent, so "6" is stored as the fraction 0.06, while the limits and
  // caps are plain amounts.
  json nssf = payrollRuleFromForm(defaultOf("NSSF-2026-02-01"), "NSSF",
                                  {{"effectiveFrom", "2026-07-01"}, {"employeeRate", "6"}, {"employerRate", "6"},
                                   {"upperLimit", ""}, {"capEmployee", "5000"}},
                                  stamp);
  EXPECT_EQ(nssf["capEmployee"], 5000);
  EXPECT_EQ(nssf["capEmployer"], 6480) << "the employer cap is carried, not edited";
  EXPECT_EQ(nssf["upperLimit"], 108000) << "an emptied limit keeps the base's";
  EXPECT_EQ(nssf["lowerLimit"], 9000);
  EXPECT_DOUBLE_EQ(nssf["employeeRate"].get<double>(), 0.06);
  // The new version is added to the built-in ones and asked for on its first day. The limit gives
  // 6 % of 108,000 = 6,480 for both shares; the new cap then holds the employee's at 5,000, and
  // the employer's keeps its 6,480.
  PayrollResult pay = calculatePayroll(withVersion(defaultPayrollRules(), nssf), 200000, "2026-07-01");
  EXPECT_EQ(pay.nssfEmployee, 5000);
  EXPECT_EQ(pay.nssfEmployer, 6480);

  json sha = payrollRuleFromForm(defaultOf("SHA-2024-03-08"), "SHA", {{"employeeRate", "3"}, {"minimum", ""}}, stamp);
  EXPECT_DOUBLE_EQ(sha["employeeRate"].get<double>(), 0.03);
  EXPECT_EQ(sha["minimum"], 300) << "an emptied minimum keeps the base's";
  // A typed 0 is a value of its own and not an emptied field: it replaces the 300 and so switches
  // the minimum off.
  EXPECT_EQ(payrollRuleFromForm(defaultOf("SHA-2024-03-08"), "SHA", {{"minimum", "0"}}, stamp)["minimum"], 0);
}

}  // namespace
