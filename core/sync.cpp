// core/sync.cpp: the sync passes of core/sync.h over POST and GET /api/sync.
#include "core/sync.h"

#include <set>

#include "core/changes.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/launch.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/workspace.h"
#include "platform/host.h"

namespace {

// Moves record changes between this device and the shop server in passes. syncNow lets one pass
// run at a time; runPass turns unsent changes into outbox batches, stores them, sends them in
// order and, once the outbox is empty and a token is held, pulls what lies past the sync point.
// Merging a conflict can leave new unsent changes, which is why a pass has rounds. On a load, the
// head from shopHead goes to resumeSync, which puts the stored outbox back onto the state and
// starts the timer and the host callbacks.
constexpr int kPullEveryMs = 15000;
constexpr std::size_t kBatchLimit = 500;  // changes per request, well inside the server's limit
constexpr int kRounds = 3;                // a merged conflict is sent again, at most twice

// The key is fixed when the batch is made and stored with it, so a resend after a lost reply or a
// reload carries the same idempotency key.
struct Batch {
  std::string key;
  std::vector<PendingChange> changes;
};

struct SyncState {
  std::vector<Batch> outbox;
  bool outboxRead = false;
  bool running = false;
  std::vector<std::function<void(SyncReport)>> waiting;  // for the pass after the running one
  // 0 means no timer is set; resumeSync clears any other value before it starts a new one.
  int timer = 0;
  bool watching = false;
  // Whether the last badge update found changes waiting; only then does updateBadge announce that
  // all is saved.
  bool showedWaiting = false;
};
SyncState& syncState() {
  static SyncState instance;
  return instance;
}

// Kept apart from the state a test resets: registered once at start-up.
std::vector<std::function<void(const SyncReport&)>>& passWatchers() {
  static std::vector<std::function<void(const SyncReport&)>> watchers;
  return watchers;
}

// The shop id is part of the key, so two shops used on one device keep separate outboxes.
std::string outboxKey() { return "shop:" + shopId() + ":tavoni-outbox"; }
std::string syncPointKey() { return "shop:" + shopId() + ":tavoni-sync-point"; }

// The flag is set before anything is parsed, so the stored batches join the outbox once, however
// often a pass or resumeSync calls this. Batches without a key or a changes array are skipped, as
// are changes that pendingChangeFromJson does not accept and batches left with none.
void readOutbox() {
  SyncState& state = syncState();
  if (state.outboxRead) return;
  state.outboxRead = true;
  json stored = parseJson(host::localGet(outboxKey()).value_or("[]"));
  if (!stored.is_array()) return;
  for (const json& batch : stored) {
    Batch read{text(batch, "key"), {}};
    if (read.key.empty() || !batch.contains("changes") || !batch["changes"].is_array()) continue;
    for (const json& change : batch["changes"])
      if (auto pending = pendingChangeFromJson(change)) read.changes.push_back(std::move(*pending));
    if (!read.changes.empty()) state.outbox.push_back(std::move(read));
  }
}

// Rewrites the whole outbox under one key, so an emptied outbox is stored as an empty array. The
// lambda may hold `stored` by reference because the suspended coroutine keeps it alive until the
// callback has come.
Task<bool> writeOutbox() {
  json stored = json::array();
  for (const Batch& batch : syncState().outbox) {
    json changes = json::array();
    for (const PendingChange& pending : batch.changes) changes.push_back(pendingChangeJson(pending));
    stored.push_back({{"key", batch.key}, {"changes", std::move(changes)}});
  }
  bool ok = co_await awaitCallback<bool>([&stored](std::function<void(bool)> done) {
    host::localSet(outboxKey(), stored.dump(), std::move(done));
  });
  if (!ok) host::log(host::LogLevel::Error, "Device store write failed: outbox");
  co_return ok;
}

std::string batchKey() {
  std::string key = host::randomUuid();
  return key.empty() ? "batch-" + std::to_string(static_cast<long long>(host::nowMs())) : key;
}

// How a record is named to the user: its name where it has one.
std::string recordName(const std::string& collection, const std::string& id) {
  std::optional<json> record = findRecord(collection, id);
  std::string name = record ? text(*record, "name") : "";
  if (!name.empty()) return name;
  // The id stands in for a missing name, less its first two characters: "s-1042" gives "1042". An
  // id of two characters or fewer is shown whole.
  return id.size() > 2 ? id.substr(2) : id;
}

std::string clashLine(const std::string& collection, const std::string& id, const std::vector<std::string>& fields) {
  std::string line = "Changed on another device too: " + collection + " " + recordName(collection, id) + " (";
  // The separator goes before each field but the first: price and name give "(price, name)".
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ", " : "") + fields[i];
  return line + "); the other device's values were kept.";
}

