// bench/server_checkout_bench.cpp: what a checkout costs the shop server, on
// an empty shop and on a large one (10,000 products, 50,000 sale lines,
// 150,000 journal lines), through the same registration and record writes
// as POST /api/checkout (no HTTP): milliseconds per sale on one till, sales
// per second with 8 tills at once, a one-record change, and a bare SQLite
// insert of the same rows for scale. The budget: the large shop within 1.5×
// of the empty one, 8 tills at least 80% of the empty rate.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include <sqlite3.h>

#include "selling/cart.h"
#include "server/record_store.h"
#include "server/sales_register.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Both the seeding and the till's own price list come from here, so the totals a till works out
// use the same products the shop holds. The stock of 1,000,000 is far more than the 600 sales of a
// run can use up.
json benchProducts() {
  json products = json::array();
  for (int i = 1; i <= 10000; ++i)
    products.push_back({{"id", i}, {"name", "Product " + std::to_string(i)}, {"cost", 40 + i % 50},
                        {"price", 60 + i % 90}, {"stock", 1000000}, {"vatCategory", i % 7 ? "standard" : "exempt"}});
  return products;
}

// Keeps the order of the changes and hands over at most 5,000 at a time; the last batch takes what
// is left. The large shop's 110,000 changes go in 22 batches, the empty one's 10,000 in two.
void addInBatches(Store& store, const std::string& shop, std::vector<RecordChange> changes) {
  for (std::size_t at = 0; at < changes.size(); at += 5000) {
    std::vector<RecordChange> batch(changes.begin() + at, changes.begin() + std::min(changes.size(), at + 5000));
    applyChanges(store, shop, "Admin", batch);
  }
}

// A shop of 10,000 products and `saleLines` lines of history, with three
// journal lines per sale line.
void seedShop(Store& store, const std::string& shop, int saleLines) {
  std::vector<RecordChange> changes;
  for (const json& product : benchProducts())
    changes.push_back({"products", idIdentity(product["id"]), ChangeOp::Add, product, 0, 0});
  for (int i = 0; i < saleLines; ++i) {
    // The product number wraps at 10,000, so 50,000 lines give each product five.
    changes.push_back({"sales", "u:old-" + std::to_string(i), ChangeOp::Add,
                       {{"invoice", 1 + i}, {"productId", 1 + i % 10000}, {"qty", 1}, {"lineTotal", 100}}, 0, 0});
    // One journal record holds all three lines, and they balance: 116 debited against 100 and 16
    // credited.
    changes.push_back({"journal", "i:old-" + std::to_string(i), ChangeOp::Add,
                       {{"id", "old-" + std::to_string(i)},
                        {"lines", {{{"account", "1000"}, {"debit", 116}, {"credit", 0}},
                                   {{"account", "4000"}, {"debit", 0}, {"credit", 100}},
                                   {{"account", "2100"}, {"debit", 0}, {"credit", 16}}}}},
                       0, 0});
  }
  addInBatches(store, shop, std::move(changes));
  // Set above the seeded invoices, which run from 1 to saleLines: 50,000 lines give 51001, none
  // gives 1001.
  applyChanges(store, shop, "Admin", {{"settings", "m:nextInvoice", ChangeOp::Put, saleLines + 1001, 0, 0}});
}

// Shared by the till threads and by both shops, and never set back, so no two sales in the process
// get the same number. It starts far above the seeded invoices.
std::atomic<long long> nextInvoice{1000000};

// The index must have been built from these same products. Both are only read here, so all the
// tills can share them. Working out the totals falls inside the timed span, along with the
// registration.
void sellOnce(Store& store, const std::string& shop, const json& products, const ProductIndex& index,
              const std::string& key) {
  SaleFacts facts;
  facts.pay = "Cash";
  facts.invoice = nextInvoice++;
  facts.date = "2026-12-13T09:00:00.000Z";
  facts.idempotencyKey = key;
  facts.cashier = "bench";
  // The remainder keeps product + 2 at 9,992 or less, inside the 10,000 seeded. Invoice 1000000
  // leaves 1,000, so it sells two of product 1001, one of 1002 and three of 1003.
  int product = 1 + static_cast<int>(facts.invoice % 9990);
  facts.totals = cartTotals({{product, 2}, {product + 1, 1}, {product + 2, 3}}, products, index,
                            {{"taxRate", 16}}, 0);
  SaleEntry entry{shop, key, "{}", "bench", "Cashier", "checkout", facts.date};
  auto registered = registerSale(store, entry, applyingSale(facts));
  if (!registered || registered->outcome != Registration::Recorded) std::fprintf(stderr, "sale not recorded\n");
}

// The first and last figures come from one thread, the middle one from 8 tills together. measure
// fills them by position, so their order matters.
struct Figures {
  double msPerSale, salesPerSecond, msPerChange;
};

