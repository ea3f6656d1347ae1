// server/product_import.cpp: matching, planning and the batch store of
// product_import.h. A batch's rows are kept as one JSON text
// ([{"row", "fields"}]) and its decisions as {"row": "ACTION"}; a commit
// clears both and keeps the counts.
#include "server/product_import.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "catalogue/products.h"
#include "core/text.h"
#include "server/credentials.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// Used for stored products and for incoming rows alike, so both sides of a name comparison are
// folded the same way: " Blue Pen " and "blue pen" give one key.
std::string foldedName(const json& record) { return lowerCased(trim(text(record, "name"))); }

// Products may carry the id under either spelling; external_id wins, and externalId counts only
// when the first is blank.
std::string externalIdOf(const json& product) {
  std::string id = trim(text(product, "external_id"));
  return id.empty() ? trim(text(product, "externalId")) : id;
}

// Only for showing an existing product to the user: the first non-blank of the three fields.
// Matching does not use it, since there each kind of code gives its own reason.
std::string codeOf(const json& product) {
  for (const char* field : {"product_code", "barcode", "sku"})
    if (std::string code = trim(text(product, field)); !code.empty()) return code;
  return "";
}

// Blank keys are never stored, otherwise all products lacking a barcode would share one. The
// position is the product's index in the indexed array.
void remember(std::unordered_map<std::string, std::size_t>& keys, std::string key, std::size_t position) {
  if (!key.empty()) keys.emplace(std::move(key), position);  // the first product keeps the key
}

// A blank cell matches nothing. The pointer leads into the map, so it holds only as long as the
// map does.
const std::size_t* found(const std::unordered_map<std::string, std::size_t>& keys, const std::string& key) {
  if (key.empty()) return nullptr;
  auto hit = keys.find(key);
  return hit == keys.end() ? nullptr : &hit->second;
}

// An empty string means the row is undecided; commitImportBatch relies on this to ask for a
// review.
std::string actionFor(const ImportDecisions& decisions, long long row) {
  auto decision = decisions.find(row);
  return decision == decisions.end() ? std::string() : decision->second;
}

// The number of ids reserved at commit is counted with this test, while planImport takes one id
// per product it adds. A change to which rows add a product has to be made in both places.
bool addsProduct(const RowMatch& match, const ImportDecisions& decisions, long long row) {
  if (match.kind == RowMatch::Kind::New) return true;
  return match.kind == RowMatch::Kind::Candidate && actionFor(decisions, row) == "CREATE_NEW";
}

// Stock cells are whole numbers; a stored stock may not be (a delivery by weight).
json quantity(double value) {
  // The size test runs before the cast, which would be undefined for a double beyond the range of
  // long long. 12.0 is stored as 12, while 2.5 stays 2.5.
  return value == std::floor(value) && std::fabs(value) < 9.0e15 ? json(static_cast<long long>(value)) : json(value);
}

// The quantity is unsigned and the direction lies in the type: from 10 to 4 gives "OUT", qty 6,
// balance 4. Callers make a movement only when the two amounts differ, as equal ones would come
// out as an "OUT" of 0.
json movementFor(const json& product, double from, double to, const std::string& uid, const std::string& now) {
  return {{"date", now},          {"productId", product.value("id", json())},
          {"productName", text(product, "name")},
          {"type", to > from ? "IN" : "OUT"},
          {"qty", quantity(std::fabs(to - from))},
          {"ref", "Catalogue import"},
          {"balance", quantity(to)},
          {"uid", uid}};
}

// Only a put passes the version it was computed from; adds and stock changes leave it at 0.
RecordChange productChange(ChangeOp op, const std::string& identity, json body, std::int64_t version = 0) {
  RecordChange change;
  change.collection = "products";
  change.id = identity;
  change.op = op;
  change.body = std::move(body);
  change.baseVersion = version;
  return change;
}

json rowsJson(const std::vector<ImportRow>& rows) {
  json list = json::array();
  for (const ImportRow& row : rows) list.push_back({{"row", row.row}, {"fields", row.fields}});
  return list;
}

// Reads back what rowsJson wrote. A row number that is missing becomes 0 and missing fields an
// empty object.
std::vector<ImportRow> rowsFrom(const json& list) {
  std::vector<ImportRow> rows;
  if (!list.is_array()) return rows;
  rows.reserve(list.size());
  for (const json& row : list) rows.push_back({row.value("row", 0LL), row.value("fields", json::object())});
  return rows;
}

