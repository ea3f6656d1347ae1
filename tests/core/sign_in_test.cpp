// Signing in and out on the page, against a fake shop server.
#include <gtest/gtest.h>

#include <regex>

#include "admin/sign_in.h"
#include "admin/users_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Plays the sign-in page from the user's side: forms and clicks are dispatched as named actions,
// the fake server answers from a table of replies by address, and the checks read the resulting
// HTML, session, storage and requests. A login leads to a message on the card, a forced password
// change, the users setup or the workspace, depending on the reply. The session is held in memory
// and under a key for the shop in the window's storage, and for a till role on the device too,
// which is what the restore cases rely on.
const char* kSignedIn = R"({"token":"t-1","username":"amina","role":"Cashier","onboardingStatus":"SETUP_COMPLETED"})";

struct SignInTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=duka");
    // A dialog may still be open from before, here also because some cases call SetUp again for
    // every row of their table.
    closeModal();
    // Actions are found by name, so both sets have to be registered before a case can dispatch
    // login, a dialog's save or a click on the backdrop.
    registerDialogActions();
    registerSignInActions();
    server.install();
  }
  // The data belongs to the element that was acted on and the form to what the user typed; both
  // cross as JSON text. The clock then moves 3000 ms so that the requests have been answered when
  // the checks run.
  void submit(const std::string& action, const json& form, const json& data = json::object()) {
    dispatchAction("submit", action, data.dump(), form.dump());
    nativehost::advance(3000);
  }
  // The body of the latest request to `url`.
  std::string bodyOf(const std::string& url) {
    // Later matches overwrite earlier ones, so the latest request wins. The text stays empty if
    // the address was never requested.
    std::string body;
    for (const auto& request : nativehost::sentRequests())
      if (request.url == url) body = request.body;
    return body;
  }
  json loginBody() { return parseJson(bodyOf("/api/auth/login")); }
};

TEST_F(SignInTest, RefusalsShowTheirMessageAndLeaveNoSession) {
  struct Case { const char* name; json form; int status; const char* body; const char* message; };
  // The first row is paired with a successful reply: the form's own check must stop it, as a
  // request would sign the user in. The two rows for status 423 show that the server's text is
  // preferred to the built-in one.
  for (const auto& c : std::vector<Case>{
           {"empty password", {{"username", "amina"}, {"password", ""}}, 200, kSignedIn,
            "Please enter both username and password."},
           {"locked without text", {{"username", "amina"}, {"password", "x"}}, 423, "{}", "Account temporarily locked."},
           {"locked with text", {{"username", "amina"}, {"password", "x"}}, 423, R"({"error":"Locked for 9 minutes."})",
            "Locked for 9 minutes."},
           {"refused without text", {{"username", "amina"}, {"password", "x"}}, 401, "", "Unable to sign in."},
           {"server unreachable", {{"username", "amina"}, {"password", "x"}}, 0, "",
            "Unable to reach the server. Check your connection and try again."},
       }) {
    SCOPED_TRACE(c.name);
    // Status 0 in the table means no answer at all, which has to read differently from a refusal.
    server.reachable = c.status != 0;
    server.replies["/api/auth/login"] = {c.status, c.body};
    submit("login", c.form);
    // The expected text is escaped in the same way as the page's, since the message reaches the
    // card as HTML.
    EXPECT_EQ(nativehost::html("loginMessage"), escapeHtml(c.message));
    EXPECT_TRUE(session().token.empty());
    EXPECT_FALSE(host::sessionGet(sessionStorageKey()));
  }
}

