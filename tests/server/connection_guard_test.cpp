// tests/server/connection_guard_test.cpp: the connection guard in front of a
// small HTTP server that echoes what reached it, with short limits: requests
// pass whole with the client's true address, and slow, silent or crowding
// connections are cut off while others are served.
#include "server/connection_guard.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/server/raw_connection.h"

namespace {

using namespace std::chrono_literals;

// Tests the guard in two layers: the functions that read a request's head, called directly, and
// then the running guard between real sockets and an echo server. The fixture starts the echo
// server first, because the guard needs its port, and runs both on threads of their own until
// TearDown stops them. The echo answers with the peer address, the guard's secret and the body, so
// one reply shows all that was passed on. The limits are short, and the waits in the tests are
// chosen to fall on one side of them or the other.
TEST(GuardHead, KeepsTheHeadersButTheForgedOnesAndReadsTheBodyLength) {
  struct Case {
    const char* name;
    const char* head;
    int refusal;
    std::uint64_t length;
    bool chunked;
  };
  for (const auto& c : {
           // A refusal of 0 means the head is accepted. Equal lengths sent twice are harmless, but
           // different ones are refused because the end of the body would be in doubt. With
           // chunked encoding the given length is ignored, so 0 is expected.
           Case{"no body", "GET / HTTP/1.1\r\nHost: shop\r\n\r\n", 0, 0, false},
           Case{"a length", "POST /x HTTP/1.1\r\ncontent-length: 12\r\n\r\n", 0, 12, false},
           Case{"lines ended by LF alone", "POST /x HTTP/1.1\nContent-Length: 3\n\n", 0, 3, false},
           Case{"the same length twice", "POST /x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 5, false},
           Case{"two lengths", "POST /x HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400, 0, false},
           Case{"a negative length", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, 0, false},
           Case{"a length with words", "POST /x HTTP/1.1\r\nContent-Length: 5 bytes\r\n\r\n", 400, 0, false},
           Case{"an empty length", "POST /x HTTP/1.1\r\nContent-Length:\r\n\r\n", 400, 0, false},
           Case{"a length past 64 bits", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400, 0, false},
           Case{"chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 0, 0, true},
       }) {
    SCOPED_TRACE(c.name);
    GuardedHead head = guardHead(c.head, "10.0.0.9", "secret");
    EXPECT_EQ(head.refusal, c.refusal);
    // A refused head is judged by its status alone, and the length and chunked flag are not
    // compared.
    if (c.refusal) continue;
    EXPECT_EQ(head.bodyLength, c.length);
    EXPECT_EQ(head.chunked, c.chunked);
  }

  // The client's own copies of the two headers are dropped in any mix of capitals, and the guard's
  // are added after the headers it keeps.
  GuardedHead forged = guardHead("GET / HTTP/1.1\r\nX-Tavoni-Peer: 1.2.3.4\r\nx-tavoni-guard: guess\r\nHost: shop\r\n\r\n",
                                 "10.0.0.9", "secret");
  EXPECT_EQ(forged.text, "GET / HTTP/1.1\r\nHost: shop\r\nX-Tavoni-Peer: 10.0.0.9\r\nX-Tavoni-Guard: secret\r\n\r\n");
}

TEST(GuardHead, FindsTheEndOfAHead) {
  // The result is the position just after the blank line, where the body starts: 14 + 2 for the
  // first line, 7 + 2 for the second and 2 for the blank one make 27. With LF alone it is 24.
  EXPECT_EQ(headEnd("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27u);
  EXPECT_EQ(headEnd("GET / HTTP/1.1\nHost: a\n\nbody"), 24u);
  // One line end is not a blank line, so the head is still incomplete.
  EXPECT_EQ(headEnd("GET / HTTP/1.1\r\nHost: a\r\n"), std::string_view::npos);
}

class Guard : public ::testing::Test {
 protected:
  httplib::Server upstream;
  std::thread upstreamThread, guardThread;
  // Atomic because the test's thread sets it while the guard's thread is running.
  std::atomic<bool> stop = false;
  int listening = -1, port = 0;
  // A head has 400 ms to arrive, and an address may hold three connections; the sleeps and counts
  // in the tests below depend on these figures.
  GuardLimits limits{.headTime = 400ms, .bodyBytesPerSecond = 64 << 10, .writeStall = 2s,
                     .connectionsPerAddress = 3};

  void SetUp() override {
    upstream.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value(peerHeader) + "|" + req.get_header_value(guardHeader) + "|" + req.body,
                      "text/plain");
    });
    // Binding comes before the threads start, so the port is known when the guard is given it.
    int upstreamPort = upstream.bind_to_any_port("127.0.0.1");
    ASSERT_GT(upstreamPort, 0);
    upstreamThread = std::thread([this] { upstream.listen_after_bind(); });
    // Port 0 lets the system pick a free one; getsockname then tells which, in network byte order,
    // hence ntohs.
    listening = openListeningSocket("127.0.0.1", 0);
    ASSERT_GE(listening, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.sin_port);
    guardThread = std::thread([this, upstreamPort] {
      EXPECT_TRUE(runConnectionGuard(listening, upstreamPort, "s3cret", limits, stop));
    });
  }

  void TearDown() override {
    // The flag must be set before the join, since the guard runs until it sees it. The echo server
    // stops after the guard, and the listening socket is closed last, when no thread uses it any
    // more.
    stop = true;
    // The joinable checks cover a SetUp that stopped early, before a thread was started.
    if (guardThread.joinable()) guardThread.join();
    upstream.stop();
    if (upstreamThread.joinable()) upstreamThread.join();
    if (listening >= 0) ::close(listening);
  }

  // Extra headers are pasted in as they are, so each must bring its own line end.
  static std::string echo(const std::string& body, const std::string& headers = "") {
    return "POST /echo HTTP/1.1\r\nHost: shop\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
};

TEST_F(Guard, RequestsArriveWholeWithTheClientsTrueAddress) {
  RawConnection till(port, "127.0.0.5");
  // The client claims another address and a guessed secret; neither may show up in the echo.
  std::string first = echo("hello", "X-Tavoni-Peer: 10.9.9.9\r\nX-Tavoni-Guard: guess\r\n");
  // Sent in pieces: the head split, then the body.
  till.send(first.substr(0, 20));
  std::this_thread::sleep_for(50ms);
  // The first piece ends after 20 bytes, between the CR and the LF of the first line. This one
  // carries the rest of the head and "hel", which leaves "lo" for the last.
  till.send(first.substr(20, first.size() - 22));
  std::this_thread::sleep_for(50ms);
  till.send(first.substr(first.size() - 2));
  auto answer = till.answer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "127.0.0.5|s3cret|hello");

  // The second request sends no forged headers and still gets the same address and secret, so the
  // guard adds them to later requests on a connection too.
  till.send(echo("again"));  // the same connection, kept alive
  answer = till.answer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "127.0.0.5|s3cret|again");
}

TEST_F(Guard, SlowAndSilentConnectionsAreCutOff) {
  RawConnection silent(port, "127.0.0.5");
  RawConnection trickling(port, "127.0.0.6");
  trickling.send("POST /echo HTTP/1.1\r\n");
  for (int line = 0; line < 6; ++line) {
    std::this_thread::sleep_for(100ms);
    trickling.send("X-Slow: 1\r\n");
  }
  // A client that had begun a request is told 408, while one that sent nothing is just closed.
  EXPECT_EQ(trickling.status(), 408);
  EXPECT_TRUE(trickling.closed());
  EXPECT_EQ(silent.status(), 0) << "closed without an answer";

  RawConnection slowBody(port, "127.0.0.7");
  // Nine of the 100 promised bytes are sent and then nothing more.
  slowBody.send("POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly part");
  EXPECT_TRUE(slowBody.closed()) << "a body must arrive within its time too";
}

TEST_F(Guard, ConnectionsAreLimitedPerAddress) {
  std::vector<std::unique_ptr<RawConnection>> crowd;
  // These three fill the address's allowance without sending anything. The wait that follows has
  // to stay below the 400 ms head limit, or they would be cut off and make room.
  for (int i = 0; i < 3; ++i) crowd.push_back(std::make_unique<RawConnection>(port, "127.0.0.5"));
  std::this_thread::sleep_for(100ms);  // accepted before the next one arrives
  RawConnection oneTooMany(port, "127.0.0.5");
  EXPECT_EQ(oneTooMany.status(), 429);

  // Another address is served while the first is full, so the count is kept per address.
  RawConnection neighbour(port, "127.0.0.6");
  neighbour.send(echo("served"));
  EXPECT_EQ(neighbour.answer().body, "127.0.0.6|s3cret|served");

  // Destroying the connections closes them, which gives the address its places back.
  crowd.clear();
  std::this_thread::sleep_for(100ms);  // their closes seen by the guard
  RawConnection later(port, "127.0.0.5");
  later.send(echo("served"));
  EXPECT_EQ(later.status(), 200);
}

}  // namespace
