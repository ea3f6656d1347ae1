// people/employees_view.cpp: the HR tab of people/employees_view.h. Markup
// functions read the state they are given; handlers check the role, make
// the record with people/employees.h, save, redraw and only then say it was
// saved. A refusal in a dialog shows in the dialog, so nothing typed is
// lost; the inline forms answer with a message box. The recent lists take
// the last records in list order, so marking a day's attendance costs the
// same in a shop with years of rows.
#include "people/employees_view.h"

#include <algorithm>
#include <cstdio>

#include "accounting/detailed_records.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "people/employees.h"
#include "people/payroll_rules_view.h"
#include "people/payroll_view.h"
#include "platform/host.h"

namespace {

// Read from the session at each call, so the checks below follow whoever is signed in now.
const std::string& role() { return session().role; }
bool mayWrite(const std::string& collection) { return roleCanWriteKey(role(), collection); }
// Adding an employee also draws a number and saves "settings", so a role that may write only the
// employees could not finish the job.
bool mayAddEmployees() { return mayWrite("employees") && mayWrite("settings"); }
// The server posts for a role that writes the HR collections.
bool mayPost() { return mayWrite("hrAdjustments"); }
// The deed is worded to follow "may not": refusalFor("post wages") for a role CASHIER gives "Your
// role (CASHIER) may not post wages."
std::string refusalFor(const std::string& deed) { return "Your role (" + role() + ") may not " + deed + "."; }

// The day is worked out by shopDay from the shop's settings, so the forms' default date is the
// shop's day and not simply the UTC date in nowIso().
std::string today() { return shopDay(DB()["settings"], nowIso()); }
// The id is passed in because HR operations use a prefixed one, while employees and attendance
// rows use a bare newRecordId().
RecordStamp newStamp(const std::string& id) { return {id, nowIso(), session().username}; }

Html card(std::initializer_list<Html> children) { return div({{"class", "card"}}, children); }
Html muted(const std::string& text) { return paragraph({{"class", "muted"}}, {text}); }
Html note(const std::string& text) { return paragraph({{"class", "muted small"}}, {text}); }
// The button names no action of its own; the enclosing form carries the data-action and the values
// that go with it.
Html submit(const char* label) { return button({{"type", "submit"}, {"class", "primary"}}, {label}); }
Html dayField(const char* label, const char* name, const std::string& value) {
  return labelledField(label, input({{"name", name}, {"type", "date"}, {"value", value}}));
}
Html textField(const char* label, const char* name, const char* hint = "") {
  return labelledField(label, input({{"name", name}, {"placeholder", hint}}));
}
// "min" and "step" only guide the input on the page. The limits that count are applied again when
// people/employees.cpp reads the form.
Html numberField(const char* label, const char* name, const char* step, const std::string& value = "") {
  return labelledField(label, input({{"name", name}, {"type", "number"}, {"min", "0"}, {"step", step}, {"value", value}}));
}
Html choiceField(const char* label, const char* name, const Choices& choices, const std::string& selected = "") {
  return labelledField(label, selectOf({{"name", name}}, choices, selected));
}
// Value and label are the same word. The words have to match the allowed lists in
// people/employees.cpp, otherwise the stored value becomes the first of that list.
Choices plain(std::initializer_list<const char*> values) {
  Choices choices;
  for (const char* value : values) choices.push_back({value, value});
  return choices;
}

// %g drops trailing zeros, so 8 is shown as "8" and 7.50 as "7.5". It keeps six significant
// digits, and the longest such text fits the buffer easily.
std::string hoursText(double hours) {
  char written[32];
  std::snprintf(written, sizeof written, "%g", hours);
  return written;
}

Html recordRow(const std::string& heading, const std::string& detail) {
  return div({{"class", "list-row"}},
             {span({}, {element("strong", {}, {heading}), voidElement("br", {}), span({{"class", "muted small"}}, {detail})})});
}
// Empty parts are left out together with their separator: a date, an empty text and a name give
// "date · name" with no doubled dot. Callers rely on this to pass "" for a detail that does not
// apply.
std::string joined(std::initializer_list<std::string> parts) {
  std::string line;
  for (const std::string& part : parts)
    if (!part.empty()) line += (line.empty() ? "" : " · ") + part;
  return line;
}

// --- Frame ---------------------------------------------------------------------

Html headerCard(const PeopleScreen& screen) {
  // The buttons are built from peopleSubviews(), so a view added to that table gets its button
  // without a change here.
  std::vector<Html> switcher;
  for (const PeopleSubview& subview : peopleSubviews()) {
    bool current = screen.subview == subview.key;
    switcher.push_back(button({{"class", current ? "subview-button active" : "subview-button"},
                               {"aria-pressed", current ? "true" : "false"},
                               {"data-action", "people-subview"},
                               {"data-subview", subview.key}},
                              {subview.label}));
  }
  // Hiding the button is a convenience only. openEmployeeModal and saveEmployee check the role
  // again, since an action can arrive without this button.
  Html add = screen.subview == "employees" && mayAddEmployees()
                 ? div({{"class", "card-actions"}}, {button({{"class", "primary"}, {"data-action", "employee-add"}}, {"+ Employee"})})
                 : Html();
  return card({element("h2", {}, {"HR"}),
               note("Employee records, payroll calculations, attendance, payslips, statutory exports, and running-balance "
                    "ledgers. Payroll posts an accrual journal; it does not file or remit taxes automatically."),
               add, element("nav", {{"class", "subview-row"}, {"aria-label", "HR views"}}, switcher)});
}

// Headings and cells are matched by position alone, so a row must have as many cells as there are
// headings. The employee table passes an empty last heading for its button column.
Html tableOf(std::initializer_list<const char*> headings, const std::vector<Html>& rows) {
  std::vector<Html> heads;
  for (const char* heading : headings) heads.push_back(element("th", {}, {heading}));
  return element("table", {{"class", "report-table"}},
                 {element("thead", {}, {element("tr", {}, heads)}), element("tbody", {}, rows)});
}

// --- Recent HR records -----------------------------------------------------------

Html group(const char* title, const std::vector<Html>& rows) {
  return div({{"class", "hr-group"}},
             {element("h3", {}, {title}), rows.empty() ? muted("None") : element("div", {}, rows)});
}

// Draws from the `state` it is given and takes a limited number of records per list, so its cost
// does not grow with the shop's history.
Html recentOperations(const json& state) {
  const json& settings = field(state, "settings");
  std::vector<Html> shifts, leave, adjustments, documents;
  for (const json* shift : lastRecords(field(state, "hrShifts"), kRecentShifts))
    shifts.push_back(recordRow(joined({text(*shift, "date"), text(*shift, "employeeName")}),
                               joined({text(*shift, "start") + "–" + text(*shift, "end"), text(*shift, "notes")})));
  for (const json* request : lastRecords(field(state, "hrLeave"), kRecentLeave))
    leave.push_back(recordRow(joined({text(*request, "employeeName"), text(*request, "leaveType")}),
                              joined({text(*request, "from") + " to " + text(*request, "to"), text(*request, "status")})));
  for (const json* adjustment : lastRecords(field(state, "hrAdjustments"), kRecentAdjustments)) {
    // Overtime and advances share one collection. Only overtime has hours; for an advance the
    // empty text is passed and joined() drops it.
    bool overtime = text(*adjustment, "type") == "OVERTIME";
    adjustments.push_back(recordRow(
        joined({text(*adjustment, "type"), text(*adjustment, "employeeName")}),
        joined({text(*adjustment, "date"), overtime ? hoursText(num(*adjustment, "hours")) + " hours" : "",
                money(num(*adjustment, "amount"), settings), text(*adjustment, "status")})));
  }
  for (const json* document : lastRecords(field(state, "employeeDocuments"), kRecentDocuments)) {
    // The expiry date is optional, so its label is added only when there is a date; otherwise the
    // line would end in a bare "expires".
    std::string expiry = text(*document, "expiryDate");
    documents.push_back(recordRow(joined({text(*document, "employeeName"), text(*document, "docType")}),
                                  text(*document, "reference") + (expiry.empty() ? "" : " · expires " + expiry)));
  }
  return card({group("Shifts", shifts), group("Leave requests", leave), group("Overtime and advances", adjustments),
               group("Employee documents", documents)});
}

Html operationForm(const char* kind, const char* title, std::initializer_list<Html> fields, const char* label,
                   const std::string& key = "") {
  // data-kind is what saveHrOperation later branches on, so it must be one of the kinds
  // hrOperationCollection knows; for another kind the form would do nothing when sent.
  Attributes attributes = {{"class", "hr-form"}, {"data-action", "hr-op-save"}, {"data-kind", kind}};
  if (!key.empty()) attributes.push_back({"data-key", key});
  return element("form", attributes,
                 {element("h3", {}, {title}), fragment(fields), div({{"class", "card-actions"}}, {submit(label)})});
}

// --- Posting through the shop server -------------------------------------------

// The records the server answered, taken into the state as it stores them
// (through the change API's reading of a change), so none is sent again.
void takeServerRecords(const json& records) {
  // A reply without a list of records leaves the state as it is. In the loop below, an item that
  // cannot be read as a change is skipped and the rest are still applied.
  if (!records.is_array()) return;
  for (const json& record : records)
    if (std::optional<PendingChange> change = pendingChangeFromJson(record)) applyToState(*change);
}

// Sends the posting; its refusal in words, or nothing once its records are in the state.
Task<std::optional<std::string>> sendPosting(HrPostingRequest request, std::string key) {
  // The request and the key are taken by value so that they live in the coroutine while it waits
  // for the server. The text goes out as "note" for an advance and "description" for a wage, the
  // same names hrPostingFromForm reads.
  json body = {{"shop", shopId()},
               {"kind", request.kind},
               {"employeeId", request.employeeId},
               {"date", request.date},
               {"amount", request.amount},
               {"account", request.account},
               {request.kind == kSalaryAdvance ? "note" : "description", request.note},
               {"idempotencyKey", key}};
  ApiRequest call = jsonRequest("POST", "/api/hr/postings", body, session().token);
  ApiReply reply = co_await callServer(std::move(call));
  // Status 0 is handled apart from the server's refusals: it stands for having no answer at all,
  // so the words speak of the connection.
  if (reply.status == 0) co_return std::string("Posting needs a connection to the shop server.");
  // A good HTTP status is not enough; the body must also say "ok". Without both, nothing is taken
  // into the state.
  if (!reply.ok() || !truthy(reply.body, "ok")) co_return reply.errorOr("The shop server did not post it.");
  // The records are applied before returning, so the caller's next renderPeople already shows the
  // posting.
  takeServerRecords(reply.body.value("records", json::array()));
  co_return std::nullopt;
}

// The same checks as the server's, so a refusal needs no round trip.
std::optional<std::string> postingRefusal(const HrPostingRequest& request, const json& employee) {
  // Runs the real builder with "check" in place of the ids and throws the result away; only its
  // refusal is of interest. Nothing is added to the state.
  Result<HrPosting> checked = hrPosting(request, employee, {"check", "check", nowIso(), session().username, today()});
  if (checked) return std::nullopt;
  return checked.error().message;
}

// Writes into the "dialogError" paragraph that both dialogs of this file contain. The message is
// escaped because setHtml takes markup and the text can include values such as the role.
void showDialogError(const std::string& message) { host::setHtml("dialogError", escapeHtml(message)); }

}  // namespace

