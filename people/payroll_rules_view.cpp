// people/payroll_rules_view.cpp: the "Statutory rules" sub-view of
// people/payroll_rules_view.h. The markup reads the state it is given; the
// dialog's version is made by payrollRuleFromForm and checked with the
// server's own rule before it is sent, so a refusal usually needs no round
// trip, and one the server still gives is shown in the dialog. A source is a
// link only when it is a web address, opened outside the application window.
#include "people/payroll_rules_view.h"

#include <algorithm>
#include <cstdio>

#include "accounting/detailed_records.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/money.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/view_parts.h"

namespace {

// Draws the pay figures and the rule versions as markup, and runs the dialog that saves a new
// version. A row's button carries a code and an id to openPayrollRuleModal, whose form carries the
// same two to savePayrollRuleVersion; both look up their starting version through baseVersion.
// Each of them checks the role again, since leaving out the button does not stop the action
// itself. On saving, the version is built, checked, put into the state and then sent, and the
// dialog closes only once the save has succeeded.
bool mayEdit() { return roleCanWriteKey(session().role, "payrollRules"); }
std::string editRefusal() { return "Your role (" + session().role + ") may not change the statutory rules."; }
std::string today() { return shopDay(DB()["settings"], nowIso()); }

// `value` with `decimals` places ("6.00"), or as a form field shows it, with
// trailing zeros dropped ("6", "2.75"), when `trimmed`.
std::string decimalText(double value, int decimals, bool trimmed) {
  char written[48];
  std::snprintf(written, sizeof written, "%.*f", decimals, value);
  std::string number = written;
  // Zeros are cut only behind a decimal point, so a plain "100" stays whole. "6.0000" becomes "6."
  // and then "6", while "2.7500" becomes "2.75".
  if (trimmed && number.find('.') != std::string::npos) {
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
  }
  return number;
}

std::string labelOf(const json& version, const std::string& code) {
  std::string label = text(version, "label");
  return label.empty() ? code : label;
}

Html sourceLink(const json& version) {
  std::string label = text(version, "sourceLabel"), address = text(version, "sourceUrl");
  if (label.empty()) label = "Official source";
  if (!isWebAddress(address)) return Html(label);
  // noopener keeps the opened page from reaching back to this window, and noreferrer withholds
  // this page's address from it.
  return element("a", {{"href", address}, {"target", "_blank"}, {"rel", "noopener noreferrer"}}, {label});
}

Html versionRow(const json& version, const json& settings) {
  std::string code = text(version, "code");
  // Stays empty for a role that may not write the rules, so the row shows without a button.
  Html edit;
  if (mayEdit())
    edit = button({{"data-action", "payroll-rule-edit"}, {"data-code", code}, {"data-id", text(version, "id")}},
                  {"Edit version"});
  return div({{"class", "list-row"}},
             {span({}, {element("strong", {}, {labelOf(version, code) + " · effective " + text(version, "effectiveFrom")}),
                        voidElement("br", {}), span({{"class", "muted small"}}, {payrollRuleDetail(version, settings)})}),
              edit});
}

Html amountField(const char* label, const char* name, const json& value) {
  // A missing amount shows as a blank, not 0. For a limit, cap or minimum, payrollRuleFromForm
  // then leaves the base as it was, so opening and saving does not invent a value.
  std::string written = value.is_number() ? decimalText(value.get<double>(), 2, true) : "";
  return labelledField(label,
                       input({{"name", name}, {"type", "number"}, {"min", "0"}, {"step", "0.01"}, {"value", written}}));
}

// The stored fraction is shown in percent, 0.0275 as "2.75", and payrollRuleFromForm divides by
// 100 again. Four places match the input's step and hide the binary residue of the multiplication.
Html rateField(const char* label, const char* name, const json& base) {
  return labelledField(label, input({{"name", name}, {"type", "number"}, {"min", "0"}, {"step", "0.0001"},
                                     {"value", decimalText(num(base, name) * 100, 4, true)}}));
}

// The version the dialog starts from: the one named, else the one in force today.
json baseVersion(const std::string& code, const std::string& id) {
  const json& rules = DB()["payrollRules"];
  for (const json& version : rules)
    if (text(version, "code") == code && text(version, "id") == id) return version;
  // Can be a built-in version, when the state holds none of the code; null only for a code that
  // neither list knows.
  return activePayrollRule(rules, code, today());
}

}  // namespace

