// people/payroll_view.cpp: the payroll sub-views of people/payroll_view.h.
// Markup reads the state and the screen it is given; the form's values
// reach the screen only through an action (preview, post), never by reading
// the page back. A posting is said posted only once the server's records
// are in the state; a refusal is shown in the server's words and stores
// nothing.
#include "people/payroll_view.h"

#include "accounting/detailed_records.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/optional_libraries.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "people/employees.h"
#include "people/payroll_exports.h"
#include "people/payroll_posting.h"
#include "people/payroll_rules_view.h"
#include "platform/host.h"

namespace {

// Serves two cases in sendPayrollRun: the request was not attempted because kvAvailable() said no,
// and the request was sent but came back with status 0.
constexpr const char* kNeedsServer = "Posting needs a connection to the shop server.";
constexpr std::size_t kRecentRuns = 30;

// Asked twice: postingForm leaves out the submit button when this is false, and postPayrollEntry
// checks again before it touches the state, so posting does not hinge on what the page happened to
// draw.
bool mayPost() { return roleCanWriteKey(session().role, "payrollRuns"); }

// The month taken wherever a chosen month is missing or payrollPeriodOf does not accept it. It is
// worked out from the shop's settings and the present time at every call, so a page left open over
// a month's end moves on at its next redraw.
std::string currentMonth(const json& settings) { return monthKey(settings, nowIso()); }

Html note(const std::string& text) { return paragraph({{"class", "muted small"}}, {text}); }
Html amountCell(double amount, const json& settings) { return cell(Html(money(amount, settings)), "amount"); }

// --- Payroll ---------------------------------------------------------------------

Choices activeEmployeeOptions(const json& employees, const json& settings) {
  Choices choices;
  if (employees.is_array())
    for (const json& employee : employees)
      if (employee.is_object() && text(employee, "status") == "ACTIVE")
        choices.push_back({text(employee, "id"), text(employee, "employeeNo") + " · " + text(employee, "name") + " · " +
                                                     money(num(employee, "grossSalary"), settings) + "/month"});
  // Keeps the select from being drawn without an option. Its value is empty, so the form then
  // carries no employee id.
  if (choices.empty()) choices.push_back({"", "No active employees"});
  return choices;
}

// Gives one of three blocks: an empty one until a preview is asked for, an error when the form's
// values lead to no employee, or the summary of the calculation.
Html previewArea(const json& state, const PeopleScreen& screen) {
  if (!screen.payrollPreview) return div({{"class", "payroll-preview"}});
  const json& settings = field(state, "settings");
  // The result is not kept on the screen. Each redraw calculates again from the current employees,
  // rules and form values, so a changed salary or rule version shows up without another press of
  // the preview button.
  PayrollSelection selection = selectedPayrollCalculation(field(state, "employees"), field(state, "payrollRules"),
                                                          screen.payrollForm, currentMonth(settings));
  if (!selection.employee) return div({{"class", "payroll-preview"}}, {paragraph({{"class", "form-error"}}, {kChooseActiveEmployee})});
  return div({{"class", "payroll-preview"}}, {payrollSummaryHtml(selection.pay, settings)});
}

// Each field is filled from screen.payrollForm, so what was entered outlives a redraw once an
// action has stored it there. The submit button runs payroll-post, while the preview button has
// type "button" and so does not submit the form.
Html postingForm(const json& state, const PeopleScreen& screen) {
  const json& settings = field(state, "settings");
  const json& form = screen.payrollForm;
  std::string month = text(form, "month");
  if (!payrollPeriodOf(month)) month = currentMonth(settings);
  // An empty Html takes the button's place for a role that may not post; such a role can still
  // preview.
  Html post = mayPost() ? button({{"type", "submit"}, {"class", "primary"}}, {"Post payroll accrual"}) : Html();
  return element(
      "form", {{"class", "hr-form"}, {"data-action", "payroll-post"}},
      {note("This creates one balanced journal: Dr wages plus employer statutory cost; Cr PAYE, SHA, NSSF, Housing "
            "Levy, and net wages payable. It does not make a bank payment or file a return."),
       labelledField("Employee", selectOf({{"name", "employeeId"}}, activeEmployeeOptions(field(state, "employees"), settings),
                                          text(form, "employeeId"))),
       labelledField("Payroll month", input({{"name", "month"}, {"type", "month"}, {"value", month}})),
       labelledField("Gross override (optional)",
                     input({{"name", "grossOverride"}, {"type", "number"}, {"min", "0"}, {"step", "0.01"},
                            {"placeholder", "Use employee salary"}, {"value", text(form, "grossOverride")}})),
       previewArea(state, screen),
       div({{"class", "card-actions"}}, {button({{"type", "button"}, {"data-action", "payroll-preview"}}, {"Preview calculation"}), post})});
}

Html runRow(const json& run, const json& settings) {
  std::string id = text(run, "id");
  return div({{"class", "list-row payroll-run"}},
             {span({}, {element("strong", {}, {text(run, "period") + " · " + text(run, "employeeName")}), voidElement("br", {}),
                        span({{"class", "muted small"}},
                             {text(run, "runNo") + " · posted " + shopDateTime(settings, text(run, "createdAt")) +
                              " · Journal: " + text(run, "journalRef")})}),
              span({{"class", "payroll-run-end"}},
                   {button({{"data-action", "payroll-payslip"}, {"data-id", id}}, {"Payslip"}), " ",
                    element("strong", {}, {money(num(run, "net"), settings)}), voidElement("br", {}),
                    span({{"class", "muted small"}},
                         {"Gross " + money(num(run, "gross"), settings) + " · PAYE " + money(num(run, "paye"), settings)})})});
}

// --- Payslips & exports ----------------------------------------------------------

std::string exportMonth(const json& state, const PeopleScreen& screen) {
  // The stored choice may be empty or unusable, so it is tested at each use rather than when it is
  // stored. The hr-export-month action can therefore save whatever the input gives.
  return payrollPeriodOf(screen.exportMonth) ? screen.exportMonth : currentMonth(field(state, "settings"));
}

// The month travels in the button's own data, so a download covers the month that was on screen
// when the button was drawn, and the handler need not read the month field.
Html exportButton(const char* kind, const char* label, const std::string& month) {
  return button({{"data-action", "hr-export"}, {"data-kind", kind}, {"data-month", month}}, {label});
}

Html payslipRow(const json& run, const json& settings) {
  return div({{"class", "list-row payroll-run"}},
             {span({}, {element("strong", {}, {text(run, "employeeName") + " · " + text(run, "runNo")}), voidElement("br", {}),
                        span({{"class", "muted small"}},
                             {"Gross " + money(num(run, "gross"), settings) + " · Net " + money(num(run, "net"), settings) +
                              " · Journal " + text(run, "journalRef")})}),
              button({{"data-action", "payroll-payslip"}, {"data-id", text(run, "id")}}, {"Print payslip"})});
}

// --- Ledgers ---------------------------------------------------------------------

Html ledgerCard(const PayrollLedger& ledger, const json& settings) {
  std::vector<Html> rows;
  rows.reserve(ledger.rows.size());
  for (const PayrollLedgerRow& row : ledger.rows)
    rows.push_back(element("tr", {}, {cell(Html(row.period)), cell(Html(row.employee)), amountCell(row.accrued, settings),
                                      amountCell(row.balance, settings), cell(Html(row.journal))}));
  return card({note("Running accrued balance. No statutory remittance is recorded by this phase."),
               rows.empty() ? muted("No posted payroll accruals yet.")
                            : tableOf({"Period", "Employee", "Accrued", "Running balance", "Journal"}, rows)});
}

// --- Posting through the shop server -------------------------------------------

// The key of `request`: the one drawn for it when it was sent before (a
// retry after a lost answer is then answered once), else a new one.
std::string keyFor(const std::string& request) {
  // Works on the shared screen state, which holds one request text and its key at a time. A
  // different request replaces both, while the same text gets the same key again.
  PeopleScreen& screen = peopleScreen();
  if (screen.payrollRequest != request || screen.payrollKey.empty()) {
    screen.payrollRequest = request;
    screen.payrollKey = newRecordId();
  }
  return screen.payrollKey;
}

// Sends the posting; the run the server stored, or the sentence to show.
Task<Result<json>> sendPayrollRun(json body) {
  // Checked before keyFor runs, so a posting that cannot be sent neither draws a key nor replaces
  // the remembered request.
  if (!kvAvailable()) co_return Error{kNeedsServer};
  // Must be set before the key is drawn, because the shop is part of the text by which keyFor
  // recognises a request.
  body["shop"] = shopId();
  // The right side of the assignment is evaluated first, so the dumped text does not yet contain
  // idempotencyKey. Dumping after the key was added would make every text new, and a retry would
  // never match the remembered one.
  body["idempotencyKey"] = keyFor(body.dump());
  ApiRequest request = jsonRequest("POST", "/api/payroll/runs", body, session().token);
  ApiReply reply = co_await callServer(std::move(request));
  // Status 0 does not tell whether the server stored the run. The remembered request is left in
  // place, so sending the same values again carries the same key.
  if (reply.status == 0) co_return Error{kNeedsServer};
  // Success needs all three: a good HTTP status, a true "ok" and a run object. The last also
  // ensures that the body is an object before its records are read below.
  if (!reply.ok() || !truthy(reply.body, "ok") || !field(reply.body, "run").is_object())
    co_return Error{reply.errorOr("The shop server did not post the payroll.")};
  takeServerRecords(reply.body.value("records", json::array()));
  // Clearing the request text is enough to retire the key: a dumped body is never empty, so the
  // next call to keyFor finds a difference and draws a new one. It happens only after the records
  // were taken in.
  peopleScreen().payrollRequest.clear();
  co_return reply.body["run"];
}

}  // namespace