PeopleScreen& peopleScreen() {
  // One screen state for the whole page, made on first use. It holds the chosen view and the
  // advance key, so both outlast a redraw.
  static PeopleScreen screen;
  return screen;
}

const std::vector<PeopleSubview>& peopleSubviews() {
  // The keys are used as plain text elsewhere: headerCard compares with "employees" and
  // saveEmployeePay switches to "payroll". Renaming one here means changing it there too.
  static const std::vector<PeopleSubview> table = {
      {"employees", "Employee CRM", renderEmployeeDirectory},
      {"payroll", "Payroll", renderPayrollView},
      {"attendance", "Attendance", renderAttendanceView},
      {"operations", "HR operations", renderHrOperations},
      {"rules", "Statutory rules", renderStatutoryRules},
      {"payslips", "Payslips & exports", renderHrExports},
      {"ledgers", "Statutory ledgers", renderPayrollLedgers},
  };
  return table;
}

Html peopleMarkup(const json& state, const PeopleScreen& screen) {
  std::vector<TitledCard> cards = {{"HR", headerCard(screen)}};
  for (const PeopleSubview& subview : peopleSubviews()) {
    // Only the view whose key is selected is built. With a key the table does not hold, the page
    // shows the header card alone, from which another view can be picked.
    if (screen.subview != subview.key) continue;
    auto body = subview.body(state, screen);
    cards.insert(cards.end(), body.begin(), body.end());
  }
  return collapsibleCards("people", cards);
}

