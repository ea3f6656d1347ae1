// core/sync.h: this device's record changes to and from the shop server.
// A sync pass sends the outbox (the device's changes not yet accepted, kept
// in the device store as batches with their idempotency keys, so a batch
// sent twice is applied once), then pulls the changes made on other devices
// since the device's sync point and merges them into DB. One pass runs at a
// time; a request during a pass is served by one more pass after it. Passes
// run after each save, at sign-in, when the network returns, when the window
// regains focus and every 15 s while online.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/async.h"

struct SyncReport {
  std::vector<std::string> refusals;  // in words, per change or batch the server refused
  std::vector<std::string> clashes;   // one line per record both devices changed
  bool onDeviceOnly = false;          // the server could not be reached: the outbox waits
  bool upToDate = false;              // other devices' changes were read: DB holds the shop up to its sync point
  int serverStatus = 0;               // of the server's last answer in the pass; 0: none came
  std::vector<std::pair<std::string, std::string>> pulled;  // (collection, id) of each record pulled
};

// One pass: the unsent changes join the outbox, the outbox is sent, other
// devices' changes are pulled.
Task<SyncReport> syncNow();
// A pass nobody waits for; what it could not do is logged.
void syncSoon();

// The shop's latest sequence, asked before the collections are loaded: what
// the load holds at least. The device's last known one when offline.
Task<std::int64_t> shopHead();
// After a load: the state holds the shop up to `head`; the outbox's changes
// are applied to it and the passes start.
void resumeSync(std::int64_t head);

// Called with the report of every pass, so features can act on the shop
// server's return (queued sales) or on a session it ended.
void onSyncPass(std::function<void(const SyncReport&)> watcher);

// How many changes wait in the outbox.
std::size_t outboxSize();

// Sets the sync badge's text and kind ("online", "pending", "error").
void setOfflineSyncLabel(const std::string& text, const std::string& kind);

void resetSyncForTests();
