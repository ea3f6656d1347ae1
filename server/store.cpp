// server/store.cpp: the SQLite implementation of store.h. One connection in
// WAL mode with synchronous=FULL (a recorded sale must survive a power cut),
// foreign keys on and a busy timeout for other processes such as backups.
// One mutex serialises the connection's users, so a future multi-statement
// operation runs as a whole. Every statement binds its values. Tokens come
// from libsodium's generator; only their SHA-256 (hex) reaches the database,
// so a copy of the file signs nobody in; the file and its -wal and -shm are
// readable by the server's user only. The helpers that the other store
// files share (statements, transactions, locked key-value reads and writes)
// are declared in sqlite_store.h.
#include "server/store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/migrations.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"
#include "server/users.h"

// Idle statements must be finalized before the connection closes, because sqlite3_close_v2 keeps a
// connection alive for as long as statements on it remain. A null db is harmless here, so a handle
// dropped by openStore before the database was opened is released the same way.
void StoreCloser::operator()(Store* store) const noexcept {
  for (auto& [sql, statement] : store->idleStatements) sqlite3_finalize(statement);
  sqlite3_close_v2(store->db);
  delete store;
}

namespace sqlite_store {

// Runs when a Statement goes out of scope and puts it back for prepare to reuse. It changes
// idleStatements, so the mutex must still be held; declaring the lock before the statement ensures
// that, since locals are destroyed in reverse order.
void StatementReturn::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_reset(statement);
  // The bindings point at the caller's memory (see SQLITE_STATIC in bindText), so they are cleared
  // before the statement is kept beyond that caller.
  sqlite3_clear_bindings(statement);
  // The pool keeps one idle statement per SQL text. If two with the same text were in use at once,
  // the first one returned is kept and the second is finalized.
  if (!store->idleStatements.try_emplace(sqlite3_sql(statement), statement).second) sqlite3_finalize(statement);
}

