// The shop state: defaults and repairs of every collection, loading against
// the shop server, reconciliation and saving.
#include <gtest/gtest.h>

#include "core/backups.h"
#include "core/changes.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/sync.h"
#include "fake_shop_server.h"
#include "people/payroll_rules.h"

namespace {

// Runs the shop state against a fake shop server: first the plain functions that turn stored text
// into usable collections, then loading, saving, reconciling, backing up and syncing. The later
// cases put text in the server's kv map, load it, hand the result to replaceState, edit through
// the record functions and save a collection by name, then compare the page's DB() with the
// server's copy. The code under test is made of coroutines that move on while the host's simulated
// clock is advanced, so each helper spawns one and then advances the clock. State and host are
// shared by the cases, so the fixture starts every one from a fresh page.
TEST(CollectionDefaults, StoredValuesAgainstTheStateTheyGive) {
  struct Case { const char* name; const char* collection; const char* stored; const char* expected; };
  for (auto c : {
           Case{"absent list", "sales", nullptr, "[]"},
           Case{"null is absent", "sales", "null", "[]"},
           Case{"false takes the default", "journal", "false", "[]"},
           Case{"0 takes the default", "journal", "0", "[]"},
           Case{"list kept", "journal", "[{\"id\":\"e1\"}]", "[{\"id\":\"e1\"}]"},
           Case{"not a list becomes empty", "customAccounts", "{\"a\":1}", "[]"},
           Case{"payroll runs must be a list", "payrollRuns", "\"x\"", "[]"},
           Case{"order locations of the wrong kind", "orderLocations", "{}", "[]"},
           Case{"supplier access of the wrong kind", "supplierAccess", "[]", "{}"},
           Case{"supplier access kept", "supplierAccess", "{\"amina\":[\"s1\"]}", "{\"amina\":[\"s1\"]}"},
           Case{"procurement gains missing lists", "procurement", "{\"grns\":[1]}",
                R"({"grns":[1],"invoices":[],"purchaseOrders":[],"quotations":[],"requisitions":[],"rfqs":[]})"},
           Case{"users keep names and roles only", "users", R"([{"username":"a","role":"Cashier","pin":"1"}])",
                R"([{"role":"Cashier","username":"a"}])"},
       }) {
    SCOPED_TRACE(c.name);
    // A null pointer stands for a collection that is not stored at all, while the text "null" is
    // parsed into a JSON null. Both must give the same default, which is why the first two rows
    // differ just in this.
    std::optional<json> stored = c.stored ? std::optional<json>(parseJson(c.stored)) : std::nullopt;
    // Comparing parsed values keeps spacing and key order out of the result.
    EXPECT_EQ(collectionFromStored(c.collection, stored), parseJson(c.expected));
  }
  // No default exists for services, so the answer is no value rather than an empty list, and the
  // key stays out of the state.
  EXPECT_EQ(collectionFromStored("services", std::nullopt), std::nullopt);
  // Absent products give one sample product, not an empty list. The first save of products depends
  // on this, because the sample has to reach the server as well.
  EXPECT_EQ(collectionFromStored("products", std::nullopt), json::array({sampleProduct()}));
  EXPECT_EQ(collectionFromStored("payrollRules", json::array()), defaultPayrollRules());
}

TEST(CollectionDefaults, SettingsGainMissingKeysButKeepNullsAndUnsetCurrency) {
  // The stored settings mix three situations: a key with a value, a key holding null, and a nested
  // object with some of its keys missing.
  json stored = {{"shopName", "Duka"}, {"logo", nullptr},
                 {"paymentDestinations", {{"till", {{"number", "123456"}}}}}};
  json settings = *collectionFromStored("settings", stored);
  EXPECT_EQ(settings["receiptFooter"], "Thank you for shopping with us!");
  // A key that holds null counts as present. Filling in defaults by value instead of by key would
  // bring back a logo that was stored as null.
  EXPECT_TRUE(settings["logo"].is_null());
  // Currency and nextInvoice are left out on purpose of the filling: a caller reading loaded
  // settings has to cope with their absence.
  EXPECT_FALSE(settings.contains("currency"));
  EXPECT_FALSE(settings.contains("nextInvoice"));
  const json& destinations = settings["paymentDestinations"];
  // Destinations are completed one level down: the till keeps its number 123456 and gains enabled
  // and label, while paybill and pochi, absent from the stored object, come whole from the
  // defaults.
  EXPECT_EQ(destinations["till"], (json{{"number", "123456"}, {"enabled", false}, {"label", "M-Pesa Till"}}));
  EXPECT_EQ(destinations["paybill"]["label"], "M-Pesa Paybill");
  EXPECT_EQ(destinations["pochi"]["label"], "Pochi la Biashara");
  EXPECT_EQ(destinations["defaultType"], "till");
}

TEST(CollectionDefaults, InitialStateDiffersFromALoadedDefault) {
  // Two sets of defaults exist and must not be swapped. The state before loading has nextGRNNo and
  // a kitchen but no receiptHeaderLine1; defaultSettings, used when nothing is stored, has
  // receiptHeaderLine1 but no nextGRNNo.
  json state = initialState();
  EXPECT_EQ(state["settings"]["nextInvoice"], 1001);
  EXPECT_EQ(state["settings"]["taxRate"], 16);
  EXPECT_FALSE(state["settings"].contains("receiptHeaderLine1"));
  EXPECT_EQ(state["settings"]["nextGRNNo"], 1);
  EXPECT_FALSE(state.contains("services"));
  EXPECT_EQ(state["kitchen"], (json{{"orders", json::array()}, {"menu", json::array()}}));
  EXPECT_EQ(defaultSettings()["receiptHeaderLine1"], "");
  EXPECT_EQ(defaultSettings()["timeZone"], "Africa/Nairobi");
  EXPECT_FALSE(defaultSettings().contains("nextGRNNo"));
}

TEST(ServerAccounts, MergeAppendsNewTrimmedCodesOnce) {
  json custom = json::array({{{"code", "6100"}, {"name", "Mine"}}});
  // Of these four rows one is added. The second trims to 1000, which the first has just taken;
  // 6100 is already in the custom list; the last has no code to match by. The list therefore grows
  // from one to two.
  json server = json::array({{{"code", "1000"}, {"name", "Cash"}, {"type", "Asset"}, {"normal_balance", "debit"}},
                             {{"code", " 1000 "}, {"name", "Cash again"}},
                             {{"code", "6100"}, {"name", "Theirs"}},
                             {{"name", "No code"}}});
  mergeServerAccounts(custom, server);
  ASSERT_EQ(custom.size(), 2u);
  // On a clash the shop's own account wins, so a name chosen in the shop survives the merge.
  EXPECT_EQ(custom[0]["name"], "Mine");
  // The server's type is stored under account_type, while normal_balance keeps its name.
  EXPECT_EQ(custom[1], (json{{"code", "1000"}, {"name", "Cash"}, {"account_type", "Asset"}, {"normal_balance", "debit"}}));
}

struct ShopStateTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    // The address and the session come before any load, since the shop in the address, abc, is
    // part of the kv keys and of the device's storage keys that the cases use.
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    server.install(10);
    nativehost::runUntilIdle();
  }
  // The clock moves 3000 ms, past the 2500 ms limit on a read, so a load whose requests all time
  // out has finished too. If it had not, value() would throw instead of returning half a state.
  LoadedState load() {
    std::optional<LoadedState> loaded;
    // The lambda takes its target as a parameter and captures nothing: parameters live in the
    // coroutine's frame, whereas captures would die with the temporary lambda at the end of this
    // statement.
    spawn([](std::optional<LoadedState>& out) -> Task<void> { out = co_await loadState(); }(loaded));
    nativehost::advance(3000);
    return loaded.value();
  }
  void run(Task<void> task) {
    spawn(std::move(task));
    nativehost::advance(3000);
  }
  Result<void> saved(const std::string& key) {
    std::optional<Result<void>> result;
    // The key is taken by value so that the coroutine owns its copy while it is suspended. The
    // result is a reference to a local that outlives the advance below.
    spawn([](std::string k, std::optional<Result<void>>& out) -> Task<void> { out.emplace(co_await save(k)); }(
        key, result));
    nativehost::advance(3000);
    return result.value();
  }
};

