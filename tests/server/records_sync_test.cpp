// tests/server/records_sync_test.cpp: the shop's records against the real
// binary: several devices writing one shop lose nothing of each other's work
// (stale whole-collection writes, concurrent batches, stock changes, counter
// blocks), a replayed batch counts once, and key-value texts stored before
// records existed read back equal.
#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "server/record_store.h"
#include "tests/server/selling_shop.h"

namespace {

// Runs several devices' writes against one shop on a live server and checks that what is stored
// accounts for all of them. Writes travel three ways: whole collections with an optional If-Match,
// batches of single changes under an idempotency key, and checkouts that touch sales, stock and
// journal together. Most tests read a version or sequence first, let another write overtake it and
// then send the outdated one. Later tests cover number blocks, the splitting of stored texts into
// records, credit limits and review markers, the last with a fixture that seeds more users.
class Records : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed();
    start();
  }

  // A whole-collection write as the page sends it, with If-Match when given.
  httplib::Result putCollection(const std::string& who, const std::string& key, const json& value,
                                std::optional<std::int64_t> ifMatch = std::nullopt) {
    auto headers = bearer(who);
    // Without the header the server is not told which version the list was based on; the tests use
    // both forms.
    if (ifMatch) headers.emplace("If-Match", std::to_string(*ifMatch));
    return client().Put(("/api/kv?shop=duka&key=" + key).c_str(), headers, value.dump(), "application/json");
  }

  json batch(const std::string& key, const json& changes) {
    // `changes` must be a JSON array even for a single change, and the key must be new unless a
    // replay is wanted.
    return {{"shop", "duka"}, {"idempotency_key", key}, {"changes", changes}};
  }

  json results(const httplib::Result& answer) {
    // EXPECT does not stop the helper, so a failed request is reported here and the caller carries
    // on with whatever "results" holds, or null when there was no answer.
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? bodyOf(answer)["results"] : json();
  }
};

TEST_F(Records, AStaleWholeCollectionWriteKeepsASaleTheServerRecorded) {
  // Read before the checkout, so this version is out of date by the time it is sent back.
  auto staleVersion = collection("tavoni:sales").second;
  ASSERT_EQ(post("/api/checkout", "Cashier", sale("till-1"))->status, 200);

  // The office PC writes back the empty lists it loaded before the sale.
  EXPECT_EQ(putCollection("Admin", "tavoni:sales", json::array(), staleVersion)->status, 200);
  // Sent without a version, and the outcome must be the same: records missing from the list are
  // not taken as deleted.
  EXPECT_EQ(putCollection("Admin", "tavoni:stockLog", json::array())->status, 200);
  EXPECT_EQ(putCollection("Admin", "tavoni:journal", json::array(), staleVersion)->status, 200);

  // The one checkout leaves two sale lines, two stock log rows and two journal entries; the empty
  // lists accepted above removed none of them.
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
  EXPECT_EQ(collection("tavoni:stockLog").first.size(), 2u);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 2u);
}

TEST_F(Records, AStaleChangeOfARecordChangedMeanwhileIsAConflictWithTheCurrentRecord) {
  auto [products, version] = collection("tavoni:products");
  ASSERT_EQ(post("/api/checkout", "Cashier", sale("till-1"))->status, 200);
  products[0]["stock"] = 100;  // the office's count, made before the sale
  auto written = putCollection("Admin", "tavoni:products", products, version);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->status, 409);
  // The conflict reply carries the current collection as JSON text inside a string, so it is
  // parsed twice.
  json current = json::parse(bodyOf(written)["value"].get<std::string>());
  // The stock began at 10 and the sale took 2, so the office's 100 must not have replaced the 8.
  EXPECT_EQ(current[0]["stock"], 8);

  // The same outdated edit as a single change. base_version refers to the record's own version,
  // which the sale has moved past 1.
  auto viaSync = results(post("/api/sync", "Admin",
                              batch("b1", {{{"collection", "products"},
                                            {"id", "i:1"},
                                            {"op", "put"},
                                            {"base_version", 1},
                                            {"body", products[0]}}})));
  ASSERT_EQ(viaSync.size(), 1u);
  EXPECT_EQ(viaSync[0]["status"], "conflict");
  EXPECT_EQ(viaSync[0]["current"]["stock"], 8);

  // Based on the shop's sequence: before the sale's change a conflict (with
  // the sequence of the current record), from the shop's head applied.
  json head = bodyOf(client().Get("/api/sync?shop=duka&since=0&limit=0", bearer("Admin")));
  EXPECT_TRUE(head["changes"].empty());
  // Starts from the record after the sale, so the rename does not undo the stock of 8.
  json renamed = current[0];
  renamed["name"] = "Soda 500ml";
  auto putOn = [&](const char* key, std::int64_t baseSeq) {
    return results(post("/api/sync", "Admin",
                        batch(key, {{{"collection", "products"}, {"id", "i:1"}, {"op", "put"},
                                     {"base_seq", baseSeq}, {"body", renamed}}})))[0];
  };
  // The collection version read before the sale serves as a sequence here; the product changed
  // after it, hence the conflict.
  json stale = putOn("b2", version);
  EXPECT_EQ(stale["status"], "conflict");
  EXPECT_GT(stale["seq"].get<std::int64_t>(), version);
  // Nothing has changed since the head was read, so the same put is now accepted and takes a later
  // sequence.
  json applied = putOn("b3", head["head"].get<std::int64_t>());
  EXPECT_EQ(applied["status"], "applied");
  EXPECT_GT(applied["seq"].get<std::int64_t>(), head["head"].get<std::int64_t>());
}

