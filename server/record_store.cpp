// server/record_store.cpp: the record store of record_store.h on SQLite
// (tables records, shop_sequence, collection_versions, sync_batches and
// counter_blocks; see migrations.cpp). A record's body is its JSON text, or
// NULL once deleted; its position is the shop's sequence when it was first
// added, so a collection reads back in the order its records were made.
// A whole list is assembled by joining the stored texts, never by parsing
// them, and kept in a small cache by collection version.
#include "server/record_store.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "catalogue/products.h"
#include "hospitality/order_locations.h"
#include "hospitality/public_order.h"
#include "procurement/approvals.h"
#include "people/payroll_rules.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// Compact text on one line. Invalid UTF-8 is replaced, where the default handler would throw in
// the middle of a batch.
std::string dumpBody(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// Assembled texts by shop and collection; a few large collections at most.
struct TextCache {
  // Separate from the store's mutex. readCollectionText never holds the two together, so neither
  // can wait on the other.
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, CollectionText> texts;
};
TextCache& textCache() {
  static TextCache cache;
  return cache;
}
// Counts texts, not bytes, over all shops together.
constexpr std::size_t cachedCollectionsLimit = 256;

// Gives 0 for a collection that was never written. One whose records were all deleted is not 0,
// because a deletion also takes a sequence number. As with the other functions named Locked, the
// caller holds store.mutex.
std::int64_t versionLocked(Store& store, const std::string& shopId, const std::string& collection) {
  auto statement = prepare(store, "SELECT version FROM collection_versions WHERE shop_id = ?1 AND collection = ?2");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, collection);
  return stepRow(store, statement.get()) ? sqlite3_column_int64(statement.get(), 0) : 0;
}

// Sets the version to the given sequence number rather than adding one, so versions grow but may
// skip values.
void markWrittenLocked(Store& store, const std::string& shopId, const std::string& collection, std::int64_t seq) {
  auto statement = prepare(store,
                           "INSERT INTO collection_versions (shop_id, collection, version) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (shop_id, collection) DO UPDATE SET version = excluded.version");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, collection);
  sqlite3_bind_int64(statement.get(), 3, seq);
  execute(store, statement.get());
}

// Sequence numbers for the changes of one transaction: the shop's counter is
// read once and written once, and each collection's version once, so a record
// costs its own row and nothing more.
class SequenceRun {
 public:
  // The counter lives in memory from here to finish(), so the caller keeps the store locked
  // throughout and never has two runs open for one shop: both would hand out the same numbers.
  SequenceRun(Store& store, const std::string& shopId) : store_(store), shopId_(shopId) {
    auto statement = prepare(store, "SELECT seq FROM shop_sequence WHERE shop_id = ?1");
    bindText(statement.get(), 1, shopId);
    seq_ = stepRow(store, statement.get()) ? sqlite3_column_int64(statement.get(), 0) : 0;
  }

  // The next sequence number; it becomes the collection's version.
  std::int64_t next(const std::string& collection) {
    // With the counter at 41, next("sales"), next("products") and next("sales") give 42, 43 and
    // 44; finish() then stores 44 for the shop, 44 for sales and 43 for products.
    versions_[collection] = ++seq_;
    return seq_;
  }

  // Must be called before the transaction commits. No destructor does it, and without it the
  // records would carry numbers that the next run hands out again. A run that gave no number
  // writes nothing, and neither does a second call.
  void finish() {
    if (versions_.empty()) return;
    auto statement = prepare(store_,
                             "INSERT INTO shop_sequence (shop_id, seq) VALUES (?1, ?2) "
                             "ON CONFLICT (shop_id) DO UPDATE SET seq = excluded.seq");
    bindText(statement.get(), 1, shopId_);
    sqlite3_bind_int64(statement.get(), 2, seq_);
    execute(store_, statement.get());
    for (const auto& [collection, version] : versions_) markWrittenLocked(store_, shopId_, collection, version);
    versions_.clear();
  }

 private:
  Store& store_;
  // A reference, so the string given to the constructor has to outlive the run.
  const std::string& shopId_;
  std::int64_t seq_ = 0;
  std::map<std::string, std::int64_t> versions_;
};