TEST_F(ShopStateTest, EmptyStoreGivesTheFullDefaultState) {
  LoadedState loaded = load();
  // Nothing stored is a proper answer, not a failure. The distinction matters because a collection
  // marked as not loaded may be refused when it is saved.
  EXPECT_TRUE(loaded.notLoaded.empty());
  EXPECT_EQ(loaded.state["products"], json::array({sampleProduct()}));
  EXPECT_EQ(loaded.state["settings"], defaultSettings());
  EXPECT_EQ(loaded.state["payrollRules"], defaultPayrollRules());
  EXPECT_FALSE(loaded.state.contains("kitchen"));
  // The same 32 appears below as the number of collections marked when every read is too slow, so
  // a new collection changes both figures.
  EXPECT_EQ(nativehost::sentRequests().size(), 32u);
}

TEST_F(ShopStateTest, UnreadableCollectionsAreMarkedNotLoaded) {
  server.kv[{"abc", "tavoni:journal"}] = "{not json";
  server.kv[{"abc", "tavoni:sales"}] = "[1]";
  LoadedState loaded = load();
  EXPECT_EQ(loaded.notLoaded, std::set<std::string>({"journal"}));
  // The page gets a usable empty list in place of the unreadable text, and the mark in notLoaded
  // is what tells this list from a truly empty one. Sales, read in the same load, is unaffected.
  EXPECT_EQ(loaded.state["journal"], json::array());
  EXPECT_EQ(loaded.state["sales"], json::array({1}));

  server.install(3000);  // slower than the 2500 ms limit
  loaded = load();
  EXPECT_EQ(loaded.notLoaded.size(), 32u);
}

