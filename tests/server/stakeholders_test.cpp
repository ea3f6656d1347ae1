// tests/server/stakeholders_test.cpp: stakeholder invitations against the
// real binary: the Admin creates, lists and revokes; other roles and other
// shops are refused; expiry is played by moving an invitation's expires_at
// into the past in the server's database; the audit and the data folder are
// read as the operator would read them.
#include <regex>

#include <gtest/gtest.h>

#include "core/dates.h"
#include "server/http.h"
#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

// Serves as the valid body for these tests. Its padded name with angle brackets, its limit sent as
// text with spaces and its mixed-case address let the creation test see what the server tidies. It
// names one contact, an e-mail address, and the refusal cases rely on that.
const json supplierInvitation = {{"stakeholderType", "SUPPLIER"}, {"displayName", "  Demo Fresh <Supplies>  "},
                                 {"relationshipLabel", "Main supplier"}, {"creditTermsDays", 30},
                                 {"creditLimit", " 25000.5 "}, {"email", "Orders@Fresh.KE"}};

// Seeds two shops straight into the database, then starts the server and talks to it over HTTP.
// The sessions are made in the store too, so these tests need no sign-in.
class StakeholderRoutes : public ShopServer {
protected:
  std::string ownerA, managerA, ownerB;

  void SetUp() override {
    ShopServer::SetUp();
    // SQLite creates a missing database file but not a missing folder, so the folder has to exist
    // before the store is opened.
    fs::create_directories(data);
    {
      // The store is local to this block and is destroyed before start() launches the server on
      // the same file.
      auto store = openStore((data / "tavoni.db").string());
      // A fatal assertion in SetUp returns at once and googletest then skips the test body, so no
      // test runs on a half-seeded shop.
      ASSERT_TRUE(store) << store.error().message;
      // The angle brackets in the shop's name are there for the invitation page, which has to show
      // them escaped.
      ASSERT_TRUE(createShop(**store, {"duka_a", "Duka <A>", "grocery"}, seededUser("duka_a", "amina", "Admin")));
      ASSERT_TRUE(createUser(**store, seededUser("duka_a", "neema", "Manager")));
      ASSERT_TRUE(createShop(**store, {"duka_b", "Duka B", std::nullopt}, seededUser("duka_b", "baraka", "Admin")));
      // An expiry in 2999 keeps the sessions valid however long a test takes.
      ownerA = *createSession(**store, "duka_a", "amina", "2999-01-01T00:00:00.000Z");
      managerA = *createSession(**store, "duka_a", "neema", "2999-01-01T00:00:00.000Z");
      ownerB = *createSession(**store, "duka_b", "baraka", "2999-01-01T00:00:00.000Z");
    }
    start();
  }

  httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
  httplib::Result create(const std::string& token, const json& body) {
    return client().Post("/api/stakeholders/invitations", bearer(token), body.dump(), "application/json");
  }
  httplib::Result list(const std::string& token) { return client().Get("/api/stakeholders/invitations", bearer(token)); }
  // The id is percent-encoded so that a hostile one stays within its path segment: "../" goes out
  // as "..%2F" and reaches the server as part of the id instead of changing the route.
  httplib::Result revoke(const std::string& token, const std::string& id) {
    return client().Post("/api/stakeholders/invitations/" + httplib::detail::encode_query_param(id) + "/revoke",
                         bearer(token), "", "application/json");
  }
  // Creates an invitation that is meant to succeed. The check is not fatal: a refusal is recorded
  // as a failure and the caller gets an empty object if there is no "invitation" in the answer.
  // Tests of refusals call create() and look at the status themselves.
  json created(const std::string& token, const json& body) {
    auto result = create(token, body);
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
    return result ? bodyOf(result).value("invitation", json::object()) : json::object();
  }
};

