// bench/dashboard_bench.cpp: the Dashboard and the Owner Centre of a large
// shop (10,000 products, 50,000 sale lines, 150,000 journal lines, 5,000
// customers, 500 suppliers with 5,000 bills) drawn through the page's own
// code on the native host, then of a shop twice that size: every figure is
// one pass per list, so twice the data should take about twice the time.
// Prints medians over repeated runs and the ratio.
#include <cstdio>

#include "accounting/dashboard_view.h"
#include "bench/large_shop.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"

namespace {

json shopOf(int factor) {
  json state = initialState();
  state["settings"] = {{"shopName", "Bench"}, {"currency", "KSh"}, {"timeZone", "Africa/Nairobi"}};
  state["products"] = largeProducts(10000 * factor);
  int customers = 5000 * factor, suppliers = 500 * factor;
  json sales = largeSales(50000 * factor);
  for (std::size_t i = 0; i < sales.size(); ++i) {
    json& line = sales[i];
    long long invoice = line["invoice"].get<long long>();
    line["kind"] = "sale";
    line["productName"] = line["name"];
    line["lineTotal"] = line["total"];
    line["invoiceTotal"] = 300 + invoice % 500;
    line["pay"] = invoice % 4 ? "Cash" : "Credit";
    if (invoice % 4 == 0) line["customerId"] = 1 + invoice % customers;
    line["date"] = "2027-01-0" + std::to_string(1 + invoice % 7) + "T09:30:00.000Z";
  }
  state["sales"] = std::move(sales);
  state["journal"] = largeJournal(50000 * factor);
  state["customers"] = json::array();
  for (int i = 1; i <= customers; ++i) state["customers"].push_back({{"id", i}, {"name", "Customer " + std::to_string(i)}});
  state["suppliers"] = json::array();
  state["supplierBills"] = json::array();
  for (int i = 1; i <= suppliers; ++i) {
    state["suppliers"].push_back({{"id", i}, {"name", "Supplier " + std::to_string(i)}});
    for (int b = 0; b < 10; ++b)
      state["supplierBills"].push_back({{"id", i * 100 + b}, {"supplierId", i}, {"billNo", "B" + std::to_string(i * 100 + b)},
                                        {"total", 1000 + b}, {"date", "2026-12-01T00:00:00.000Z"}});
  }
  return state;
}

struct Timing {
  double dashboard = 0, centre = 0;
};

Timing timeShop(int factor) {
  DB() = shopOf(factor);
  const std::string now = "2027-01-07T12:00:00.000Z";
  std::size_t dashboardBytes = 0, centreBytes = 0;
  Timing timing;
  timing.dashboard = medianOf(5, [&] { dashboardBytes = dashboardMarkup(DB(), now).str().size(); });
  timing.centre = medianOf(5, [&] {
    centreBytes = ownerCentreMarkup(DB(), "Admin", {std::size_t{3}, ""}, now).str().size();
  });
  std::printf("  x%d  dashboard %9.3f ms (markup %zu KB)   owner centre %9.3f ms (markup %zu KB)\n", factor,
              timing.dashboard, dashboardBytes / 1024, timing.centre, centreBytes / 1024);
  return timing;
}

}  // namespace

int main() {
  nativehost::reset();
  resetStateForTests();
  session() = Session{"token", "owner", "Admin", ""};
  std::printf("Owner dashboard and control centre (x1: 10,000 products, 50,000 sale lines, 150,000 journal lines,\n"
              "5,000 customers, 500 suppliers)\n");
  Timing once = timeShop(1), twice = timeShop(2);
  std::printf("  twice the data: dashboard x%.2f, owner centre x%.2f the time\n", twice.dashboard / once.dashboard,
              twice.centre / once.centre);
  return 0;
}
