// The HR tab on a native page with a fake shop server: employees numbered
// from the counter, attendance and HR operations saved and said saved only
// then, the postings sent to the server and taken back from its answer (and
// nothing stored without it), and the recent lists as drawn.
#include "people/employees_view.h"

#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

struct PeopleViewTest : ::testing::Test {
  FakeShopServer server;
  // The screen state and the session live outside the fixture, so they are set afresh for each
  // test. The page is loaded and the server installed first, the host then runs until idle, and
  // the user is put in place last.
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    peopleScreen() = PeopleScreen{};
    server.install(10);
    registerDialogActions();
    registerPeopleActions();
    nativehost::runUntilIdle();
    session() = Session{"token-1", "wanjiku", "HR", ""};
  }
  // Clears the signed-in user so that later tests do not inherit it.
  void TearDown() override { session() = Session{}; }

  // Sends one action with its data and form as JSON text, then moves the host's clock on by 3000,
  // so that the requests and redraws it sets off are done before the checks that follow.
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
  // The message box's text, then the box closed.
  std::string answer() {
    // The text has to be copied before the box is closed, since closing it changes what modalRoot
    // holds.
    std::string box = nativehost::html("modalRoot");
    act("submit", "box-ok", json::object());
    return box;
  }
  // Adds an employee through the dialog as a user would and returns the id of the last one stored.
  // It relies on the save succeeding: after a refusal the last row would be an earlier employee,
  // or there would be none.
  std::string addEmployee(const std::string& name, const json& more = json::object()) {
    json form = more;
    form["name"] = name;
    act("click", "employee-add", json::object());
    act("submit", "employee-save", json::object(), form);
    return text(DB()["employees"].back(), "id");
  }
};

TEST_F(PeopleViewTest, EmployeesAreNumberedFromTheCounterAndListed) {
  renderPeople();
  std::string view = nativehost::html("view-people");
  EXPECT_TRUE(contains(view, "No employees recorded yet."));
  // The labels are looked for as they stand in the markup, so the ampersand is written in its
  // escaped form.
  for (const char* label : {"Employee CRM", "Payroll", "Attendance", "HR operations", "Statutory rules",
                            "Payslips &amp; exports", "Statutory ledgers"})
    EXPECT_TRUE(contains(view, std::string(">") + label + "</button>")) << label;

  act("click", "employee-add", json::object());
  // A refused form leaves its dialog open with the reason inside, which is why the test closes it
  // before adding anyone.
  act("submit", "employee-save", json::object(), {{"name", "  "}});
  EXPECT_EQ(nativehost::html("dialogError"), "Enter the employee name.");
  EXPECT_TRUE(modalOpen());
  closeModal();

  // Ten employees take the number from one digit to two, so EMP-00010 shows that the padding keeps
  // a width of five.
  for (int i = 1; i <= 10; ++i) addEmployee("Employee " + std::to_string(i), {{"grossSalary", "-500"}});
  ASSERT_EQ(DB()["employees"].size(), 10u);
  EXPECT_EQ(DB()["employees"][0]["employeeNo"], "EMP-00001");
  EXPECT_EQ(DB()["employees"][9]["employeeNo"], "EMP-00010");
  EXPECT_EQ(DB()["employees"][0]["grossSalary"], 0);
  // The store is keyed by the shop from the page's address and by the collection's name. Comparing
  // whole lists shows that the server holds the same rows as the page.
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:employees"}]), DB()["employees"]) << "kept by the server";
  EXPECT_FALSE(modalOpen());
  view = nativehost::html("view-people");
  EXPECT_TRUE(contains(view, "<td>EMP-00010</td><td>Employee 10</td>"));
  EXPECT_TRUE(contains(view, ">Manual wage</button>"));

  // The number is read from the settings and not from the rows: ten employees exist, yet the next
  // one is 70.
  DB()["settings"]["nextEmployeeNo"] = "70";
  addEmployee("Counted from text");
  EXPECT_EQ(DB()["employees"].back()["employeeNo"], "EMP-00070") << "a counter stored as numeric text";
}

TEST_F(PeopleViewTest, EverySaveNeedsAnEmployeeFirst) {
  for (const char* kind : {"SHIFT", "LEAVE", "OVERTIME", "ADVANCE", "DOCUMENT"}) {
    SCOPED_TRACE(kind);
    // The overtime form has no hours or rate, yet the answer is about the employee, so that check
    // comes before the fields are looked at. The period and the amount are there for the leave and
    // the advance.
    act("submit", "hr-op-save", {{"kind", kind}}, {{"from", "2025-05-10"}, {"to", "2025-05-10"}, {"amount", "10"}});
    EXPECT_TRUE(contains(answer(), "Add an employee first."));
  }
  act("submit", "attendance-save", json::object(), {{"hours", "8"}});
  EXPECT_TRUE(contains(answer(), "Add an employee first."));
  for (const char* collection : {"attendance", "hrShifts", "hrLeave", "hrAdjustments", "employeeDocuments", "journal"})
    EXPECT_TRUE(DB()[collection].empty()) << collection;
  // Nothing was stored above, and nothing was sent to the server either.
  EXPECT_TRUE(server.syncBatches.empty());
}

