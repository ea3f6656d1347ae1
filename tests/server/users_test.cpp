// tests/server/users_test.cpp: user administration against the real binary:
// the Admin creates, changes, resets and unlocks the users of its own shop
// and no other; the last active Admin stays; sessions end when they must;
// the `users` records follow the user table and no page writes them; the
// users-setup mark; and no temporary password in the log or the data folder.
#include <regex>

#include <gtest/gtest.h>

#include "server/http.h"
#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

// Two shops, each with its Admin and at least one more user, are seeded before the server starts.
// The tests then act through session tokens, and reread the users to see what a request really
// changed.
class UserRoutes : public ShopServer {
protected:
  std::string ownerA, managerA, ownerB;
  // Shop B's Cashier, used as the id that shop A's Admin must not reach. 0 means not found, as in
  // idOf().
  std::int64_t otienoB = 0;

  void SetUp() override {
    ShopServer::SetUp();
    fs::create_directories(data);
    {
      auto store = openStore((data / "tavoni.db").string());
      ASSERT_TRUE(store) << store.error().message;
      NewShop shopA{"duka_a", "Duka A", "grocery"};
      // Set for shop A alone, so the setup test can compare a shop that still has to set up its
      // users with one that does not.
      shopA.usersSetupRequired = true;
      // Shop A's users get known passwords because the tests sign them in; shop B's are used
      // through a token or an id.
      ASSERT_TRUE(createShop(**store, shopA, seededUser("duka_a", "amina", "Admin", "amina-pass-1")));
      ASSERT_TRUE(createUser(**store, seededUser("duka_a", "neema", "Manager", "neema-pass-1")));
      ASSERT_TRUE(createUser(**store, seededUser("duka_a", "wanjiku", "Cashier", "wanjiku-pass-1")));
      ASSERT_TRUE(createShop(**store, {"duka_b", "Duka B", std::nullopt}, seededUser("duka_b", "baraka", "Admin")));
      ASSERT_TRUE(createUser(**store, seededUser("duka_b", "otieno", "Cashier")));
      ownerA = *createSession(**store, "duka_a", "amina", "2999-01-01T00:00:00.000Z");
      managerA = *createSession(**store, "duka_a", "neema", "2999-01-01T00:00:00.000Z");
      ownerB = *createSession(**store, "duka_b", "baraka", "2999-01-01T00:00:00.000Z");
    }
    start();
    // Has to come after start(), since the id is asked of the running server, and with shop B's
    // token, as shop A's Admin cannot see this user.
    otienoB = idOf(ownerB, "otieno");
  }

  httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
  httplib::Result post(const std::string& token, const std::string& path, const json& body = json::object()) {
    return client().Post(path, bearer(token), body.dump(), "application/json");
  }
  // Sends both fields, as the route requires. `active` is an int and not a bool so that it travels
  // as 0 or 1.
  httplib::Result patch(const std::string& token, std::int64_t id, const std::string& role, int active) {
    return client().Patch("/api/users/" + std::to_string(id), bearer(token),
                          json{{"role", role}, {"active", active}}.dump(), "application/json");
  }
  json users(const std::string& token) { return bodyOf(client().Get("/api/users", bearer(token)))["users"]; }
  // Compares the username exactly, case included, and gives null when the shop has no such user.
  json userNamed(const std::string& token, const std::string& username) {
    for (const json& user : users(token))
      if (user["username"] == username) return user;
    return nullptr;
  }
  // Turns an absent user into 0, so a mistyped name leads to a refused request and not to an
  // exception here.
  std::int64_t idOf(const std::string& token, const std::string& username) {
    json user = userNamed(token, username);
    return user.is_object() ? user["id"].get<std::int64_t>() : 0;
  }
  httplib::Result signIn(const std::string& shop, const std::string& username, const std::string& password) {
    return client().Post("/api/auth/login", json{{"shop", shop}, {"username", username}, {"password", password}}.dump(),
                         "application/json");
  }
  // The shop's `users` records as a page pulls them: identity -> body (null once removed).
  std::map<std::string, json> userRecords(const std::string& token) {
    std::map<std::string, json> records;
    // The shop is fixed in the path, so the token has to be one of shop A's.
    auto changes = bodyOf(client().Get("/api/sync?shop=duka_a&since=0", bearer(token)))["changes"];
    for (const json& change : changes)
      if (change["collection"] == "users") records[change["id"]] = change.value("body", json());
    return records;
  }
};