std::vector<TitledCard> renderPayrollView(const json& state, const PeopleScreen& screen) {
  const json& settings = field(state, "settings");
  std::vector<Html> rows;
  for (const json* run : lastRecords(field(state, "payrollRuns"), kRecentRuns)) rows.push_back(runRow(*run, settings));
  return {{"Post one employee payroll accrual", card({postingForm(state, screen)})},
          {"Recent payroll accruals",
           card({rows.empty() ? muted("No payroll accruals posted yet.") : element("div", {}, rows)})}};
}

std::vector<TitledCard> renderHrExports(const json& state, const PeopleScreen& screen) {
  const json& settings = field(state, "settings");
  std::string month = exportMonth(state, screen);
  // These are pointers into the state's own runs, not copies. They stay good here because the rows
  // are built at once, with no suspension in between.
  std::vector<const json*> runs = payrollRunsForPeriod(field(state, "payrollRuns"), month);
  std::vector<Html> payslips;
  for (const json* run : runs) payslips.push_back(payslipRow(*run, settings));
  Html choice = card(
      {note("Select a posted payroll month. Payslips can be printed per employee. Exports are review workbooks and must "
            "be checked against the current statutory portal template before upload."),
       labelledField("Payroll month",
                     input({{"name", "month"}, {"type", "month"}, {"value", month}, {"data-on-change", "hr-export-month"}})),
       muted("Posted runs for selected month: " + std::to_string(runs.size())),
       div({{"class", "card-actions"}},
           {exportButton("PAYE", "PAYE / simplified P10 working Excel", month),
            exportButton("NSSF", "NSSF SF24-shaped Excel", month), exportButton("SHA", "SHA / SHIF review Excel", month)})});
  return {{"Payslips and statutory exports", choice},
          {"Payslips for selected month",
           card({payslips.empty() ? muted("No posted payroll runs for this month.") : element("div", {}, payslips)})}};
}