TEST_F(ShopStateTest, WithoutTheServersStoreSaveNeverOverwritesACollectionThatCouldNotBeRead) {
  // With no store on the server, collections are read from and written to the device under
  // shop:abc: keys.
  server.kvMissing = true;
  host::localSet("shop:abc:tavoni:journal", "{not json", nullptr);
  replaceState(load());
  addRecord("journal", {{"id", "new"}, {"lines", json::array()}});
  Result<void> refused = saved("journal");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The journal records could not be loaded, so this change was not saved. Reload "
                                     "and try again when the shop server can be reached.");
  // The unreadable text is still there letter for letter, so it can be recovered later.
  EXPECT_EQ(host::localGet("shop:abc:tavoni:journal"), "{not json");

  // A collection that turns out to be stored nowhere may be saved.
  host::localRemove("shop:abc:tavoni:journal");
  // The same record is saved without being added again: this refusal left it in the page, unlike a
  // change refused for its content, which is taken back. The stored text is evidently looked at
  // again when saving, as no reload happens in between.
  EXPECT_TRUE(saved("journal"));
  EXPECT_EQ(host::localGet("shop:abc:tavoni:journal"), R"([{"id":"new","lines":[]}])");
}

TEST_F(ShopStateTest, SaveSendsOnlyTheChangedRecordsAndKeepsThemOnTheDeviceWhileTheServerIsAway) {
  server.kv[{"abc", "tavoni:customers"}] = R"([{"id":1,"name":"Otieno"}])";
  replaceState(load());
  addRecord("customers", {{"id", 7}, {"name", "Wanjiku"}});
  ASSERT_TRUE(saved("customers"));
  ASSERT_EQ(server.syncBatches.size(), 1u);
  // The batch holds the new customer and not customer 1, who was loaded and left alone. A numeric
  // id 7 is written as i:7 in changes, and removeRecord takes ids in that form too.
  EXPECT_EQ(server.syncBatches[0]["changes"],
            json::parse(R"([{"collection":"customers","id":"i:7","op":"add","body":{"id":7,"name":"Wanjiku"}}])"));
  EXPECT_EQ((server.kv[{"abc", "tavoni:customers"}]), R"([{"id":1,"name":"Otieno"},{"id":7,"name":"Wanjiku"}])");

  server.reachable = false;
  putRecord("customers", {{"id", 7}, {"name", "Wanjiku Kamau"}});
  // A save succeeds while the server is away because the change is kept in the outbox on the
  // device; the log line and the badge tell the user where it is.
  EXPECT_TRUE(saved("customers"));
  EXPECT_EQ(nativehost::logLines().back().text, "Saved on this device only: customers");
  EXPECT_EQ(parseJson(host::localGet("shop:abc:tavoni-outbox").value())[0]["changes"].size(), 1u);
  EXPECT_EQ(nativehost::html("syncBadge"), "Offline — 1 change waiting to be sent");

  // Back online: the waiting batch goes first, under its own key.
  server.reachable = true;
  removeRecord("customers", "i:1");
  ASSERT_TRUE(saved("customers"));
  // Three batches in all: the first add, the rename that waited, and the removal. Were the last
  // two joined, the waiting batch could not keep its own key.
  ASSERT_EQ(server.syncBatches.size(), 3u);
  EXPECT_EQ((server.kv[{"abc", "tavoni:customers"}]), R"([{"id":7,"name":"Wanjiku Kamau"}])");
  EXPECT_EQ(parseJson(host::localGet("shop:abc:tavoni-outbox").value()), json::array());
  EXPECT_EQ(nativehost::html("syncBadge"), "Online — all changes saved");
}

