// core/storage.h: the one path by which collections are read and written.
// Two tiers: the shop server's key-value store ("/api/kv", per shop) and the
// device-local mirror ("shop:{shop}:{key}"), written first on every set so
// that a reload finds the newest value even if the network drops. A 404 from
// the key-value store switches it off for the rest of the page's life. There
// is no host-provided storage tier.
//
// Two safeguards against losing work: a value written while the server could
// not be reached is marked unsynced on the device and pushed before the
// server's older copy is trusted; and a read tells whether it is certain, so
// that a collection that could not be read is never overwritten blindly.
//
// The server keeps each collection as records at a version; a write carries
// the version this device last had from the server (If-Match), so the server
// deletes only records nobody changed meanwhile and answers a conflict when a
// record this write changes was changed on another device. The shop state's
// own changes travel as records instead (core/sync.h).
#pragma once

#include <optional>
#include <string>

#include "core/async.h"

struct StorageRead {
  std::optional<std::string> value;
  // False when the value could not be established: the server was
  // unreachable and the device holds no copy.
  bool certain = true;
};

enum class Stored {
  Nowhere,       // not even on this device
  OnDeviceOnly,  // the device holds it; the server does not (yet)
  OnServer,
  Conflicted,    // the device holds it; the server holds records changed meanwhile
};

Task<StorageRead> storageGet(std::string key);
Task<Stored> storageSet(std::string key, std::string value);

bool kvAvailable();
// "shop:{shop}:{key}"
std::string mirrorKey(const std::string& key);
// The users collection as the device may keep it: user names and roles only.
std::string usersForDevice(const std::string& usersJson);
// Forgets the 404 switch-off, as a new page load does.
void resetStorageForTests();
