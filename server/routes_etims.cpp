// server/routes_etims.cpp: what a shop may read of its eTIMS link. GET
// /api/etims/config answers the Admin the outcome of the system owner's
// configuration (status, initialised, last error; never the details), and
// an empty object before there is one. GET /api/etims/item-classifications
// serves any signed-in user of the shop the service's list, `limit` (1-1000,
// default 100) at most.
#include <charconv>

#include "server/auth.h"
#include "server/http.h"
#include "server/routes.h"

namespace {

using nlohmann::json;

constexpr int defaultLimit = 100, largestLimit = 1000;

std::optional<int> limitOf(const httplib::Request& req) {
  if (!req.has_param("limit")) return defaultLimit;
  auto text = req.get_param_value("limit");
  int limit = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error != std::errc() || end != text.data() + text.size() || limit < 1 || limit > largestLimit)
    return std::nullopt;
  return limit;
}

}  // namespace

void registerEtimsRoutes(httplib::Server& server, Store& store, EtimsService service) {
  server.Get("/api/etims/config", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    if (caller->role != "Admin") return replyError(res, 403, "Only the shop's Admin may see its eTIMS status.");
    auto config = findEtimsConfig(store, caller->shop);
    if (!config) return replyJson(res, json::object());
    replyJson(res, {{"config",
                     {{"status", config->status}, {"initialized", config->initialized}, {"last_error", config->lastError}}}});
  });
  refuseOtherMethods(server, "/api/etims/config", {"GET"});

  server.Get("/api/etims/item-classifications", [&store, service](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    auto limit = limitOf(req);
    if (!limit) return replyError(res, 400, "The limit is a whole number from 1 to 1000.");
    auto classifications = service.classifications(*limit);
    if (!classifications) {
      logEvent({{"event", "etims classifications unavailable"}, {"shop", caller->shop},
                {"error", classifications.error().message}});
      return replyError(res, 502, "eTIMS item classifications are not available right now.");
    }
    json items = json::array();
    for (const EtimsClassification& item : *classifications)
      items.push_back({{"code", item.code}, {"code_name", item.name}});
    replyJson(res, {{"items", items}});
  });
  refuseOtherMethods(server, "/api/etims/item-classifications", {"GET"});
}