// Stores the decided body (null: deleted) at sequence `seq` and returns the
// record's version.
std::int64_t storeRecordLocked(Store& store, const std::string& shopId, const RecordChange& change, const json& body,
                               const StoredRecord* current, std::int64_t seq) {
  // A deleted record keeps its row, so its count goes on: added, deleted and added again, a record
  // has the versions 1, 2 and 3.
  std::int64_t version = current ? current->version + 1 : 1;
  // ?6 fills both seq and position on the first insert. The update leaves position out, so an
  // edited record moves to the end of the change feed but keeps its place in the collection.
  auto statement = prepare(store,
                           "INSERT INTO records (shop_id, collection, record_id, body, version, seq, position) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT (shop_id, collection, record_id) "
                           "DO UPDATE SET body = excluded.body, version = excluded.version, seq = excluded.seq");
  std::string text = change.op == ChangeOp::Delete ? std::string() : dumpBody(body);
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, change.collection);
  bindText(statement.get(), 3, change.id);
  // A deletion is a row with a NULL body, not a missing row, so that changesSince can still report
  // it to whoever reads later.
  if (change.op == ChangeOp::Delete) {
    sqlite3_bind_null(statement.get(), 4);
  } else {
    bindText(statement.get(), 4, text);
  }
  sqlite3_bind_int64(statement.get(), 5, version);
  sqlite3_bind_int64(statement.get(), 6, seq);
  execute(store, statement.get());
  return version;
}

// Reads columns by place, so a query that ends here must select collection, record_id, body,
// version and seq in that order.
RecordRow rowFrom(sqlite3_stmt* statement) {
  RecordRow row;
  row.collection = textColumn(statement, 0).value_or("");
  row.id = textColumn(statement, 1).value_or("");
  auto body = textColumn(statement, 2);
  // Only an SQL NULL means deleted. A body holding the JSON value null is the text "null" and
  // counts as present.
  row.record.deleted = !body;
  if (body) row.record.body = parseJson(*body);
  row.record.version = sqlite3_column_int64(statement, 3);
  row.record.seq = sqlite3_column_int64(statement, 4);
  return row;
}

std::string assembledText(Store& store, const std::string& shopId, const CollectionDef& def) {
  std::string collection(def.name);
  // A collection that is not a list has to be put together from its members by assembleCollection,
  // so its bodies are parsed. This branch locks through readCollection, which is why the lock
  // below is taken only after it.
  if (!isList(def)) {
    std::vector<Record> records;
    for (auto& row : readCollection(store, shopId, collection))
      if (!row.record.deleted) records.push_back({row.id, std::move(row.record.body)});
    return dumpBody(assembleCollection(def, records));
  }
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT body FROM records WHERE shop_id = ?1 AND collection = ?2 AND body IS NOT NULL "
                           "ORDER BY position");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, collection);
  std::string text = "[";
  while (stepRow(store, statement.get())) {
    // Anything longer than the opening bracket means a body is already there and needs a comma: no
    // rows give [], two give [{...},{...}].
    if (text.size() > 1) text += ',';
    // SQLite's pointer holds only until the next step, so the bytes are copied at once.
    text.append(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)),
                sqlite3_column_bytes(statement.get(), 0));
  }
  return text + "]";
}

// Whether a record of `collection` other than `recordId` holds `number` in
// the member `path` names ("$.employeeNo").
bool numberTaken(Store& store, const std::string& shopId, const std::string& collection, const char* path,
                 const std::string& recordId, const std::string& number) {
  // The record itself is left out, or saving it again with its number unchanged would clash with
  // its own row. Deleted records do not count, so their numbers are free again.
  auto taken = prepare(store,
                       "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = ?2 AND record_id <> ?3 "
                       "AND body IS NOT NULL AND json_extract(body, ?4) = ?5 LIMIT 1");
  bindText(taken.get(), 1, shopId);
  bindText(taken.get(), 2, collection);
  bindText(taken.get(), 3, recordId);
  bindText(taken.get(), 4, path);
  bindText(taken.get(), 5, number);
  return stepRow(store, taken.get());
}