std::vector<TitledCard> renderPayrollLedgers(const json& state, const PeopleScreen&) {
  const json& settings = field(state, "settings");
  std::vector<TitledCard> cards = {
      {"Payroll and statutory ledgers",
       card({muted("These ledgers are derived from posted payroll accrual journals and show running liability balances. "
                   "When statutory payments are implemented, settlement entries will reduce the balance; this phase "
                   "does not execute remittances.")})}};
  // The explanatory card stays first, and the ledgers follow in the order payrollLedgers returns
  // them.
  for (const PayrollLedger& ledger : payrollLedgers(field(state, "payrollRuns")))
    cards.push_back({ledger.code + " · " + ledger.label, ledgerCard(ledger, settings)});
  return cards;
}

// Amounts, period and payroll number are read from the stored run, so a later change of salary or
// rules does not alter a reprinted payslip. The employee's number and department come from the
// current employee record and stay blank without one.
std::string payrollPayslipHtml(const json& run, const json* employee, const json& settings) {
  std::string shopName = text(settings, "shopName");
  if (shopName.empty()) shopName = "Tavoni POS";
  // The current name wins over the one stored in the run, which is used when the employee is gone
  // or has an empty name.
  std::string name = employee ? text(*employee, "name") : "";
  if (name.empty()) name = text(run, "employeeName");
  // A static object gives the reference below something lasting to bind to. With a temporary in
  // its place, the conditional would copy the whole employee.
  static const json none = json::object();
  const json& known = employee ? *employee : none;
  auto line = [&settings](const char* label, double amount) {
    return element("tr", {}, {cell(Html(label)), cell(Html(money(amount, settings)), "amount")});
  };
  auto detail = [](const char* label, const std::string& value) {
    return paragraph({}, {element("strong", {}, {label}), " " + value});
  };
  // The period is cut to its first seven characters, the YYYY-MM part, so a period beginning
  // 2025-03 prints as 2025-03 whatever follows it.
  Html body = element(
      "body", {},
      {element("h1", {}, {shopName}), element("h2", {}, {"Employee payslip"}),
       detail("Period:", text(run, "period").substr(0, 7)), detail("Payroll No:", text(run, "runNo")),
       detail("Employee:", name), detail("Employee No:", text(known, "employeeNo")),
       detail("Department:", text(known, "department")),
       element("table", {},
               {element("tbody", {},
                        {line("Gross pay", num(run, "gross")), line("PAYE", num(run, "paye")),
                         line("NSSF employee", num(run, "nssfEmployee")), line("SHA / SHIF", num(run, "sha")),
                         line("Affordable Housing Levy", num(run, "ahlEmployee")),
                         element("tr", {},
                                 {cell(element("strong", {}, {"Net wages payable"})),
                                  cell(element("strong", {}, {money(num(run, "net"), settings)}), "amount")})})}),
       paragraph({{"class", "muted"}},
                 {"This payslip is generated from the posted payroll accrual. It is not proof of statutory filing or "
                  "payment."})});
  return printablePage("Payslip " + text(run, "runNo"), body);
}

