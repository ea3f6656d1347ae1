// tests/server/raw_connection.h: a TCP connection to a server on loopback
// from a source address of its own (127.0.0.7 and the like), for bytes no
// HTTP client would send and for holding connections open.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

// A TCP connection to the server from `source`, a loopback address of its own.
class RawConnection {
 public:
  RawConnection(int port, const char* source) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    timeval wait{10, 0};
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  RawConnection(const RawConnection&) = delete;
  ~RawConnection() { ::close(socket_); }

  bool send(std::string_view bytes) {
    return connected_ && ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // The status of the next answer; 0 when the connection ended without one.
  int status() { return answer().status; }

  // The next answer, its body read by its Content-Length.
  struct Answer {
    int status = 0;
    std::string body;
  };
  Answer answer() {
    std::size_t headEnd;
    while ((headEnd = received_.find("\r\n\r\n")) == std::string::npos)
      if (!receive()) return {};
    std::string head = received_.substr(0, headEnd);
    std::size_t length = 0;
    if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (received_.size() < headEnd + 4 + length)
      if (!receive()) return {};
    Answer answer{head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : 0,
                  received_.substr(headEnd + 4, length)};
    received_.erase(0, headEnd + 4 + length);
    return answer;
  }

  // Whether the other side closed the connection (waiting up to the receive timeout).
  bool closed() {
    char byte;
    return ::recv(socket_, &byte, 1, 0) == 0;
  }

 private:
  bool receive() {
    char buffer[4096];
    auto count = ::recv(socket_, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    received_.append(buffer, count);
    return true;
  }

  int socket_;
  std::string received_;
  bool connected_ = false;
};