TEST_F(UserRoutes, TheAdminCreatesACashierWhoSignsInAndMustChangeThePassword) {
  // The spaces around the name are trimmed, while those inside the password count: the sign-in
  // below uses it exactly as given.
  auto created = post(ownerA, "/api/users", {{"username", "  cashier1 "}, {"password", "temp pass 1"}, {"role", "Cashier"}});
  ASSERT_EQ(created->status, 200) << created->body;

  json cashier = userNamed(ownerA, "cashier1");
  ASSERT_TRUE(cashier.is_object());
  // The id's value is not known beforehand, so its type is checked and it is removed before the
  // rest is compared as a whole. An extra field in the answer would then fail the comparison.
  EXPECT_TRUE(cashier["id"].is_number_integer());
  cashier.erase("id");
  EXPECT_EQ(cashier, json({{"username", "cashier1"}, {"role", "Cashier"}, {"active", 1}, {"must_change_password", 1},
                           {"locked_until", nullptr}}))
      << "no hash, no contact";

  auto signedIn = signIn("duka_a", "cashier1", "temp pass 1");
  ASSERT_EQ(signedIn->status, 200);
  // A password set by the Admin does sign in, but the answer carries the mark that it must be
  // changed.
  EXPECT_EQ(bodyOf(signedIn)["mustChangePassword"], true);
  EXPECT_EQ(bodyOf(signedIn)["role"], "Cashier");

  // Names that differ only in case count as the same user. The message repeats the name as it was
  // typed, not as it is stored.
  auto again = post(ownerA, "/api/users", {{"username", "Cashier1"}, {"password", "temp-pass-2"}, {"role", "Stock"}});
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(bodyOf(again), json({{"error", "There is already a user named Cashier1 in this shop."}}));
}

TEST_F(UserRoutes, ACreationOutsideTheRulesIsRefusedAndNothingIsStored) {
  struct Case { const char* name; json body; const char* error; };
  json base = {{"username", "stock1"}, {"password", "temp-pass-1"}, {"role", "Stock"}};
  // Copies the valid body and overrides the named fields, so a case fails on one point.
  auto with = [&](json change) { json body = base; body.update(change); return body; };
  // The lengths lie just outside the limits, 7 for a minimum of 8 and 65 for a maximum of 64. The
  // line break sits in the middle of the name, where trimming the ends would not remove it.
  for (const auto& c : {
           Case{"7 characters", with({{"password", "1234567"}}), "Use a password with at least 8 characters."},
           Case{"a blank name", with({{"username", "   "}}), "The username is empty."},
           Case{"65 characters", with({{"username", std::string(65, 'a')}}),
                "A username may be at most 64 characters long."},
           Case{"a control character", with({{"username", "stock\n1"}}), "A username may not hold control characters."},
           Case{"an unknown role", with({{"role", "Owner"}}),
                "Choose one of the roles: Admin, Manager, Accountant, Payment Authorizer, Procurement Officer, HR, "
                "Cashier, Stock, Waiter/Waitress, Kitchen."},
       }) {
    SCOPED_TRACE(c.name);
    auto refused = post(ownerA, "/api/users", c.body);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(bodyOf(refused), json({{"error", c.error}}));
  }
  // Still amina, neema and wanjiku, the three seeded users.
  EXPECT_EQ(users(ownerA).size(), 3u);
  // 64 characters of several bytes each are still 64 characters.
  std::string longest;
  // In UTF-8 this letter takes two bytes, so the name is 128 bytes long and a limit counted in
  // bytes would refuse it.
  for (int i = 0; i < 64; ++i) longest += "é";
  EXPECT_EQ(post(ownerA, "/api/users", with({{"username", longest}}))->status, 200);
}