TEST_F(Records, TwoDevicesAddingAndChangingOneCollectionLoseNothing) {
  std::vector<std::thread> devices;
  for (int device = 0; device < 2; ++device)
    devices.emplace_back([this, device] {
      for (int i = 0; i < 10; ++i) {
        // The device number is part of the id, so the two threads never add the same customer and
        // 20 must be stored.
        json customer = {{"id", "C" + std::to_string(device) + "-" + std::to_string(i)}, {"name", "Customer"}};
        post("/api/sync", "Admin",
             batch("d" + std::to_string(device) + "-" + std::to_string(i),
                   {{{"collection", "customers"}, {"id", "i:" + customer["id"].get<std::string>()},
                     {"op", "add"}, {"body", customer}}}));
        // A stock change carries a difference and no base version, so changes from two devices add
        // up instead of conflicting.
        post("/api/sync", "Admin",
             batch("s" + std::to_string(device) + "-" + std::to_string(i),
                   {{{"collection", "products"}, {"id", "i:1"}, {"op", "stock"}, {"quantity", -1}}}));
      }
    });
  for (auto& device : devices) device.join();
  EXPECT_EQ(collection("tavoni:customers").first.size(), 20u);
  // 20 changes of -1 take the stock from 10 to -10: a stock change may push it below zero.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 10 - 20) << "stock changes add up";
}

TEST_F(Records, AReplayedBatchIsAppliedOnce) {
  // The second change does not balance, with 5 debited and 4 credited. It is refused alone while
  // the first is applied, so a batch is not all or nothing.
  json changes = {{{"collection", "products"}, {"id", "i:2"}, {"op", "stock"}, {"quantity", 3}},
                  {{"collection", "journal"}, {"id", "i:x"}, {"op", "add"},
                   {"body", {{"id", "x"}, {"lines", {{{"debit", 5}}, {{"credit", 4}}}}}}}};
  auto first = results(post("/api/sync", "Admin", batch("once", changes)));
  auto again = results(post("/api/sync", "Admin", batch("once", changes)));
  // The replay returns the recorded results, the refusal among them.
  EXPECT_EQ(first, again);
  EXPECT_EQ(first[0]["status"], "applied");
  EXPECT_EQ(first[1]["status"], "refused") << "an unbalanced entry";
  // 5 + 3 = 8; applying the batch twice would give 11.
  EXPECT_EQ(collection("tavoni:products").first[1]["stock"], 8);
}

TEST_F(Records, ChangesSinceASequenceComeInOrderForTheRolesCollections) {
  // Takes the cursor before the sale, so the next page holds just what the sale changed.
  auto since = bodyOf(client().Get("/api/sync?shop=duka&since=0", bearer("Cashier")));
  ASSERT_TRUE(since.contains("next"));
  ASSERT_EQ(post("/api/checkout", "Cashier", sale("till-1"))->status, 200);
  auto page = bodyOf(client().Get(("/api/sync?shop=duka&since=" + std::to_string(since["next"].get<int>())).c_str(),
                                  bearer("Cashier")));
  std::set<std::string> collections;
  std::int64_t last = 0;
  for (const json& change : page["changes"]) {
    collections.insert(change["collection"].get<std::string>());
    // Sequences must rise strictly, or a device resuming from `next` could miss a change or get it
    // twice.
    EXPECT_GT(change["seq"].get<std::int64_t>(), last);
    last = change["seq"];
  }
  EXPECT_EQ(collections, (std::set<std::string>{"products", "settings"})) << "a Cashier reads neither sales nor journal";
}