ImportDecisions decisionsFrom(const json& stored) {
  ImportDecisions decisions;
  if (!stored.is_object()) return decisions;
  // JSON object keys are text, so the row number is parsed back: {"7": "SKIP"} becomes 7 -> SKIP.
  // std::stoll throws on a key that does not start with a number, so only decisionsJson's form
  // belongs in this column.
  for (const auto& [row, action] : stored.items())
    if (action.is_string()) decisions[std::stoll(row)] = action.get<std::string>();
  return decisions;
}

json decisionsJson(const ImportDecisions& decisions) {
  json stored = json::object();
  for (const auto& [row, action] : decisions) stored[std::to_string(row)] = action;
  return stored;
}

// The caller must hold store.mutex. Another user's batch looks the same as one that does not
// exist. The age limit applies only while counts is null, so a committed batch is still found
// later. Times are bound as text, so expiredBefore must have the same sortable format as the
// creation time; a batch created exactly at that moment still counts as alive.
std::optional<ImportBatch> findBatchLocked(Store& store, const std::string& shopId, const std::string& username,
                                           const std::string& id, const std::string& expiredBefore) {
  auto statement = prepare(store,
                           "SELECT batch_rows, decisions, counts FROM import_batches WHERE shop_id = ?1 AND id = ?2 "
                           "AND username = ?3 AND (counts IS NOT NULL OR created_at >= ?4)");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, id);
  bindText(statement.get(), 3, username);
  bindText(statement.get(), 4, expiredBefore);
  if (!stepRow(store, statement.get())) return std::nullopt;
  ImportBatch batch;
  batch.rows = rowsFrom(parseJson(textColumn(statement.get(), 0).value_or("[]")));
  batch.decisions = decisionsFrom(parseJson(textColumn(statement.get(), 1).value_or("{}")));
  // A non-null counts column is the sole mark of a committed batch; its rows and decisions were
  // emptied when it was written.
  if (auto counts = textColumn(statement.get(), 2)) {
    json stored = parseJson(*counts);
    batch.committed = ImportCounts{stored.value("added", 0LL), stored.value("updated", 0LL)};
  }
  return batch;
}

}  // namespace

// --- Matching -----------------------------------------------------------------

CatalogueKeys indexCatalogue(const json& products) {
  CatalogueKeys keys;
  if (!products.is_array()) return keys;
  // Entries that are not objects are skipped but still counted, so each stored position stays a
  // valid index into the caller's array.
  for (std::size_t i = 0; i < products.size(); ++i) {
    const json& product = products[i];
    if (!product.is_object()) continue;
    remember(keys.externalIds, externalIdOf(product), i);
    remember(keys.ids, keyText(product.value("id", json())), i);
    // Barcodes and product codes share one map, so a row's barcode also finds a product that holds
    // the same value as its product code, and the other way round.
    remember(keys.codes, trim(text(product, "barcode")), i);
    remember(keys.codes, trim(text(product, "product_code")), i);
    remember(keys.skus, trim(text(product, "sku")), i);
    remember(keys.names, foldedName(product), i);
  }
  return keys;
}

// Tries the keys from strongest to weakest and stops at the first hit. Only the two external id
// checks give an update without asking the user. Apart from the name, the row's cells are compared
// as they stand while the catalogue's keys are trimmed, so a cell with spaces around it would find
// nothing.
RowMatch matchImportRow(const CatalogueKeys& keys, const json& fields) {
  std::string externalId = text(fields, "external_id");
  if (const std::size_t* position = found(keys.externalIds, externalId)) return {RowMatch::Kind::Update, *position, ""};
  // The prefix is 8 characters long, so "product-42" looks up id "42". When no product has that
  // id, the row goes on to the weaker keys below.
  if (externalId.starts_with("product-"))
    if (const std::size_t* position = found(keys.ids, externalId.substr(8))) return {RowMatch::Kind::Update, *position, ""};
  struct Key { const std::unordered_map<std::string, std::size_t>& keys; std::string value; const char* reason; };
  // The order decides which product the user is shown: a row with the barcode of one product and
  // the name of another is reported against the first only, as "Same barcode".
  for (const Key& key : {Key{keys.codes, text(fields, "barcode"), "Same barcode"},
                         Key{keys.codes, text(fields, "product_code"), "Same product code"},
                         Key{keys.skus, text(fields, "sku"), "Same SKU"},
                         Key{keys.names, foldedName(fields), "Same name"}})
    if (const std::size_t* position = found(key.keys, key.value)) return {RowMatch::Kind::Candidate, *position, key.reason};
  return {};
}

