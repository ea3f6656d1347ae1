// tests/admin/users_test.cpp: user administration on the native host: the
// state labels and the create checks as tables; then the Users tab and the
// users setup against the fake shop server: the shop state's users without
// controls until the list arrives, one list request at a time, the checks
// made before any request, a declined reset sending nothing, the temporary
// password shown once, and the setup's red load failure and its finish.
#include <gtest/gtest.h>

#include "admin/users.h"
#include "admin/users_view.h"
#include "core/actions.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "platform/host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// The fake host's start time is the fixed "now". One minute before it is a lock that has run out,
// and ten minutes after it is one still in force.
const double now = nativehost::kStartEpochMs;
const std::string past = isoTimestamp(now - 60000), future = isoTimestamp(now + 600000);

// Every row shares id 7 and the role Cashier, so tests tell users apart by name. An empty
// lockedUntil becomes JSON null, while other text goes in unchecked, which lets a case pass an
// unreadable lock such as "soon".
json user(const char* username, int active, int mustChange, const std::string& lockedUntil = "") {
  return {{"id", 7},
          {"username", username},
          {"role", "Cashier"},
          {"active", active},
          {"must_change_password", mustChange},
          {"locked_until", lockedUntil.empty() ? json(nullptr) : json(lockedUntil)}};
}

// The tab looks for inactive first, then a lock still running, then a password change that is due.
// The setup label takes no time argument and says nothing of locks, so a locked user with a
// temporary password reads "Locked" on the tab but "Temporary password" in the setup.
TEST(UserStateLabel, TheFirstStateThatAppliesOnTheTabAndInTheSetup) {
  struct Case { const char* name; json user; const char* tab; const char* setup; };
  for (const auto& c : {
           Case{"inactive and locked", user("a", 0, 1, future), "Inactive", "Inactive"},
           Case{"locked with a temporary password", user("a", 1, 1, future), "Locked", "Temporary password"},
           Case{"a lock in the past, temporary password", user("a", 1, 1, past), "Password change required",
                "Temporary password"},
           Case{"a lock in the past", user("a", 1, 0, past), "Active", "Active"},
           Case{"an unreadable lock", user("a", 1, 0, "soon"), "Active", "Active"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(userStateLabel(c.user, now), c.tab);
    EXPECT_EQ(registrationUserState(c.user), c.setup);
  }
}

// The checks give back either the request body or a refusal, without touching the server. A
// username of spaces counts as none, and the length is looked at once both fields are filled.
TEST(NewUserRequest, ChecksBeforeAnyRequest) {
  struct Case { const char* name; json form; const char* error; };
  for (const auto& c : {
           Case{"no username", {{"username", "  "}, {"password", "12345678"}}, "Enter a username and temporary password."},
           Case{"no password", {{"username", "a"}, {"password", ""}}, "Enter a username and temporary password."},
           Case{"7 characters", {{"username", "a"}, {"password", "1234567"}}, "Use a password with at least 8 characters."},
       }) {
    SCOPED_TRACE(c.name);
    auto refused = newUserRequest(c.form);
    // This must stop the test on a wrongly accepted form, because the next line reads the error,
    // which exists only on a refusal.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.error);
  }
  // A space and seven digits make exactly 8 characters. If the password were trimmed like the
  // username it would drop to 7 and be refused, so acceptance here shows that it is kept as typed.
  auto body = newUserRequest({{"username", " cashier1 "}, {"password", " 1234567"}, {"role", "Cashier"}});
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, json({{"username", "cashier1"}, {"password", " 1234567"}, {"role", "Cashier"}}))
      << "the name trimmed, the password as typed";
}

// Each test starts on a fresh page with an Admin session, no open dialog and one user in the shop
// state. That user's name has angle brackets so that missing escaping would show. Tests set
// replies on the fake server, run an action by name, then read the drawn HTML and the log of sent
// requests.
struct UsersScreens : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    server.install();
    closeModal();
    resetUsersForTests();
    registerDialogActions();
    registerUserActions();
    DB()["settings"] = json::object();
    DB()["users"] = json::array({{{"username", "<amina>"}, {"role", "Admin"}}});
  }
  void TearDown() override {
    closeModal();
    session() = Session{};
  }
  // Runs a click with its data and form passed as JSON text, then lets the pending work finish. A
  // reply given a delay through install still needs nativehost::advance afterwards.
  void act(const std::string& name, const json& data = json::object(), const json& form = json::object()) {
    dispatchAction("click", name, data.dump(), form.dump());
    nativehost::runUntilIdle();
  }
  // Gives empty text while no dialog is open, so markup left in modalRoot cannot satisfy a check.
  std::string modal() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
  // The address is matched as a part, so "/api/users" also counts "/api/users/7" and longer paths;
  // the method has to tell such requests apart.
  std::size_t sent(const std::string& method, const std::string& url) {
    std::size_t found = 0;
    for (const auto& request : nativehost::sentRequests())
      found += request.method == method && request.url.find(url) != std::string::npos;
    return found;
  }
  // Replies are stored by path alone, so this body answers both the GET for the list and the POST
  // that creates a user. Its "ok" lets it serve as a successful create too.
  void listOf(const std::vector<json>& users) {
    json body = {{"ok", true}, {"users", json::array()}};
    for (const json& user : users) body["users"].push_back(user);
    server.replies["/api/users"] = {200, body.dump()};
  }
};

