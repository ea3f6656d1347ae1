// server/store.h: the shop server's storage, as a narrow set of free functions
// over an opaque Store. The embedded implementation is one SQLite connection
// (store.cpp) guarded by a mutex, so every function may be called from any
// request thread; a server database could sit behind the same functions.
// The schema's history lives in migrations.cpp. Expected outcomes (no such
// shop) are values; a failure of the database itself (disk, corruption)
// throws StoreFailure, which the route's catch answers with a 500.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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
// creating it if missing, and applies the pending schema migrations. Refuses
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