// The first case that holds wins: a clash, then waiting changes, then the all-saved text. If none
// holds, the badge stays as it was.
void updateBadge(const SyncReport& report) {
  SyncState& state = syncState();
  std::size_t waiting = outboxSize();
  if (!report.clashes.empty()) {
    setOfflineSyncLabel(report.clashes.front(), "pending");
  } else if (waiting > 0) {
    // The host may report a network while the send still failed, so both must be good for
    // "Online". Three changes left after a failed send read "Offline — 3 changes waiting to be
    // sent".
    setOfflineSyncLabel(std::string(host::isOnline() && !report.onDeviceOnly ? "Online" : "Offline") + " — " +
                            std::to_string(waiting) + " change" + (waiting == 1 ? "" : "s") + " waiting to be sent",
                        "pending");
  } else if (state.showedWaiting) {
    setOfflineSyncLabel("Online — all changes saved", "online");
  }
  state.showedWaiting = waiting > 0;
}

// Sends the outbox's batches in order. False when the server could not take
// them now (unreachable, or the session ended): they wait.
Task<bool> sendOutbox(SyncReport& report) {
  SyncState& state = syncState();
  while (!state.outbox.empty()) {
    const Batch& batch = state.outbox.front();
    json changes = json::array();
    for (const PendingChange& pending : batch.changes) changes.push_back(pendingChangeJson(pending));
    json body = {{"shop", shopId()}, {"idempotency_key", batch.key}, {"changes", std::move(changes)}};
    ApiReply reply = co_await callServer(jsonRequest("POST", "/api/sync", body, session().token));
    report.serverStatus = reply.status;
    // The batch is still at the front here, so a later pass sends it again under the same key. Any
    // other status counts as the server's answer and takes the batch out of the outbox.
    if (reply.status == 0 || reply.status >= 500 || reply.status == 401) co_return false;
    // `batch` refers to the element moved from and erased here, so the code below works on
    // `answered`.
    Batch answered = std::move(state.outbox.front());
    state.outbox.erase(state.outbox.begin());
    const json& results = reply.body.value("results", json::array());
    for (std::size_t i = 0; i < answered.changes.size(); ++i) {
      const PendingChange& pending = answered.changes[i];
      const RecordChange& change = pending.change;
      // Results are matched to changes by position. A batch refused as a whole, or a list shorter
      // than the batch, gives an empty object, whose empty status leads to the refusal branch.
      const json& result = reply.ok() && i < results.size() ? results[i] : json::object();
      std::string status = text(result, "status");
      auto seq = static_cast<std::int64_t>(num(result, "seq"));
      if (status == "applied" || status == "unchanged") {
        knowRecordSeq(change.collection, change.id, seq);
      } else if (status == "conflict") {
        // The fields returned are those to report as clashes; changes the merge leaves unsent go
        // out in runPass's next round.
        auto clashes = mergeAfterConflict(pending, result.value("current", json()), seq);
        if (!clashes.empty()) report.clashes.push_back(clashLine(change.collection, change.id, clashes));
      } else {
        revertChange(pending);
        std::string reason = reply.ok() ? text(result, "reason") : reply.errorOr("The shop server refused the change.");
        report.refusals.push_back("Not saved (" + change.collection + "): " + reason);
      }
    }
    // Stored after each batch and not once at the end, so that a page closed midway comes back
    // with only the unanswered batches.
    co_await writeOutbox();
  }
  co_return true;
}

