// The "Statutory rules" sub-view on a native page with a fake shop server:
// the rows' texts and order, the preview block, a version saved and then
// replaced under its date, and refusals (the page's own and the server's)
// shown in the dialog, never as saved. A source is a link only when it is a
// web address.
#include "people/payroll_rules_view.h"

#include <gtest/gtest.h>

#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// The page, the shop data, the session and the screen state live outside the fixture, so each test
// starts by loading a fresh page and resetting them. The tests then work through dispatched
// actions and read the result from the page's HTML, the shop data or the fake server.
struct PayrollRulesViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    peopleScreen() = PeopleScreen{};
    peopleScreen().subview = "rules";
    server.install(10);
    registerDialogActions();
    registerPeopleActions();
    nativehost::runUntilIdle();
    // The session has to be in place before the drawing below, because the rows offer editing by
    // role: HR gets the buttons, a Cashier does not.
    session() = Session{"token-1", "amina", "HR", ""};
    renderPeople();
  }
  void TearDown() override { session() = Session{}; }

  // Passes data and form as JSON text, which is how actions take them, then moves the host's clock
  // on so that what the action started can finish before the test looks.
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
  // Reads the open box first and presses OK after, since OK closes it. Call it once per box and
  // keep the text if it is needed twice.
  std::string answer() {
    std::string box = nativehost::html("modalRoot");
    act("submit", "box-ok", json::object());
    return box;
  }
  // Returns copies of all versions with this id, so a save that added a second one instead of
  // replacing the first shows up as a size of 2.
  std::vector<json> versionsOf(const std::string& id) {
    std::vector<json> found;
    for (const json& version : DB()["payrollRules"])
      if (version["id"] == id) found.push_back(version);
    return found;
  }
  // Opens the editor on the 2023 version but enters the date 2026-07-01. A version's id is its
  // code and its date, so the result is PAYE-2026-07-01 and the 2023 version stays as the starting
  // point for the next call.
  void savePaye(const std::string& relief) {
    act("click", "payroll-rule-edit", {{"code", "PAYE"}, {"id", "PAYE-2023-07-01"}});
    act("submit", "payroll-rule-save", {{"code", "PAYE"}, {"id", "PAYE-2023-07-01"}},
        {{"effectiveFrom", "2026-07-01"}, {"personalRelief", relief}});
  }
};

