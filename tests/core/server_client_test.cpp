// The shop server client: what goes on the wire and how replies are read.
#include <gtest/gtest.h>

#include "core/server_client.h"
#include "platform/native/native_host.h"

namespace {

// Sends requests through the server client into the native host and checks both directions: the
// method, address, headers and body that leave, and the status, body and error text that come
// back. The handler is installed before the call, and afterwards the host's list of sent requests
// shows what went out. call runs the coroutine to its end on the host's queue, so the tests read
// like synchronous code. A reply that never arrived would make value() throw instead of passing
// unnoticed.
struct ServerClientTest : ::testing::Test {
  void SetUp() override { nativehost::reset(); }
  ApiReply call(ApiRequest request) {
    std::optional<ApiReply> reply;
    spawn([](ApiRequest r, std::optional<ApiReply>& out) -> Task<void> {
      out = co_await callServer(std::move(r));
    }(std::move(request), reply));
    nativehost::runUntilIdle();
    return reply.value();
  }
};

TEST_F(ServerClientTest, SignedInJsonCallCarriesBearerTokenAndBody) {
  nativehost::setHttpHandler([](const host::HttpRequest&) { return host::HttpResponse{200, R"({"ok":true})"}; });
  ApiReply reply = call(jsonRequest("POST", "/api/checkout", json{{"total", 60}}, "tok123"));
  // Asserted rather than expected, because the next line takes a reference to the first element.
  ASSERT_EQ(nativehost::sentRequests().size(), 1u);
  const auto& sent = nativehost::sentRequests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "/api/checkout");
  EXPECT_EQ(sent.body, R"({"total":60})");
  using Header = std::pair<std::string, std::string>;
  // Vectors compare in order and by exact spelling, so the authorization header has to come first.
  EXPECT_EQ(sent.headers, (std::vector<Header>{{"Authorization", "Bearer tok123"}, {"content-type", "application/json"}}));
  EXPECT_TRUE(reply.ok());
  EXPECT_TRUE(truthy(reply.body, "ok"));
}

TEST_F(ServerClientTest, AnonymousReadSendsNoAuthorizationAndAsksForNoCache) {
  nativehost::setHttpHandler([](const host::HttpRequest&) { return host::HttpResponse{200, "{}"}; });
  ApiRequest request;
  // Encoding turns the ampersand into %26; left as it is, it would end the shop parameter after "a
  // b".
  request.path = "/api/public-shop?shop=" + urlEncode("a b&c");
  request.noCache = true;
  call(request);
  const auto& sent = nativehost::sentRequests()[0];
  EXPECT_TRUE(sent.headers.empty());
  EXPECT_TRUE(sent.noCache);
  EXPECT_EQ(sent.url, "/api/public-shop?shop=a%20b%26c");
}

TEST_F(ServerClientTest, RepliesAreReadLeniently) {
  struct Case { const char* name; int status; const char* body; bool ok; const char* error; };
  // The body that is not JSON becomes an empty object, so callers can look up members without
  // checking first. errorOr looks at the body alone: the successful row has no error member and
  // gives the fallback as well.
  for (auto c : {Case{"error text shown", 403, R"({"error":"Role may not write sales"})", false, "Role may not write sales"},
                 Case{"unreadable body is an empty object", 502, "<html>Bad gateway</html>", false, "Fallback"},
                 Case{"not sent at all", 0, "", false, "Fallback"},
                 Case{"success", 201, R"({"serial_no":"7"})", true, "Fallback"}}) {
    SCOPED_TRACE(c.name);
    // Resetting on each pass removes the previous handler. The row with status 0 depends on this,
    // since it stands for a request that no handler answers.
    nativehost::reset();
    std::string body = c.body;
    int status = c.status;
    if (status != 0)
      nativehost::setHttpHandler([=](const host::HttpRequest&) { return host::HttpResponse{status, body}; });
    ApiRequest request;
    request.path = "/api/x";
    ApiReply reply = call(request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.ok(), c.ok);
    EXPECT_EQ(reply.errorOr("Fallback"), c.error);
    if (c.status == 502) EXPECT_EQ(reply.body, json::object());
  }
}

}  // namespace
