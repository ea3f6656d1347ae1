// people/payroll_rules_view.h: the "Statutory rules" sub-view of the HR tab
// (the rule versions of `payrollRules`, each with "Edit version"), the
// dialog that saves a new version, and the payroll preview block. The
// versions and the calculation are people/payroll_rules.h's; the shop
// server refuses a version payroll could not be computed from, and such a
// refusal is shown in the dialog, never as saved.
#pragma once

#include <string>
#include <vector>

#include "core/actions.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/workspace.h"
#include "people/employees_view.h"
#include "people/payroll_rules.h"

// The eight figures of a calculation: gross, taxable pay, PAYE, NSSF
// employee, SHA / SHIF, housing levy employee, net wages payable and the
// employer's NSSF and AHL together.
Html payrollSummaryHtml(const PayrollResult& result, const json& settings);

// The text under a version's heading: its rates, upper limit, relief and
// minimum where not zero, then its source label.
std::string payrollRuleDetail(const json& version, const json& settings);

// The versions by code, the newest first within a code, and the note that
// nothing is filed.
std::vector<TitledCard> renderStatutoryRules(const json& state, const PeopleScreen& screen);

// The dialog "New {label} rule version" on the version `id` of `code` (the
// version in force today when there is none of that id).
Task<void> openPayrollRuleModal(std::string code, std::string id);
// Saves the dialog's version, replacing one of the same code and date.
Task<void> savePayrollRuleVersion(std::string code, std::string id, json form);

// Registers the sub-view's actions; called with the HR tab's.
void registerPayrollRuleActions();
