// server/store.cpp: the SQLite implementation of store.h. One connection in
// WAL mode with synchronous=FULL (a recorded sale must survive a power cut),
// foreign keys on and a busy timeout for other processes such as backups.
// One mutex serialises the connection's users, so a future multi-statement
// operation runs as a whole. Every statement binds its values.
#include "server/store.h"

#include <mutex>

#include <sqlite3.h>

#include "server/migrations.h"

struct Store {
  sqlite3* db = nullptr;
  std::mutex mutex;
};

void StoreCloser::operator()(Store* store) const noexcept {
  sqlite3_close_v2(store->db);
  delete store;
}

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement prepare(Store& store, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(store.db, sql, -1, &statement, nullptr) != SQLITE_OK)
    throw StoreFailure(std::string("Cannot prepare a query: ") + sqlite3_errmsg(store.db));
  return Statement(statement, &sqlite3_finalize);
}

// SQLITE_ROW or SQLITE_DONE; anything else is a failure of the database.
bool stepRow(Store& store, sqlite3_stmt* statement) {
  int status = sqlite3_step(statement);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  throw StoreFailure(std::string("Query failed: ") + sqlite3_errmsg(store.db));
}

std::optional<std::string> textColumn(sqlite3_stmt* statement, int column) {
  auto text = sqlite3_column_text(statement, column);
  if (!text) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

}  // namespace

Result<StoreHandle> openStore(const std::string& path) {
  StoreHandle store(new Store);
  auto fail = [&](const std::string& reason) { return Error{"Cannot open the database " + path + ": " + reason}; };
  if (sqlite3_open_v2(path.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return fail(std::string(store->db ? sqlite3_errmsg(store->db) : "out of memory") + ".");
  sqlite3_busy_timeout(store->db, 5000);
  char* message = nullptr;
  if (sqlite3_exec(store->db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;",
                   nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(store->db);
    sqlite3_free(message);
    return fail(reason + ".");
  }
  if (auto migrated = migrate(store->db, schemaMigrations()); !migrated) return fail(migrated.error().message);
  return store;
}

int schemaVersion(Store& store) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "PRAGMA user_version");
  return stepRow(store, statement.get()) ? sqlite3_column_int(statement.get(), 0) : 0;
}

std::optional<PublicShop> findPublicShop(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "SELECT name, business_type, slug, logo FROM shops WHERE id = ?1");
  sqlite3_bind_text(statement.get(), 1, shopId.data(), int(shopId.size()), SQLITE_TRANSIENT);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return PublicShop{textColumn(statement.get(), 0), textColumn(statement.get(), 1), textColumn(statement.get(), 2),
                    textColumn(statement.get(), 3)};
}
