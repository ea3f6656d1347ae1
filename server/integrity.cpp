// server/integrity.cpp: the checks of integrity.h. A record's identity is its
// canonical JSON text (nlohmann keeps object keys sorted), so the multiset
// comparison is one hash map over the new list: linear in the collection,
// which matters for a journal of 150,000 entries.
#include "server/integrity.h"

#include <unordered_map>

#include "core/access_policy.h"
#include "core/json.h"

using nlohmann::json;

namespace {

// Decides whether a collection write is accepted as sent, replaced by a merged list or refused.
// writeIsGuarded tells which writes need the check; decideGuardedWrite tests the body's shape,
// then applies the collection's rule. The list rules turn records into text, count equal texts and
// use up one count per match. Nothing is kept between calls, so a decision holds only for the
// stored value it was given.
constexpr std::string_view saleSyncFields[] = {"syncStatus", "serverSerialNo"};

// A key without the prefix comes back whole. The result is a view into key and must not outlive
// its text.
std::string_view collectionOf(std::string_view key) {
  constexpr std::string_view prefix = "tavoni:";
  return key.starts_with(prefix) ? key.substr(prefix.size()) : key;
}

bool mayChangeEverything(std::string_view role) { return role == "Admin" || role == "Manager"; }

// Removes the fields from a copy, at the top level only: a sale {"id":1,"syncStatus":"x"} compares
// as {"id":1}.
std::string canonical(const json& record, std::span<const std::string_view> mutableFields) {
  if (mutableFields.empty() || !record.is_object()) return record.dump();
  json kept = record;
  for (auto field : mutableFields) kept.erase(std::string(field));
  return kept.dump();
}

std::unordered_map<std::string, int> countRecords(const json& list, std::span<const std::string_view> mutableFields) {
  std::unordered_map<std::string, int> counts;
  for (const auto& record : list) ++counts[canonical(record, mutableFields)];
  return counts;
}

// The fallback also sets the expected type: a stored object where a list is due is read as the
// empty list.
json parsedOr(std::optional<std::string_view> text, json fallback) {
  if (!text) return fallback;
  json value = parseJson(*text);
  return value.type() == fallback.type() ? value : fallback;
}

WriteDecision refuse(int status, std::string error) { return {status, std::move(error), std::nullopt}; }

// Only keys starting with "next" (the document counters) may differ.
bool changesOnlyCounters(const json& stored, const json& incoming) {
  auto sameOutsideCounters = [](const json& from, const json& to) {
    for (const auto& [key, value] : from.items())
      if (!key.starts_with("next") && (!to.contains(key) || to.at(key) != value)) return false;
    return true;
  };
  // Both directions are needed: the first finds settings removed or changed, the second finds
  // settings added.
  return sameOutsideCounters(stored, incoming) && sameOutsideCounters(incoming, stored);
}

}  // namespace

bool writeIsGuarded(std::string_view role, std::string_view key) {
  auto collection = collectionOf(key);
  if (collection == "journal") return true;
  return !mayChangeEverything(role) && (collection == "settings" || collection == "sales" || collection == "stockLog");
}

// Extra incoming records and a new order are accepted. With stored [A, A] and incoming [A, B], the
// first A uses up the only count and the second fails.
bool keepsEveryRecord(const json& stored, const json& incoming, std::span<const std::string_view> mutableFields) {
  auto available = countRecords(incoming, mutableFields);
  for (const auto& record : stored) {
    auto found = available.find(canonical(record, mutableFields));
    if (found == available.end() || found->second == 0) return false;
    --found->second;
  }
  return true;
}

// Stored [A, B] and incoming [A, A, C] give [A, B, A, C]. Sending the same list again adds
// nothing.
json appendRecordsNotHeld(json stored, const json& incoming) {
  auto held = countRecords(stored, {});
  for (const auto& record : incoming) {
    auto found = held.find(record.dump());
    if (found != held.end() && found->second > 0) {
      --found->second;
    } else {
      stored.push_back(record);
    }
  }
  return stored;
}

WriteDecision decideGuardedWrite(std::string_view role, std::string_view key, std::optional<std::string_view> stored,
                                 std::string_view body) {
  auto collection = collectionOf(key);
  json incoming = parseJson(body);
  bool isSettings = collection == "settings";
  if (isSettings ? !incoming.is_object() : !incoming.is_array())
    return refuse(400, "The " + std::string(collection) + " collection must be sent as a JSON " +
                           (isSettings ? "object." : "list."));
  json before = parsedOr(stored, isSettings ? json::object() : json::array());

  if (collection == "journal") {
    // Such a role sends a list without the entries it cannot see, which the check below would take
    // for removals.
    if (!roleCanReadKey(role, key)) return {200, "", appendRecordsNotHeld(std::move(before), incoming).dump()};
    if (!keepsEveryRecord(before, incoming)) return refuse(409, "Journal entries cannot be changed or removed.");
    return {};
  }
  // Stands after the journal branch, so Admin and Manager are still bound by the journal rule.
  if (mayChangeEverything(role)) return {};
  if (isSettings && !changesOnlyCounters(before, incoming))
    return refuse(403, "Your role may change only the document counters (the settings starting with \"next\").");
  if (collection == "sales" && !keepsEveryRecord(before, incoming, saleSyncFields))
    return refuse(403, "Your role may only add sales; a recorded sale may change only its sync status and server "
                       "serial number.");
  if (collection == "stockLog" && !keepsEveryRecord(before, incoming))
    return refuse(403, "Your role may only add stock movements, never change or remove one.");
  // An empty decision means status 200 with no replacement: the body is stored as sent.
  return {};
}
