// core/changes.cpp: the change API of core/changes.h. List collections are
// searched through an index of identities per collection, built when first
// needed and extended as records are appended, so a pulled record costs a
// lookup, not a pass over a long journal.
#include "core/changes.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/shop_state.h"
#include "platform/host.h"

namespace {

// Identity to position for one collection. `size` counts the leading records already entered, so a
// longer list means records were appended since. `stale` starts true, which makes the first lookup
// build the whole map.
struct ListIndex {
  std::size_t size = 0;
  bool stale = true;
  std::unordered_map<std::string, std::size_t> positions;
};

// Everything the change API remembers between calls. DB itself lives elsewhere, so replacing this
// state loses the unsent changes but no records.
struct ChangeState {
  std::vector<PendingChange> unsent;
  std::int64_t syncPoint = 0;
  std::map<std::string, std::int64_t> recordSeqs;  // "collection\nid" → sequence, beyond the sync point
  std::map<std::string, ListIndex, std::less<>> indexes;
  // Collections whose default records have not been sent yet. noteChange takes a name out at the
  // first real change, so the defaults are queued once.
  std::set<std::string, std::less<>> defaulted;
};
ChangeState& changes() {
  static ChangeState instance;
  return instance;
}

// Throws on an unknown name, which treats it as a programming error. applyServerRecord and
// pendingChangeFromJson call findCollection themselves, because there the name comes from data and
// is skipped instead.
const CollectionDef& definition(std::string_view collection) {
  const CollectionDef* def = findCollection(collection);
  if (!def) throw std::logic_error("not a collection: " + std::string(collection));
  return *def;
}

// A missing or non-array value becomes an empty list in DB, so callers can append without
// checking.
json& listOf(const CollectionDef& def) {
  json& list = DB()[std::string(def.name)];
  if (!list.is_array()) list = json::array();
  return list;
}

// The position of `id` in the list, through the collection's index.
std::optional<std::size_t> positionOf(const CollectionDef& def, const json& list, const std::string& id) {
  ListIndex& index = changes().indexes[std::string(def.name)];
  // Numbers the whole list in one pass. emplace keeps the first position if an identity were to
  // occur twice.
  auto rebuild = [&] {
    index.positions.clear();
    std::vector<std::string> ids = listIdentities(def, list);
    for (std::size_t i = 0; i < ids.size(); ++i) index.positions.emplace(std::move(ids[i]), i);
    index.size = list.size();
    index.stale = false;
  };
  // A list shorter than the index lost records without setRecord marking it stale, so the
  // positions can't be relied on.
  if (index.stale || index.size > list.size()) rebuild();
  // Only the tail is entered: with 1000 records indexed and 1003 in the list, three identities are
  // computed. The loop stops as soon as one record needs the whole list to be numbered.
  for (std::size_t i = index.size; i < list.size() && !index.stale; ++i) {
    std::string own = ownIdentity(def, list[i]);
    // A record only its content identifies, or an identity repeated, is
    // numbered by the whole list.
    if (own.empty() || !index.positions.emplace(own, i).second) index.stale = true;
    index.size = i + 1;
  }
  if (index.stale) rebuild();
  auto found = index.positions.find(id);
  if (found == index.positions.end()) return std::nullopt;
  // Records edited in place may have moved identities: trust but verify.
  std::string own = found->second < list.size() ? ownIdentity(def, list[found->second]) : "";
  // The record at the found position carries another identity, so the list was changed outside
  // setRecord; rebuild and look once more. A record without an identity of its own can't be
  // checked this way and is accepted.
  if (!own.empty() && own != id) {
    rebuild();
    found = index.positions.find(id);
    if (found == index.positions.end()) return std::nullopt;
  }
  return found->second;
}

// Drops the two characters of "m:"; callers check that prefix first.
std::string memberName(const std::string& id) { return id.substr(2); }

// A document "d:{list}/{own identity}" of an object of lists, found in its
// list without splitting the whole object: a shop keeps thousands of them.
struct DocumentPlace {
  // Points into DB's own object, so it must not be kept across a change of that object.
  json* list = nullptr;
  std::optional<std::size_t> position;
};
// Nothing means the id can't be resolved this way and the caller must split the object. A place
// without a position means the list was searched and has no such document. For example
// "d:orders/i:7" has its slash at 8, giving the list "orders" and the identity "i:7".
std::optional<DocumentPlace> documentPlace(const CollectionDef& def, json& object, const std::string& id) {
  std::size_t slash = id.find('/');
  if (!id.starts_with("d:") || slash == std::string::npos) return std::nullopt;
  std::string own = id.substr(slash + 1);
  if (!own.starts_with("i:") && !own.starts_with("u:")) return std::nullopt;  // a content identity needs the whole list
  // Indexing the object creates a missing list, which the next line turns into an empty array, so
  // a lookup also leaves the list in place for a later append.
  DocumentPlace place{&object[id.substr(2, slash - 2)], std::nullopt};
  if (!place.list->is_array()) *place.list = json::array();
  for (std::size_t i = 0; i < place.list->size(); ++i)
    if (ownIdentity(def, (*place.list)[i]) == own) {
      place.position = i;
      break;
    }
  return place;
}

// The record of `id` as DB holds it; nothing when there is none.
std::optional<json> currentRecord(const CollectionDef& def, const std::string& id) {
  json& state = DB();
  std::string name(def.name);
  // Checked before indexing, since `state[name]` would add the collection to DB on a mere read.
  if (!state.contains(name)) return std::nullopt;
  json& value = state[name];
  if (isList(def)) {
    if (!value.is_array()) return std::nullopt;
    auto position = positionOf(def, value, id);
    // Returns a copy, so callers can alter it or keep it as the "before" while setRecord changes
    // DB.
    return position ? std::optional<json>(value[*position]) : std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  if (id.starts_with("m:")) {
    auto member = value.find(memberName(id));
    return member == value.end() ? std::nullopt : std::optional<json>(*member);
  }
  if (auto place = documentPlace(def, value, id))
    return place->position ? std::optional<json>((*place->list)[*place->position]) : std::nullopt;
  // The slow path for the ids documentPlace declines: the object is split into records and
  // searched one by one.
  auto records = splitCollection(def, value);
  if (!records) return std::nullopt;
  for (Record& record : *records)
    if (record.id == id) return std::move(record.body);
  return std::nullopt;
}

// Sets DB's record of `id` to `body`, or removes it (nothing).
void setRecord(const CollectionDef& def, const std::string& id, const std::optional<json>& body) {
  std::string name(def.name);
  if (isList(def)) {
    json& list = listOf(def);
    auto position = positionOf(def, list, id);
    if (!position) {
      if (body) list.push_back(*body);  // an append keeps the collection's kept text valid
      return;
    }
    if (body) {
      // A replacement keeps its position, so the index stays usable; positionOf still checks the
      // identity on the next lookup.
      list[*position] = *body;
    } else {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
      // The erase moved every later record down by one, so the stored positions are wrong from
      // here on.
      changes().indexes[name].stale = true;
    }
    // Reached only after a replacement or a removal, as appends have returned above. These alter
    // text already kept for the collection, so it has to be told.
    if (def.kind == CollectionKind::AppendOnly) collectionEdited(name);
    return;
  }
  json& object = DB()[name];
  if (!object.is_object()) object = json::object();
  if (id.starts_with("m:")) {
    if (body) object[memberName(id)] = *body;
    else object.erase(memberName(id));
    return;
  }
  if (auto place = documentPlace(def, object, id)) {
    json& list = *place->list;
    if (place->position && body) list[*place->position] = *body;
    else if (place->position) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*place->position));
    else if (body) list.push_back(*body);
    return;
  }
  // Ids that name neither a member nor a directly found document: split the object, edit the
  // records, and assemble it again. An object that can't be split is left as it was.
  auto records = splitCollection(def, object);
  if (!records) return;
  auto found = std::find_if(records->begin(), records->end(), [&id](const Record& r) { return r.id == id; });
  if (found != records->end() && body) found->body = *body;
  else if (found != records->end()) records->erase(found);
  else if (body) records->push_back({id, *body});
  object = assembleCollection(def, *records);
}

