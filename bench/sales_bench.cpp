// bench/sales_bench.cpp: the Sales screen on 50,000 sale lines and 2,000
// returns, through the page's own code on the native host: invoiceGroups
// once, the first drawing (a hundred invoices, their statuses from one
// return index) and opening a return dialog. Prints medians over repeated
// runs and the size of the markup drawn.
#include <cstdio>

#include "bench/large_shop.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"
#include "selling/sales_history.h"
#include "selling/sales_view.h"

int main() {
  nativehost::reset();
  resetStateForTests();
  session() = Session{"token", "admin", "Admin", ""};
  registerDialogActions();
  DB()["products"] = largeProducts();
  json& sales = DB()["sales"];
  sales = largeSales();
  for (int i = 0; i < 2000; ++i) {
    long long invoice = 1001 + (i * 7) % 16000;
    sales.push_back({{"invoice", invoice}, {"kind", "return"}, {"returnOf", invoice}, {"productId", 1 + (invoice * 3) % 10000},
                     {"qty", -1}, {"date", "2026-11-28T09:30:00.000Z"}});
  }
  const json& settings = DB()["settings"];
  std::printf("Sales screen (%zu sale and return lines)\n", sales.size());
  std::printf("  invoiceGroups:              %8.3f ms\n", medianOf(5, [&] { invoiceGroups(sales, settings); }));
  std::printf("  indexReturns:               %8.3f ms\n", medianOf(5, [&] { indexReturns(sales); }));
  double first = medianOf(5, [] { renderSales(); });
  std::printf("  first drawing (100 rows):   %8.3f ms (markup %zu KB)\n", first,
              nativehost::html("view-sales").size() / 1024);
  std::printf("  open a return dialog:       %8.3f ms\n", medianOf(5, [] {
                spawn(openReturnModal(17000));
                nativehost::runUntilIdle();
                closeModal();
              }));
  return 0;
}
