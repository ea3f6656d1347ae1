// core/storage.cpp: the tiers of core/storage.h.
#include "core/storage.h"

#include <map>

#include "core/access_policy.h"
#include "core/collections.h"
#include "core/json.h"
#include "core/launch.h"
#include "core/server_client.h"
#include "core/session.h"
#include "platform/host.h"

namespace {

bool kvInUse = true;

// The version of each collection the server last confirmed.
std::map<std::string, long long> knownVersions;

void knowServerVersion(const std::string& key, const json& replyBody) {
  if (!findCollection(key) || !replyBody.contains("version") || !replyBody["version"].is_number_integer()) return;
  knownVersions[key] = replyBody["version"].get<long long>();
}

std::string unsyncedKey() { return "shop:" + shopId() + ":tavoni-unsynced"; }

json unsyncedKeys() {
  json keys = parseJson(host::localGet(unsyncedKey()).value_or("[]"));
  return keys.is_array() ? keys : json::array();
}

bool isUnsynced(const std::string& key) {
  for (const auto& entry : unsyncedKeys())
    if (entry == key) return true;
  return false;
}

void markUnsynced(const std::string& key, bool unsynced) {
  json keys = json::array();
  for (const auto& entry : unsyncedKeys())
    if (entry != key) keys.push_back(entry);
  if (unsynced) keys.push_back(key);
  host::localSet(unsyncedKey(), keys.dump(), [](bool ok) {
    if (!ok) host::log(host::LogLevel::Error, "Device store write failed: unsynced marks");
  });
}

std::string kvPath(const std::string& key) {
  return "/api/kv?shop=" + urlEncode(shopId()) + "&key=" + urlEncode(key);
}

ApiRequest kvRequest(const char* method, const std::string& key) {
  ApiRequest request;
  request.method = method;
  request.path = kvPath(key);
  request.token = session().token;
  return request;
}

// Only a server that cannot be reached, or fails on its side, leaves a write
// to retry; a refusal (401, 403, 413) is final for this value.
bool serverUnreachable(int status) { return status == 0 || status >= 500; }

std::string forDevice(const std::string& key, const std::string& value) {
  return key == "tavoni:users" ? usersForDevice(value) : value;
}

Task<bool> writeMirror(const std::string& key, const std::string& value) {
  bool ok = co_await awaitCallback<bool>([&](std::function<void(bool)> done) {
    host::localSet(mirrorKey(key), forDevice(key, value), std::move(done));
  });
  if (!ok) host::log(host::LogLevel::Error, "Device store write failed: " + key);
  co_return ok;
}

// Sends the device's unsynced copy; true when the server took it.
Task<bool> pushUnsynced(const std::string& key, const std::string& value) {
  ApiRequest request = kvRequest("PUT", key);
  request.body = value;
  ApiReply reply = co_await callServer(request);
  if (reply.status == 404) kvInUse = false;
  if (reply.ok()) markUnsynced(key, false);
  co_return reply.ok();
}

}  // namespace

std::string mirrorKey(const std::string& key) { return "shop:" + shopId() + ":" + key; }
bool kvAvailable() { return kvInUse; }
void resetStorageForTests() {
  kvInUse = true;
  knownVersions.clear();
}

std::string usersForDevice(const std::string& usersJson) {
  json users = parseJson(usersJson);
  if (!users.is_array()) return usersJson.empty() ? usersJson : "[]";
  json kept = json::array();
  for (const auto& user : users)
    if (user.is_object()) kept.push_back({{"username", text(user, "username")}, {"role", text(user, "role")}});
  return kept.dump();
}

Task<StorageRead> storageGet(std::string key) {
  // A collection the role may not read is, for this role, simply not there.
  if (!roleCanReadKey(activeRole(), key)) co_return StorageRead{std::nullopt, true};
  std::optional<std::string> mirror = host::localGet(mirrorKey(key));
  if (kvInUse) {
    // Work done on this device while the server was away comes first.
    if (mirror && isUnsynced(key)) {
      co_await pushUnsynced(key, *mirror);
      co_return StorageRead{mirror, true};
    }
    ApiReply reply = co_await callServer(kvRequest("GET", key));
    if (reply.ok() && reply.body.is_object()) {
      const json& value = reply.body.contains("value") ? reply.body["value"] : json();
      if (value.is_null()) co_return StorageRead{std::nullopt, true};
      std::string stored = value.is_string() ? value.get<std::string>() : value.dump();
      knowServerVersion(key, reply.body);
      co_await writeMirror(key, stored);
      co_return StorageRead{stored, true};
    }
    if (reply.status == 404) kvInUse = false;
  }
  // The server is off (certain: the device is the store) or unreachable
  // (certain only if the device holds a copy).
  co_return StorageRead{mirror, !kvInUse || mirror.has_value()};
}

Task<Stored> storageSet(std::string key, std::string value) {
  if (!roleCanWriteKey(activeRole(), key)) co_return Stored::Nowhere;  // not even on this device
  bool onDevice = co_await writeMirror(key, value);
  if (!kvInUse) co_return onDevice ? Stored::OnDeviceOnly : Stored::Nowhere;

  ApiRequest request = kvRequest("PUT", key);
  request.body = value;
  auto known = knownVersions.find(key);
  if (known != knownVersions.end() && known->second > 0) request.ifMatch = std::to_string(known->second);
  ApiReply reply = co_await callServer(request);
  if (reply.ok()) {
    if (isUnsynced(key)) markUnsynced(key, false);
    knowServerVersion(key, reply.body);
    co_return Stored::OnServer;
  }
  if (reply.status == 409) co_return Stored::Conflicted;
  if (reply.status == 404) kvInUse = false;
  else if (onDevice && serverUnreachable(reply.status)) markUnsynced(key, true);
  co_return onDevice ? Stored::OnDeviceOnly : Stored::Nowhere;
}