// Hands out an idle statement with the same SQL, or compiles a new one. The caller must hold the
// mutex, since both the pool and the connection are shared.
Statement prepare(Store& store, const char* sql) {
  if (auto idle = store.idleStatements.find(sql); idle != store.idleStatements.end()) {
    sqlite3_stmt* statement = idle->second;
    // Taken out of the pool while in use, so a nested call with the same SQL gets a statement of
    // its own instead of resetting this one in the middle of its rows.
    store.idleStatements.erase(idle);
    return Statement(statement, StatementReturn{&store});
  }
  sqlite3_stmt* statement = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for a long time, as the pool
  // does, so it avoids its short-lived lookaside memory.
  if (sqlite3_prepare_v3(store.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
    throw StoreFailure(std::string("Cannot prepare a query: ") + sqlite3_errmsg(store.db));
  return Statement(statement, StatementReturn{&store});
}

// True means a row is ready to read, false that the statement has run to its end. Every other
// status throws, including a database still busy after the timeout, so callers never mistake a
// failure for "no row".
bool stepRow(Store& store, sqlite3_stmt* statement) {
  int status = sqlite3_step(statement);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  throw StoreFailure(std::string("Query failed: ") + sqlite3_errmsg(store.db));
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must stay alive and
// unchanged until the statement has been stepped for the last time. Do not pass a temporary that
// dies at the end of the bind call.
void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty value is still text.
  sqlite3_bind_text64(statement, index, text.data() ? text.data() : "", text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void bindOptional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (text) {
    bindText(statement, index, *text);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

// The same lifetime rule as bindText applies: the bytes are not copied. Empty input becomes a
// zero-length blob and not NULL.
void bindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) {
  sqlite3_bind_blob64(statement, index, bytes.data() ? bytes.data() : "", bytes.size(), SQLITE_STATIC);
}

// For statements that return no rows: a single step runs them to the end. The count belongs to the
// connection's latest insert, update or delete, so it must be read before the mutex is released.
// An insert skipped by DO NOTHING counts as 0.
int execute(Store& store, sqlite3_stmt* statement) {
  stepRow(store, statement);
  return sqlite3_changes(store.db);
}

// Runs fixed SQL without parameters and outside the statement pool, such as the savepoint commands
// of commitGroup.
void executeSql(Store& store, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(store.db, sql, nullptr, nullptr, &message) == SQLITE_OK) return;
  // The message is copied before it is freed. It can be null even after a failure, in which case
  // the connection's own error text is used.
  std::string reason = message ? message : sqlite3_errmsg(store.db);
  sqlite3_free(message);
  throw StoreFailure("Statement failed: " + reason);
}

namespace {

// Runs the works of a group in one transaction, so they share a single synced commit. A savepoint
// around each keeps them independent: if A returns true, B throws and C returns false, A's changes
// are committed, B's caller gets its exception, and C's changes are undone without an error.
void commitGroup(Store& store, const std::vector<GroupedWrite*>& group) {
  std::lock_guard lock(store.mutex);
  try {
    Transaction transaction(store);
    for (GroupedWrite* write : group) {
      executeSql(store, "SAVEPOINT grouped_write");
      // Stays false when the work throws, so an exception and a refusal are undone by the same
      // path.
      bool stands = false;
      try {
        stands = (*write->work)();
      } catch (...) {
        // Caught here and kept for the caller that owns the work, so that one failing write does
        // not stop the rest of the group.
        write->failure = std::current_exception();
      }
      if (!stands) executeSql(store, "ROLLBACK TO grouped_write");
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so the release is needed in
      // both cases; otherwise savepoints would pile up inside the transaction.
      executeSql(store, "RELEASE grouped_write");
    }
    transaction.commit();
  } catch (...) {
    // Reached when a savepoint command or the commit itself fails. Nothing of the group is then
    // stored, so each write without an error of its own receives this one, including those whose
    // work had succeeded.
    for (GroupedWrite* write : group)
      if (!write->failure) write->failure = std::current_exception();
  }
}

}  // namespace

// Runs work inside a transaction that may be shared with other callers, and returns once that
// transaction has ended. The work may run on another caller's thread with the store's mutex
// already held, so it should use the Locked functions, and the caller must not hold that mutex. A
// false result undoes the work but is not reported here; the work has to pass on its own reason.
void runGrouped(Store& store, const std::function<bool()>& work) {
  GroupedWrite mine{&work, nullptr, false};
  auto& grouped = store.grouped;
  std::unique_lock lock(grouped.mutex);
  // The queue holds a pointer to this stack frame. That works because the function does not go on
  // until finished is set, which happens after the group has been processed.
  grouped.waiting.push_back(&mine);
  // Whoever finds no commit under way takes everything waiting, its own
  // work included, and commits it; the others wait for their turn.
  while (!mine.finished) {
    // While one group commits, new arrivals gather in waiting and form the next one. If A is
    // committing when B and C arrive, B may wake first and commit both; C then finds itself
    // finished and leaves the loop.
    if (grouped.committing) {
      grouped.finished.wait(lock);
      continue;
    }
    grouped.committing = true;
    std::vector<GroupedWrite*> group;
    // The swap empties the queue in one step, so writes that arrive from now on belong to the next
    // group.
    group.swap(grouped.waiting);
    // Released during the slow commit so that other threads can join the queue; holding it would
    // make every group a group of one.
    lock.unlock();
    commitGroup(store, group);
    lock.lock();
    // Set under the lock, because the waiting threads read it under the lock. Once it is set and
    // the lock is released, an owner may return and its GroupedWrite is gone, so the group must
    // not be touched after that.
    for (GroupedWrite* write : group) write->finished = true;
    grouped.committing = false;
    // All are woken, since both the owners of finished writes and one thread to lead the next
    // group may be waiting.
    grouped.finished.notify_all();
  }
  // Each caller gets its error on its own thread, whichever thread ran the work.
  if (mine.failure) std::rethrow_exception(mine.failure);
}

// Keeps SQL NULL (nullopt) apart from an empty text. The text is fetched before its length,
// because the fetch may convert the value and the byte count must describe the converted form.
// Using the length also preserves embedded zero bytes.
std::optional<std::string> textColumn(sqlite3_stmt* statement, int column) {
  auto text = sqlite3_column_text(statement, column);
  if (!text) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
// an empty string here.
std::string blobColumn(sqlite3_stmt* statement, int column) {
  auto bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes ? std::string(bytes, sqlite3_column_bytes(statement, column)) : std::string();
}

// Two characters per byte, so 32 bytes give 64 characters. sodium_bin2hex also writes a
// terminating zero, which is why the buffer is one longer and the last character is dropped
// afterwards.
std::string hex(const unsigned char* bytes, std::size_t length) {
  std::string text(length * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, length);
  text.pop_back();
  return text;
}

// Returns 64 hexadecimal characters. For session tokens the input is the token's hexadecimal text,
// not the random bytes behind it; creation and lookup must hash the same form or no session would
// be found.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest, sizeof digest);
}

// For a caller that already holds the mutex. A missing key gives nullopt, while a stored NULL
// reads as an empty value with its version.
std::optional<StoredValue> readValueLocked(Store& store, const std::string& shopId, const std::string& key) {
  auto statement = prepare(store, "SELECT value, version FROM kv WHERE shop_id = ?1 AND key = ?2");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, key);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return StoredValue{textColumn(statement.get(), 0).value_or(""), sqlite3_column_int64(statement.get(), 1)};
}

// Writes unconditionally, for a caller that holds the mutex. A new key starts at version 1 and
// each overwrite adds one, so a second write to the same key returns 2. Writers that must not
// overwrite someone else's change use writeValueIfVersion.
std::int64_t writeValueLocked(Store& store, const std::string& shopId, const std::string& key, std::string_view value) {
  auto statement = prepare(store,
                           "INSERT INTO kv (shop_id, key, value, version) VALUES (?1, ?2, ?3, 1) "
                           "ON CONFLICT (shop_id, key) DO UPDATE SET value = excluded.value, version = kv.version + 1 "
                           "RETURNING version");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, key);
  bindText(statement.get(), 3, value);
  if (!stepRow(store, statement.get())) throw StoreFailure("A key-value write returned no version.");
  // Copied now, because the next step leaves the row and its columns can no longer be read.
  auto version = sqlite3_column_int64(statement.get(), 0);
  // Stepping to the end commits; a failed commit must throw, not pass as written.
  stepRow(store, statement.get());
  return version;
}

}  // namespace sqlite_store