void renderPeople() {
  // Runs before DB() is read for the markup below, so the views are drawn from the state as this
  // call leaves it.
  ensureDetailedState();
  // The key is made once and kept through later redraws. A fresh one per redraw would make a
  // repeated advance look like a new one to the server; saveHrOperation replaces it after a
  // success.
  if (peopleScreen().advanceKey.empty()) peopleScreen().advanceKey = newRecordId();
  host::setHtml("view-people", peopleMarkup(DB(), peopleScreen()).str());
}

std::vector<TitledCard> renderEmployeeDirectory(const json& state, const PeopleScreen&) {
  const json& settings = field(state, "settings");
  std::vector<Html> rows;
  const json& employees = field(state, "employees");
  if (employees.is_array())
    for (const json& employee : employees) {
      // An entry that is no object is passed over, as findEmployee does, so the table shows no row
      // that the pay button could not find again.
      if (!employee.is_object()) continue;
      // The button carries only the employee's id. Its cell is added below even when the button is
      // missing, so the row still has seven cells.
      Html pay = mayPost() ? button({{"data-action", "employee-pay"}, {"data-id", text(employee, "id")}}, {"Manual wage"})
                           : Html();
      std::vector<Html> cells;
      for (const std::string& value : {text(employee, "employeeNo"), text(employee, "name"), text(employee, "role"),
                                       text(employee, "department"), money(num(employee, "grossSalary"), settings),
                                       text(employee, "status")})
        cells.push_back(element("td", {}, {value}));
      cells.push_back(element("td", {}, {pay}));
      rows.push_back(element("tr", {}, cells));
    }
  // With no rows a sentence takes the place of the table, so an empty shop does not see bare
  // headings.
  Html list = rows.empty() ? muted("No employees recorded yet.")
                           : tableOf({"No.", "Name", "Role", "Department", "Gross/month", "Status", ""}, rows);
  return {{"Employee CRM",
           card({note("Store only the employee information needed for operations. Do not enter passwords, PINs, or "
                      "sensitive medical details in this CRM."),
                 list})}};
}