TEST_F(StakeholderRoutes, TheOwnerCreatesListsAndRevokesOnce) {
  // Taken before the request, so the expected expiry is reckoned from a moment no later than the
  // creation.
  auto before = isoUtcNow();
  json invitation = created(ownerA, supplierInvitation);
  std::string url = invitation.value("inviteUrl", "");
  std::smatch link;
  // The whole URL has to match, and the group captures the 64 hex digits of the token. The match
  // refers into `url`, which must therefore stay alive and unchanged until the token is copied
  // out.
  ASSERT_TRUE(std::regex_match(url, link, std::regex("http://127\\.0\\.0\\.1:[0-9]+/invite/([0-9a-f]{64})"))) << url;
  const std::string token = link[1];
  EXPECT_EQ(invitation["status"], "PENDING");
  EXPECT_EQ(invitation["display_name"], "Demo Fresh <Supplies>");
  EXPECT_EQ(invitation["invite_email"], "orders@fresh.ke");
  EXPECT_EQ(invitation["invite_phone"], nullptr);
  EXPECT_EQ(invitation["credit_terms_days"], 30);
  // The limit went in as the text " 25000.5 " and comes back as a number.
  EXPECT_EQ(invitation["credit_limit"], 25000.5);
  // Fourteen days on, give or take the request.
  EXPECT_GT(invitation["expires_at"].get<std::string>(), isoTimestamp(*parseIsoTimestamp(before) + 14 * 86400000.0 - 60000));
  // The sum is in milliseconds: 14 * 86400000 = 1209600000, with 60000, one minute, allowed on
  // either side. Timestamps of one fixed UTC format sort as text in the order of time, so
  // comparing strings is enough.
  EXPECT_LT(invitation["expires_at"].get<std::string>(), isoTimestamp(*parseIsoTimestamp(before) + 14 * 86400000.0 + 60000));

  json second = created(ownerA, {{"stakeholderType", "BANK"}, {"displayName", "Bank"}, {"phone", "0712 345 678"}});
  // The spaces go and the leading 0 gives way to the country code 254, so 0712 345 678 becomes
  // 254712345678.
  EXPECT_EQ(second["invite_phone"], "254712345678");
  // Terms left out of the request become 0 days, while a limit left out stays null, which keeps
  // "no limit set" apart from a limit of 0.
  EXPECT_EQ(second["credit_terms_days"], 0);
  EXPECT_EQ(second["credit_limit"], nullptr);

  auto listed = list(ownerA);
  ASSERT_EQ(listed->status, 200);
  json invitations = bodyOf(listed)["invitations"];
  ASSERT_EQ(invitations.size(), 2u);
  // The later checks depend on this order: index 1 is the first invitation, the one that gets
  // revoked.
  EXPECT_EQ(invitations[0]["id"], second["id"]) << "newest first";
  json expected = invitation;
  // Apart from the link, the list has to give exactly the record that the creation answered, so an
  // extra or missing field fails the comparison too.
  expected.erase("inviteUrl");
  EXPECT_EQ(invitations[1], expected);
  EXPECT_EQ(listed->body.find(token), std::string::npos) << "the link is answered only at creation";

  // The page is fetched without a session, since the token in the link is what opens it.
  auto page = client().Get("/invite/" + token);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Duka &lt;A&gt;"), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("pending"), std::string::npos);

  EXPECT_EQ(revoke(ownerA, invitation["id"])->status, 200);
  EXPECT_EQ(bodyOf(list(ownerA))["invitations"][1]["status"], "REVOKED");
  // The invitation is no longer PENDING, so a repeat is a conflict (409) and not a silent success.
  auto again = revoke(ownerA, invitation["id"]);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(bodyOf(again), json({{"error", "Only a pending invitation can be revoked."}}));
  // A revoked link still leads to a page, which tells the visitor what happened.
  EXPECT_NE(client().Get("/invite/" + token)->body.find("has been revoked"), std::string::npos);

  // Ordering by rowid gives the rows as they were inserted. There are three and not four: the
  // refused second revocation leaves no trace in the audit.
  EXPECT_EQ(column("SELECT invitation_id || ' ' || action || ' ' || username FROM stakeholder_audit ORDER BY rowid"),
            (std::vector<std::string>{invitation["id"].get<std::string>() + " CREATED amina",
                                      second["id"].get<std::string>() + " CREATED amina",
                                      invitation["id"].get<std::string>() + " REVOKED amina"}));
  // The database itself refuses to change or remove an audit row.
  EXPECT_NE(trySql("DELETE FROM stakeholder_audit").first, SQLITE_OK);
  // Rows exist by now, so both statements have something to touch. A result code other than
  // SQLITE_OK counts as the refusal.
  EXPECT_NE(trySql("UPDATE stakeholder_audit SET username = 'someone'").first, SQLITE_OK);

  // No clear token anywhere in the data folder, write-ahead log included.
  for (const auto& entry : fs::recursive_directory_iterator(data))
    if (entry.is_regular_file())
      EXPECT_EQ(readFile(entry.path()).find(token), std::string::npos) << entry.path();
}

TEST_F(StakeholderRoutes, OnlyTheOwnerOfTheInvitationsShopReachesIt) {
  // The invitation belongs to shop B. When shop A's Manager tries to revoke it, the answer is 403
  // and not 404, so the role is checked before the id is looked up.
  json invitation = created(ownerB, supplierInvitation);
  const std::string id = invitation["id"];

  const json ownerOnly = {{"error", "Only the Business owner can manage portal invitations."}};
  for (const char* route : {"list", "create", "revoke"}) {
    SCOPED_TRACE(route);
    // `route` is a plain char pointer, so one side is made a std::string to compare the text and
    // not the addresses.
    auto result = route == std::string("list")     ? list(managerA)
                  : route == std::string("create") ? create(managerA, supplierInvitation)
                                                   : revoke(managerA, id);
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(bodyOf(result), ownerOnly);
  }
  EXPECT_EQ(list(ownerA)->status, 200);
  EXPECT_EQ(bodyOf(list(ownerA))["invitations"], json::array()) << "shop B's invitation is not shop A's";
  // Another shop's invitation gets the same 404 as an id that does not exist, so the status does
  // not reveal that it is there.
  EXPECT_EQ(revoke(ownerA, id)->status, 404);
  // Pasted into an SQL condition, this id would be true for each row. The PENDING check through
  // shop B's owner below shows that nothing was revoked by it.
  EXPECT_EQ(revoke(ownerA, "x' OR '1'='1")->status, 404);
  EXPECT_EQ(revoke(ownerA, "../" + id)->status, 404);
  EXPECT_EQ(bodyOf(list(ownerB))["invitations"][0]["status"], "PENDING");
  EXPECT_EQ(client().Get("/api/stakeholders/invitations")->status, 401);
}