// The checks of a record that need the shop's other records: a record of an
// employee names a stored one, no two employees, nor two notes, share a
// number, a note's entry names a stored note, and a shop's order locations
// are at most 50 with a token each their own.
std::optional<std::string> referenceRefusal(Store& store, const std::string& shopId, const RecordChange& change,
                                            const json& body) {
  static constexpr std::array<std::string_view, 5> named{"attendance", "hrShifts", "hrLeave", "hrAdjustments",
                                                          "employeeDocuments"};
  // A null body, or any other that is not an object, names no other record and has nothing to
  // check here.
  if (!body.is_object()) return std::nullopt;
  if (change.collection == "employees") {
    const std::string number = text(body, "employeeNo");
    if (numberTaken(store, shopId, "employees", "$.employeeNo", change.id, number))
      return "The employee number " + number + " is already another employee's.";
    return std::nullopt;
  }
  if (change.collection == "orderLocations") {
    // A token names one location: a guest's order must reach one table.
    if (numberTaken(store, shopId, "orderLocations", "$.token", change.id, text(body, "token")))
      return std::string("This order link token is already another location's.");
    // Only the other locations are counted, so a full shop can still edit: with 50 stored,
    // changing one counts 49 and passes, while a new one counts 50 and is refused.
    auto others = prepare(store,
                          "SELECT count(*) FROM records WHERE shop_id = ?1 AND collection = 'orderLocations' "
                          "AND record_id <> ?2 AND body IS NOT NULL");
    bindText(others.get(), 1, shopId);
    bindText(others.get(), 2, change.id);
    // An aggregate without GROUP BY always gives one row, so the result of the step needs no test.
    stepRow(store, others.get());
    if (sqlite3_column_int64(others.get(), 0) >= static_cast<std::int64_t>(kMaxOrderLocations))
      return "A shop has at most " + std::to_string(kMaxOrderLocations) + " order locations.";
    return std::nullopt;
  }
  if (change.collection == "notes") {
    const std::string number = text(body, "number");
    if (numberTaken(store, shopId, "notes", "$.number", change.id, number))
      return "The note number " + number + " is already another note's.";
    return std::nullopt;
  }
  // A note and its entry travel in one batch, the note first: a refused note
  // takes its entry with it, so the journal never posts a note that is not.
  if (change.collection == "journal" && text(body, "source") == "note") {
    // The lookup runs inside the batch's transaction and so finds a note stored by an earlier
    // change of the same batch. With the entry first, it would be refused.
    auto note = findRecordLocked(store, shopId, "notes", idIdentity(body.value("noteId", json())));
    if (!note || note->deleted) return "The note this entry posts is not stored.";
    return std::nullopt;
  }
  // Collections outside the list hold nothing that this function checks. For those in it, the
  // employee must exist and not be deleted.
  if (std::find(named.begin(), named.end(), change.collection) == named.end()) return std::nullopt;
  auto employee = findRecordLocked(store, shopId, "employees", idIdentity(body.value("employeeId", json())));
  if (!employee || employee->deleted) return "The employee this record names is not one of the shop's employees.";
  return std::nullopt;
}

// The rules of a feature's records that core/records.cpp cannot name, as the
// feature's own pure code states them: the payroll rule versions the server
// computes payroll from, and the order locations whose tokens guests use.
std::optional<std::string> featureRuleRefusal(const RecordChange& change, const json& body) {
  // These rules look at the body alone and need no query, unlike the checks that follow them in
  // applyChangesLocked.
  if (change.collection == "payrollRules") return payrollRuleRefusal(body);
  if (change.collection == "orderLocations") return orderLocationRefusal(body);
  return std::nullopt;
}

// A procurement document's number is unique in its list ("d:{list}/"
// records, read as a range of the key so the index serves it); a document
// keeping its number is not asked again.
std::optional<std::string> documentNumberRefusal(Store& store, const std::string& shopId, const RecordChange& change,
                                                 const json& body, const std::optional<StoredRecord>& current) {
  std::size_t slash = change.id.find('/');
  if (change.collection != "procurement" || !change.id.starts_with("d:") || slash == std::string::npos) return std::nullopt;
  const std::string number = text(body, "number");
  // A document without a number passes, so several may have none. A deleted predecessor does not
  // count as keeping its number: bringing the document back asks again, as another may have taken
  // the number since.
  if (number.empty() || (current && !current->deleted && text(current->body, "number") == number)) return std::nullopt;
  // For the id "d:orders/17" the slash is at 8, so the range runs from "d:orders/" up to but not
  // including "d:orders0", which holds exactly the ids that begin with "d:orders/".
  const std::string first = change.id.substr(0, slash + 1), past = change.id.substr(0, slash) + "0";  // '0' follows '/'
  auto taken = prepare(store,
                       "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = 'procurement' AND record_id >= ?2 "
                       "AND record_id < ?3 AND record_id <> ?4 AND body IS NOT NULL "
                       "AND json_extract(body, '$.number') = ?5 LIMIT 1");
  bindText(taken.get(), 1, shopId);
  bindText(taken.get(), 2, first);
  bindText(taken.get(), 3, past);
  bindText(taken.get(), 4, change.id);
  bindText(taken.get(), 5, number);
  if (stepRow(store, taken.get())) return "The number " + number + " is already another document's.";
  return std::nullopt;
}

// A procurement document's review state agrees with its latest approval
// record (procurement/approvals.h), whoever writes it: no file or device
// grants an approval. A removal is not a review state.
std::optional<std::string> reviewRefusal(Store& store, const std::string& shopId, const RecordChange& change,
                                         const json& body, const std::optional<StoredRecord>& current) {
  std::size_t slash = change.id.find('/');
  if (change.collection != "procurement" || change.op == ChangeOp::Delete || !change.id.starts_with("d:") ||
      slash == std::string::npos)
    return std::nullopt;
  // Skips "d:" and stops at the slash: for "d:orders/17" that is 6 characters from 2, "orders".
  std::string list = change.id.substr(2, slash - 2);
  auto type = typeOfList(list);
  // A list without an approval type has no review state to compare.
  if (!type) return std::nullopt;
  // Stays empty when the document has no approval record, which reviewStateRefusal can tell apart
  // from a record with a status.
  std::optional<std::string> latestStatus;
  if (auto latest = latestApprovalLocked(store, shopId, *type, keyText(field(body, "id"))))
    latestStatus = text(latest->body, "status");
  // A deleted predecessor is passed as null, just like a document that never existed, so its old
  // review state does not carry over.
  return reviewStateRefusal(list, current && !current->deleted ? &current->body : nullptr, body, latestStatus);
}

}  // namespace

