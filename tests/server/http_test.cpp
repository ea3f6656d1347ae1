// tests/server/http_test.cpp: the handlers installed around every route,
// in-process on a loopback port: a route that throws is answered 500 with a
// generic sentence and logged, and a request that httplib refuses before
// routing still gets a JSON error the desktop page may read.
#include <thread>

#include <gtest/gtest.h>

#include "server/http.h"

namespace {

class CommonHandlers : public ::testing::Test {
protected:
  httplib::Server server;
  std::thread serving;
  int port = 0;

  void SetUp() override {
    installCommonHandlers(server, defaultAllowedOrigins, [](const httplib::Request&) { return false; });
    server.Get("/api/broken", [](const httplib::Request&, httplib::Response&) {
      throw std::runtime_error("ledger index out of range");
    });
    server.Post("/api/echo", [](const httplib::Request& req, httplib::Response& res) { replyJson(res, req.body); });
    server.set_payload_max_length(16);
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // The socket already listens: requests queue until the accept loop runs.
    serving = std::thread([this] { server.listen_after_bind(); });
  }
  void TearDown() override {
    server.stop();
    if (serving.joinable()) serving.join();
  }
};

nlohmann::json bodyOf(const httplib::Result& result) { return nlohmann::json::parse(result->body, nullptr, false); }

}  // namespace

TEST_F(CommonHandlers, RouteThatThrowsAnswers500AndIsLogged) {
  httplib::Client client("127.0.0.1", port);
  testing::internal::CaptureStderr();
  auto result = client.Get("/api/broken");
  server.stop();
  serving.join();
  std::string log = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 500);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(bodyOf(result), nlohmann::json({{"error", "Internal server error"}}));
  EXPECT_NE(log.find("ledger index out of range"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("path":"/api/broken","status":500)"), std::string::npos) << log;
}

TEST_F(CommonHandlers, OversizedBodyIsRefusedWithAJsonErrorTheAllowedOriginCanRead) {
  httplib::Client client("127.0.0.1", port);
  auto result = client.Post("/api/echo", {{"Origin", "tavoni://app"}}, std::string(64, 'x'), "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
  EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "tavoni://app");
  EXPECT_EQ(bodyOf(result), nlohmann::json({{"error", "The request body is larger than 64 MiB."}}));

  auto small = client.Post("/api/echo", {{"Origin", "tavoni://app"}}, "ok", "text/plain");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  EXPECT_EQ(small->get_header_value_count("Access-Control-Allow-Origin"), 1u);
}
