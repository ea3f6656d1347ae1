// tests/server/auth_server_test.cpp: sign-in, sessions, password change and
// recovery, the session probe and the branch list, against the real binary.
// SetUp seeds two shops and their users with passwords; a raw connection to
// the server's database plays the clock (expiries, locks) and reads what a
// stolen file or the operator would see (the outbox).
#include <regex>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

const std::string aminaPassword = "Mama Njeri 2024", wanjikuPassword = "till-pass-01", barakaPassword = "baraka-pass";
// Compared as a whole body, so an extra field that told one failure from another would fail the
// test.
const json wrongCredentials = {{"error", "Incorrect username or password."}};
// The one answer for a code that is wrong, expired, used, out of attempts or sent to another
// identity, and for a reset id handed out when nobody matched.
const json invalidCode = {{"error", "The code is invalid or expired."}};

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Accepts exactly 64 lowercase hex digits, with nothing before or after them. The type is tested
// first because get<std::string>() throws on a missing or non-string value.
bool isToken(const json& value) {
  return value.is_string() && std::regex_match(value.get<std::string>(), std::regex("[0-9a-f]{64}"));
}

// Tests act over HTTP through the helpers below, then use sql() and column() on the same database
// to move time or look behind the answer. Most helpers record a failed expectation and return an
// empty value, so the test runs on to its own checks.
class AuthServer : public ShopServer {
protected:
  void SetUp() override {
    ShopServer::SetUp();
    fs::create_directories(data);
    {
      // The store is opened before the server has run, so its directory is made first. The braces
      // end this handle's life before start().
      auto store = openStore((data / "tavoni.db").string());
      ASSERT_TRUE(store) << store.error().message;
      // amina has both a phone and an email, which the recovery tests need to reach one user by
      // two identities. The other two users have a phone alone, and baraka lives in the second
      // shop to test that shops stay apart.
      ASSERT_TRUE(createShop(**store, {"duka_a", "Duka A", "grocery"},
                             seededUser("duka_a", "amina", "Admin", aminaPassword, "254712345678", "amina@duka.ke")));
      ASSERT_TRUE(createUser(**store, seededUser("duka_a", "wanjiku", "Cashier", wanjikuPassword, "254722000111")));
      ASSERT_TRUE(createShop(**store, {"duka_b", "Duka B", std::nullopt},
                             seededUser("duka_b", "baraka", "Admin", barakaPassword, "254733000222")));
    }
    start();
  }

