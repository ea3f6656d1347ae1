// tests/server/payables_test.cpp: payment vouchers against the real binary:
// an Accountant prepares and submits, a Payment Authorizer approves, each
// step leaving its audit event, and numbers run on; every step the rules
// forbid is refused whatever the page shows; no device writes a voucher;
// of two decisions made at once exactly one stands.
#include <thread>

#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// Each test gets its users and suppliers written to the database before the server starts, then
// works over HTTP. create and step hand back the raw answer so a refusal can be examined; prepared
// is for vouchers that must exist before the part under test begins.
class Payables : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"ann", "Accountant"}, {"wanjiku", "Payment Authorizer"}, {"meg", "Manager"}});
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store);
    // A second Accountant, to prepare a draft that is not ann's.
    ASSERT_TRUE(createUser(**store, seededUser("duka", "bob", "Accountant")));
    // The key is the name the tests pass as `who`. Bob holds the same role as ann, so when he is
    // refused on her draft the reason is ownership, not role. The expiry lies far ahead so the
    // session cannot lapse during a run.
    tokens["other Accountant"] = *createSession(**store, "duka", "bob", "2999-01-01T00:00:00.000Z");
    // Supplier 2 has no status and is accepted, supplier 3 is refused as BLOCKED, and 9, which a
    // later case asks for, is absent.
    writeValue(**store, "duka", "tavoni:suppliers",
               R"([{"id": 2, "name": "Bidco"}, {"id": 3, "name": "Shady Ltd", "status": "BLOCKED"}])");
    start();
  }

  // The defaults differ from what ends up stored: supplier "2" is text but is listed as the number
  // 2, 5800.004 as 5800.0, and WANJIKU as wanjiku. The document number is a parameter because a
  // second voucher for a draft's document is refused.
  static json voucherBody(const std::string& number, json changes = json::object()) {
    json body = {{"supplierId", "2"},  {"sourceDocumentType", "SUPPLIER_INVOICE"}, {"sourceDocumentNumber", number},
                 {"amount", 5800.004}, {"currency", "KSh"},                        {"paymentMethod", "Bank"},
                 {"payeeReference", "ACC-1"}, {"assignedTo", "WANJIKU"},           {"narrative", "December stock"},
                 {"attachments", json::array()}};
    // A key in changes replaces the default of the same name, as {"supplierId", 3} does, and an
    // unknown key such as "prepared_by" is added, which lets a test send fields a client has no
    // say over.
    body.update(changes);
    return body;
  }
  httplib::Result create(const std::string& who, const json& body) { return post("/api/payables/vouchers", who, body); }
  // A new voucher's id, prepared by `who`.
  std::string prepared(const std::string& who, const std::string& number) {
    // The check does not stop the test: on a refusal the id comes from the error body, and without
    // an answer it is empty, so later steps fail as well.
    auto answer = create(who, voucherBody(number));
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? text(bodyOf(answer), "id") : "";
  }
  httplib::Result step(const std::string& who, const std::string& id, const std::string& what,
                       const std::string& reason = "") {
    return post("/api/payables/vouchers/" + id + "/" + what, who, {{"reason", reason}});
  }
  // No answer becomes 0, which equals no HTTP status, so a comparison fails without touching an
  // empty result. Threads can use it since it makes no assertion of its own.
  int stepStatus(const std::string& who, const std::string& id, const std::string& what, const std::string& reason = "") {
    auto answer = step(who, id, what, reason);
    return answer ? answer->status : 0;
  }
  json vouchers(const std::string& who = "Manager") {
    auto read = client().Get("/api/payables/vouchers", bearer(who));
    EXPECT_TRUE(read && read->status == 200) << (read ? read->body : "no answer");
    return read ? bodyOf(read)["vouchers"] : json();
  }
};