json duplicateCandidate(const ImportRow& row, const json& product, const std::string& reason) {
  return {{"row_number", row.row},
          {"incoming", row.fields},
          {"existing", {{"id", product.value("id", json())}, {"name", text(product, "name")}, {"code", codeOf(product)}}},
          {"match_reason", reason}};
}

json importCandidates(const std::vector<ImportRow>& rows, const json& products) {
  CatalogueKeys keys = indexCatalogue(products);
  json candidates = json::array();
  // Match positions index the very array the keys were built from, which is why the index is made
  // here from the same products.
  for (const ImportRow& row : rows) {
    RowMatch match = matchImportRow(keys, row.fields);
    if (match.kind == RowMatch::Kind::Candidate)
      candidates.push_back(duplicateCandidate(row, products[match.position], match.reason));
  }
  return candidates;
}

// --- Committing ---------------------------------------------------------------

std::size_t productsToAdd(const std::vector<ImportRow>& rows, const CatalogueKeys& keys,
                          const ImportDecisions& decisions) {
  std::size_t count = 0;
  for (const ImportRow& row : rows)
    if (addsProduct(matchImportRow(keys, row.fields), decisions, row.row)) ++count;
  return count;
}

// Works in two passes. The first takes the rows in order and edits working copies of the products
// they match, collecting adds, stock changes and movements on the way. The second compares each
// touched copy with its stored body and makes at most one put per product, however many rows named
// it.
ImportPlan planImport(const std::vector<ImportRow>& rows, const std::vector<StoredProduct>& products,
                      const ImportDecisions& decisions, long long firstId, const std::string& batchId,
                      const std::string& now) {
  json bodies = json::array();
  for (const StoredProduct& product : products) bodies.push_back(product.body);
  // The index is built once, before any row is applied, so rows are matched with the stored
  // catalogue and not with each other: two new rows sharing a barcode are both planned as adds.
  CatalogueKeys keys = indexCatalogue(bodies);

  // The existing products as the rows leave them, by position.
  std::vector<std::optional<json>> working(products.size());
  // Needed because stock is taken out of the final comparison: a product whose stock alone changed
  // would otherwise look untouched and be missing from the updated count.
  std::vector<bool> restocked(products.size(), false);
  // Copies a product on first use, so an empty slot means no row touched it. The vector is never
  // resized, so the returned reference stays valid.
  auto current = [&](std::size_t position) -> json& {
    if (!working[position]) working[position] = products[position].body;
    return *working[position];
  };

  ImportPlan plan;
  std::vector<RecordChange> adds, stockChanges, movements;
  auto movement = [&](const json& product, double from, double to, long long row) {
    // Row 7 of batch b gets the uid "import-b-7". A row makes at most one movement, so distinct
    // row numbers give distinct uids.
    json made = movementFor(product, from, to, "import-" + batchId + "-" + std::to_string(row), now);
    RecordChange change;
    change.collection = "stockLog";
    change.id = "u:" + text(made, "uid");
    change.body = std::move(made);
    movements.push_back(std::move(change));
  };

  long long nextId = firstId;
  for (const ImportRow& row : rows) {
    RowMatch match = matchImportRow(keys, row.fields);
    // A decision counts only while the row is still a candidate. If the catalogue has changed so
    // that the row now updates a product or matches nothing, the stored action is ignored.
    std::string action = match.kind == RowMatch::Kind::Candidate ? actionFor(decisions, row.row) : "";
    if (action == "SKIP") continue;
    if (action == "MATCH_EXISTING") {
      json& product = current(match.position);
      // Matching only links the product to the row's external id, so that a later import of that
      // id updates it; the other cells, stock included, are not applied. An id already present is
      // kept, also one set by an earlier row of this batch.
      if (externalIdOf(product).empty() && !text(row.fields, "external_id").empty())
        product["external_id"] = row.fields["external_id"];
      continue;
    }
    if (match.kind == RowMatch::Kind::Update) {
      json& product = current(match.position);
      json changed = changedImportFields(product, row.fields);
      for (const auto& [field, value] : changed.items()) product[field] = value;
      if (row.fields.contains("stock")) {
        // The starting stock comes from the working copy, so rows for the same product chain. With
        // 10 stored, a row saying 4 and a later one saying 7 give changes of -6 and +3, with
        // balances 4 and 7.
        double from = num(product, "stock"), to = row.fields["stock"].get<double>();
        if (to != from) {
          RecordChange change = productChange(ChangeOp::Stock, products[match.position].identity, nullptr);
          change.quantity = to - from;
          stockChanges.push_back(std::move(change));
          movement(product, from, to, row.row);
          product["stock"] = to;  // as the next row of the same product sees it
          restocked[match.position] = true;
        }
      }
      continue;
    }
    long long id = nextId++;
    // Defaults go in first so that the row's own cells overwrite them.
    json product = {{"id", id}, {"unit", "pcs"}, {"vatCategory", "standard"}, {"cost", 0}, {"price", 0}, {"stock", 0}};
    for (const auto& [field, value] : row.fields.items()) product[field] = value;
    // The barcode falls back to the product code, and then to one made from the new id.
    std::string barcode = text(row.fields, "barcode");
    if (barcode.empty()) barcode = text(row.fields, "product_code");
    product["barcode"] = barcode.empty() ? productBarcode(id) : barcode;
    // The opening stock is already in the added body, so it gets a movement but no stock change,
    // which would count it twice. This must come before the body is moved away on the next
    // statement.
    if (double stock = num(product, "stock"); stock != 0) movement(product, 0, stock, row.row);
    adds.push_back(productChange(ChangeOp::Add, idIdentity(json(id)), std::move(product)));
    ++plan.counts.added;
  }

  for (std::size_t position = 0; position < products.size(); ++position) {
    if (!working[position]) continue;
    json body = std::move(*working[position]);
    // With 10 stored and a row setting stock 4 and a new price, the put carries the new price with
    // stock 10, and the separate stock change carries the -6.
    body["stock"] = products[position].body.value("stock", json(0));  // stock travels as signed changes
    bool changed = body != products[position].body;
    if (changed)
      plan.changes.push_back(
          productChange(ChangeOp::Put, products[position].identity, std::move(body), products[position].version));
    if (changed || restocked[position]) ++plan.counts.updated;
  }
  // The list holds pointers because a list of the vectors themselves would copy them, and its
  // elements could not be moved from.
  for (auto* group : {&adds, &stockChanges, &movements})
    std::move(group->begin(), group->end(), std::back_inserter(plan.changes));
  return plan;
}

