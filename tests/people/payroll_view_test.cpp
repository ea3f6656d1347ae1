// The payroll sub-views on a native page with a fake shop server: a posting
// checked before it is sent, asked about, sent once with its key and taken
// back from the server's answer (and never stored without it); the
// payslip's document; the exports as a workbook or, without the writer, as
// CSV; and the three sub-views as drawn from the runs.
#include "people/payroll_view.h"

#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "people/payroll_posting.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Active and with a salary, so a posting for him passes the page's checks. The figures expected in
// the tests below follow from his gross of 50,000.
const json kamau = {{"id", "e-1"},          {"employeeNo", "EMP-00001"}, {"name", "Peter Kamau"},
                    {"department", "Sales"}, {"status", "ACTIVE"},        {"grossSalary", 50000}};

// Adds a record of the posting requests to the fake server, so a test can tell "nothing was sent"
// from "sent and refused". The fixture is built anew for each test, so the list starts empty.
struct PayrollViewTest : ::testing::Test {
  FakeShopServer server;
  std::vector<json> sent;  // bodies of POST /api/payroll/runs

  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    peopleScreen() = PeopleScreen{};
    server.install(10);
    nativehost::setHttpHandler(
        [this](const host::HttpRequest& request) {
          // The body is kept before the server answers, so an attempt made while the server is
          // unreachable counts as well. Other requests pass through without being recorded.
          if (request.url.starts_with("/api/payroll/runs")) sent.push_back(parseJson(request.body));
          return server.answer(request);
        },
        10);
    registerDialogActions();
    registerPeopleActions();
    nativehost::runUntilIdle();
    session() = Session{"token-1", "wanjiku", "HR", ""};
    DB()["employees"] = json::array({kamau});
    DB()["payrollRuns"] = json::array();
    // The angle brackets are there for the payslip test, which expects them escaped in the printed
    // document.
    DB()["settings"]["shopName"] = "Duka <Bora>";
  }
  void TearDown() override { session() = Session{}; }

  // The clock is moved on after the dispatch so that a request and its answer are through before
  // the test reads the page.
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
  // Returns the text of the open box and then closes it with OK. On a question this would also
  // confirm, so tests that want to decline use box-cancel instead.
  std::string answer() {
    std::string box = nativehost::html("modalRoot");
    act("submit", "box-ok", json::object());
    return box;
  }
  // The run the server answers for March, with its records.
  json serverPostsMarch() {
    // No rules are passed in, yet the calculation still gives a net pay of 39,029.15 for 50,000,
    // which the tests below expect.
    PayrollResult pay = calculatePayroll(json::array(), 50000, "2026-03-01");
    // The result is used without a check, which holds because kamau is active and has a salary.
    // The 7 becomes the number PAY-00007, and the settings record below moves the next number on
    // to 8.
    PayrollPosting posting =
        *payrollPosting(kamau, pay, "2026-03-01", {"run-1", "entry-1", "exp-1", 7, "2026-04-02T07:15:00.000Z", "wanjiku"});
    // Each record names its collection, its place there and what to do: "add" for the new journal
    // entry, run and expense, "put" for the one changed setting. The page builds its state from
    // these records.
    json records = json::array({{{"collection", "journal"}, {"id", "i:entry-1"}, {"op", "add"}, {"body", posting.entry}},
                                {{"collection", "payrollRuns"}, {"id", "i:run-1"}, {"op", "add"}, {"body", posting.run}},
                                {{"collection", "expenses"}, {"id", "i:exp-1"}, {"op", "add"}, {"body", posting.expense}},
                                {{"collection", "settings"}, {"id", "m:nextPayrollNo"}, {"op", "put"}, {"body", 8}}});
    // The reply stays set after this call, so each later posting in the same test gets the March
    // answer too.
    server.replies["/api/payroll/runs"] = {
        200, json{{"ok", true}, {"run", posting.run}, {"entry", posting.entry}, {"expense", posting.expense}, {"records", records}}.dump()};
    return posting.run;
  }
  // Calls a sub-view's drawing function directly on the shop data and joins titles and cards into
  // one text, so a check need not know which card holds what.
  std::string drawn(std::vector<TitledCard> (*render)(const json&, const PeopleScreen&)) {
    std::string view;
    for (const TitledCard& card : render(DB(), peopleScreen())) view += card.title + "\n" + card.card.str();
    return view;
  }
};

