// bench/checkout_bench.cpp: cash sales on a large shop (10,000 products,
// 50,000 sale lines, 150,000 journal lines) through the page's own checkout,
// on the native host with an in-memory shop server: CPU time per sale, from
// the press of Checkout to the receipt, all saves and snapshots included.
// The budget: it must not grow with the shop's history.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>

#include "bench/large_shop.h"
#include "core/actions.h"
#include "core/address.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"
#include "selling/checkout.h"
#include "selling/pos_view.h"

namespace {

std::map<std::string, std::string> kv;

host::HttpResponse answer(const host::HttpRequest& request) {
  if (request.url == "/api/checkout") return {200, R"({"ok":true,"serial_no":"SRV-1"})"};
  std::string key = queryParameter(request.url, "key").value_or("");
  if (request.method == "PUT") {
    kv[key] = request.body;
    return {200, "{}"};
  }
  auto found = kv.find(key);
  return {200, json{{"value", found == kv.end() ? json() : json(found->second)}}.dump()};
}

double sellOnce(int productId) {
  cart() = {{productId, 2}, {productId + 1, 1}};
  std::clock_t start = std::clock();  // CPU time: the budget is the till's CPU, and it ignores a busy machine
  dispatchAction("click", "checkout", "{}", "{}");
  nativehost::runUntilIdle();
  return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
  nativehost::reset();
  nativehost::setPageAddress("http://h/?shop=bench");
  resolveLaunch();
  session() = Session{"token", "owner", "Admin", ""};
  nativehost::setHttpHandler(answer);
  kv["tavoni:products"] = largeProducts().dump();
  kv["tavoni:sales"] = largeSales().dump();
  kv["tavoni:journal"] = largeJournal().dump();
  spawn([]() -> Task<void> { replaceState(co_await loadState()); }());
  nativehost::runUntilIdle();
  registerDialogActions();
  registerCheckoutActions();
  host::setInputValue("payMethod", "Cash");

  const int sales = 10;
  double total = 0, slowest = 0;
  for (int i = 0; i < sales; ++i) {
    double ms = sellOnce(1 + 7 * i);
    total += ms;
    slowest = std::max(slowest, ms);
  }
  std::printf("checkout on a large shop: %.1f ms CPU per sale on average, slowest %.1f ms (%d sales, %zu sale lines)\n",
              total / sales, slowest, sales, DB()["sales"].size());
}
