// server/store.h: the shop server's storage, as a narrow set of free functions
// over an opaque Store. The embedded implementation is one SQLite connection
// (store.cpp) guarded by a mutex, so every function may be called from any
// request thread; a server database could sit behind the same functions.
// The schema's history lives in migrations.cpp. Expected outcomes (no such
// shop) are values; a failure of the database itself (disk, corruption)
// throws StoreFailure, which the route's catch answers with a 500. Session
// tokens exist only in the caller's hands: the store keeps their SHA-256.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/result.h"

struct Store;
struct StoreCloser {
  void operator()(Store* store) const noexcept;
};
using StoreHandle = std::unique_ptr<Store, StoreCloser>;

struct StoreFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the database at `path` (":memory:" for a private in-memory one),
// creating it if missing, and applies the pending schema migrations (and
// initialises libsodium, which the session functions use). Refuses
// a database written by a newer program, leaving it untouched. The error
// names the file and the reason.
Result<StoreHandle> openStore(const std::string& path);

// The number of schema migrations applied to the database.
int schemaVersion(Store& store);

// A shop's public profile: what anyone may see without signing in.
struct PublicShop {
  std::optional<std::string> name, businessType, slug, logo;
};

std::optional<PublicShop> findPublicShop(Store& store, const std::string& shopId);

// A key's stored text and the number of times the key has been written.
struct StoredValue {
  std::string value;
  std::int64_t version = 0;
};

// The value under (shop, key), or nothing if that key was never written.
std::optional<StoredValue> readValue(Store& store, const std::string& shopId, const std::string& key);

// Replaces the value under (shop, key) byte for byte and returns the key's new
// version: 1 for its first write, one more than the last otherwise. One
// statement, so concurrent writers of a key each get a version of their own.
std::int64_t writeValue(Store& store, const std::string& shopId, const std::string& key, std::string_view value);

// A signed-in user, as the session check sees them.
struct Caller {
  std::string shop, username, role;
};

// Refuses a username already taken in that shop; nothing changes then.
Result<void> createUser(Store& store, const std::string& shopId, const std::string& username, const std::string& role);

// Opens a session for an existing user until `expiresAt` (ISO-8601 UTC with
// milliseconds, as isoUtcNow writes it) and returns its token: 32 random
// bytes in hex, stored only as its SHA-256. Refuses an unknown user.
Result<std::string> createSession(Store& store, const std::string& shopId, const std::string& username,
                                  const std::string& expiresAt);

// The user a token signs in, with their role as it is now; nothing for an
// unknown token or a session whose expiry is not after `now` (same format as
// expiresAt, so the two compare as text).
std::optional<Caller> findSession(Store& store, const std::string& token, const std::string& now);