// An empty override means the employee's own salary applies. The same form serves for posting and
// for the preview.
const json march = {{"employeeId", "e-1"}, {"month", "2026-03"}, {"grossOverride", ""}};

TEST_F(PayrollViewTest, APostingIsCheckedBeforeItIsSent) {
  // Copies of the valid employee with one thing wrong each, so every refusal has a single cause.
  json inactive = kamau, unpaid = kamau;
  inactive["id"] = "e-2";
  inactive["status"] = "INACTIVE";
  unpaid["id"] = "e-3";
  unpaid["grossSalary"] = 0;
  DB()["employees"] = json::array({kamau, inactive, unpaid});
  // This run covers the employee and month of the march form, which is what turns that otherwise
  // valid form into the last case.
  DB()["payrollRuns"] = json::array({{{"id", "r"}, {"employeeId", "e-1"}, {"period", "2026-03-01"}, {"status", "POSTED"}}});
  struct Case { const char* name; json form; const char* message; };
  for (const auto& c : {Case{"no employee", {{"month", "2026-03"}}, kChooseActiveEmployee},
                        Case{"an inactive employee", {{"employeeId", "e-2"}, {"month", "2026-03"}}, kChooseActiveEmployee},
                        Case{"no salary and no override", {{"employeeId", "e-3"}, {"month", "2026-03"}}, kPayrollNeedsGross},
                        Case{"a month already posted", march, kPayrollAlreadyPosted}}) {
    SCOPED_TRACE(c.name);
    act("submit", "payroll-post", json::object(), c.form);
    // Reading the message also closes its box, so the next case cannot find the old text.
    EXPECT_TRUE(contains(answer(), c.message));
  }
  EXPECT_TRUE(sent.empty());

  // An override other than 0 pays the salary-less employee.
  act("submit", "payroll-post", json::object(), {{"employeeId", "e-3"}, {"month", "2026-03"}, {"grossOverride", "30000"}});
  // The box is read straight from the page and not through answer(), which would press OK and
  // post.
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Post this payroll accrual for Peter Kamau for 2026-03?"));
  act("click", "box-cancel", json::object());
  EXPECT_TRUE(sent.empty()) << "declined";
}

