// core/server_client.cpp: requests and replies of core/server_client.h.
#include "core/server_client.h"

#include <cctype>

#include "platform/host.h"

std::string ApiReply::errorOr(std::string_view fallback) const {
  std::string message = text(body, "error");
  return message.empty() ? std::string(fallback) : message;
}

ApiRequest jsonRequest(std::string method, std::string path, const json& body, std::string token) {
  ApiRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.token = std::move(token);
  request.body = body.dump();
  request.contentType = "application/json";
  return request;
}

Task<ApiReply> callServer(ApiRequest request) {
  host::HttpRequest http;
  http.method = request.method;
  http.url = request.path;
  if (!request.token.empty()) http.headers.emplace_back("Authorization", "Bearer " + request.token);
  if (!request.contentType.empty()) http.headers.emplace_back("content-type", request.contentType);
  if (!request.ifMatch.empty()) http.headers.emplace_back("If-Match", request.ifMatch);
  // `request` is taken by value, so it lives in this coroutine's frame and its body can be moved
  // out here; the other strings are copied.
  http.body = std::move(request.body);
  http.noCache = request.noCache;
  http.withCookies = request.withCookies;

  // The lambda holds `http` by reference, which stays valid because the coroutine frame owns it
  // and remains suspended until `done` delivers the response.
  auto response = co_await awaitCallback<host::HttpResponse>(
      [&http](std::function<void(host::HttpResponse)> done) { host::sendHttp(http, std::move(done)); });

  ApiReply reply;
  reply.status = response.status;
  json body = parseJson(response.body);
  // On a parse failure `reply.body` keeps its initial empty object, and `status` still shows what
  // the server answered.
  if (body.is_discarded()) reply.readable = false;
  else reply.body = std::move(body);
  co_return reply;
}

std::string urlEncode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned because `isalnum` is undefined for negative values, and a negative
  // `c >> 4` would index outside `hex`.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // A space (0x20) becomes "%20"; a two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
