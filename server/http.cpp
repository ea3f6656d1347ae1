// server/http.cpp: the shared reply helpers and the handlers installed around
// every route (see http.h). httplib serves each request on one worker thread
// from pre-routing to logging, so the request's start time and the codings
// it accepts (for compressing the reply, compression.h) are thread-local.
// The log holds method, path (httplib keeps the query string apart), status,
// duration and peer; never headers, bodies or query values, which carry
// tokens and passwords, nor the secret at the end of a callback path.
// httplib decodes chunked and compressed bodies into memory without a limit,
// so the pre-routing guard refuses them before the body is read; a refused
// body is never read, so its answer tells the client to close the connection.
#include "server/http.h"

#include "core/dates.h"
#include "server/compression.h"
#include "server/connection_guard.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using httplib::Server;

// Empty when httplib answered before routing (unreadable request line).
thread_local std::optional<Clock::time_point> requestStart;
thread_local std::string requestAcceptEncoding;

bool isApiPath(const std::string& path) { return path.starts_with("/api/"); }

std::string dumpJson(const nlohmann::ordered_json& value) {
  // A path or message may hold bytes that are not UTF-8; replace, never throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reflects an allowed Origin with credentials; any other origin gets no CORS
// header, so its page cannot read the reply.
void addCorsHeaders(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& origins) {
  res.set_header("Vary", "Origin");
  auto origin = req.get_header_value("Origin");
  if (std::find(origins.begin(), origins.end(), origin) == origins.end()) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Credentials", "true");
}

// Answers a CORS preflight for any API path, known or not.
Server::HandlerResponse answerPreflight(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "OPTIONS" || !isApiPath(req.path)) return Server::HandlerResponse::Unhandled;
  res.status = 204;
  if (res.has_header("Access-Control-Allow-Origin")) {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key, If-Match");
    res.set_header("Access-Control-Max-Age", "600");
  }
  return Server::HandlerResponse::Handled;
}

std::string errorSentence(int status) {
  switch (status) {
    case 400: return "The request could not be read.";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 413: return "The request body is larger than 64 MiB.";
    case 414: return "The request address is too long.";
    case 500: return "Internal server error";
    default: return "The request failed (status " + std::to_string(status) + ").";
  }
}

// The refusal of a body that must not be read, or nothing.
std::optional<std::pair<int, std::string>> bodyRefusal(const httplib::Request& req, const SessionCheck& hasSession) {
  if (req.has_header("Transfer-Encoding"))
    return std::pair{411, std::string("Send the request body with its length (Content-Length), unchunked.")};
  if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity")
    return std::pair{415, std::string("Send the request body uncompressed.")};
  auto length = req.get_header_value<std::uint64_t>("Content-Length");
  if (length > payloadLimit) return std::pair{413, errorSentence(413)};
  if (length > anonymousPayloadLimit && !hasSession(req)) return std::pair{401, std::string("Sign in to continue.")};
  return std::nullopt;
}

// The path as the log shows it: a payment callback's path ends in its
// prompt's secret, which stays out of the log.
std::string loggedPath(const std::string& path) {
  constexpr std::string_view callbacks = "/api/mpesa/callback/";
  return path.starts_with(callbacks) ? std::string(callbacks) + "(secret)" : path;
}

void logRequest(const httplib::Request& req, const httplib::Response& res) {
  double milliseconds = 0;
  if (requestStart) {
    std::chrono::duration<double, std::milli> elapsed = Clock::now() - *requestStart;
    milliseconds = std::round(elapsed.count() * 1000) / 1000;
  }
  requestStart.reset();
  logEvent({{"event", "request"}, {"method", req.method}, {"path", loggedPath(req.path)}, {"status", res.status},
            {"durationMs", milliseconds}, {"remote", clientAddress(req)}});
}

void answerFailure(const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
  std::string reason = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  logEvent({{"event", "route failure"}, {"method", req.method}, {"path", loggedPath(req.path)}, {"error", reason}});
  replyError(res, 500, "Internal server error");
}

}  // namespace

void replyJson(httplib::Response& res, const Json& body, int status) {
  replyJsonText(res, body.dump(-1, ' ', false, Json::error_handler_t::replace), status);
}

void replyJsonText(httplib::Response& res, std::string text, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  setApiBody(res, std::move(text), "application/json", requestAcceptEncoding);
}

void replyError(httplib::Response& res, int status, std::string_view message) {
  replyJson(res, {{"error", message}}, status);
}

void refuseOtherMethods(Server& server, const std::string& pattern, std::initializer_list<std::string_view> served) {
  std::string allow;
  for (auto method : served) allow += (allow.empty() ? "" : ", ") + std::string(method);
  auto refuse = [allow](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Allow", allow);
    replyError(res, 405, "This address does not accept " + req.method + " requests.");
  };
  auto serves = [&](std::string_view method) { return std::find(served.begin(), served.end(), method) != served.end(); };
  if (!serves("GET")) server.Get(pattern, refuse);
  if (!serves("POST")) server.Post(pattern, refuse);
  if (!serves("PUT")) server.Put(pattern, refuse);
  if (!serves("PATCH")) server.Patch(pattern, refuse);
  if (!serves("DELETE")) server.Delete(pattern, refuse);
}

void installCommonHandlers(Server& server, std::vector<std::string> allowedOrigins, SessionCheck hasSession) {
  server.set_pre_routing_handler([allowedOrigins, hasSession](const httplib::Request& req, httplib::Response& res) {
    requestStart = Clock::now();
    requestAcceptEncoding = req.get_header_value("Accept-Encoding");
    addCorsHeaders(req, res, allowedOrigins);
    if (auto refusal = bodyRefusal(req, hasSession)) {
      // The unread body must not be taken for the next request.
      res.set_header("Connection", "close");
      replyError(res, refusal->first, refusal->second);
      return Server::HandlerResponse::Handled;
    }
    return answerPreflight(req, res);
  });
  server.set_error_handler(Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && !res.content_provider_) replyError(res, res.status, errorSentence(res.status));
        return Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(answerFailure);
  server.set_logger(logRequest);
}

namespace {
std::string guardSecret;  // written once before the server starts, then only read
}  // namespace

void trustConnectionGuard(std::string secret) { guardSecret = std::move(secret); }

std::string clientAddress(const httplib::Request& req) {
  if (guardSecret.empty() || !req.has_header(guardHeader)) return req.remote_addr;
  const std::string& vouched = req.get_header_value(guardHeader);
  bool genuine = vouched.size() == guardSecret.size() &&
                 sodium_memcmp(vouched.data(), guardSecret.data(), vouched.size()) == 0;
  return genuine ? req.get_header_value(peerHeader) : req.remote_addr;
}

void logEvent(nlohmann::ordered_json event) {
  nlohmann::ordered_json line = {{"time", isoUtcNow()}};
  line.update(event);
  // One fwrite per line: stdio locks the stream, so lines of concurrent
  // requests never interleave.
  std::string text = dumpJson(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string isoUtcNow() { return isoUtcAfter(std::chrono::milliseconds(0)); }

std::string isoUtcAfter(std::chrono::milliseconds delay) {
  auto instant = std::chrono::system_clock::now().time_since_epoch() + delay;
  return isoTimestamp(static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(instant).count()));
}
