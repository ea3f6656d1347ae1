// core/records.h: a collection as records, and the rules a change to a record
// must keep. Pure, shared by the shop server (which stores one row per record
// and decides every change) and the page (which merges a refused change).
//
// A record's identity is text with a prefix telling where it came from:
// "u:" its `uid`, "i:" its `id`, "n:" its lower-cased `username`, "c:" a hash
// of its content with an occurrence number (records stored before identities
// existed, so a record stored once keeps one identity forever), "m:" a member
// of an object collection, and "d:{member}/" before the identity of a document
// in an object of lists. Records keep the order in which they were first
// added; splitting and assembling a collection round-trips its JSON exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collections.h"
#include "core/json.h"
#include "core/result.h"

struct Record {
  std::string id;
  json body;
};

// The identity of the record whose `id` is `id` ("i:" and the id as text),
// as a collection identified by ids gives it; empty when `id` is no text or
// whole number.
std::string idIdentity(const json& id);

// The identity a record gives itself ("u:", "i:" or "n:"), or empty when
// only its content can identify it.
std::string ownIdentity(const CollectionDef& def, const json& record);

// The identities of a list collection's records, in order, as split gives them.
std::vector<std::string> listIdentities(const CollectionDef& def, const json& list);

// The records of a collection value, in order. Refuses a value of the wrong
// shape (a list collection that is not a list, an object that is not one).
Result<std::vector<Record>> splitCollection(const CollectionDef& def, const json& value);

// The collection value of `records` in their order (the inverse of split).
json assembleCollection(const CollectionDef& def, const std::vector<Record>& records);

enum class ChangeOp { Add, Put, Delete, Stock };

// One change of a sync batch. A put or delete names what it was based on:
// the record's version (`baseVersion`), or the shop's sequence up to which
// the device had seen every change (`baseSeq`, when not 0); `quantity` is the
// signed change of a stock change.
struct RecordChange {
  std::string collection, id;
  ChangeOp op = ChangeOp::Add;
  json body;
  std::int64_t baseVersion = 0;
  double quantity = 0;
  std::int64_t baseSeq = 0;
  // The signed-in user who sent the change; empty for the server's own.
  std::string author;
};

// A record as the server holds it; `deleted` keeps its identity taken.
struct StoredRecord {
  json body;
  std::int64_t version = 0;
  bool deleted = false;
  std::int64_t seq = 0;  // the shop's sequence at its last change
};

enum class Verdict { Apply, Unchanged, Refused, Conflict };

struct ChangeDecision {
  Verdict verdict = Verdict::Apply;
  json body;           // the record to store when applied (null: deleted); the current one in a conflict
  std::string reason;  // the sentence shown when refused
  int status = 200;    // of a refusal: 400 malformed, 403 beyond the role, 409 a recorded entry
};

// What `role` (which may write the collection) may do with `change` to the
// record `current` (nothing: never stored). The rules:
//   - append-only collections take adds only; an add of a stored identity with
//     the same body changes nothing, with another body it is refused, unless
//     it differs only in the collection's mutable fields (then a put);
//   - a put or delete based on another version than the stored one, or on a
//     sequence before the record's last change, is a conflict; a put of a
//     record never stored is an add;
//   - counters in settings (members starting with "next") never go down: a
//     lower value changes nothing; roles below Manager change only counters;
//   - a stock change adds a signed quantity to a stored product's `stock`;
//   - journal entries balance to the cent; amounts are whole cents;
//   - a new stock movement has a type "IN" or "OUT", a qty above 0 (whole
//     for a sale's or a return's), a productId and an ISO 8601 date.
//   - a cashbook record names one of the four books, IN or OUT and an amount
//     above 0; an expense a finite amount and its account.
//   - a customer payment names its customer and an amount above 0, in cents.
//   - a new note is a credit or debit note to a customer or supplier it
//     names, with a reason, a net above 0, a tax from 0 and their sum as
//     gross (in cents), a CN- or DN- number and the status POSTED. That no two
//     notes share a number needs the shop's records: the server's store
//     checks it.
//   - an employee has a name, an employee number and a salary from 0; an
//     attendance row, shift, leave request, pay adjustment or employee
//     document names its employee, its amount and hours from 0 (attendance
//     at most 24 hours). That the employee exists and that no two employees
//     share a number needs the shop's records: the server's store checks it.
//   - an asset is never removed and, once DISPOSED, never changed; a new or
//     changed one has a name, a cost above 0, a residual value and
//     depreciation of 0 to its cost (in cents), a useful life of 1 to 1200
//     whole months and a status ACTIVE or DISPOSED.
//   - a list of an object of lists is sent document by document, never whole;
//     a goods received note is made ACCEPTED only by the server (a change
//     with no author), and an accepted one keeps its status, items and
//     acceptance and is never removed; a "GRN_ACCEPTED" journal entry is
//     the server's alone, as are a supplier bill and a
//     "SUPPLIER_INVOICE_MATCHED" entry; a posted supplier invoice keeps its
//     lines, amounts and posting and is never removed. That each procurement document's number is unique
//     in its list, and that its review state agrees with its latest approval
//     record, needs the shop's records: the server's store checks it.
//   - approval records and payroll runs are written only by the server (no
//     author).
ChangeDecision decideChange(const CollectionDef& def, std::string_view role, const RecordChange& change,
                            const StoredRecord* current);

// A field-by-field merge of a record changed on this device (`mine`) with the
// record another device stored meanwhile (`theirs`), both from `base`: the
// fields this device changed are re-applied over theirs; where both changed a
// field, theirs stands and the field is named in `clashes`.
struct MergedRecord {
  json body;
  std::vector<std::string> clashes;
};
MergedRecord mergeRecord(const json& base, const json& mine, const json& theirs);
