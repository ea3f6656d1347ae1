// core/backups.h: the device's one local snapshot ("latest" in the snapshot
// database "tavoni-pos-backups") of the whole shop state and the pending-sale
// queue, refreshed after every save, and its download as a recovery file.
// Nothing ever restores from it. A snapshot of a loaded state is never
// replaced by one of the initial state (the start-up snapshot only refreshes
// its pending sales), and the download is always of the current shop.
#pragma once

#include <optional>
#include <string>

#include "core/async.h"
#include "core/json.h"
#include "core/result.h"

// A snapshot record: {version, shopId, savedAt, state, pendingSales,
// stateLoaded}, `stateLoaded` telling a loaded state from the initial one.
// "tavoni-{shop}-local-backup-{stamp}.json", the stamp being the ISO time
// with ":" and "." as "-".
std::string backupFileName(const std::string& shop, const std::string& isoTime);

Task<void> backupLocalSnapshot();  // never fails; problems are logged
Task<Result<std::optional<json>>> readLatestBackup();
Task<void> downloadLocalBackup();