TEST_F(SignInTest, SuccessTrimsTheNameKeepsThePasswordAndRemembersTheSession) {
  server.replies["/api/auth/login"] = {200, kSignedIn};
  server.kv[{"duka", "tavoni:users"}] = R"([{"username":"amina","role":"Cashier","passwordHash":"x"}])";
  submit("login", {{"username", "  amina "}, {"password", " pass word "}, {"shop", ""}});
  // The name loses its outer spaces, but spaces in a password are part of it and must arrive
  // untouched. The empty shop field falls back to duka from the page address.
  EXPECT_EQ(loginBody(), (json{{"shop", "duka"}, {"username", "amina"}, {"password", " pass word "}}));
  EXPECT_EQ(session().token, "t-1");
  EXPECT_EQ(session().role, "Cashier");
  EXPECT_TRUE(session().pendingRole.empty());
  // The key ends in the shop, so sessions of two shops do not mix. Just three fields are kept; the
  // onboarding status of the reply is not among them.
  EXPECT_EQ(parseJson(*host::sessionGet("tavoni:auth-session:duka")),
            (json{{"token", "t-1"}, {"username", "amina"}, {"role", "Cashier"}}));
  // The users are loaded as part of signing in, and the stored password hash is dropped on the way
  // into the page.
  EXPECT_EQ(DB()["users"], parseJson(R"([{"username":"amina","role":"Cashier"}])"));
  EXPECT_FALSE(nativehost::hidden("authScreen") && nativehost::hidden("workspace"));
  EXPECT_FALSE(nativehost::hidden("workspace"));
}

TEST_F(SignInTest, AShopOnTheCardIsJoinedOnlyOnceSignedInThere) {
  // The shop may be given as a whole address or as a bare code. Here %20 is decoded to a space,
  // which a code cannot contain, so Mama Duka becomes MamaDuka; a hyphen is kept.
  EXPECT_EQ(shopFromEntry("http://shop.example/?shop=Mama%20Duka&x=1"), "MamaDuka");
  EXPECT_EQ(shopFromEntry(" duka-2 "), "duka-2");
  host::localSet("tavoni:shopId", "duka", nullptr);
  server.replies["/api/auth/login"] = {401, R"({"error":"Invalid username or password"})"};
  submit("login", {{"username", "amina"}, {"password", "secret-1"}, {"shop", "dukka"}});
  // The mistyped shop goes into the request, but the page stays in duka: shop, device storage and
  // address change after a success. Switching earlier would leave the till in a shop that does not
  // exist.
  EXPECT_EQ(loginBody()["shop"], "dukka");
  EXPECT_EQ(shopId(), "duka");
  EXPECT_EQ(host::localGet("tavoni:shopId"), "duka");
  EXPECT_EQ(queryParameter(host::pageAddress(), "shop"), "duka");

  server.replies["/api/auth/login"] = {200, kSignedIn};
  // Now the reply is a success, and the shop is taken from the address that was typed, so the
  // request says other and the page moves there.
  submit("login", {{"username", "amina"}, {"password", "secret-1"}, {"shop", "http://h/?shop=other"}});
  EXPECT_EQ(loginBody()["shop"], "other");
  EXPECT_EQ(shopId(), "other");
  EXPECT_EQ(host::localGet("tavoni:shopId"), "other");
}