  // An empty token sends no Authorization header at all, which is how the tests make a request
  // without a session.
  httplib::Result post(const std::string& path, const json& body, const std::string& token = "") {
    return client().Post(path, token.empty() ? httplib::Headers{} : bearer(token), body.dump(), "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token) { return client().Get(path, bearer(token)); }

  httplib::Result login(const std::string& shop, const std::string& username, const std::string& password) {
    return post("/api/auth/login", {{"shop", shop}, {"username", username}, {"password", password}});
  }
  // For sign-ins that must succeed. Tests that expect a refusal call login() and look at the
  // status themselves.
  std::string signIn(const std::string& shop, const std::string& username, const std::string& password) {
    auto result = login(shop, username, password);
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
    return result ? bodyOf(result).value("token", "") : "";
  }
  // Tells whether a token still opens a session: 200 if so, 401 if not, and 0 when the server gave
  // no answer. A probe counts as use, so it also moves the session's expiry on.
  int probe(const std::string& token) {
    auto result = get("/api/dashboard", token);
    return result ? result->status : 0;
  }

  // The two halves of a recovery come by different ways: the reset id in the HTTP answer, the code
  // in the message handed on. Confirming needs both.
  struct Recovery {
    std::string resetId, code;
  };
  // Starts a recovery and takes the code from the newest message handed on.
  Recovery requestRecovery(const std::string& shop, const std::string& identity) {
    auto result = post("/api/auth/password-recovery/request", {{"shop", shop}, {"identity", identity}});
    EXPECT_TRUE(result && result->status == 200);
    auto delivered = readFile(data / "outbox.log");
    std::smatch code;
    // The search starts at the last '{' in the file, which opens the newest message, so an older
    // code is not picked up. The lookahead wants a full stop after the six digits: in the
    // recipient "254712345678" the last six digits are followed by a quote and do not match. The
    // match holds iterators into delivered, which must outlive it.
    std::regex_search(delivered.cbegin() + delivered.rfind('{', delivered.size() - 2), delivered.cend(), code,
                      std::regex("[0-9]{6}(?=\\.)"));
    // Without a match the code is empty, which the tests catch by asserting a length of 6.
    return {result ? bodyOf(result).value("resetId", "") : "", code.empty() ? "" : code.str()};
  }
  // The code is passed apart from the recovery so that a test can send a wrong one with a genuine
  // reset id. The shop is fixed to duka_a.
  httplib::Result confirmRecovery(const std::string& identity, const Recovery& recovery, const std::string& code,
                                  const std::string& newPassword = "a-new-password") {
    return post("/api/auth/password-recovery/confirm", {{"shop", "duka_a"},
                                                        {"identity", identity},
                                                        {"resetId", recovery.resetId},
                                                        {"code", code},
                                                        {"newPassword", newPassword}});
  }
};

TEST_F(AuthServer, SignInTrimsTheUsernameAndAnswersWhatThePageReads) {
  auto result = login("duka_a", "  wanjiku\t", wanjikuPassword);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200) << result->body;
  auto body = bodyOf(result);
  EXPECT_TRUE(isToken(body["token"])) << body;
  // The token differs at each sign-in, so it is checked for its form and then removed; the rest
  // can be compared whole.
  body.erase("token");
  EXPECT_EQ(body, json({{"username", "wanjiku"},
                        {"role", "Cashier"},
                        {"mustChangePassword", false},
                        {"onboardingStatus", "SETUP_COMPLETED"},
                        {"usersSetupRequired", false}}));

  // Read from the answer again, since body has lost its token.
  auto token = bodyOf(result)["token"].get<std::string>();
  auto dashboard = get("/api/dashboard", token);
  ASSERT_TRUE(dashboard);
  EXPECT_EQ(dashboard->status, 200);
  EXPECT_EQ(bodyOf(dashboard), json({{"username", "wanjiku"}, {"role", "Cashier"}}));
  EXPECT_EQ(bodyOf(get("/api/users/setup-status", token)), json({{"usersSetupRequired", false}}));

  // The password is taken as typed, blanks included.
  EXPECT_EQ(login("duka_a", "wanjiku", " " + wanjikuPassword)->status, 401);
}

TEST_F(AuthServer, EveryWrongSignInGetsTheSameAnswer) {
  // Copies wanjiku's hash to an inactive user, so that wanjikuPassword is the right password for
  // it and the active flag is the one thing in the way.
  sql("INSERT INTO users (shop_id, username, role, password_hash, active) "
      "SELECT 'duka_a', 'former', 'Cashier', password_hash, 0 FROM users WHERE username = 'wanjiku'");
  struct Case { const char* name; std::string shop, username, password; };
  // Each case fails for a different reason. The wrong password differs from the right one in its
  // capitals alone, and the names that do not exist come with a password that is right elsewhere.
  for (const auto& c : {
           Case{"wrong password", "duka_a", "amina", "mama njeri 2024"},
           Case{"unknown user", "duka_a", "nobody", aminaPassword},
           Case{"user of another shop", "duka_a", "baraka", barakaPassword},
           Case{"unknown shop", "duka_z", "amina", aminaPassword},
           Case{"shop that is no identifier", "../duka_a", "amina", aminaPassword},
           Case{"deactivated user with the right password", "duka_a", "former", wanjikuPassword},
       }) {
    SCOPED_TRACE(c.name);
    auto result = login(c.shop, c.username, c.password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
    EXPECT_EQ(bodyOf(result), wrongCredentials);
  }
  // Trimming leaves an empty username, which is answered as an incomplete form (400) and not as a
  // failed sign-in (401).
  auto empty = login("duka_a", "  ", aminaPassword);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);
  EXPECT_EQ(bodyOf(empty), json({{"error", "Please enter both username and password."}}));
  EXPECT_EQ(client().Post("/api/auth/login", "not json", "application/json")->status, 400);
}

TEST_F(AuthServer, FailuresSlowOnlyTheirOwnAccountAndAddressAndAnswerLikeAnyFailure) {
  // A stranger's failures at wanjiku from elsewhere leave this device alone.
  for (int i = 0; i < 10; ++i)
    sql("INSERT INTO attempts (kind, subject, at) VALUES ('failed sign-in', 'duka_a' || char(10) || 'wanjiku' || "
        "char(10) || '10.0.0.9', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  signIn("duka_a", "wanjiku", wanjikuPassword);

  // The unknown name runs through the same steps, since a slowdown seen for real users alone would
  // reveal which names exist.
  for (const char* username : {"wanjiku", "nobody"}) {
    SCOPED_TRACE(username);
    // Five failures are still answered as ordinary ones; the sixth try is the one that has to
    // wait, even with the right password.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(login("duka_a", username, "guess")->status, 401);
    auto slowed = login("duka_a", username, username == std::string("wanjiku") ? wanjikuPassword : "guess");
    ASSERT_TRUE(slowed);
    EXPECT_EQ(slowed->status, 401) << "the right password waits too, answered as any failure";
    EXPECT_EQ(bodyOf(slowed), wrongCredentials);
  }
  EXPECT_EQ(login("duka_a", "amina", aminaPassword)->status, 200) << "other accounts are not slowed";

  // Moves the failures two seconds back instead of sleeping.
  sql("UPDATE attempts SET at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 seconds')");
  EXPECT_EQ(login("duka_a", "wanjiku", wanjikuPassword)->status, 200) << "the wait has passed";
  EXPECT_EQ(column("SELECT count(*) FROM attempts WHERE subject LIKE 'duka_a_wanjiku_127.0.0.1'"),
            std::vector<std::string>{"0"})
      << "a success forgets the failures";
}

TEST_F(AuthServer, AnAdminsLockAnswers423OnlyToTheRightPasswordUntilLifted) {
  // 200 seconds are 3 minutes 20, which the message rounds up to 4. The few moments the test takes
  // do not change that, as the rest stays above 180 seconds.
  sql("UPDATE users SET locked_until = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+200 seconds') "
      "WHERE username = 'wanjiku'");
  // A wrong guess gets the usual answer, so the lock is not revealed to someone who lacks the
  // password.
  EXPECT_EQ(bodyOf(login("duka_a", "wanjiku", "guess")), wrongCredentials);
  auto locked = login("duka_a", "wanjiku", wanjikuPassword);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 423);
  EXPECT_EQ(bodyOf(locked), json({{"error", "Account temporarily locked. Try again in 4 minutes."}}));
  {
    // Opens a second handle on the database while the server runs; the sign-in after it shows that
    // the server sees the lifted lock without a restart.
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store);
    EXPECT_TRUE(unlockUser(**store, "duka_a", "wanjiku"));
    EXPECT_FALSE(unlockUser(**store, "duka_a", "nobody"));
  }
  EXPECT_EQ(login("duka_a", "wanjiku", wanjikuPassword)->status, 200);
}

