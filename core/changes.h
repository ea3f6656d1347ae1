// core/changes.h: the shop state's change API. Every feature adds, changes
// and removes records of DB through these functions: each applies the change
// to DB at once and remembers it as a record change not yet sent, so a save
// sends only what changed (core/sync.h), never a whole collection. Records
// from the shop server come back in through applyServerRecord, which merges
// them field by field with this device's changes not yet accepted.
//
// A product's stock never travels as a value: a change of `stock` becomes a
// signed change in quantity, and the product's other fields a put.
//
// The records a sale makes are the server's (it records them through the
// checkout); the page applies the same records to DB directly and they come
// back from the server under the same identities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/records.h"

// A new record's `id`: a random UUID, else (no random source) the time in
// milliseconds as text.
std::string newRecordId();

// Appends `record` to the list collection; a record that only its content
// could identify is given a random `uid` first, so it keeps one identity.
// Returns the record as DB holds it.
json& addRecord(std::string_view collection, json record);
// Replaces the record of the same identity in place, or appends it.
void putRecord(std::string_view collection, json record);
// Replaces the document of the same `id` in `list` of an object-of-lists
// collection (the procurement documents), or appends it; the list is made
// when DB has none; a document without an `id` is given one. Returns the
// document as DB holds it.
json& putDocument(std::string_view collection, const std::string& list, json document);
// Removes the record of `identity`; nothing when DB has no such record.
void removeRecord(std::string_view collection, const std::string& identity);
// Sets one member of an object collection (the settings).
void setMember(std::string_view collection, const std::string& member, json value);

// The list collection holds its default records, stored nowhere yet: the
// first change of it sends them too, so they stay once the shop keeps the
// collection (the sample product beside the first one added).
void keepDefaultsWithFirstChange(std::string_view collection);

// The record of `id` as DB holds it; nothing when there is none.
std::optional<json> findRecord(std::string_view collection, const std::string& id);

// The identity of `record` in its list collection as DB holds it.
std::string recordIdentity(std::string_view collection, const json& record);

// A change not yet accepted by the server, with the record as this device
// had it from the server (null: added here), the base of a field merge.
struct PendingChange {
  RecordChange change;
  json base;
};
json pendingChangeJson(const PendingChange& pending);
std::optional<PendingChange> pendingChangeFromJson(const json& stored);

// The changes made since the last call, oldest first, coalesced per record.
std::vector<PendingChange> takeUnsentChanges();
bool hasUnsentChanges();
// Applies a change waiting in the device's outbox to DB (a reload before the
// server accepted it): the record takes its body, a stock change its quantity.
void applyToState(const PendingChange& pending);
// Undoes a refused change in DB: its record goes back to its base.
void revertChange(const PendingChange& pending);
// The records a server command made (a return, a depreciation), listed in
// its reply as pendingChangeJson writes changes, taken into DB as the server
// stored them: nothing of them is sent again.
void takeServerRecords(const json& records);

// The shop's sequence up to which DB holds every change of the server, and
// the sequences of records this device itself wrote beyond it.
std::int64_t syncPoint();
void setSyncPoint(std::int64_t seq);
void knowRecordSeq(const std::string& collection, const std::string& id, std::int64_t seq);

// A record as the server sent it: its body, or deleted.
struct ServerRecord {
  std::string collection, id;
  json body;
  bool deleted = false;
  std::int64_t seq = 0;
};
// Applies a server record to DB. A record with an unsent change of this
// device is merged field by field, the merge becoming the unsent change
// (based on the server's record); the fields both changed, if any, keep
// the server's value and are returned.
std::vector<std::string> applyServerRecord(const ServerRecord& record);

// A merge of this device's change with the server's current record
// (`theirs`, at `seq`) after a conflict: DB's record becomes the merge and it
// is the change to send again. The fields both changed are returned.
std::vector<std::string> mergeAfterConflict(const PendingChange& pending, const json& theirs, std::int64_t seq);

// Forgets the unsent changes, the sync point and the record indexes (a new
// state is loaded or the tests start afresh).
void resetChanges();