std::string seqKey(std::string_view collection, const std::string& id) { return std::string(collection) + "\n" + id; }

// The newest sequence this device knows for the record. With the sync point at 40, a record this
// device wrote at 43 gives 43, and one it has no entry for gives 40.
std::int64_t baseSeqOf(std::string_view collection, const std::string& id) {
  auto known = changes().recordSeqs.find(seqKey(collection, id));
  return std::max(changes().syncPoint, known == changes().recordSeqs.end() ? 0 : known->second);
}

// The unsent change of a record: its stock change, or its add, put or delete.
enum class Unsent { Stock, Record };
// A product can have both kinds waiting at once, so the kind is part of the search. The pointer
// goes into the `unsent` vector: a push or an erase there invalidates it.
PendingChange* unsentOf(std::string_view collection, const std::string& id, Unsent kind) {
  for (PendingChange& pending : changes().unsent)
    if (pending.change.collection == collection && pending.change.id == id &&
        (pending.change.op == ChangeOp::Stock) == (kind == Unsent::Stock))
      return &pending;
  return nullptr;
}

// A product's put carries the stock it was based on: stock moves only as
// signed quantities.
json putBody(const CollectionDef& def, json body, const json& base) {
  if (def.name == "products" && body.is_object() && base.is_object() && base.contains("stock"))
    body["stock"] = base["stock"];
  return body;
}

