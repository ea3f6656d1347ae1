// server/routes_returns.cpp: POST /api/returns, a return recorded by the
// server for any role with the Sales tab (a refund is checked against every
// till's returns, returns_register.h), and GET /api/sales, the sale and
// return lines of the last 30 local days for those roles (a Cashier may not
// read `sales` through sync, yet its Sales screen lists recent invoices).
// Both take the shop from the session and check that the request names it.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/access_policy.h"
#include "selling/sales_history.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/record_store.h"
#include "server/routes.h"
#include "server/returns_register.h"
#include "server/sales_register.h"

namespace {

// Answers two sales routes from a signed-in caller's own shop. Both go through admitSalesRole
// first, and its Caller is the source of the shop, and of the username put on a return. For a
// return, the JSON body is checked field by field into ReturnFacts, completed with the cashier and
// the server's time, and handed to registerReturn, whose outcome picks the HTTP status. For the
// sales list, the shop's time zone setting and the current time give the start of the window to
// read.
constexpr std::size_t returnItemsLimit = 500;
constexpr int recentSalesDays = 30;

bool hasSalesTab(const std::string& role) {
  const auto& tabs = roleTabs(role);
  return std::any_of(tabs.begin(), tabs.end(), [](const TabDef& tab) { return tab.id == "sales"; });
}

// The caller of the named shop whose role has the Sales tab; nothing after answering.
std::optional<Caller> admitSalesRole(Store& store, const httplib::Request& req, httplib::Response& res,
                                     const std::string& shop) {
  // The session is checked before the shop name, so a caller without one learns nothing about
  // whether the name was well formed or matched.
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  if (!isShopId(shop)) {
    replyError(res, 400, "Name the shop: the shop is missing or not a shop identifier.");
    return std::nullopt;
  }
  if (shop != caller->shop) {
    replyError(res, 403, "This session belongs to another shop.");
    return std::nullopt;
  }
  if (!hasSalesTab(caller->role)) {
    replyError(res, 403, "Your role (" + caller->role + ") has no Sales screen.");
    return std::nullopt;
  }
  return caller;
}

// The type test comes first because get<double>() throws on a JSON value that is not a number.
// Both bounds are inclusive, and a float without a fraction passes: 3.0 counts as whole, 2.5 does
// not.
bool wholeNumber(const json& value, double least, double most) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= least &&
         value.get<double>() <= most && value.get<double>() == std::floor(value.get<double>());
}

// The return a request describes; reason and method are judged by recordReturn.
Result<ReturnFacts> returnFactsOf(const json& body) {
  ReturnFacts facts;
  facts.idempotencyKey = text(body, "idempotency_key");
  if (facts.idempotencyKey.empty() || facts.idempotencyKey.size() > idempotencyKeyLimit)
    return Error{"The return needs an idempotency key of at most 128 characters."};
  // An absent invoice becomes null here and fails the check, so the body["invoice"] read below
  // always finds a number within range.
  if (!wholeNumber(body.value("invoice", json()), 1, kMaxInvoice)) return Error{"Name the invoice by its number."};
  facts.invoice = body["invoice"].get<long long>();
  const json items = body.value("items", json());
  // A missing list is null and is refused, but an empty array passes this check, as does one of
  // exactly 500 items.
  if (!items.is_array() || items.size() > returnItemsLimit) return Error{"Send the products returned as a list."};
  for (const json& item : items) {
    // is_object() must precede value(), which throws on other JSON types. A quantity of 0 is
    // accepted here.
    if (!item.is_object() || !wholeNumber(item.value("qty", json()), 0, static_cast<double>(kMaxQuantity)))
      return Error{"Each product returned needs a whole quantity."};
    // The id stays JSON rather than being converted, so the number 7 and the string "7" remain
    // different values in the facts.
    json productId = item.value("productId", json());
    if (!productId.is_number() && !productId.is_string()) return Error{"Each product returned needs its id."};
    facts.items.push_back({productId, item["qty"].get<long long>()});
  }
  facts.reason = text(body, "reason");
  facts.refundMethod = text(body, "refund_method");
  return facts;
}

void postReturn(Store& store, const httplib::Request& req, httplib::Response& res) {
  // The body is parsed before the session is checked because it carries the shop name that
  // admitSalesRole compares with the session.
  json body = parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the return as a JSON object.");
  auto caller = admitSalesRole(store, req, res, text(body, "shop"));
  if (!caller) return;
  auto facts = returnFactsOf(body);
  if (!facts) return replyError(res, 400, facts.error().message);
  // Cashier and date come from the session and the server clock. returnFactsOf never reads them
  // from the body, so a client cannot choose either.
  facts->cashier = caller->username;
  facts->date = isoUtcNow();
  // dump() writes the parsed body again in compact form, so two requests that differ only in
  // whitespace give the same text. The facts are copied, not moved, because the 404 answer below
  // still reads the invoice number.
  ReturnRequest request{caller->shop, facts->idempotencyKey, body.dump(), caller->username, facts->date, *facts};
  auto registered = registerReturn(store, request);
  if (!registered) return replyError(res, 400, registered.error().message);
  switch (registered->outcome) {
    case ReturnOutcome::KeyReused: return replyError(res, 409, "This return key was already used for a different return.");
    case ReturnOutcome::InvoiceUnknown:
      return replyError(res, 404, "The shop server has not received invoice #" + std::to_string(facts->invoice) +
                                      " yet: send the till's pending sales, then return it.");
    // Any other outcome is answered with the reply that registerReturn supplied.
    default: replyJson(res, registered->reply);
  }
}

void getSales(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = admitSalesRole(store, req, res, req.get_param_value("shop"));
  if (!caller) return;
  json settings = json::object();
  // Only a live time zone record is copied. If it is absent or deleted, lastDaysStart receives an
  // empty settings object.
  for (const RecordRow& row : readCollection(store, caller->shop, "settings"))
    if (row.id == "m:timeZone" && !row.record.deleted) settings["timeZone"] = row.record.body;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  double nowMs = std::chrono::duration<double, std::milli>(now).count();
  replyJson(res, {{"sales", salesSince(store, caller->shop, lastDaysStart(settings, nowMs, recentSalesDays))}});
}

}  // namespace

// The handlers keep a reference to the store, so it must outlive the server.
void registerReturnRoutes(httplib::Server& server, Store& store) {
  server.Post("/api/returns", [&store](const httplib::Request& req, httplib::Response& res) { postReturn(store, req, res); });
  refuseOtherMethods(server, "/api/returns", {"POST"});
  server.Get("/api/sales", [&store](const httplib::Request& req, httplib::Response& res) { getSales(store, req, res); });
  refuseOtherMethods(server, "/api/sales", {"GET"});
}