Html payrollSummaryHtml(const PayrollResult& result, const json& settings) {
  struct Figure {
    const char* label;
    double amount;
  };
  std::vector<Html> figures;
  // The employer's two shares are shown as one sum: NSSF 3000 and levy 750 appear as 3750. They
  // are not part of the deductions that lead from gross to net.
  for (Figure f : {Figure{"Gross pay", result.gross}, Figure{"Taxable pay", result.taxablePay}, Figure{"PAYE", result.paye},
                   Figure{"NSSF employee", result.nssfEmployee}, Figure{"SHA / SHIF", result.sha},
                   Figure{"Housing levy employee", result.ahlEmployee}, Figure{"Net wages payable", result.net},
                   Figure{"Employer NSSF + AHL", roundMoney(result.nssfEmployer + result.ahlEmployer)}})
    figures.push_back(figure(f.label, money(f.amount, settings)));
  return element("div", {{"class", "payroll-summary"}}, figures);
}

std::string payrollRuleDetail(const json& version, const json& settings) {
  std::vector<std::string> parts;
  // Both helpers append to the same list, so the order of the calls below is the order on screen.
  // A figure that is 0 or missing is left out: the built-in housing levy reads "Employee 1.50% ·
  // Employer 1.50%" and then its source.
  auto rate = [&](const char* caption, const char* key) {
    if (num(version, key) != 0) parts.push_back(caption + decimalText(num(version, key) * 100, 2, false) + "%");
  };
  auto amount = [&](const char* caption, const char* key) {
    if (num(version, key) != 0) parts.push_back(caption + money(num(version, key), settings));
  };
  rate("Employee ", "employeeRate");
  rate("Employer ", "employerRate");
  amount("cap/base ", "upperLimit");
  amount("relief ", "personalRelief");
  amount("minimum ", "minimum");
  std::string source = text(version, "sourceLabel");
  // Added in either case, so the detail line is not left blank when a version has no figures.
  parts.push_back(source.empty() ? "Configured source" : source);
  std::string detail;
  for (const std::string& part : parts) detail += (detail.empty() ? "" : " · ") + part;
  return detail;
}

std::vector<TitledCard> renderStatutoryRules(const json& state, const PeopleScreen&) {
  // Pointers into the state, so sorting moves no records and leaves the stored order alone. They
  // hold only while the list is unchanged, which is the length of this call.
  std::vector<const json*> versions;
  const json& rules = field(state, "payrollRules");
  if (rules.is_array())
    for (const json& version : rules)
      if (version.is_object()) versions.push_back(&version);
  // Codes run alphabetically, and within a code the latest date comes first, so NSSF of 2026-02-01
  // stands above that of 2025-02-01. The dates compare as text.
  std::stable_sort(versions.begin(), versions.end(), [](const json* a, const json* b) {
    std::string codeA = text(*a, "code"), codeB = text(*b, "code");
    if (codeA != codeB) return codeA < codeB;
    return text(*a, "effectiveFrom") > text(*b, "effectiveFrom");
  });
  std::vector<Html> rows;
  for (const json* version : versions) rows.push_back(versionRow(*version, field(state, "settings")));
  Html list = rows.empty() ? muted("No rules configured.") : element("div", {{"class", "rule-versions"}}, rows);
  return {{"Effective-dated statutory rules",
           card({muted("These are configurable defaults anchored to the official sources shown. Before filing, an "
                       "administrator must confirm the current rule, effective date, employee/employer basis, caps, and "
                       "reliefs. Prior payroll runs keep their rule-version IDs."),
                 list})},
          {"Statutory filing",
           card({muted("The system calculates PAYE, NSSF, SHA/SHIF, and Affordable Housing Levy for internal payroll "
                       "control. It does not submit iTax, NSSF, SHA, or Housing Levy returns automatically.")})}};
}