using namespace sqlite_store;

namespace {

// createUser's work, for a caller that holds the mutex.
Result<void> insertUser(Store& store, const NewUser& user) {
  // One query finds a clash on any of the three fields and tells which it was. A missing phone or
  // e-mail is bound as NULL, and comparing with NULL is never true, so users without one do not
  // clash. Names are compared without regard to ASCII case: "Ann" blocks "ann". The sort puts a
  // name clash first when different users clash on different fields.
  auto taken = prepare(store,
                       "SELECT lower(username) = lower(?2), phone = ?3, email = ?4 FROM users WHERE shop_id = ?1 "
                       "AND (lower(username) = lower(?2) OR phone = ?3 OR email = ?4) "
                       "ORDER BY lower(username) = lower(?2) DESC LIMIT 1");
  bindText(taken.get(), 1, user.shop);
  bindText(taken.get(), 2, user.username);
  bindOptional(taken.get(), 3, user.phone);
  bindOptional(taken.get(), 4, user.email);
  if (stepRow(store, taken.get())) {
    // A comparison that came out NULL reads as 0 here, so it falls through to the next test. The
    // row matched at least one field, so if it was neither the name nor the phone it was the
    // e-mail.
    if (sqlite3_column_int(taken.get(), 0))
      return Error{"There is already a user named " + user.username + " in this shop."};
    if (sqlite3_column_int(taken.get(), 1))
      return Error{"Another user of this shop already has the phone number " + user.phone.value_or("") + "."};
    return Error{"Another user of this shop already has the e-mail address " + user.email.value_or("") + "."};
  }
  auto statement = prepare(store,
                           "INSERT INTO users (shop_id, username, role, password_hash, phone, email, "
                           "must_change_password) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  bindText(statement.get(), 1, user.shop);
  bindText(statement.get(), 2, user.username);
  bindText(statement.get(), 3, user.role);
  bindText(statement.get(), 4, user.passwordHash);
  bindOptional(statement.get(), 5, user.phone);
  bindOptional(statement.get(), 6, user.email);
  sqlite3_bind_int(statement.get(), 7, user.mustChangePassword ? 1 : 0);
  execute(store, statement.get());
  // Runs after the insert, so that the refresh sees the new user, and before the caller commits,
  // so both stand or fall together.
  refreshUserRecordsLocked(store, user.shop);
  return {};
}

// setPassword's work, for a caller that holds the mutex inside a transaction.
void replacePassword(Store& store, const std::string& shopId, const std::string& username,
                     const std::string& passwordHash, const std::string& keptTokenHash) {
  // Choosing a new password also lifts the duty to change it. The update and the deletion of
  // sessions need the caller's transaction: without it, a failure in between would leave old
  // sessions open under the new password.
  auto update = prepare(store,
                        "UPDATE users SET password_hash = ?3, must_change_password = 0 "
                        "WHERE shop_id = ?1 AND username = ?2");
  bindText(update.get(), 1, shopId);
  bindText(update.get(), 2, username);
  bindText(update.get(), 3, passwordHash);
  execute(store, update.get());
  // Signs the user out everywhere except in the session whose hash is given.
  auto end = prepare(store, "DELETE FROM sessions WHERE shop_id = ?1 AND username = ?2 AND token_hash <> ?3");
  bindText(end.get(), 1, shopId);
  bindText(end.get(), 2, username);
  bindText(end.get(), 3, keptTokenHash);
  execute(store, end.get());
}

}  // namespace

namespace {
// The database holds password hashes and customers' details, so only the
// server's user may read it. SQLite gives its -wal and -shm files the mode of
// the database file, which is therefore created (or narrowed) before opening;
// files left by an earlier, laxer version are narrowed too. The error names
// the reason; nothing for an in-memory database.
std::optional<std::string> restrictToOwner(const std::string& path) {
  if (path == ":memory:") return std::nullopt;
  // The mode given to open applies only to a file it creates, so fchmod narrows one that already
  // exists. This has to happen before SQLite opens the file, because closing a second descriptor
  // would drop the POSIX locks the process holds on it.
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0 || ::fchmod(descriptor, 0600) != 0) {
    // Read before close, which may change errno.
    std::string reason = std::strerror(errno);
    if (descriptor >= 0) ::close(descriptor);
    return reason;
  }
  ::close(descriptor);
  // The side files need not exist, so a missing one is no error; any other failure is.
  for (const char* suffix : {"-wal", "-shm"})
    if (::chmod((path + suffix).c_str(), 0600) != 0 && errno != ENOENT) return std::strerror(errno);
  return std::nullopt;
}
}  // namespace

