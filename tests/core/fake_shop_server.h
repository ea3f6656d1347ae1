// tests/core/fake_shop_server.h: a small in-memory shop server for native
// tests: the key-value store per (shop, key), public shop profiles, and
// canned replies for any other path. Switch it off to simulate a network
// failure, or make the key-value store answer 404.
#pragma once

#include <map>
#include <string>

#include "core/address.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/json.h"
#include "platform/native/native_host.h"

struct FakeShopServer {
  std::map<std::pair<std::string, std::string>, std::string> kv;  // (shop, key) -> value
  std::map<std::string, host::HttpResponse> replies;              // path without query -> reply
  bool reachable = true;
  bool kvMissing = false;  // answer 404 on /api/kv
  int kvPuts = 0;

  void install(int latencyMs = 0) {
    nativehost::setHttpHandler([this](const host::HttpRequest& request) { return answer(request); }, latencyMs);
  }

  host::HttpResponse answer(const host::HttpRequest& request) {
    if (!reachable) return {};
    std::string path = request.url.substr(0, request.url.find('?'));
    if (path == "/api/kv") {
      if (kvMissing) return {404, R"({"error":"Not found"})"};
      auto id = std::make_pair(queryParameter(request.url, "shop").value_or(""),
                               queryParameter(request.url, "key").value_or(""));
      if (request.method == "PUT") {
        ++kvPuts;
        kv[id] = request.body;
        return {200, "{}"};
      }
      auto found = kv.find(id);
      return {200, json{{"value", found == kv.end() ? json() : json(found->second)}}.dump()};
    }
    auto canned = replies.find(path);
    if (canned != replies.end()) return canned->second;
    return {404, R"({"error":"Not found"})"};
  }
};

// A page freshly loaded at `address`: a new host, the launch resolved, no
// storage switch-off, the initial shop state, and `signedIn` as the session.
inline void loadFreshPage(const std::string& address, Session signedIn = {}) {
  nativehost::reset();
  nativehost::setPageAddress(address);
  resolveLaunch();
  resetStorageForTests();
  resetStateForTests();
  session() = std::move(signedIn);
}