std::vector<TitledCard> renderAttendanceView(const json& state, const PeopleScreen&) {
  // Taken from the `state` parameter rather than through today(), which reads DB(), so the default
  // date belongs to the state being drawn.
  std::string day = shopDay(field(state, "settings"), nowIso());
  // The input names are the keys attendanceFromForm and saveAttendance read; renaming one here
  // would silently give its default there. PRESENT and 8 hours are filled in, so a normal day
  // needs only the employee.
  Html form = element(
      "form", {{"class", "hr-form"}, {"data-action", "attendance-save"}},
      {note("This manual calendar is ready for later biometric import. No vendor connector or biometric API is assumed "
            "in this phase."),
       dayField("Date", "date", day),
       choiceField("Employee", "employeeId", attendanceEmployeeOptions(field(state, "employees"))),
       choiceField("Status", "status", plain({"PRESENT", "ABSENT", "LEAVE", "OFF"}), "PRESENT"),
       numberField("Hours", "hours", "0.25", "8"), textField("Notes", "notes"),
       div({{"class", "card-actions"}}, {submit("Save attendance")})});
  std::vector<Html> rows;
  for (const json* row : lastRecords(field(state, "attendance"), kRecentAttendance))
    rows.push_back(recordRow(joined({text(*row, "date"), text(*row, "employeeName")}),
                             joined({text(*row, "status"), hoursText(num(*row, "hours")) + " hours", text(*row, "notes")})));
  return {{"Mark attendance", card({form})},
          {"Recent attendance", card({rows.empty() ? muted("No attendance records yet.") : element("div", {}, rows)})}};
}

