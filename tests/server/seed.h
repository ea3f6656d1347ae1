// tests/server/seed.h: users written straight into a store, before a test
// starts the server on it or in-process. Each password is hashed once per
// test binary: an argon2id hash costs about a tenth of a second.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/credentials.h"
#include "server/store.h"

inline std::string cachedPasswordHash(const std::string& password) {
  static std::mutex mutex;
  static std::map<std::string, std::string> hashes;
  std::lock_guard lock(mutex);
  auto [entry, added] = hashes.try_emplace(password);
  if (added) entry->second = hashPassword(password);
  return entry->second;
}

// A user of `shop`; without a password, one that only a test-made session
// signs in.
inline NewUser seededUser(const std::string& shop, const std::string& username, const std::string& role,
                          const std::string& password = "", std::optional<std::string> phone = std::nullopt,
                          std::optional<std::string> email = std::nullopt) {
  return NewUser{shop, username, role, password.empty() ? "" : cachedPasswordHash(password),
                 std::move(phone), std::move(email)};
}