void noteStockChange(const std::string& id, double quantity) {
  if (quantity == 0) return;
  if (PendingChange* pending = unsentOf("products", id, Unsent::Stock)) {
    // Quantities add up in the waiting entry: a move from 12 to 9 and then to 7 leaves one change
    // of -5.
    pending->change.quantity += quantity;
    return;
  }
  changes().unsent.push_back({RecordChange{"products", id, ChangeOp::Stock, nullptr, 0, quantity, 0}, nullptr});
}

// Remembers DB's record of `id` going from `before` to `after` (nothing:
// absent), coalesced with an unsent change of the same record.
void noteChange(const CollectionDef& def, const std::string& id, const std::optional<json>& before,
                const std::optional<json>& after) {
  // Writing back an identical record queues nothing, and it doesn't use up the collection's
  // waiting defaults either.
  if (before == after) return;
  std::string collection(def.name);
  if (auto defaults = changes().defaulted.find(collection); defaults != changes().defaulted.end()) {
    // The name is taken out first, then each default except the record being changed is queued as
    // an add. That record gets its own change below. DB is read as it stands, so callers note a
    // change before they apply it.
    changes().defaulted.erase(defaults);
    const json& list = listOf(def);
    std::vector<std::string> ids = listIdentities(def, list);
    for (std::size_t i = 0; i < list.size(); ++i)
      if (ids[i] != id)
        changes().unsent.push_back({RecordChange{collection, ids[i], ChangeOp::Add, list[i], 0, 0, 0}, nullptr});
  }
  if (def.name == "products" && before && after && before->is_object() && after->is_object())
    noteStockChange(id, num(*after, "stock") - num(*before, "stock"));
  if (PendingChange* pending = unsentOf(collection, id, Unsent::Record)) {
    RecordChange& change = pending->change;
    if (!after) {
      // The server never heard of this record, so its add is dropped instead of being followed by
      // a delete. `pending` is invalid after the erase, hence the return.
      if (change.op == ChangeOp::Add) {
        std::erase_if(changes().unsent, [&](const PendingChange& p) { return &p == pending; });
        return;
      }
      change.op = ChangeOp::Delete;
      change.body = nullptr;
      return;
    }
    // The record was removed and then made again before sending. A base means the server had it,
    // so this becomes a put; without one it is an add.
    if (change.op == ChangeOp::Delete) change.op = pending->base.is_null() ? ChangeOp::Add : ChangeOp::Put;
    change.body = change.op == ChangeOp::Add ? *after : putBody(def, *after, pending->base);
    return;
  }
  // With the stock set back to its base, nothing else differs, so no put is needed beside the
  // stock change noted above.
  if (before && after && putBody(def, *after, *before) == *before) return;  // only the stock moved
  PendingChange pending;
  // The record before its first unsent change stays the base while later edits are coalesced,
  // since a field merge needs the state last shared with the server.
  pending.base = before ? *before : json();
  pending.change.collection = collection;
  pending.change.id = id;
  // No `after` is a delete, both are a put, and only an `after` is an add.
  pending.change.op = !after ? ChangeOp::Delete : before ? ChangeOp::Put : ChangeOp::Add;
  if (after) pending.change.body = before ? putBody(def, *after, *before) : *after;
  pending.change.baseSeq = baseSeqOf(collection, id);
  changes().unsent.push_back(std::move(pending));
}