std::vector<TitledCard> renderHrOperations(const json& state, const PeopleScreen& screen) {
  std::string day = shopDay(field(state, "settings"), nowIso());
  Choices employees = employeeOptions(field(state, "employees"));
  // The choices are built once and reused for the five forms. The lambda refers to the local list,
  // which is fine because it is used only within this function.
  auto employeeField = [&employees] { return choiceField("Employee", "employeeId", employees); };
  // ADVANCE is the only form given the advance key, because it is the only one posted through the
  // server. The other four become records that saveHrOperation adds and saves itself.
  Html forms = card(
      {note("Operational records for shifts, leave, overtime, salary advances, and employee document metadata. "
            "Underlying documents are not uploaded in this phase; overtime remains pending until payroll approval."),
       operationForm("SHIFT", "Shift",
                     {dayField("Date", "date", day), employeeField(),
                      labelledField("Start", input({{"name", "start"}, {"type", "time"}})),
                      labelledField("End", input({{"name", "end"}, {"type", "time"}})), textField("Notes", "notes")},
                     "Save shift"),
       operationForm("LEAVE", "Leave request",
                     {employeeField(), dayField("From", "from", ""), dayField("To", "to", ""),
                      choiceField("Type", "leaveType", plain({"ANNUAL", "SICK", "MATERNITY", "UNPAID", "OTHER"})),
                      textField("Notes", "notes")},
                     "Save leave request"),
       operationForm("OVERTIME", "Overtime entry",
                     {employeeField(), dayField("Date", "date", day), numberField("Hours", "hours", "0.25"),
                      numberField("Rate per hour", "rate", "0.01")},
                     "Save pending overtime"),
       operationForm("ADVANCE", "Salary advance",
                     {employeeField(), dayField("Date", "date", day), numberField("Amount", "amount", "0.01"),
                      textField("Repayment note", "note")},
                     "Post salary advance", screen.advanceKey),
       operationForm("DOCUMENT", "Employee document metadata",
                     {employeeField(), textField("Document type", "docType", "Contract, ID, certificate"),
                      textField("Reference / filename", "reference"), dayField("Expiry date", "expiryDate", ""),
                      textField("Notes", "notes")},
                     "Save document metadata")});
  return {{"HR operations", forms}, {"Recent HR operational records", recentOperations(state)}};
}

Task<void> openEmployeeModal() {
  // No dialog is open yet, so the refusal goes to a message box; saveEmployee, running with the
  // dialog open, writes into the dialog instead.
  if (!mayAddEmployees()) {
    co_await messageBox(refusalFor("add employees"));
    co_return;
  }
  // The input names are the keys employeeFromForm reads. The empty "dialogError" paragraph has to
  // stay, since saveEmployee shows its refusals there.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "employee-save"}},
      {element("h2", {}, {"Add employee"}), textField("Full name", "name", "Employee name"), textField("Phone", "phone"),
       textField("Email", "email"), textField("Role", "role", "Cashier, manager…"),
       textField("Department", "department", "Sales, finance…"), dayField("Start date", "startDate", today()),
       choiceField("Status", "status", plain({"ACTIVE", "ON_LEAVE", "INACTIVE"}), "ACTIVE"),
       numberField("Gross monthly salary", "grossSalary", "0.01", "0"),
       choiceField("Pay frequency", "payFrequency",
                   {{"MONTHLY", "Monthly"}, {"WEEKLY", "Weekly (enter monthly equivalent for this phase)"}}),
       textField("KRA PIN (optional)", "kraPin"), textField("NSSF member no. (optional)", "nssfNumber"),
       textField("SHA member/reference (optional)", "shaNumber"),
       textField("National ID/reference (optional)", "nationalIdReference"),
       choiceField("Payroll expense account", "payrollAccount",
                   {{"5200", "5200 — Wages and salaries"}, {"5400", "5400 — Other operating expenses"}}),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
       div({{"class", "modal-actions"}}, {submit("Save employee"), button({{"data-action", "box-cancel"}}, {"Cancel"})})}));
}

