// bench/large_shop.h: a large shop for benchmarks: its collections (10,000
// products, 50,000 sale lines and 150,000 journal lines in 50,000 entries of
// three lines, deterministic so that runs compare), an in-memory shop server
// holding them, the page's state loaded from it on the native host, and the
// timing helpers the benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/async.h"
#include "core/json.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"

template <class Work>
double millisecondsOf(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <class Work>
double medianOf(int runs, Work work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(millisecondsOf(work));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

inline json largeProducts(int count = 10000) {
  json products = json::array();
  for (int i = 1; i <= count; ++i)
    products.push_back({{"id", i}, {"barcode", "P" + std::to_string(100000 + i)}, {"name", "Product " + std::to_string(i)},
                        {"category", "General"}, {"cost", 40 + i % 50}, {"price", 60 + i % 90}, {"stock", 100},
                        {"reorder", 10}, {"image", nullptr}, {"vatCategory", i % 7 ? "standard" : "exempt"}});
  return products;
}

inline json largeSales(int lines = 50000) {
  json sales = json::array();
  for (int i = 0; i < lines; ++i)
    sales.push_back({{"id", "sale-" + std::to_string(i)}, {"invoice", 1001 + i / 3}, {"productId", 1 + i % 10000},
                     {"name", "Product " + std::to_string(1 + i % 10000)}, {"qty", 1 + i % 4}, {"price", 60 + i % 90},
                     {"total", (1 + i % 4) * (60 + i % 90)}, {"method", i % 5 ? "cash" : "mpesa"},
                     {"date", "2026-11-" + std::to_string(10 + i % 18) + "T09:30:00.000Z"}, {"cashier", "amina"}});
  return sales;
}

inline json largeJournal(int entries = 50000) {
  json journal = json::array();
  for (int i = 0; i < entries; ++i) {
    double gross = 116.0 + i % 300;
    double net = gross / 1.16;
    journal.push_back({{"id", "je-" + std::to_string(i)}, {"date", "2026-11-" + std::to_string(10 + i % 18) + "T09:30:00.000Z"},
                       {"ref", "INV-" + std::to_string(1001 + i)}, {"memo", "Sale"},
                       {"lines", json::array({{{"account", "1000"}, {"debit", gross}, {"credit", 0}},
                                              {{"account", "4000"}, {"debit", 0}, {"credit", net}},
                                              {{"account", "2100"}, {"debit", 0}, {"credit", gross - net}}})}});
  }
  return journal;
}

// The key-value store of one shop, and canned answers for other paths.
struct InMemoryShopServer {
  std::map<std::string, std::string> kv;               // key -> stored value
  std::map<std::string, host::HttpResponse> replies;  // other paths
  std::size_t bytesPut = 0;

  host::HttpResponse answer(const host::HttpRequest& request) {
    auto canned = replies.find(request.url);
    if (canned != replies.end()) return canned->second;
    std::string key = queryParameter(request.url, "key").value_or("");
    if (request.method == "PUT") {
      bytesPut += request.body.size();
      kv[key] = request.body;
      return {200, "{}"};
    }
    auto found = kv.find(key);
    return {200, json{{"value", found == kv.end() ? json() : json(found->second)}}.dump()};
  }
};

// A fresh native page, signed in as an Admin, talking to `server`, which is
// given the large shop's products, sales and journal.
inline void serveLargeShop(InMemoryShopServer& server) {
  nativehost::reset();
  nativehost::setPageAddress("http://h/?shop=bench");
  resolveLaunch();
  session() = Session{"token", "owner", "Admin", ""};
  nativehost::setHttpHandler([&server](const host::HttpRequest& request) { return server.answer(request); });
  server.kv["tavoni:products"] = largeProducts().dump();
  server.kv["tavoni:sales"] = largeSales().dump();
  server.kv["tavoni:journal"] = largeJournal().dump();
}

// The page's state loaded from the server, as after a sign-in.
inline void loadShopState() {
  spawn([]() -> Task<void> { replaceState(co_await loadState()); }());
  nativehost::runUntilIdle();
}
