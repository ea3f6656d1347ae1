// people/payroll_rules.h: the effective-dated statutory rule versions (PAYE,
// NSSF, SHA/SHIF, AHL) kept in the `payrollRules` collection, the choice of
// the version in force, and one employee's monthly pay computed from them.
// Pure and compiled into the page and the shop server alike: the server
// computes every posted payroll run with calculatePayroll and stores no
// version that payrollRuleRefusal refuses, so the two never disagree.
//
// A rule version (identity its `id`, so saving a date again replaces it):
//   {id "{code}-{effectiveFrom}", code PAYE|NSSF|SHA|AHL, label,
//    effectiveFrom YYYY-MM-DD, employeeRate, employerRate (fractions, 0.06 is 6 %),
//    PAYE: personalRelief, payeTaxDeductibleCodes, bands [{upTo (null: no end), rate}],
//    NSSF: lowerLimit (recorded, not applied), upperLimit, capEmployee, capEmployer,
//    SHA: minimum (per month, applied to any gross above 0),
//    sourceUrl, sourceLabel, updatedAt, updatedBy}
// An NSSF limit or cap that is missing, null or not above 0 means none, and
// so does a SHA minimum of 0: a blank never makes a contribution 0.
//
// Amounts are rounded by roundMoney as they are made, except the tax before
// relief, which is summed unrounded over the bands; the calculation is
// monthly whatever the pay frequency.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

// The built-in versions, a fresh list each call: PAYE, NSSF (February 2025
// and February 2026), SHA and AHL.
json defaultPayrollRules();

// The version of `code` in force on `day` (YYYY-MM-DD; the caller passes the
// shop's today when it has no date): among the code's versions in `rules`,
// the last by `effectiveFrom` in text order (1900-01-01 when missing) that is
// not after `day`; before the earliest, the earliest. A code without versions
// in `rules` takes the built-in versions' choice; null for an unknown code.
json activePayrollRule(const json& rules, std::string_view code, std::string_view day);

// One employee's month, in KSh to cents. `rules` names the version `id`
// used for each of PAYE, NSSF, SHA and AHL.
struct PayrollResult {
  double gross = 0, taxablePay = 0, paye = 0, nssfEmployee = 0, nssfEmployer = 0, sha = 0, ahlEmployee = 0,
         ahlEmployer = 0, net = 0, totalEmployerCost = 0;
  json rules = json::object();
};

// The pay of `gross` (to cents, never below 0) for the month whose first
// day is `period` (YYYY-MM-01), under the versions of `rules` in force then.
// Exactly NSSF, SHA and AHL come off gross before tax; NSSF applies no lower
// limit and SHA has no employer share.
PayrollResult calculatePayroll(const json& rules, double gross, std::string_view period);

// Why `version` cannot be stored, in words naming its id: a code other than
// PAYE, NSSF, SHA or AHL; an effective date that is not a day written
// YYYY-MM-DD, or an id other than code, "-" and that date; a rate (employee,
// employer, a band's) that is no number from 0 to 1; a relief, minimum,
// limit or cap that is no amount from 0; PAYE bands whose ends do not rise or
// whose open end (upTo null) is not the last; a sourceUrl neither empty nor
// an http(s): address. Nothing when payroll can be computed from it.
std::optional<std::string> payrollRuleRefusal(const json& version);

// Who and when of a saved version, and the day an empty date stands for.
struct RuleStamp {
  std::string today, updatedAt, updatedBy;
};

// The version the dialog "New {label} rule version" makes from `base` (the
// version it was opened on; null for none) for `code`: `effectiveFrom` the
// form's date (today when empty) and `id` code-date; the fields the dialog
// shows for the code taken from the form (rates typed in percent; an empty
// rate or relief is 0, while an emptied NSSF limit or cap or SHA minimum
// keeps the base's value); everything else (bands, deductible codes, the
// NSSF lower limit and employer cap, labels, sources) carried over.
json payrollRuleFromForm(const json& base, std::string_view code, const json& form, const RuleStamp& stamp);
