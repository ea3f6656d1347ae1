// core/server_client.h: the one way the page talks to the shop server.
// Paths are relative ("/api/..."), resolved against the page's base address
// (the shop server's origin). A signed-in call carries the bearer token;
// bodies are JSON unless a caller sends raw text; reads of records of truth
// ask for no caching. The reply body is read as JSON, an unreadable body
// counting as an empty object; success is a 2xx status.
#pragma once

#include <string>
#include <string_view>

#include "core/async.h"
#include "core/json.h"

struct ApiRequest {
  std::string method = "GET";
  std::string path;         // "/api/..." with its query already encoded (urlEncode)
  std::string token;        // session token; empty sends no Authorization header
  std::string body;         // sent as is
  std::string contentType;  // empty: no body header
  std::string ifMatch;      // the version a write is based on; empty: none
  bool noCache = false;
  bool withCookies = false;
};

struct ApiReply {
  int status = 0;  // 0: not sent or not answered
  json body = json::object();
  bool readable = true;  // false when the answer was not JSON

  bool ok() const { return status >= 200 && status < 300; }
  // The reply's `error` text when it has one, else `fallback`.
  std::string errorOr(std::string_view fallback) const;
};

ApiRequest jsonRequest(std::string method, std::string path, const json& body, std::string token = {});
Task<ApiReply> callServer(ApiRequest request);

// Percent-encoding of a query value (RFC 3986 unreserved characters kept).
std::string urlEncode(std::string_view value);