// Seeding and indexing are done before the clock starts. The three timings then run on the same
// store, so the tills start after 200 sales and the record changes after 600.
Figures measure(const fs::path& folder, int saleLines) {
  auto store = openStore((folder / ("shop-" + std::to_string(saleLines) + ".db")).string());
  if (!store) throw std::runtime_error(store.error().message);
  seedShop(**store, "bench", saleLines);
  json products = benchProducts();
  ProductIndex index = indexProducts(products);

  auto start = Clock::now();
  for (int i = 0; i < 200; ++i) sellOnce(**store, "bench", products, index, "one-" + std::to_string(i));
  double msPerSale = secondsSince(start) * 1000 / 200;

  start = Clock::now();
  std::vector<std::thread> tills;
  // The till number is captured by value because the loop goes on changing it. The rest is
  // captured by reference, which holds because every thread is joined before those variables go
  // away.
  for (int till = 0; till < 8; ++till)
    tills.emplace_back([&, till] {
      for (int i = 0; i < 50; ++i)
        sellOnce(**store, "bench", products, index, "till-" + std::to_string(till) + "-" + std::to_string(i));
    });
  for (auto& till : tills) till.join();
  // 8 tills of 50 sales make 400. The clock also covers starting and joining the threads.
  double salesPerSecond = 400 / secondsSince(start);

  start = Clock::now();
  for (int i = 0; i < 200; ++i)
    applyChanges(**store, "bench", "Admin",
                 {{"customers", "i:c" + std::to_string(i), ChangeOp::Add, {{"id", "c" + std::to_string(i)}}, 0, 0}});
  double msPerChange = secondsSince(start) * 1000 / 200;
  return {msPerSale, salesPerSecond, msPerChange};
}

// The rows of one sale (three lines, three movements, two entries) inserted
// into a bare table by 8 threads, one transaction a sale.
double bareInsertsPerSecond(const fs::path& folder) {
  sqlite3* db = nullptr;
  sqlite3_open((folder / "bare.db").c_str(), &db);
  // FULL makes each commit in WAL mode wait for a sync of the log, so the rate includes one sync
  // per sale.
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE rows (k TEXT PRIMARY KEY, v TEXT)",
               nullptr, nullptr, nullptr);
  std::mutex mutex;
  std::string body(300, 'x');
  auto start = Clock::now();
  std::vector<std::thread> tills;
  for (int till = 0; till < 8; ++till)
    tills.emplace_back([&, till] {
      for (int i = 0; i < 50; ++i) {
        // All threads share one connection, and a transaction belongs to the connection. The lock
        // is held from BEGIN to COMMIT so that one sale's rows cannot land in another's
        // transaction.
        std::lock_guard lock(mutex);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, ?2)", -1, &insert, nullptr);
        // Three lines, three movements and two entries make the 8 rows. Till, sale and row
        // together form the key, such as 3-12-7, which keeps the primary key unique.
        for (int row = 0; row < 8; ++row) {
          std::string key = std::to_string(till) + "-" + std::to_string(i) + "-" + std::to_string(row);
          // The binding outlasts this pass of the loop but key does not, so SQLite is told to take
          // a copy. body outlives every statement and never changes, so it is bound without one.
          sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_STATIC);
          sqlite3_step(insert);
          // A statement that has been stepped must be reset before new values can be bound for the
          // next row.
          sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
    });
  for (auto& till : tills) till.join();
  double rate = 400 / secondsSince(start);
  sqlite3_close(db);
  return rate;
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("tavoni-server-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Each shop gets a database file of its own, shop-0.db and shop-50000.db, and its store is gone
  // once measure returns, before the folder is removed.
  Figures empty = measure(folder, 0);
  Figures large = measure(folder, 50000);
  double bare = bareInsertsPerSecond(folder);
  fs::remove_all(folder);
  std::printf("                      empty shop   large shop   ratio\n");
  // Each ratio is large over empty. For times it should stay under the budget of 1.5; for the rate
  // below it should stay above 0.8.
  std::printf("ms per checkout       %10.2f   %10.2f   %5.2f (budget 1.5)\n", empty.msPerSale, large.msPerSale,
              large.msPerSale / empty.msPerSale);
  std::printf("checkouts/s, 8 tills  %10.1f   %10.1f   %5.2f (budget 0.8)\n", empty.salesPerSecond,
              large.salesPerSecond, large.salesPerSecond / empty.salesPerSecond);
  std::printf("ms per record change  %10.2f   %10.2f   %5.2f (budget 1.5)\n", empty.msPerChange, large.msPerChange,
              large.msPerChange / empty.msPerChange);
  std::printf("bare SQLite inserts of a sale's rows, 8 threads: %.1f/s (checkouts at 8 tills: %.0f%% of it)\n", bare,
              100 * large.salesPerSecond / bare);
}