TEST_F(StakeholderRoutes, ARequestOutsideTheRulesIsRefusedAndNothingIsStored) {
  // `change` holds just the fields that differ from the valid body, and `error` is the exact
  // message expected.
  struct Case { const char* name; json change; const char* error; };
  const char* typeError = "Choose a stakeholder type: supplier, customer, bank, finance partner or service provider.";
  const char* contactError = "Give one contact: an e-mail address or a Kenyan mobile number.";
  const char* termsError = "Enter credit terms as a whole number of days from 0 to 3650.";
  const char* limitError = "Enter the credit limit as an amount of 0 or more, or leave it empty.";
  for (const auto& c : {
           Case{"type PARTNER", {{"stakeholderType", "PARTNER"}}, typeError},
           Case{"blank name", {{"displayName", "   "}}, "Enter a display name of 1 to 120 characters."},
           Case{"121-character name", {{"displayName", std::string(121, 'n')}}, "Enter a display name of 1 to 120 characters."},
           Case{"no contact", {{"email", ""}}, contactError},
           Case{"two contacts", {{"phone", "0712345678"}}, contactError},
           Case{"invalid phone", {{"email", ""}, {"phone", "12345"}}, "Enter a Kenyan mobile number, such as 0712 345 678."},
           Case{"invalid e-mail", {{"email", "orders at fresh"}}, "Enter a valid e-mail address."},
           Case{"long label", {{"relationshipLabel", std::string(121, 'l')}}, "Keep the relationship label to 120 characters."},
           Case{"3651 days", {{"creditTermsDays", 3651}}, termsError},
           Case{"negative days", {{"creditTermsDays", -1}}, termsError},
           Case{"half a day", {{"creditTermsDays", 1.5}}, termsError},
           Case{"days as text", {{"creditTermsDays", "30"}}, termsError},
           Case{"negative limit", {{"creditLimit", "-1"}}, limitError},
           Case{"limit in words", {{"creditLimit", "lots"}}, limitError},
       }) {
    SCOPED_TRACE(c.name);
    json body = supplierInvitation;
    // update() replaces the named fields and keeps the rest, so a case breaks one rule at a time.
    // That is why the invalid phone case also blanks the e-mail: with both given, the answer would
    // be the one about giving one contact.
    body.update(c.change);
    auto result = create(ownerA, body);
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(bodyOf(result), json({{"error", c.error}}));
  }
  json edge = supplierInvitation;
  // The largest values still allowed: 120 characters and 3650 days, each one below a refused case.
  // An empty limit counts as none and is stored as null.
  edge.update({{"displayName", std::string(120, 'n')}, {"creditTermsDays", 3650}, {"creditLimit", ""}});
  EXPECT_EQ(created(ownerA, edge)["credit_limit"], nullptr);
  // The one invitation is the edge case just created, so none of the 14 refused requests left a
  // row behind.
  EXPECT_EQ(bodyOf(list(ownerA))["invitations"].size(), 1u);
}

TEST_F(StakeholderRoutes, APendingInvitationPastItsExpiryListsExpiredAndCannotBeRevoked) {
  json invitation = created(ownerA, supplierInvitation);
  // The token is what follows the last slash: rfind gives the slash's position and the 1 steps
  // past it.
  std::string token = invitation["inviteUrl"].get<std::string>().substr(invitation["inviteUrl"].get<std::string>().rfind('/') + 1);
  // No WHERE is needed, as this test has a single invitation. The row still says PENDING, so the
  // server has to notice the passed date by itself.
  sql("UPDATE stakeholder_invitations SET expires_at = '2020-01-01T00:00:00.000Z'");

  EXPECT_NE(client().Get("/invite/" + token)->body.find("has expired"), std::string::npos);
  auto refused = revoke(ownerA, invitation["id"]);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(bodyOf(list(ownerA))["invitations"][0]["status"], "EXPIRED");
  // Read from the table and not through the server, to show that EXPIRED is stored and not just
  // worked out for the answer.
  EXPECT_EQ(column("SELECT status FROM stakeholder_invitations"), std::vector<std::string>{"EXPIRED"}) << "kept";
  // Neither the expiry nor the refused revocation adds an audit row.
  EXPECT_EQ(column("SELECT action FROM stakeholder_audit"), std::vector<std::string>{"CREATED"});
}

}  // namespace
