// bench/suppliers_bench.cpp: supplier accounts of a large shop (500
// suppliers, 20,000 bills, 20,000 payments) through the page's own code on
// the native host: the Suppliers tab and the Supplier ledgers subview, each
// indexing the bills and payments once, as an Accountant and as a
// Procurement Officer assigned 50 suppliers. Prints medians over repeated
// runs and the size of the markup drawn.
#include <cstdio>

#include "accounting/accounts_view.h"
#include "bench/large_shop.h"
#include "contacts/suppliers_view.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"

int main() {
  nativehost::reset();
  resetStateForTests();
  json& state = DB();
  state["suppliers"] = json::array();
  for (int i = 1; i <= 500; ++i)
    state["suppliers"].push_back({{"id", i}, {"name", "Supplier " + std::to_string(i)}, {"phone", "0722" + std::to_string(i)}});
  state["supplierBills"] = json::array();
  state["supplierPayments"] = json::array();
  for (int i = 1; i <= 20000; ++i) {
    state["supplierBills"].push_back({{"id", i}, {"supplierId", 1 + i % 500}, {"billNo", "B" + std::to_string(i)},
                                      {"total", 1000 + i % 700}, {"date", "2026-10-01T00:00:00.000Z"},
                                      {"dueDate", "2026-11-01T00:00:00.000Z"}});
    state["supplierPayments"].push_back({{"id", i}, {"supplierId", 1 + (i * 7) % 500}, {"amount", 600 + i % 300},
                                         {"paymentAccount", "1010"}, {"date", "2026-11-20T00:00:00.000Z"}});
  }
  json assigned = json::array();
  for (int i = 1; i <= 500; i += 10) assigned.push_back(std::to_string(i));
  state["supplierAccess"] = {{"buyer", assigned}};
  std::printf("Supplier accounts (500 suppliers, 20,000 bills, 20,000 payments)\n");
  for (const char* role : {"Accountant", "Procurement Officer"}) {
    session() = Session{"token", "buyer", role, ""};
    std::size_t tabBytes = 0, ledgerBytes = 0;
    std::printf("  %-20s Suppliers tab:     %8.3f ms\n", role,
                medianOf(5, [&] { tabBytes = suppliersTabMarkup(state, "buyer", role).str().size(); }));
    std::printf("    markup %zu KB\n", tabBytes / 1024);
    std::printf("  %-20s Supplier ledgers:  %8.3f ms\n", role, medianOf(5, [&] {
                  ledgerBytes = renderSupplierAccountsMarkup(state, AccountsScreen{}).back().card.str().size();
                }));
    std::printf("    markup %zu KB\n", ledgerBytes / 1024);
  }
}