// Opens the database in steps that depend on each other: file mode, connection, settings, schema,
// then the data that relies on the schema. The handle owns the connection from the start, so each
// early return also closes whatever was opened.
Result<StoreHandle> openStore(const std::string& path) {
  // Idempotent and thread-safe; here because every session function needs it.
  if (sodium_init() < 0) return Error{"Cannot initialise libsodium."};
  StoreHandle store(new Store);
  auto fail = [&](const std::string& reason) { return Error{"Cannot open the database " + path + ": " + reason}; };
  if (auto problem = restrictToOwner(path)) return fail(*problem + ".");
  // SQLite's own connection mutex is switched off because the store's mutex already serialises its
  // users; using the connection without that mutex would be a data race. A failed open usually
  // still yields a connection that carries the error text and must be closed; it is null only when
  // memory ran out.
  if (sqlite3_open_v2(path.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return fail(std::string(store->db ? sqlite3_errmsg(store->db) : "out of memory") + ".");
  sqlite3_busy_timeout(store->db, 5000);
  char* message = nullptr;
  // The synchronous and foreign_keys settings belong to the connection and are not stored in the
  // file, so they have to be set at every open. They come before any transaction, because SQLite
  // ignores a change of foreign_keys inside one.
  if (sqlite3_exec(store->db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;",
                   nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(store->db);
    sqlite3_free(message);
    return fail(reason + ".");
  }
  // The two calls after this one work on the migrated tables, so they must stay behind it. No
  // other thread has the handle yet.
  if (auto migrated = migrate(store->db, schemaMigrations()); !migrated) return fail(migrated.error().message);
  splitStoredCollections(*store);
  refreshAllUserRecords(*store);
  return store;
}

// Reads the number SQLite keeps in the database header, which is 0 in a file where it was never
// set.
int schemaVersion(Store& store) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "PRAGMA user_version");
  return stepRow(store, statement.get()) ? sqlite3_column_int(statement.get(), 0) : 0;
}

// Selects just the four columns that PublicShop carries. An unknown shop gives nullopt, while a
// known shop with an unset column gives a PublicShop whose field is empty.
std::optional<PublicShop> findPublicShop(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "SELECT name, business_type, slug, logo FROM shops WHERE id = ?1");
  // SQLITE_TRANSIENT makes SQLite take its own copy of the id, unlike bindText, which keeps the
  // caller's pointer.
  sqlite3_bind_text(statement.get(), 1, shopId.data(), int(shopId.size()), SQLITE_TRANSIENT);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return PublicShop{textColumn(statement.get(), 0), textColumn(statement.get(), 1), textColumn(statement.get(), 2),
                    textColumn(statement.get(), 3)};
}

// Takes the mutex and leaves the work to readValueLocked; code that already holds the mutex calls
// that function directly.
std::optional<StoredValue> readValue(Store& store, const std::string& shopId, const std::string& key) {
  std::lock_guard lock(store.mutex);
  return readValueLocked(store, shopId, key);
}

std::int64_t writeValue(Store& store, const std::string& shopId, const std::string& key, std::string_view value) {
  std::lock_guard lock(store.mutex);
  return writeValueLocked(store, shopId, key, value);
}

// Writes only if nobody has changed the value since the caller read it, and returns the new
// version. With version 3 stored, an expected 3 writes and returns 4, while an expected 2 returns
// nullopt and changes nothing. Stored versions start at 1, so an expected 0 means that the key
// must not exist yet. Test and write are one statement, so no other process can slip in between.
std::optional<std::int64_t> writeValueIfVersion(Store& store, const std::string& shopId, const std::string& key,
                                                std::string_view value, std::int64_t expectedVersion) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, expectedVersion == 0
                                      ? "INSERT INTO kv (shop_id, key, value, version) VALUES (?1, ?2, ?3, 1) "
                                        "ON CONFLICT (shop_id, key) DO NOTHING RETURNING version"
                                      : "UPDATE kv SET value = ?3, version = version + 1 "
                                        "WHERE shop_id = ?1 AND key = ?2 AND version = ?4 RETURNING version");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, key);
  bindText(statement.get(), 3, value);
  // The insert has no fourth parameter, so the version is bound only for the update.
  if (expectedVersion != 0) sqlite3_bind_int64(statement.get(), 4, expectedVersion);
  if (!stepRow(store, statement.get())) return std::nullopt;
  auto version = sqlite3_column_int64(statement.get(), 0);
  // Runs the statement to its end, as in writeValueLocked, so that a failed commit throws and no
  // version is reported for it.
  stepRow(store, statement.get());
  return version;
}

// The lock is declared before the transaction, so the transaction ends while the mutex is still
// held. It is committed only if insertUser accepted the user.
Result<void> createUser(Store& store, const NewUser& user) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto inserted = insertUser(store, user);
  if (inserted) transaction.commit();
  return inserted;
}

Result<void> createShop(Store& store, const NewShop& shop, const NewUser& admin) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto created = createShopLocked(store, shop, admin);
  if (created) transaction.commit();
  return created;
}

// Adds the shop, its first user and its settings, for a caller that holds the mutex inside a
// transaction. If the user is refused, the shop's row has already been inserted, so the caller
// must not commit after an error. The user goes to the shop named in admin.shop, which is not
// compared with shop.id here.
Result<void> createShopLocked(Store& store, const NewShop& shop, const NewUser& admin) {
  auto statement = prepare(store,
                           "INSERT INTO shops (id, name, business_type, users_setup_required, created_at) "
                           "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
                           "ON CONFLICT (id) DO NOTHING");
  bindText(statement.get(), 1, shop.id);
  bindText(statement.get(), 2, shop.name);
  bindOptional(statement.get(), 3, shop.businessType);
  sqlite3_bind_int(statement.get(), 4, shop.usersSetupRequired ? 1 : 0);
  // DO NOTHING turns a duplicate id into zero changed rows, which gives a plain error message
  // instead of an exception.
  if (execute(store, statement.get()) == 0) return Error{"The shop " + shop.id + " already exists."};
  auto inserted = insertUser(store, admin);
  if (!inserted) return inserted;
  // Only the settings fall back to "supermarket"; the shop's own row keeps NULL when no business
  // type was given.
  seedSettingsLocked(store, shop.id, shop.name, shop.businessType.value_or("supermarket"));
  return inserted;
}

