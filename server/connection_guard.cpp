// server/connection_guard.cpp: the guard's event loop (see connection_guard.h).
// One epoll set holds every client and its upstream connection; nothing here
// blocks, and every byte held is bounded (bufferLimit each way).
#include "server/connection_guard.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "server/http.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held one way before the guard stops reading that side.
constexpr std::size_t bufferLimit = 1 << 20;

// Header names compare without regard to case. The size check must come first, because this form
// of `std::equal` reads as many characters from `b` as `a` has. The cast to unsigned char is
// needed because `tolower` is undefined for negative values.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A complete reply with no body. "Connection: close" matches what the callers do next, and a
// status not listed here, such as 400, gets "Bad Request".
std::string refusal(int status) {
  const char* reason = status == 429   ? "Too Many Requests"
                       : status == 408 ? "Request Timeout"
                       : status == 431 ? "Request Header Fields Too Large"
                       : status == 503 ? "Service Unavailable"
                                       : "Bad Request";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// What a client connection is doing. Head: waiting for a request's line and
// headers. Body: relaying a body of known length. Closing: reading no more
// from the client; the connection ends when its replies are out.
enum class Phase { Head, Body, Closing };

// One client and its server side. Bytes move from `fromClient` (not yet framed) through `advance`
// into `toUpstream`, and answers come back through `toClient`. A descriptor of -1 means no socket,
// and `upstream` stays -1 until the first whole head has arrived.
struct Connection {
  int client = -1, upstream = -1;
  std::string address;
  Phase phase = Phase::Head;
  std::string fromClient, toUpstream, toClient;
  // Bytes of the current request's body still to be relayed; meaningful in Phase::Body.
  std::uint64_t bodyLeft = 0;
  bool upstreamReady = false;
  bool clientEnded = false;
  // When the current head, body or close-out must be done; none while a
  // kept-alive connection waits (the server closes its idle upstream).
  std::optional<Clock::time_point> deadline;
  // When the client last took reply bytes, or when it connected. `expire` measures a stalled reply
  // from here.
  Clock::time_point lastWrite;
  // Set when no more answer bytes will come. `sendToClient` then returns false once `toClient` is
  // empty, and that false makes the caller drop the connection.
  bool closeWhenSent = false;
};

// Owns the epoll set and the accepted connections, and runs on the thread that calls `run`. The
// handlers return false when a connection is over and leave the removal to `run` or `expire`, so a
// `Connection&` stays valid while a handler works on it. The secret and the limits are held by
// reference and must outlive the loop.
class Loop {
 public:
  Loop(int listening, int upstreamPort, const std::string& secret, const GuardLimits& limits)
      : listening_(listening), upstreamPort_(upstreamPort), secret_(secret), limits_(limits) {}
  // The listening socket is left open, since it belongs to the caller.
  ~Loop() {
    for (auto& [id, connection] : connections_) closeSockets(connection);
    if (epoll_ >= 0) ::close(epoll_);
  }

  bool start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    // Tag 0 marks the listening socket. Connection tags are the id shifted left by one, with the
    // low bit set for the server side. Ids start at 1, so connection 1 has tags 2 and 3 and no
    // connection can have tag 0.
    event.data.u64 = 0;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, listening_, &event) == 0;
  }

  void run(const std::atomic<bool>& stop) {
    epoll_event events[128];
    while (!stop) {
      // The 250 ms timeout bounds how long a set `stop` or a passed deadline goes unnoticed on a
      // quiet server. An interrupted wait returns -1, and the event loop below is then skipped.
      int ready = epoll_wait(epoll_, events, 128, 250);
      for (int i = 0; i < ready; ++i) {
        std::uint64_t tag = events[i].data.u64;
        if (tag == 0) {
          acceptAll();
          continue;
        }
        auto found = connections_.find(tag >> 1);
        // An earlier event in the same batch may have dropped this connection. Ids are not reused,
        // unlike descriptors, so a late event finds nothing rather than a newer client.
        if (found == connections_.end()) continue;
        Connection& connection = found->second;
        bool alive = (tag & 1) ? onUpstream(connection, events[i].events) : onClient(connection, events[i].events);
        // `advance` follows either handler: new client bytes may complete a request, and bytes
        // sent to the server may have made room. `watch` comes last because the events to ask for
        // depend on the buffers and phase that result.
        if (alive) alive = advance(connection);
        if (alive) watch(tag >> 1, connection);
        else drop(tag >> 1);
      }
      expire();
    }
  }

 private:
  void acceptAll() {
    for (;;) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      int client = accept4(listening_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;  // EAGAIN, or a connection that went away first
      std::string address = addressOf(from);
      if (perAddress_[address] >= limits_.connectionsPerAddress) {
        // Best effort: the connection is closed whether or not this arrives.
        std::string answer = refusal(429);
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
        continue;
      }
      // Counted here and given back in `drop`. A refused client above is closed without being
      // counted.
      ++perAddress_[address];
      int yes = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::uint64_t id = nextId_++;
      Connection& connection = connections_[id];
      connection.client = client;
      connection.address = std::move(address);
      // The clock starts at the opening, so a client that connects and says nothing is dropped
      // after `headTime`.
      connection.deadline = Clock::now() + limits_.headTime;
      connection.lastWrite = Clock::now();
      watch(id, connection, true);
    }
  }

  static std::string addressOf(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text, sizeof text);
    else if (from.ss_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, text, sizeof text);
    return text;
  }

  // Reads what the client sent; false when the connection is over.
  bool onClient(Connection& connection, std::uint32_t events) {
    if (events & (EPOLLERR | EPOLLHUP)) return false;  // it can take no reply
    if (events & EPOLLOUT && !sendToClient(connection)) return false;
    if (!(events & EPOLLIN) || connection.phase == Phase::Closing || connection.clientEnded) return true;
    char chunk[65536];
    // The limit is tested before a read, so the two buffers together can pass it by just under one
    // chunk. What is left unread stays in the kernel, which slows the sender down, and `watch`
    // stops asking for input until there is room.
    while (connection.fromClient.size() + connection.toUpstream.size() < bufferLimit) {
      ssize_t got = ::recv(connection.client, chunk, sizeof chunk, 0);
      if (got > 0) {
        // A kept-alive connection waits with no deadline. The first byte of its next request
        // starts the clock, and later bytes do not extend it, so sending slowly gains no time.
        if (connection.phase == Phase::Head && connection.fromClient.empty() && !connection.deadline)
          connection.deadline = Clock::now() + limits_.headTime;
        connection.fromClient.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      // The client closed its side: what it sent still counts (advance), but
      // nothing more will come.
      connection.clientEnded = true;
      return true;
    }
    return true;
  }

  // Relays what the server answered; false when the connection is over.
  bool onUpstream(Connection& connection, std::uint32_t events) {
    // A non-blocking connect reports its outcome by becoming writable or failing, and SO_ERROR
    // tells which. Until it has succeeded, request bytes wait in `toUpstream`.
    if (!connection.upstreamReady && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(connection.upstream, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        logEvent({{"event", "guard upstream failure"}, {"error", std::strerror(error)}});
        return refuse(connection, 503);
      }
      connection.upstreamReady = true;
    }
    if (connection.upstreamReady && !connection.toUpstream.empty()) {
      ssize_t sent = ::send(connection.upstream, connection.toUpstream.data(), connection.toUpstream.size(),
                            MSG_NOSIGNAL);
      // The kernel may take part of the buffer. The rest stays at the front, and `watch` asks for
      // EPOLLOUT while any is left.
      if (sent > 0) connection.toUpstream.erase(0, static_cast<std::size_t>(sent));
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return upstreamEnded(connection);
    }
    // `advance` calls this method with no events just to flush `toUpstream`, and such a call ends
    // here without reading.
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return true;
    char chunk[65536];
    // When the client reads slowly, `toClient` fills and reading from the server pauses, so a
    // large reply is held back at the server instead of growing in memory here.
    while (connection.toClient.size() < bufferLimit) {
      ssize_t got = ::recv(connection.upstream, chunk, sizeof chunk, 0);
      if (got > 0) {
        connection.toClient.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got < 0 && errno == EINTR) continue;
      return upstreamEnded(connection);
    }
    return sendToClient(connection);
  }

  // The server closed its side: the client gets what was answered, then the
  // connection closes, as it would have talking to the server directly.
  bool upstreamEnded(Connection& connection) {
    ::close(connection.upstream);
    // Cleared at once so that `closeSockets` does not close a descriptor number that the system
    // may since have given to another socket.
    connection.upstream = -1;
    connection.phase = Phase::Closing;
    connection.closeWhenSent = true;
    return sendToClient(connection);
  }

  // Sends until the buffer is empty or the kernel takes no more. A full socket returns true and
  // waits for EPOLLOUT. False means the client failed or the last byte of a closing connection is
  // out.
  bool sendToClient(Connection& connection) {
    while (!connection.toClient.empty()) {
      ssize_t sent = ::send(connection.client, connection.toClient.data(), connection.toClient.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        connection.toClient.erase(0, static_cast<std::size_t>(sent));
        connection.lastWrite = Clock::now();
        continue;
      }
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (sent < 0 && errno == EINTR) continue;
      return false;
    }
    return !connection.closeWhenSent;
  }

  // Frames what the client sent into requests and queues them for the
  // server; false when the connection is over.
  bool advance(Connection& connection) {
    // One read can hold several requests or part of one, so the loop goes on until the bytes run
    // out, a head is incomplete or the connection is closing.
    while (!connection.fromClient.empty() && connection.phase != Phase::Closing) {
      if (connection.phase == Phase::Body) {
        // Only the body's own bytes are taken. With 10 left and 25 buffered, 10 are relayed and
        // the other 15 are read as the next head. The minimum is found in 64 bits before narrowing
        // to size_t.
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(connection.bodyLeft, connection.fromClient.size()));
        connection.toUpstream.append(connection.fromClient, 0, take);
        connection.fromClient.erase(0, take);
        connection.bodyLeft -= take;
        if (connection.bodyLeft == 0) {
          connection.phase = Phase::Head;
          connection.deadline.reset();
          // Bytes already here belong to the next request, whose time starts now. With none, the
          // connection waits without a deadline.
          if (!connection.fromClient.empty()) connection.deadline = Clock::now() + limits_.headTime;
        }
        continue;
      }
      std::size_t end = headEnd(connection.fromClient);
      // The partial head stays in `fromClient` for the next read. The size check bounds how much
      // can gather without a blank line.
      if (end == std::string::npos) {
        if (connection.fromClient.size() > limits_.headLimit) return refuse(connection, 431);
        break;
      }
      GuardedHead head = guardHead(std::string_view(connection.fromClient).substr(0, end), connection.address, secret_);
      if (head.refusal) return refuse(connection, head.refusal);
      connection.fromClient.erase(0, end);
      connection.toUpstream += head.text;
      // The connection to the server is opened once and reused by later requests on it. The head
      // is queued first and goes out when the connect completes; on failure `refuse` clears it.
      if (connection.upstream < 0 && !connectUpstream(connection)) return refuse(connection, 503);
      auto now = Clock::now();
      if (head.chunked) {
        // The server refuses the head; its body is never read.
        connection.phase = Phase::Closing;
        connection.fromClient.clear();
        connection.deadline = now + limits_.headTime;
      } else if (head.bodyLength > 0) {
        connection.phase = Phase::Body;
        connection.bodyLeft = head.bodyLength;
        // The server refuses a body over payloadLimit; the bound keeps the sum finite.
        std::uint64_t counted = std::min<std::uint64_t>(head.bodyLength, payloadLimit);
        // With the default limits, a 1 MiB body that `payloadLimit` allows gets 10 seconds plus
        // 1048576 / 65536 = 16, so 26 seconds. The `max` keeps a configured rate of 0 from
        // dividing by zero.
        connection.deadline = now + limits_.headTime +
                              std::chrono::seconds(counted / std::max<std::size_t>(1, limits_.bodyBytesPerSecond));
      } else {
        connection.deadline.reset();
        if (!connection.fromClient.empty()) connection.deadline = now + limits_.headTime;
      }
    }
    if (connection.clientEnded && connection.phase != Phase::Closing) {
      // Only a whole request gets an answer once the client stopped sending.
      if (connection.upstream < 0 || connection.phase == Phase::Body) return false;
      connection.phase = Phase::Closing;
      // The guard does not parse replies and cannot tell when the last one is complete. The
      // connection therefore ends when the server closes its side or when this deadline passes.
      connection.deadline = Clock::now() + limits_.writeStall;
    }
    // Tries to send at once instead of waiting for the next EPOLLOUT. While the connect is still
    // under way, the bytes stay queued.
    if (connection.upstream >= 0 && connection.upstreamReady && !connection.toUpstream.empty())
      return onUpstream(connection, 0);
    return true;
  }

  bool connectUpstream(Connection& connection) {
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (upstream < 0) return false;
    int yes = 1;
    setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the usual result for a non-blocking socket; `onUpstream` learns later whether
    // the connect succeeded.
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      logEvent({{"event", "guard upstream failure"}, {"error", std::strerror(errno)}});
      ::close(upstream);
      return false;
    }
    connection.upstream = upstream;
    connection.upstreamReady = false;
    return true;
  }

  // Answers `status` when no reply is under way, then closes.
  bool refuse(Connection& connection, int status) {
    if (connection.upstream >= 0) {
      ::close(connection.upstream);
      connection.upstream = -1;
    }
    connection.phase = Phase::Closing;
    connection.fromClient.clear();
    connection.toUpstream.clear();
    // Part of a reply may already have reached the client, and a second status line would corrupt
    // it, so the connection is dropped without an answer.
    if (!connection.toClient.empty()) return false;
    connection.toClient = refusal(status);
    connection.closeWhenSent = true;
    connection.deadline = Clock::now() + limits_.headTime;
    // Usually the short answer goes out whole and this returns false, which makes the caller drop
    // the connection. True means that some of it still waits for the client.
    return sendToClient(connection);
  }

  // Sets the events to wait for from the connection's present state, so it must run after any
  // change to the buffers or the phase. epoll is level-triggered here: asking for output with
  // nothing to send, or for input that will not be read, would wake the loop again and again.
  void watch(std::uint64_t id, Connection& connection, bool added = false) {
    epoll_event event{};
    event.data.u64 = id << 1;
    bool reading = connection.phase != Phase::Closing && !connection.clientEnded &&
                   connection.fromClient.size() + connection.toUpstream.size() < bufferLimit;
    event.events = (reading ? EPOLLIN : 0u) | (connection.toClient.empty() ? 0u : EPOLLOUT);
    epoll_ctl(epoll_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, connection.client, &event);
    if (connection.upstream < 0) return;
    event.data.u64 = id << 1 | 1;
    // While connecting, EPOLLOUT signals that the connect has finished; afterwards it is wanted
    // when bytes are queued.
    event.events = (connection.toClient.size() < bufferLimit ? EPOLLIN : 0u) |
                   (!connection.upstreamReady || !connection.toUpstream.empty() ? EPOLLOUT : 0u);
    // A server socket opened since the last call is not in the set yet, so modifying it fails and
    // it is added instead.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.upstream, &event) != 0)
      epoll_ctl(epoll_, EPOLL_CTL_ADD, connection.upstream, &event);
  }

  void expire() {
    auto now = Clock::now();
    // Ids are collected and dropped after the loop, because erasing from the map while iterating
    // over it would invalidate the loop's iterator.
    std::vector<std::uint64_t> over;
    for (auto& [id, connection] : connections_) {
      bool stalled = !connection.toClient.empty() && now - connection.lastWrite > limits_.writeStall;
      if (stalled) over.push_back(id);
      else if (connection.deadline && now > *connection.deadline) {
        // A half-sent head is still in `fromClient` and earns a 408. A silent connection, or a
        // body that stopped arriving, has nothing there and is closed without an answer.
        bool midRequest = connection.phase != Phase::Closing && !connection.fromClient.empty();
        if (!midRequest || !refuse(connection, 408)) over.push_back(id);
        else watch(id, connection);
      }
    }
    for (std::uint64_t id : over) drop(id);
  }

  void closeSockets(Connection& connection) {
    if (connection.client >= 0) ::close(connection.client);
    if (connection.upstream >= 0) ::close(connection.upstream);
  }

  void drop(std::uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    closeSockets(found->second);
    // The entry goes when its count reaches zero, so the map holds addresses with open connections
    // and does not grow with past clients. The address is read from the connection, so this must
    // come before the erase.
    if (--perAddress_[found->second.address] <= 0) perAddress_.erase(found->second.address);
    connections_.erase(found);
  }

  int listening_, upstreamPort_;
  const std::string& secret_;
  const GuardLimits& limits_;
  int epoll_ = -1;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, Connection> connections_;
  std::unordered_map<std::string, int> perAddress_;
};

}  // namespace

