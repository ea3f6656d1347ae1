// people/employees_view.h: the HR tab (view "people"): its heading, the row
// of seven sub-views (Employee CRM shown first; payroll's own are in
// people/payroll_view.h and the rules' in people/payroll_rules_view.h), the
// employee directory and its dialogs, attendance and the HR operations. The
// chosen sub-view is held in memory for the page's life.
//
// Records are made by people/employees.h and saved through the change API;
// "saved" is said only once the save stored or queued them. The salary
// advance and the manual wage are server commands (POST /api/hr/postings):
// the page takes the records the server answers into its state, and
// without the server it posts nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/workspace.h"

struct PeopleScreen {
  std::string subview = "employees";
  // The idempotency key of the advance form as drawn; a new one once it posted.
  std::string advanceKey;
  // The Payroll form's values as last previewed or posted, and whether the
  // preview shows them.
  json payrollForm = json::object();
  bool payrollPreview = false;
  // The payroll posting last sent and its idempotency key: a retry of the
  // same posting reuses the key, another posting draws a new one.
  std::string payrollRequest, payrollKey;
  // The month (YYYY-MM) of "Payslips & exports"; empty: the current month.
  std::string exportMonth;
};
// The screen of this page; tests reset it.
PeopleScreen& peopleScreen();

struct PeopleSubview {
  const char* key;
  const char* label;
  std::vector<TitledCard> (*body)(const json& state, const PeopleScreen& screen);
};
// In the order of the sub-view row.
const std::vector<PeopleSubview>& peopleSubviews();

// The whole tab as collapsible cards, for `role`'s rights.
Html peopleMarkup(const json& state, const PeopleScreen& screen);
// Draws the tab into "view-people" from DB(), its collections made ready.
void renderPeople();

std::vector<TitledCard> renderEmployeeDirectory(const json& state, const PeopleScreen& screen);
std::vector<TitledCard> renderAttendanceView(const json& state, const PeopleScreen& screen);
std::vector<TitledCard> renderHrOperations(const json& state, const PeopleScreen& screen);

// The dialog "Add employee".
Task<void> openEmployeeModal();
// Adds the employee numbered from the counter and saves the employees with
// the settings; a refusal shows in the dialog.
Task<void> saveEmployee(Action action);
// The dialog "Record manual wage · {name}" for the employee `id`.
Task<void> openEmployeePayModal(std::string id);
// Sends the wage to the shop server; its records come back into the state.
Task<void> saveEmployeePay(Action action);
// Adds the attendance row of the form and saves it.
Task<void> saveAttendance(Action action);
// Adds the record of an HR operation form (`kind` SHIFT, LEAVE, OVERTIME,
// ADVANCE or DOCUMENT) and saves it; an advance goes through the server.
Task<void> saveHrOperation(std::string kind, json form);

// Registers the tab's actions; called at start-up.
void registerPeopleActions();
