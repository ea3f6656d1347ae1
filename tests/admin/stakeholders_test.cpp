// tests/admin/stakeholders_test.cpp: the Stakeholders tab on the native
// host: the invitation body, the load error's precedence, the badge and the
// date as tables; then the tab itself against the fake shop server: the
// owner-only message, "Revoke" only on pending rows with every server text
// escaped, the 10-second limit on the virtual clock with its late answer
// ignored, the link shown once, and the revoke path's encoded id.
#include <gtest/gtest.h>

#include "admin/stakeholders.h"
#include "admin/stakeholders_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "platform/host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// An @ decides whether the trimmed contact goes out as email or as phone, and the body carries
// just one of the two. The terms become a number, with empty read as 0, whereas the limit stays
// text, so "5,000" keeps its comma. Spaces inside a phone number are kept.
TEST(StakeholderInvitationBody, SendsTheContactByItsKindAndTheFiguresAsTyped) {
  struct Case { const char* name; json form; json body; };
  json base = {{"stakeholderType", "SUPPLIER"}, {"displayName", "  Fresh  "}, {"relationshipLabel", " Main "}};
  // Works on a copy of base, so one case cannot leak into the next. A member given in change
  // replaces that of base, which is how the refusals below blank the display name.
  auto with = [&](json change) { json form = base; form.update(change); return form; };
  for (const auto& c : {
           Case{"an @ makes an e-mail, empty terms are 0, the limit is trimmed text",
                with({{"contact", " a@b.ke "}, {"creditTermsDays", ""}, {"creditLimit", " 5,000 "}}),
                {{"stakeholderType", "SUPPLIER"}, {"displayName", "Fresh"}, {"relationshipLabel", "Main"},
                 {"creditTermsDays", 0}, {"creditLimit", "5,000"}, {"email", "a@b.ke"}}},
           Case{"anything else is a phone; an empty limit stays empty text",
                with({{"contact", "0712 345 678"}, {"creditTermsDays", "30"}, {"creditLimit", ""}}),
                {{"stakeholderType", "SUPPLIER"}, {"displayName", "Fresh"}, {"relationshipLabel", "Main"},
                 {"creditTermsDays", 30}, {"creditLimit", ""}, {"phone", "0712 345 678"}}},
       }) {
    SCOPED_TRACE(c.name);
    auto body = stakeholderInvitationBody(c.form);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, c.body);
  }
  // One form lacks the name and the other the contact, each with the rest filled in, so both
  // checks are exercised separately. Text made up of spaces counts as missing.
  for (const json& form : {with({{"contact", "a@b.ke"}, {"displayName", "   "}}), with({{"contact", "  "}})}) {
    auto refused = stakeholderInvitationBody(form);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Enter a display name and email or phone number.");
  }
}