// --- Batches --------------------------------------------------------------------

std::string createImportBatch(Store& store, const std::string& shopId, const std::string& username,
                              const std::vector<ImportRow>& rows, const std::string& now,
                              const std::string& expiredBefore) {
  std::string id = randomIdentifier();
  // Invalid UTF-8 in a cell is replaced, where a plain dump would throw. Id and text are both made
  // before the lock is taken, which keeps the locked part short.
  std::string stored = rowsJson(rows).dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto expired = prepare(store, "DELETE FROM import_batches WHERE shop_id = ?1 AND counts IS NULL AND created_at < ?2");
  bindText(expired.get(), 1, shopId);
  bindText(expired.get(), 2, expiredBefore);
  execute(store, expired.get());
  // The counts column is not set here; while it is null the batch counts as uncommitted and can
  // expire.
  auto insert = prepare(store,
                        "INSERT INTO import_batches (shop_id, id, username, created_at, batch_rows, decisions) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, '{}')");
  bindText(insert.get(), 1, shopId);
  bindText(insert.get(), 2, id);
  bindText(insert.get(), 3, username);
  bindText(insert.get(), 4, now);
  bindText(insert.get(), 5, stored);
  execute(store, insert.get());
  transaction.commit();
  return id;
}

std::optional<ImportBatch> findImportBatch(Store& store, const std::string& shopId, const std::string& username,
                                           const std::string& id, const std::string& expiredBefore) {
  std::lock_guard lock(store.mutex);
  return findBatchLocked(store, shopId, username, id, expiredBefore);
}