TEST_F(PayrollViewTest, APostedMonthComesBackFromTheServer) {
  peopleScreen().subview = "payroll";
  server.reachable = false;
  act("submit", "payroll-post", json::object(), march);
  // Posting takes two steps: the first submit only asks, and this OK confirms. The box read next
  // is therefore the result and not the question.
  act("submit", "box-ok", json::object());
  EXPECT_TRUE(contains(answer(), "Posting needs a connection to the shop server."));
  // A failed request leaves no run behind; the page does not add one in advance and wait for the
  // server.
  EXPECT_TRUE(DB()["payrollRuns"].empty());

  server.reachable = true;
  // A refusal by the server: the page's own check passes, as it knows no run for March, so the
  // message shown is the server's.
  server.replies["/api/payroll/runs"] = {409, json{{"error", kPayrollAlreadyPosted}}.dump()};
  act("submit", "payroll-post", json::object(), march);
  act("submit", "box-ok", json::object());
  EXPECT_TRUE(contains(answer(), kPayrollAlreadyPosted));
  EXPECT_TRUE(DB()["payrollRuns"].empty());

  json run = serverPostsMarch();
  act("submit", "payroll-post", json::object(), march);
  act("submit", "box-ok", json::object());
  EXPECT_TRUE(contains(answer(), "PAY-00007 2026-03 posted with a balanced payroll journal."));
  // Three attempts in all: unreachable, refused and accepted. The assertion stops the test before
  // the indexes below could run past the end.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["shop"], "abc");
  EXPECT_EQ(sent[2]["employeeId"], "e-1");
  // The chosen month "2026-03" is sent as its first day.
  EXPECT_EQ(sent[2]["period"], "2026-03-01");
  EXPECT_FALSE(sent[2].contains("gross")) << "no override typed";
  EXPECT_FALSE(text(sent[0], "idempotencyKey").empty());
  // The key survives both failed attempts. An attempt whose answer got lost can thus be repeated
  // without being taken for a second posting.
  EXPECT_EQ(sent[2]["idempotencyKey"], sent[0]["idempotencyKey"]) << "the same posting tried again";
  EXPECT_EQ(DB()["payrollRuns"], json::array({run}));
  EXPECT_EQ(DB()["journal"].size(), 1u);
  EXPECT_EQ(DB()["expenses"].size(), 1u);
  // The counter comes from the server's settings record; the page does not count up by itself.
  EXPECT_EQ(DB()["settings"]["nextPayrollNo"], 8);
  EXPECT_TRUE(server.syncBatches.empty()) << "nothing of the server's records is sent back";
  std::string view = nativehost::html("view-people");
  EXPECT_TRUE(contains(view, "2026-03-01 · Peter Kamau"));
  EXPECT_TRUE(contains(view, "Journal: PAY-00007 2026-03"));

  // Another month is another posting, under a new key.
  act("submit", "payroll-post", json::object(), {{"employeeId", "e-1"}, {"month", "2026-04"}, {"grossOverride", "61000"}});
  act("submit", "box-ok", json::object());
  // Only closes the box. The fake server still gives its March answer, so for April the request is
  // what gets checked.
  answer();
  ASSERT_EQ(sent.size(), 4u);
  // The override is typed as text and sent as a number.
  EXPECT_EQ(sent[3]["gross"], 61000);
  EXPECT_NE(sent[3]["idempotencyKey"], sent[2]["idempotencyKey"]);
}

TEST_F(PayrollViewTest, ThePreviewShowsTheCalculationOrAsksForAnEmployee) {
  peopleScreen().subview = "payroll";
  // With no employee chosen the message appears inside the sub-view, not in a box, so there is
  // nothing to close before the next preview.
  act("click", "payroll-preview", json::object(), {{"employeeId", ""}, {"month", "2026-03"}});
  EXPECT_TRUE(contains(nativehost::html("view-people"), "<p class=\"form-error\">Choose an active employee.</p>"));
  act("click", "payroll-preview", json::object(), march);
  std::string view = nativehost::html("view-people");
  EXPECT_TRUE(contains(view, "KSh 39,029.15"));
  EXPECT_TRUE(contains(view, "value=\"2026-03\"")) << "the month stays as chosen";
  EXPECT_TRUE(contains(view, "EMP-00001 · Peter Kamau · KSh 50,000/month"));
}

TEST_F(PayrollViewTest, ThePayslipHoldsTheNetPay) {
  // Used here only for the run it returns; nothing is posted, and the run is put into the shop
  // data by hand.
  json run = serverPostsMarch();
  DB()["payrollRuns"] = json::array({run});
  act("click", "payroll-payslip", {{"id", "run-1"}});
  ASSERT_EQ(nativehost::printedDocuments().size(), 1u);
  std::string payslip = nativehost::printedDocuments()[0];
  // The shop name must appear with its angle brackets escaped, since the payslip is an HTML
  // document of its own.
  for (const char* part : {"<title>Payslip PAY-00007</title>", "Duka &lt;Bora&gt;", "Employee payslip", "2026-03",
                           "Sales", "EMP-00001", "KSh 5,845.85", "Net wages payable", "KSh 39,029.15",
                           "It is not proof of statutory filing or payment."})
    EXPECT_TRUE(contains(payslip, part)) << part;

  // An employee who is gone is named as the run names them.
  DB()["employees"] = json::array();
  act("click", "payroll-payslip", {{"id", "run-1"}});
  // The earlier payslip is still in the list of printed documents, so the newest one is taken from
  // the end.
  EXPECT_TRUE(contains(nativehost::printedDocuments().back(), "Peter Kamau"));
  act("click", "payroll-payslip", {{"id", "run-404"}});
  EXPECT_TRUE(contains(answer(), "Payroll run not found."));
}