TEST_F(PayrollRulesViewTest, RowsAreByCodeNewestFirstWithTheirFigures) {
  std::string view = nativehost::html("view-people");
  struct Row {
    const char* heading;
    const char* detail;
  };
  // Where the row before was found. Each heading must lie further on than the last, which checks
  // the order without depending on the markup between rows.
  std::size_t previous = 0;
  // The two NSSF rows pin the order within one code: 2026-02-01 comes before 2025-02-01.
  for (Row row : {Row{"Affordable Housing Levy · effective 2024-03-19",
                      "Employee 1.50% · Employer 1.50% · KRA Affordable Housing Levy notice"},
                  Row{"NSSF · effective 2026-02-01",
                      "Employee 6.00% · Employer 6.00% · cap/base KSh 108,000 · NSSF Year 4 (2026) notice"},
                  Row{"NSSF · effective 2025-02-01",
                      "Employee 6.00% · Employer 6.00% · cap/base KSh 72,000 · NSSF Year 3 (2025) notice"},
                  Row{"PAYE · effective 2023-07-01", "relief KSh 2,400 · KRA PAYE page"},
                  Row{"SHA / SHIF · effective 2024-03-08",
                      "Employee 2.75% · minimum KSh 300 · Social Health Insurance Regulations"}}) {
    SCOPED_TRACE(row.heading);
    std::size_t at = view.find(std::string("<strong>") + row.heading + "</strong>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, previous);
    previous = at;
    // The search starts at the row's own heading, so a detail from an earlier row cannot match.
    // The angle brackets make the text the whole content of its element, so an added or missing
    // figure fails too.
    EXPECT_TRUE(contains(view.substr(at), std::string(">") + row.detail + "<"));
  }
  EXPECT_EQ(count(view, ">Edit version</button>"), 5u);
  EXPECT_TRUE(contains(view, "It does not submit iTax, NSSF, SHA, or Housing Levy returns automatically."));

  // Figures the rule lacks are left out rather than shown as zero: there is no employer rate, cap
  // or relief here. The fraction 0.015 is shown as 1.50%, and a rule without a source label gets a
  // general one.
  json bare = {{"code", "AHL"}, {"effectiveFrom", "2025-01-01"}, {"employeeRate", 0.015}};
  EXPECT_EQ(payrollRuleDetail(bare, json::object()), "Employee 1.50% · Configured source");
  json empty = {{"payrollRules", json::array()}};
  EXPECT_TRUE(contains(renderStatutoryRules(empty, peopleScreen())[0].card.str(), "No rules configured."));
}

TEST_F(PayrollRulesViewTest, ThePreviewShowsTheEightFiguresInOrder) {
  // On 50,000 the deductions are NSSF 6% = 3,000, SHIF 2.75% = 1,375 and housing levy 1.5% = 750,
  // together 5,125. That leaves 44,875 taxable, and less PAYE of 5,845.85 a net pay of 39,029.15.
  // The employer's part is 3,000 + 750 = 3,750.
  std::string block = payrollSummaryHtml(calculatePayroll(defaultPayrollRules(), 50000, "2026-02-01"), json::object()).str();
  std::size_t previous = 0;
  for (const char* figure : {"Gross pay</span> <strong>KSh 50,000", "Taxable pay</span> <strong>KSh 44,875",
                             "PAYE</span> <strong>KSh 5,845.85", "NSSF employee</span> <strong>KSh 3,000",
                             "SHA / SHIF</span> <strong>KSh 1,375", "Housing levy employee</span> <strong>KSh 750",
                             "Net wages payable</span> <strong>KSh 39,029.15",
                             "Employer NSSF + AHL</span> <strong>KSh 3,750"}) {
    std::size_t at = block.find(figure);
    ASSERT_NE(at, std::string::npos) << figure;
    EXPECT_GT(at, previous) << figure;
    previous = at;
  }
}

TEST_F(PayrollRulesViewTest, ASavedVersionIsStoredAndSavingItsDateAgainReplacesIt) {
  act("click", "payroll-rule-edit", {{"code", "NSSF"}, {"id", "NSSF-2026-02-01"}});
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, "New NSSF rule version"));
  // The dialog is filled from the version it was opened on, with the rate in percent. The employee
  // cap fits the other two figures: 6% of 108,000 is 6,480.
  for (const char* field : {"name=\"effectiveFrom\" type=\"date\" value=\"2026-02-01\"", "name=\"employeeRate\"",
                            "value=\"6\"", "name=\"upperLimit\"", "value=\"108000\"", "name=\"capEmployee\"",
                            "value=\"6480\""})
    EXPECT_TRUE(contains(dialog, field)) << field;
  EXPECT_FALSE(contains(dialog, "personalRelief"));
  closeModal();

  savePaye("2500");
  EXPECT_TRUE(contains(answer(), "New statutory rule version saved."));
  ASSERT_EQ(versionsOf("PAYE-2026-07-01").size(), 1u);
  // The form sends the text "2500", but the version holds a number; a stored string would not
  // compare equal here.
  EXPECT_EQ(versionsOf("PAYE-2026-07-01")[0]["personalRelief"], 2500);
  EXPECT_EQ(versionsOf("PAYE-2026-07-01")[0]["updatedBy"], "amina");
  // The form gave only a date and a relief, so the source label must have been carried over from
  // the version that was edited.
  EXPECT_TRUE(contains(nativehost::html("view-people"), "relief KSh 2,500 · KRA PAYE page"));
  // Parses the server's stored copy anew on each call, so the same check serves after the second
  // save as well.
  auto stored = [this] { return parseJson(server.kv[{"abc", "tavoni:payrollRules"}]); };
  ASSERT_TRUE(stored().is_array());
  EXPECT_EQ(stored().back()["id"], "PAYE-2026-07-01");

  // The same code and date give the same id, so this save must overwrite the version above and
  // leave exactly one.
  savePaye("2600");
  EXPECT_TRUE(contains(answer(), "New statutory rule version saved."));
  ASSERT_EQ(versionsOf("PAYE-2026-07-01").size(), 1u);
  EXPECT_EQ(versionsOf("PAYE-2026-07-01")[0]["personalRelief"], 2600);
  EXPECT_EQ(stored().back()["personalRelief"], 2600);
}