// Does no arithmetic itself: it stores the form, raises the flag and redraws, and previewArea then
// calculates from what was stored.
Task<void> previewPayrollEntry(json form) {
  peopleScreen().payrollForm = std::move(form);
  peopleScreen().payrollPreview = true;
  renderPeople();
  co_return;
}

Task<void> postPayrollEntry(json form) {
  if (!mayPost()) {
    std::string refusal = "Your role (" + session().role + ") may not post payroll.";
    co_await messageBox(refusal);
    co_return;
  }
  ensureDetailedState();
  // Copied rather than moved, because the form is read again below. Storing it before the checks
  // means that a refused posting keeps the values the user entered.
  peopleScreen().payrollForm = form;
  const json& settings = DB()["settings"];
  // The same calculation as the preview's, so both judge the same figures. The employee it points
  // to lives in the state and must not be used after a co_await that lets the posting go on.
  PayrollSelection selection =
      selectedPayrollCalculation(DB()["employees"], DB()["payrollRules"], form, currentMonth(settings));
  std::optional<std::string> refusal;
  // The employee is tested first because the later checks rest on it. Gross is compared in whole
  // cents, so a gross of 0 gives 0 cents and is refused. The last check looks for a run of the
  // same employee and period.
  if (!selection.employee || text(*selection.employee, "status") != "ACTIVE") refusal = kChooseActiveEmployee;
  else if (toCents(selection.pay.gross) <= 0) refusal = kPayrollNeedsGross;
  else if (payrollRunPosted(DB()["payrollRuns"], field(*selection.employee, "id"), selection.period))
    refusal = kPayrollAlreadyPosted;
  if (refusal) {
    co_await messageBox(*refusal);
    co_return;
  }
  // The state may change while the question is open: keep values, not the employee.
  std::string name = text(*selection.employee, "name");
  // Only inputs are sent, not the calculated deductions or net. This is also the last use of the
  // employee pointer before the question opens.
  json request = {{"employeeId", field(*selection.employee, "id")}, {"period", selection.period}};
  // The override is sent only when it is a number other than zero. An empty field or "0" leaves
  // "gross" out, and "1250.50" sends 1250.5.
  std::optional<double> typed = decimalIn(text(form, "grossOverride"));
  if (typed && *typed != 0) request["gross"] = *typed;
  std::string question = "Post this payroll accrual for " + name + " for " + selection.period.substr(0, 7) + "?";
  if (!co_await confirmBox(question)) co_return;

  Result<json> run = co_await sendPayrollRun(std::move(request));
  // The preview flag and the form are left alone on failure. Confirming the unchanged form again
  // builds the same request text, and so reuses its key.
  if (!run) {
    co_await messageBox(run.error().message);
    co_return;
  }
  // Turned off before the redraw, so the calculation of a month just posted does not stay under
  // the form. sendPayrollRun has already put the server's records into the state by now.
  peopleScreen().payrollPreview = false;
  renderPeople();
  std::string posted = text(*run, "journalRef") + " posted with a balanced payroll journal.";
  co_await messageBox(posted);
}