std::int64_t collectionVersion(Store& store, const std::string& shopId, const std::string& collection) {
  std::lock_guard lock(store.mutex);
  return versionLocked(store, shopId, collection);
}

std::vector<RecordRow> readCollection(Store& store, const std::string& shopId, const std::string& collection) {
  std::lock_guard lock(store.mutex);
  return readCollectionLocked(store, shopId, collection);
}

// Deleted records come back too, marked as such; assembledText filters them out for itself.
std::vector<RecordRow> readCollectionLocked(Store& store, const std::string& shopId, const std::string& collection) {
  auto statement = prepare(store,
                           "SELECT collection, record_id, body, version, seq FROM records "
                           "WHERE shop_id = ?1 AND collection = ?2 ORDER BY position");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, collection);
  std::vector<RecordRow> rows;
  while (stepRow(store, statement.get())) rows.push_back(rowFrom(statement.get()));
  return rows;
}

std::optional<CollectionText> readCollectionText(Store& store, const std::string& shopId, const CollectionDef& def) {
  std::string collection(def.name);
  std::int64_t version = collectionVersion(store, shopId, collection);
  // Nothing here means never written. A collection that was written but is empty has a version and
  // gives its empty text, so callers can use a default for the first case only.
  if (version == 0) return std::nullopt;
  auto& cache = textCache();
  auto key = std::make_pair(shopId, collection);
  {
    std::lock_guard lock(cache.mutex);
    auto found = cache.texts.find(key);
    // The version comparison is the only invalidation: writers do not touch this cache, they only
    // move the version on.
    if (found != cache.texts.end() && found->second.version == version) return found->second;
  }
  // Read after the version: a change meanwhile gives a newer text under an
  // older version, which the next read simply replaces.
  CollectionText fresh{assembledText(store, shopId, def), version};
  std::lock_guard lock(cache.mutex);
  // The whole cache is dropped at the limit, with no order of use kept; callers hold copies and
  // lose nothing.
  if (cache.texts.size() >= cachedCollectionsLimit) cache.texts.clear();
  cache.texts[key] = fresh;
  return fresh;
}

std::int64_t shopSequence(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "SELECT seq FROM shop_sequence WHERE shop_id = ?1");
  bindText(statement.get(), 1, shopId);
  return stepRow(store, statement.get()) ? sqlite3_column_int64(statement.get(), 0) : 0;
}

// A record has one row and its latest seq, so a reader gets its present state once, not each step
// in between. Deleted records are included. The caller passes page.next as `since` for the
// following page; limit must be above zero for the pages to advance.
ChangePage changesSince(Store& store, const std::string& shopId, std::int64_t since, int limit,
                        const std::function<bool(const std::string&)>& readable) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT collection, record_id, body, version, seq FROM records "
                           "WHERE shop_id = ?1 AND seq > ?2 ORDER BY seq");
  bindText(statement.get(), 1, shopId);
  sqlite3_bind_int64(statement.get(), 2, since);
  ChangePage page{{}, since, false};
  while (stepRow(store, statement.get())) {
    // Tested before the row is taken, so `next` stays on the last row dealt with. With limit 2,
    // since 10 and rows 11 to 14 of which 12 is not readable, the page holds 11 and 13, next is
    // 13, and row 14 only sets `more`.
    if (static_cast<int>(page.rows.size()) == limit) {
      page.more = true;
      break;
    }
    // Moved on for unreadable rows as well; otherwise a reader whose remaining rows are all hidden
    // would scan them again on every request.
    page.next = sqlite3_column_int64(statement.get(), 4);
    auto collection = textColumn(statement.get(), 0).value_or("");
    if (readable(collection)) page.rows.push_back(rowFrom(statement.get()));
  }
  return page;
}

// A deleted record is found as well, with `deleted` set, so a caller that wants a live one tests
// both. applyChangesLocked needs the deleted one to carry on its version.
std::optional<StoredRecord> findRecordLocked(Store& store, const std::string& shopId, const std::string& collection,
                                             const std::string& id) {
  auto statement = prepare(store,
                           "SELECT collection, record_id, body, version, seq FROM records "
                           "WHERE shop_id = ?1 AND collection = ?2 AND record_id = ?3");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, collection);
  bindText(statement.get(), 3, id);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return rowFrom(statement.get()).record;
}