TEST_F(UserRoutes, OnlyTheAdminOfTheUsersShopReachesThem) {
  const std::int64_t wanjiku = idOf(ownerA, "wanjiku");
  const std::string path = "/api/users/" + std::to_string(wanjiku);
  struct Answer { const char* route; int status; json body; };
  // Sends one well-formed request to each of six routes and collects the answers, so that a
  // refusal can be put down to the token and not to the input. The braces guarantee that the
  // requests go out in the order written.
  auto routes = [&](const std::string& token, std::int64_t id) {
    const std::string at = "/api/users/" + std::to_string(id);
    auto answer = [](const char* route, const httplib::Result& result) {
      // A request that got no answer is given status 0, which matches neither expected status and
      // fails the comparison.
      return Answer{route, result ? result->status : 0, result ? bodyOf(result) : json()};
    };
    return std::vector<Answer>{
        answer("list", client().Get("/api/users", bearer(token))),
        answer("create", post(token, "/api/users", {{"username", "x1"}, {"password", "temp-pass-1"}, {"role", "Stock"}})),
        answer("change", patch(token, id, "Stock", 1)),
        answer("reset", post(token, at + "/reset-password")),
        answer("unlock", post(token, at + "/unlock")),
        answer("setup", post(token, "/api/users/setup-complete"))};
  };
  // The target is a Cashier of the Manager's own shop, so it is the role that is refused here.
  for (const Answer& answer : routes(managerA, wanjiku)) {
    SCOPED_TRACE(answer.route);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, json({{"error", "Only the shop Admin can manage users."}}));
  }
  // An empty token is no session at all: 401, where a valid session with the wrong role gets 403.
  for (const Answer& answer : routes("", wanjiku)) {
    SCOPED_TRACE(answer.route);
    EXPECT_EQ(answer.status, 401);
  }
  // Shop B's user does not exist for shop A's Admin.
  EXPECT_EQ(patch(ownerA, otienoB, "Stock", 1)->status, 404);
  EXPECT_EQ(post(ownerA, "/api/users/" + std::to_string(otienoB) + "/reset-password")->status, 404);
  EXPECT_EQ(post(ownerA, "/api/users/" + std::to_string(otienoB) + "/unlock")->status, 404);
  // The message says no more than that the user is not in this shop, which gives away nothing
  // about shop B.
  EXPECT_EQ(bodyOf(post(ownerA, "/api/users/" + std::to_string(otienoB) + "/unlock")),
            json({{"error", "This shop has no such user."}}));
  // Seen from shop B, the role asked for by shop A's Admin was not applied.
  EXPECT_EQ(userNamed(ownerB, "otieno")["role"], "Cashier");
  // Decodes to "1 OR 1". An id that begins with a digit but is not a whole number finds no user.
  EXPECT_EQ(client().Patch("/api/users/1%20OR%201", bearer(ownerA), "{}", "application/json")->status, 404);
  // The address exists for PATCH, so reading it is a wrong method (405) and not an unknown
  // address.
  EXPECT_EQ(client().Get(path, bearer(ownerA))->status, 405);
}

