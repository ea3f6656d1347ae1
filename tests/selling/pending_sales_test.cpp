// The pending-sale queue: queueing once per key, the replay's outcomes
// (synced, refused and marked for review, stopped by the network or by the
// device's intermediary), the badge texts, and a replay that races a second
// pass and a sale queued meanwhile: every sale sent once, none lost.
#include <gtest/gtest.h>

#include <map>

#include "selling/pending_sales.h"
#include "tests/core/fake_shop_server.h"

namespace {

struct PendingSalesTest : ::testing::Test {
  FakeShopServer server;
  std::map<std::string, host::HttpResponse> answers;  // idempotency key -> answer; absent: 200 with a serial
  std::vector<std::string> received;                  // keys in the order the server saw them
  bool networkDown = false;

  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    nativehost::setHttpHandler(
        [this](const host::HttpRequest& request) -> host::HttpResponse {
          if (request.url != "/api/checkout") return server.answer(request);
          if (networkDown) return {};
          std::string key = text(parseJson(request.body), "idempotency_key");
          received.push_back(key);
          auto found = answers.find(key);
          return found != answers.end() ? found->second : host::HttpResponse{200, R"({"serial_no":"SRV-)" + key + R"("})"};
        },
        100);
    DB()["sales"] = json::array();
    for (int invoice : {1001, 1002, 1003}) {
      DB()["sales"].push_back({{"invoice", invoice}, {"kind", "sale"}, {"syncStatus", "pending"}});
      queue(invoice);
    }
  }
  void TearDown() override { session() = Session{}; }

  void queue(int invoice) {
    std::string key = "k" + std::to_string(invoice);
    spawn(discard(queuePendingSale(invoice, key, {{"idempotency_key", key}, {"invoice", invoice}})));
    nativehost::runUntilIdle();
  }
  static Task<void> discard(Task<Result<void>> task) { (void)co_await task; }
  void flush() {
    spawn(flushPendingSales());
    nativehost::advance(10000);
  }
  std::string badge() { return nativehost::html("syncBadge"); }
};

TEST_F(PendingSalesTest, QueueHoldsOneRecordPerSale) {
  queue(1001);
  json stored = readPendingSales();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]["attempts"], 0);
  EXPECT_EQ(stored[0]["payload"]["invoice"], 1001);
  EXPECT_EQ(badge(), "Offline — 3 sale pending");
}

TEST_F(PendingSalesTest, NetworkFailureStopsThePassAndKeepsEverything) {
  networkDown = true;
  flush();
  json stored = readPendingSales();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]["attempts"], 1);
  EXPECT_EQ(stored[1]["attempts"], 0);
  EXPECT_EQ(badge(), "Offline — 3 sales pending") << "the shop server is out of reach, whatever the browser says";
}

TEST_F(PendingSalesTest, RefusalIsMarkedForReviewAndLaterSalesAreStillSent) {
  answers["k1002"] = {409, R"({"error":"This sale key was already used for a different sale."})"};
  DB()["sales"][2]["pay"] = "M-Pesa";  // a Pochi payment the cashier confirmed
  flush();
  EXPECT_EQ(received, (std::vector<std::string>{"k1001", "k1002", "k1003"}));
  json stored = readPendingSales();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["status"], "needs-review");
  EXPECT_EQ(stored[0]["lastError"], "This sale key was already used for a different sale.");
  EXPECT_EQ(DB()["sales"][0]["syncStatus"], "synced");
  EXPECT_EQ(DB()["sales"][0]["serverSerialNo"], "SRV-k1001");
  EXPECT_EQ(DB()["sales"][1]["syncStatus"], "pending");
  EXPECT_EQ(DB()["sales"][2]["syncStatus"], "manual");
  EXPECT_EQ(badge(), "Online — 1 sale pending");

  answers.erase("k1002");  // the mark does not keep it from the next pass
  flush();
  EXPECT_TRUE(readPendingSales().empty());
  EXPECT_EQ(badge(), "Online — sales synced");
  EXPECT_EQ(nativehost::attribute("syncBadge", "data-kind"), "online");
}

TEST_F(PendingSalesTest, IntermediaryQueueStopsThePassButA200IsSynced) {
  answers["k1001"] = {202, R"({"queued":true})"};
  flush();
  EXPECT_EQ(received, std::vector<std::string>{"k1001"});
  EXPECT_EQ(readPendingSales().size(), 3u);
  EXPECT_EQ(readPendingSales()[0]["attempts"], 1);
  EXPECT_EQ(badge(), "Online — 3 sales pending");

  answers["k1001"] = {200, R"({"queued":true})"};
  flush();
  EXPECT_TRUE(readPendingSales().empty());
}

TEST_F(PendingSalesTest, RacingPassesAndSalesQueuedMeanwhileSendEachSaleOnce) {
  spawn(flushPendingSales());
  nativehost::advance(50);  // the first request is on its way
  queue(1004);
  spawn(flushPendingSales());  // a second pass asked for while the first runs
  nativehost::advance(10000);
  EXPECT_EQ(received, (std::vector<std::string>{"k1001", "k1002", "k1003", "k1004"}));
  EXPECT_TRUE(readPendingSales().empty());
}

TEST_F(PendingSalesTest, ConnectivityEventsReplayAndShowOfflineMode) {
  watchConnectivity();
  nativehost::setOnline(false);
  nativehost::runUntilIdle();
  EXPECT_EQ(badge(), "Offline — local mode");
  EXPECT_EQ(nativehost::attribute("syncBadge", "data-kind"), "error");
  flush();
  EXPECT_TRUE(received.empty());
  showPendingSalesOnLoad();
  EXPECT_EQ(badge(), "Offline — 3 sales pending");

  nativehost::setOnline(true);
  nativehost::advance(10000);
  EXPECT_EQ(received.size(), 3u);
  EXPECT_EQ(badge(), "Online — sales synced");
}

}  // namespace
