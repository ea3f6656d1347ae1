// bench/customers_bench.cpp: customer accounts of a large shop (5,000
// customers, 50,000 credit sale lines, 10,000 payments) through the page's
// own code on the native host: the Customers list and the Credit follow-up,
// each indexing the lines and payments once, and one credit check (one
// customer's records gathered and aged, as the till's server check does).
// Prints medians over repeated runs and the size of the markup drawn.
#include <cstdio>

#include "bench/large_shop.h"
#include "contacts/customers.h"
#include "contacts/customers_view.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"

int main() {
  nativehost::reset();
  resetStateForTests();
  session() = Session{"token", "admin", "Admin", ""};
  json& customers = DB()["customers"];
  customers = json::array();
  for (int i = 1; i <= 5000; ++i)
    customers.push_back({{"id", i}, {"name", "Customer " + std::to_string(i)}, {"phone", "07" + std::to_string(10000000 + i)},
                         {"creditLimit", i % 3 ? 5000 : 0}, {"openingBalance", i % 7 ? 0 : 250}});
  json& sales = DB()["sales"];
  sales = largeSales();
  for (std::size_t i = 0; i < sales.size(); ++i) {
    long long invoice = sales[i]["invoice"].get<long long>();
    sales[i]["kind"] = "sale";
    sales[i]["pay"] = "Credit";
    sales[i]["customerId"] = 1 + invoice % 5000;
    sales[i]["invoiceTotal"] = 300 + invoice % 500;
  }
  json& payments = DB()["customerPayments"];
  payments = json::array();
  for (int i = 1; i <= 10000; ++i)
    payments.push_back({{"id", i}, {"customerId", 1 + (i * 7) % 5000}, {"amount", 150 + i % 200},
                        {"date", "2026-11-20T00:00:00.000Z"}});
  AccountsScreen screen;
  std::printf("Customer accounts (%zu customers, %zu sale lines, %zu payments)\n", customers.size(), sales.size(),
              payments.size());
  std::size_t listBytes = 0, creditBytes = 0;
  std::printf("  customer list:              %8.3f ms\n", medianOf(5, [&] {
                listBytes = renderCustomersMarkup(DB(), screen).back().card.str().size();
              }));
  std::printf("    markup %zu KB\n", listBytes / 1024);
  std::printf("  credit follow-up:           %8.3f ms\n", medianOf(5, [&] {
                creditBytes = renderCreditManagement(DB(), screen)[1].card.str().size();
              }));
  std::printf("    markup %zu KB\n", creditBytes / 1024);
  const json& settings = DB()["settings"];
  std::printf("  one credit check:           %8.3f ms\n", medianOf(5, [&] {
                customerAgeing(customers[41], customerRecords(DB(), 42), settings, "2027-01-01T00:00:00.000Z");
              }));
  return 0;
}