TEST_F(Records, TwoDevicesCounterBlocksNeverOverlap) {
  std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
  std::mutex mutex;
  std::vector<std::thread> tills;
  for (int till = 0; till < 4; ++till)
    tills.emplace_back([&, till] {
      for (int i = 0; i < 5; ++i) {
        auto answer = post("/api/counters/reserve", till % 2 ? "Cashier" : "Admin",
                           {{"shop", "duka"}, {"counter", "nextInvoice"}, {"device_id", "till-" + std::to_string(till)},
                            {"block_size", 10}});
        // In a thread, ASSERT leaves just this lambda; the other tills go on.
        ASSERT_TRUE(answer && answer->status == 200);
        // The requests run in parallel; the lock covers the shared vector, not the reservation.
        std::lock_guard lock(mutex);
        blocks.emplace_back(bodyOf(answer)["first"], bodyOf(answer)["last"]);
      }
    });
  for (auto& till : tills) till.join();
  // Sorted by first number, the 20 blocks are disjoint exactly when each one starts after the one
  // before it ends.
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks.front().first, 1001) << "from the shop's own counter";
  for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_GT(blocks[i].first, blocks[i - 1].second);
  EXPECT_EQ(post("/api/counters/reserve", "HR",
                 {{"shop", "duka"}, {"counter", "nextInvoice"}, {"device_id", "x"}, {"block_size", 10}})
                ->status,
            403);
}

// Product ids come in blocks too, past every id the catalogue holds or held,
// for the roles that add products only.
TEST_F(Records, ProductIdBlocksStartPastEveryIdTheCatalogueHeld) {
  auto reserve = [this](const std::string& who, const std::string& device) {
    // Asks for blocks of 20, so the office's block beginning at 3 reaches 22.
    return post("/api/counters/reserve", who,
                {{"shop", "duka"}, {"counter", "nextProductId"}, {"device_id", device}, {"block_size", 20}});
  };
  auto first = reserve("Admin", "office");
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(bodyOf(first)["first"], 3) << "past the catalogue's products 1 and 2";

  // Raises the settings' floor to 90. The next block must start at 91 although the office's block
  // ended far lower.
  ASSERT_EQ(post("/api/sync", "Admin",
                 batch("k-floor", json::array({{{"collection", "settings"}, {"id", "m:highestProductId"},
                                                {"op", "put"}, {"body", 90}}})))
                ->status,
            200);
  auto second = reserve("Admin", "back-office");
  EXPECT_EQ(bodyOf(second)["first"], 91) << "a removed product's id is never given again";
  EXPECT_EQ(reserve("Cashier", "till")->status, 403) << "a Cashier adds no products";
}

// A role that may not write the settings (Stock) removes a product without
// raising the settings' floor: its id, whose identity stays taken, is still
// never given again.
TEST_F(Records, ARemovedProductsIdIsNeverGivenAgainWithoutTheSettingsFloor) {
  ASSERT_EQ(post("/api/sync", "Admin",
                 batch("k-remove", json::array({{{"collection", "products"}, {"id", "i:2"}, {"op", "delete"},
                                                 {"base_version", 1}}})))
                ->status,
            200);
  ASSERT_EQ(collection("tavoni:products").first.size(), 1u);
  // The catalogue now holds just product 1, so counting from the highest stored id would wrongly
  // give out 2.
  auto first = post("/api/counters/reserve", "Admin",
                    {{"shop", "duka"}, {"counter", "nextProductId"}, {"device_id", "office"}, {"block_size", 5}});
  EXPECT_EQ(bodyOf(first)["first"], 3);
}

