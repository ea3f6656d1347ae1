// server/integrity.h: what a collection write must keep beyond the role
// table of core/access_policy.h, decided over the stored and the new value of
// the key ("tavoni:{collection}", whole collections as JSON text). Pure: the
// route in routes_kv.cpp reads the stored value and writes the outcome.
//   - journal: append-only for everyone; a role that may write it but not
//     read it never saw the stored list, so its write is merged as an append.
//   - settings, sales, stockLog: for roles other than Admin and Manager,
//     counters only, and records added only (a sale may change its sync
//     status and server serial number, which the sync itself sets).
// Records are compared by their JSON value (key order aside) as multisets.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Whether a write of `key` by `role` is checked against the stored value.
bool writeIsGuarded(std::string_view role, std::string_view key);

struct WriteDecision {
  int status = 200;                        // 400, 403 or 409 when refused
  std::string error;                       // the sentence shown, when refused
  std::optional<std::string> replacement;  // stored instead of the body (the merged journal)
  bool refused() const { return status != 200; }
};

// The outcome of `role` writing `body` over `stored` (nothing when the key was
// never written; a stored value that does not parse counts as empty). Refuses
// 400 a body that is not the collection's JSON shape, 409 a journal write that
// drops or changes an entry, 403 a write outside the role's integrity rules.
WriteDecision decideGuardedWrite(std::string_view role, std::string_view key, std::optional<std::string_view> stored,
                                 std::string_view body);

// Whether every record of `stored` appears in `incoming`, once per time it
// is stored, equal once the `mutableFields` of both are set aside.
bool keepsEveryRecord(const nlohmann::json& stored, const nlohmann::json& incoming,
                      std::span<const std::string_view> mutableFields = {});

// `stored` followed by the records of `incoming` that it does not hold (each
// stored record absorbs one equal incoming record).
nlohmann::json appendRecordsNotHeld(nlohmann::json stored, const nlohmann::json& incoming);