TEST_F(SignInTest, ForcedPasswordChangeChecksBeforeSendingAndThenEntersTheWorkspace) {
  // The token is already valid here, but the flag puts the dialog between the login and the
  // workspace.
  server.replies["/api/auth/login"] = {200, R"({"token":"t-1","username":"amina","role":"Cashier",
                                              "mustChangePassword":true,"onboardingStatus":"PROFILE"})"};
  server.replies["/api/auth/change-password"] = {200, "{}"};
  submit("login", {{"username", "amina"}, {"password", "temp-pass"}});
  EXPECT_NE(nativehost::html("modalRoot").find("Set a new password"), std::string::npos);
  dispatchAction("click", "modal-backdrop", "{}", "{}");  // cannot be dismissed
  EXPECT_TRUE(modalOpen());

  // Five characters, under the minimum of eight. The two fields match, so the length is the sole
  // reason for the refusal.
  submit("forced-password-save", {{"newPassword", "short"}, {"confirmPassword", "short"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Use at least 8 characters.");
  // Both are eleven characters long and differ in the case of the last letter, so the comparison
  // has to be exact.
  submit("forced-password-save", {{"newPassword", "long-enough"}, {"confirmPassword", "long-enougH"}});
  EXPECT_EQ(nativehost::html("dialogError"), "The passwords do not match.");
  submit("forced-password-save", {{"newPassword", "long-enough"}, {"confirmPassword", "long-enough"}});
  // The user is not asked for the temporary password again: the one typed at login is carried over
  // as currentPassword. The confirmation is left out of the request.
  EXPECT_EQ(parseJson(bodyOf("/api/auth/change-password")), (json{{"currentPassword", "temp-pass"}, {"newPassword", "long-enough"}}));
  EXPECT_FALSE(modalOpen());
  EXPECT_FALSE(nativehost::hidden("workspace"));
}

TEST_F(SignInTest, AnAdminWhoseShopNeedsItsUsersSetUpIsTakenThere) {
  // The button that finishes the setup belongs to the users view, whose actions the fixture does
  // not register.
  registerUserActions();
  // Straight from sign-in.
  server.replies["/api/auth/login"] = {200, R"({"token":"t-1","username":"amina","role":"Admin",
                                              "usersSetupRequired":true})"};
  server.replies["/api/users"] = {200, R"({"users":[]})"};
  submit("login", {{"username", "amina"}, {"password", "pass-word-1"}});
  EXPECT_TRUE(contains(nativehost::html("onboardingScreen"), "Users setup"));
  EXPECT_FALSE(nativehost::hidden("onboardingScreen"));
  EXPECT_TRUE(nativehost::hidden("workspace"));

  // After the forced change, when the server still asks for the setup.
  loadFreshPage("http://h/?shop=duka");
  server.install();
  server.replies["/api/auth/login"] = {200, R"({"token":"t-1","username":"amina","role":"Admin",
                                              "mustChangePassword":true,"usersSetupRequired":true})"};
  server.replies["/api/auth/change-password"] = {200, "{}"};
  // After the password change the setup question is put to the server again, and this reply sends
  // the Admin to the setup screen instead of the workspace.
  server.replies["/api/users/setup-status"] = {200, R"({"usersSetupRequired":true})"};
  submit("login", {{"username", "amina"}, {"password", "temp-pass"}});
  submit("forced-password-save", {{"newPassword", "long-enough"}, {"confirmPassword", "long-enough"}});
  EXPECT_TRUE(contains(nativehost::html("onboardingScreen"), "Users setup"));
  EXPECT_TRUE(nativehost::hidden("workspace"));

  // Finishing it opens the workspace.
  server.replies["/api/users/setup-complete"] = {200, R"({"ok":true})"};
  // Finishing is reported to the server first; the workspace replaces the setup screen once that
  // has been answered.
  dispatchAction("click", "users-setup-continue", "{}", "{}");
  nativehost::advance(3000);
  EXPECT_FALSE(nativehost::hidden("workspace"));
  EXPECT_TRUE(nativehost::hidden("onboardingScreen"));
}

TEST_F(SignInTest, ThePasswordDialogsNameEachFieldByItsCaptionAndOfferTheToggle) {
  dispatchAction("click", "change-my-password", "{}", "{}");
  nativehost::runUntilIdle();
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, "Change my password"));
  for (const char* id : {"dialog-current-password", "dialog-new-password", "dialog-confirm-password"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(contains(dialog, std::string("id=\"") + id + "-toggle\""));
  }
  EXPECT_TRUE(contains(dialog, R"(<label for="dialog-new-password">New password</label>)"));
  // Looks for a label whose text is followed by an input, button or span inside it. Such an
  // element would add its own words to the field's caption; a plain label runs straight into its
  // closing tag and does not match.
  EXPECT_FALSE(std::regex_search(dialog, std::regex("<label[^>]*>[^<]*<(input|button|span)")));

  // The first dialog has a toggle with the same id, so if it stayed open it could satisfy the last
  // check in place of the forced one.
  closeModal();
  server.replies["/api/auth/login"] = {200, R"({"token":"t-1","username":"amina","role":"Cashier",
                                              "mustChangePassword":true})"};
  submit("login", {{"username", "amina"}, {"password", "temp-pass"}});
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), R"(id="dialog-confirm-password-toggle")"));
}

