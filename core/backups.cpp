// core/backups.cpp: snapshots and their download (core/backups.h).
#include "core/backups.h"

#include <algorithm>

#include "core/dates.h"
#include "core/launch.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "selling/pending_sales.h"

namespace {

constexpr const char* kLatest = "latest";

Task<bool> writeSnapshot(const std::string& record) {
  co_return co_await awaitCallback<bool>([&record](std::function<void(bool)> done) {
    host::snapshotWrite(kLatest, record, std::move(done));
  });
}

// The snapshot record as text, assembled from each collection's text so the
// large, append-only ones are not serialised again (collectionText).
std::string currentSnapshotText() {
  std::string record = R"({"version":1,"shopId":)" + json(shopId()).dump() + R"(,"savedAt":)" + json(nowIso()).dump() +
                       R"(,"stateLoaded":)" + (stateLoaded() ? "true" : "false") + R"(,"pendingSales":)" +
                       readPendingSales().dump() + R"(,"state":{)";
  const auto& persisted = collectionNames();
  bool first = true;
  for (const auto& [key, value] : DB().items()) {
    if (!first) record += ",";
    first = false;
    record += json(key).dump();
    record += ":";
    if (std::find(persisted.begin(), persisted.end(), key) != persisted.end())
      appendCollectionText(record, key);
    else
      record += value.dump();
  }
  record += "}}";
  return record;
}

// One snapshot write at a time; saves made during a write are covered by
// one more write after it, not one each.
bool snapshotWriting = false;
bool snapshotWanted = false;

}  // namespace

std::string backupFileName(const std::string& shop, const std::string& isoTime) {
  std::string stamp = isoTime;
  for (char& c : stamp)
    if (c == ':' || c == '.') c = '-';
  return "tavoni-" + shop + "-local-backup-" + stamp + ".json";
}

Task<Result<std::optional<json>>> readLatestBackup() {
  struct Answer {
    bool ok;
    std::optional<std::string> record;
  };
  Answer answer = co_await awaitCallback<Answer>([](std::function<void(Answer)> done) {
    host::snapshotRead(kLatest, [done](bool ok, std::optional<std::string> record) { done({ok, std::move(record)}); });
  });
  if (!answer.ok) co_return Error{"The local snapshot database could not be read."};
  if (!answer.record) co_return std::optional<json>{};
  json record = parseJson(*answer.record);
  if (!record.is_object()) co_return std::optional<json>{};
  co_return std::optional<json>{std::move(record)};
}

Task<void> backupLocalSnapshot() {
  if (!DB().is_object()) co_return;
  if (snapshotWriting) {
    snapshotWanted = true;
    co_return;
  }
  snapshotWriting = true;
  do {
    snapshotWanted = false;
    std::string record;
    if (stateLoaded()) {
      record = currentSnapshotText();
    } else {
      // Before anyone signs in the state is only the initial values: keep a
      // snapshot of a loaded state and refresh just its pending sales.
      auto latest = co_await readLatestBackup();
      if (latest && *latest && truthy(**latest, "stateLoaded")) {
        if (text(**latest, "shopId") != shopId()) break;
        json kept = **latest;
        kept["pendingSales"] = readPendingSales();
        record = kept.dump();
      } else {
        record = currentSnapshotText();
      }
    }
    bool written = co_await writeSnapshot(record);  // not in the if: g++ 12 miscompiles that
    if (!written)
      host::log(host::LogLevel::Warning, "Local snapshot skipped: database unavailable");
  } while (snapshotWanted);
  snapshotWriting = false;
}

Task<void> downloadLocalBackup() {
  auto latest = co_await readLatestBackup();
  json record;
  if (latest && *latest && text(**latest, "shopId") == shopId()) record = **latest;
  else record = parseJson(currentSnapshotText());
  std::string now = nowIso();
  record["exportedAt"] = now;
  record["exportReason"] = "cashier-manual-export";
  host::downloadFile(backupFileName(shopId(), now), "application/json", record.dump(2));
  setOfflineSyncLabel("Local backup downloaded", "online");
}