// Reading, merging and writing happen under one lock and in one transaction, so two saves at the
// same time cannot drop each other's decisions.
bool saveImportDecisions(Store& store, const std::string& shopId, const std::string& username,
                         const std::string& id, const ImportDecisions& decisions, const std::string& expiredBefore) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto batch = findBatchLocked(store, shopId, username, id, expiredBefore);
  if (!batch) return false;
  for (const auto& [row, action] : decisions) batch->decisions[row] = action;
  // The user is not tested again here, since the lookup above already found the batch under this
  // user in the same transaction.
  auto update = prepare(store, "UPDATE import_batches SET decisions = ?3 WHERE shop_id = ?1 AND id = ?2");
  // Kept in a named variable because the text is bound without a copy and must live until the
  // update has run.
  std::string stored = decisionsJson(batch->decisions).dump();
  bindText(update.get(), 1, shopId);
  bindText(update.get(), 2, id);
  bindText(update.get(), 3, stored);
  execute(store, update.get());
  transaction.commit();
  return true;
}

ImportCommit commitImportBatch(Store& store, const std::string& shopId, const std::string& username,
                               const std::string& role, const std::string& id, const std::string& now,
                               const std::string& expiredBefore) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto batch = findBatchLocked(store, shopId, username, id, expiredBefore);
  if (!batch) return ImportNotFound{};
  // Answered before anything is read or reserved, so a repeated commit has no further effect.
  if (batch->committed) return *batch->committed;

  std::vector<RecordRow> rows = readCollectionLocked(store, shopId, "products");
  std::vector<StoredProduct> products;
  json bodies = json::array();
  for (RecordRow& row : rows) {
    // Skipped records enter neither list, so bodies and products stay parallel and a position
    // found in one is right for the other.
    if (row.record.deleted || !row.record.body.is_object()) continue;
    bodies.push_back(row.record.body);
    products.push_back({row.id, row.record.body, row.record.version});
  }
  CatalogueKeys keys = indexCatalogue(bodies);
  // Candidates are worked out again from the catalogue as it is now. A product added since the
  // user's review can thus raise a new candidate, and the commit then waits for a decision on it.
  // The answer lists all candidates, decided ones too.
  json candidates = importCandidates(batch->rows, bodies);
  for (const json& candidate : candidates)
    if (actionFor(batch->decisions, candidate.value("row_number", 0LL)).empty())
      return ImportReviewRequired{std::move(candidates)};

  std::size_t adding = productsToAdd(batch->rows, keys, batch->decisions);
  // The ids are part of the new bodies, so the block is drawn before planning. Its floor is one
  // past the highest product id stored: with 57 as the highest, new ids start no lower than 58.
  // When nothing is added the counter is left alone.
  long long firstId = adding == 0 ? 0
                                  : reserveCounterBlockLocked(store, shopId, "nextProductId", "import-" + id,
                                                              static_cast<std::int64_t>(adding),
                                                              highestProductIdLocked(store, shopId) + 1);
  ImportPlan plan = planImport(batch->rows, products, batch->decisions, firstId, id, now);
  // Naming the author marks these as the user's changes; changes without one are treated as the
  // server's own.
  for (RecordChange& change : plan.changes) change.author = username;
  // One refusal or conflict returns before the commit below, so changes already applied from the
  // same list are not kept.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, shopId, role, plan.changes))
    if (outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict)
      return ImportRefused{"The catalogue was not changed: " +
                           (outcome.reason.empty() ? std::string("a product changed meanwhile; retry the import.")
                                                   : outcome.reason)};

  // Written in the same transaction as the catalogue changes, so the two stand or fall together
  // and a retry cannot apply the rows twice.
  auto done = prepare(store,
                      "UPDATE import_batches SET counts = ?3, batch_rows = '[]', decisions = '{}' "
                      "WHERE shop_id = ?1 AND id = ?2");
  std::string counts = json{{"added", plan.counts.added}, {"updated", plan.counts.updated}}.dump();
  bindText(done.get(), 1, shopId);
  bindText(done.get(), 2, id);
  bindText(done.get(), 3, counts);
  execute(store, done.get());
  transaction.commit();
  return plan.counts;
}
