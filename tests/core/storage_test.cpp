// The storage tiers: the shop server's key-value store, the device mirror,
// the 404 switch-off, and work done offline surviving the next read.
#include <gtest/gtest.h>

#include "core/launch.h"
#include "core/session.h"
#include "core/storage.h"
#include "fake_shop_server.h"

namespace {

// Runs the storage layer against a fake shop server and the native host's device store, and checks
// which tier answers a read, which takes a write, and how certain the answer is. SetUp opens a
// page for shop "abc" as an Admin, installs the server and drains pending work. The tests change
// the server or the device store directly, call the blocking helpers get and set, and compare the
// result with what the tiers then hold.
struct StorageTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    server.install();
    nativehost::runUntilIdle();
  }
  // Turns the asynchronous read into a plain call. The coroutine writes through a reference to the
  // local `read`, so runUntilIdle has to finish it before this function returns. The lambda
  // captures nothing and takes the key by value, so what the coroutine uses lives in its own frame
  // once the lambda object is gone. value() throws if no result arrived.
  StorageRead get(const std::string& key) {
    std::optional<StorageRead> read;
    spawn([](std::string k, std::optional<StorageRead>& out) -> Task<void> { out = co_await storageGet(k); }(key, read));
    nativehost::runUntilIdle();
    return read.value();
  }
  Stored set(const std::string& key, const std::string& value) {
    std::optional<Stored> stored;
    spawn([](std::string k, std::string v, std::optional<Stored>& out) -> Task<void> {
      out = co_await storageSet(k, v);
    }(key, value, stored));
    nativehost::runUntilIdle();
    return stored.value();
  }
};

TEST_F(StorageTest, MirrorKeyKeepsShopsApartOnOneDevice) {
  EXPECT_EQ(mirrorKey("tavoni:products"), "shop:abc:tavoni:products");
}

TEST_F(StorageTest, ReachableServerIsReadAndMirroredWithTheToken) {
  server.kv[{"abc", "tavoni:sales"}] = "[1]";
  StorageRead read = get("tavoni:sales");
  EXPECT_EQ(read.value, "[1]");
  EXPECT_EQ(host::localGet("shop:abc:tavoni:sales"), "[1]");
  const auto& sent = nativehost::sentRequests().back();
  EXPECT_EQ(sent.url, "/api/kv?shop=abc&key=tavoni%3Asales");
  EXPECT_EQ(sent.headers.at(0).second, "Bearer token-1");
}

TEST_F(StorageTest, KeyNeverWrittenIsNothingEvenWithAMirror) {
  host::localSet("shop:abc:tavoni:sales", "[9]", nullptr);
  // An answer from a reachable server outranks the device copy: the missing key reads as nothing
  // yet certain, and the "[9]" in the mirror is neither returned nor erased.
  StorageRead read = get("tavoni:sales");
  EXPECT_FALSE(read.value);
  EXPECT_TRUE(read.certain);
  EXPECT_EQ(host::localGet("shop:abc:tavoni:sales"), "[9]");
}

TEST_F(StorageTest, UnreachableServerFallsBackToTheMirrorAndMarksWritesUnsynced) {
  server.reachable = false;
  EXPECT_EQ(get("tavoni:sales").certain, false);  // nothing anywhere: unknown, not empty

  EXPECT_EQ(set("tavoni:sales", "[1,2]"), Stored::OnDeviceOnly);
  StorageRead read = get("tavoni:sales");
  EXPECT_EQ(read.value, "[1,2]");
  EXPECT_TRUE(read.certain);

  // Back online with an older copy on the server: the device's work is
  // pushed first and wins.
  server.reachable = true;
  server.kv[{"abc", "tavoni:sales"}] = "[1]";
  EXPECT_EQ(get("tavoni:sales").value, "[1,2]");
  EXPECT_EQ((server.kv[{"abc", "tavoni:sales"}]), "[1,2]");
  // The one put comes from the read above, which pushed the unsynced "[1,2]" over the server's
  // "[1]".
  EXPECT_EQ(server.kvPuts, 1);
  // Synced now: the server is trusted again.
  server.kv[{"abc", "tavoni:sales"}] = "[1,2,3]";
  EXPECT_EQ(get("tavoni:sales").value, "[1,2,3]");
}

TEST_F(StorageTest, NotFoundSwitchesTheServerOffAndWritesAreDeviceOnly) {
  server.kvMissing = true;
  host::localSet("shop:abc:tavoni:products", "[7]", nullptr);
  EXPECT_EQ(get("tavoni:products").value, "[7]");
  EXPECT_FALSE(kvAvailable());
  // Counted after the 404 has been seen, so the equal count at the end shows that the write and
  // both later reads stayed on the device.
  std::size_t requests = nativehost::sentRequests().size();
  EXPECT_EQ(set("tavoni:products", "[8]"), Stored::OnDeviceOnly);
  EXPECT_EQ(get("tavoni:products").value, "[8]");
  EXPECT_TRUE(get("tavoni:missing").certain);  // the device is the store now
  EXPECT_EQ(nativehost::sentRequests().size(), requests);
}

TEST_F(StorageTest, FailedMirrorWriteIsReportedNotTakenAsStored) {
  nativehost::setLocalWritesFail(true);
  server.reachable = false;
  EXPECT_EQ(set("tavoni:sales", "[1]"), Stored::Nowhere);
  ASSERT_FALSE(nativehost::logLines().empty());
  EXPECT_EQ(nativehost::logLines()[0].text, "Device store write failed: tavoni:sales");
}

TEST_F(StorageTest, RoleRulesApplyBeforeAnyTier) {
  session().role = "Cashier";
  server.kv[{"abc", "tavoni:journal"}] = "[1]";
  host::localSet("shop:abc:tavoni:journal", "[0]", nullptr);
  std::size_t requests = nativehost::sentRequests().size();
  StorageRead read = get("tavoni:journal");
  EXPECT_FALSE(read.value);  // loads at its default
  EXPECT_EQ(set("tavoni:journal", "[2]"), Stored::Nowhere);
  EXPECT_EQ(host::localGet("shop:abc:tavoni:journal"), "[0]");  // not even the mirror
  EXPECT_EQ(nativehost::sentRequests().size(), requests);      // no request sent
  EXPECT_EQ(get("tavoni:settings").certain, true);
  EXPECT_GT(nativehost::sentRequests().size(), requests);  // a Cashier reads the settings
}

TEST_F(StorageTest, UsersAreMirroredWithNamesAndRolesOnly) {
  server.kv[{"abc", "tavoni:users"}] = R"([{"username":"amina","role":"Admin","passwordHash":"x","phone":"07"}])";
  get("tavoni:users");
  // The phone and password hash are dropped. The members come back in alphabetical order because
  // the JSON library sorts object keys, hence "role" before "username".
  EXPECT_EQ(host::localGet("shop:abc:tavoni:users"), R"([{"role":"Admin","username":"amina"}])");
}

}  // namespace
