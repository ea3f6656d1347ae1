// server/routes_customers.cpp: GET /api/customers/{id}/credit, what a
// customer owes and may owe, for the till's exposure line. A Cashier may not
// read the sales or payments it comes from, so the server works it out with
// the page's own customerAgeing over the shop's records; Admin, Manager and
// Cashier may ask, each only about a customer of their own session's shop.
#include "contacts/customers.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/record_store.h"
#include "server/routes.h"

namespace {

bool mayAskCredit(std::string_view role) { return role == "Admin" || role == "Manager" || role == "Cashier"; }

}  // namespace

void registerCustomerRoutes(httplib::Server& server, Store& store) {
  const std::string pattern = R"(/api/customers/([0-9]{1,15})/credit)";
  server.Get(pattern, [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    if (!mayAskCredit(caller->role))
      return replyError(res, 403, "Your role (" + caller->role + ") may not see customers' credit.");
    json customerId = std::string(req.matches[1]);
    json account = customerAccount(store, caller->shop, customerId);
    const json& customer = account["customer"];
    if (customer.is_null()) return replyError(res, 404, "Customer not found.");
    Ageing ageing = customerAgeing(customer, customerRecords(account, customerId), account["settings"], isoUtcNow());
    replyJson(res, {{"ok", true}, {"outstanding", ageing.totalOutstanding}, {"creditLimit", num(customer, "creditLimit")}});
  });
  refuseOtherMethods(server, pattern, {"GET"});
}