// Makes `pending` the unsent change of its record, DB's record taking its body.
void resendChange(PendingChange pending) {
  // Must come first, because `pending` is moved from below.
  applyToState(pending);
  if (PendingChange* unsent = unsentOf(pending.change.collection, pending.change.id,
                                          pending.change.op == ChangeOp::Stock ? Unsent::Stock : Unsent::Record)) {
    *unsent = std::move(pending);
    return;
  }
  changes().unsent.push_back(std::move(pending));
}

}  // namespace

// Gives a copy; editing it doesn't change DB. An unknown collection throws.
std::optional<json> findRecord(std::string_view collection, const std::string& id) {
  return currentRecord(definition(collection), id);
}

void keepDefaultsWithFirstChange(std::string_view collection) { changes().defaulted.emplace(collection); }

// A record without an identity of its own is found by equality with a record in DB and takes that
// one's identity. An edited copy of such a record no longer matches and gives an empty string,
// which putRecord takes as a new record.
std::string recordIdentity(std::string_view collection, const json& record) {
  const CollectionDef& def = definition(collection);
  std::string own = ownIdentity(def, record);
  if (!own.empty()) return own;
  const json& list = listOf(def);
  std::vector<std::string> ids = listIdentities(def, list);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == record) return ids[i];
  return "";
}

std::string newRecordId() {
  std::string id = host::randomUuid();
  return id.empty() ? std::to_string(static_cast<long long>(host::nowMs())) : id;
}

json& addRecord(std::string_view collection, json record) {
  const CollectionDef& def = definition(collection);
  std::string id = ownIdentity(def, record);
  if (id.empty() && record.is_object()) {
    record["uid"] = host::randomUuid();
    id = ownIdentity(def, record);
  }
  // Noted before the record is moved into the list. The returned reference lasts only until the
  // list next changes.
  noteChange(def, id, std::nullopt, record);
  json& list = listOf(def);
  list.push_back(std::move(record));
  return list.back();
}

void putRecord(std::string_view collection, json record) {
  const CollectionDef& def = definition(collection);
  std::string id = recordIdentity(collection, record);
  if (id.empty()) {
    addRecord(collection, std::move(record));
    return;
  }
  // The old record has to be read before setRecord overwrites it. If DB has no record of this
  // identity, `before` is empty, so the change is noted as an add and setRecord appends.
  noteChange(def, id, currentRecord(def, id), record);
  setRecord(def, id, record);
}

json& putDocument(std::string_view collection, const std::string& list, json document) {
  const CollectionDef& def = definition(collection);
  if (ownIdentity(def, document).empty()) document["id"] = newRecordId();
  std::string id = "d:" + list + "/" + ownIdentity(def, document);
  noteChange(def, id, currentRecord(def, id), document);
  setRecord(def, id, document);
  // setRecord doesn't report where it stored the document, so it is looked up again. The reference
  // points into DB and ends with the next change of that list.
  DocumentPlace place = *documentPlace(def, DB()[std::string(def.name)], id);
  return (*place.list)[*place.position];
}

void removeRecord(std::string_view collection, const std::string& identity) {
  const CollectionDef& def = definition(collection);
  std::optional<json> before = currentRecord(def, identity);
  if (!before) return;
  // Noted while DB still holds the record, so that waiting defaults are read from the list as it
  // was.
  noteChange(def, identity, before, std::nullopt);
  setRecord(def, identity, std::nullopt);
}

// The member name gets the "m:" prefix that setRecord and currentRecord use to address members.
// Setting the value it already has queues nothing.
void setMember(std::string_view collection, const std::string& member, json value) {
  const CollectionDef& def = definition(collection);
  std::string id = "m:" + member;
  noteChange(def, id, currentRecord(def, id), value);
  setRecord(def, id, value);
}

json pendingChangeJson(const PendingChange& pending) {
  const RecordChange& change = pending.change;
  // Indexed by the value of ChangeOp, so the texts must stay in the order of its enumerators and
  // match the names pendingChangeFromJson accepts.
  static const char* ops[] = {"add", "put", "delete", "stock"};
  json stored = {{"collection", change.collection}, {"id", change.id}, {"op", ops[static_cast<int>(change.op)]}};
  if (change.op == ChangeOp::Add || change.op == ChangeOp::Put) stored["body"] = change.body;
  // Only a put and a delete act on a record the server already has, so only they say which
  // sequence they were based on.
  if (change.op == ChangeOp::Put || change.op == ChangeOp::Delete) stored["base_seq"] = change.baseSeq;
  if (change.op == ChangeOp::Stock) stored["quantity"] = change.quantity;
  if (!pending.base.is_null()) stored["base"] = pending.base;
  return stored;
}