std::optional<StoredRecord> latestApprovalLocked(Store& store, const std::string& shopId, std::string_view type,
                                                 const std::string& documentId) {
  if (documentId.empty()) return std::nullopt;
  // Latest means added last: position is fixed at the first insert, so editing an older approval
  // does not bring it to the front. A deleted approval has a NULL body, from which json_extract
  // gives NULL, and so never matches.
  auto statement = prepare(store,
                           "SELECT collection, record_id, body, version, seq FROM records "
                           "WHERE shop_id = ?1 AND collection = 'procurementApprovals' "
                           "AND json_extract(body, '$.document_id') = ?2 AND json_extract(body, '$.document_type') = ?3 "
                           "ORDER BY position DESC LIMIT 1");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, documentId);
  bindText(statement.get(), 3, type);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return rowFrom(statement.get()).record;
}

// Gives one outcome for each change, in the order given. A refused change does not stop the
// others; whether the batch stands as a whole is up to the caller, who holds the lock and the
// transaction.
std::vector<ChangeOutcome> applyChangesLocked(Store& store, const std::string& shopId, const std::string& role,
                                              const std::vector<RecordChange>& changes) {
  std::vector<ChangeOutcome> outcomes;
  SequenceRun run(store, shopId);
  for (const RecordChange& change : changes) {
    const CollectionDef* def = findCollection(change.collection);
    if (!def) {
      outcomes.push_back({Verdict::Refused, 0, nullptr, "There is no collection " + change.collection + ".", 400});
      continue;
    }
    // Looked up afresh for each change, so a second change to the same record in a batch sees what
    // the first one stored.
    auto current = findRecordLocked(store, shopId, change.collection, change.id);
    ChangeDecision decision = decideChange(*def, role, change, current ? &*current : nullptr);
    // Each check below runs only while the verdict is still Apply, so the first refusal is the one
    // reported. A body that breaks its own rules gives 400, a clash with other stored records 409.
    if (decision.verdict == Verdict::Apply && !decision.body.is_null())
      if (auto refusal = featureRuleRefusal(change, decision.body)) decision = {Verdict::Refused, nullptr, *refusal, 400};
    if (decision.verdict == Verdict::Apply)
      if (auto refusal = referenceRefusal(store, shopId, change, decision.body))
        decision = {Verdict::Refused, nullptr, *refusal, 409};
    if (decision.verdict == Verdict::Apply)
      if (auto refusal = documentNumberRefusal(store, shopId, change, decision.body, current))
        decision = {Verdict::Refused, nullptr, *refusal, 409};
    if (decision.verdict == Verdict::Apply)
      if (auto refusal = reviewRefusal(store, shopId, change, decision.body, current))
        decision = {Verdict::Refused, nullptr, *refusal, 409};
    // Starts with the version and seq as stored, or 0 for an unknown record. They stand unless the
    // change is applied, so a refused change still tells the sender where the record is.
    ChangeOutcome outcome{decision.verdict, current ? current->version : 0, nullptr, decision.reason, decision.status,
                          current ? current->seq : 0};
    if (decision.verdict == Verdict::Apply) {
      // The number is drawn only once the change is accepted, so refused changes use up none and
      // leave the collection's version, and with it the cached texts, as they are.
      outcome.seq = run.next(change.collection);
      outcome.version = storeRecordLocked(store, shopId, change, decision.body, current ? &*current : nullptr,
                                          outcome.seq);
    }
    // On a conflict the decision's body is not to be stored but handed back to the sender.
    if (decision.verdict == Verdict::Conflict) outcome.current = decision.body;
    outcomes.push_back(std::move(outcome));
  }
  // Once, after the loop: the shop's counter and the collection versions are written here, in the
  // caller's transaction, together with the rows they number.
  run.finish();
  return outcomes;
}

// Commits whatever was accepted, even when other changes of the batch were refused;
// writeCollection is the one that takes all or nothing.
std::vector<ChangeOutcome> applyChanges(Store& store, const std::string& shopId, const std::string& role,
                                        const std::vector<RecordChange>& changes) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto outcomes = applyChangesLocked(store, shopId, role, changes);
  transaction.commit();
  return outcomes;
}

std::vector<ChangeOutcome> writeCollection(Store& store, const std::string& shopId, const std::string& role,
                                           const std::string& collection, const std::vector<RecordChange>& changes) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto outcomes = applyChangesLocked(store, shopId, role, changes);
  // One refusal or conflict is enough to give up the whole write. The outcomes are still returned,
  // but their versions and sequence numbers were then never kept.
  bool failed = std::any_of(outcomes.begin(), outcomes.end(), [](const ChangeOutcome& outcome) {
    return outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict;
  });
  if (failed) return outcomes;  // rolled back
  // Writing an empty list makes no changes and would leave the version at 0, as if never written.
  // Taking one number makes it read back as empty. The run inside applyChangesLocked has finished
  // by now, so this one starts from the current counter.
  if (versionLocked(store, shopId, collection) == 0) {
    SequenceRun run(store, shopId);
    run.next(collection);
    run.finish();
  }
  transaction.commit();
  return outcomes;
}

