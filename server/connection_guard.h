// server/connection_guard.h: the front door of the shop server. The HTTP
// library gives each connection a worker from its first byte to its close,
// so a client that sends its headers a line at a time, or says nothing at
// all, holds a worker for as long as it likes. The guard takes the
// connections instead, on one event-driven thread: it counts them per client
// address, waits for each request's line and headers (and relays its body)
// within a bounded time, and passes a request to the HTTP server on loopback
// only once its headers are complete, so the server's workers only ever wait
// for honest work. A kept-alive connection lasts as long as the server keeps
// its side open (a few idle seconds); a connection that never sent a whole
// request has no server side and lasts headTime. The client's address travels with
// each request in peerHeader, vouched for by a secret that only this process
// knows (server/http.h's clientAddress reads it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* peerHeader = "X-Tavoni-Peer";
inline constexpr const char* guardHeader = "X-Tavoni-Guard";

struct GuardLimits {
  // A request's line and headers, from its first byte (a new connection's
  // from its opening).
  std::chrono::milliseconds headTime{10000};
  // Its body may take headTime more, plus a second for each this many bytes:
  // a large upload on a slow link arrives, a trickle does not.
  std::size_t bodyBytesPerSecond = 64 << 10;
  // A reply the client stops reading.
  std::chrono::milliseconds writeStall{30000};
  int connectionsPerAddress = 64;
  std::size_t headLimit = 64 << 10;
};

// A request's head (through its blank line) as the guard passes it on: the
// client's copies of peerHeader and guardHeader dropped, the true ones added;
// the body's length; whether the body is chunked (the server refuses those,
// so nothing after that head is read); or the status of a refusal.
struct GuardedHead {
  std::string text;
  std::uint64_t bodyLength = 0;
  bool chunked = false;
  int refusal = 0;
};
GuardedHead guardHead(std::string_view head, const std::string& address, const std::string& secret);

// Where a request's head ends in `buffer` (just past its blank line), or npos.
std::size_t headEnd(std::string_view buffer);

// A non-blocking socket listening on host:port (a name or a numeric address
// of either family), with the backlog a burst of tills needs; -1 on failure.
int openListeningSocket(const std::string& host, int port);

// Serves the clients of `listening` (a bound, listening socket) until `stop`
// is set, relaying their requests to the HTTP server on 127.0.0.1:`upstreamPort`
// with peerHeader and guardHeader (`secret`) added and any copies the client
// sent removed. Refusals: 429 over the per-address limit, 408 for headers
// that take too long, 431 for headers over headLimit, 400 for an unreadable
// Content-Length. Returns false when the event loop cannot start.
bool runConnectionGuard(int listening, int upstreamPort, const std::string& secret, const GuardLimits& limits,
                        const std::atomic<bool>& stop);