TEST_F(ShopStateTest, DefaultRecordsAreStoredWithTheFirstChangeOfTheirCollection) {
  replaceState(load());  // nothing stored: the sample product is shown
  addRecord("products", {{"id", 2}, {"name", "Tea"}});
  ASSERT_TRUE(saved("products"));
  // The sample product was shown but stored nowhere. Sending Tea alone would make the sample
  // vanish at the next load, so the first change carries it along.
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:products"}]),
            json::array({sampleProduct(), {{"id", 2}, {"name", "Tea"}}}));
  addRecord("products", {{"id", 3}, {"name", "Salt"}});
  ASSERT_TRUE(saved("products"));
  EXPECT_EQ(server.syncBatches.back()["changes"].size(), 1u) << "the defaults go once";
}

TEST_F(ShopStateTest, ARefusedChangeIsUndoneAndTheUserToldWhy) {
  replaceState(load());
  // Debits come to 100 and credits to 90, so the entry is 10 short on the credit side.
  json unbalanced = {{{"account", "1000"}, {"debit", 100}}, {{"account", "4000"}, {"credit", 90}}};
  addRecord("journal", {{"id", "e1"}, {"lines", unbalanced}});
  Result<void> refused = saved("journal");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Not saved (journal): The journal entry does not balance: debits KSh 100, credits KSh 90.");
  // The refused entry is taken out of the page again; left in, it would show a record that the
  // server does not hold.
  EXPECT_EQ(DB()["journal"], json::array());
}

TEST_F(ShopStateTest, ReconciliationTakesTheServersRecordsOfTruth) {
  server.replies["/api/products"] = {200, R"({"products":[]})"};
  server.replies["/api/accounting/coa"] = {200, R"({"accounts":[{"code":"1000","name":"Cash","type":"Asset"}],"version":3})"};
  server.replies["/api/onboarding/banks"] = {500, R"({"error":"down"})"};
  server.replies["/api/onboarding/finance-profile"] = {200, R"({"financeProfile":{"vat":true}})"};
  // The fourth onboarding step still has a product while the catalogue is empty, which is the
  // situation that starts the repair.
  server.replies["/api/onboarding/state"] = {200, R"({"data":{"4":{"products":[{"id":5}]}}})"};
  std::optional<json> state;
  spawn([](json initial, std::optional<json>& out) -> Task<void> {
    out = co_await hydrateAuthenticatedServerState(std::move(initial));
  }(initialState(), state));
  // Each reply takes 10 ms, so 100 ms leaves room for several requests made one after another,
  // including the write-back.
  nativehost::advance(100);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["activeCoaVersion"], 3);
  EXPECT_EQ((*state)["customAccounts"][0]["account_type"], "Asset");
  // A failed request leaves its key out instead of storing an empty list, which would read as a
  // shop without banks. The other answers are still taken.
  EXPECT_FALSE(state->contains("bankAccounts"));
  EXPECT_EQ((*state)["onboardingFinanceProfile"], (json{{"vat", true}}));
  // The empty catalogue is repaired from onboarding and written back.
  EXPECT_EQ((*state)["products"], json::array({{{"id", 5}}}));
  EXPECT_EQ((server.kv[{"abc", "tavoni:products"}]), R"([{"id":5}])");
}