TEST_F(Payables, AnAccountantPreparesAndSubmitsAnAuthorizerApprovesAndNumbersRunOn) {
  // The spaces around the number are trimmed before storing, and the forged preparer and status
  // are ignored: the listing below shows ann, and the trail starts at DRAFT.
  auto first = create("Accountant", voucherBody(" BID-881 ", {{"prepared_by", "mallory"}, {"status", "APPROVED"}}));
  ASSERT_TRUE(first && first->status == 200) << (first ? first->body : "no answer");
  EXPECT_EQ(bodyOf(first)["voucherNumber"], "PV-00001");
  std::string id = text(bodyOf(first), "id");
  EXPECT_EQ(id.size(), 36u) << "a UUID";
  // Created before the first voucher moves on, so it takes PV-00002 and stays a draft; its single
  // event is the fourth in the trail.
  std::string second = prepared("Accountant", "BID-882");

  EXPECT_EQ(stepStatus("Accountant", id, "submit"), 200);
  EXPECT_EQ(stepStatus("Payment Authorizer", id, "approve"), 200);

  json listed = vouchers();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], second) << "newest first";
  EXPECT_EQ(listed[0]["voucher_number"], "PV-00002");
  json approved = listed[1];
  EXPECT_EQ(approved["status"], "APPROVED");
  EXPECT_EQ(approved["prepared_by"], "ann") << "the session's user, never the body's";
  EXPECT_EQ(approved["approved_by"], "wanjiku");
  EXPECT_EQ(approved["assigned_to"], "wanjiku") << "as the user table spells the name";
  EXPECT_EQ(approved["supplier_id"], 2) << "as the shop stores the supplier";
  EXPECT_EQ(approved["amount"], 5800.0);
  EXPECT_EQ(approved["source_document_number"], "BID-881");

  // Events of both vouchers share one collection, so they are filtered by voucher id. A creation
  // has no earlier state, which leaves the part before ">" empty.
  json events = collection("tavoni:paymentVoucherEvents").first;
  std::vector<std::string> trail;
  for (const json& event : events)
    if (event["voucher_id"] == id) trail.push_back(text(event, "from") + ">" + text(event, "to") + " by " + text(event, "by"));
  EXPECT_EQ(trail, (std::vector<std::string>{">DRAFT by ann", "DRAFT>SUBMITTED by ann", "SUBMITTED>APPROVED by wanjiku"}));
  EXPECT_EQ(events.size(), 4u) << "the second voucher's creation too";
}

TEST_F(Payables, EveryStepTheRulesForbidIsRefusedWhateverThePageShows) {
  // Three vouchers take PV-00001 to PV-00003: one the Admin prepared and submitted itself, one
  // left as ann's draft, and one of ann's awaiting a decision. The cases below depend on these
  // states.
  std::string own = prepared("Admin", "OWN-1");
  ASSERT_EQ(stepStatus("Admin", own, "submit"), 200);
  std::string draft = prepared("Accountant", "BID-100");
  std::string submitted = prepared("Accountant", "BID-200");
  ASSERT_EQ(stepStatus("Accountant", submitted, "submit"), 200);

  // The call is a function so that its request is sent when the loop reaches it. Plain answers in
  // the table would all be fetched before the first check.
  struct Case {
    const char* name;
    std::function<httplib::Result()> call;
    int status;
  };
  // Order matters. Refused cases leave the vouchers as they were, so `submitted` is still
  // undecided when the rejection comes; only then can a second decision conflict and its document
  // be prepared again. The repeated invoice is "bid-100" with a numeric supplier against "BID-100"
  // with a text one, so neither letter case nor type gets past the check. The two spaces given as
  // a reason count as none.
  for (const Case& c : {
           Case{"a Manager creating", [&] { return create("Manager", voucherBody("X-1")); }, 403},
           Case{"a Payment Authorizer creating", [&] { return create("Payment Authorizer", voucherBody("X-1")); }, 403},
           Case{"a BLOCKED supplier", [&] { return create("Accountant", voucherBody("X-1", {{"supplierId", 3}})); }, 400},
           Case{"an unknown supplier", [&] { return create("Accountant", voucherBody("X-1", {{"supplierId", "9"}})); }, 400},
           Case{"assigned to an Accountant", [&] { return create("Accountant", voucherBody("X-1", {{"assignedTo", "bob"}})); }, 400},
           Case{"a second voucher for the same invoice",
                [&] { return create("Accountant", voucherBody("bid-100", {{"supplierId", 2}})); }, 409},
           Case{"an Accountant submitting another's draft", [&] { return step("other Accountant", draft, "submit"); }, 403},
           Case{"a decision on a draft", [&] { return step("Payment Authorizer", draft, "approve"); }, 409},
           Case{"an Admin deciding its own voucher", [&] { return step("Admin", own, "approve"); }, 403},
           Case{"a Manager deciding", [&] { return step("Manager", submitted, "approve"); }, 403},
           Case{"a return without a reason", [&] { return step("Payment Authorizer", submitted, "return", "  "); }, 400},
           Case{"shop B's token on a submit", [&] { return step("other Admin", draft, "submit"); }, 404},
           Case{"shop B's token on a decision", [&] { return step("other Admin", submitted, "reject", "No"); }, 404},
           Case{"a Cashier listing", [&] { return client().Get("/api/payables/vouchers", bearer("Cashier")); }, 403},
           Case{"the authorizer rejecting", [&] { return step("Payment Authorizer", submitted, "reject", "Duplicate"); }, 200},
           Case{"a second decision", [&] { return step("Admin", submitted, "approve"); }, 409},
           Case{"a rejected voucher's document prepared again",
                [&] { return create("Accountant", voucherBody("BID-200")); }, 200},
       }) {
    SCOPED_TRACE(c.name);
    auto answer = c.call();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // A refusal must also carry a message for the user; the two accepted cases have none to check.
    if (c.status != 200) {
      EXPECT_FALSE(text(bodyOf(answer), "error").empty()) << answer->body;
    }
  }
  EXPECT_EQ(vouchers("other Admin").size(), 0u) << "shop B sees none of shop A's vouchers";
  // It stays null if the voucher is not listed, and the status comparison then fails.
  json rejected;
  for (const json& voucher : vouchers())
    if (voucher["id"] == submitted) rejected = voucher;
  EXPECT_EQ(rejected["status"], "REJECTED");
  EXPECT_EQ(rejected["decision_reason"], "Duplicate");
  EXPECT_TRUE(rejected["approved_by"].is_null());
  // The three prepared at the start and the one created again after the rejection.
  EXPECT_EQ(vouchers().size(), 4u);
  EXPECT_EQ(vouchers()[0]["voucher_number"], "PV-00004") << "refused vouchers took no number";
}