// Document numbers ("EMP-00007") come in blocks past every number stored and
// the settings' counter, for the roles that write their collection.
TEST_F(Records, DocumentNumberBlocksStartPastEveryNumberStored) {
  // EMP-00007 is stored before EMP-00003, so the next number has to come from the highest one,
  // giving 8. Neither the last one stored (4) nor the count of employees (3) would do.
  ASSERT_EQ(post("/api/sync", "Admin",
                 batch("k-emp", json::array({{{"collection", "employees"}, {"id", "i:\"e1\""}, {"op", "add"},
                                              {"body", {{"id", "e1"}, {"name", "Amina"}, {"employeeNo", "EMP-00007"}, {"salary", 0}}}},
                                             {{"collection", "employees"}, {"id", "i:\"e2\""}, {"op", "add"},
                                              {"body", {{"id", "e2"}, {"name", "Baraka"}, {"employeeNo", "EMP-00003"}, {"salary", 0}}}}})))
                ->status,
            200);
  auto reserve = [this](const std::string& who, const std::string& counter) {
    return post("/api/counters/reserve", who,
                {{"shop", "duka"}, {"counter", counter}, {"device_id", who + counter}, {"block_size", 10}});
  };
  auto employees = reserve("HR", "nextEmployeeNo");
  ASSERT_EQ(employees->status, 200) << employees->body;
  EXPECT_EQ(bodyOf(employees)["first"], 8);
  // With nothing stored in the collection, numbering starts at 1.
  EXPECT_EQ(bodyOf(reserve("Admin", "nextAssetNo"))["first"], 1) << "no asset stored yet";
  EXPECT_EQ(reserve("Cashier", "nextEmployeeNo")->status, 403) << "a Cashier keeps no employees";
}

TEST_F(Records, ASecondSaleWithAUsedInvoiceNumberIsRefused) {
  ASSERT_EQ(post("/api/checkout", "Cashier", sale("till-1"))->status, 200);
  json sameNumber = sale("till-2");
  // 1001 is the shop's first invoice number, already taken by the sale above. The new idempotency
  // key makes this a second sale and not a replay, so it is refused with 409.
  sameNumber["invoice"] = 1001;
  auto second = post("/api/checkout", "Admin", sameNumber);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
}

TEST(RecordMigration, StoredTextsReadBackEqualAsRecords) {
  auto store = openStore(":memory:");
  ASSERT_TRUE(store);
  // Mixes texts that can be split with texts that cannot. Repeated entries without an id and two
  // orders both called PO-1 must survive as separate records, and 1.005 must come back unchanged.
  // The null, the text with a byte order mark and the key that is no collection have to stay as
  // they are.
  const std::map<std::string, std::string> stored = {
      {"tavoni:products", R"([{"id":1,"name":"Soda"},{"name":"no id"},{"name":"no id"}])"},
      {"tavoni:journal", R"([{"id":"a","lines":[{"debit":1.005,"credit":0},{"debit":0,"credit":1.005}]}])"},
      {"tavoni:settings", R"({"taxRate":16,"paymentDestinations":{"till":{"enabled":false}}})"},
      {"tavoni:procurement", R"({"grns":[],"purchaseOrders":[{"id":"PO-1"},{"id":"PO-1"}]})"},
      {"tavoni:stockLog", "null"},
      {"tavoni:notes", "\xEF\xBB\xBF[]"},
      {"tavoni:kitchen-extra", R"({"opaque":true})"}};
  for (const auto& [key, value] : stored) writeValue(**store, "duka", key, value);
  splitStoredCollections(**store);
  for (const auto& [key, value] : stored) {
    SCOPED_TRACE(key);
    const CollectionDef* def = findCollection(key);
    auto records = def ? readCollectionText(**store, "duka", *def) : std::nullopt;
    if (records) {
      // Compared as parsed values, since spacing and the like may differ once a text is rebuilt
      // from records.
      EXPECT_EQ(parseJson(records->text), parseJson(value));
    } else {
      EXPECT_EQ(readValue(**store, "duka", key)->value, value) << "kept as text: null, unreadable or not a collection";
    }
  }
  splitStoredCollections(**store);  // a second start finds nothing left to split
  // Still 3 after the second split: the two equal entries were neither merged nor added again.
  EXPECT_EQ(readCollection(**store, "duka", "products").size(), 3u);
}

}  // namespace