TEST_F(UsersScreens, TheShopStatesUsersShowWithoutControlsUntilTheListArrives) {
  listOf({user("wanjiku", 1, 0, future), user("neema", 1, 1, past)});
  // The reply takes 500 ms of the host's clock, so the first drawing can be read before the list
  // is there.
  server.install(500);
  renderUsers();
  nativehost::runUntilIdle();
  std::string before = nativehost::html("view-users");
  EXPECT_TRUE(contains(before, "&lt;amina&gt;")) << before;
  EXPECT_TRUE(contains(before, "Admin · "));
  EXPECT_FALSE(contains(before, "data-id"));
  renderUsers();  // drawn again while the request runs
  nativehost::runUntilIdle();
  nativehost::advance(500);
  EXPECT_EQ(sent("GET", "/api/users"), 1u) << "one list request at a time";

  std::string list = nativehost::html("usersList");
  EXPECT_FALSE(contains(list, "amina"));
  // The lock is ten minutes past the host's start, which is shown as 03:10.
  EXPECT_TRUE(contains(list, "Locked until 2027-01-01 03:10")) << list;
  EXPECT_EQ(count(list, "data-action=\"user-unlock\""), 1u) << "a past lock offers no Unlock";
  EXPECT_TRUE(contains(list, "Password change required"));
  EXPECT_EQ(count(list, "<option value=\"Cashier\" selected"), 2u) << list;
  EXPECT_EQ(count(list, "Deactivate"), 2u);
}

TEST_F(UsersScreens, CreatingChecksFirstThenPostsAndAsksForTheListAnew) {
  listOf({});
  json form = {{"username", "cashier1"}, {"password", "1234567"}, {"role", "Cashier"}};
  act("user-create", {}, form);
  EXPECT_TRUE(contains(modal(), "Use a password with at least 8 characters."));
  act("box-ok");

  // Eight characters just pass the form checks, so the next attempt reaches the session check
  // instead of stopping at the password.
  form["password"] = "12345678";
  session().token.clear();
  act("user-create", {}, form);
  EXPECT_TRUE(contains(modal(), "Your admin session has expired. Please log in again."));
  act("box-ok");
  EXPECT_TRUE(nativehost::sentRequests().empty());

  session().token = "token-1";
  server.replies["/api/users"] = {409, R"({"error":"There is already a user named Cashier1 in this shop."})"};
  act("user-create", {}, form);
  EXPECT_TRUE(contains(modal(), "There is already a user named Cashier1 in this shop."));
  act("box-ok");

  listOf({user("cashier1", 1, 1)});
  act("user-create", {}, form);
  EXPECT_TRUE(contains(modal(), "User created. Give them the temporary password; they must change it at first login."));
  // Two posts are the refused 409 and the accepted one; the two earlier attempts never left the
  // page. The single GET below also shows that the refusal did not reload the list.
  EXPECT_EQ(sent("POST", "/api/users"), 2u);
  EXPECT_EQ(sent("GET", "/api/users"), 1u) << "the list asked anew after the change";
  EXPECT_TRUE(contains(nativehost::html("usersList"), "cashier1"));
}

TEST_F(UsersScreens, ADeclinedResetSendsNothingAndTheTemporaryPasswordIsShownOnce) {
  // The slash in the id has to be sent as %2F, or it would split the path into another segment.
  act("user-reset-password", {{"id", "a/b"}});
  EXPECT_TRUE(contains(modal(), "Reset this user password and sign out their existing sessions?"));
  act("box-cancel");
  EXPECT_TRUE(nativehost::sentRequests().empty());

  server.replies["/api/users/a%2Fb/reset-password"] = {200, R"({"ok":true,"temporaryPassword":"Xy7kPq2mRt9w"})"};
  listOf({user("wanjiku", 1, 1)});
  act("user-reset-password", {{"id", "a/b"}});
  act("box-ok");
  // Stops here if the post is missing, since the next line reads the first entry of the log. The
  // declined try sent nothing, so that entry is the reset.
  ASSERT_EQ(sent("POST", "/api/users/a%2Fb/reset-password"), 1u);
  EXPECT_EQ(nativehost::sentRequests()[0].body, "{}");
  EXPECT_TRUE(contains(modal(), "Temporary password for this user (show once):"));
  EXPECT_TRUE(contains(modal(), "Xy7kPq2mRt9w"));
  EXPECT_TRUE(contains(modal(), "They must change it at first login."));
  act("box-ok");
  EXPECT_FALSE(contains(nativehost::html("view-users") + nativehost::html("usersList"), "Xy7kPq2mRt9w"));
}