TEST_F(PayrollViewTest, ExportsAreWorkbooksOrCsvWithoutTheWriter) {
  DB()["payrollRuns"] = json::array({serverPostsMarch()});
  // No script loader has been set up yet, so the workbook writer is not there and the export falls
  // back to CSV. The file name is made from the kind in small letters and the month.
  act("click", "hr-export", {{"kind", "PAYE"}, {"month", "2026-03"}});
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  EXPECT_EQ(nativehost::downloads()[0].fileName, "tavoni-hr-paye-2026-03.csv");
  EXPECT_EQ(nativehost::downloads()[0].mimeType, "text/csv");
  EXPECT_TRUE(contains(nativehost::downloads()[0].content, "\"Peter Kamau\""));

  // From here on the writer counts as loaded, and the same action produces a workbook.
  nativehost::setScriptLoader([](const std::string& name) { return name == "xlsx"; });
  act("click", "hr-export", {{"kind", "NSSF"}, {"month", "2026-03"}});
  ASSERT_EQ(nativehost::downloads().size(), 2u);
  EXPECT_EQ(nativehost::downloads()[1].fileName, "tavoni-hr-nssf-2026-03.xlsx");
  // The native host gives the workbook's content as JSON, which lets the test look into sheets and
  // rows.
  json sheets = parseJson(nativehost::downloads()[1].content);
  EXPECT_EQ(sheets[0]["name"], "SF24");
  // The NSSF sheet has the surname in a column of its own, so "Peter Kamau" must have been split.
  EXPECT_EQ(sheets[0]["rows"][1][1], "Kamau");
}

TEST_F(PayrollViewTest, TheSubviewsAreDrawnFromTheRuns) {
  std::string payroll = drawn(renderPayrollView), exports = drawn(renderHrExports), ledgers = drawn(renderPayrollLedgers);
  EXPECT_TRUE(contains(payroll, "No payroll accruals posted yet."));
  EXPECT_TRUE(contains(exports, "Posted runs for selected month: 0"));
  EXPECT_TRUE(contains(exports, "No posted payroll runs for this month."));
  // One empty note for each of the five ledgers whose titles are checked further down.
  EXPECT_EQ(count(ledgers, "No posted payroll accruals yet."), 5u);

  DB()["payrollRuns"] = json::array({serverPostsMarch()});
  // The exports show one month at a time, so the March run appears only once March is the chosen
  // month.
  peopleScreen().exportMonth = "2026-03";
  exports = drawn(renderHrExports);
  EXPECT_TRUE(contains(exports, "Posted runs for selected month: 1"));
  EXPECT_TRUE(contains(exports, "Peter Kamau · PAY-00007"));
  EXPECT_TRUE(contains(exports, "Gross KSh 50,000 · Net KSh 39,029.15 · Journal PAY-00007 2026-03"));
  ledgers = drawn(renderPayrollLedgers);
  for (const char* title : {"2010 · PAYE payable", "2020 · SHA / SHIF payable", "2030 · NSSF payable",
                            "2040 · Affordable Housing Levy payable", "2050 · Net wages payable"})
    EXPECT_TRUE(contains(ledgers, title)) << title;
  EXPECT_TRUE(contains(ledgers, "KSh 5,845.85"));

  // The month chosen on the page redraws the exports.
  peopleScreen().subview = "payslips";
  act("change", "hr-export-month", {{"value", "2026-04"}});
  // The only run is for March, so choosing April brings the count back to 0. This goes through the
  // page, unlike the direct drawings above.
  EXPECT_TRUE(contains(nativehost::html("view-people"), "Posted runs for selected month: 0"));
}

}  // namespace
