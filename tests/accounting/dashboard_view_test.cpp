// The Dashboard and Owner Centre on a native page against the fake shop
// server: a refresh pulls other devices' changes and keeps every figure when
// the pull fails, the Owner Centre counts the server's open vouchers (and
// says when it cannot), and the finance export stamps a run only when its
// file was written, on demand or on schedule.
#include <gtest/gtest.h>

#include "accounting/dashboard_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// The native clock starts at 2027-01-01T00:00Z: 03:00 on 1 January in Nairobi.
json saleToday(long long invoice, double total, const char* pay = "Cash") {
  // The date is the instant at which the native clock starts, so the sale counts as today's. The
  // uid has the same form as the record id used when the server's copy is changed.
  return {{"invoice", invoice}, {"date", "2027-01-01T00:00:00.000Z"}, {"productId", 1}, {"productName", "Sugar"},
          {"qty", 1}, {"lineTotal", total}, {"invoiceTotal", total}, {"pay", pay}, {"kind", "sale"},
          {"uid", "sale-" + std::to_string(invoice)}};
}

// Each test gets a page with a signed-in Admin, one cash sale of 250 and its own fake server. The
// actions have to be registered before a test can dispatch them by name.
struct DashboardPageTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    DB()["settings"] = {{"shopName", "Mama Mboga"}, {"currency", "KSh"}, {"timeZone", "Africa/Nairobi"}};
    DB()["sales"] = json::array({saleToday(1001, 250)});
    server.install(10);
    registerDialogActions();
    registerDashboardActions();
    nativehost::runUntilIdle();
  }
  // The session is reached through a global accessor, so the role a test switched to would
  // otherwise carry over into the next one.
  void TearDown() override { session() = Session{}; }

  // Dispatches one action as a click or submit would and then moves the clock three seconds on, so
  // that its requests can finish. Tests that check time stamps depend on this step.
  void act(const std::string& kind, const std::string& name, const json& form = json::object()) {
    dispatchAction(kind, name, "{}", form.dump());
    nativehost::advance(3000);
  }
  std::string dialog() { return nativehost::html("modalRoot"); }
};

TEST_F(DashboardPageTest, RefreshPullsAnotherTillsSaleAndAFailedPullKeepsEveryFigure) {
  renderDashboard();
  EXPECT_TRUE(contains(nativehost::html("view-dashboard"), "KSh 250"));

  // The sale is put on the server alone. The page still shows 250 until the refresh fetches it,
  // and then 250 + 100 = 350.
  server.changeRecord("abc", "sales", "sale-1002", saleToday(1002, 100, "M-Pesa"));
  act("click", "dashboard-refresh");
  std::string refreshed = nativehost::html("view-dashboard");
  EXPECT_TRUE(contains(refreshed, "KSh 350")) << "today's sales hold the other till's sale";
  EXPECT_FALSE(contains(dialog(), "Could not refresh"));

  // From here on the pull fails. The whole markup is compared with the refreshed one, so even a
  // figure that was briefly cleared and not restored would show up.
  server.reachable = false;
  json salesBefore = DB()["sales"];
  act("click", "dashboard-refresh");
  EXPECT_EQ(nativehost::html("view-dashboard"), refreshed) << "every figure stays as it was";
  EXPECT_EQ(DB()["sales"], salesBefore);
  EXPECT_TRUE(contains(dialog(), "Could not refresh dashboard data."));

  closeModal();
  act("click", "owner-centre-refresh");
  EXPECT_TRUE(contains(dialog(), "Could not refresh centre data."));
  // The count is still 2, sales 1001 and 1002, so a failed pull in this view leaves the earlier
  // sales alone too.
  EXPECT_TRUE(contains(nativehost::html("view-owner-centre"), "2 transaction(s)"));
}

TEST_F(DashboardPageTest, OwnerCentreCountsTheServersOpenVouchersAndSaysWhenItCannot) {
  server.replies["/api/payables/vouchers"] = {
      200, json{{"vouchers", json::array({{{"status", "DRAFT"}}, {{"status", "SUBMITTED"}}, {{"status", "PAID"}}})}}.dump()};
  // The page is drawn at once with a loading text, and drawn again when the voucher answer
  // arrives. Of the three vouchers, the draft and the submitted one are open.
  renderOwnerCentre();
  EXPECT_TRUE(contains(nativehost::html("view-owner-centre"), "Loading…"));
  nativehost::advance(100);
  std::string centreHtml = nativehost::html("view-owner-centre");
  EXPECT_TRUE(contains(centreHtml, "0 procurement item(s) · 2 voucher(s) pending"));
  EXPECT_TRUE(contains(centreHtml, "Admin-only operating position for 2027-01-01"));
  // The redraw must not request the vouchers again, since each answer would then cause another
  // drawing and another request without end.
  std::size_t requests = nativehost::sentRequests().size();
  nativehost::advance(1000);
  EXPECT_EQ(nativehost::sentRequests().size(), requests) << "the drawing after the answer asks no more";

  // The count of 2 from the earlier answer is not kept after a failure: the row says the vouchers
  // are not loaded, and it alone needs review, hence 5 of 6.
  server.replies.erase("/api/payables/vouchers");  // the route is not there: 404
  act("click", "owner-centre-refresh");
  centreHtml = nativehost::html("view-owner-centre");
  EXPECT_TRUE(contains(centreHtml, "Could not load payment vouchers: Not found"));
  EXPECT_TRUE(contains(centreHtml, "0 procurement item(s) · vouchers not loaded"));
  EXPECT_TRUE(contains(centreHtml, "5/6 reviewed")) << "the voucher row reads Review";

  // The role is looked at when the view is drawn, so the change takes effect without loading the
  // page again.
  session().role = "Manager";
  renderOwnerCentre();
  EXPECT_TRUE(contains(nativehost::html("view-owner-centre"),
                       "The Owner Control Centre is available only to the shop Admin."));
}

