// server/returns_register.cpp: registerReturn (see returns_register.h). The
// register row and every record of the return are written in one BEGIN
// IMMEDIATE transaction with the store locked, so two tills returning the
// last unit of a line are decided one after the other.
#include "server/returns_register.h"

#include <algorithm>
#include <set>

#include "accounting/accounts.h"
#include "catalogue/products.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// The state recordReturn needs: the invoice's lines, its products and the
// settings it reads.
json returnState(Store& store, const std::string& shopId, const json& lines) {
  // `stockLog` starts empty, so every movement found there afterwards belongs to this return;
  // `sales` is a copy of `lines`, which stays as it was read.
  json state = {{"products", json::array()}, {"sales", lines}, {"stockLog", json::array()},
                {"settings", json::object()}};
  std::set<std::string> seen;
  for (const json& line : lines) {
    json productId = line.value("productId", json());
    // An invoice can name one product on several lines; the set lets only the first of them add
    // it, so `products` holds no duplicates.
    if (!seen.insert(keyText(productId)).second) continue;
    auto product = findRecordLocked(store, shopId, "products", idIdentity(productId));
    // A product missing or marked deleted is left out of the state, and the return still goes on
    // without it.
    if (product && !product->deleted && product->body.is_object()) state["products"].push_back(product->body);
  }
  // Each setting is its own record under "m:" and its name; one that is not stored stays absent
  // from the state instead of becoming null.
  for (const char* member : {"invoicePrefix", "taxRate", "nextReturnNo"})
    if (auto setting = findRecordLocked(store, shopId, "settings", std::string("m:") + member); setting && !setting->deleted)
      state["settings"][member] = setting->body;
  return state;
}

// Reads the changes off the state after recordReturn has worked on it. `linesBefore` must be the
// number of sale lines the state held before that call.
std::vector<RecordChange> returnChanges(const json& state, std::size_t linesBefore, const RecordedReturn& recorded) {
  std::vector<RecordChange> changes;
  auto add = [&changes](const char* collection, const json& record, const std::string& id) {
    changes.push_back({collection, id, ChangeOp::Add, record, 0, 0});
  };
  // New lines are those past the old end: with 3 lines before and 5 now, indexes 3 and 4 are added
  // and the stored ones are not sent again.
  for (std::size_t i = linesBefore; i < state["sales"].size(); ++i)
    add("sales", state["sales"][i], "u:" + text(state["sales"][i], "uid"));
  for (const json& movement : state["stockLog"]) {
    add("stockLog", movement, "u:" + text(movement, "uid"));
    // A product deleted since the sale gets no stock back.
    if (!movement["balance"].is_null())
      changes.push_back({"products", idIdentity(movement["productId"]), ChangeOp::Stock, nullptr, 0, num(movement, "qty")});
  }
  // `state` is const, so this lookup cannot create the member: `nextReturnNo` must be in the
  // settings by now.
  changes.push_back({"settings", "m:nextReturnNo", ChangeOp::Put, state["settings"]["nextReturnNo"], 0, 0});
  // A posting for which journalEntry gives nothing adds no record.
  for (const JournalPosting& posting : recorded.postings)
    if (auto entry = journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, posting.id))
      add("journal", *entry, idIdentity(posting.id));
  return changes;
}

json recordsOf(const std::vector<RecordChange>& changes) {
  json records = json::array();
  for (const RecordChange& change : changes) records.push_back(changeAsRecord(change));
  return records;
}

// Stores the payload beside the reply, since registerReturn compares it when the same key comes
// again.
void keep(Store& store, const ReturnRequest& request, const json& reply) {
  auto insert = prepare(store,
                        "INSERT INTO return_register (shop_id, idempotency_key, payload, reply, username, recorded_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  bindText(insert.get(), 1, request.shop);
  bindText(insert.get(), 2, request.idempotencyKey);
  bindText(insert.get(), 3, request.payload);
  const std::string replyText = reply.dump();  // bound, not copied: must outlive the insert
  bindText(insert.get(), 4, replyText);
  bindText(insert.get(), 5, request.username);
  bindText(insert.get(), 6, request.recordedAt);
  execute(store, insert.get());
}

}  // namespace

Result<RegisteredReturn> registerReturn(Store& store, const ReturnRequest& request) {
  std::lock_guard lock(store.mutex);
  // Declared after the lock, so it is destroyed first, while the mutex is still held.
  Transaction transaction(store);
  auto existing = prepare(store, "SELECT payload, reply FROM return_register WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, request.shop);
  bindText(existing.get(), 2, request.idempotencyKey);
  if (stepRow(store, existing.get())) {
    // A key seen before never records again: the same payload gets the kept reply, a different one
    // gets KeyReused.
    if (textColumn(existing.get(), 0) != request.payload) return RegisteredReturn{ReturnOutcome::KeyReused, nullptr};
    return RegisteredReturn{ReturnOutcome::Repeated, parseJson(textColumn(existing.get(), 1).value_or(""))};
  }

  json lines = invoiceLinesLocked(store, request.shop, request.facts.invoice);
  // The lines include earlier returns, so at least one must be something else; an invoice with no
  // lines at all is unknown too.
  bool sold = std::any_of(lines.begin(), lines.end(), [](const json& line) { return text(line, "kind") != "return"; });
  if (!sold) return RegisteredReturn{ReturnOutcome::InvoiceUnknown, nullptr};
  json state = returnState(store, request.shop, lines);
  ReturnFacts facts = request.facts;
  // Drawn only once the invoice is known. With the setting at 12 and numbers issued up to 14, this
  // return gets 15; the floor of 1 counts only when the shop has no such setting.
  facts.returnNo = reserveCounterBlockLocked(store, request.shop, "nextReturnNo", "server", 1, 1);
  auto recorded = recordReturn(state, facts);
  if (!recorded) return recorded.error();

  std::vector<RecordChange> changes = returnChanges(state, lines.size(), *recorded);
  // applyChangesLocked lets each change stand alone, so this loop makes the return all or nothing:
  // one refusal or conflict leaves before the commit. An unchanged record is no failure.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, request.shop, "Admin", changes))
    if (outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict)
      return Error{"The return could not be recorded: " +
                   (outcome.reason.empty() ? "a record changed meanwhile." : outcome.reason)};
  json reply = {{"ok", true}, {"return_ref", recorded->returnRef}, {"refund_total", recorded->refundTotal},
                {"records", recordsOf(changes)}};
  // Kept before the commit, so the register row and the records are stored together and a repeat
  // finds both.
  keep(store, request, reply);
  transaction.commit();
  return RegisteredReturn{ReturnOutcome::Recorded, reply};
}