// Merges the changes made since the sync point; false when they could not be read.
Task<bool> pullChanges(SyncReport& report) {
  std::set<std::string> changed;
  // Each request starts at the sync point the page before it left, until a reply no longer says
  // `more`. If a later page fails, the pages already merged stay merged and their sync point
  // stands.
  for (;;) {
    ApiRequest request;
    request.path = "/api/sync?shop=" + urlEncode(shopId()) + "&since=" + std::to_string(syncPoint());
    request.token = session().token;
    request.noCache = true;
    ApiReply reply = co_await callServer(request);
    report.serverStatus = reply.status;
    if (!reply.ok() || !reply.body.contains("changes") || !reply.body["changes"].is_array()) co_return false;
    for (const json& row : reply.body["changes"]) {
      ServerRecord record{text(row, "collection"), text(row, "id"), row.value("body", json()), truthy(row, "deleted"),
                          static_cast<std::int64_t>(num(row, "seq"))};
      auto clashes = applyServerRecord(record);
      if (!clashes.empty()) report.clashes.push_back(clashLine(record.collection, record.id, clashes));
      changed.insert(record.collection);
      report.pulled.emplace_back(record.collection, record.id);
    }
    auto next = static_cast<std::int64_t>(num(reply.body, "next"));
    // Moved only after every row of the page is merged, and only forward. At point 40, a `next` of
    // 55 makes the following request ask since=55, while a `next` of 30 changes nothing.
    if (next > syncPoint()) setSyncPoint(next);
    if (!truthy(reply.body, "more")) break;
  }
  // The view shown is redrawn, unless the user is in the middle of a form;
  // a barcode half typed into the till survives it.
  if (!changed.empty() && !modalOpen() && !activeTab().empty()) {
    host::holdTypedField();
    render(activeTab());
    host::restoreTypedField();
  }
  co_return true;
}

// A round takes the unsent changes and sends the outbox; another follows only if unsent changes
// exist afterwards. The pull waits for an empty outbox, so a failed send also means no pull in
// this pass.
Task<SyncReport> runPass() {
  SyncState& state = syncState();
  readOutbox();
  SyncReport report;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<PendingChange> unsent = takeUnsentChanges();
    // With 1200 unsent changes this makes three batches: 0 to 499, 500 to 999 and 1000 to 1199.
    for (std::size_t start = 0; start < unsent.size(); start += kBatchLimit) {
      std::size_t end = std::min(unsent.size(), start + kBatchLimit);
      state.outbox.push_back({batchKey(), {std::make_move_iterator(unsent.begin() + start),
                                           std::make_move_iterator(unsent.begin() + end)}});
    }
    // The changes were moved out, but the vector keeps its size, so this still tells whether the
    // outbox grew.
    if (!unsent.empty()) {
      bool kept = co_await writeOutbox();  // not in the if: g++ 12 miscompiles that
      if (!kept) host::log(host::LogLevel::Warning, "Changes kept in memory only: the device store refused them");
    }
    // Without a token the changes stay in the outbox, and a pass after sign-in sends them.
    if (state.outbox.empty() || session().token.empty()) break;
    bool sent = co_await sendOutbox(report);
    if (!sent) {  // not awaited in the if: g++ 12 miscompiles that
      report.onDeviceOnly = true;
      break;
    }
    if (!hasUnsentChanges()) break;
  }
  if (state.outbox.empty() && !session().token.empty()) {
    bool pulled = co_await pullChanges(report);
    report.upToDate = pulled;
    if (!pulled)
      host::log(host::LogLevel::Warning, "Changes of other devices not pulled: the shop server did not answer");
  }
  updateBadge(report);
  for (const auto& watcher : passWatchers()) watcher(report);
  co_return report;
}