std::vector<std::string> listShops(Store& store) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "SELECT id FROM shops ORDER BY id");
  std::vector<std::string> ids;
  while (stepRow(store, statement.get())) ids.push_back(textColumn(statement.get(), 0).value_or(""));
  return ids;
}

// Returns what a sign-in has to check but decides nothing: an inactive or locked user is returned
// too, with the flags and the remaining lock time in milliseconds. Times are compared as text, so
// now must have the same format as the stored locked_until.
std::optional<SignInRecord> findSignIn(Store& store, const std::string& shopId, const std::string& username,
                                       const std::string& now) {
  std::lock_guard lock(store.mutex);
  // julianday reads the stored ISO text; the difference is in days.
  auto statement = prepare(store,
                           "SELECT role, password_hash, active, must_change_password, "
                           "CASE WHEN locked_until > ?3 THEN "
                           "CAST(round((julianday(locked_until) - julianday(?3)) * 86400000) AS INTEGER) "
                           "ELSE 0 END FROM users WHERE shop_id = ?1 AND username = ?2");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, username);
  bindText(statement.get(), 3, now);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return SignInRecord{textColumn(statement.get(), 0).value_or(""), textColumn(statement.get(), 1).value_or(""),
                      sqlite3_column_int(statement.get(), 2) != 0, sqlite3_column_int(statement.get(), 3) != 0,
                      sqlite3_column_int64(statement.get(), 4)};
}

// True means that the user exists, not that there was a lock: the update counts matching rows even
// if locked_until was already NULL.
bool unlockUser(Store& store, const std::string& shopId, const std::string& username) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "UPDATE users SET locked_until = NULL WHERE shop_id = ?1 AND username = ?2");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, username);
  return execute(store, statement.get()) > 0;
}

namespace {
// These texts are stored in the kind column and compared there, so changing one would cut existing
// rows off from their kind. They are literals that live as long as the program, so bindText can
// safely keep the pointer. Without a default label, compilers can warn when a new kind lacks its
// name.
const char* attemptKindName(AttemptKind kind) {
  switch (kind) {
    case AttemptKind::FailedSignIn: return "failed sign-in";
    case AttemptKind::RecoveryByIdentity: return "recovery by identity";
    case AttemptKind::RecoveryByAddress: return "recovery by address";
    case AttemptKind::GuessByIdentity: return "guess by identity";
    case AttemptKind::GuessByAddress: return "guess by address";
    case AttemptKind::WhatsAppReceipt: return "whatsapp receipt";
    case AttemptKind::PublicCatalogueByAddress: return "public catalogue by address";
    case AttemptKind::PublicCatalogueByLocation: return "public catalogue by location";
    case AttemptKind::PublicOrderByAddress: return "public order by address";
    case AttemptKind::PublicOrderByLocation: return "public order by location";
    case AttemptKind::RegistrationByAddress: return "registration by address";
  }
  return "";
}
}  // namespace

// Counts attempts strictly later than since and returns the time of the latest, or an empty text
// when there are none. Times are compared as text, so all of them need the same sortable format.
AttemptCount countAttempts(Store& store, AttemptKind kind, const std::string& subject, const std::string& since) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT count(*), ifnull(max(at), '') FROM attempts "
                           "WHERE kind = ?1 AND subject = ?2 AND at > ?3");
  bindText(statement.get(), 1, attemptKindName(kind));
  bindText(statement.get(), 2, subject);
  bindText(statement.get(), 3, since);
  // The result needs no check: an aggregate without GROUP BY always returns one row, with a count
  // of 0 when nothing matches.
  stepRow(store, statement.get());
  return {sqlite3_column_int(statement.get(), 0), textColumn(statement.get(), 1).value_or("")};
}

void recordAttempt(Store& store, AttemptKind kind, const std::string& subject, const std::string& at,
                   const std::string& forgetBefore) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // Old rows of every kind and subject are removed, not just those of this one, which keeps the
  // table small. So forgetBefore must not be later than the start of the longest period that is
  // counted for any kind.
  auto forget = prepare(store, "DELETE FROM attempts WHERE at < ?1");
  bindText(forget.get(), 1, forgetBefore);
  execute(store, forget.get());
  auto statement = prepare(store, "INSERT INTO attempts (kind, subject, at) VALUES (?1, ?2, ?3)");
  bindText(statement.get(), 1, attemptKindName(kind));
  bindText(statement.get(), 2, subject);
  bindText(statement.get(), 3, at);
  execute(store, statement.get());
  transaction.commit();
}

// Clears one subject under one kind, whatever the age of the rows; the same subject under other
// kinds keeps its count.
void forgetAttempts(Store& store, AttemptKind kind, const std::string& subject) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "DELETE FROM attempts WHERE kind = ?1 AND subject = ?2");
  bindText(statement.get(), 1, attemptKindName(kind));
  bindText(statement.get(), 2, subject);
  execute(store, statement.get());
}