Task<void> saveEmployee(Action action) {
  // Checked again when saving, because the role may have changed since the dialog was opened.
  if (!mayAddEmployees()) {
    showDialogError(refusalFor("add employees"));
    co_return;
  }
  ensureDetailedState();
  // The form is judged before the number is drawn and before the state is touched, so a refused
  // name leaves no trace and the dialog stays open for correction.
  Result<json> employee = employeeFromForm(action.form, newStamp(newRecordId()), today());
  if (!employee) {
    showDialogError(employee.error().message);
    co_return;
  }
  (*employee)["employeeNo"] = detailedNextNo("nextEmployeeNo", "EMP-");
  addRecord("employees", std::move(*employee));
  // "settings" is saved as well because adding an employee includes drawing a number. The two are
  // saved one after the other, and the first failure is shown in the dialog, which then stays
  // open.
  for (const char* collection : {"employees", "settings"}) {
    Result<void> saved = co_await save(collection);
    if (!saved) {
      showDialogError(saved.error().message);
      co_return;
    }
  }
  // Reached only when both saves succeeded, so the closing dialog is itself the sign of success;
  // no message box follows.
  closeModal();
  renderPeople();
}

Task<void> openEmployeePayModal(std::string id) {
  if (!mayPost()) {
    co_await messageBox(refusalFor("post wages"));
    co_return;
  }
  const json* employee = findEmployee(DB()["employees"], id);
  // If the employee is no longer in the list there is nobody to pay, and the button simply does
  // nothing.
  if (!employee) co_return;
  std::string name = text(*employee, "name");
  // data-key is made when the dialog opens, so pressing the button again after a failed send
  // repeats the same idempotency key. data-id lets saveEmployeePay find the employee again.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "employee-pay-save"}, {"data-id", id}, {"data-key", newRecordId()}},
      {element("h2", {}, {"Record manual wage · " + name}),
       note("Use Payroll for statutory calculations. This manual action is retained only for exceptional historical "
            "corrections."),
       dayField("Payment date", "date", today()),
       numberField("Gross wage amount", "amount", "0.01", text(*employee, "grossSalary")),
       choiceField("Paid from / payable account", "account", wagePayAccounts(), "2050"),
       labelledField("Description", input({{"name", "description"}, {"value", "Wages · " + name}})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
       div({{"class", "modal-actions"}},
           {submit("Post manual wage"), button({{"data-action", "box-cancel"}}, {"Cancel"})})}));
}

Task<void> saveEmployeePay(Action action) {
  if (!mayPost()) {
    showDialogError(refusalFor("post wages"));
    co_return;
  }
  // Looked up afresh by id instead of keeping the pointer from when the dialog was opened, since
  // the list may have changed in the meantime.
  const json* employee = findEmployee(DB()["employees"], text(action.data, "id"));
  if (!employee) {
    showDialogError("Add an employee first.");
    co_return;
  }
  Result<HrPostingRequest> request = hrPostingFromForm(kWagePayment, text(*employee, "id"), action.form);
  if (!request) {
    showDialogError(request.error().message);
    co_return;
  }
  // hrPostingFromForm has only looked at the amount's sign. This step applies the remaining rules,
  // such as the date, the account and the upper limit, before anything is sent.
  if (auto refusal = postingRefusal(*request, *employee)) {
    showDialogError(*refusal);
    co_return;
  }
  std::string key = text(action.data, "key");
  // A form without a key still gets one, so the request is never sent with an empty key.
  if (key.empty()) key = newRecordId();
  // `employee` points into the state and is not used after this wait, because the state can change
  // meanwhile and sendPosting itself applies records to it. Keep it that way, or look the employee
  // up again.
  std::optional<std::string> refused = co_await sendPosting(*request, key);
  if (refused) {
    showDialogError(*refused);
    co_return;
  }
  closeModal();
  // The view is switched before the redraw, so the user lands on Payroll; set after it, the switch
  // would show only at the next redraw.
  peopleScreen().subview = "payroll";
  renderPeople();
  co_await messageBox("Manual wage posted to the journal.");
}

Task<void> saveAttendance(Action action) {
  if (!mayWrite("attendance")) {
    co_await messageBox(refusalFor("mark attendance"));
    co_return;
  }
  // The form's employeeId is the value of the chosen option. The placeholder's empty value, or an
  // id no longer in the list, ends in the message below.
  const json* employee = findEmployee(DB()["employees"], text(action.form, "employeeId"));
  if (!employee) {
    co_await messageBox("Add an employee first.");
    co_return;
  }
  // The row is in the state before the save is awaited, so `employee` is not needed afterwards and
  // the redraw below can show the new row.
  addRecord("attendance", attendanceFromForm(action.form, *employee, newStamp(newRecordId()), today()));
  Result<void> saved = co_await save("attendance");
  // The tab is redrawn whether or not the save worked, and before the box opens, so the user reads
  // the message over the current list.
  renderPeople();
  std::string message = saved ? std::string("Attendance saved.") : saved.error().message;
  co_await messageBox(message);
}