void startWatching() {
  SyncState& state = syncState();
  if (state.watching) return;
  state.watching = true;
  host::onOnlineChange([](bool online) {
    if (online) syncSoon();
  });
  host::onWindowFocus([] { syncSoon(); });
}

}  // namespace

// The first caller drives the passes and the others queue. A queued caller is not given the
// running pass's report, because that pass may have taken the unsent changes before the caller's
// own were made.
Task<SyncReport> syncNow() {
  SyncState& state = syncState();
  if (state.running) {
    co_return co_await awaitCallback<SyncReport>(
        [](std::function<void(SyncReport)> done) { syncState().waiting.push_back(std::move(done)); });
  }
  state.running = true;
  SyncReport report = co_await runPass();
  while (!state.waiting.empty()) {
    // Emptied before the pass starts, so a request that arrives during it gets a further pass. Two
    // callers waiting now share this one.
    auto waiters = std::exchange(state.waiting, {});
    SyncReport next = co_await runPass();
    for (auto& waiter : waiters) waiter(next);
  }
  state.running = false;
  co_return report;
}

void syncSoon() {
  // The lambda captures nothing: the closure is gone after this statement, while its coroutine may
  // still be suspended.
  spawn([]() -> Task<void> {
    SyncReport report = co_await syncNow();
    for (const std::string& refusal : report.refusals) host::log(host::LogLevel::Error, refusal);
  }());
}

Task<std::int64_t> shopHead() {
  ApiRequest request;
  request.path = "/api/sync?shop=" + urlEncode(shopId()) + "&since=0&limit=0";
  request.token = session().token;
  request.noCache = true;
  ApiReply reply = co_await callServer(request);
  if (reply.ok() && reply.body.contains("head") && reply.body["head"].is_number_integer()) {
    auto head = reply.body["head"].get<std::int64_t>();
    // Not awaited, since the head just received is valid whether or not the device keeps it.
    host::localSet(syncPointKey(), std::to_string(head), [](bool ok) {
      if (!ok) host::log(host::LogLevel::Error, "Device store write failed: sync point");
    });
    co_return head;
  }
  json known = parseJson(host::localGet(syncPointKey()).value_or("0"));
  co_return known.is_number_integer() ? known.get<std::int64_t>() : 0;
}

// The order matters: the outbox is read and applied to the state before syncSoon starts a pass
// that may send it and pull over it. A second call replaces the timer instead of adding one.
void resumeSync(std::int64_t head) {
  setSyncPoint(head);
  readOutbox();
  for (const Batch& batch : syncState().outbox)
    for (const PendingChange& pending : batch.changes) applyToState(pending);
  startWatching();
  SyncState& state = syncState();
  if (state.timer) host::clearTimer(state.timer);
  state.timer = host::setRepeatingTimer(kPullEveryMs, [] {
    if (host::isOnline() && !session().token.empty()) syncSoon();
  });
  syncSoon();
}

void onSyncPass(std::function<void(const SyncReport&)> watcher) {
  passWatchers().push_back(std::move(watcher));
}

// Counts changes, not batches: batches of 500 and 20 give 520. Changes no pass has taken up yet
// are not included.
std::size_t outboxSize() {
  std::size_t count = 0;
  for (const Batch& batch : syncState().outbox) count += batch.changes.size();
  return count;
}

// Clash lines contain record names, so the text is escaped before it becomes markup. An empty text
// hides the badge.
void setOfflineSyncLabel(const std::string& text, const std::string& kind) {
  host::setHtml("syncBadge", escapeHtml(text));
  host::setAttribute("syncBadge", "data-kind", kind);
  host::setHidden("syncBadge", text.empty());
}

void resetSyncForTests() {
  // Cleared first, because the timer's id is lost once the state is replaced.
  if (syncState().timer) host::clearTimer(syncState().timer);
  syncState() = SyncState{};
}