std::string applyBatchOnce(Store& store, const std::string& shopId, const std::string& key, const std::string& role,
                           const std::vector<RecordChange>& changes,
                           const std::function<std::string(const std::vector<ChangeOutcome>&)>& replyFor) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto kept = prepare(store, "SELECT reply FROM sync_batches WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(kept.get(), 1, shopId);
  bindText(kept.get(), 2, key);
  // A known key returns the first reply without looking at the changes, so a key must not be used
  // again for a different batch.
  if (stepRow(store, kept.get())) return textColumn(kept.get(), 0).value_or("");
  // replyFor runs with the store locked and the transaction open. If it throws, the commit is not
  // reached and neither the changes nor the key are kept.
  std::string reply = replyFor(applyChangesLocked(store, shopId, role, changes));
  auto insert = prepare(store, "INSERT INTO sync_batches (shop_id, idempotency_key, reply) VALUES (?1, ?2, ?3)");
  bindText(insert.get(), 1, shopId);
  bindText(insert.get(), 2, key);
  bindText(insert.get(), 3, reply);
  // Stored in the same transaction as the changes: a retry finds both or neither, and cannot apply
  // a batch twice.
  execute(store, insert.get());
  transaction.commit();
  return reply;
}

std::int64_t reserveCounterBlock(Store& store, const std::string& shopId, const std::string& counter,
                                 const std::string& device, std::int64_t size, std::int64_t floor) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  std::int64_t first = reserveCounterBlockLocked(store, shopId, counter, device, size, floor);
  // The block is committed before its first number is handed out, so a later call starts beyond it
  // even if these numbers are never used.
  transaction.commit();
  return first;
}

// Asks about reserved blocks only; a counter that exists just as a setting has not been issued.
bool counterIssuedLocked(Store& store, const std::string& shopId, const std::string& counter) {
  auto issued = prepare(store, "SELECT 1 FROM counter_blocks WHERE shop_id = ?1 AND counter = ?2 LIMIT 1");
  bindText(issued.get(), 1, shopId);
  bindText(issued.get(), 2, counter);
  return stepRow(store, issued.get());
}

std::int64_t reserveCounterBlockLocked(Store& store, const std::string& shopId, const std::string& counter,
                                       const std::string& device, std::int64_t size, std::int64_t floor) {
  auto highest = prepare(store, "SELECT max(last) FROM counter_blocks WHERE shop_id = ?1 AND counter = ?2");
  bindText(highest.get(), 1, shopId);
  bindText(highest.get(), 2, counter);
  // max() gives one row even with no blocks, its value then being NULL, which the test further
  // down relies on.
  stepRow(store, highest.get());
  // The start is the highest of three: the floor, the shop's own counter setting and the number
  // after the last block. With floor 1, setting 120, a last block ending at 149 and size 50, the
  // block is 150 to 199; without earlier blocks it is 120 to 169.
  std::int64_t first = floor;
  if (auto own = findRecordLocked(store, shopId, "settings", "m:" + counter); own && own->body.is_number())
    first = std::max<std::int64_t>(first, own->body.get<std::int64_t>());
  if (sqlite3_column_type(highest.get(), 0) != SQLITE_NULL)
    first = std::max<std::int64_t>(first, sqlite3_column_int64(highest.get(), 0) + 1);
  auto insert = prepare(store,
                        "INSERT INTO counter_blocks (shop_id, counter, device_id, first, last) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
  bindText(insert.get(), 1, shopId);
  bindText(insert.get(), 2, counter);
  bindText(insert.get(), 3, device);
  sqlite3_bind_int64(insert.get(), 4, first);
  // The last number is inclusive, so a block of size 1 has the same first and last.
  sqlite3_bind_int64(insert.get(), 5, first + size - 1);
  execute(store, insert.get());
  return first;
}

json changeAsRecord(const RecordChange& change) {
  // A stock change is told by its quantity and carries no body.
  if (change.op == ChangeOp::Stock)
    return {{"collection", change.collection}, {"id", change.id}, {"op", "stock"}, {"quantity", change.quantity}};
  return {{"collection", change.collection}, {"id", change.id}, {"op", change.op == ChangeOp::Put ? "put" : "add"},
          {"body", change.body}};
}

std::int64_t highestRecordId(Store& store, const std::string& shopId, const std::string& collection) {
  std::lock_guard lock(store.mutex);
  return highestRecordIdLocked(store, shopId, collection);
}

std::int64_t highestRecordIdLocked(Store& store, const std::string& shopId, const std::string& collection) {
  // Only ids that are JSON numbers count: of 3, "9" and 5 the highest is 5. Deleted records have
  // no body left to read an id from and are passed over. No match gives 0, not NULL.
  auto statement = prepare(store,
                           "SELECT coalesce(max(CAST(json_extract(body, '$.id') AS INTEGER)), 0) FROM records "
                           "WHERE shop_id = ?1 AND collection = ?2 AND body IS NOT NULL "
                           "AND json_type(body, '$.id') IN ('integer', 'real')");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, collection);
  stepRow(store, statement.get());
  return sqlite3_column_int64(statement.get(), 0);
}

