// tests/core/fake_shop_server.h: a small in-memory shop server for native
// tests: the key-value store per (shop, key), the record protocol
// (/api/sync) over the same values, judged by the records' real rules,
// public shop profiles, and canned replies for any other path. Switch it off
// to simulate a network failure, or make the key-value store answer 404.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "core/address.h"
#include "core/changes.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/sync.h"
#include "core/json.h"
#include "core/records.h"
#include "platform/native/native_host.h"

struct FakeShopServer {
  std::map<std::pair<std::string, std::string>, std::string> kv;  // (shop, key) -> value
  std::map<std::string, host::HttpResponse> replies;              // path without query -> reply
  bool reachable = true;
  bool kvMissing = false;  // answer 404 on /api/kv
  int kvPuts = 0;
  std::vector<json> syncBatches;  // the bodies of POST /api/sync, in order
  // Collection -> reason: every change to it is refused, as a store check
  // needing the shop's other records would refuse it.
  std::map<std::string, std::string> refusals;

  // Records of a collection, seeded from its key-value text when first
  // touched; every change is written back to that text.
  struct Row {
    std::string id;
    StoredRecord record;
  };
  std::map<std::string, std::vector<Row>> records;  // "shop\ncollection" -> rows in order
  std::int64_t seq = 1;  // what was stored before the first change is at 1

  std::vector<Row>& rowsOf(const std::string& shop, const std::string& collection) {
    auto [found, fresh] = records.try_emplace(shop + "\n" + collection);
    if (fresh) {
      const CollectionDef* def = findCollection(collection);
      auto stored = kv.find({shop, "tavoni:" + collection});
      if (def && stored != kv.end())
        if (auto split = splitCollection(*def, parseJson(stored->second)))
          for (Record& record : *split) found->second.push_back({record.id, {record.body, 1, false, 1}});
    }
    return found->second;
  }

  Row* rowOf(std::vector<Row>& rows, const std::string& id) {
    for (Row& row : rows)
      if (row.id == id) return &row;
    return nullptr;
  }

  void writeBack(const std::string& shop, const std::string& collection) {
    std::vector<Record> live;
    for (const Row& row : rowsOf(shop, collection))
      if (!row.record.deleted) live.push_back({row.id, row.record.body});
    kv[{shop, "tavoni:" + collection}] = assembleCollection(*findCollection(collection), live).dump();
  }

  // Another device's change of one record (null: removed), at a new sequence.
  void changeRecord(const std::string& shop, const std::string& collection, const std::string& id, json body) {
    auto& rows = rowsOf(shop, collection);
    Row* row = rowOf(rows, id);
    if (!row) row = &rows.emplace_back(Row{id, {}});
    row->record = {body, row->record.version + 1, body.is_null(), ++seq};
    writeBack(shop, collection);
  }

  host::HttpResponse postSync(const host::HttpRequest& request) {
    json batch = parseJson(request.body);
    syncBatches.push_back(batch);
    std::string shop = text(batch, "shop");
    json results = json::array();
    for (const json& item : batch["changes"]) {
      static const std::map<std::string, ChangeOp> ops = {
          {"add", ChangeOp::Add}, {"put", ChangeOp::Put}, {"delete", ChangeOp::Delete}, {"stock", ChangeOp::Stock}};
      RecordChange change{text(item, "collection"), text(item, "id"), ops.at(text(item, "op")),
                          item.value("body", json()), 0, num(item, "quantity"),
                          static_cast<std::int64_t>(num(item, "base_seq")), session().username};
      auto& rows = rowsOf(shop, change.collection);
      Row* row = rowOf(rows, change.id);
      ChangeDecision decision = decideChange(*findCollection(change.collection), session().role, change,
                                             row ? &row->record : nullptr);
      if (auto refused = refusals.find(change.collection); refused != refusals.end())
        decision = {Verdict::Refused, nullptr, refused->second, 409};
      json result = {{"collection", change.collection}, {"id", change.id}};
      if (decision.verdict == Verdict::Apply) {
        if (!row) row = &rows.emplace_back(Row{change.id, {}});
        row->record = {decision.body, row->record.version + 1, decision.body.is_null(), ++seq};
        writeBack(shop, change.collection);
        result["status"] = "applied";
        result["seq"] = seq;
      } else if (decision.verdict == Verdict::Conflict) {
        result["status"] = "conflict";
        result["current"] = decision.body;
        result["seq"] = row ? row->record.seq : 0;
      } else {
        result["status"] = decision.verdict == Verdict::Unchanged ? "unchanged" : "refused";
        result["reason"] = decision.reason;
      }
      results.push_back(std::move(result));
    }
    return {200, json{{"ok", true}, {"results", std::move(results)}}.dump()};
  }

  host::HttpResponse getSync(const host::HttpRequest& request) {
    std::string shop = queryParameter(request.url, "shop").value_or("");
    std::int64_t since = std::stoll(queryParameter(request.url, "since").value_or("0"));
    json changes = json::array();
    std::vector<std::pair<std::int64_t, json>> changed;
    for (auto& [key, rows] : records) {
      if (!key.starts_with(shop + "\n")) continue;
      std::string collection = key.substr(shop.size() + 1);
      for (const Row& row : rows) {
        if (row.record.seq <= since) continue;
        json change = {{"collection", collection}, {"id", row.id}, {"seq", row.record.seq}};
        if (row.record.deleted) change["deleted"] = true;
        else change["body"] = row.record.body;
        changed.emplace_back(row.record.seq, std::move(change));
      }
    }
    std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (queryParameter(request.url, "limit").value_or("") != "0")
      for (auto& [at, change] : changed) changes.push_back(std::move(change));
    return {200, json{{"changes", changes}, {"next", changes.empty() ? since : seq}, {"more", false}, {"head", seq}}
                     .dump()};
  }

  // The page holds what the server holds up to now.
  void install(int latencyMs = 0) {
    setSyncPoint(seq);
    nativehost::setHttpHandler([this](const host::HttpRequest& request) { return answer(request); }, latencyMs);
  }

  host::HttpResponse answer(const host::HttpRequest& request) {
    if (!reachable) return {};
    std::string path = request.url.substr(0, request.url.find('?'));
    if (path == "/api/kv") {
      if (kvMissing) return {404, R"({"error":"Not found"})"};
      auto id = std::make_pair(queryParameter(request.url, "shop").value_or(""),
                               queryParameter(request.url, "key").value_or(""));
      if (request.method == "PUT") {
        ++kvPuts;
        kv[id] = request.body;
        return {200, "{}"};
      }
      auto found = kv.find(id);
      return {200, json{{"value", found == kv.end() ? json() : json(found->second)}}.dump()};
    }
    if (path == "/api/sync" && !kvMissing) return request.method == "POST" ? postSync(request) : getSync(request);
    auto canned = replies.find(path);
    if (canned != replies.end()) return canned->second;
    return {404, R"({"error":"Not found"})"};
  }
};

// A page freshly loaded at `address`: a new host, the launch resolved, no
// storage switch-off, the initial shop state, and `signedIn` as the session.
inline void loadFreshPage(const std::string& address, Session signedIn = {}) {
  nativehost::reset();
  nativehost::setPageAddress(address);
  resolveLaunch();
  resetStorageForTests();
  resetStateForTests();
  resetSyncForTests();
  session() = std::move(signedIn);
}
