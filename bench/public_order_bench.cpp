// bench/public_order_bench.cpp: what a guest's menu costs the shop server
// for a 2,000-item menu whose products hold inline pictures (about 6 KB
// each, the size the product form keeps): the first answer (the menu
// built), then warm answers as GET /api/public-order-catalog makes them
// (the two rate-limit counts and records, the memoised menu, the answer
// written and gzipped), and warm answers again after guests' orders, which
// must not rebuild the menu. Budget: warm under 50 ms, under 300 KB
// compressed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include <unistd.h>

#include "server/compression.h"
#include "server/http.h"
#include "server/public_orders.h"
#include "server/record_store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The digits are drawn at random, 6 bits to a character, so gzip cannot shrink a picture much
// below 6,000 bytes. An answer that carried all 2,000 would come to about 12 MB and miss the size
// budget. The array ends in a null, which % 64 never reaches.
std::string picture(std::mt19937& random) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data = "data:image/jpeg;base64,";
  for (int i = 0; i < 8000; ++i) data += digits[random() % 64];
  return data;
}

void seed(Store& store, const std::string& shop) {
  // The fixed seed gives the same pictures on every run, so sizes and times can be compared
  // between runs.
  std::mt19937 random(7);
  std::vector<RecordChange> changes;
  const char* categories[] = {"Mains", "Drinks", "Sides", "Desserts", "Breakfast"};
  for (int i = 1; i <= 2000; ++i) {
    json product = {{"id", i},          {"name", "Menu item " + std::to_string(i)}, {"price", 100 + i % 400},
                    {"cost", 60},       {"stock", 50},                            {"barcode", "6001" + std::to_string(i)},
                    {"category", categories[i % 5]}, {"vatCategory", i % 9 ? "standard" : "zero-rated"},
                    {"image", picture(random)}};
    changes.push_back({"products", idIdentity(product["id"]), ChangeOp::Add, product, 0, 0});
  }
  for (int i = 1; i <= 20; ++i) {
    // Room for 32 hex digits and the closing null. Number 3 gives 31 zeros and a 3, the token main
    // asks with, so a change to this format must be matched there.
    char token[33];
    std::snprintf(token, sizeof token, "%032x", i);
    // The id is the last 16 characters of the token. The number sits at that end, so the 20 ids
    // stay distinct.
    json location = {{"id", std::string(token).substr(16)}, {"name", "Table " + std::to_string(i)}, {"type", "TABLE"},
                     {"token", token}, {"enabled", true}};
    changes.push_back({"orderLocations", idIdentity(location["id"]), ChangeOp::Add, location, 0, 0});
  }
  changes.push_back({"settings", "m:businessType", ChangeOp::Put, "restaurant", 0, 0});
  changes.push_back({"settings", "m:taxRate", ChangeOp::Put, 16, 0, 0});
  applyChanges(store, shop, "Admin", changes);
}

// One answer as the route makes it; its compressed size.
std::size_t answer(Store& store, const std::string& shop, const std::string& token) {
  std::string since = isoUtcAfter(std::chrono::milliseconds(-3600000)), now = isoUtcNow(),
              forget = isoUtcAfter(std::chrono::milliseconds(-86400000));
  // The counts are thrown away: the benchmark pays for them but turns nobody down, which lets one
  // address ask 401 times in a run.
  countAttempts(store, AttemptKind::PublicCatalogueByAddress, "10.0.0.9", since);
  countAttempts(store, AttemptKind::PublicCatalogueByLocation, shop + "\n" + token, since);
  recordAttempt(store, AttemptKind::PublicCatalogueByAddress, "10.0.0.9", now, forget);
  recordAttempt(store, AttemptKind::PublicCatalogueByLocation, shop + "\n" + token, now, forget);
  auto menu = publicMenu(store, shop);
  if (!menu) throw std::runtime_error("no menu");
  // The iterator points into the menu, so menu has to stay alive until the text is written.
  auto location = menu->locations.find(token);
  if (location == menu->locations.end()) throw std::runtime_error("no location");
  return gzipCompress(publicCatalogueText(*menu, location->second), 1).size();
}

struct Warm {
  double meanMs = 0, worstMs = 0;
};
// Expects a menu that an earlier call to answer has already built; otherwise the first round would
// include the building and raise both figures.
Warm warm(Store& store, const std::string& shop, const std::string& token, int rounds) {
  Warm figures;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    answer(store, shop, token);
    double ms = msSince(start);
    // Each round adds its share, so the sum ends as the mean: with 200 rounds, one of 10 ms adds
    // 0.05.
    figures.meanMs += ms / rounds;
    figures.worstMs = std::max(figures.worstMs, ms);
  }
  return figures;
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("tavoni-public-order-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  auto store = openStore((folder / "shop.db").string());
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 1;
  }
  const std::string shop = "bench", token = "00000000000000000000000000000003";
  seed(**store, shop);

  auto start = Clock::now();
  // This has to be the first call to answer on the new store, since it is the one that times the
  // building of the menu.
  std::size_t compressed = answer(**store, shop, token);
  double firstMs = msSince(start);
  Warm before = warm(**store, shop, token, 200);
  for (int i = 0; i < 20; ++i) {
    // Products 1 to 20, two of each, well inside the 50 in stock. Each order has its own key, so
    // none is a repeat of another.
    json order = {{"items", {{{"productId", std::to_string(1 + i)}, {"qty", 2}}}},
                  {"idempotency_key", "bench-order-" + std::to_string(i)}};
    auto placed = runPublicOrder(**store, {shop, token, "Table 3", order});
    if (placed.status != 200) std::fprintf(stderr, "order refused: %s\n", placed.reply.dump().c_str());
  }
  Warm after = warm(**store, shop, token, 200);

  std::printf("public menu, 2,000 items with inline pictures\n");
  std::printf("  first answer (menu built):      %8.1f ms\n", firstMs);
  std::printf("  warm answer, mean / worst:      %8.2f / %.2f ms\n", before.meanMs, before.worstMs);
  std::printf("  after 20 orders, mean / worst:  %8.2f / %.2f ms\n", after.meanMs, after.worstMs);
  std::printf("  answer gzipped:                 %8.1f KB\n", compressed / 1024.0);
  // Only the means are held to 50 ms; the worst times are just shown. The size limit is 307,200
  // bytes, taken from the first answer, before the orders. A miss also sets the exit status to 1.
  bool within = before.meanMs < 50 && after.meanMs < 50 && compressed < 300 * 1024;
  std::printf("budget (warm < 50 ms, < 300 KB compressed): %s\n", within ? "met" : "MISSED");
  // The store is destroyed first, so that shop.db is no longer in use when its folder is deleted.
  store->reset();
  fs::remove_all(folder);
  return within ? 0 : 1;
}
