// The small facilities every screen uses: the busy overlay on the virtual
// clock, password toggles, the help widget and downloads.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/actions.h"
#include "core/busy.h"
#include "core/documents_out.h"
#include "core/help.h"
#include "core/password_fields.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/workspace.h"
#include "platform/native/native_host.h"
#include "tests/core/text_checks.h"

namespace {

// Exercises the small page facilities through the native host, whose virtual clock makes delays
// exact to the millisecond. Actions enter through dispatchAction, as events from the page do, and
// their effect is read back from the host as attributes, hidden marks and markup. SetUp resets the
// host before it hides the overlay and registers the actions, because a reset afterwards would
// undo the hiding. The busy count, the session and the sign-in message live outside the fixture,
// so tests that change them put them back at the end.
struct FacilitiesTest : ::testing::Test {
  void SetUp() override {
    nativehost::reset();
    host::setHidden("busyOverlay", true);  // as the page starts
    registerWorkspaceActions();
  }
  // The data travels as JSON text. Running the queue finishes immediate work but leaves timed
  // work, such as hiding a password again, to the tests that advance the clock.
  void act(const char* kind, const std::string& action, const json& data) {
    dispatchAction(kind, action, data.dump(), "{}");
    nativehost::runUntilIdle();
  }
};

TEST_F(FacilitiesTest, BusyOverlayWaits180MsAndNests) {
  showBusy("Saving sale…");
  nativehost::advance(179);
  EXPECT_TRUE(nativehost::hidden("busyOverlay"));  // short operations never show it
  // A second caller at 179 ms does not restart the delay: the overlay appears 1 ms later, at 180
  // ms after the first call. It shows the default text of the newer call, not "Saving sale…".
  showBusy();
  nativehost::advance(1);
  EXPECT_FALSE(nativehost::hidden("busyOverlay"));
  EXPECT_TRUE(contains(nativehost::html("busyOverlay"), "Working…"));

  hideBusy();
  EXPECT_FALSE(nativehost::hidden("busyOverlay"));  // one caller is still busy
  hideBusy();
  EXPECT_TRUE(nativehost::hidden("busyOverlay"));
  hideBusy();  // one too many: the count stays at zero

  showBusy();
  showBusy();
  hideBusy();
  nativehost::advance(180);
  EXPECT_FALSE(nativehost::hidden("busyOverlay"));  // a count gone below zero would have hidden it
  hideBusy();
  EXPECT_TRUE(nativehost::hidden("busyOverlay"));

  showBusy();
  hideBusy();
  nativehost::advance(500);
  EXPECT_TRUE(nativehost::hidden("busyOverlay"));  // the pending delay was cancelled
  // A timer left behind could show the overlay later with nobody busy, so the queue must be empty
  // and not merely the overlay hidden.
  EXPECT_EQ(nativehost::pendingTimers(), 0u);
}

TEST_F(FacilitiesTest, WithBusyHidesAfterAFailureAndPassesItOn) {
  // Fails only after 400 ms, well past the 180 ms delay, so the overlay is really on show when the
  // exception comes.
  auto failing = []() -> Task<int> {
    co_await delay(400);
    throw std::runtime_error("server said no");
  };
  std::string caught;
  // The exception is caught inside the spawned coroutine and its text handed out by reference, so
  // caught must live until the clock has run past the failure.
  spawn([](auto operation, std::string& out) -> Task<void> {
    try {
      co_await withBusy("Posting…", operation());
    } catch (const std::runtime_error& e) {
      out = e.what();
    }
  }(failing, caught));
  // At 300 ms the operation is still running and the overlay is visible. The next 100 ms reach the
  // failure, which must hide the overlay and still get to the caller.
  nativehost::advance(300);
  EXPECT_FALSE(nativehost::hidden("busyOverlay"));
  nativehost::advance(100);
  EXPECT_EQ(caught, "server said no");
  EXPECT_TRUE(nativehost::hidden("busyOverlay"));

  showBusy();  // the count is back at zero: one hide ends it
  hideBusy();
  nativehost::advance(180);
  EXPECT_TRUE(nativehost::hidden("busyOverlay"));
}

TEST_F(FacilitiesTest, ShownPasswordHides15SecondsAfterTheLastToggleOrKey) {
  // The id given here is the key to everything below: the actions name it as their field, and the
  // button's id is the same with "-toggle" added.
  std::string markup = passwordField("Password", "login-password", "password", "current-password").str();
  EXPECT_TRUE(contains(markup, R"(type="password")"));
  EXPECT_TRUE(contains(markup, R"(aria-label="Show password")"));
  // The caption alone names the field: the toggle's glyph is outside the label.
  EXPECT_TRUE(contains(markup, R"(<label for="login-password">Password</label>)"));
  EXPECT_LT(markup.find("</label>"), markup.find("👁"));

  act("click", "toggle-password", {{"field", "login-password"}});
  EXPECT_EQ(nativehost::attribute("login-password", "type"), "text");
  EXPECT_EQ(nativehost::attribute("login-password-toggle", "aria-label"), "Hide password");
  EXPECT_EQ(nativehost::attribute("login-password-toggle", "aria-pressed"), "true");
  // Focus returns to the field, so typing can go on after the button was pressed.
  EXPECT_EQ(nativehost::focused(), "login-password");

  nativehost::advance(10000);
  // The key comes 10 seconds after the toggle and starts the 15 seconds again. At 14999 ms more,
  // 24999 after the toggle, the text is still visible; one further millisecond hides it.
  act("input", "password-typed", {{"field", "login-password"}, {"value", "s3cret"}});
  nativehost::advance(14999);
  EXPECT_EQ(nativehost::attribute("login-password", "type"), "text");
  nativehost::advance(1);
  EXPECT_EQ(nativehost::attribute("login-password", "type"), "password");
  EXPECT_EQ(nativehost::attribute("login-password-toggle", "aria-label"), "Show password");
  EXPECT_EQ(nativehost::attribute("login-password-toggle", "aria-pressed"), "false");

  act("click", "toggle-password", {{"field", "login-password"}});
  act("click", "toggle-password", {{"field", "login-password"}});  // hidden again at once
  EXPECT_EQ(nativehost::attribute("login-password", "type"), "password");
  // Hiding by hand must also cancel the timer, otherwise it would run on for a password that is
  // already hidden.
  EXPECT_EQ(nativehost::pendingTimers(), 0u);
}

TEST(HelpText, TopicsAreLookedUpInLowerCaseWithTheSignInTextAsFallback) {
  struct Case { const char* topic; const char* starts; };
  // "SHOP" and "Pos" show that case is ignored. "dashboard" and the empty topic have no text of
  // their own and give the sign-in text.
  for (auto c : {Case{"login", "Enter the shop link or shop ID"}, Case{"SHOP", "Choose Create shop"},
                 Case{"Pos", "Open POS, select an item"}, Case{"kitchen", "Kitchen is available for hospitality"},
                 Case{"settings", "Use Settings for shop profile"}, Case{"dashboard", "Enter the shop link"},
                 Case{"", "Enter the shop link"}}) {
    SCOPED_TRACE(c.topic);
    // rfind with position 0 can match only at the very beginning, so a result of 0 means that the
    // text starts with the expected words.
    EXPECT_EQ(helpText(c.topic).rfind(c.starts, 0), 0u);
  }
}

struct HelpTest : FacilitiesTest {
  void SetUp() override {
    // The base SetUp comes first because it resets the host; the help markup that startHelpWatch
    // puts on the page would otherwise be lost.
    FacilitiesTest::SetUp();
    resetStateForTests();
    setLoginMessage("");
    startHelpWatch();
  }
};

TEST_F(HelpTest, ToggleOpensThePanelOnTheActiveTabAndTopicButtonsSwitchText) {
  EXPECT_TRUE(contains(nativehost::html("helpWidget"), "Need help?"));
  EXPECT_TRUE(contains(nativehost::html("helpWidget"), "Choose an action and I’ll point you to the next step."));
  // The session is set before the tab bar is built and a tab is chosen, so the workspace is opened
  // as a signed-in cashier would see it.
  session() = Session{"token", "amina", "Cashier", ""};
  showWorkspace();
  buildTabbar();
  switchTab("pos");

  act("click", "toggle-help", json::object());
  EXPECT_FALSE(nativehost::hidden("helpPanel"));
  EXPECT_EQ(nativehost::attribute("helpToggle", "aria-expanded"), "true");
  // Opening the panel picks the topic from the active tab, here "pos". The topic button afterwards
  // changes the text while the panel stays open.
  EXPECT_EQ(nativehost::html("helpText"), escapeHtml(helpText("pos")));
  act("click", "show-help", {{"topic", "settings"}});
  EXPECT_EQ(nativehost::html("helpText"), escapeHtml(helpText("settings")));
  act("click", "toggle-help", json::object());
  EXPECT_TRUE(nativehost::hidden("helpPanel"));
  // The session outlives the test, so it is emptied to keep later tests from starting signed in.
  session() = Session{};
}

TEST_F(HelpTest, ASignInErrorNeverOpensThePanelByItselfButIsItsTopicWhenAsked) {
  setLoginMessage("Wrong <password>");
  EXPECT_EQ(nativehost::html("loginMessage"), "Wrong &lt;password&gt;");
  // Ten seconds on the virtual clock give a delayed opening time to happen, so the check covers
  // more than the moment of the error.
  nativehost::advance(10000);
  EXPECT_TRUE(nativehost::hidden("helpPanel")) << "it would cover the sign-in buttons";

  act("click", "toggle-help", json::object());
  EXPECT_FALSE(nativehost::hidden("helpPanel"));
  // No tab has been chosen in this test, and the open message leads to the sign-in topic.
  EXPECT_EQ(nativehost::html("helpText"), escapeHtml(helpText("login")));
  closeHelp();
  EXPECT_TRUE(nativehost::hidden("helpPanel"));
  EXPECT_EQ(nativehost::attribute("helpToggle", "aria-expanded"), "false");
  setLoginMessage("");
}

TEST_F(FacilitiesTest, DownloadAndPrintGoThroughTheHost) {
  // Without a third argument the type is application/json; the CSV file has to name its own.
  downloadTextFile("backup.json", R"({"sales":[]})");
  downloadTextFile("sales.csv", "a,b\n", "text/csv");
  ASSERT_EQ(nativehost::downloads().size(), 2u);
  EXPECT_EQ(nativehost::downloads()[0].fileName, "backup.json");
  EXPECT_EQ(nativehost::downloads()[0].mimeType, "application/json");
  EXPECT_EQ(nativehost::downloads()[0].content, R"({"sales":[]})");
  EXPECT_EQ(nativehost::downloads()[1].mimeType, "text/csv");

  // The document reaches the host unchanged, as the comparison of the whole text below shows.
  EXPECT_TRUE(printDocument("<html><title>Payslip</title></html>", PrintSize::Payslip));
  ASSERT_EQ(nativehost::printedDocuments().size(), 1u);
  EXPECT_EQ(nativehost::printedDocuments()[0], "<html><title>Payslip</title></html>");
}

}  // namespace