// Gives nothing for a value that is not an object, an unknown op or collection, or an empty id. A
// missing body or base is read as null, matching what pendingChangeJson leaves out.
std::optional<PendingChange> pendingChangeFromJson(const json& stored) {
  if (!stored.is_object()) return std::nullopt;
  static const std::map<std::string, ChangeOp> ops = {
      {"add", ChangeOp::Add}, {"put", ChangeOp::Put}, {"delete", ChangeOp::Delete}, {"stock", ChangeOp::Stock}};
  auto op = ops.find(text(stored, "op"));
  if (op == ops.end() || !findCollection(text(stored, "collection")) || text(stored, "id").empty()) return std::nullopt;
  PendingChange pending;
  pending.change = {text(stored, "collection"), text(stored, "id"), op->second, stored.value("body", json()), 0,
                    num(stored, "quantity"), static_cast<std::int64_t>(num(stored, "base_seq"))};
  pending.base = stored.value("base", json());
  return pending;
}

void takeServerRecords(const json& records) {
  if (!records.is_array()) return;
  // Entries that can't be read are skipped and the rest still applied. applyToState changes DB
  // without calling noteChange, so nothing is queued.
  for (const json& record : records)
    if (std::optional<PendingChange> change = pendingChangeFromJson(record)) applyToState(*change);
}

// Hands the queue to the caller and leaves an empty one; a change made while these are being sent
// starts a new entry.
std::vector<PendingChange> takeUnsentChanges() { return std::exchange(changes().unsent, {}); }
bool hasUnsentChanges() { return !changes().unsent.empty(); }

void applyToState(const PendingChange& pending) {
  const CollectionDef& def = definition(pending.change.collection);
  const RecordChange& change = pending.change;
  std::optional<json> current = currentRecord(def, change.id);
  if (change.op == ChangeOp::Stock) {
    // The quantity is added to the stock DB has now. If the product is gone, `current` is empty
    // and setRecord finds nothing to remove.
    if (current) (*current)["stock"] = num(*current, "stock") + change.quantity;
    setRecord(def, change.id, current);
    return;
  }
  std::optional<json> after;
  if (change.op != ChangeOp::Delete) {
    after = change.body;
    // A put carries the stock it was based on; DB keeps the stock it has.
    if (current && def.name == "products" && after->is_object() && current->contains("stock"))
      (*after)["stock"] = (*current)["stock"];
  }
  setRecord(def, change.id, after);
}

void revertChange(const PendingChange& pending) {
  if (pending.change.op == ChangeOp::Stock) {
    // Undone by the opposite quantity, not by restoring an old value, so later moves survive: 10
    // less 3 less 2 is 5, and refusing the first gives 8.
    PendingChange undo = pending;
    undo.change.quantity = -pending.change.quantity;
    applyToState(undo);
    return;
  }
  // An add has a null base, so undoing it removes the record; a put or a delete brings the base
  // back.
  setRecord(definition(pending.change.collection), pending.change.id,
            pending.base.is_null() ? std::nullopt : std::optional<json>(pending.base));
}

std::int64_t syncPoint() { return changes().syncPoint; }

void setSyncPoint(std::int64_t seq) {
  ChangeState& state = changes();
  state.syncPoint = seq;
  // Entries at or below the new sync point add nothing to baseSeqOf any more: moving it to 45
  // drops a record known at 43 and keeps one at 47.
  std::erase_if(state.recordSeqs, [seq](const auto& entry) { return entry.second <= seq; });
}

void knowRecordSeq(const std::string& collection, const std::string& id, std::int64_t seq) {
  if (seq > changes().syncPoint) changes().recordSeqs[seqKey(collection, id)] = seq;
}

