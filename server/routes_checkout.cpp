// server/routes_checkout.cpp: POST /api/checkout, a sale from the till.
// Only a signed-in seller of the named shop may record one (admitSale,
// shared with the M-Pesa routes). The payload is checked by the page's own
// saleFactsFromPayload, then registered once per idempotency key: a retry
// with the same payload gets the first serial again, another payload under
// the same key is refused 409, as is an invoice number another sale has. The
// server writes the sale into the shop's records in the same transaction
// (sales_register.h), whoever sells.
#include "core/access_policy.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/sales_register.h"

using nlohmann::json;

namespace {

std::optional<Caller> admitSeller(Store& store, const httplib::Request& req, httplib::Response& res,
                                  const json& body) {
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  if (!body.is_object()) {
    replyError(res, 400, "Send the sale as a JSON object.");
    return std::nullopt;
  }
  auto shop = body.find("shop");
  if (shop == body.end() || !shop->is_string() || !isShopId(shop->get<std::string>())) {
    replyError(res, 400, "Name the shop: the sale's shop is missing or not a shop identifier.");
    return std::nullopt;
  }
  if (shop->get<std::string>() != caller->shop) {
    replyError(res, 403, "This session belongs to another shop.");
    return std::nullopt;
  }
  if (!roleSells(caller->role)) {
    replyError(res, 403, "Your role (" + caller->role + ") does not sell at the till.");
    return std::nullopt;
  }
  return caller;
}

}  // namespace

std::optional<AdmittedSale> admitSale(Store& store, const httplib::Request& req, httplib::Response& res,
                                      std::string_view impliedPay) {
  json body = parseJson(req.body);
  auto caller = admitSeller(store, req, res, body);
  if (!caller) return std::nullopt;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto facts = saleFactsFromPayload(body, std::chrono::duration<double, std::milli>(now).count(), impliedPay);
  if (!facts) {
    replyError(res, 400, facts.error().message);
    return std::nullopt;
  }
  if (facts->idempotencyKey.size() > idempotencyKeyLimit) {
    replyError(res, 400, "The sale's idempotency key is longer than 128 characters.");
    return std::nullopt;
  }
  // The seller who made the sale keeps it, whoever's session uploads it (a
  // queued sale replayed after a change of shift); one the shop never had is refused.
  if (facts->cashier.empty()) facts->cashier = caller->username;
  if (facts->cashier != caller->username && !findSignIn(store, caller->shop, facts->cashier, isoUtcNow())) {
    replyError(res, 400, "The sale's cashier " + facts->cashier + " is not a user of this shop.");
    return std::nullopt;
  }
  return AdmittedSale{std::move(*caller), std::move(body), std::move(*facts)};
}

void registerCheckoutRoutes(httplib::Server& server, Store& store) {
  server.Post("/api/checkout", [&store](const httplib::Request& req, httplib::Response& res) {
    auto sale = admitSale(store, req, res);
    if (!sale) return;
    sale->facts.syncStatus = confirmedSyncStatus(sale->facts.pay);
    const Caller& caller = sale->caller;
    const SaleFacts& facts = sale->facts;
    const json& body = sale->body;

    SaleEntry entry{caller.shop, facts.idempotencyKey, body.dump(), caller.username, caller.role, "checkout",
                    isoUtcNow()};
    auto registered =
        registerSale(store, entry, applyingSale(facts));
    if (!registered) {
      // Refused by the shop's records as they stood in the transaction (a
      // credit limit reached by a sale on another till meanwhile).
      logEvent({{"event", "sale not recorded"}, {"shop", caller.shop}, {"error", registered.error().message}});
      return replyError(res, 400, registered.error().message);
    }
    if (registered->outcome == Registration::KeyReused)
      return replyError(res, 409, "This sale key was already used for a different sale.");
    if (registered->outcome == Registration::InvoiceTaken)
      return replyError(res, 409, "Invoice number " + std::to_string(facts.invoice) +
                                      " is already used by another sale of this shop.");
    replyJson(res, {{"ok", true}, {"serial_no", registered->serialNo}});
  });
  refuseOtherMethods(server, "/api/checkout", {"POST"});
}