TEST_F(SignInTest, RestoreTakesTheRecordOnlyWhenTheServerAcceptsIt) {
  struct Case { const char* name; const char* record; int probe; bool restored; const char* role; };
  for (auto c : {Case{"accepted, no role", R"({"token":"t","username":"amina","role":""})", 200, true, "Staff"},
                 Case{"accepted", R"({"token":"t","username":"amina","role":"Admin"})", 200, true, "Admin"},
                 Case{"no token", R"({"username":"amina","role":"Admin"})", 200, false, ""},
                 Case{"refused", R"({"token":"t","username":"amina","role":"Admin"})", 401, false, ""},
                 Case{"unreadable", "{oops", 200, false, ""}}) {
    SCOPED_TRACE(c.name);
    // Clearing the session in memory stands for a page that has just started, leaving the stored
    // record as the sole source.
    session() = Session{};
    host::sessionSet(sessionStorageKey(), c.record);
    // The dashboard request serves as the probe: its status decides whether the stored token still
    // counts.
    server.replies["/api/dashboard"] = {c.probe, "{}"};
    std::optional<bool> restored;
    spawn([](std::optional<bool>& out) -> Task<void> { out = co_await restoreAuthenticatedSession(); }(restored));
    nativehost::runUntilIdle();
    // The result is optional, so a restore that never finished fails here even in the rows that
    // expect false.
    EXPECT_EQ(restored, c.restored);
    // An empty role in an accepted record becomes Staff; in the refused rows the role stays empty,
    // which shows that nothing of the record was taken.
    EXPECT_EQ(session().role, c.role);
    // After a refusal the record is removed as well, otherwise the next start would try the same
    // dead token again.
    if (c.probe != 200) EXPECT_FALSE(host::sessionGet(sessionStorageKey()));
  }
}

// A till must survive a power blip: a till role's sign-in is kept on the
// device too, restored while the server is out of reach, and checked by the
// server's first answer; other roles sign in again.
TEST_F(SignInTest, ATillKeepsItsSignInThroughAPowerCutAndAnUnreachableServer) {
  // With windowKept the window's copy survives, as in a reload; without it just the device's copy
  // can help, as after a power cut. The Admin fails both ways: away from the server the record
  // cannot be checked, and after a power cut there is none.
  struct Case { const char* name; const char* role; bool windowKept, reachable; bool restored; };
  for (auto c : {Case{"a till after a reload, server away", "Cashier", true, false, true},
                 Case{"a till after a power cut, server away", "Cashier", false, false, true},
                 Case{"a till after a power cut, server back", "Cashier", false, true, true},
                 Case{"an Admin after a reload, server away", "Admin", true, false, false},
                 Case{"an Admin after a power cut", "Admin", false, true, false}}) {
    SCOPED_TRACE(c.name);
    // The framework calls SetUp once for the whole case, so each row calls it again to start
    // without the sign-in of the row before.
    SetUp();
    session() = Session{"t-1", "amina", c.role, ""};
    rememberAuthenticatedSession();
    // The copy on the device is left in place; it exists for a till role alone.
    if (!c.windowKept) host::sessionRemove(sessionStorageKey());
    session() = Session{};
    server.reachable = c.reachable;
    server.replies["/api/dashboard"] = {200, "{}"};
    std::optional<bool> restored;
    spawn([](std::optional<bool>& out) -> Task<void> { out = co_await restoreAuthenticatedSession(); }(restored));
    nativehost::runUntilIdle();
    EXPECT_EQ(restored, c.restored);
    EXPECT_EQ(session().token, c.restored ? "t-1" : "");
  }

  // The server answers at last: a session it ended signs the till out.
  for (int status : {200, 401}) {
    SCOPED_TRACE(status);
    SetUp();
    session() = Session{"t-1", "amina", "Cashier", ""};
    rememberAuthenticatedSession();
    server.reachable = false;
    // With the server away the till is signed in on trust, and the answer that settles it comes
    // later.
    spawn([]() -> Task<void> { co_await restoreAuthenticatedSession(); }());
    nativehost::runUntilIdle();
    // Status 0 means there was no answer. Treating it as a refusal would sign the till out in the
    // middle of an outage.
    spawn(checkRestoredSession(0));  // still away: nothing decided
    nativehost::runUntilIdle();
    EXPECT_EQ(session().token, "t-1");
    server.reachable = true;
    spawn(checkRestoredSession(status));
    nativehost::runUntilIdle();
    EXPECT_EQ(session().token, status == 401 ? "" : "t-1");
    // A 401 clears the device's copy too; if it stayed, the next restart without a server would
    // bring back a session that has ended.
    EXPECT_EQ(host::localGet(sessionStorageKey()).has_value(), status != 401);
  }
}