std::int64_t highestProductId(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  return highestProductIdLocked(store, shopId);
}

std::int64_t highestProductIdLocked(Store& store, const std::string& shopId) {
  // Read from the key rather than the body, so deleted products still count and their ids stay
  // used. "i:42" passes the pattern, and substr from 3 leaves 42.
  auto statement = prepare(store,
                           "SELECT coalesce(max(CAST(substr(record_id, 3) AS INTEGER)), 0) FROM records "
                           "WHERE shop_id = ?1 AND collection = 'products' AND record_id GLOB 'i:[0-9]*'");
  bindText(statement.get(), 1, shopId);
  stepRow(store, statement.get());
  std::int64_t highest = sqlite3_column_int64(statement.get(), 0);
  // The remembered setting can only raise the result. It is read as a double so that a value
  // stored as 42.0 is taken too.
  if (auto remembered = findRecordLocked(store, shopId, "settings", "m:highestProductId");
      remembered && remembered->body.is_number())
    highest = std::max<std::int64_t>(highest, static_cast<std::int64_t>(remembered->body.get<double>()));
  return highest;
}

std::int64_t collectionVersionLocked(Store& store, const std::string& shopId, const std::string& collection) {
  return versionLocked(store, shopId, collection);
}

namespace {

// The first column must be a body that is not NULL, as its pointer goes straight to the parser;
// the queries that end here all ask for that.
json bodiesOf(Store& store, sqlite3_stmt* statement) {
  json lines = json::array();
  while (stepRow(store, statement))
    lines.push_back(parseJson(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
  return lines;
}

}  // namespace

json customerAccountLocked(Store& store, const std::string& shopId, const json& customerId) {
  // Ids are compared as text: a sale may name the customer 7 or "7".
  std::string id = idIdentity(customerId);
  // Takes off the two-character prefix of a record key, so "i:7" leaves "7", the form in which the
  // query below compares.
  if (!id.empty()) id.erase(0, 2);
  // The three arguments become part of the SQL text itself, so they must stay literals written in
  // this function; the shop and the customer id are bound as parameters.
  auto select = [&](const char* collection, const char* idField, const char* more) {
    // The cast brings both forms of an id to the same text: 7 and "7" each compare as '7'.
    std::string sql = std::string("SELECT body FROM records WHERE shop_id = ?1 AND collection = '") + collection +
                      "' AND body IS NOT NULL AND CAST(json_extract(body, '$." + idField + "') AS TEXT) = ?2" + more +
                      " ORDER BY position";
    auto statement = prepare(store, sql.c_str());
    bindText(statement.get(), 1, shopId);
    bindText(statement.get(), 2, id);
    return bodiesOf(store, statement.get());
  };
  json state = {{"sales", select("sales", "customerId", "")},
                {"customerPayments", select("customerPayments", "customerId", "")},
                {"notes", select("notes", "partyId", " AND json_extract(body, '$.partyType') = 'customer'")},
                {"settings", json::object()}};
  // A setting that is not stored is left out rather than set to null.
  for (const char* member : {"timeZone", "invoicePrefix", "currency"})
    if (auto setting = findRecordLocked(store, shopId, "settings", std::string("m:") + member);
        setting && !setting->deleted)
      state["settings"][member] = setting->body;
  return state;
}

json customerAccount(Store& store, const std::string& shopId, const json& customerId) {
  std::lock_guard lock(store.mutex);
  // Both reads happen under one lock, so the account and the customer belong to the same moment.
  json state = customerAccountLocked(store, shopId, customerId);
  auto customer = findRecordLocked(store, shopId, "customers", idIdentity(customerId));
  // An unknown or deleted customer gives null, while the sales, payments and notes that name the
  // id are still returned.
  state["customer"] = customer && !customer->deleted ? customer->body : json(nullptr);
  return state;
}

// Returns are among the lines, and deleted records are not. Callers that need a sale, such as
// publishReceipt, look at each line's kind.
json invoiceLinesLocked(Store& store, const std::string& shopId, long long invoice) {
  auto statement = prepare(store,
                           "SELECT body FROM records WHERE shop_id = ?1 AND collection = 'sales' "
                           "AND body IS NOT NULL AND json_extract(body, '$.invoice') = ?2 ORDER BY position");
  bindText(statement.get(), 1, shopId);
  sqlite3_bind_int64(statement.get(), 2, invoice);
  return bodiesOf(store, statement.get());
}

json salesSince(Store& store, const std::string& shopId, const std::string& sinceIso) {
  std::lock_guard lock(store.mutex);
  // Dates are compared as text, which follows time only while both sides have the same ISO form
  // and zone. A sale at exactly the given moment is included.
  auto statement = prepare(store,
                           "SELECT body FROM records WHERE shop_id = ?1 AND collection = 'sales' "
                           "AND body IS NOT NULL AND json_extract(body, '$.date') >= ?2 ORDER BY position");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, sinceIso);
  return bodiesOf(store, statement.get());
}

bool invoiceTakenLocked(Store& store, const std::string& shopId, long long invoice, const std::string& idempotencyKey) {
  // The prefix is compared by substr and not LIKE, so a '%' or '_' in the key has no special
  // meaning. Deleted sales drop out because json_extract of a NULL body is NULL.
  auto statement = prepare(store,
                           "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = 'sales' "
                           "AND json_extract(body, '$.invoice') = ?2 AND substr(record_id, 1, length(?3)) <> ?3 "
                           "LIMIT 1");
  // Lines recorded under the same idempotency key are the caller's own, so a retry does not find
  // its invoice taken. The slash ends the key: for "abc" the prefix "u:abc/" matches "u:abc/1" but
  // not "u:abcd/1".
  std::string ownPrefix = "u:" + idempotencyKey + "/";
  bindText(statement.get(), 1, shopId);
  sqlite3_bind_int64(statement.get(), 2, invoice);
  bindText(statement.get(), 3, ownPrefix);
  return stepRow(store, statement.get());
}

void seedSettingsLocked(Store& store, const std::string& shopId, const std::string& shopName,
                        const std::string& businessType) {
  // Any earlier write counts, even if the settings were all deleted since, so calling this again
  // never brings defaults back.
  if (versionLocked(store, shopId, "settings") != 0) return;
  const json settings = baseSettings(shopName, businessType);
  SequenceRun run(store, shopId);
  for (const auto& [member, value] : settings.items()) {
    RecordChange change{"settings", "m:" + member, ChangeOp::Add, value, 0, 0};
    // Stored directly, without decideChange or the refusals. Passing no current record is right
    // because nothing was ever written here, so each member starts at version 1.
    storeRecordLocked(store, shopId, change, change.body, nullptr, run.next("settings"));
  }
  run.finish();
}

void splitStoredCollections(Store& store) {
  // The keys are gathered first and the query closed, because the loop below deletes from the
  // table it reads.
  std::vector<std::pair<std::string, std::string>> keys;
  {
    std::lock_guard lock(store.mutex);
    auto statement = prepare(store, "SELECT shop_id, key FROM kv WHERE key LIKE 'tavoni:%'");
    while (stepRow(store, statement.get()))
      keys.emplace_back(textColumn(statement.get(), 0).value_or(""), textColumn(statement.get(), 1).value_or(""));
  }
  for (const auto& [shopId, key] : keys) {
    const CollectionDef* def = findCollection(key);
    if (!def) continue;
    // Each collection has its own lock and transaction, so other requests can run in between and a
    // stop halfway keeps the ones already done. The next run finds only the keys that are left.
    std::lock_guard lock(store.mutex);
    Transaction transaction(store);
    auto stored = readValueLocked(store, shopId, key);
    // The key may have gone since the list was made. This and the other early exits below leave
    // the transaction uncommitted and the stored text untouched.
    if (!stored) continue;
    // null and unreadable texts stay key-value text, read back as they were.
    json value = parseJson(stored->value);
    if (value.is_discarded() || value.is_null()) continue;
    auto records = splitCollection(*def, value);
    if (!records) continue;
    std::vector<RecordChange> changes;
    for (auto& record : *records)
      changes.push_back({std::string(def->name), record.id, ChangeOp::Add, std::move(record.body), 0, 0});
    // Stored as they were: the rules judge new writes, not the shop's history.
    SequenceRun run(store, shopId);
    for (const RecordChange& change : changes)
      storeRecordLocked(store, shopId, change, change.body, nullptr, run.next(change.collection));
    run.next(std::string(def->name));  // written, even as an empty list
    run.finish();
    // Removed in the transaction that writes the records, so a collection is in one form or the
    // other, never in both or in neither.
    auto remove = prepare(store, "DELETE FROM kv WHERE shop_id = ?1 AND key = ?2");
    bindText(remove.get(), 1, shopId);
    bindText(remove.get(), 2, key);
    execute(store, remove.get());
    transaction.commit();
  }
  // Runs after the split on purpose: settings moved over above now have a version and are left
  // alone, while shops without any get the defaults. In the other order the defaults would be in
  // place before the stored settings arrived.
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto shops = prepare(store, "SELECT id, coalesce(name, ''), coalesce(business_type, 'supermarket') FROM shops");
  while (stepRow(store, shops.get()))
    seedSettingsLocked(store, textColumn(shops.get(), 0).value_or(""), textColumn(shops.get(), 1).value_or(""),
                       textColumn(shops.get(), 2).value_or("supermarket"));
  transaction.commit();
}