// The changes are sent as Admin, a role that may prepare and decide vouchers through their own
// endpoints, so the refusal is about the route and not the role.
TEST_F(Payables, NoDeviceWritesAVoucherOrItsTrail) {
  std::string id = prepared("Accountant", "BID-1");
  json voucher = vouchers()[0];
  voucher["status"] = "APPROVED";
  // One change overwrites the stored voucher with an approved copy, the other adds an approval
  // event that never happened.
  for (const json& change : {json{{"collection", "paymentVouchers"}, {"id", "i:" + id}, {"op", "put"}, {"body", voucher},
                                  {"base_seq", 1000000}},
                             json{{"collection", "paymentVoucherEvents"}, {"id", "u:forged"}, {"op", "add"},
                                  {"body", {{"uid", "forged"}, {"voucher_id", id}, {"to", "APPROVED"}}}}}) {
    SCOPED_TRACE(change["collection"].get<std::string>());
    // Each change has its own key, so the second cannot be taken for a repeat of the first. The
    // batch itself is answered with 200; the refusal is in the result of the change.
    auto answer = post("/api/sync", "Admin", {{"shop", "duka"}, {"idempotency_key", "k-" + text(change, "collection")},
                                              {"changes", {change}}});
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    json result = bodyOf(answer)["results"][0];
    EXPECT_EQ(result["status"], "refused") << result.dump();
  }
  EXPECT_EQ(vouchers()[0]["status"], "DRAFT");
  // Only the event of the draft's creation.
  EXPECT_EQ(collection("tavoni:paymentVoucherEvents").first.size(), 1u);
}

TEST_F(Payables, OfTwoSimultaneousDecisionsExactlyOneStands) {
  std::string id = prepared("Accountant", "BID-1");
  ASSERT_EQ(stepStatus("Accountant", id, "submit"), 200);
  // Sized before the threads start, so each writes its own element and no lock is needed; the
  // values are read after both joins.
  std::vector<int> statuses(2);
  std::thread approve([&] { statuses[0] = stepStatus("Payment Authorizer", id, "approve"); });
  // The Admin may decide here because ann prepared the voucher; its refusal elsewhere concerns one
  // it prepared itself.
  std::thread reject([&] { statuses[1] = stepStatus("Admin", id, "reject", "Too dear"); });
  approve.join();
  reject.join();
  // Either decision may win, so the statuses are compared in sorted order.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  json decided = vouchers()[0];
  // The stored state must belong to the user recorded as deciding: wanjiku approves, the Admin
  // rejects. A mixture of both decisions would fail here.
  EXPECT_EQ(decided["status"], decided["decided_by"] == "wanjiku" ? "APPROVED" : "REJECTED");
  // Only a decision leaves SUBMITTED, so counting those events shows that the loser left no trace
  // in the trail.
  std::size_t decisions = 0;
  for (const json& event : collection("tavoni:paymentVoucherEvents").first) decisions += text(event, "from") == "SUBMITTED";
  EXPECT_EQ(decisions, 1u);
}

}  // namespace