TEST_F(UserRoutes, TheShopKeepsAnActiveAdminAndAnAdminLeavesItsOwnAccountAlone) {
  const std::int64_t amina = idOf(ownerA, "amina");
  // The two ways to lose the only Admin: giving up the role, or being made inactive.
  for (auto [role, active] : {std::pair{"Manager", 1}, std::pair{"Admin", 0}}) {
    auto refused = patch(ownerA, amina, role, active);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(bodyOf(refused), json({{"error", "The shop must keep at least one active Admin."}}));
  }
  // With a second active Admin the previous rule no longer stands in the way, so the refusal that
  // follows comes from the ban on changing one's own account.
  ASSERT_EQ(post(ownerA, "/api/users", {{"username", "zawadi"}, {"password", "temp-pass-1"}, {"role", "Admin"}})->status,
            200);
  auto own = patch(ownerA, amina, "Manager", 1);
  EXPECT_EQ(own->status, 409);
  EXPECT_EQ(bodyOf(own), json({{"error", "You cannot change your own role or activity. Ask another Admin."}}));
  // Changing another Admin is allowed, as amina remains. The shop is back to one Admin afterwards.
  EXPECT_EQ(patch(ownerA, idOf(ownerA, "zawadi"), "Manager", 1)->status, 200);
  EXPECT_EQ(userNamed(ownerA, "amina")["role"], "Admin");

  // A new role holds from the user's next request; deactivation ends their sessions.
  const std::int64_t neema = idOf(ownerA, "neema");
  ASSERT_EQ(patch(ownerA, neema, "Stock", 1)->status, 200);
  // The same token as before now reports the new role, so the role is looked up for the request
  // and not fixed when the session was made.
  EXPECT_EQ(bodyOf(client().Get("/api/dashboard", bearer(managerA)))["role"], "Stock");
  ASSERT_EQ(patch(ownerA, neema, "Stock", 0)->status, 200);
  // The token ends with the deactivation although its own expiry lies in 2999, and the right
  // password does not help either.
  EXPECT_EQ(client().Get("/api/dashboard", bearer(managerA))->status, 401);
  EXPECT_EQ(signIn("duka_a", "neema", "neema-pass-1")->status, 401);
  // Activating the user again restores the sign-in with the old password, so deactivation had left
  // the password alone.
  ASSERT_EQ(patch(ownerA, neema, "Stock", 1)->status, 200);
  EXPECT_EQ(signIn("duka_a", "neema", "neema-pass-1")->status, 200);

  // An unknown role, a number other than 0 or 1, a number sent as text and a missing field: each
  // has to be refused as a bad request.
  for (json body : {json{{"role", "Boss"}, {"active", 1}}, json{{"role", "Stock"}, {"active", 2}},
                    json{{"role", "Stock"}, {"active", "1"}}, json{{"role", "Stock"}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(client().Patch("/api/users/" + std::to_string(neema), bearer(ownerA), body.dump(), "application/json")
                  ->status,
              400);
  }
}

TEST_F(UserRoutes, AResetEndsTheSessionsAndGivesATemporaryPasswordShownOnce) {
  // A real sign-in, so that there is a live session for the reset to end and the old password is
  // known to work beforehand.
  auto signedIn = signIn("duka_a", "wanjiku", "wanjiku-pass-1");
  ASSERT_EQ(signedIn->status, 200);
  std::string session = bodyOf(signedIn)["token"];

  auto reset = post(ownerA, "/api/users/" + std::to_string(idOf(ownerA, "wanjiku")) + "/reset-password");
  ASSERT_EQ(reset->status, 200);
  std::string temporary = bodyOf(reset)["temporaryPassword"];
  // Twelve characters from an alphabet without I, O, l, 0 and 1, which are easily confused when a
  // password is read out or copied by hand.
  EXPECT_TRUE(std::regex_match(temporary, std::regex("[A-HJ-NP-Za-km-z2-9]{12}"))) << temporary;

  EXPECT_EQ(client().Get("/api/dashboard", bearer(session))->status, 401);
  EXPECT_EQ(signIn("duka_a", "wanjiku", "wanjiku-pass-1")->status, 401);
  auto withTemporary = signIn("duka_a", "wanjiku", temporary);
  ASSERT_EQ(withTemporary->status, 200);
  EXPECT_EQ(bodyOf(withTemporary)["mustChangePassword"], true);
  // The reset sets the mark again, and signing in with the temporary password does not clear it.
  EXPECT_EQ(userNamed(ownerA, "wanjiku")["must_change_password"], 1);

  // Stopped first, so that the server no longer writes to the log or the database while they are
  // searched.
  stop();
  EXPECT_EQ(readFile(log).find(temporary), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(data))
    if (entry.is_regular_file()) {
      EXPECT_EQ(readFile(entry.path()).find(temporary), std::string::npos) << entry.path();
    }
}

TEST_F(UserRoutes, UnlockLiftsALockOutAndTheAdminsLock) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(signIn("duka_a", "wanjiku", "wrong-password")->status, 401);
  // Five more, as if typed a moment ago: a wait of half a minute, longer than the test.
  for (int i = 0; i < 5; ++i)
    sql("INSERT INTO attempts (kind, subject, at) VALUES ('failed sign-in', "
        "'duka_a' || char(10) || 'wanjiku' || char(10) || '127.0.0.1', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
  // Now two separate obstacles hold: the wait from the failures and the date in the user's row.
  sql("UPDATE users SET locked_until = '2999-01-01T00:00:00.000Z' WHERE username = 'wanjiku'");
  EXPECT_EQ(signIn("duka_a", "wanjiku", "wanjiku-pass-1")->status, 401) << "still waiting after its failures";
  // With both in force the list shows the date from the row, which lies far beyond the short wait.
  EXPECT_EQ(userNamed(ownerA, "wanjiku")["locked_until"], "2999-01-01T00:00:00.000Z");

  // Clearing the column leaves the wait on its own. The list must still show a time, now worked
  // out from the failed attempts.
  sql("UPDATE users SET locked_until = NULL WHERE username = 'wanjiku'");
  json locked = userNamed(ownerA, "wanjiku")["locked_until"];
  ASSERT_TRUE(locked.is_string()) << "the failures' wait shows as a lock";
  EXPECT_GT(locked.get<std::string>(), isoUtcNow());
  // Another user of the same shop is unaffected by wanjiku's failures.
  EXPECT_EQ(userNamed(ownerA, "neema")["locked_until"], nullptr);

  // Puts the lock back so that the unlock has both obstacles to remove.
  sql("UPDATE users SET locked_until = '2999-01-01T00:00:00.000Z' WHERE username = 'wanjiku'");
  ASSERT_EQ(post(ownerA, "/api/users/" + std::to_string(idOf(ownerA, "wanjiku")) + "/unlock")->status, 200);
  EXPECT_EQ(userNamed(ownerA, "wanjiku")["locked_until"], nullptr);
  // Succeeds straight away, which shows that the failures were lifted along with the date;
  // clearing the column alone was not enough to do that above.
  EXPECT_EQ(signIn("duka_a", "wanjiku", "wanjiku-pass-1")->status, 200);
}

TEST_F(UserRoutes, TheUsersRecordsHoldTheActiveUsersNamesAndRolesAndNoPageWritesThem) {
  // The capital letter is deliberate: the record's identity is in lower case, "n:kamau", while its
  // body keeps "Kamau".
  ASSERT_EQ(post(ownerA, "/api/users", {{"username", "Kamau"}, {"password", "temp-pass-1"}, {"role", "Kitchen"}})->status,
            200);
  ASSERT_EQ(patch(ownerA, idOf(ownerA, "wanjiku"), "Cashier", 0)->status, 200);
  ASSERT_EQ(patch(ownerA, idOf(ownerA, "neema"), "Accountant", 1)->status, 200);
  // A deactivated user stays in the map with a null body, which is how a page learns that the
  // record was removed. The other bodies hold a name and a role and nothing else.
  std::map<std::string, json> expected = {{"n:amina", {{"username", "amina"}, {"role", "Admin"}}},
                                          {"n:neema", {{"username", "neema"}, {"role", "Accountant"}}},
                                          {"n:wanjiku", nullptr},
                                          {"n:kamau", {{"username", "Kamau"}, {"role", "Kitchen"}}}};
  EXPECT_EQ(userRecords(ownerA), expected);

  // An otherwise ordinary batch that would add an Admin. It is answered with 200, and the refusal
  // stands in the result of the change itself.
  json batch = {{"shop", "duka_a"},
                {"idempotency_key", "batch-1"},
                {"changes", {{{"collection", "users"}, {"id", "n:boss"}, {"op", "add"},
                              {"body", {{"username", "boss"}, {"role", "Admin"}}}}}}};
  auto sent = client().Post("/api/sync", bearer(ownerA), batch.dump(), "application/json");
  ASSERT_EQ(sent->status, 200);
  EXPECT_EQ(bodyOf(sent)["results"][0]["status"], "refused");
  // The other way to write: an empty list would replace the whole collection.
  auto kv = client().Put("/api/kv?shop=duka_a&key=tavoni:users", bearer(ownerA), "[]", "application/json");
  EXPECT_EQ(kv->status, 403);
  EXPECT_EQ(userRecords(ownerA), expected);
}

TEST_F(UserRoutes, TheUsersSetupIsAskedOfTheAdminUntilFinished) {
  auto admin = signIn("duka_a", "amina", "amina-pass-1");
  EXPECT_EQ(bodyOf(admin)["usersSetupRequired"], true);
  // A Cashier of the same shop is told false, so the answer depends on who asks as well as on the
  // shop's mark.
  EXPECT_EQ(bodyOf(signIn("duka_a", "wanjiku", "wanjiku-pass-1"))["usersSetupRequired"], false);
  EXPECT_EQ(bodyOf(client().Get("/api/users/setup-status", bearer(ownerA)))["usersSetupRequired"], true);
  EXPECT_EQ(bodyOf(client().Get("/api/users/setup-status", bearer(managerA)))["usersSetupRequired"], false);
  // Shop B was created without the mark, so even its Admin is not asked.
  EXPECT_EQ(bodyOf(client().Get("/api/users/setup-status", bearer(ownerB)))["usersSetupRequired"], false);

  ASSERT_EQ(post(ownerA, "/api/users/setup-complete")->status, 200);
  // Finishing the setup clears the mark in both places that report it, the status route and the
  // sign-in answer.
  EXPECT_EQ(bodyOf(client().Get("/api/users/setup-status", bearer(ownerA)))["usersSetupRequired"], false);
  EXPECT_EQ(bodyOf(signIn("duka_a", "amina", "amina-pass-1"))["usersSetupRequired"], false);
}

}  // namespace