TEST_F(AuthServer, SessionOpensOnlyItsOwnShopAndItsRolesCollections) {
  auto cashier = signIn("duka_a", "wanjiku", wanjikuPassword);
  auto kv = [](const char* shop, const char* key) { return std::string("/api/kv?shop=") + shop + "&key=" + key; };
  EXPECT_EQ(get(kv("duka_a", "tavoni:settings"), cashier)->status, 200);
  // The session is valid and the shop is its own, so the 403 can come from the role alone.
  auto journal = client().Put(kv("duka_a", "tavoni:journal"), bearer(cashier), "[]", "application/json");
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->status, 403);
  EXPECT_EQ(bodyOf(journal), json({{"error", "Your role may not change this collection."}}));
  // The cashier could read this same collection in duka_a, so it is the shop that is refused here.
  // The answer is 403 and not 401, because the session itself is good.
  auto otherShop = get(kv("duka_b", "tavoni:settings"), cashier);
  ASSERT_TRUE(otherShop);
  EXPECT_EQ(otherShop->status, 403);
  EXPECT_EQ(bodyOf(otherShop), json({{"error", "This session belongs to another shop."}}));
}

TEST_F(AuthServer, PasswordChangeKeepsThisSessionAndEndsTheOthers) {
  // Set in the database so that the test can see the flag reported at sign-in and cleared by the
  // change.
  sql("UPDATE users SET must_change_password = 1 WHERE username = 'amina'");
  auto first = login("duka_a", "amina", aminaPassword);
  ASSERT_TRUE(first);
  EXPECT_EQ(bodyOf(first)["mustChangePassword"], true);
  auto current = bodyOf(first)["token"].get<std::string>(), other = signIn("duka_a", "amina", aminaPassword);

  struct Case { const char* name; std::string currentPassword, newPassword; json error; };
  // Each case breaks one rule: "short12" has 7 characters, one too few, but comes with the right
  // current password; the other has a long enough new password and a wrong current one.
  for (const auto& c : {
           Case{"new password too short", aminaPassword, "short12", {{"error", "Use at least 8 characters."}}},
           Case{"wrong current password", "not my password", "a-new-password",
                {{"error", "The current password is incorrect."}}},
       }) {
    SCOPED_TRACE(c.name);
    auto refused =
        post("/api/auth/change-password", {{"currentPassword", c.currentPassword}, {"newPassword", c.newPassword}},
             current);
    ASSERT_TRUE(refused);
    // A wrong current password is a 400, since a 401 is what a dead session gets, and this one
    // goes on to be used below.
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(bodyOf(refused), c.error);
  }
  json change = {{"currentPassword", aminaPassword}, {"newPassword", "a-new-password"}};
  auto changed = post("/api/auth/change-password", change, current);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200) << changed->body;

  // The session that made the change goes on, while the one opened beside it is ended.
  EXPECT_EQ(probe(current), 200);
  EXPECT_EQ(probe(other), 401);
  EXPECT_EQ(bodyOf(login("duka_a", "amina", aminaPassword)), wrongCredentials);
  auto again = login("duka_a", "amina", "a-new-password");
  ASSERT_TRUE(again);
  EXPECT_EQ(bodyOf(again)["mustChangePassword"], false);
  // Without a token the request stops at the missing session, before the wrong current password is
  // judged.
  EXPECT_EQ(post("/api/auth/change-password", {{"currentPassword", "x"}, {"newPassword", "a-new-password"}})->status,
            401);
}

