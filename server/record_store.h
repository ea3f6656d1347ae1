// server/record_store.h: the shop state's collections as records, one row per
// (shop, collection, record identity) with its JSON body, a version, a
// deleted mark and the shop's change sequence number (one counter per shop,
// raised by every change). Every change goes through applyChanges, which
// decides each one by core/records.h's rules inside one transaction. The key-
// value view (/api/kv) and the sync protocol (/api/sync) both sit on these
// functions; SQLite implements them (record_store.cpp), another database can
// implement the same set without touching the routes. Failures of the
// database throw StoreFailure, as in store.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "server/store.h"

// A stored record of a collection.
struct RecordRow {
  std::string collection, id;
  StoredRecord record;
};

// The sequence number of the collection's last change; 0 when it was never
// written.
std::int64_t collectionVersion(Store& store, const std::string& shopId, const std::string& collection);

// The collection's records in the order they were first added, deleted ones
// included (marked), so a caller can compare and plan changes.
std::vector<RecordRow> readCollection(Store& store, const std::string& shopId, const std::string& collection);
// readCollection for a caller that holds the mutex inside its own transaction.
std::vector<RecordRow> readCollectionLocked(Store& store, const std::string& shopId, const std::string& collection);

// The collection assembled as JSON text with its version, or nothing when it
// was never written. Cached per collection until it changes, so a read of an
// unchanged collection costs no parsing.
struct CollectionText {
  std::string text;
  std::int64_t version = 0;
};
std::optional<CollectionText> readCollectionText(Store& store, const std::string& shopId, const CollectionDef& def);

// The shop's latest change sequence number; 0 before its first change.
std::int64_t shopSequence(Store& store, const std::string& shopId);

// The records changed after `since`, in sequence order, at most `limit`, of
// the collections `readable` accepts; `next` is the sequence to ask from next,
// `more` whether changes remain past this page.
struct ChangePage {
  std::vector<RecordRow> rows;
  std::int64_t next = 0;
  bool more = false;
};
ChangePage changesSince(Store& store, const std::string& shopId, std::int64_t since, int limit,
                        const std::function<bool(const std::string&)>& readable);

// One change's outcome: applied (its new version and sequence), unchanged,
// refused (the reason) or a conflict (the current record, version and
// sequence; null when none).
struct ChangeOutcome {
  Verdict verdict = Verdict::Apply;
  std::int64_t version = 0;
  json current;
  std::string reason;
  int status = 200;  // of a refusal or conflict, as core/records.h gives it
  std::int64_t seq = 0;
};

// A change as a reply hands it to the page: {collection, id, op, body}, or
// {collection, id, op "stock", quantity} for a stock change.
json changeAsRecord(const RecordChange& change);

// Decides and applies `changes` in order, for `role`, in one transaction, and
// answers each; each change stands alone.
std::vector<ChangeOutcome> applyChanges(Store& store, const std::string& shopId, const std::string& role,
                                        const std::vector<RecordChange>& changes);

// A whole-collection write: `changes` (all of `collection`) applied all or
// nothing, a refusal or conflict rolling every one back. The collection is
// written even when no record changed, so an empty list reads as written.
std::vector<ChangeOutcome> writeCollection(Store& store, const std::string& shopId, const std::string& role,
                                           const std::string& collection, const std::vector<RecordChange>& changes);

// applyChanges for a caller that holds the store's mutex inside its own
// transaction (a sale recorded with its register entry).
std::vector<ChangeOutcome> applyChangesLocked(Store& store, const std::string& shopId, const std::string& role,
                                              const std::vector<RecordChange>& changes);

// A record as the caller holding the mutex reads it (nothing: never stored).
std::optional<StoredRecord> findRecordLocked(Store& store, const std::string& shopId, const std::string& collection,
                                             const std::string& id);