Task<void> downloadHrWorkbook(std::string kind, std::string month) {
  std::optional<HrExportKind> which = hrExportKindOf(kind);
  if (!which) co_return;
  ensureDetailedState();
  const json& state = DB();
  if (!payrollPeriodOf(month)) month = currentMonth(state["settings"]);
  // The rows are built before the library is awaited, and the state is not read afterwards, so a
  // change arriving during the load cannot mix into this export. The workbook and the CSV are
  // written from the same rows.
  HrExportRows rows = payrollExportRows(*which, month, state["payrollRuns"], state["employees"], state["settings"]);
  Result<void> loaded = co_await loadOptionalLibrary("xlsx");
  // The order matters: downloadWorkbook needs the library, so it is tried only after a successful
  // load. When it returns false nothing was downloaded, so the CSV below is then the single file
  // the user gets.
  if (loaded && host::downloadWorkbook(hrExportFileName(*which, month, "xlsx"), hrWorkbookSheets(*which, month, rows).dump()))
    co_return;
  // The load's error may be read only when the load failed; if it succeeded, reaching this line
  // means that writing the workbook failed.
  std::string why = loaded ? std::string("the workbook could not be written") : loaded.error().message;
  host::log(host::LogLevel::Warning, "HR export saved as CSV: " + why);
  downloadTextFile(hrExportFileName(*which, month, "csv"), hrExportCsv(rows), "text/csv");
}

Task<void> printPayrollPayslip(std::string runId) {
  ensureDetailedState();
  const json* run = nullptr;
  // The loop does not stop at a match, so the last run with this id would win. Entries that are
  // not objects are skipped.
  for (const json& candidate : DB()["payrollRuns"])
    if (candidate.is_object() && text(candidate, "id") == runId) run = &candidate;
  // The empty id is refused separately, because a run without an id reads as empty text and would
  // otherwise match it.
  if (!run || runId.empty()) {
    co_await messageBox("Payroll run not found.");
    co_return;
  }
  // May give null when the employee no longer exists; payrollPayslipHtml accepts that. Nothing
  // suspends between finding the run and printing it, so both pointers remain good.
  const json* employee = findEmployee(DB()["employees"], text(*run, "employeeId"));
  Result<void> printed = printDocument(payrollPayslipHtml(*run, employee, DB()["settings"]), PrintSize::Payslip);
  if (!printed) co_await messageBox(printed.error().message);
}

// The names here must match the data-action and data-on-change values in the markup above. Form
// actions receive the form's values, and the others read the data attributes of the element, such
// as data-id or data-kind.
void registerPayrollActions() {
  registerAction("payroll-preview", [](Action action) -> Task<void> { co_await previewPayrollEntry(action.form); });
  registerAction("payroll-post", [](Action action) -> Task<void> { co_await postPayrollEntry(action.form); });
  registerAction("payroll-payslip", [](Action action) -> Task<void> { co_await printPayrollPayslip(text(action.data, "id")); });
  registerAction("hr-export", [](Action action) -> Task<void> {
    co_await downloadHrWorkbook(text(action.data, "kind"), text(action.data, "month"));
  });
  // Stores the month and redraws, so the list, the count and the export buttons all move to it
  // together.
  registerAction("hr-export-month", [](Action action) -> Task<void> {
    peopleScreen().exportMonth = text(action.data, "value");
    renderPeople();
    co_return;
  });
}