TEST_F(PayrollRulesViewTest, ARefusedVersionIsToldInTheDialogAndNotKept) {
  std::size_t before = DB()["payrollRules"].size();
  // A rate is typed in percent, so "600" means 600% and is over the limit. The page refuses it by
  // itself, and the message names the version by the new date, not by the one that was opened.
  act("click", "payroll-rule-edit", {{"code", "NSSF"}, {"id", "NSSF-2026-02-01"}});
  act("submit", "payroll-rule-save", {{"code", "NSSF"}, {"id", "NSSF-2026-02-01"}},
      {{"effectiveFrom", "2026-07-01"}, {"employeeRate", "600"}, {"employerRate", "6"}});
  EXPECT_EQ(nativehost::html("dialogError"),
            "The payroll rule version NSSF-2026-07-01: the employee rate must be from 0 % to 100 %.");
  EXPECT_TRUE(modalOpen());
  // Nothing was sent, so this refusal cannot have come from the server.
  EXPECT_TRUE(server.syncBatches.empty());

  // This time the input passes the page's own check and the server turns it down. The page then
  // has to drop the version again, or it would show a rule the shop never accepted.
  server.refusals["payrollRules"] = "The payroll rule version PAYE-2026-07-01: refused by the shop.";
  savePaye("2500");
  EXPECT_TRUE(contains(nativehost::html("dialogError"), "refused by the shop")) << nativehost::html("dialogError");
  EXPECT_TRUE(modalOpen());
  EXPECT_FALSE(contains(nativehost::html("modalRoot"), "New statutory rule version saved."));
  EXPECT_TRUE(versionsOf("PAYE-2026-07-01").empty());
  EXPECT_EQ(DB()["payrollRules"].size(), before);
}

TEST_F(PayrollRulesViewTest, ASourceIsALinkOnlyWhenItIsAWebAddress) {
  act("click", "payroll-rule-edit", {{"code", "PAYE"}, {"id", "PAYE-2023-07-01"}});
  EXPECT_TRUE(contains(nativehost::html("modalRoot"),
                       "<a href=\"https://www.kra.go.ke/individual/filing-paying/types-of-taxes/paye\" target=\"_blank\" "
                       "rel=\"noopener noreferrer\">KRA PAYE page</a>"));
  closeModal();

  // A copy of a stored rule with its own id and date, so that it can be opened next to the others.
  json stored = DB()["payrollRules"][0];
  stored["id"] = "PAYE-2020-01-01";
  stored["effectiveFrom"] = "2020-01-01";
  stored["sourceUrl"] = "javascript:alert(1)";
  // Without a label the dialog falls back to "Official source", which must appear as plain text
  // because the address is no web address.
  stored.erase("sourceLabel");
  DB()["payrollRules"].push_back(stored);
  act("click", "payroll-rule-edit", {{"code", "PAYE"}, {"id", "PAYE-2020-01-01"}});
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, "Source: Official source")) << dialog;
  EXPECT_FALSE(contains(dialog, "javascript:"));
}

TEST_F(PayrollRulesViewTest, RolesThatMayNotWriteTheRulesGetNoEditing) {
  session() = Session{"token-1", "juma", "Cashier", ""};
  // The fixture drew the page for HR; only a new drawing reflects the Cashier.
  renderPeople();
  EXPECT_FALSE(contains(nativehost::html("view-people"), "Edit version"));
  // Sends the action although no button offers it: the action checks the role itself and does not
  // rely on the button being hidden.
  act("click", "payroll-rule-edit", {{"code", "PAYE"}, {"id", "PAYE-2023-07-01"}});
  EXPECT_TRUE(contains(answer(), "may not change the statutory rules"));
}

}  // namespace
