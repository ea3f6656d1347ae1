// core/backups.cpp: snapshots and their download (core/backups.h).
#include "core/backups.h"

#include "core/dates.h"
#include "core/launch.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "selling/pending_sales.h"

namespace {

constexpr const char* kLatest = "latest";

Task<bool> writeSnapshot(const json& record) {
  co_return co_await awaitCallback<bool>([&record](std::function<void(bool)> done) {
    host::snapshotWrite(kLatest, record.dump(), std::move(done));
  });
}

json currentSnapshot() {
  return snapshotRecord(DB(), stateLoaded(), readPendingSales(), nowIso(), shopId());
}

}  // namespace

json snapshotRecord(const json& state, bool stateLoaded, const json& pendingSales, const std::string& savedAt,
                    const std::string& shop) {
  return {{"version", 1}, {"shopId", shop}, {"savedAt", savedAt}, {"state", state},
          {"pendingSales", pendingSales}, {"stateLoaded", stateLoaded}};
}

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
  json record = currentSnapshot();
  if (!stateLoaded()) {
    // Before anyone signs in the state is only the initial values: keep a
    // snapshot of a loaded state and refresh just its pending sales.
    auto latest = co_await readLatestBackup();
    if (latest && *latest && truthy(**latest, "stateLoaded")) {
      if (text(**latest, "shopId") != shopId()) co_return;
      record = **latest;
      record["pendingSales"] = readPendingSales();
    }
  }
  if (!co_await writeSnapshot(record)) host::log(host::LogLevel::Warning, "Local snapshot skipped: database unavailable");
}

Task<void> downloadLocalBackup() {
  auto latest = co_await readLatestBackup();
  json record;
  if (latest && *latest && text(**latest, "shopId") == shopId()) record = **latest;
  else record = currentSnapshot();
  std::string now = nowIso();
  record["exportedAt"] = now;
  record["exportReason"] = "cashier-manual-export";
  host::downloadFile(backupFileName(shopId(), now), "application/json", record.dump(2));
  setOfflineSyncLabel("Local backup downloaded", "online");
}