namespace {

TEST_F(Records, ASaleOfWhatTheShopNeverHadIsRefusedAndOfWhatItDeletedIsKept) {
  json unknown = sale("unknown-product");
  // Id 99 was never in the catalogue, so the checkout is refused outright.
  unknown["lines"][0]["productId"] = 99;
  auto refused = post("/api/checkout", "Cashier", unknown);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;

  auto deleted = results(post("/api/sync", "Admin",
                              batch("drop-flour", {{{"collection", "products"}, {"id", "i:2"}, {"op", "delete"},
                                                    {"base_version", 1}}})));
  ASSERT_EQ(deleted[0]["status"], "applied") << deleted;
  // The sale still names flour. The shop once had it, so a till that queued the sale before the
  // delete is not turned away, and one of its two lines is kept.
  auto kept = post("/api/checkout", "Cashier", sale("queued-before-the-delete"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200) << kept->body;
  EXPECT_EQ(collection("tavoni:sales").first.size(), 1u) << "the deleted product's line is left out";
}

TEST_F(Records, ACreditSalePastTheCustomersLimitIsRefusedAtEveryTill) {
  json customer = {{"id", 7}, {"name", "Wanjiru"}, {"creditLimit", 300}};
  results(post("/api/sync", "Admin",
               batch("customer", {{{"collection", "customers"}, {"id", "i:7"}, {"op", "add"}, {"body", customer}}})));
  // Makes a credit checkout for the given customer. Each call needs a key of its own to count as a
  // new sale.
  auto onCredit = [this](const std::string& key, json customerId) {
    json body = sale(key, "Credit");
    body["customer_id"] = customerId;
    return post("/api/checkout", "Cashier", body);
  };
  EXPECT_EQ(onCredit("first", 7)->status, 200);
  // One such sale fits within the limit of 300 but two do not, so the debt from the first must
  // count against the second.
  auto second = onCredit("second", 7);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 400);
  EXPECT_NE(bodyOf(second)["error"].get<std::string>().find("limit"), std::string::npos) << second->body;
  EXPECT_EQ(onCredit("stranger", 8)->status, 400) << "a customer the shop never had";
  // Two lines from the first sale; the refused ones left nothing.
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
}

// A month's review marker names the user who set it: the server stores an
// Admin's own, and refuses a marker from a role below Manager or one naming
// someone else.
class ReviewMarkers : public Records {
 protected:
  void SetUp() override {
    // Calls the base above Records on purpose: Records::SetUp would already seed and start the
    // server, before the accountant and the manager exist.
    SellingShop::SetUp();
    seed({{"books", "Accountant"}, {"boss", "Manager"}});
    start();
  }
  json mark(const std::string& who, const json& periods, std::int64_t baseVersion = 0) {
    static int batches = 0;
    // The put replaces the whole accountingPeriods value, so `periods` must hold all the months to
    // be kept, not just the new one. The default base version of 0 suits the first write, when no
    // marker is stored yet.
    json change = {{"collection", "settings"}, {"id", "m:accountingPeriods"}, {"op", "put"}, {"body", periods},
                   {"base_version", baseVersion}};
    return results(post("/api/sync", who, batch("review-" + std::to_string(++batches), json::array({change}))))[0];
  }
};

TEST_F(ReviewMarkers, OnlyTheSignedInAdminOrManagerMarksUnderTheirOwnName) {
  json january = {{"2027-01", {{"reviewed", true}, {"reviewedAt", "2027-02-03T08:00:00.000Z"}, {"reviewedBy", "admin"}}}};
  json applied = mark("Admin", january);
  EXPECT_EQ(applied["status"], "applied");
  json stored = collection("tavoni:settings").first;
  EXPECT_EQ(stored["accountingPeriods"]["2027-01"]["reviewedBy"], "admin");

  // Copies January unchanged, because leaving it out would drop the Admin's marker.
  json february = january;
  february["2027-02"] = {{"reviewed", true}, {"reviewedAt", "2027-03-01T08:00:00.000Z"}, {"reviewedBy", "boss"}};
  struct Case { const char* name; const char* who; json periods; };
  for (const Case& c : {Case{"an Accountant's own marker", "Accountant",
                             json{{"2027-02", {{"reviewed", true}, {"reviewedBy", "books"}}}}},
                        Case{"a Manager's marker naming the Admin", "Manager",
                             json{{"2027-02", {{"reviewed", true}, {"reviewedBy", "admin"}}}}},
                        Case{"a Manager changing the Admin's marker", "Manager",
                             json{{"2027-01", {{"reviewed", true}, {"reviewedBy", "admin"}, {"reviewedAt", "x"}}}}}}) {
    SCOPED_TRACE(c.name);
    // The base version is the current one, so these refusals are not stale-write conflicts.
    EXPECT_EQ(mark(c.who, c.periods, applied["version"])["status"], "refused");
  }
  // The Admin's January stands beside the Manager's own February.
  EXPECT_EQ(mark("Manager", february, applied["version"])["status"], "applied");
  stored = collection("tavoni:settings").first;
  EXPECT_EQ(stored["accountingPeriods"]["2027-01"]["reviewedBy"], "admin");
  EXPECT_EQ(stored["accountingPeriods"]["2027-02"]["reviewedBy"], "boss");
}

}  // namespace