// Gives one entry for each subject that starts with the prefix and has attempts after since; a
// subject without recent attempts is left out instead of being listed with 0.
std::vector<std::pair<std::string, AttemptCount>> countAttemptsByPrefix(Store& store, AttemptKind kind,
                                                                       const std::string& prefix,
                                                                       const std::string& since) {
  std::lock_guard lock(store.mutex);
  // substr, not LIKE: a typed name may hold % or _.
  auto statement = prepare(store,
                           "SELECT subject, count(*), max(at) FROM attempts "
                           "WHERE kind = ?1 AND substr(subject, 1, length(?2)) = ?2 AND at > ?3 GROUP BY subject");
  bindText(statement.get(), 1, attemptKindName(kind));
  bindText(statement.get(), 2, prefix);
  bindText(statement.get(), 3, since);
  std::vector<std::pair<std::string, AttemptCount>> counts;
  while (stepRow(store, statement.get()))
    counts.push_back({textColumn(statement.get(), 0).value_or(""),
                      {sqlite3_column_int(statement.get(), 1), textColumn(statement.get(), 2).value_or("")}});
  return counts;
}

// Uses the same prefix test as countAttemptsByPrefix, so the two agree on which subjects belong
// together. It ignores the time and also removes rows too old to be counted.
void forgetAttemptsByPrefix(Store& store, AttemptKind kind, const std::string& prefix) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "DELETE FROM attempts WHERE kind = ?1 AND substr(subject, 1, length(?2)) = ?2");
  bindText(statement.get(), 1, attemptKindName(kind));
  bindText(statement.get(), 2, prefix);
  execute(store, statement.get());
}

// Returns the token itself, and this is the only moment it exists here: the database gets its
// hash, from which the token cannot be recovered. The random bytes and the hash are made before
// the lock is taken, since neither needs the database.
Result<std::string> createSession(Store& store, const std::string& shopId, const std::string& username,
                                  const std::string& expiresAt) {
  unsigned char secret[32];
  // 32 bytes from the cryptographic generator become a token of 64 hexadecimal characters.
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

// Looks up the session by hash and joins the user on each call, so a changed role or a deactivated
// user takes effect at once, even for sessions that are already open. An unknown token, an expired
// session and an inactive user all give the same nullopt.
std::optional<Caller> findSession(Store& store, const std::string& token, const std::string& now) {
  auto tokenHash = sha256Hex(token);
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT s.shop_id, s.username, u.role, s.expires_at FROM sessions s "
                           "JOIN users u ON u.shop_id = s.shop_id AND u.username = s.username "
                           "WHERE s.token_hash = ?1 AND s.expires_at > ?2 AND u.active = 1");
  bindText(statement.get(), 1, tokenHash);
  bindText(statement.get(), 2, now);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return Caller{textColumn(statement.get(), 0).value_or(""), textColumn(statement.get(), 1).value_or(""),
                textColumn(statement.get(), 2).value_or(""), textColumn(statement.get(), 3).value_or("")};
}

// Moves the expiry without looking at the old one or at the user, so it is findSession that
// decides whether a session is still valid. An unknown token changes nothing.
void renewSession(Store& store, const std::string& token, const std::string& expiresAt) {
  auto tokenHash = sha256Hex(token);
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "UPDATE sessions SET expires_at = ?2 WHERE token_hash = ?1");
  bindText(statement.get(), 1, tokenHash);
  bindText(statement.get(), 2, expiresAt);
  execute(store, statement.get());
}

void endSession(Store& store, const std::string& token) {
  auto tokenHash = sha256Hex(token);
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "DELETE FROM sessions WHERE token_hash = ?1");
  bindText(statement.get(), 1, tokenHash);
  execute(store, statement.get());
}

// The exact opposite of the test in findSession: a session expiring at now is already refused
// there and is deleted here. Refusal does not depend on this clean-up having run.
void endExpiredSessions(Store& store, const std::string& now) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "DELETE FROM sessions WHERE expires_at <= ?1");
  bindText(statement.get(), 1, now);
  execute(store, statement.get());
}

void setPassword(Store& store, const std::string& shopId, const std::string& username,
                 const std::string& passwordHash, const std::string& keptToken) {
  // Without a kept token the hash stays empty. It then equals none of the 64-character hashes that
  // createSession stores, so all sessions of the user end.
  auto keptTokenHash = keptToken.empty() ? std::string() : sha256Hex(keptToken);
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  replacePassword(store, shopId, username, passwordHash, keptTokenHash);
  transaction.commit();
}

// Finds an active user of the shop by phone or e-mail with one value, which is compared with both
// columns. The match is exact, so the identity must be in the form in which it was stored.
std::optional<std::string> findUserByIdentity(Store& store, const std::string& shopId, const std::string& identity) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT username FROM users WHERE shop_id = ?1 AND active = 1 "
                           "AND (phone = ?2 OR email = ?2)");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, identity);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return textColumn(statement.get(), 0);
}

