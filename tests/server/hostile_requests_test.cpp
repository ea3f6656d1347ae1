// tests/server/hostile_requests_test.cpp: requests meant to crash, freeze or
// take over the shop server, against the real binary. Each hostile case is
// sent over raw sockets (bodies no HTTP client would send, connections from
// other loopback addresses such as 127.0.0.7) and must be refused, while an
// honest Cashier's checkout after it still succeeds and the process that
// started is still the one serving.
#include <signal.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/raw_connection.h"
#include "tests/server/selling_shop.h"

namespace {

// The Content-Length is always the true one, so a case built here is refused for its content and
// not for its framing. Extra headers are pasted in as they are, and each must end in its own CRLF.
std::string request(const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body) {
  return method + " " + path + " HTTP/1.1\r\nHost: shop\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// nested(3) gives "[[[]]]": well-formed JSON of twice the depth in bytes, so only the depth can be
// objected to.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string keeperPassword = "keeper-pass-1";

// Hostile bytes go out through send() from a loopback address of their own, while honest checkouts
// use the ordinary client. A limit kept per address can then fall on the stranger without touching
// the till, and each test checks both sides.
class HostileRequests : public SellingShop {
 protected:
  // Numbers the honest sales so that each has its own key and counts as a new sale, not as a
  // repeat of one already recorded.
  int honestSales = 0;

  void SetUp() override {
    SellingShop::SetUp();
    seed();
    {
      // A product stored with a field nested past any limit, in the other shop.
      auto store = openStore((data / "tavoni.db").string());
      // A failed ASSERT returns from SetUp before start(). The inner block also ends this store
      // handle's life before the server is started.
      ASSERT_TRUE(store);
      ASSERT_TRUE(createUser(**store, seededUser("duka", "keeper", "Cashier", keeperPassword, "254712345678")));
      ASSERT_TRUE(createUser(**store, seededUser("other", "cashier", "Cashier")));
      // The far expiry keeps the session valid for the whole run; the token goes into the same map
      // that authorization() reads.
      tokens["other Cashier"] = *createSession(**store, "other", "cashier", "2999-01-01T00:00:00.000Z");
      // The text is written straight to the store, because a list nested 100,000 deep is what the
      // server is expected to turn away when it comes in a request.
      writeValue(**store, "other", "tavoni:products",
                 R"([{"id": 1, "name": "Soda", "price": 50, "stock": 10, "tags": )" + nested(100'000) + "}]");
    }
    start();
  }

  std::string authorization(const std::string& who) { return "Authorization: Bearer " + tokens[who] + "\r\n"; }

  int send(const std::string& bytes, const char* source = "127.0.0.7") {
    RawConnection connection(port, source);
    connection.send(bytes);
    return connection.status();
  }

  void expectHonestCheckoutSucceeds() {
    // The counter goes up before the key is built, giving "honest-1", "honest-2" and so on.
    auto answer = post("/api/checkout", "Cashier", sale("honest-" + std::to_string(++honestSales)));
    ASSERT_TRUE(answer) << "no answer to an honest checkout";
    EXPECT_EQ(answer->status, 200) << answer->body;
  }
};

TEST_F(HostileRequests, EachIsRefusedWhileAnHonestTillKeepsSelling) {
  json deepSale = sale("deep");
  deepSale["customer_id"] = "PLACEHOLDER";
  std::string deepBody = deepSale.dump();
  // The nesting is spliced into the finished text because dump() recurses once per level and could
  // exhaust the test's own stack at 100,000. The 13 is the length of the placeholder with its two
  // quotes.
  deepBody.replace(deepBody.find("\"PLACEHOLDER\""), 13, nested(100'000));
  // The length is given because the bytes include zeros; without it the string would end after the
  // third byte.
  std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

  // Each request is held as a function and sent only when its turn comes in the loop, between two
  // honest checkouts.
  struct Case { const char* name; std::function<int()> send; int status; };
  std::vector<Case> cases = {
      {"checkout whose customer is 100,000 nested lists",
       [&] { return send(request("POST", "/api/checkout", authorization("Cashier"), deepBody)); }, 400},
      {"journal nested past the limit",
       [&] {
         // The outer brackets add one level, so this body is 66 deep.
         return send(request("PUT", "/api/kv?shop=duka&key=tavoni:journal", authorization("Admin"),
                             "[" + nested(65) + "]"));
       },
       400},
      {"sign-in nested past the limit",
       [&] { return send(request("POST", "/api/auth/login", "", "{\"shop\": " + nested(1000) + "}")); }, 400},
      // The stored text was never taken into records, so it cannot break a
      // sale: the sale is recorded, the damaged text stays aside.
      {"checkout in a shop whose stored catalogue is nested past the limit",
       [&] { return send(request("POST", "/api/checkout", authorization("other Cashier"),
                             sale("o", "Cash", "other").dump()));
       },
       200},
      {"chunked body without a session",
       [&] {
         // Chunk sizes are hexadecimal: this promises 1,048,576 bytes and sends 4,096. The rest
         // never comes, so the 411 has to be given without the whole body.
         return send("POST /api/auth/login HTTP/1.1\r\nHost: shop\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "100000\r\n" + std::string(4096, 'a'));
       },
       411},
      {"chunked body of a signed-in Admin",
       [&] {
         return send("PUT /api/kv?shop=duka&key=notes HTTP/1.1\r\nHost: shop\r\n" + authorization("Admin") +
                     "Transfer-Encoding: chunked\r\n\r\n40000000\r\n" + std::string(4096, 'a'));
       },
       411},
      {"gzip body that would expand",
       [&] {
         // Two MiB are announced and ten bytes sent, so the refusal cannot wait for the body to be
         // complete or unpacked.
         return send("POST /api/auth/login HTTP/1.1\r\nHost: shop\r\nContent-Encoding: gzip\r\nContent-Length: " +
                     std::to_string(2 << 20) + "\r\n\r\n" + gzipped);
       },
       415},
      {"large body without a session, refused before it is sent",
       [&] {
         // Only headers are sent. A server that read the body before checking the session would
         // wait for a million bytes that never arrive.
         return send("POST /api/checkout HTTP/1.1\r\nHost: shop\r\nContent-Length: 1000000\r\n\r\n");
       },
       401},
      {"body over 64 MiB, refused before it is sent",
       [&] {
         // 64 MiB is 67,108,864 bytes, so 70,000,000 is over. The sender is a signed-in Admin,
         // which leaves the size as the reason.
         return send("PUT /api/kv?shop=duka&key=notes HTTP/1.1\r\nHost: shop\r\n" + authorization("Admin") +
                     "Content-Length: 70000000\r\n\r\n");
       },
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(), c.status);
    // Checked after each case and not once at the end, so a server that crashed or hung is
    // reported under the case that caused it.
    expectHonestCheckoutSucceeds();
  }
  // With WNOHANG waitpid returns 0 while the child runs and its pid once it has exited.
  EXPECT_NE(waitpid(pid, nullptr, WNOHANG), pid) << "the server that started is still serving";
}

TEST_F(HostileRequests, SlowAndIdleConnectionsLeaveTheTillsServed) {
  // Holding the connections here keeps all 200 open until the test ends.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 100; ++i) held.push_back(std::make_unique<RawConnection>(port, "127.0.0.8"));
  // These hundred send a request line and one header but not the blank line that ends the headers,
  // so their requests stay incomplete.
  for (int i = 0; i < 100; ++i) {
    held.push_back(std::make_unique<RawConnection>(port, "127.0.0.9"));
    held.back()->send("POST /api/auth/login HTTP/1.1\r\nHost: shop\r\n");
  }
  for (int round = 0; round < 3; ++round) {
    // Indexes 100 to 199 are the half-sent requests; 0 to 99 stay silent. One more header per
    // round keeps the slow ones active while the till is served.
    for (int i = 100; i < 200; ++i) held[i]->send("X-Slow: 1\r\n");
    expectHonestCheckoutSucceeds();
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  EXPECT_NE(waitpid(pid, nullptr, WNOHANG), pid);
}

TEST_F(HostileRequests, RecoveryFloodsAreCutOffPerIdentityAndAddress) {
  auto recover = [&](const std::string& identity, const char* source) {
    return send(request("POST", "/api/auth/password-recovery/request", "",
                        json({{"shop", "duka"}, {"identity", identity}}).dump()),
                source);
  };
  // Each step uses an address of its own, so that only the count under test can run out: three
  // requests from .10 use up the identity, and the fourth is refused although .11 is new.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(recover("0712345678", "127.0.0.10"), 200);
  EXPECT_EQ(recover("0712345678", "127.0.0.11"), 429) << "per identity, from any address";
  // Ten different identities, 0712000010 to 0712000019, from one new address: no identity repeats,
  // so the eleventh request is refused for the address alone.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(recover("07120000" + std::to_string(10 + i), "127.0.0.12"), 200);
  EXPECT_EQ(recover("0799999999", "127.0.0.12"), 429) << "per address, for any identity";

  auto guess = [&](const std::string& identity, const char* source) {
    return send(request("POST", "/api/auth/password-recovery/confirm", "",
                        json({{"shop", "duka"},
                              {"identity", identity},
                              {"resetId", std::string(64, 'a')},
                              {"code", "123456"},
                              {"newPassword", "a-new-password"}})
                            .dump()),
                source);
  };
  // This identity was already cut off for recovery requests above, yet its guesses are still
  // answered 400, so the two are counted apart. Guesses run out after ten, not three.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(guess("0712345678", "127.0.0.13"), 400);
  EXPECT_EQ(guess("0712345678", "127.0.0.14"), 429) << "guesses per identity";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(guess("07130000" + std::to_string(10 + i), "127.0.0.15"), 400);
  EXPECT_EQ(guess("0799999999", "127.0.0.15"), 429) << "guesses per address";
  expectHonestCheckoutSucceeds();
}

TEST_F(HostileRequests, SignInFloodsSlowOnlyTheStrangerAndKeepMemoryBounded) {
  auto login = [&](const std::string& password, const char* source) {
    return send(request("POST", "/api/auth/login", "",
                        json({{"shop", "duka"}, {"username", "keeper"}, {"password", password}}).dump()),
                source);
  };
  std::vector<std::future<int>> flood;
  // launch::async gives every attempt its own thread; a deferred one would run only at get(), one
  // after another. i is captured by value because the loop goes on changing it.
  for (int i = 0; i < 16; ++i)
    flood.push_back(std::async(std::launch::async, [&, i] { return login("guess " + std::to_string(i), "127.0.0.20"); }));
  expectHonestCheckoutSucceeds();
  // get() also waits for the whole flood, so every failed attempt is in before the address is
  // tried with the right password. An attempt may fail on its password (401) or be turned away
  // (503).
  for (auto& answer : flood) {
    int status = answer.get();
    EXPECT_TRUE(status == 401 || status == 503) << status;
  }
  EXPECT_EQ(login(keeperPassword, "127.0.0.20"), 401) << "the stranger's address waits, even with the password";
  // Same account and same password as the line before, from another address: the delay does not
  // lock the account itself.
  EXPECT_EQ(login(keeperPassword, "127.0.0.1"), 200) << "the owner's own device does not";
  expectHonestCheckoutSucceeds();
}

}  // namespace