// Both parameters are taken by value because the coroutine still needs them after it has waited.
// `kind`, for instance, is used in the closing message.
Task<void> saveHrOperation(std::string kind, json form) {
  std::string collection = hrOperationCollection(kind);
  if (collection.empty()) co_return;
  // The right is checked for the collection this kind writes to, so a role may be allowed one kind
  // of record and refused another.
  if (!mayWrite(collection)) {
    co_await messageBox(refusalFor("save HR records"));
    co_return;
  }
  const json* employee = findEmployee(DB()["employees"], text(form, "employeeId"));
  if (!employee) {
    co_await messageBox("Add an employee first.");
    co_return;
  }
  // An advance also touches the journal, so it is not added and saved here. It goes to the server,
  // which answers with the records to take over.
  if (kind == "ADVANCE") {
    Result<HrPostingRequest> request = hrPostingFromForm(kSalaryAdvance, text(*employee, "id"), form);
    std::optional<std::string> refused;
    // `refused` gathers the outcome of three steps in order: reading the form, checking the
    // posting, sending it. Each runs only if the one before found nothing wrong, so a bad amount
    // never reaches the server.
    if (!request) refused = request.error().message;
    else refused = postingRefusal(*request, *employee);
    if (!refused) refused = co_await sendPosting(*request, peopleScreen().advanceKey);
    // A refusal returns without a redraw and without a new key: the typed values stay in the form,
    // and sending again repeats the same key.
    if (refused) {
      co_await messageBox(*refused);
      co_return;
    }
    // The next advance is a different posting and needs its own key; with the old one it could be
    // taken for a repeat. The key is changed before the redraw because the form carries it.
    peopleScreen().advanceKey = newRecordId();
    renderPeople();
    co_await messageBox("Salary advance posted to the journal.");
    co_return;
  }
  // The prefix and the fresh id are joined here, giving for overtime an id such as "OT-" followed
  // by the new id. The record builder stores it unchanged.
  Result<json> record =
      hrOperationFromForm(kind, form, *employee, newStamp(hrOpId(hrOperationPrefix(kind), newRecordId())), today());
  // Nothing has been added at this point and the tab is not redrawn, so the user can correct the
  // form as it stands.
  if (!record) {
    co_await messageBox(record.error().message);
    co_return;
  }
  addRecord(collection, std::move(*record));
  Result<void> saved = co_await save(collection);
  renderPeople();
  // The message begins with the kind as it is coded, for example "SHIFT record saved."; a failed
  // save shows its own error text instead.
  std::string message = saved ? kind + " record saved." : saved.error().message;
  co_await messageBox(message);
}

// Connects the data-action names written into the markup above to their handlers. A name changed
// on one side only leaves its button or form without effect.
void registerPeopleActions() {
  registerAction("people-subview", [](Action action) -> Task<void> {
    std::string key = text(action.data, "subview");
    // The key is accepted only if the table holds it, so an unknown one leaves the current view
    // selected; the tab is redrawn either way.
    for (const PeopleSubview& subview : peopleSubviews())
      if (subview.key == key) peopleScreen().subview = key;
    renderPeople();
    co_return;
  });
  registerAction("employee-add", [](Action) -> Task<void> { co_await openEmployeeModal(); });
  registerAction("employee-save", saveEmployee);
  registerAction("employee-pay", [](Action action) -> Task<void> { co_await openEmployeePayModal(text(action.data, "id")); });
  registerAction("employee-pay-save", saveEmployeePay);
  registerAction("attendance-save", saveAttendance);
  // One handler serves the five operation forms: the kind comes from the form's data-kind and the
  // values from the form itself.
  registerAction("hr-op-save",
                 [](Action action) -> Task<void> { co_await saveHrOperation(text(action.data, "kind"), action.form); });
  // The statutory rules and payroll views have their own actions. They are registered from here,
  // so a single call sets up the views of the HR tab together.
  registerPayrollRuleActions();
  registerPayrollActions();
}