// An empty optional stands for a time-out, while status 0 stands for a request that got no answer.
// The server's own error is shown alone, without the code. The code is added for a refusal such as
// 502 but not for 0 or 200, where it would tell the owner nothing useful.
TEST(StakeholderLoadError, TimeOutThenErrorThenStatusThenTheGenericText) {
  struct Case { const char* name; std::optional<ApiReply> reply; const char* text; };
  for (const auto& c : {
           Case{"time-out", std::nullopt, "The invitation request timed out. Check the connection and retry."},
           Case{"the answer's error", ApiReply{403, {{"error", "Only the owner."}}}, "Only the owner."},
           Case{"a refusal without error", ApiReply{502, json::object()}, "Could not load stakeholder invitations (HTTP 502)"},
           Case{"no answer", ApiReply{0, json::object()}, "Could not load stakeholder invitations"},
           Case{"a 200 without a list", ApiReply{200, json::object()}, "Could not load stakeholder invitations"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stakeholderLoadError(c.reply), c.text);
  }
}

// A status outside the known four keeps its own word in a neutral badge, so a new one from the
// server stays readable. Empty text becomes UNKNOWN, which avoids a badge with nothing in it.
TEST(StakeholderStatusBadge, ColoursEachStatus) {
  struct Case { const char* status; const char* tone; const char* label; };
  for (const auto& c : {Case{"PENDING", "badge-amber", "PENDING"}, Case{"ACCEPTED", "badge-green", "ACCEPTED"},
                        Case{"REVOKED", "badge-red", "REVOKED"}, Case{"EXPIRED", "badge-red", "EXPIRED"},
                        Case{"PAUSED", "badge-neutral", "PAUSED"}, Case{"", "badge-neutral", "UNKNOWN"}}) {
    SCOPED_TRACE(c.status);
    std::string badge = stakeholderStatusBadge(c.status).str();
    EXPECT_TRUE(contains(badge, c.tone)) << badge;
    // The brackets on both sides make the label the element's whole text; a longer word that
    // merely contains it would not match.
    EXPECT_TRUE(contains(badge, std::string(">") + c.label + "<")) << badge;
  }
}

// Settings without a timeZone fall back to Nairobi time, three hours ahead of UTC: 21:30 on 31
// December becomes 00:30 on 1 January of the next year. Kigali is two hours ahead, so the same
// instant is still 23:30 in the old year. Empty, null, unreadable and numeric values give a dash.
TEST(StakeholderDate, IsTheShopsLocalTimeOrADash) {
  json nairobi = json::object(), kigali = {{"timeZone", "Africa/Kigali"}};
  EXPECT_EQ(stakeholderDate(nairobi, "2026-12-31T21:30:00.000Z"), "2027-01-01 00:30");
  EXPECT_EQ(stakeholderDate(kigali, "2026-12-31T21:30:00.000Z"), "2026-12-31 23:30");
  for (const json& value : {json(""), json(), json("soon"), json(42)}) EXPECT_EQ(stakeholderDate(nairobi, value), "—");
}

// A server row built to reach the fallbacks: the name holds markup that must be escaped, the
// relationship is empty, and the e-mail is null so the phone is shown instead. The expiry at 22:30
// UTC falls on the next day, and in the next year, in Nairobi.
json invitation(const char* id, const char* status) {
  return {{"id", id}, {"display_name", "<b>Fresh</b>"}, {"stakeholder_type", "SUPPLIER"},
          {"relationship_label", ""}, {"status", status}, {"invite_email", nullptr}, {"invite_phone", "254712345678"},
          {"expires_at", "2026-12-31T22:30:00.000Z"}, {"credit_terms_days", 30}, {"credit_limit", 2500}};
}

// Signs in as Admin, the role that may manage invitations, with a page and a server that are fresh
// for each test. The settings name a currency but no time zone, so the dates in the list are in
// Nairobi time. Nothing is drawn here: a test that never calls renderStakeholders sends no load
// request of its own.
struct StakeholdersTab : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    server.install();
    closeModal();
    resetStakeholdersForTests();
    registerDialogActions();
    registerStakeholderActions();
    DB()["settings"] = {{"currency", "KSh"}};
  }
  void TearDown() override {
    closeModal();
    session() = Session{};
  }
  // Clicks an action with the element's data and the form's values, then lets the host settle.
  // Time-outs are not reached this way; they need nativehost::advance.
  void act(const std::string& name, const json& data = json::object(), const json& form = json::object()) {
    dispatchAction("click", name, data.dump(), form.dump());
    nativehost::runUntilIdle();
  }
  std::string tab() { return nativehost::html("view-stakeholders"); }
  // A closed box reads as empty text, so markup left behind in modalRoot cannot satisfy a check.
  std::string modal() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
};

// The role is changed before drawing. A refused role must not even start the load, hence the check
// that no request went out.
TEST_F(StakeholdersTab, AnyRoleButAdminSeesOnlyTheOwnerMessage) {
  session().role = "Manager";
  renderStakeholders();
  nativehost::runUntilIdle();
  EXPECT_TRUE(contains(tab(), "Only the Business owner can manage portal invitations."));
  EXPECT_FALSE(contains(tab(), "New invitation"));
  EXPECT_TRUE(nativehost::sentRequests().empty());
}

TEST_F(StakeholdersTab, ListsEscapedRowsWithRevokeOnlyWhenPending) {
  server.replies["/api/stakeholders/invitations"] = {
      200, json{{"invitations", {invitation("i1", "PENDING"), invitation("i2", "REVOKED"), invitation("i3", "EXPIRED")}}}.dump()};
  renderStakeholders();
  nativehost::runUntilIdle();
  std::string markup = tab();
  // Three rows but one button: the revoked and the expired invitation offer none. The next check
  // ties the button's row to the pending id.
  EXPECT_EQ(count(markup, "data-action=\"stakeholder-revoke\""), 1u) << markup;
  EXPECT_TRUE(contains(markup, "data-id=\"i1\""));
  EXPECT_TRUE(contains(markup, "&lt;b&gt;Fresh&lt;/b&gt;"));
  EXPECT_FALSE(contains(markup, "<b>Fresh"));
  EXPECT_TRUE(contains(markup, "Supplier · Relationship"));
  EXPECT_TRUE(contains(markup, "254712345678 · Expires 2027-01-01 01:30"));
  EXPECT_TRUE(contains(markup, "Credit terms: 30 days · Limit KSh 2,500"));

  // The next answer is an empty list, so the refresh must ask the server again and replace the old
  // rows.
  server.replies["/api/stakeholders/invitations"] = {200, R"({"invitations":[]})"};
  act("stakeholders-refresh");
  EXPECT_TRUE(contains(tab(), "No stakeholder invitations yet."));
}