// Stores a reset request after clearing expired ones of all shops. The username may be missing, in
// which case the row holds NULL and completePasswordReset can never match it.
void createPasswordReset(Store& store, const NewPasswordReset& reset, const std::string& now) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto expired = prepare(store, "DELETE FROM password_resets WHERE expires_at <= ?1");
  bindText(expired.get(), 1, now);
  execute(store, expired.get());
  auto statement = prepare(store,
                           "INSERT INTO password_resets (id, shop_id, username, identity, code_hash, expires_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  bindText(statement.get(), 1, reset.id);
  bindText(statement.get(), 2, reset.shop);
  bindOptional(statement.get(), 3, reset.username);
  bindText(statement.get(), 4, reset.identity);
  bindText(statement.get(), 5, reset.codeHash);
  bindText(statement.get(), 6, reset.expiresAt);
  execute(store, statement.get());
  transaction.commit();
}

// Counts the attempt before the caller compares the code, so a wrong guess is counted even if the
// request stops there. With maxAttempts 5, the stored count may be 0 to 4; the fifth call raises
// it to 5 and the sixth returns nullopt. The same nullopt stands for an unknown, foreign, used or
// expired reset.
std::optional<PasswordResetAttempt> countPasswordResetAttempt(Store& store, const std::string& shopId,
                                                              const std::string& id, const std::string& now,
                                                              int maxAttempts) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "UPDATE password_resets SET attempts = attempts + 1 "
                           "WHERE id = ?1 AND shop_id = ?2 AND used = 0 AND expires_at > ?3 AND attempts < ?4 "
                           "RETURNING username, identity, code_hash");
  bindText(statement.get(), 1, id);
  bindText(statement.get(), 2, shopId);
  bindText(statement.get(), 3, now);
  sqlite3_bind_int(statement.get(), 4, maxAttempts);
  if (!stepRow(store, statement.get())) return std::nullopt;
  // The returned columns are copied before the step that ends the statement and commits the count.
  PasswordResetAttempt attempt{textColumn(statement.get(), 0), textColumn(statement.get(), 1).value_or(""),
                               textColumn(statement.get(), 2).value_or("")};
  stepRow(store, statement.get());
  return attempt;
}

// Marks the reset as used and changes the password in one transaction. It checks neither the code
// nor the expiry, so the caller must first have matched the code from countPasswordResetAttempt.
bool completePasswordReset(Store& store, const std::string& shopId, const std::string& id,
                           const std::string& username, const std::string& passwordHash) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto statement = prepare(store,
                           "UPDATE password_resets SET used = 1 "
                           "WHERE id = ?1 AND shop_id = ?2 AND username = ?3 AND used = 0");
  bindText(statement.get(), 1, id);
  bindText(statement.get(), 2, shopId);
  bindText(statement.get(), 3, username);
  // The condition used = 0 lets a reset succeed once: of two requests with the same id, the second
  // changes no row and returns false before the password is touched.
  if (execute(store, statement.get()) == 0) return false;
  replacePassword(store, shopId, username, passwordHash, "");
  transaction.commit();
  return true;
}

// Without sentAt the row is stored with a NULL sent_at; with it, the message is recorded together
// with its time of sending.
void queueMessage(Store& store, const std::string& shopId, const std::string& recipient, const std::string& message,
                  const std::optional<std::string>& sentAt) {
  std::lock_guard lock(store.mutex);
  auto statement =
      prepare(store, "INSERT INTO outbox (shop_id, recipient, message, sent_at) VALUES (?1, ?2, ?3, ?4)");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, recipient);
  bindText(statement.get(), 3, message);
  bindOptional(statement.get(), 4, sentAt);
  execute(store, statement.get());
}

// The main branch comes first, then the others by name; the id settles equal names, so the order
// does not vary between calls.
std::vector<Branch> listBranches(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT id, branch_name, branch_code, is_main_branch FROM branches WHERE shop_id = ?1 "
                           "ORDER BY is_main_branch DESC, branch_name, id");
  bindText(statement.get(), 1, shopId);
  std::vector<Branch> branches;
  while (stepRow(store, statement.get()))
    branches.push_back({textColumn(statement.get(), 0).value_or(""), textColumn(statement.get(), 1).value_or(""),
                        textColumn(statement.get(), 2), sqlite3_column_int(statement.get(), 3) != 0});
  return branches;
}

std::optional<ActiveChart> findActiveChart(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  return findActiveChartLocked(store, shopId);
}

// Reads the version and the accounts in two queries, so the caller must hold the mutex to keep
// another thread from replacing the chart in between. A shop without a chart gives nullopt, while
// a chart without accounts gives an empty list with its version.
std::optional<ActiveChart> findActiveChartLocked(Store& store, const std::string& shopId) {
  auto chart = prepare(store, "SELECT version FROM charts WHERE shop_id = ?1");
  bindText(chart.get(), 1, shopId);
  if (!stepRow(store, chart.get())) return std::nullopt;
  ActiveChart active{{}, sqlite3_column_int64(chart.get(), 0)};
  auto accounts = prepare(store,
                          "SELECT code, name, account_type, normal_balance FROM chart_accounts WHERE shop_id = ?1 "
                          "ORDER BY position");
  bindText(accounts.get(), 1, shopId);
  while (stepRow(store, accounts.get()))
    active.accounts.push_back({textColumn(accounts.get(), 0).value_or(""), textColumn(accounts.get(), 1).value_or(""),
                               textColumn(accounts.get(), 2).value_or(""), textColumn(accounts.get(), 3).value_or("")});
  return active;
}