// Accepts bare newlines as well as CRLF. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the newline at
// index 24 is followed by "\r\n", so the result is 27, the full length. If the buffer ends after
// that "\r", the result is npos until the next byte arrives.
std::size_t headEnd(std::string_view buffer) {
  for (std::size_t at = buffer.find('\n'); at != std::string_view::npos; at = buffer.find('\n', at + 1)) {
    if (at + 1 < buffer.size() && buffer[at + 1] == '\n') return at + 2;
    if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

// Rebuilds the head line by line instead of editing it, so line ends become CRLF and outer blanks
// go. `text` is complete only when `refusal` is 0.
GuardedHead guardHead(std::string_view head, const std::string& address, const std::string& secret) {
  GuardedHead guarded;
  std::optional<std::uint64_t> length;
  std::size_t lineStart = 0;
  bool first = true;
  while (lineStart < head.size()) {
    std::size_t lineEnd = head.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = head.size();
    std::string_view line = head.substr(lineStart, lineEnd - lineStart + 1);
    std::string_view content = trimmed(line.substr(0, line.find('\n')));
    lineStart = lineEnd + 1;
    if (content.empty()) continue;  // the blank line: added back below
    if (first) {
      first = false;
      guarded.text.append(content).append("\r\n");
      continue;
    }
    std::size_t colon = content.find(':');
    std::string_view name = trimmed(content.substr(0, colon));
    std::string_view value = colon == std::string_view::npos ? std::string_view() : trimmed(content.substr(colon + 1));
    if (sameName(name, peerHeader) || sameName(name, guardHeader)) continue;
    if (sameName(name, "Content-Length")) {
      std::uint64_t parsed = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      // The whole value must be digits that fit 64 bits, so "-1", "5, 5" and "12x" are refused. A
      // repeated header passes if it agrees: 5 and 5 is accepted, 5 and 6 gives 400, because the
      // guard and the server must agree on where the body ends.
      if (value.empty() || error != std::errc() || end != value.data() + value.size() || (length && *length != parsed)) {
        guarded.refusal = 400;
        return guarded;
      }
      length = parsed;
    }
    // Any Transfer-Encoding counts, whatever its value, since the guard frames bodies by
    // Content-Length alone.
    if (sameName(name, "Transfer-Encoding")) guarded.chunked = true;
    guarded.text.append(content).append("\r\n");
  }
  guarded.text.append(peerHeader).append(": ").append(address).append("\r\n");
  guarded.text.append(guardHeader).append(": ").append(secret).append("\r\n\r\n");
  guarded.bodyLength = guarded.chunked ? 0 : length.value_or(0);
  return guarded;
}

int openListeningSocket(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int listening = -1;
  // A name may resolve to several addresses. The first that can be both bound and listened on
  // wins, and a failed one resets `listening` to -1 so that the loop tries the next.
  for (addrinfo* at = found; at && listening < 0; at = at->ai_next) {
    listening = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (listening < 0) continue;
    // SO_REUSEADDR only: SO_REUSEPORT would let a second server with another
    // data folder share the port and take half the requests.
    int yes = 1;
    setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listening, at->ai_addr, at->ai_addrlen) != 0 || ::listen(listening, SOMAXCONN) != 0) {
      ::close(listening);
      listening = -1;
    }
  }
  freeaddrinfo(found);
  return listening;
}

bool runConnectionGuard(int listening, int upstreamPort, const std::string& secret, const GuardLimits& limits,
                        const std::atomic<bool>& stop) {
  // Blocks the calling thread until `stop` is seen. When `loop` goes out of scope, its destructor
  // closes the connections still open.
  Loop loop(listening, upstreamPort, secret, limits);
  if (!loop.start()) return false;
  loop.run(stop);
  return true;
}
