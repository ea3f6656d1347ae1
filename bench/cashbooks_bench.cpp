// bench/cashbooks_bench.cpp: the Cashbooks subview on the large shop's
// journal of 150,000 lines (50,000 sales of three lines, their settlement
// lines spread over the four books, so about 50,000 lines on the books),
// with 1,000 entries also stored as cashbook records, through the page's own
// code on the native host: the movement list with the four figures in one
// pass (beside the trial balance's pass over the same journal, for scale),
// the first drawing of the subview (a hundred movements) and the drawing
// after one "Show more". Prints medians over repeated runs.
#include <cstdio>

#include "accounting/accounts_view.h"
#include "accounting/cashbooks.h"
#include "accounting/journal.h"
#include "bench/large_shop.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"

int main() {
  nativehost::reset();
  resetStateForTests();
  session() = Session{"token", "owner", "Admin", ""};
  json& journal = DB()["journal"];
  journal = largeJournal();
  json& records = DB()["cashbooks"];
  records = json::array();
  for (std::size_t i = 0; i < journal.size(); ++i) {
    json& entry = journal[i];
    std::string book(kCashbookCodes[i % kCashbookCodes.size()]);
    entry["lines"][0]["account"] = book;
    if (i % 50 != 0) continue;
    std::string id = "cb-" + std::to_string(i);
    entry["cashbookId"] = id;
    records.push_back({{"id", id}, {"bookCode", book}, {"direction", "IN"}, {"amount", entry["lines"][0]["debit"]},
                       {"reference", entry["ref"]}, {"date", entry["date"]}});
  }
  std::size_t lines = 0;
  for (const json& entry : journal) lines += entry["lines"].size();
  CashbookList list = cashbookList(DB(), kCashbookPage);
  std::printf("Cashbooks (%zu journal lines, %zu movements, %zu stored records)\n", lines, list.total, records.size());

  std::printf("  cashbookList (100 shown):   %8.3f ms\n", medianOf(7, [] { cashbookList(DB(), kCashbookPage); }));
  std::printf("  for scale, accountBalances: %8.3f ms\n", medianOf(7, [] { accountBalances(DB()); }));
  accountsScreen().subview = "cashbooks";
  double first = medianOf(7, [] { renderAccounts(); });
  std::printf("  first drawing (100 rows):   %8.3f ms (markup %zu KB)\n", first,
              nativehost::html("view-accounts").size() / 1024);
  accountsScreen().cashbookMovementsShown += kCashbookPage;
  std::printf("  after Show more (200 rows): %8.3f ms\n", medianOf(7, [] { renderAccounts(); }));
  return 0;
}
