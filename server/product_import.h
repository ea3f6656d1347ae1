// server/product_import.h: catalogue import batches (table import_batches).
// A batch holds the rows that passed catalogue/product_csv.h's checks and
// the user's duplicate decisions; it belongs to one shop and the user who
// validated it, is reached by an unguessable id, and is dropped 24 hours
// after its validation unless committed. A committed batch keeps its counts
// only, so committing it again changes nothing and answers the same.
//
// Matching: a row whose external_id is a product's, or is "product-{id}" of
// one (as the export writes), updates that product. Otherwise a row sharing
// a barcode or product code, an SKU, or a name (trimmed, any case) with a
// product is a duplicate candidate, which the user decides on. Matching
// goes through maps built once per catalogue, never a scan per row.
//
// A commit is one transaction of record changes decided by core/records.h,
// as POST /api/sync decides them; a stock cell becomes a signed change from
// the stock stored at that moment, with its "IN" or "OUT" movement. Routes
// live in routes_import.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "catalogue/product_csv.h"
#include "core/records.h"
#include "server/store.h"

constexpr std::chrono::hours importBatchLifetime{24};

// --- Matching (pure) ----------------------------------------------------------

// The catalogue's keys, each held by its first product.
struct CatalogueKeys {
  std::unordered_map<std::string, std::size_t> externalIds, ids, codes, skus, names;
};
CatalogueKeys indexCatalogue(const json& products);

struct RowMatch {
  enum class Kind { New, Update, Candidate } kind = Kind::New;
  std::size_t position = 0;  // of the product updated or matched
  std::string reason;        // of a candidate: "Same barcode", "Same product code", "Same SKU", "Same name"
};
RowMatch matchImportRow(const CatalogueKeys& keys, const json& fields);

// A candidate as the page shows it: row_number, incoming, existing (id,
// name, code) and match_reason.
json duplicateCandidate(const ImportRow& row, const json& product, const std::string& reason);

// The candidates of `rows` against `products`, in row order.
json importCandidates(const std::vector<ImportRow>& rows, const json& products);

// --- Committing (pure) --------------------------------------------------------

struct StoredProduct {
  std::string identity;  // "i:{id}"
  json body;
  std::int64_t version = 0;
};
struct ImportCounts {
  long long added = 0, updated = 0;
};
struct ImportPlan {
  std::vector<RecordChange> changes;  // puts, then adds, then stock changes, then movements
  ImportCounts counts;
};
using ImportDecisions = std::map<long long, std::string>;  // row -> action

// How many products the rows would add under the decisions.
std::size_t productsToAdd(const std::vector<ImportRow>& rows, const CatalogueKeys& keys,
                          const ImportDecisions& decisions);
// The record changes that carry the rows into the catalogue: new products
// take ids from `firstId` on; an update changes only the fields its cells
// give; a stock cell becomes the change from the stored stock, each with a
// movement dated `now` whose uid is made of `batchId` and the row. Every
// candidate must have a decision.
ImportPlan planImport(const std::vector<ImportRow>& rows, const std::vector<StoredProduct>& products,
                      const ImportDecisions& decisions, long long firstId, const std::string& batchId,
                      const std::string& now);

// --- Batches ------------------------------------------------------------------

// Keeps the validated rows as a new batch of (shop, user); its id. Drops the
// shop's batches left uncommitted past their lifetime.
std::string createImportBatch(Store& store, const std::string& shopId, const std::string& username,
                              const std::vector<ImportRow>& rows, const std::string& now,
                              const std::string& expiredBefore);

struct ImportBatch {
  std::vector<ImportRow> rows;
  ImportDecisions decisions;
  std::optional<ImportCounts> committed;
};
// The batch of (shop, user) under `id`, unless it does not exist or was left
// uncommitted since before `expiredBefore`.
std::optional<ImportBatch> findImportBatch(Store& store, const std::string& shopId, const std::string& username,
                                           const std::string& id, const std::string& expiredBefore);

// Adds the decisions to the batch's (a row decided again takes the new
// action). False when there is no such batch.
bool saveImportDecisions(Store& store, const std::string& shopId, const std::string& username,
                         const std::string& id, const ImportDecisions& decisions, const std::string& expiredBefore);

struct ImportNotFound {};
struct ImportReviewRequired {
  json candidates;
};
struct ImportRefused {
  std::string message;
};
using ImportCommit = std::variant<ImportNotFound, ImportReviewRequired, ImportRefused, ImportCounts>;
// Commits the batch in one transaction: refused as a whole (nothing changes)
// while a candidate lacks a decision or when a change is refused; a batch
// committed before answers its counts again.
ImportCommit commitImportBatch(Store& store, const std::string& shopId, const std::string& username,
                               const std::string& role, const std::string& id, const std::string& now,
                               const std::string& expiredBefore);
