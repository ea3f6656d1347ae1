// server/routes_public.cpp: the calls anyone may make without signing in.
// GET /api/public-shop answers a shop's public profile (name, business type,
// slug, logo; null fields omitted) and, for an unknown or malformed id, an
// empty object with status 200: the reply never tells which ids exist and
// never carries a name that is not the shop's own. Name, type and logo are
// those the shop last saved in its settings, the registration's until then.
#include <algorithm>

#include "server/http.h"
#include "server/record_store.h"
#include "server/routes.h"
#include "server/sqlite_store.h"

namespace {

PublicShop savedProfile(Store& store, const std::string& id, PublicShop shop) {
  std::lock_guard lock(store.mutex);
  auto take = [&](const char* member, std::optional<std::string>& field) {
    auto setting = findRecordLocked(store, id, "settings", std::string("m:") + member);
    if (setting && !setting->deleted && setting->body.is_string() && !setting->body.get<std::string>().empty())
      field = setting->body.get<std::string>();
  };
  take("shopName", shop.name);
  take("businessType", shop.businessType);
  take("logo", shop.logo);
  return shop;
}

nlohmann::json publicShopJson(const PublicShop& shop) {
  auto reply = nlohmann::json::object();
  if (shop.name) reply["name"] = *shop.name;
  if (shop.businessType) reply["businessType"] = *shop.businessType;
  if (shop.slug) reply["slug"] = *shop.slug;
  if (shop.logo) reply["logo"] = *shop.logo;
  return reply;
}

}  // namespace

bool isShopId(std::string_view id) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  return !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), allowed);
}

void registerPublicRoutes(httplib::Server& server, Store& store) {
  server.Get("/api/public-shop", [&store](const httplib::Request& req, httplib::Response& res) {
    auto id = req.get_param_value("shop");
    auto shop = isShopId(id) ? findPublicShop(store, id) : std::nullopt;
    replyJson(res, shop ? publicShopJson(savedProfile(store, id, *shop)) : nlohmann::json::object());
  });
  refuseOtherMethods(server, "/api/public-shop", {"GET"});
}