// Skips unknown collections, those not loaded with the shop state, and those DB doesn't hold.
// Where both sides changed a record, the fields that clashed are returned.
std::vector<std::string> applyServerRecord(const ServerRecord& record) {
  const CollectionDef* def = findCollection(record.collection);
  if (!def || !def->loaded || !DB().contains(record.collection)) return {};
  std::optional<json> theirs = record.deleted ? std::nullopt : std::optional<json>(record.body);
  double unsentStock = 0;
  if (PendingChange* stock = unsentOf(record.collection, record.id, Unsent::Stock))
    unsentStock = stock->change.quantity;
  // The server's stock doesn't include quantities still waiting here. If it sends 20 while -3 is
  // unsent, DB must show 17, and the stock change stays queued.
  auto withUnsentStock = [&](std::optional<json> body) {
    if (body && unsentStock != 0 && body->is_object()) (*body)["stock"] = num(*body, "stock") + unsentStock;
    return body;
  };
  PendingChange* pending = unsentOf(record.collection, record.id, Unsent::Record);
  if (!pending) {
    setRecord(*def, record.id, withUnsentStock(theirs));
    return {};
  }
  RecordChange& change = pending->change;
  if (!theirs) {
    // Removed there: stays removed unless this device changed it.
    if (change.op == ChangeOp::Delete) {
      std::erase_if(changes().unsent, [&](const PendingChange& p) { return &p == pending; });
    } else {
      // The server no longer has the record, so this device's version must go out as a new one
      // with no base. DB keeps what it shows.
      change.op = ChangeOp::Add;
      pending->base = nullptr;
    }
    return {};
  }
  if (change.op == ChangeOp::Delete) {
    if (pending->base == *theirs) return {};  // our removal stands: they sent what we removed
    // They changed the record after the version removed here, so the removal is given up and their
    // record returns to DB.
    std::erase_if(changes().unsent, [&](const PendingChange& p) { return &p == pending; });
    setRecord(*def, record.id, withUnsentStock(theirs));
    return {};
  }
  MergedRecord merged = mergeRecord(pending->base.is_null() ? json::object() : pending->base, change.body, *theirs);
  // The merge came out the same as the server's record, so nothing of this device's change is left
  // to send.
  if (merged.body == *theirs) {
    std::erase_if(changes().unsent, [&](const PendingChange& p) { return &p == pending; });
  } else {
    change.op = ChangeOp::Put;
    change.body = merged.body;
    // The put now builds on the record just received, so both its sequence and its base move
    // forward together; the next merge compares against this version.
    change.baseSeq = record.seq;
    pending->base = *theirs;
  }
  setRecord(*def, record.id, withUnsentStock(merged.body));
  return merged.clashes;
}

std::vector<std::string> mergeAfterConflict(const PendingChange& pending, const json& theirs, std::int64_t seq) {
  const CollectionDef& def = definition(pending.change.collection);
  const RecordChange& change = pending.change;
  // Read from DB and not from the sent change, because the record may have been edited again since
  // it was sent.
  std::optional<json> mine = currentRecord(def, change.id);
  if (change.op == ChangeOp::Delete && theirs == pending.base) {
    // Unchanged there after all: the removal is sent again on what is stored.
    changes().unsent.push_back({{change.collection, change.id, ChangeOp::Delete, nullptr, 0, 0, seq}, theirs});
    return {};
  }
  if (change.op == ChangeOp::Delete || !mine) {
    // Changed there while removed here: their record stands.
    if (!theirs.is_null()) setRecord(def, change.id, theirs);
    return {};
  }
  // The server has no such record, so a put can't apply there; it is sent as an add, without a
  // base.
  if (theirs.is_null()) {
    resendChange({{change.collection, change.id, ChangeOp::Add, change.body, 0, 0, 0}, nullptr});
    return {};
  }
  // The base's stock is put back into this device's record before merging. With a base of 10 and 7
  // in DB, the merge sees 10, so local stock moves don't count as an edit of the field.
  MergedRecord merged = mergeRecord(pending.base.is_null() ? json::object() : pending.base,
                                    putBody(def, *mine, pending.base), theirs);
  PendingChange again{{change.collection, change.id, ChangeOp::Put, merged.body, 0, 0, seq}, theirs};
  resendChange(std::move(again));
  return merged.clashes;
}

// Also forgets which collections hold unsent defaults, so keepDefaultsWithFirstChange has to be
// called after this, not before.
void resetChanges() { changes() = ChangeState{}; }
