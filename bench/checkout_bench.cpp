// bench/checkout_bench.cpp: cash sales on a large shop (10,000 products,
// 50,000 sale lines, 150,000 journal lines) through the page's own checkout,
// on the native host with an in-memory shop server: CPU time per sale, from
// the press of Checkout to the receipt, all saves and snapshots included.
// The budget: it must not grow with the shop's history.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "bench/large_shop.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "selling/checkout.h"
#include "selling/pos_view.h"

namespace {

double sellOnce(int productId) {
  cart() = {{productId, 2}, {productId + 1, 1}};
  std::clock_t start = std::clock();  // CPU time: the budget is the till's CPU, and it ignores a busy machine
  dispatchAction("click", "checkout", "{}", "{}");
  nativehost::runUntilIdle();
  return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
  InMemoryShopServer server;
  server.replies["/api/checkout"] = {200, R"({"ok":true,"serial_no":"SRV-1"})"};
  serveLargeShop(server);
  loadShopState();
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