std::int64_t replaceActiveChart(Store& store, const std::string& shopId, const std::vector<ChartAccount>& accounts) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto version = replaceActiveChartLocked(store, shopId, accounts);
  transaction.commit();
  return version;
}

// Replaces the whole list and returns the new version: 1 for the first chart, then one more each
// time. It must run inside a transaction, or a failure after the deletion would leave the shop
// with a partial chart under a new version.
std::int64_t replaceActiveChartLocked(Store& store, const std::string& shopId,
                                      const std::vector<ChartAccount>& accounts) {
  auto chart = prepare(store,
                       "INSERT INTO charts (shop_id, version) VALUES (?1, 1) "
                       "ON CONFLICT (shop_id) DO UPDATE SET version = charts.version + 1 RETURNING version");
  bindText(chart.get(), 1, shopId);
  if (!stepRow(store, chart.get())) throw StoreFailure("A chart replacement returned no version.");
  auto version = sqlite3_column_int64(chart.get(), 0);
  stepRow(store, chart.get());

  // The old accounts go first because positions start again at 0; leftovers would otherwise mix
  // with the new list.
  auto cleared = prepare(store, "DELETE FROM chart_accounts WHERE shop_id = ?1");
  bindText(cleared.get(), 1, shopId);
  execute(store, cleared.get());
  auto added = prepare(store,
                       "INSERT INTO chart_accounts (shop_id, position, code, name, account_type, normal_balance) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (std::size_t position = 0; position < accounts.size(); ++position) {
    const ChartAccount& account = accounts[position];
    // SQLite refuses to bind values to a statement that has been stepped and not reset. The old
    // bindings need no clearing, since all six are set again in each round.
    sqlite3_reset(added.get());
    bindText(added.get(), 1, shopId);
    sqlite3_bind_int64(added.get(), 2, static_cast<sqlite3_int64>(position));
    bindText(added.get(), 3, account.code);
    bindText(added.get(), 4, account.name);
    bindText(added.get(), 5, account.accountType);
    bindText(added.get(), 6, account.normalBalance);
    execute(store, added.get());
  }
  return version;
}

// Replaces the stored item as a whole rather than merging it: an optional field that is empty in
// item overwrites an earlier value with NULL, so callers must pass every value they want to keep.
void upsertEtimsItem(Store& store, const std::string& shopId, const EtimsItem& item, const std::string& updatedBy,
                     const std::string& at) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "INSERT INTO etims_items (shop_id, product_key, item_cd, item_cls_cd, item_name, bcd, "
                           "default_price, tax_ty_cd, updated_by, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                           "?9, ?10) ON CONFLICT (shop_id, product_key) DO UPDATE SET item_cd = excluded.item_cd, "
                           "item_cls_cd = excluded.item_cls_cd, item_name = excluded.item_name, bcd = excluded.bcd, "
                           "default_price = excluded.default_price, tax_ty_cd = excluded.tax_ty_cd, "
                           "updated_by = excluded.updated_by, updated_at = excluded.updated_at");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, item.productKey);
  bindOptional(statement.get(), 3, item.itemCode);
  bindOptional(statement.get(), 4, item.classCode);
  bindText(statement.get(), 5, item.name);
  bindOptional(statement.get(), 6, item.barcode);
  sqlite3_bind_double(statement.get(), 7, item.defaultPrice);
  bindOptional(statement.get(), 8, item.taxType);
  bindText(statement.get(), 9, updatedBy);
  bindText(statement.get(), 10, at);
  execute(store, statement.get());
}

std::optional<EtimsItem> findEtimsItem(Store& store, const std::string& shopId, const std::string& productKey) {
  std::lock_guard lock(store.mutex);
  // The columns are selected in the order of the fields in EtimsItem, since they are read by
  // position below; a change to one list needs the same change in the other.
  auto statement = prepare(store,
                           "SELECT item_name, item_cd, item_cls_cd, bcd, tax_ty_cd, default_price FROM etims_items "
                           "WHERE shop_id = ?1 AND product_key = ?2");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, productKey);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return EtimsItem{productKey,
                   textColumn(statement.get(), 0).value_or(""),
                   textColumn(statement.get(), 1),
                   textColumn(statement.get(), 2),
                   textColumn(statement.get(), 3),
                   textColumn(statement.get(), 4),
                   sqlite3_column_double(statement.get(), 5)};
}

// Adds a new row at each call, so handing over the same payload twice records it twice under
// different ids.
std::int64_t recordEtimsHandOver(Store& store, const std::string& shopId, const std::string& kind,
                                 const std::string& payload, const std::string& at) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "INSERT INTO etims_outbox (shop_id, kind, payload, recorded_at) VALUES (?1, ?2, ?3, ?4)");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, kind);
  bindText(statement.get(), 3, payload);
  bindText(statement.get(), 4, at);
  execute(store, statement.get());
  // The last row id belongs to the connection, so it is read while the mutex is still held; after
  // that, another thread's insert could replace it.
  return sqlite3_last_insert_rowid(store.db);
}
