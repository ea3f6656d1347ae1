// server/asset_commands.cpp: runAssetCommand (see asset_commands.h). The
// register row, the asset and its entry are written in one BEGIN IMMEDIATE
// transaction with the store locked, so a depreciation and a disposal sent
// at once from two devices are decided one after the other: the second sees
// the first's asset.
#include "server/asset_commands.h"

#include "accounting/accounts.h"
#include "accounting/assets.h"
#include "core/dates.h"
#include "core/records.h"
#include "server/credentials.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// Gives the word kept in the command column of asset_commands. A kind other than Dispose becomes
// "depreciate", so a third AssetCommandKind would need its own branch here, in postingFor, in
// unbalancedMessage and where the reply is built.
const char* commandName(AssetCommandKind kind) { return kind == AssetCommandKind::Dispose ? "dispose" : "depreciate"; }

// The shop's day now, for a disposal whose date was not a day.
std::string shopToday(Store& store, const std::string& shopId, const std::string& now) {
  // Reads with store.mutex already held by runAssetCommand. With no timeZone record, or a deleted
  // one, shopDay gets an empty settings object and applies its own rule for that case.
  json settings = json::object();
  if (auto zone = findRecordLocked(store, shopId, "settings", "m:timeZone"); zone && !zone->deleted)
    settings["timeZone"] = zone->body;
  return shopDay(settings, now);
}

// Decides what to post without writing anything. Depreciation needs the stored asset and the time
// of the command, while a disposal first turns its form values into a draft; an error from either
// step leaves runAssetCommand before any record is changed.
Result<AssetPosting> postingFor(Store& store, const AssetCommand& command, const json& asset) {
  if (command.kind == AssetCommandKind::Depreciate) return assetDepreciation(asset, command.recordedAt);
  auto draft = disposalFromForm(command.values, asset, shopToday(store, command.shop, command.recordedAt));
  if (!draft) return draft.error();
  return assetDisposal(asset, *draft);
}

std::string unbalancedMessage(AssetCommandKind kind) {
  return kind == AssetCommandKind::Dispose ? "The asset was not disposed because the journal was not balanced."
                                           : "Depreciation was not posted because the journal was not balanced.";
}

// Must run before transaction.commit(), so that the kept answer and the posting are stored
// together or not at all. Without this row a retry under the same key would be decided as a new
// command.
void keep(Store& store, const AssetCommand& command, const json& reply) {
  auto insert = prepare(store,
                        "INSERT INTO asset_commands (shop_id, idempotency_key, asset_id, command, payload, reply, "
                        "username, recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  bindText(insert.get(), 1, command.shop);
  bindText(insert.get(), 2, command.idempotencyKey);
  bindText(insert.get(), 3, command.assetId);
  bindText(insert.get(), 4, commandName(command.kind));
  bindText(insert.get(), 5, command.payload);
  const std::string replyText = reply.dump();  // bound, not copied: must outlive the insert
  bindText(insert.get(), 6, replyText);
  bindText(insert.get(), 7, command.username);
  bindText(insert.get(), 8, command.recordedAt);
  execute(store, insert.get());
}

}  // namespace

Result<AssetCommandResult> runAssetCommand(Store& store, const AssetCommand& command) {
  // The lock is taken before the transaction, so on leaving the function the transaction ends
  // first and the mutex is released after it.
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // The key is looked up within the shop, so two shops may use the same key without meeting.
  auto existing = prepare(store, "SELECT payload, reply FROM asset_commands WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, command.shop);
  bindText(existing.get(), 2, command.idempotencyKey);
  if (stepRow(store, existing.get())) {
    // A retry has to match the first request's payload exactly. The kept reply goes back before
    // the asset is read, so repeating a successful disposal gives its first answer although the
    // asset has since changed.
    if (textColumn(existing.get(), 0) != command.payload) return AssetCommandResult{AssetCommandOutcome::KeyReused, nullptr};
    return AssetCommandResult{AssetCommandOutcome::Repeated, parseJson(textColumn(existing.get(), 1).value_or(""))};
  }

  std::string assetIdentity = idIdentity(json(command.assetId));
  auto stored = findRecordLocked(store, command.shop, "assets", assetIdentity);
  if (!stored || stored->deleted || !stored->body.is_object())
    return AssetCommandResult{AssetCommandOutcome::AssetUnknown, nullptr};
  auto posting = postingFor(store, command, stored->body);
  if (!posting) return posting.error();
  auto entry = journalEntry(posting->date, posting->ref, posting->lines, posting->metadata, randomIdentifier());
  if (!entry) return Error{unbalancedMessage(command.kind)};

  // The asset's Put carries the version read above, which lets the record store answer Conflict if
  // the stored asset is no longer that one.
  std::vector<RecordChange> changes = {
      {"journal", idIdentity((*entry)["id"]), ChangeOp::Add, *entry, 0, 0, 0, {}},
      {"assets", assetIdentity, ChangeOp::Put, posting->asset, stored->version, 0, 0, {}},
  };
  // A single refused or conflicting change returns before the commit, so the journal entry is not
  // kept without its asset, nor the asset without its entry.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, command.shop, "Admin", changes))
    if (outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict)
      return Error{"The asset could not be posted: " +
                   (outcome.reason.empty() ? "it changed meanwhile." : outcome.reason)};
  json records = json::array();
  for (const RecordChange& change : changes) records.push_back(changeAsRecord(change));
  json reply = {{"ok", true}, {"records", std::move(records)}};
  // Takes the amount from the first posting line, so assetDepreciation has to keep its debit line
  // first.
  if (command.kind == AssetCommandKind::Depreciate) reply["amount"] = posting->lines[0]["debit"];
  else reply["gainLoss"] = posting->metadata["gainLoss"];
  keep(store, command, reply);
  transaction.commit();
  return AssetCommandResult{AssetCommandOutcome::Posted, reply};
}
