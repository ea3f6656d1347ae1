// bench/stock_bench.cpp: the Stock screen on a large shop (10,000 products,
// 50,000 stock movements) through the page's own code on the native host:
// drawing the screen, and one delivery booked in from the press of "Book in
// delivery" to the screen drawn again, its batch sent to a shop server that
// accepts every change. Prints medians over repeated runs (CPU time for the
// booking) and the size of the screen's markup.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "bench/large_shop.h"
#include "catalogue/stock.h"
#include "catalogue/stock_view.h"
#include "core/actions.h"
#include "core/dialogs.h"

namespace {

json largeStockLog(int movements = 50000) {
  json log = json::array();
  for (int i = 0; i < movements; ++i)
    log.push_back({{"uid", "move-" + std::to_string(i)}, {"date", "2026-11-" + std::to_string(10 + i % 18) + "T09:30:00.000Z"},
                   {"productId", 1 + i % 10000}, {"productName", "Product " + std::to_string(1 + i % 10000)},
                   {"type", i % 4 ? "OUT" : "IN"}, {"qty", 1 + i % 4}, {"ref", "Invoice #" + std::to_string(1001 + i / 3)},
                   {"balance", 100}});
  return log;
}

// Every change applied; a pull finds nothing new.
host::HttpResponse acceptingServer(const host::HttpRequest& request) {
  if (request.method == "POST" && request.url.starts_with("/api/sync")) {
    json results = json::array(), batch = parseJson(request.body);
    for (const json& change : batch["changes"])
      results.push_back({{"collection", change["collection"]}, {"id", change["id"]}, {"status", "applied"}, {"seq", 2}});
    return {200, json{{"ok", true}, {"results", results}}.dump()};
  }
  if (request.url.starts_with("/api/sync")) return {200, R"({"changes":[],"next":2,"more":false,"head":2})"};
  return {200, "{}"};
}

double bookOnce(int productId) {
  json form = {{"product", std::to_string(productId)}, {"qty", "50"}, {"paidFor", "Credit"}};
  std::clock_t start = std::clock();  // CPU time: the budget is the device's, whatever else the machine runs
  dispatchAction("submit", "stock-book-in", "{}", form.dump());
  nativehost::runUntilIdle();
  return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
  nativehost::reset();
  nativehost::setPageAddress("http://h/?shop=bench");
  resolveLaunch();
  resetStateForTests();
  session() = Session{"token", "storekeeper", "Stock", ""};
  nativehost::setHttpHandler(acceptingServer);
  registerDialogActions();
  registerStockActions();
  DB()["products"] = largeProducts();
  DB()["stockLog"] = largeStockLog();
  DB()["settings"] = {{"currency", "KSh"}};

  std::printf("Stock screen (%zu products, %zu movements)\n", DB()["products"].size(), DB()["stockLog"].size());
  std::printf("  draw the screen:            %8.3f ms\n", medianOf(10, [] { renderStock(); }));
  std::printf("  of which the computations:  %8.3f ms\n", medianOf(10, [] {
                stockFigures(DB()["products"]);
                stockValuation(DB()["products"]);
                latestMovements(DB()["stockLog"]);
              }));
  std::printf("  markup:                     %8zu KB\n", nativehost::html("view-stock").size() / 1024);
  std::vector<double> bookings;
  for (int i = 0; i < 11; ++i) bookings.push_back(bookOnce(1 + 97 * i));
  std::sort(bookings.begin(), bookings.end());
  std::printf("  book in one delivery (CPU): %8.3f ms median, %.3f ms slowest\n", bookings[bookings.size() / 2],
              bookings.back());
}