TEST_F(DashboardPageTest, WorkbookExportStampsTheRunOnlyWhenTheWorkbookWasWritten) {
  // One cash sale of 250 gives the workbook a cashbook row; without a procurement entry, the CSV
  // later falls back to the cashbooks.
  DB()["journal"] = json::array({{{"date", "2027-01-01T00:00:00.000Z"}, {"ref", "INV-1001"}, {"event", "Sale"},
                                  {"lines", json::array({{{"account", "1000"}, {"debit", 250}, {"credit", 0}},
                                                         {{"account", "4000"}, {"debit", 0}, {"credit", 250}}})}}});
  struct Case {
    const char* name;
    bool writerLoads, writeFails;
    const char* message;
  };
  for (auto c : {Case{"no workbook writer", false, false, "could not load xlsx library"},
                 Case{"the writer throws", true, true, "the workbook could not be written"}}) {
    SCOPED_TRACE(c.name);
    // The case is captured by value because the loader stays installed after this turn of the loop
    // has ended.
    nativehost::setScriptLoader([c](const std::string&) { return c.writerLoads; });
    nativehost::setWorkbookWritesFail(c.writeFails);
    act("click", "finance-export-xlsx");
    EXPECT_TRUE(nativehost::downloads().empty());
    // A stamp without a file would make a scheduled export wait although nobody received the
    // figures.
    EXPECT_FALSE(DB()["settings"].contains("financeExportLastRun")) << "no run is recorded";
    EXPECT_TRUE(contains(lowerCased(dialog()), c.message));
    closeModal();
  }

  nativehost::setScriptLoader([](const std::string& name) { return name == "xlsx"; });
  nativehost::setWorkbookWritesFail(false);
  act("click", "finance-export-xlsx");
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  EXPECT_EQ(nativehost::downloads()[0].fileName, "tavoni-finance-2027-01-01.xlsx");
  // The fake host keeps the sheets as JSON text, which lets the test read single cells. Row 0 is
  // the header and column 3 the amount.
  json sheets = parseJson(nativehost::downloads()[0].content);
  EXPECT_EQ(sheets[0]["name"], "Cashbooks");
  EXPECT_EQ(sheets[0]["rows"][1][3], 250);
  EXPECT_EQ(sheets[1]["name"], "Procurement Ledger");
  // The two failed attempts moved the clock by three seconds each, so the third click happens at
  // second 6.
  EXPECT_EQ(DB()["settings"]["financeExportLastRun"], "2027-01-01T00:00:06.000Z");
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:settings"}])["financeExportLastRun"], "2027-01-01T00:00:06.000Z")
      << "the stamp reached the shop server";

  act("click", "finance-export-csv");
  ASSERT_EQ(nativehost::downloads().size(), 2u);
  EXPECT_EQ(nativehost::downloads()[1].fileName, "tavoni-cashbooks-2027-01-01.csv");
  EXPECT_EQ(nativehost::downloads()[1].mimeType, "text/csv");
}

TEST_F(DashboardPageTest, ScheduledExportRunsForTheAdminWhenDueAndTellsTheBadge) {
  // Saving the schedule runs no export itself: the last run stays null, which makes the first
  // scheduled check due immediately.
  act("submit", "finance-export-schedule", {{"enabled", "on"}, {"frequency", "weekly"}});
  EXPECT_TRUE(contains(dialog(), "Scheduled export enabled. Keep this POS tab open on the scheduled day."));
  EXPECT_EQ(DB()["settings"]["financeExportSchedule"],
            json({{"enabled", true}, {"frequency", "weekly"}, {"lastRun", nullptr}}));
  closeModal();

  nativehost::setScriptLoader([](const std::string&) { return true; });
  session().role = "Cashier";
  spawn(runScheduledFinanceExport());
  nativehost::advance(1000);
  EXPECT_TRUE(nativehost::downloads().empty()) << "only the Admin's page downloads it";

  // The failed attempt leaves the last run null, so the export stays due and the next check tries
  // again.
  session().role = "Admin";
  nativehost::setWorkbookWritesFail(true);
  spawn(runScheduledFinanceExport());
  nativehost::advance(1000);
  EXPECT_EQ(nativehost::html("syncBadge"), "Scheduled finance export failed");
  EXPECT_EQ(nativehost::attribute("syncBadge", "data-kind"), "error");
  EXPECT_TRUE(DB()["settings"]["financeExportSchedule"]["lastRun"].is_null());

  nativehost::setWorkbookWritesFail(false);
  spawn(runScheduledFinanceExport());
  nativehost::advance(1000);
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  EXPECT_EQ(nativehost::html("syncBadge"), "Scheduled finance export downloaded");
  EXPECT_EQ(nativehost::attribute("syncBadge", "data-kind"), "online");
  // A successful scheduled run writes one time into both places, the schedule and the stamp for
  // exports of any kind. Reading it as a string would throw if it were still null.
  std::string lastRun = DB()["settings"]["financeExportSchedule"]["lastRun"];
  EXPECT_EQ(DB()["settings"]["financeExportLastRun"], lastRun);

  // The second check comes a moment after the run, far inside the seven days, so the count stays
  // at one file.
  spawn(runScheduledFinanceExport());
  nativehost::advance(1000);
  EXPECT_EQ(nativehost::downloads().size(), 1u) << "not due again within the week";
}

}  // namespace
