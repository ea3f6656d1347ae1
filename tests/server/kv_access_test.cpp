// tests/server/kv_access_test.cpp: the key-value view's role rules and the
// records' rules behind it, against the real binary. One server and one user per role
// with a live session, seeded into the database before start; each role keeps
// one connection open for all its requests.
#include <map>

#include <gtest/gtest.h>

#include "core/access_policy.h"
#include "core/collections.h"
#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

// A balanced journal entry.
json entry(const char* id, double amount) {
  // Each line carries only its own side: an amount of 500 gives a debit of 500 on 1000 and a
  // credit of 500 on 4000.
  return {{"id", id}, {"lines", {{{"account", "1000"}, {"debit", amount}}, {{"account", "4000"}, {"credit", amount}}}}};
}

// The key is percent-encoded here, so the client must not encode the path a second time;
// connection() turns that off.
std::string kvPath(const std::string& key) {
  return "/api/kv?shop=duka_a&key=" + httplib::detail::encode_query_param(key);
}

// Every role gets a user and a live session in the one shop, so a test can send the same request
// under different roles and compare the answers.
class KvAccess : public ShopServer {
protected:
  std::map<std::string, std::string> tokens;  // by role

  void SetUp() override {
    ShopServer::SetUp();
    fs::create_directories(data);
    {
      // The inner block ends this store handle before start(), so the seeding is finished when the
      // server opens the same file.
      auto store = openStore((data / "tavoni.db").string());
      ASSERT_TRUE(store) << store.error().message;
      // The roles come from the policy itself, so a role added there gets a user and is tested
      // without a change here.
      for (const auto& role : roleNames()) {
        ASSERT_TRUE(createUser(**store, seededUser("duka_a", "user of " + role, role)));
        auto token = createSession(**store, "duka_a", "user of " + role, "2999-01-01T00:00:00.000Z");
        ASSERT_TRUE(token);
        tokens[role] = *token;
      }
    }
    start();
  }

  // Encoding is off because kvPath has already done it; otherwise a "%" would become "%25" and
  // name another key. Keep-alive lets a caller that holds the client send many requests over one
  // connection.
  httplib::Client connection() {
    auto http = client();
    http.set_url_encode(false);
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);
    return http;
  }

  // at() throws for a role without a token, so a misspelt role stops the test instead of sending
  // an empty token and being refused for the wrong reason.
  httplib::Headers as(const std::string& role) { return {{"Authorization", "Bearer " + tokens.at(role)}}; }

  // Opens a fresh connection for each call, which is enough for single requests; the loop over all
  // collections holds its own.
  httplib::Result put(const std::string& role, const std::string& key, const std::string& body) {
    return connection().Put(kvPath(key), as(role), body, "application/json");
  }
  httplib::Result get(const std::string& role, const std::string& key) {
    return connection().Get(kvPath(key), as(role));
  }

  // The stored value, read as Admin.
  json stored(const std::string& key) {
    // The answer is JSON whose value is itself JSON text, so it is parsed twice. A key never
    // written has a null value and gives JSON null.
    auto value = bodyOf(get("Admin", key))["value"];
    // With false as the third argument, broken text yields a discarded value instead of an
    // exception, and the comparison then fails.
    return value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : json();
  }
};

// Takes its expectations from the same policy functions for every pair of role and collection, so
// it proves that the server applies the policy, not that the policy is right. The fixed cases at
// the end pin a few answers independently.
TEST_F(KvAccess, EveryRoleReadsAndWritesExactlyWhatThePolicyAllows) {
  for (const auto& role : roleNames()) {
    auto http = connection();
    for (const CollectionDef& def : collectionTable()) {
      auto key = "tavoni:" + std::string(def.name);
      // The empty value must have the collection's shape: a list for List and AppendOnly, an
      // object for the other kinds.
      bool isList = def.kind == CollectionKind::List || def.kind == CollectionKind::AppendOnly;
      SCOPED_TRACE(role + " " + key);
      auto read = http.Get(kvPath(key), as(role));
      ASSERT_TRUE(read);
      if (roleCanReadKey(role, key)) {
        EXPECT_EQ(read->status, 200) << read->body;
      } else {
        EXPECT_EQ(read->status, 403);
        EXPECT_EQ(bodyOf(read), json({{"error", "Your role may not read this collection."}}));
      }
      // Empty collections pass every record rule, so only the role decides.
      auto written = http.Put(kvPath(key), as(role), isList ? "[]" : "{}", "application/json");
      ASSERT_TRUE(written);
      // Reading and writing are judged apart: Stock, for one, may write the journal but not read
      // it.
      if (roleCanWriteKey(role, key)) {
        EXPECT_EQ(written->status, 200) << written->body;
      } else {
        EXPECT_EQ(written->status, 403);
        EXPECT_EQ(bodyOf(written), json({{"error", "Your role may not change this collection."}}));
      }
    }
  }
  // The table is not vacuous where it matters most.
  EXPECT_EQ(put("Manager", "tavoni:supplierAccess", "{}")->status, 403);
  // Admin succeeds with the same key and body that Manager was refused, so the role alone makes
  // the difference.
  EXPECT_EQ(put("Admin", "tavoni:supplierAccess", "{}")->status, 200);
  EXPECT_EQ(get("Cashier", "tavoni:settings")->status, 200);
  EXPECT_EQ(put("Cashier", "tavoni:journal", "[]")->status, 403);
}