TEST_F(SignInTest, RecoveryRefusesBadInputBeforeAnyRequestAndFillsTheUsernameAfter) {
  server.replies["/api/auth/password-recovery/confirm"] = {200, R"({"username":"amina"})"};
  // The data stands for what the earlier recovery step left on the dialog, which the confirmation
  // has to pass on with the code.
  json data = {{"shop", "duka"}, {"identity", "0712345678"}, {"resetId", "r1"}};
  // One code is a digit short, the other has six characters but ends in a letter, so length and
  // content are both tested.
  for (const char* code : {"12345", "12345a"}) {
    submit("recovery-confirm", {{"code", code}, {"newPassword", "long-enough"}, {"confirmPassword", "long-enough"}}, data);
    EXPECT_EQ(nativehost::html("dialogError"), "Enter the 6-digit code and matching password of at least 8 characters.");
  }
  // Seven characters, one below the minimum, with a valid code. No request may have gone out after
  // any of the three refusals.
  submit("recovery-confirm", {{"code", "123456"}, {"newPassword", "1234567"}, {"confirmPassword", "1234567"}}, data);
  EXPECT_TRUE(nativehost::sentRequests().empty());

  submit("recovery-confirm", {{"code", " 123456 "}, {"newPassword", "long-enough"}, {"confirmPassword", "long-enough"}},
         data);
  // The code is sent without its outer spaces, and the confirmation is not sent at all since the
  // comparison was made on the page.
  EXPECT_EQ(parseJson(nativehost::sentRequests().back().body),
            (json{{"shop", "duka"}, {"identity", "0712345678"}, {"resetId", "r1"}, {"code", "123456"},
                  {"newPassword", "long-enough"}}));
  EXPECT_EQ(nativehost::html("loginMessage"), "Password reset successfully. Sign in with your new password.");
  // The name comes from the server's reply: the user may have identified themselves by phone
  // number, as here, and could not sign in with that.
  EXPECT_EQ(host::inputValue("login-username"), "amina");
}

TEST_F(SignInTest, SignOutEndsTheSessionAtOnceEvenWhenTheServerIsAway) {
  session() = Session{"t-1", "amina", "Admin", ""};
  rememberAuthenticatedSession();
  server.reachable = false;
  dispatchAction("click", "logout", "{}", "{}");
  // Checked before anything queued has run: the session and its stored record are gone as soon as
  // the click returns, whatever the server does.
  EXPECT_TRUE(session().token.empty());
  EXPECT_FALSE(host::sessionGet(sessionStorageKey()));
  nativehost::runUntilIdle();
  EXPECT_EQ(nativehost::sentRequests().back().url, "/api/auth/logout");
  // The request still carries the old token although the session is already empty, so the token
  // has to be taken before the session is cleared.
  EXPECT_EQ(nativehost::sentRequests().back().headers.at(0).second, "Bearer t-1");
  EXPECT_FALSE(nativehost::hidden("authScreen"));
  EXPECT_TRUE(nativehost::hidden("workspace"));
}

TEST(OwnerProfile, SlugsFromNames) {
  // A run of characters outside a-z and 0-9 becomes a single hyphen: the é, the spaces and the
  // ampersand together give one, and the slash gives another.
  EXPECT_EQ(slugFromName("Café & Bar 24/7", "abc"), "caf-bar-24-7");
  // Once the hyphens at the ends are dropped nothing is left, so the second argument is used. The
  // next line shows the limit: 60 letters are cut to 50.
  EXPECT_EQ(slugFromName("--", "abc"), "abc");
  EXPECT_EQ(slugFromName(std::string(60, 'a'), "abc").size(), 50u);
}

}  // namespace
