// bench/vat_bench.cpp: the VAT position of a large shop (50,000 sale lines,
// 150,000 journal lines, 2,000 supplier bills) through the page's own code:
// one month and a whole year, each one pass over the sale lines and the
// bills, and the subview drawn. Prints medians over repeated runs.
#include <cstdio>

#include "accounting/vat_view.h"
#include "bench/large_shop.h"

int main() {
  json state = {{"settings", {{"taxRate", 16}, {"timeZone", "Africa/Nairobi"}}},
                {"sales", largeSales(50000)},
                {"journal", largeJournal(50000)},
                {"supplierBills", json::array()}};
  // Lines as the till records them now: a kind and a line total.
  for (json& line : state["sales"]) {
    line["kind"] = "sale";
    line["lineTotal"] = line["total"];
  }
  for (int i = 0; i < 2000; ++i)
    state["supplierBills"].push_back({{"id", i}, {"date", "2026-" + std::string(i % 12 < 9 ? "0" : "") +
                                                              std::to_string(1 + i % 12) + "-15"},
                                      {"net", 1000 + i}, {"vatAmount", 160}});
  std::printf("VAT position (50,000 sale lines, 150,000 journal lines, 2,000 bills)\n");
  std::printf("  one month:           %8.3f ms\n",
              medianOf(5, [&] { computeVatSummary(state, {"2026-11-01", "2026-12-01"}); }));
  std::printf("  a whole year:        %8.3f ms\n",
              medianOf(5, [&] { computeVatSummary(state, {"2026-01-01", "2027-01-01"}); }));
  AccountsScreen screen;
  screen.vatFrom = "2026-11-01";
  screen.vatTo = "2026-12-01";
  std::printf("  the subview drawn:   %8.3f ms\n", medianOf(5, [&] { renderVatDashboard(state, screen); }));
}
