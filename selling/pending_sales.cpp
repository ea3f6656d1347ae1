// selling/pending_sales.cpp: the pending-sale queue and its replay (see
// selling/pending_sales.h).
#include "selling/pending_sales.h"

#include <map>
#include <set>

#include "core/html.h"
#include "core/launch.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "selling/sale_recording.h"

namespace {

// Both flags belong to flushPendingSales. passRunning stays true across each co_await of a pass,
// so a call made meanwhile returns at once and leaves passWanted as its request.
bool passRunning = false;
bool passWanted = false;

std::string plural(std::size_t count) { return count == 1 ? "" : "s"; }

// The stored queue with this pass's outcome laid over it: records the pass
// synced leave, records it tried take its updated copy, and every other
// record (queued during the pass, or by another pass) stays as stored.
json mergeOutcome(const json& stored, const std::set<std::string>& synced, const std::map<std::string, json>& updated) {
  // Walking the stored queue, not the pass's results, keeps the order and never brings back a
  // record that left the store during the pass.
  json merged = json::array();
  for (const json& record : stored) {
    std::string key = text(record, "idempotencyKey");
    if (synced.count(key)) continue;
    auto found = updated.find(key);
    merged.push_back(found != updated.end() ? found->second : record);
  }
  return merged;
}

// Works from a snapshot and leaves the store alone until the loop ends. A page closed midway
// therefore still holds the sales already confirmed, and the next pass posts them again under the
// same payload.
Task<void> replayOnce() {
  json queue = readPendingSales();
  if (queue.empty()) co_return;
  setOfflineSyncLabel("Syncing " + std::to_string(queue.size()) + " sale" + plural(queue.size()) + "…", "pending");

  std::set<std::string> synced;
  std::map<std::string, json> updated;
  bool unreachable = false;
  for (json record : queue) {
    std::string key = text(record, "idempotencyKey");
    ApiRequest request = jsonRequest("POST", "/api/checkout", record.value("payload", json::object()), session().token);
    request.withCookies = true;
    ApiReply reply = co_await callServer(request);
    bool queued = truthy(reply.body, "queued");
    // Tested before reply.ok(), so a sale that was only queued on the way is not counted as
    // synced. Either case ends the pass. With three sales waiting and status 0 on the second, the
    // first leaves, the second gains an attempt, the third stays untouched and the badge reads
    // "Offline — 2 sales pending".
    if (reply.status == 0 || (reply.status == 202 && queued)) {
      // No network, or the device's intermediary took it: try again with the next pass.
      record["attempts"] = num(record, "attempts") + 1;
      if (reply.status == 0) record["lastError"] = "Network error";
      unreachable = reply.status == 0;
      updated[key] = record;
      break;
    }
    if (reply.ok()) {
      synced.insert(key);
      std::optional<std::string> serial;
      if (std::string s = text(reply.body, "serial_no"); !s.empty()) serial = s;
      markSaleSynced(static_cast<long long>(num(record, "invoice")), serial);
      continue;
    }
    // The refused sale stays in the queue with its reason, and the loop goes on, so one refusal
    // does not hold up the sales behind it.
    record["status"] = "needs-review";
    record["lastError"] = reply.errorOr("HTTP " + std::to_string(reply.status));
    updated[key] = record;
  }

  // Read afresh, because a sale may have been queued while the requests were awaited; writing the
  // snapshot back would drop it.
  json remaining = mergeOutcome(readPendingSales(), synced, updated);
  // Counted before the queue is moved away, as the badge below needs it.
  std::size_t count = remaining.size();
  Result<void> stored = co_await writePendingSales(std::move(remaining));
  if (!stored) host::log(host::LogLevel::Error, stored.error().message);
  if (count)
    setOfflineSyncLabel(std::string(unreachable ? "Offline" : "Online") + " — " + std::to_string(count) + " sale" +
                            plural(count) + " pending",
                        "pending");
  else
    setOfflineSyncLabel("Online — sales synced", "online");
}

}  // namespace

// The count includes the sale just made, so 1 names its invoice and 3 gives "Offline — 3 sales
// pending".
std::string pendingSaleLabel(const std::string& invoiceRef, std::size_t queued) {
  if (queued <= 1) return "Offline — sale #" + invoiceRef + " pending";
  return "Offline — " + std::to_string(queued) + " sales pending";
}

// Each shop has its own queue on the device. Sales stored under one key are not found under
// another, so changing the format strands them.
std::string pendingSalesKey() { return "tavoni:" + shopId() + ":pending-sales-v1"; }

json readPendingSales() {
  json queue = parseJson(host::localGet(pendingSalesKey()).value_or("[]"));
  return queue.is_array() ? queue : json::array();
}

Task<Result<void>> writePendingSales(json queue) {
  // Named locals live in the coroutine frame across the co_await, which the lambda's references
  // rely on.
  std::string key = pendingSalesKey();
  std::string value = queue.dump();
  // Captured by reference: g++ 12 destroys a temporary lambda's copies twice.
  bool ok = co_await awaitCallback<bool>([&](std::function<void(bool)> done) {
    host::localSet(key, value, std::move(done));
  });
  if (!ok) co_return Error{"Could not save pending sales queue"};
  co_return Result<void>{};
}

Task<Result<void>> queuePendingSale(long long invoice, std::string idempotencyKey, json payload) {
  json queue = readPendingSales();
  bool held = false;
  // A key already queued keeps its first record and payload; nothing is written and the call still
  // succeeds.
  for (const json& record : queue) held = held || text(record, "idempotencyKey") == idempotencyKey;
  if (!held) {
    queue.push_back({{"invoice", invoice},
                     {"idempotencyKey", idempotencyKey},
                     {"payload", std::move(payload)},
                     {"queuedAt", host::nowMs()},
                     {"attempts", 0}});
    Result<void> stored = co_await writePendingSales(queue);
    if (!stored) co_return stored;
  }
  setOfflineSyncLabel("Offline — " + std::to_string(queue.size()) + " sale pending", "pending");
  co_return Result<void>{};
}

void markSaleSynced(long long invoice, std::optional<std::string> serialNo) {
  bool changed = false;
  for (json& line : DB()["sales"]) {
    // An invoice may span several lines, so the loop runs to the end; return lines bearing its
    // number keep their status.
    if (static_cast<long long>(num(line, "invoice")) != invoice || text(line, "kind") == "return") continue;
    line["syncStatus"] = confirmedSyncStatus(text(line, "pay"));
    if (serialNo) line["serverSerialNo"] = *serialNo;
    changed = true;
  }
  // Only this page's copy: the server recorded the sale, marks included.
  if (changed) collectionEdited("sales");
}

Task<void> flushPendingSales() {
  if (!host::isOnline()) co_return;
  if (passRunning) {
    passWanted = true;
    co_return;
  }
  passRunning = true;
  do {
    // Cleared before the pass, not after, so a request made during it survives to the loop's test.
    // Three such requests still cost one more pass.
    passWanted = false;
    co_await replayOnce();
  } while (passWanted && host::isOnline());
  passRunning = false;
}

void showPendingSalesOnLoad() {
  std::size_t count = readPendingSales().size();
  if (count == 0) return;
  setOfflineSyncLabel(std::string(host::isOnline() ? "Online" : "Offline") + " — " + std::to_string(count) + " sale" +
                          plural(count) + " pending",
                      "pending");
}

void watchConnectivity() {
  host::onOnlineChange([](bool online) {
    if (online)
      spawn(flushPendingSales());
    else
      setOfflineSyncLabel("Offline — local mode", "error");
  });
}