TEST_F(PeopleViewTest, AttendanceAndOperationsAreSavedThenSaidSaved) {
  std::string id = addEmployee("Achieng");
  // The attendance view has to be the one open, because the redraw after the save is what gets
  // checked below.
  peopleScreen().subview = "attendance";
  act("submit", "attendance-save", json::object(), {{"employeeId", id}, {"status", "PRESENT"}, {"hours", "7.5"}});
  EXPECT_TRUE(contains(answer(), "Attendance saved."));
  ASSERT_EQ(DB()["attendance"].size(), 1u);
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:attendance"}]), DB()["attendance"]);
  EXPECT_TRUE(contains(nativehost::html("view-people"), "PRESENT · 7.5 hours"));

  act("submit", "hr-op-save", {{"kind", "OVERTIME"}}, {{"employeeId", id}, {"hours", "2.5"}, {"rate", "333.33"}});
  EXPECT_TRUE(contains(answer(), "OVERTIME record saved."));
  EXPECT_TRUE(text(DB()["hrAdjustments"][0], "id").starts_with("OT-"));
  // This refusal comes from the form's own check on the period, so no leave row is stored.
  act("submit", "hr-op-save", {{"kind", "LEAVE"}}, {{"employeeId", id}, {"from", "2025-05-10"}, {"to", "2025-05-09"}});
  EXPECT_TRUE(contains(answer(), "Enter a valid leave period."));
  EXPECT_TRUE(DB()["hrLeave"].empty());

  // A record the server refuses is told in its words and not kept.
  server.reachable = true;
  // Takes over only the posts to the sync address and leaves all else to the fake server. Each
  // change is refused by itself inside a reply that is 200 and ok, so the page has to read the
  // result of each record and not just the status.
  nativehost::setHttpHandler(
      [this](const host::HttpRequest& request) {
        if (request.method != "POST" || !request.url.starts_with("/api/sync")) return server.answer(request);
        json batch = parseJson(request.body), results = json::array();
        for (const json& change : batch["changes"])
          results.push_back({{"collection", change["collection"]}, {"id", change["id"]}, {"status", "refused"},
                             {"reason", "The employee this record names is not one of the shop's employees."}});
        return host::HttpResponse{200, json{{"ok", true}, {"results", results}}.dump()};
      },
      10);
  act("submit", "hr-op-save", {{"kind", "SHIFT"}}, {{"employeeId", id}, {"start", "08:00"}, {"end", "17:00"}});
  std::string box = answer();
  EXPECT_FALSE(contains(box, "SHIFT record saved."));
  EXPECT_TRUE(contains(box, "not one of the shop's employees")) << box;
  // The shift must not stay on the page after the refusal, or it would show a record that the
  // server does not have.
  EXPECT_TRUE(DB()["hrShifts"].empty());
}