TEST_F(ShopStateTest, StartupSnapshotNeverReplacesALoadedStateSnapshot) {
  replaceState(load());
  DB()["sales"] = json::array({1});
  run(backupLocalSnapshot());
  // From here the program has no loaded state, so a backup that wrote the whole record afresh
  // would put bare defaults over the sale.
  resetStateForTests();  // the next start of the program, before sign-in
  host::localSet("tavoni:abc:pending-sales-v1", R"([{"idempotency_key":"k1"}])", nullptr);
  run(backupLocalSnapshot());
  json snapshot = parseJson(nativehost::snapshot("latest").value());
  EXPECT_EQ(snapshot["state"]["sales"], json::array({1}));
  // The two halves of the snapshot are treated apart: the older state is kept, while the pending
  // sales are read anew from the device.
  EXPECT_EQ(snapshot["pendingSales"][0]["idempotency_key"], "k1");
}

TEST_F(ShopStateTest, DownloadIsAlwaysOfTheCurrentShop) {
  replaceState(load());
  run(backupLocalSnapshot());
  nativehost::setPageAddress("http://h/?shop=other");
  // Changing the address alone is not enough: the shop is worked out by resolveLaunch, after which
  // the snapshot made for abc belongs to another shop.
  resolveLaunch();
  resetStateForTests();
  run(downloadLocalBackup());
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  const auto& file = nativehost::downloads()[0];
  // The stamp reads six seconds because the load and the first backup each advanced the clock by
  // 3000 ms, and the download takes the time before its own advance. An extra run before it
  // changes this name.
  EXPECT_EQ(file.fileName, "tavoni-other-local-backup-2027-01-01T00-00-06-000Z.json");
  EXPECT_EQ(file.mimeType, "application/json");
  json record = parseJson(file.content);
  EXPECT_EQ(record["shopId"], "other");
  EXPECT_EQ(record["exportReason"], "cashier-manual-export");
  EXPECT_EQ(nativehost::html("syncBadge"), "Local backup downloaded");
}

TEST_F(ShopStateTest, WithoutASnapshotDatabaseTheDownloadIsMadeOnTheSpot) {
  nativehost::setSnapshotsAvailable(false);
  run(backupLocalSnapshot());
  // A missing snapshot database is logged as a warning and the backup ends normally, so startup
  // can go on.
  EXPECT_EQ(nativehost::logLines().back().level, host::LogLevel::Warning);
  run(downloadLocalBackup());
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  // Nothing was stored or loaded here, so the file is built from the state in memory, which has
  // the default shop name.
  EXPECT_EQ(parseJson(nativehost::downloads()[0].content)["state"]["settings"]["shopName"], "My Tavoni");
}

}  // namespace