TEST_F(AuthServer, SignOutEndsThatTokenOnly) {
  auto first = signIn("duka_a", "amina", aminaPassword), second = signIn("duka_a", "amina", aminaPassword);
  auto out = client().Post("/api/auth/logout", bearer(first), "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(probe(first), 401);
  EXPECT_EQ(probe(second), 200);
  // The token is already ended, so a second sign-out is refused like any other request with it.
  EXPECT_EQ(client().Post("/api/auth/logout", bearer(first), "", "application/json")->status, 401);
}

TEST_F(AuthServer, SessionLastsTwelveHoursFromItsLastUseAndEndsWithDeactivation) {
  auto token = signIn("duka_a", "wanjiku", wanjikuPassword);
  // Reads the row anew at each call, so the same lambda shows the expiry before and after a use.
  auto expiry = [&] { return column("SELECT expires_at FROM sessions WHERE username = 'wanjiku'").at(0); };
  auto inHours = [&](int hours) {
    return column("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+" + std::to_string(hours) + " hours')").at(0);
  };
  // The times are text in one fixed-width format, so comparing them as strings orders them by
  // time. An hour of room on each side of twelve absorbs the time the test takes.
  EXPECT_GT(expiry(), inHours(11));
  EXPECT_LT(expiry(), inHours(13));

  // Shortened to one hour so that the renewal shows: after the probe the expiry must be more than
  // 11 hours away again.
  sql("UPDATE sessions SET expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 hours')");
  EXPECT_EQ(probe(token), 200);
  EXPECT_GT(expiry(), inHours(11)) << "use moved the expiry on";

  sql("UPDATE sessions SET expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 seconds')");
  EXPECT_EQ(probe(token), 401);

  token = signIn("duka_a", "wanjiku", wanjikuPassword);
  // This session is new and has hours left, so its end comes from the deactivation and not from
  // its expiry.
  sql("UPDATE users SET active = 0 WHERE username = 'wanjiku'");
  EXPECT_EQ(probe(token), 401);
}

TEST_F(AuthServer, RecoveryCodeFromTheOutboxSetsANewPasswordOnce) {
  auto session = signIn("duka_a", "amina", aminaPassword);
  // A lock far in the future, placed before the recovery, to see at the end whether a reset lifts
  // it.
  sql("UPDATE users SET locked_until = '2999-01-01T00:00:00.000Z' WHERE username = 'amina'");
  // The phone is typed with blanks and a plus sign. This form, 0712345678 and 712345678 all lead
  // to the stored 254712345678, and the test uses each of them once or more.
  auto recovery = requestRecovery("duka_a", " +254 712 345 678 ");
  EXPECT_TRUE(isToken(json(recovery.resetId)));
  ASSERT_EQ(recovery.code.size(), 6u);
  EXPECT_EQ(column("SELECT shop_id || ' ' || recipient || ' ' || (sent_at IS NOT NULL) FROM outbox"),
            std::vector<std::string>{"duka_a 254712345678 1"});
  EXPECT_EQ(column("SELECT count(*) FROM outbox WHERE message LIKE '%" + recovery.code + "%'"),
            std::vector<std::string>{"0"})
      << "once handed on, the stored message holds no usable code";
  // The whole file parses as one object because a single message has been handed on so far.
  auto delivered = json::parse(readFile(data / "outbox.log"), nullptr, false);
  EXPECT_EQ(delivered["recipient"], "254712345678");
  EXPECT_NE(delivered["message"].get<std::string>().find(recovery.code), std::string::npos);
  EXPECT_EQ(fs::status(data / "outbox.log").permissions() & fs::perms::others_read, fs::perms::none);
  // SQLite keeps recent writes in the -wal file and its index in -shm while the database is open,
  // so those two must be as closed to group and others as the database itself.
  for (const char* file : {"tavoni.db", "tavoni.db-wal", "tavoni.db-shm"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(data / file));
    EXPECT_EQ(fs::status(data / file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
  EXPECT_EQ(column("SELECT count(*) FROM password_resets WHERE code_hash LIKE '%" + recovery.code + "%'"),
            std::vector<std::string>{"0"});

  // Picks a code sure to differ from the real one, even if that happens to be 000000.
  std::string wrong = recovery.code == "000000" ? "000001" : "000000";
  auto refused = confirmRecovery("0712345678", recovery, wrong);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(bodyOf(refused), invalidCode);
  // The wrong guess was counted against this reset, which allows five.
  EXPECT_EQ(column("SELECT attempts FROM password_resets"), std::vector<std::string>{"1"});
  // The right code with a password that is too short is refused, but the code is not used up: the
  // next confirmation succeeds with it.
  auto tooShort = confirmRecovery("0712345678", recovery, recovery.code, "short");
  EXPECT_EQ(bodyOf(tooShort), json({{"error", "Use at least 8 characters."}}));

  auto confirmed = confirmRecovery("712345678", recovery, recovery.code);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->status, 200) << confirmed->body;
  EXPECT_EQ(bodyOf(confirmed), json({{"username", "amina"}}));
  EXPECT_EQ(probe(session), 401) << "a reset ends every session";
  EXPECT_EQ(login("duka_a", "amina", aminaPassword)->status, 401);
  EXPECT_EQ(login("duka_a", "amina", "a-new-password")->status, 423) << "a reset is no way around an Admin's lock";
  sql("UPDATE users SET locked_until = NULL");
  EXPECT_EQ(login("duka_a", "amina", "a-new-password")->status, 200);

  // The same code, identity and reset id worked a moment ago, so what is refused here is the
  // second use.
  EXPECT_EQ(bodyOf(confirmRecovery("0712345678", recovery, recovery.code, "another-password")), invalidCode);
}

TEST_F(AuthServer, RecoveryCodeExpiresAndAllowsFiveAttempts) {
  // The email is stored in lower case; the mixed case here shows that an identity matches
  // regardless of capitals.
  auto expired = requestRecovery("duka_a", "Amina@Duka.KE");
  ASSERT_EQ(expired.code.size(), 6u);
  sql("UPDATE password_resets SET expires_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 seconds')");
  EXPECT_EQ(bodyOf(confirmRecovery("amina@duka.ke", expired, expired.code)), invalidCode);

  auto guessed = requestRecovery("duka_a", "amina@duka.ke");
  std::string wrong = guessed.code == "000000" ? "000001" : "000000";
  // Five wrong codes use up the reset, so the right one, tried sixth, gets the same answer.
  for (int attempt = 0; attempt < 5; ++attempt)
    ASSERT_EQ(bodyOf(confirmRecovery("amina@duka.ke", guessed, wrong)), invalidCode);
  EXPECT_EQ(bodyOf(confirmRecovery("amina@duka.ke", guessed, guessed.code)), invalidCode);

  // Both identities are amina's, yet a code asked for by email is not accepted with the phone. The
  // fresh request also shows that the used-up reset before it does not block a new one.
  auto otherIdentity = requestRecovery("duka_a", "amina@duka.ke");
  EXPECT_EQ(bodyOf(confirmRecovery("0712345678", otherIdentity, otherIdentity.code)), invalidCode)
      << "the code belongs to the identity it was sent to";
  // None of the refused confirmations changed the password.
  EXPECT_EQ(login("duka_a", "amina", aminaPassword)->status, 200);
}

TEST_F(AuthServer, RecoveryAnswersAlikeWhetherOrNotTheIdentityMatched) {
  sql("UPDATE users SET active = 0 WHERE username = 'wanjiku'");
  // Covers a phone and an email nobody has, a user of another shop, a deactivated user and text
  // that is neither phone nor email.
  for (const char* identity : {"0799999999", "nobody@duka.ke", "0733000222" /* duka_b's */, "0722000111" /* inactive */,
                               "not a phone or email"}) {
    SCOPED_TRACE(identity);
    auto result = post("/api/auth/password-recovery/request", {{"shop", "duka_a"}, {"identity", identity}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    auto body = bodyOf(result);
    // The reset id is the whole answer, so no further field can hint that nobody matched.
    EXPECT_EQ(body.size(), 1u);
    EXPECT_TRUE(isToken(body["resetId"])) << body;
    for (const char* code : {"000000", "123456"})
      EXPECT_EQ(bodyOf(confirmRecovery(identity, {body["resetId"].get<std::string>(), ""}, code)), invalidCode);
  }
  // Looks behind the equal answers: no message was stored and none was handed on.
  EXPECT_EQ(column("SELECT count(*) FROM outbox"), std::vector<std::string>{"0"});
  EXPECT_FALSE(fs::exists(data / "outbox.log"));
  auto unknownShop = post("/api/auth/password-recovery/request", {{"shop", "duka_z"}, {"identity", "0712345678"}});
  ASSERT_TRUE(unknownShop);
  EXPECT_EQ(unknownShop->status, 200);
}

TEST_F(AuthServer, BranchesAreTheShopsOwnAndOffWhenThereAreNone) {
  auto amina = signIn("duka_a", "amina", aminaPassword), baraka = signIn("duka_b", "baraka", barakaPassword);
  EXPECT_EQ(bodyOf(get("/api/branches", amina)), json({{"enabled", false}, {"branches", json::array()}}));
  // b2 is inserted before b1 and the answer must list b1 first, so the order is not that of
  // insertion. The main branch flag comes back as the number 1 or 0, not as a boolean.
  sql("INSERT INTO branches (shop_id, id, branch_name, branch_code, is_main_branch) VALUES "
      "('duka_a', 'b2', 'Westlands', 'WL', 0), ('duka_a', 'b1', 'Town', 'TWN', 1), "
      "('duka_b', 'b9', 'Kisumu', NULL, 1)");
  EXPECT_EQ(bodyOf(get("/api/branches", amina)),
            json({{"enabled", true},
                  {"branches",
                   {{{"id", "b1"}, {"branch_name", "Town"}, {"branch_code", "TWN"}, {"is_main_branch", 1}},
                    {{"id", "b2"}, {"branch_name", "Westlands"}, {"branch_code", "WL"}, {"is_main_branch", 0}}}}}));
  EXPECT_EQ(bodyOf(get("/api/branches", baraka))["branches"].size(), 1u);
  EXPECT_EQ(client().Get("/api/branches")->status, 401);
}

TEST_F(AuthServer, LogHoldsNoPasswordTokenOrCode) {
  auto token = signIn("duka_a", "amina", aminaPassword);
  ASSERT_EQ(login("duka_a", "amina", "a-wrong-password")->status, 401);
  auto recovery = requestRecovery("duka_a", "0712345678");
  ASSERT_EQ(confirmRecovery("0712345678", recovery, recovery.code, "recovered-pass")->status, 200);
  // The reset ended the first session, so the password change needs a new token. That second token
  // is the one looked for in the log.
  token = signIn("duka_a", "amina", "recovered-pass");
  ASSERT_EQ(post("/api/auth/change-password", {{"currentPassword", "recovered-pass"}, {"newPassword", "changed-pass"}},
                 token)
                ->status,
            200);
  // The server is stopped before its log is read, so that everything it writes is in the file.
  ASSERT_EQ(stop(), 0);
  auto logged = readFile(log);
  // Without this check an empty log would pass all the searches below.
  EXPECT_NE(logged.find("/api/auth/change-password"), std::string::npos) << "the requests were logged";
  // The list needs one element type, hence the std::string around the literals. The last entry is
  // the phone number in its stored form, which is kept out of the log as well.
  for (const auto& secret : {aminaPassword, std::string("a-wrong-password"), std::string("recovered-pass"),
                             std::string("changed-pass"), token, recovery.resetId, recovery.code,
                             std::string("254712345678")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(logged.find(secret), std::string::npos);
  }
}

}  // namespace