TEST_F(PeopleViewTest, AdvanceIsPostedByTheServerAndNeverWithoutIt) {
  std::string id = addEmployee("Kamau");
  json form = {{"employeeId", id}, {"amount", "1500"}, {"date", "2025-06-30"}, {"note", "Two months"}};
  // With the server out of reach the posting is refused outright: neither the journal entry nor
  // the advance is kept on the page.
  server.reachable = false;
  act("submit", "hr-op-save", {{"kind", "ADVANCE"}}, form);
  EXPECT_TRUE(contains(answer(), "Posting needs a connection to the shop server."));
  EXPECT_TRUE(DB()["journal"].empty());
  EXPECT_TRUE(DB()["hrAdjustments"].empty());

  server.reachable = true;
  json entry = {{"id", "j-1"}, {"ref", "ADV-EMP-00001"}, {"date", "2025-06-30T00:00:00.000Z"},
                {"lines", json::array({{{"account", "1400"}, {"debit", 1500}, {"credit", 0}},
                                       {{"account", "1000"}, {"debit", 0}, {"credit", 1500}}})}};
  json advance = {{"id", "ADV-1"}, {"type", "ADVANCE"}, {"employeeId", id}, {"employeeName", "Kamau"},
                  {"date", "2025-06-30"}, {"amount", 1500}, {"status", "POSTED"}};
  // The answer carries both halves of the posting, the journal entry and the advance, each under
  // the collection it belongs to. The page stores the bodies, whose ids are without the i: prefix
  // of the outer ones.
  json records = json::array({{{"collection", "journal"}, {"id", "i:j-1"}, {"op", "add"}, {"body", entry}},
                              {{"collection", "hrAdjustments"}, {"id", "i:ADV-1"}, {"op", "add"}, {"body", advance}}});
  server.replies["/api/hr/postings"] = {200, json{{"ok", true}, {"records", records}}.dump()};
  std::string sent;
  // Notes the body of the posting on its way and still lets the fake server give the reply.
  nativehost::setHttpHandler(
      [this, &sent](const host::HttpRequest& request) {
        if (request.url.starts_with("/api/hr/postings")) sent = request.body;
        return server.answer(request);
      },
      10);
  peopleScreen().subview = "operations";
  act("submit", "hr-op-save", {{"kind", "ADVANCE"}}, form);
  EXPECT_TRUE(contains(answer(), "Salary advance posted to the journal."));
  json body = parseJson(sent);
  // The page turns the tab's ADVANCE into the server's SALARY_ADVANCE, the typed "1500" into a
  // number, and fills in account 1000, which the form did not name.
  EXPECT_EQ(body["kind"], "SALARY_ADVANCE");
  EXPECT_EQ(body["employeeId"], id);
  EXPECT_EQ(body["amount"], 1500);
  EXPECT_EQ(body["account"], "1000");
  EXPECT_EQ(body["note"], "Two months");
  EXPECT_FALSE(text(body, "idempotencyKey").empty());
  // Equal to the server's entry and nothing more: the page adds no entry of its own beside it.
  EXPECT_EQ(DB()["journal"], json::array({entry}));
  EXPECT_EQ(DB()["hrAdjustments"], json::array({advance}));
  EXPECT_TRUE(contains(nativehost::html("view-people"), "ADVANCE · Kamau"));

  // A refusal is shown in the server's words.
  server.replies["/api/hr/postings"] = {400, R"({"error":"The employee e-9 is not one of the shop's employees."})"};
  // The same form is sent again and refused, and the journal keeps just the one entry from before.
  act("submit", "hr-op-save", {{"kind", "ADVANCE"}}, form);
  EXPECT_TRUE(contains(answer(), "is not one of the shop's employees."));
  EXPECT_EQ(DB()["journal"].size(), 1u);
}

TEST_F(PeopleViewTest, ManualWageGoesToTheServerAndOpensPayroll) {
  std::string id = addEmployee("Njeri", {{"grossSalary", "30000"}});
  // The dialog opens with a proposed description and with 2050 already selected as the account to
  // pay from.
  act("click", "employee-pay", {{"id", id}});
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, "Record manual wage · Njeri"));
  EXPECT_TRUE(contains(dialog, "value=\"Wages · Njeri\""));
  EXPECT_TRUE(contains(dialog, "<option value=\"2050\" selected=\"\">2050 · Net wages payable</option>"));
  // An amount of 0 is refused inside the dialog, and the second try below goes out with the same
  // key, k-1.
  act("submit", "employee-pay-save", {{"id", id}, {"key", "k-1"}}, {{"amount", "0"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Enter a wage amount.");

  // The server returns no records here, so the success message and the move to payroll do not
  // depend on any row coming back.
  server.replies["/api/hr/postings"] = {200, json{{"ok", true}, {"records", json::array()}}.dump()};
  act("submit", "employee-pay-save", {{"id", id}, {"key", "k-1"}},
      {{"amount", "30000"}, {"account", "2050"}, {"date", "2025-06-30"}});
  EXPECT_TRUE(contains(answer(), "Manual wage posted to the journal."));
  EXPECT_EQ(peopleScreen().subview, "payroll");
}

TEST_F(PeopleViewTest, RecentAttendanceShowsTheLastFortyRows) {
  DB()["employees"] = json::array();
  DB()["attendance"] = json::array();
  // The days run from 10 to 29 and then start again, so they do not follow the order of the rows.
  // Of rows 0 to 44 the last forty are 5 to 44; a list chosen by latest date would have kept E4,
  // which is dated the 14th.
  for (int i = 0; i < 45; ++i)
    DB()["attendance"].push_back({{"date", "2025-05-" + std::to_string(10 + i % 20)}, {"employeeName", "E" + std::to_string(i)},
                                  {"status", "PRESENT"}, {"hours", 8}});
  std::string view;
  for (const auto& card : renderAttendanceView(DB(), peopleScreen())) view += card.card.str();
  EXPECT_EQ(count(view, "PRESENT · 8 hours"), 40u);
  EXPECT_TRUE(contains(view, " · E44<"));
  // The closing bracket is part of the search, as E4 alone would also match E40 to E44.
  EXPECT_FALSE(contains(view, " · E4<"));
  EXPECT_LT(view.find("E44"), view.find("E43")) << "newest first";
}

}  // namespace
