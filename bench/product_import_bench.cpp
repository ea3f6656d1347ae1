// bench/product_import_bench.cpp: a catalogue import at its limits: a
// 15 MiB file of 5,000 rows (each with a picture as a data URL, as an export
// writes them) parsed into import records, validated, matched against
// 10,000 products and committed into a shop of 10,000 products through the
// server's own batch store (no HTTP). Half the rows update products by their
// exported external id (with a stock change), half add new ones. Matching
// must cost a lookup per row, never a pass over the catalogue.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "catalogue/product_csv.h"
#include "server/product_import.h"
#include "server/record_store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

json benchProducts() {
  json products = json::array();
  for (int i = 1; i <= 10000; ++i)
    products.push_back({{"id", i}, {"name", "Product " + std::to_string(i)}, {"barcode", "B" + std::to_string(i)},
                        {"sku", "SKU-" + std::to_string(i)}, {"cost", 40}, {"price", 60}, {"stock", 100}});
  return products;
}

// 5,000 rows filling 15 MiB: rows 1–2,500 re-import products 1–2,500 with a
// new stock, the rest are new products.
std::string benchFile() {
  const std::size_t rowBytes = (kImportFileLimit - 1024) / kImportRowLimit;
  std::string text = "external_id,name,price,stock,barcode,image_url";
  for (std::size_t i = 1; i <= kImportRowLimit; ++i) {
    bool existing = i <= kImportRowLimit / 2;
    std::string id = std::to_string(i);
    std::string line = "\n" + (existing ? "product-" + id : "new-" + id) + "," +
                       (existing ? "Product " + id : "New product " + id) + ",75," + std::to_string(50 + i % 7) + "," +
                       (existing ? "B" + id : "N" + id) + ",data:image/jpeg;base64,";
    line.append(rowBytes > line.size() ? rowBytes - line.size() : 0, 'A');
    text += line;
  }
  return text;
}

}  // namespace

int main() {
  std::string file = benchFile();
  std::printf("file: %.1f MiB, %zu rows\n", static_cast<double>(file.size()) / (1024 * 1024), kImportRowLimit);

  auto start = Clock::now();
  auto records = importRecordsOf(parseCsvRecords(file));
  std::printf("parse into import records: %8.1f ms\n", millisecondsSince(start));
  if (!records) return 1;

  start = Clock::now();
  ImportValidation checked = validateImportRecords(*records);
  std::printf("validate:                  %8.1f ms (%zu errors)\n", millisecondsSince(start), checked.errors.size());

  json products = benchProducts();
  start = Clock::now();
  json candidates = importCandidates(checked.rows, products);
  std::printf("match against 10,000:      %8.1f ms (%zu candidates)\n", millisecondsSince(start), candidates.size());

  std::string folder = (fs::temp_directory_path() / ("tavoni-import-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(folder);
  auto store = openStore(folder + "/tavoni.db");
  if (!store) return 1;
  std::vector<RecordChange> seed;
  for (const json& product : products) seed.push_back({"products", idIdentity(product["id"]), ChangeOp::Add, product, 0, 0});
  applyChanges(**store, "bench", "Admin", seed);

  std::string batch = createImportBatch(**store, "bench", "admin", checked.rows, "2027-01-01T00:00:00.000Z",
                                        "2026-12-31T00:00:00.000Z");
  start = Clock::now();
  ImportCommit committed = commitImportBatch(**store, "bench", "admin", "Admin", batch, "2027-01-01T00:01:00.000Z",
                                             "2026-12-31T00:00:00.000Z");
  double commitMs = millisecondsSince(start);
  if (const auto* counts = std::get_if<ImportCounts>(&committed))
    std::printf("commit into 10,000:        %8.1f ms (%lld added, %lld updated)\n", commitMs, counts->added,
                counts->updated);
  else
    std::printf("commit refused\n");
  fs::remove_all(folder);
  return std::holds_alternative<ImportCounts>(committed) ? 0 : 1;
}
