// server/routes_public_orders.cpp: GET /api/public-order-catalog, GET
// /api/public-order-catalog/picture and POST /api/public-orders, for guests
// without a session. `shop` must be a shop identifier and `loc` the token of
// one of its enabled order locations: an unknown shop and an unknown token
// get one and the same 404, so the answers tell no one which shops exist.
// Requests are limited per client address (guests behind one mobile
// operator's address share it, hence the generous figures) and per
// location; the menu and its pictures come from public_orders.h.
#include <chrono>

#include "server/http.h"
#include "server/public_orders.h"
#include "server/routes.h"

using nlohmann::json;

namespace {

constexpr std::chrono::hours limitWindow{1};
constexpr std::chrono::hours attemptMemory{24};  // as sign-in's: the attempts table forgets together
constexpr int cataloguesPerAddress = 1200, cataloguesPerLocation = 600;
constexpr int ordersPerAddress = 300, ordersPerLocation = 60;
constexpr std::size_t orderBodyLimit = 32u << 10;

constexpr const char* unavailable = "This order link is not available.";
constexpr const char* notTaking = "This shop is not taking orders from this page.";

void refuse(httplib::Response& res, int status, std::string_view message) {
  replyJson(res, {{"ok", false}, {"error", message}}, status);
}

// Whether the address and the location are both under their limits; counts
// this request when so.
bool admit(Store& store, AttemptKind byAddress, AttemptKind byLocation, const httplib::Request& req,
           const std::string& subject, int addressLimit, int locationLimit) {
  std::string since = isoUtcAfter(-std::chrono::duration_cast<std::chrono::milliseconds>(limitWindow));
  if (countAttempts(store, byAddress, req.remote_addr, since).count >= addressLimit ||
      countAttempts(store, byLocation, subject, since).count >= locationLimit)
    return false;
  std::string now = isoUtcNow(), forget = isoUtcAfter(-std::chrono::duration_cast<std::chrono::milliseconds>(attemptMemory));
  recordAttempt(store, byAddress, req.remote_addr, now, forget);
  recordAttempt(store, byLocation, subject, now, forget);
  return true;
}

// A location as the limits count it; a token longer than any real one
// cannot make the attempts table hold more than this.
std::string limitSubject(const std::string& shop, const std::string& token) {
  return shop.substr(0, 40) + "\n" + token.substr(0, 32);
}

struct Admitted {
  std::shared_ptr<const PublicMenu> menu;
  PublicLocation location;
};

// The shop's menu and the location the request names, or nothing after
// answering 404.
std::optional<Admitted> locate(Store& store, const std::string& shop, const std::string& token,
                               httplib::Response& res) {
  if (auto menu = isShopId(shop) ? publicMenu(store, shop) : nullptr)
    if (auto location = menu->locations.find(token); location != menu->locations.end())
      return Admitted{menu, location->second};
  refuse(res, 404, unavailable);
  return std::nullopt;
}

}  // namespace

void registerPublicOrderRoutes(httplib::Server& server, Store& store) {
  server.Get("/api/public-order-catalog", [&store](const httplib::Request& req, httplib::Response& res) {
    std::string shop = req.get_param_value("shop"), token = req.get_param_value("loc");
    if (!admit(store, AttemptKind::PublicCatalogueByAddress, AttemptKind::PublicCatalogueByLocation, req,
               limitSubject(shop, token), cataloguesPerAddress, cataloguesPerLocation))
      return refuse(res, 429, "Too many requests from here. Please wait a few minutes and try again.");
    auto found = locate(store, shop, token, res);
    if (!found) return;
    if (!found->menu->takesOrders) return refuse(res, 403, notTaking);
    replyJsonText(res, publicCatalogueText(*found->menu, found->location));
  });
  refuseOtherMethods(server, "/api/public-order-catalog", {"GET"});

  // A picture's address carries its tag, so its content never changes:
  // phones keep it, and the menu's answer stays small.
  server.Get("/api/public-order-catalog/picture", [&store](const httplib::Request& req, httplib::Response& res) {
    std::string shop = req.get_param_value("shop");
    auto picture = isShopId(shop) ? publicMenuPicture(store, shop, req.get_param_value("product"),
                                                      req.get_param_value("v"))
                                  : std::nullopt;
    if (!picture) return refuse(res, 404, "This picture is not available.");
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::move(picture->bytes), picture->type);
  });
  refuseOtherMethods(server, "/api/public-order-catalog/picture", {"GET"});

  server.Post("/api/public-orders", [&store](const httplib::Request& req, httplib::Response& res) {
    std::string shop = req.get_param_value("shop"), token = req.get_param_value("loc");
    if (!admit(store, AttemptKind::PublicOrderByAddress, AttemptKind::PublicOrderByLocation, req,
               limitSubject(shop, token), ordersPerAddress, ordersPerLocation))
      return refuse(res, 429, "Too many orders from here. Please wait a few minutes and try again.");
    auto found = locate(store, shop, token, res);
    if (!found) return;
    if (!found->menu->takesOrders) return refuse(res, 403, notTaking);
    if (req.body.size() > orderBodyLimit) return refuse(res, 413, "An order is at most 32 KB.");
    json body = parseJson(req.body);
    if (!body.is_object()) return refuse(res, 400, "Send the order as a JSON object.");
    PublicOrderAnswer answer = runPublicOrder(store, {shop, token, found->location.name, std::move(body)});
    replyJson(res, answer.reply, answer.status);
  });
  refuseOtherMethods(server, "/api/public-orders", {"POST"});
}
