// server/http.h: what every route family shares: JSON replies and errors,
// CORS for the desktop shell's origin, the 405 guard for known paths, the
// guard on request bodies, and the structured log (one JSON line per request
// on stderr). Route families live
// in routes_*.cpp and use only these helpers and store.h.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

// Origins whose pages may call the API with credentials: the desktop shell's
// custom scheme. `--allow-origin` replaces this list.
inline const std::vector<std::string> defaultAllowedOrigins = {"tavoni://app"};

// Largest request body accepted: whole collections of tens of MB are PUT.
constexpr std::size_t payloadLimit = 64u << 20;

// Largest body read from a caller without a session: sign-in, recovery,
// public orders and payment callbacks are a few hundred bytes.
constexpr std::size_t anonymousPayloadLimit = 64u << 10;

// Whether the request carries a valid session; asked before a large body is read.
using SessionCheck = std::function<bool(const httplib::Request&)>;

// Replies `body` as application/json, never cached: API replies are records
// of truth. Large replies go gzipped at the fastest level (compression.h).
void replyJson(httplib::Response& res, const nlohmann::json& body, int status = 200);
// The same for a reply already written as JSON text.
void replyJsonText(httplib::Response& res, std::string text, int status = 200);

// Replies {"error": message}, the sentence the page shows.
void replyError(httplib::Response& res, int status, std::string_view message);

// Answers 405 on `pattern` for every method not in `served`, so that a wrong
// method on a known path is told apart from an unknown path (404).
void refuseOtherMethods(httplib::Server& server, const std::string& pattern,
                        std::initializer_list<std::string_view> served);

// Installs CORS and preflight answers, JSON bodies for bare error statuses,
// the 500 answer for a route that throws, and the request log; and, before
// any body is read, refuses one that would be decoded (chunked: 411;
// Content-Encoding: 415), one over payloadLimit (413) and one over
// anonymousPayloadLimit without a session (401). Only the declared length of
// plain bytes is then read, so the limits hold for what a body decodes to.
void installCommonHandlers(httplib::Server& server, std::vector<std::string> allowedOrigins,
                           SessionCheck hasSession);

// The client's address: the one the connection guard vouches for
// (server/connection_guard.h), else the connection's own.
std::string clientAddress(const httplib::Request& req);
// The secret by which the guard vouches; set once, before serving.
void trustConnectionGuard(std::string secret);

// Writes one JSON line on stderr, with "time" added.
void logEvent(nlohmann::ordered_json event);

// The clock, as ISO-8601 UTC with milliseconds ("2024-05-01T09:30:00.123Z").
std::string isoUtcNow();

// The instant `delay` from now, in the same form; lifetimes of sessions, locks
// and recovery codes.
std::string isoUtcAfter(std::chrono::milliseconds delay);
