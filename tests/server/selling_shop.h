// tests/server/selling_shop.h: a shop that sells, for the checkout and
// M-Pesa tests against the real binary. The shop "duka" has an Admin, a
// Cashier and an HR user with live sessions, a catalogue of two products
// (one standard-rated, one exempt, both with cost and stock) and settings
// with a 16% rate, the invoice prefix INV- and invoice 1001 next; the shop
// "other" has an Admin. Sale payloads are built by the page's own code
// (cartTotals, checkoutPayload), exactly as the till sends them.
#pragma once

#include <map>

#include <gtest/gtest.h>

#include "selling/cart.h"
#include "selling/sale_recording.h"
#include "server/sales_register.h"
#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

class SellingShop : public ShopServer {
 protected:
  std::map<std::string, std::string> tokens;  // "Admin", "Cashier", "HR", "other Admin"
  const json products = json::parse(R"([
    {"id": 1, "name": "Soda", "price": 50, "cost": 30, "stock": 10, "vatCategory": "standard"},
    {"id": 2, "name": "Maize flour", "price": 200, "cost": 150, "stock": 5, "vatCategory": "exempt"}])");
  const json settings = {{"taxRate", 16}, {"invoicePrefix", "INV-"}, {"nextInvoice", 1001}};

  // Seeds the store, with `more` users of the shop (username, role), each
  // signed in under its role's name in `tokens`; the caller then starts the
  // server with its own flags.
  void seed(std::initializer_list<std::pair<const char*, const char*>> more = {}) {
    fs::create_directories(data);
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(createShop(**store, {"duka", "Duka", std::nullopt}, seededUser("duka", "admin", "Admin")));
    ASSERT_TRUE(createShop(**store, {"other", "Other", std::nullopt}, seededUser("other", "owner", "Admin")));
    ASSERT_TRUE(createUser(**store, seededUser("duka", "cashier", "Cashier")));
    ASSERT_TRUE(createUser(**store, seededUser("duka", "hr", "HR")));
    auto session = [&](const char* shop, const char* username) {
      return *createSession(**store, shop, username, "2999-01-01T00:00:00.000Z");
    };
    tokens = {{"Admin", session("duka", "admin")},
              {"Cashier", session("duka", "cashier")},
              {"HR", session("duka", "hr")},
              {"other Admin", session("other", "owner")}};
    for (const auto& [username, role] : more) {
      ASSERT_TRUE(createUser(**store, seededUser("duka", username, role)));
      tokens[role] = session("duka", username);
    }
    writeValue(**store, "duka", "tavoni:products", products.dump());
    writeValue(**store, "duka", "tavoni:settings", settings.dump());
  }

  httplib::Headers bearer(const std::string& who) {
    if (!tokens.contains(who)) return {};
    return {{"Authorization", "Bearer " + tokens[who]}};
  }

  // Each sale key's invoice number: 1001 for the first key used, then on.
  std::map<std::string, long long> invoices;

  // Two sodas and a bag of flour, 10% off: subtotal 300, VAT 16, total 284.4.
  json sale(const std::string& key, const std::string& pay = "Cash", const std::string& shop = "duka") {
    std::vector<CartLine> cart = {{1, 2}, {2, 1}};
    SaleFacts facts;
    facts.pay = pay;
    facts.invoice = invoices.try_emplace(key, 1001 + static_cast<long long>(invoices.size())).first->second;
    facts.date = "2025-01-31T09:15:02.123Z";
    facts.totals = cartTotals(cart, products, indexProducts(products), settings, 10);
    facts.tendered = facts.totals.total;
    facts.cashier = "cashier";
    facts.idempotencyKey = key;
    return checkoutPayload(facts, shop);
  }

  httplib::Result post(const std::string& path, const std::string& who, const json& body) {
    return client().Post(path.c_str(), bearer(who), body.dump(), "application/json");
  }

  // The shop's stored collection as the Admin reads it, with its version.
  std::pair<json, std::int64_t> collection(const std::string& key, const std::string& shop = "duka") {
    auto reader = shop == "duka" ? "Admin" : "other Admin";
    auto read = client().Get(("/api/kv?shop=" + shop + "&key=" + key).c_str(), bearer(reader));
    EXPECT_TRUE(read && read->status == 200);
    if (!read) return {};
    json body = bodyOf(read);
    json value = body["value"].is_string() ? json::parse(body["value"].get<std::string>()) : json();
    return {value, body["version"].get<std::int64_t>()};
  }

  // The register's row for a sale key, read from the server's database file.
  std::optional<RegisterRecord> registered(const std::string& key, const std::string& shop = "duka") {
    auto store = openStore((data / "tavoni.db").string());
    if (!store) return std::nullopt;
    return findRegisteredSale(**store, shop, key);
  }
};