// The limit is checked to the millisecond on the virtual clock: still loading at 9,999, timed out
// at 10,000. The answer is due at 15,000 and the clock then moves on to 20,000, so it does arrive,
// and it must neither replace the message nor add rows.
TEST_F(StakeholdersTab, ALoadPastTenSecondsTimesOutAndItsLateAnswerChangesNothing) {
  server.replies["/api/stakeholders/invitations"] = {200, json{{"invitations", {invitation("i1", "PENDING")}}}.dump()};
  // Installs the server again with its answers delayed by 15,000 ms, which is beyond the limit of
  // 10,000.
  server.install(15000);
  renderStakeholders();
  nativehost::runUntilIdle();
  EXPECT_TRUE(contains(tab(), "Loading invitations…"));
  nativehost::advance(9999);
  EXPECT_TRUE(contains(tab(), "Loading invitations…"));
  nativehost::advance(1);
  EXPECT_TRUE(contains(tab(), "The invitation request timed out. Check the connection and retry."));
  EXPECT_TRUE(contains(tab(), "stakeholders-retry"));
  nativehost::advance(10000);  // the first request answers now, too late
  EXPECT_TRUE(contains(tab(), "The invitation request timed out."));
  EXPECT_FALSE(contains(tab(), "Fresh"));
  EXPECT_EQ(nativehost::sentRequests().size(), 1u) << "a failed load is not asked again by drawing";

  // Installing without a delay lets the retry be answered at once, which shows that a time-out
  // does not block a later load.
  server.install();
  act("stakeholders-retry");
  EXPECT_TRUE(contains(tab(), "Fresh"));
}

// Three attempts use the same dialog. An empty contact is refused on the page before any request;
// "a@b" passes that check and is refused by the server, whose words appear in the same place; the
// last one succeeds. The 400 is set up first, yet the first attempt must not reach it.
TEST_F(StakeholdersTab, ACreatedInvitationsLinkIsShownOnceInTheMessageBox) {
  server.replies["/api/stakeholders/invitations"] = {400, R"({"error":"Enter a valid e-mail address."})"};
  act("stakeholder-new");
  EXPECT_TRUE(contains(modal(), "Invite a stakeholder"));
  json form = {{"stakeholderType", "SUPPLIER"}, {"displayName", "Fresh"}, {"contact", ""}};
  act("stakeholder-create", {}, form);
  EXPECT_EQ(nativehost::html("stakeholderInviteError"), "Enter a display name and email or phone number.");
  EXPECT_TRUE(nativehost::sentRequests().empty());

  form["contact"] = "a@b";
  act("stakeholder-create", {}, form);
  EXPECT_EQ(nativehost::html("stakeholderInviteError"), "Enter a valid e-mail address.");

  // The same path answers both the list and the creation, so replacing the reply changes the next
  // attempt. The <t> in the link shows that the message box escapes it.
  server.replies["/api/stakeholders/invitations"] = {
      200, json{{"ok", true}, {"invitation", {{"id", "i1"}, {"inviteUrl", "http://h/invite/<t>"}}}}.dump()};
  act("stakeholder-create", {}, form);
  EXPECT_TRUE(contains(modal(), "Copy the invitation link only from this private result:")) << modal();
  EXPECT_TRUE(contains(modal(), "http://h/invite/&lt;t&gt;"));
  act("box-ok");
  EXPECT_FALSE(contains(tab(), "/invite/")) << "the link is kept nowhere";
}

// The id holds a slash and a question mark on purpose. Unencoded, the slash would split the path
// into more segments and the question mark would start a query, so the request would go to another
// address. Encoded, they are %2F and %3F, and the dots stay as they are.
TEST_F(StakeholdersTab, RevokeAsksThenPostsTheEncodedIdAndShowsARefusal) {
  server.replies["/api/stakeholders/invitations"] = {200, R"({"invitations":[]})"};
  act("stakeholder-revoke", {{"id", "a/../b?c"}});
  EXPECT_TRUE(contains(modal(), "Revoke this pending invitation?"));
  act("box-cancel");
  // Cancelling must send nothing. The tab was not drawn in this test, so the list of requests is
  // still empty and the POST checked below is its first entry.
  EXPECT_TRUE(nativehost::sentRequests().empty());

  act("stakeholder-revoke", {{"id", "a/../b?c"}});
  act("box-ok");
  ASSERT_FALSE(nativehost::sentRequests().empty());
  EXPECT_EQ(nativehost::sentRequests()[0].method, "POST");
  EXPECT_TRUE(contains(nativehost::sentRequests()[0].url, "/api/stakeholders/invitations/a%2F..%2Fb%3Fc/revoke"))
      << nativehost::sentRequests()[0].url;
  // No reply is set for the revoke path, so the fake server's own refusal comes back and has to be
  // shown in the box.
  EXPECT_TRUE(contains(modal(), "Not found")) << "the server's error";
}

}  // namespace
