// server/store.cpp: the SQLite implementation of store.h. One connection in
// WAL mode with synchronous=FULL (a recorded sale must survive a power cut),
// foreign keys on and a busy timeout for other processes such as backups.
// One mutex serialises the connection's users, so a future multi-statement
// operation runs as a whole. Every statement binds its values. Tokens come
// from libsodium's generator; only their SHA-256 (hex) reaches the database,
// so a copy of the file signs nobody in.
#include "server/store.h"

#include <mutex>

#include <sodium.h>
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

// SQLITE_STATIC: every caller's text outlives its statement, so a value of
// tens of megabytes is not copied again.
void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty value is still text.
  sqlite3_bind_text64(statement, index, text.data() ? text.data() : "", text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// Runs a statement that returns no rows; the number of rows it changed.
int execute(Store& store, sqlite3_stmt* statement) {
  stepRow(store, statement);
  return sqlite3_changes(store.db);
}

std::string hex(const unsigned char* bytes, std::size_t length) {
  std::string text(length * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, length);
  text.pop_back();
  return text;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest, sizeof digest);
}

std::optional<std::string> textColumn(sqlite3_stmt* statement, int column) {
  auto text = sqlite3_column_text(statement, column);
  if (!text) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

}  // namespace

Result<StoreHandle> openStore(const std::string& path) {
  // Idempotent and thread-safe; here because every session function needs it.
  if (sodium_init() < 0) return Error{"Cannot initialise libsodium."};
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

std::optional<StoredValue> readValue(Store& store, const std::string& shopId, const std::string& key) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "SELECT value, version FROM kv WHERE shop_id = ?1 AND key = ?2");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, key);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return StoredValue{textColumn(statement.get(), 0).value_or(""), sqlite3_column_int64(statement.get(), 1)};
}

std::int64_t writeValue(Store& store, const std::string& shopId, const std::string& key, std::string_view value) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "INSERT INTO kv (shop_id, key, value, version) VALUES (?1, ?2, ?3, 1) "
                           "ON CONFLICT (shop_id, key) DO UPDATE SET value = excluded.value, version = kv.version + 1 "
                           "RETURNING version");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, key);
  bindText(statement.get(), 3, value);
  if (!stepRow(store, statement.get())) throw StoreFailure("A key-value write returned no version.");
  auto version = sqlite3_column_int64(statement.get(), 0);
  // Stepping to the end commits; a failed commit must throw, not pass as written.
  stepRow(store, statement.get());
  return version;
}

Result<void> createUser(Store& store, const std::string& shopId, const std::string& username, const std::string& role) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "INSERT INTO users (shop_id, username, role) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (shop_id, username) DO NOTHING");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, username);
  bindText(statement.get(), 3, role);
  if (execute(store, statement.get()) == 0)
    return Error{"There is already a user named " + username + " in this shop."};
  return {};
}

Result<std::string> createSession(Store& store, const std::string& shopId, const std::string& username,
                                  const std::string& expiresAt) {
  unsigned char secret[32];
  randombytes_buf(secret, sizeof secret);
  auto token = hex(secret, sizeof secret);
  auto tokenHash = sha256Hex(token);

  std::lock_guard lock(store.mutex);
  // Selecting the user makes "no such user" a row count, not a constraint error.
  auto statement = prepare(store,
                           "INSERT INTO sessions (token_hash, shop_id, username, expires_at) "
                           "SELECT ?1, shop_id, username, ?4 FROM users WHERE shop_id = ?2 AND username = ?3");
  bindText(statement.get(), 1, tokenHash);
  bindText(statement.get(), 2, shopId);
  bindText(statement.get(), 3, username);
  bindText(statement.get(), 4, expiresAt);
  if (execute(store, statement.get()) == 0) return Error{"There is no user named " + username + " in this shop."};
  return token;
}

std::optional<Caller> findSession(Store& store, const std::string& token, const std::string& now) {
  auto tokenHash = sha256Hex(token);
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT s.shop_id, s.username, u.role FROM sessions s "
                           "JOIN users u ON u.shop_id = s.shop_id AND u.username = s.username "
                           "WHERE s.token_hash = ?1 AND s.expires_at > ?2");
  bindText(statement.get(), 1, tokenHash);
  bindText(statement.get(), 2, now);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return Caller{textColumn(statement.get(), 0).value_or(""), textColumn(statement.get(), 1).value_or(""),
                textColumn(statement.get(), 2).value_or("")};
}