TEST_F(KvAccess, JournalEntriesAreNeverChangedOrRemovedWhoeverWrites) {
  const json e1 = entry("j1", 500), e2 = entry("j2", 20), e3 = entry("j3", 7);
  ASSERT_EQ(put("Admin", "tavoni:journal", json({e1, e2}).dump())->status, 200);
  // The list comes in reverse with j3 in front, yet j3 is added last and the stored order stays
  // j1, j2, j3.
  ASSERT_EQ(put("Accountant", "tavoni:journal", json({e3, e2, e1}).dump())->status, 200);
  struct Case { const char* name; const char* role; json list; };
  // A write that drops or alters entries is answered 200 all the same: it is merged into the
  // journal, and what is already there wins. The Manager's case sends j1 with 5 in place of 500.
  for (const auto& c : {Case{"Admin drops an entry", "Admin", {e1, e3}},
                        Case{"Manager edits an entry", "Manager", {entry("j1", 5), e2, e3}},
                        Case{"Accountant empties the journal", "Accountant", json::array()}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(put(c.role, "tavoni:journal", c.list.dump())->status, 200);
    EXPECT_EQ(stored("tavoni:journal"), json({e1, e2, e3})) << "kept, in the order first added";
  }
  // j4 has a debit of 1 and no credit, so the whole write is refused even though the other three
  // entries are unchanged.
  auto unbalanced = put("Admin", "tavoni:journal", json({e1, e2, e3, {{"id", "j4"}, {"lines", {{{"debit", 1}}}}}}).dump());
  ASSERT_TRUE(unbalanced);
  EXPECT_EQ(unbalanced->status, 400);
  EXPECT_EQ(put("Admin", "tavoni:journal", "[{\"id\":")->status, 400);
}

// These two roles cannot fetch the journal first, so their lists lack entries they do not know of;
// a write that replaced the list would lose them.
TEST_F(KvAccess, StockAndProcurementAppendToAJournalTheyCannotRead) {
  const json e1 = entry("j1", 500), e4 = entry("j4", 40), e5 = entry("j5", 50);
  ASSERT_EQ(put("Admin", "tavoni:journal", json({e1}).dump())->status, 200);
  // Stock's own list lacks e1, which it never saw; e1 stays.
  auto written = put("Stock", "tavoni:journal", json({e4}).dump());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->status, 200) << written->body;
  // j4 is sent a second time together with j5; it is known by its id and does not appear twice.
  EXPECT_EQ(put("Procurement Officer", "tavoni:journal", json({e4, e5}).dump())->status, 200);
  // Read back as Admin, because the roles that wrote it are refused.
  EXPECT_EQ(stored("tavoni:journal"), json({e1, e4, e5}));
  for (const char* role : {"Stock", "Procurement Officer"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(get(role, "tavoni:journal")->status, 403);
  }
}

TEST_F(KvAccess, RolesBelowManagerMoveOnlyCountersAndMovementsAreOnlyAdded) {
  const json settings = {{"vatRate", 16}, {"shopName", "Duka"}, {"nextInvoiceNo", 7}};
  ASSERT_EQ(put("Admin", "tavoni:settings", settings.dump())->status, 200);
  // Only nextInvoiceNo moves, from 7 to 8, and that is allowed below Manager.
  auto counter = settings;
  counter["nextInvoiceNo"] = 8;
  EXPECT_EQ(put("Accountant", "tavoni:settings", counter.dump())->status, 200);
  // Built from the counter version now stored, so vatRate going from 16 to 0 is the only
  // difference and the sole cause of the refusal.
  auto rate = counter;
  rate["vatRate"] = 0;
  auto refused = put("HR", "tavoni:settings", rate.dump());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(bodyOf(refused)["error"],
            "Your role may change only the document counters (the settings starting with \"next\").");
  // A body that is cut off is answered 400, not the 403 of a forbidden change.
  EXPECT_EQ(put("HR", "tavoni:settings", "{\"vatRate\":")->status, 400);
  EXPECT_EQ(stored("tavoni:settings"), counter);

  const json m1 = {{"uid", "m1"}, {"date", "2027-01-05T08:00:00.000Z"}, {"productId", 1}, {"type", "IN"},
                   {"qty", 10}, {"ref", "Delivery"}};
  const json m2 = {{"uid", "m2"}, {"date", "2027-01-05T09:00:00.000Z"}, {"productId", 1}, {"type", "OUT"},
                   {"qty", 2}, {"ref", "Invoice #1001"}};
  EXPECT_EQ(put("Stock", "tavoni:stockLog", json({m1}).dump())->status, 200);
  // m1 is sent again beside the new m2, and only m2 is added.
  EXPECT_EQ(put("Procurement Officer", "tavoni:stockLog", json({m1, m2}).dump())->status, 200);
  for (const char* role : {"Stock", "Admin"}) {
    SCOPED_TRACE(role);
    // The list leaves out m1. The write succeeds, but m1 stays in first place and m2 is not
    // doubled, for Admin just as for Stock.
    EXPECT_EQ(put(role, "tavoni:stockLog", json({m2}).dump())->status, 200);
    EXPECT_EQ(stored("tavoni:stockLog"), json({m1, m2})) << "a movement is never removed";
  }
}

}  // namespace