// The page's data arrives as text, and "0" or "1" must go out as a number. Bodies are parsed
// before comparing, so the order of keys does not matter.
TEST_F(UsersScreens, ARefusedChangeShowsTheServersWordsAndAnAcceptedOneReloads) {
  server.replies["/api/users/7"] = {409, R"({"error":"The shop must keep at least one active Admin."})"};
  act("user-activity", {{"id", "7"}, {"role", "Admin"}, {"active", "0"}});
  EXPECT_TRUE(contains(modal(), "The shop must keep at least one active Admin."));
  act("box-ok");
  ASSERT_EQ(sent("PATCH", "/api/users/7"), 1u);
  EXPECT_EQ(parseJson(nativehost::sentRequests()[0].body), json({{"role", "Admin"}, {"active", 0}}));

  server.replies["/api/users/7"] = {200, R"({"ok":true})"};
  server.replies["/api/users/7/unlock"] = {500, "{}"};
  listOf({});
  act("user-role", {{"id", "7"}, {"value", "Stock"}, {"active", "1"}});
  // Being the second request of the whole test, this also shows that the refused change before it
  // asked for no list.
  EXPECT_EQ(parseJson(nativehost::sentRequests().at(1).body), json({{"role", "Stock"}, {"active", 1}}));
  EXPECT_EQ(sent("GET", "/api/users"), 1u);
  act("user-unlock", {{"id", "7"}});
  // The 500 reply carries no error text, so the screen's own words are used.
  EXPECT_TRUE(contains(modal(), "Unlock failed"));
}

TEST_F(UsersScreens, TheUsersSetupListsLoadsOnceAndShowsAFailureInRed) {
  server.replies["/api/users"] = {403, R"({"error":"Only the shop Admin can manage users."})"};
  server.install(300);
  openUsersSetup();
  nativehost::runUntilIdle();
  EXPECT_FALSE(nativehost::hidden("onboardingScreen"));
  EXPECT_TRUE(nativehost::hidden("workspace"));
  std::string screen = nativehost::html("onboardingScreen");
  EXPECT_TRUE(contains(screen, "Users setup"));
  EXPECT_TRUE(contains(screen, "Only the owner/Admin account exists so far."));
  EXPECT_TRUE(contains(screen, "<option value=\"Manager\" selected"));
  EXPECT_FALSE(contains(screen, "value=\"Admin\""));
  EXPECT_FALSE(contains(screen, "value=\"Kitchen\""));
  // A second load while the first still waits for its 300 ms reply must send nothing, hence one
  // GET below.
  spawn(loadRegistrationUsers());
  nativehost::advance(300);
  EXPECT_EQ(sent("GET", "/api/users"), 1u);
  EXPECT_TRUE(contains(nativehost::html("usersSetupList"), "form-error\">Only the shop Admin can manage users."));

  listOf({user("neema", 1, 1)});
  server.install();
  session().token.clear();  // the setup has no session check of its own: the server answers
  act("setup-user-create", {}, {{"username", "neema"}, {"password", "12345678"}, {"role", "Manager"}});
  EXPECT_EQ(sent("POST", "/api/users"), 1u);
  EXPECT_TRUE(contains(modal(), "User created."));
  session().token = "token-1";
  act("box-ok");
  // The form asked for Manager but the server's list says Cashier, and the list decides what is
  // drawn.
  EXPECT_TRUE(contains(nativehost::html("usersSetupList"), "Cashier · Temporary password"));
}

// The two failures differ by one character. A 500 without words gives text that ends right before
// the next tag, hence the "<", while an unreachable server gives the sentence with a full stop.
TEST_F(UsersScreens, FinishingTheSetupReportsAFailureInAMessageBox) {
  server.replies["/api/users/setup-complete"] = {500, "{}"};
  act("users-setup-continue");
  EXPECT_TRUE(contains(modal(), "Could not save Users setup<")) << modal();
  act("box-ok");
  server.reachable = false;
  act("users-setup-continue");
  EXPECT_TRUE(contains(modal(), "Could not save Users setup.")) << modal();
}

}  // namespace