namespace {

// Another device changed product 1 after this page loaded it; the page's put
// is answered as a conflict, merged field by field and sent once more.
TEST_F(ShopStateTest, ASaveAnsweredAsAConflictIsMergedWithTheOtherDeviceAndSentOnceMore) {
  server.kv[{"abc", "tavoni:products"}] = R"([{"id":1,"name":"Soda","price":50,"stock":10}])";
  replaceState(load());
  // The page loaded the product before this, so its copy is now behind: the other device changed
  // name and stock, and left the price at 50.
  server.changeRecord("abc", "products", "i:1", json::parse(R"({"id":1,"name":"Soda 500ml","price":50,"stock":7})"));
  json edited = DB()["products"][0];
  edited["price"] = 55;
  putRecord("products", edited);
  ASSERT_TRUE(saved("products"));
  // Each field goes to the side that changed it since the load: price 55 from the page, name and
  // stock 7 from the other device.
  const json merged = json::parse(R"([{"id":1,"name":"Soda 500ml","price":55,"stock":7}])");
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:products"}]), merged);
  EXPECT_EQ(DB()["products"], merged) << "the page holds what the server holds";

  // Both change the price: the other device's stands, and the user is told.
  server.changeRecord("abc", "products", "i:1", json::parse(R"({"id":1,"name":"Soda 500ml","price":60,"stock":7})"));
  // The edit starts from the merged record, whose price is 55. The other device now has 60 and the
  // page sets 58, so both differ from the common starting value and one has to give way.
  edited = DB()["products"][0];
  edited["price"] = 58;
  putRecord("products", edited);
  // The save still counts as successful although the page's price loses; the badge is the place
  // where the user learns of it.
  ASSERT_TRUE(saved("products"));
  EXPECT_EQ(DB()["products"][0]["price"], 60);
  EXPECT_EQ(nativehost::html("syncBadge"),
            "Changed on another device too: products Soda 500ml (price); the other device's values were kept.");
}

TEST_F(ShopStateTest, PulledChangesReachThePageAndStockTravelsAsAQuantity) {
  server.kv[{"abc", "tavoni:products"}] = R"([{"id":1,"name":"Soda","price":50,"stock":10}])";
  replaceState(load());
  server.changeRecord("abc", "products", "i:1", json::parse(R"({"id":1,"name":"Soda","price":65,"stock":9})"));
  server.changeRecord("abc", "products", "i:2", json::parse(R"({"id":2,"name":"Tea","price":30,"stock":5})"));
  // No local change is waiting, so this pass just fetches: it has to update product 1 and append
  // product 2, which the page has never seen.
  spawn([]() -> Task<void> { co_await syncNow(); }());
  nativehost::advance(3000);
  EXPECT_EQ(DB()["products"], json::parse(R"([{"id":1,"name":"Soda","price":65,"stock":9},
                                               {"id":2,"name":"Tea","price":30,"stock":5}])"));

  // Counted stock of 12 on this device: sent as +3, never as a value.
  json counted = DB()["products"][0];
  counted["stock"] = 12;
  putRecord("products", counted);
  // One more is sold elsewhere after the count, taking the server from 9 to 8. Adding the page's 3
  // gives 11; sending 12 as a value would have undone that sale.
  server.changeRecord("abc", "products", "i:1", json::parse(R"({"id":1,"name":"Soda","price":65,"stock":8})"));
  ASSERT_TRUE(saved("products"));
  const json& changes = server.syncBatches.back()["changes"];
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["op"], "stock");
  EXPECT_EQ(changes[0]["quantity"], 3);
  EXPECT_EQ(DB()["products"][0]["stock"], 11) << "the sale elsewhere and the count here both count";
}

TEST_F(ShopStateTest, ChangesLeftInTheOutboxAreShownAfterAReloadAndSentOnce) {
  server.kv[{"abc", "tavoni:customers"}] = R"([{"id":1,"name":"Otieno"}])";
  // This is what a page leaves behind when it closes before its change is sent. The entry carries
  // the base record, which a merge needs if the server has moved on meanwhile.
  host::localSet("shop:abc:tavoni-outbox",
                 R"([{"key":"k-1","changes":[{"collection":"customers","id":"i:1","op":"put","base_seq":1,
                    "body":{"id":1,"name":"Otieno Ouma"},"base":{"id":1,"name":"Otieno"}}]}])",
                 nullptr);
  replaceState(load());
  resumeSync(1);
  // Checked before the clock moves: waiting changes are put on top of the loaded state at once, so
  // the user does not see the old name until the server answers.
  EXPECT_EQ(DB()["customers"][0]["name"], "Otieno Ouma");
  nativehost::advance(3000);
  ASSERT_EQ(server.syncBatches.size(), 1u);
  // The batch is sent again under the key it was stored with, so that a server which already took
  // it can recognise the repeat.
  EXPECT_EQ(server.syncBatches[0]["idempotency_key"], "k-1");
  EXPECT_EQ((server.kv[{"abc", "tavoni:customers"}]), R"([{"id":1,"name":"Otieno Ouma"}])");
}

}  // namespace