// The strings are taken by value so that the coroutine owns them across its suspensions.
Task<void> openPayrollRuleModal(std::string code, std::string id) {
  if (!mayEdit()) {
    co_await messageBox(editRefusal());
    co_return;
  }
  ensureDetailedState();
  json base = baseVersion(code, id);
  // An unknown code has no version to start from, and no dialog opens.
  if (base.is_null()) co_return;
  // The date offered is the base's own. Saving NSSF-2026-02-01 with the date untouched therefore
  // keeps that id and replaces the version; another date makes a new one beside it.
  std::string proposed = text(base, "effectiveFrom");
  if (proposed.empty()) proposed = today();
  std::vector<Html> fields = {
      labelledField("Effective from", input({{"name", "effectiveFrom"}, {"type", "date"}, {"value", proposed}}))};
  // The branches here follow those in payrollRuleFromForm, and the input names are the keys it
  // reads. A field added on one side needs its counterpart on the other.
  if (code == "PAYE") {
    fields.push_back(amountField("Personal relief per month", "personalRelief", field(base, "personalRelief")));
  } else {
    fields.push_back(rateField("Employee rate (%)", "employeeRate", base));
    fields.push_back(rateField("Employer rate (%)", "employerRate", base));
  }
  if (code == "NSSF") {
    fields.push_back(amountField("Upper earnings limit", "upperLimit", field(base, "upperLimit")));
    fields.push_back(amountField("Employee cap", "capEmployee", field(base, "capEmployee")));
  }
  if (code == "SHA") fields.push_back(amountField("Minimum per month", "minimum", field(base, "minimum")));
  fields.push_back(paragraph({{"class", "muted small"}}, {"Source: ", sourceLink(base)}));
  fields.push_back(paragraph({{"class", "form-error"}, {"id", "dialogError"}}));
  fields.push_back(dialogActions("Save rule version"));
  // The id is the one asked for, not the base's, so that saving repeats the same lookup, including
  // the fall back to the version in force today.
  openModal(element("form", {{"class", "box"}, {"data-action", "payroll-rule-save"}, {"data-code", code}, {"data-id", id}},
                    {element("h2", {}, {"New " + labelOf(base, code) + " rule version"}), fragment(fields)}));
}

Task<void> savePayrollRuleVersion(std::string code, std::string id, json form) {
  if (!mayEdit()) {
    showDialogError(editRefusal());
    co_return;
  }
  ensureDetailedState();
  // Looked up afresh from the state, since the form holds only the fields shown and the rest has
  // to come from the base.
  json base = baseVersion(code, id);
  json version = payrollRuleFromForm(base, code, form, {today(), nowIso(), session().username});
  // Comes before putRecord, so a refused version does not enter the state.
  if (auto refusal = payrollRuleRefusal(version)) {
    showDialogError(*refusal);
    co_return;
  }
  putRecord("payrollRules", std::move(version));
  Result<void> saved = co_await save("payrollRules");
  // The dialog stays open with what was typed, so the user can read the message and try again.
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  // The dialog goes first and the list is redrawn before the message, which the coroutine waits on
  // last.
  closeModal();
  renderPeople();
  co_await messageBox("New statutory rule version saved.");
}

// The names must match the data-action values written in versionRow and in the dialog's form, or a
// click or a submit finds no handler.
void registerPayrollRuleActions() {
  registerAction("payroll-rule-edit", [](Action action) -> Task<void> {
    co_await openPayrollRuleModal(text(action.data, "code"), text(action.data, "id"));
  });
  // Only this action uses the form's values; the code and id come from the form element's data
  // attributes, as they do from the button's.
  registerAction("payroll-rule-save", [](Action action) -> Task<void> {
    co_await savePayrollRuleVersion(text(action.data, "code"), text(action.data, "id"), action.form);
  });
}