// The latest approval record (collection procurementApprovals) of the
// procurement document `documentId` of `type` ("REQUISITION" ...), the one
// added last; nothing when it was never sent for review (the caller holds
// the mutex).
std::optional<StoredRecord> latestApprovalLocked(Store& store, const std::string& shopId, std::string_view type,
                                                 const std::string& documentId);

// Applies a sync batch once per (shop, idempotency key): each change stands
// alone (applyChanges without all-or-nothing) and `replyFor` makes the reply
// kept under the key, in the same transaction. A replayed key gets the reply
// kept the first time and changes nothing.
std::string applyBatchOnce(Store& store, const std::string& shopId, const std::string& key, const std::string& role,
                           const std::vector<RecordChange>& changes,
                           const std::function<std::string(const std::vector<ChangeOutcome>&)>& replyFor);

// Issues the next block of `size` numbers of `counter` to `device`: it starts
// at the larger of the shop's own counter in its settings (`floor` when it has
// none) and one past every block issued before, so no number is issued twice.
// Returns the first number.
std::int64_t reserveCounterBlock(Store& store, const std::string& shopId, const std::string& counter,
                                 const std::string& device, std::int64_t size, std::int64_t floor);

// The highest whole-number `id` among the collection's stored records; 0
// when none has one.
std::int64_t highestRecordId(Store& store, const std::string& shopId, const std::string& collection);
// The same for a caller that holds the mutex.
std::int64_t highestRecordIdLocked(Store& store, const std::string& shopId, const std::string& collection);

// The highest product id ever used in the shop: of a product stored or
// deleted (its identity stays taken) and the settings' `highestProductId`;
// 0 when none.
std::int64_t highestProductId(Store& store, const std::string& shopId);
// The same for a caller that holds the mutex.
std::int64_t highestProductIdLocked(Store& store, const std::string& shopId);

// reserveCounterBlock for a caller that holds the mutex inside its own
// transaction (a return drawing its number).
std::int64_t reserveCounterBlockLocked(Store& store, const std::string& shopId, const std::string& counter,
                                       const std::string& device, std::int64_t size, std::int64_t floor);
// Whether `counter` ever issued a block: once it has, every later block
// starts past it, and a floor found by reading a whole collection is not
// needed (the caller holds the mutex).
bool counterIssuedLocked(Store& store, const std::string& shopId, const std::string& counter);

// The stored sale and return lines of one invoice number, in the order they
// were added (the caller holds the mutex).
json invoiceLinesLocked(Store& store, const std::string& shopId, long long invoice);

// The stored sale and return lines dated at or after `sinceIso`, in the
// order they were added.
json salesSince(Store& store, const std::string& shopId, const std::string& sinceIso);

// collectionVersion for a caller that holds the mutex.
std::int64_t collectionVersionLocked(Store& store, const std::string& shopId, const std::string& collection);

// What the shop holds of one customer's account, as a state for
// contacts/customers.h: the sale and return lines naming the customer, its
// payments, its notes and the settings the ageing reads (the caller holds
// the mutex).
json customerAccountLocked(Store& store, const std::string& shopId, const json& customerId);
// The same, read in one go, with the customer's record as `customer` (null
// when the shop has no such customer).
json customerAccount(Store& store, const std::string& shopId, const json& customerId);

// Whether a sale line of `invoice` is stored under a key other than
// `idempotencyKey` (the caller holds the mutex).
bool invoiceTakenLocked(Store& store, const std::string& shopId, long long invoice, const std::string& idempotencyKey);

// Gives a shop without settings records its base settings (core/
// collections.h); a shop that has them keeps them. The caller holds the mutex.
void seedSettingsLocked(Store& store, const std::string& shopId, const std::string& shopName,
                        const std::string& businessType);

// Splits every stored key-value text of a collection into records, each key in
// its own transaction; a text that is not its collection's JSON stays as it
// was; then seeds the settings of every shop without them. Runs at every
// start; a key split once is gone from the key-value table.
void splitStoredCollections(Store& store);
