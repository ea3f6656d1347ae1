// tests/server/cashbooks_test.cpp: cashbook entries and expenses against the
// real binary. An Accountant's entry (its record and the journal entry that
// carries the record's id, as the page sends them) is stored; a Payment
// Authorizer reads the books but writes neither; and no role, the Admin
// included, changes or removes a stored cashbook or expense record, through
// the record protocol or a whole-collection write.
#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// Drives the running server over HTTP as signed-in users and then reads the shop's collections
// back to see what was kept. SetUp must write the users and sessions into the database before the
// server starts, and the tests then name a user by role. Changes travel as batches built by
// change() and sent by statuses(), which hands back one status per change in the order sent. The
// three sample records below are constant, so a test alters a copy and compares what is stored
// with the untouched original.
class Cashbooks : public SellingShop {
 protected:
  void SetUp() override {
    // The order matters: the base fixture and its seed come first, the extra users go into that
    // same database, and the server starts last, when the sessions already exist.
    SellingShop::SetUp();
    seed();
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store) << store.error().message;
    // Each user is filed under the role name, so the tests pass "Accountant" or "Payment
    // Authorizer" as the sender and not a username.
    for (const auto& [username, role] : {std::pair{"manager", "Manager"}, std::pair{"books", "Accountant"},
                                         std::pair{"approver", "Payment Authorizer"}}) {
      ASSERT_TRUE(createUser(**store, seededUser("duka", username, role)));
      // An expiry in 2999 keeps the session valid whatever the clock says when the test runs.
      tokens[role] = *createSession(**store, "duka", username, "2999-01-01T00:00:00.000Z");
    }
    // Lets go of the test's own handle on the database before the server process opens the same
    // file.
    store->reset();
    start();
  }

  // Money going out of book 1030: the journal entry below credits that same account with the same
  // 500.
  const json record = {{"id", "cb-1"}, {"bookCode", "1030"}, {"bookName", "Petty cash"}, {"direction", "OUT"},
                       {"amount", 500}, {"reference", "PC-1"}, {"description", "Cleaning"},
                       {"date", "2027-01-05T09:00:00.000Z"}};
  // The two lines balance, 500 debited to 5400 and 500 credited to 1030, and cashbookId must equal
  // the record's id, since that is the link between the two.
  const json entry = {{"id", "je-1"}, {"date", "2027-01-05T09:00:00.000Z"}, {"ref", "PC-1"},
                      {"lines", {{{"account", "5400"}, {"debit", 500}, {"credit", 0}},
                                 {{"account", "1030"}, {"debit", 0}, {"credit", 500}}}},
                      {"cashbook", true}, {"cashbookCode", "1030"}, {"cashbookId", "cb-1"},
                      {"description", "Cleaning"}};
  const json expense = {{"id", "ex-1"}, {"date", "2027-01-31T09:00:00.000Z"}, {"account", "5200"}, {"amount", 15000},
                        {"desc", "Wages · Amina"}, {"payAccount", "1010"}, {"source", "employee"}};

  // Builds one change of a sync batch. A null body is left out altogether, which is how the
  // deletes below are sent; the base version is 1 for all of them.
  json change(const char* collection, const char* op, const json& body, const std::string& id) {
    json made = {{"collection", collection}, {"id", id}, {"op", op}, {"base_version", 1}};
    if (!body.is_null()) made["body"] = body;
    return made;
  }

  // The status of each change of one batch.
  std::vector<std::string> statuses(const std::string& who, const std::string& key, const std::vector<json>& changes) {
    // The key names the whole batch, so a test that sends several batches needs a different key
    // for each.
    auto answer = post("/api/sync", who, {{"shop", "duka"}, {"idempotency_key", key}, {"changes", json(changes)}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    json body = answer ? bodyOf(answer) : json();
    std::vector<std::string> found;
    for (const json& result : body.value("results", json::array())) found.push_back(result.value("status", ""));
    return found;
  }

  // Puts the starting state in place through the protocol itself, the entry as Accountant and the
  // expense as Admin. It returns void because the ASSERT macros can be used only in such
  // functions.
  void storeTheEntryAndAnExpense() {
    ASSERT_EQ(statuses("Accountant", "entry", {change("cashbooks", "add", record, "i:cb-1"),
                                               change("journal", "add", entry, "i:je-1")}),
              (std::vector<std::string>{"applied", "applied"}));
    ASSERT_EQ(statuses("Admin", "wage", {change("expenses", "add", expense, "i:ex-1")}),
              std::vector<std::string>{"applied"});
  }
};

TEST_F(Cashbooks, AnAccountantsEntryReachesTheCashbooksAndTheJournal) {
  storeTheEntryAndAnExpense();
  // Whole records are compared, so a field lost, added or altered on the way in would fail here,
  // as would a second record.
  EXPECT_EQ(collection("tavoni:cashbooks").first, json::array({record}));
  EXPECT_EQ(collection("tavoni:journal").first, json::array({entry}));
  EXPECT_EQ(collection("tavoni:expenses").first, json::array({expense}));

  json bad = record;
  bad["amount"] = 0;
  EXPECT_EQ(statuses("Accountant", "zero", {change("cashbooks", "add", bad, "i:cb-2")}),
            std::vector<std::string>{"refused"});
}

TEST_F(Cashbooks, APaymentAuthorizerReadsTheBooksButWritesNeither) {
  storeTheEntryAndAnExpense();
  json second = record, secondEntry = entry;
  // Both sides of the link move to cb-2 together. With fresh ids on the record and the journal
  // entry, the refusals cannot come from a clash with the ones already stored.
  second["id"] = secondEntry["cashbookId"] = "cb-2";
  secondEntry["id"] = "je-2";
  EXPECT_EQ(statuses("Payment Authorizer", "pa", {change("cashbooks", "add", second, "i:cb-2"),
                                                  change("journal", "add", secondEntry, "i:je-2")}),
            (std::vector<std::string>{"refused", "refused"}));
  auto read = client().Get("/api/kv?shop=duka&key=tavoni:cashbooks", bearer("Payment Authorizer"));
  ASSERT_TRUE(read && read->status == 200);
  // The reply carries the collection as text inside its "value" field, so it is parsed a second
  // time before the comparison.
  EXPECT_EQ(parseJson(bodyOf(read)["value"].get<std::string>()), json::array({record}));
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
}

TEST_F(Cashbooks, NoRoleChangesOrRemovesAStoredCashbookOrExpenseRecord) {
  storeTheEntryAndAnExpense();
  json changedRecord = record, changedExpense = expense;
  // The altered amounts, 5000 for 500 and 1 for 15000, make a change that slipped through visible
  // in the final comparison.
  changedRecord["amount"] = 5000;
  changedExpense["amount"] = 1;
  // Counts on across the roles, giving the keys k1, k2 and k3, so that no role's batch can be
  // taken for a repeat of the one before.
  int batch = 0;
  for (const char* role : {"Admin", "Manager", "Accountant"}) {
    SCOPED_TRACE(role);
    auto key = [&batch] { return "k" + std::to_string(++batch); };
    // Each change has its own status, so a put or delete that was let through shows up at its own
    // place in the list.
    EXPECT_EQ(statuses(role, key(), {change("cashbooks", "put", changedRecord, "i:cb-1"),
                                     change("cashbooks", "delete", nullptr, "i:cb-1"),
                                     change("expenses", "put", changedExpense, "i:ex-1"),
                                     change("expenses", "delete", nullptr, "i:ex-1")}),
              (std::vector<std::string>{"refused", "refused", "refused", "refused"}));
    // The whole-collection protocol: a changed list, then an empty one.
    for (const json& list : {json::array({changedRecord}), json::array()})
      client().Put("/api/kv?shop=duka&key=tavoni:cashbooks", bearer(role), list.dump(), "application/json");
    // The answers to these writes are not looked at; what counts is the stored state checked after
    // the loop.
    for (const json& list : {json::array({changedExpense}), json::array()})
      client().Put("/api/kv?shop=duka&key=tavoni:expenses", bearer(role), list.dump(), "application/json");
  }
  // Read once after all three roles have tried both protocols: any change or removal that took
  // hold would leave something other than the one original record.
  EXPECT_EQ(collection("tavoni:cashbooks").first, json::array({record}));
  EXPECT_EQ(collection("tavoni:expenses").first, json::array({expense}));
}

}  // namespace
