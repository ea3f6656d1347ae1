// server/routes_accounting.cpp: GET /api/accounting/coa, the chart of
// accounts a shop runs on, for every signed-in user of that shop: the chart
// chosen for it (store.h, replaced whole with a new version each time), or,
// until one is chosen, the page's own built-in chart at version 0. The
// built-in chart and its normal sides come from accounting/accounts.cpp,
// linked in, so the server and the page cannot disagree on it. Every account
// names its type (one of the five) and its normal side ("debit"/"credit").
#include "accounting/accounts.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/routes.h"

namespace {

using nlohmann::json;

json accountJson(std::string_view code, std::string_view name, std::string_view type, std::string_view normal) {
  return {{"code", code}, {"name", name}, {"account_type", type}, {"normal_balance", normal}};
}

json chartJson(const std::optional<ActiveChart>& chart) {
  json accounts = json::array();
  if (!chart) {
    for (const auto& account : ACCOUNTS)
      accounts.push_back(accountJson(account.code, account.name, account.type,
                                     accountNormalSide(json::object(), account.code)));
    return {{"accounts", accounts}, {"version", 0}};
  }
  for (const auto& account : chart->accounts)
    accounts.push_back(accountJson(account.code, account.name, account.accountType, account.normalBalance));
  return {{"accounts", accounts}, {"version", chart->version}};
}

}  // namespace

void registerAccountingRoutes(httplib::Server& server, Store& store) {
  server.Get("/api/accounting/coa", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    replyJson(res, chartJson(findActiveChart(store, caller->shop)));
  });
  refuseOtherMethods(server, "/api/accounting/coa", {"GET"});
}
