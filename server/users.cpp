// server/users.cpp: the SQLite side of users.h. Each change of the user table
// runs in one transaction with the refresh of the shop's `users` records,
// which goes through the record store like any change (a new sequence, the
// collection's version), so pages pull it with the rest. The refresh writes
// only what differs: a user table that agrees with its records costs reads.
#include "server/users.h"

#include <map>

#include "core/collections.h"
#include "core/records.h"
#include "core/text.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

struct UserRow {
  std::string username, role;
  bool active = false;
};

// The caller holds the mutex. The shop is part of the condition, so an id that belongs to another
// shop finds nothing.
std::optional<UserRow> findUserLocked(Store& store, const std::string& shopId, std::int64_t id) {
  auto statement = prepare(store, "SELECT username, role, active FROM users WHERE shop_id = ?1 AND id = ?2");
  bindText(statement.get(), 1, shopId);
  sqlite3_bind_int64(statement.get(), 2, id);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return UserRow{textColumn(statement.get(), 0).value_or(""), textColumn(statement.get(), 1).value_or(""),
                 sqlite3_column_int(statement.get(), 2) != 0};
}

// Whether the shop keeps an active Admin other than user `id`.
bool otherActiveAdminLocked(Store& store, const std::string& shopId, std::int64_t id) {
  auto statement = prepare(store,
                           "SELECT 1 FROM users WHERE shop_id = ?1 AND role = 'Admin' AND active = 1 AND id <> ?2 "
                           "LIMIT 1");
  bindText(statement.get(), 1, shopId);
  sqlite3_bind_int64(statement.get(), 2, id);
  return stepRow(store, statement.get());
}

}  // namespace

std::optional<std::string> usernameProblem(std::string_view username) {
  if (username.empty()) return "The username is empty.";
  // Counts code points, not bytes: 64 two-byte letters take 128 bytes and still pass.
  if (codePointCount(username) > usernameLimit) return "A username may be at most 64 characters long.";
  // Read as unsigned, the bytes of a multi-byte UTF-8 character are 0x80 or more and pass; as a
  // signed char they would be negative and fall under 0x20.
  for (unsigned char c : username)
    if (c < 0x20 || c == 0x7f) return "A username may not hold control characters.";
  return std::nullopt;
}

std::vector<UserSummary> listUsers(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT id, username, role, active, must_change_password, locked_until FROM users "
                           "WHERE shop_id = ?1 ORDER BY id");
  bindText(statement.get(), 1, shopId);
  std::vector<UserSummary> users;
  while (stepRow(store, statement.get()))
    users.push_back({sqlite3_column_int64(statement.get(), 0), textColumn(statement.get(), 1).value_or(""),
                     textColumn(statement.get(), 2).value_or(""), sqlite3_column_int(statement.get(), 3) != 0,
                     sqlite3_column_int(statement.get(), 4) != 0, textColumn(statement.get(), 5)});
  return users;
}

UserChange changeUser(Store& store, const std::string& shopId, std::int64_t id, const std::string& role, bool active,
                      const std::string& actingUser) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // The user is read inside the transaction and under the mutex, so the checks below judge the
  // same row that the update changes. Each refusal returns before anything is written.
  auto user = findUserLocked(store, shopId, id);
  if (!user) return UserChange::Unknown;
  // A request that changes nothing succeeds ahead of the refusals, so even the only Admin may send
  // their own present role and activity.
  if (user->role == role && user->active == active) return UserChange::Changed;
  // True only when an active Admin would stop being one: by another role, by deactivation or by
  // both. An inactive Admin does not count towards the shop's active ones, so changing them never
  // needs this check.
  bool leavesAdmins = user->role == "Admin" && user->active && !(role == "Admin" && active);
  // Tested before the own-account rule: a sole Admin who demotes themselves gets LastAdmin, while
  // one of two Admins gets OwnAccount.
  if (leavesAdmins && !otherActiveAdminLocked(store, shopId, id)) return UserChange::LastAdmin;
  if (user->username == actingUser) return UserChange::OwnAccount;
  // Deactivating ends the user's sessions (trigger deactivation_ends_sessions).
  auto update = prepare(store, "UPDATE users SET role = ?3, active = ?4 WHERE shop_id = ?1 AND id = ?2");
  bindText(update.get(), 1, shopId);
  sqlite3_bind_int64(update.get(), 2, id);
  bindText(update.get(), 3, role);
  sqlite3_bind_int(update.get(), 4, active ? 1 : 0);
  execute(store, update.get());
  // Must follow the update, because it rebuilds the records from the table as it now stands, and
  // precede the commit, so that table and records change together or not at all.
  refreshUserRecordsLocked(store, shopId);
  transaction.commit();
  return UserChange::Changed;
}

std::optional<std::string> resetUserPassword(Store& store, const std::string& shopId, std::int64_t id,
                                             const std::string& passwordHash) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto user = findUserLocked(store, shopId, id);
  if (!user) return std::nullopt;
  // No refresh of the `users` records is needed here, as they hold only the username and role. The
  // statement leaves locked_until alone, which is why a lock outlasts the reset.
  auto update = prepare(store,
                        "UPDATE users SET password_hash = ?3, must_change_password = 1 WHERE shop_id = ?1 AND id = ?2");
  bindText(update.get(), 1, shopId);
  sqlite3_bind_int64(update.get(), 2, id);
  bindText(update.get(), 3, passwordHash);
  execute(store, update.get());
  // Sessions are found by username, not by user id, so the name read above is used. In the same
  // transaction as the new hash, no old session outlives the old password.
  auto end = prepare(store, "DELETE FROM sessions WHERE shop_id = ?1 AND username = ?2");
  bindText(end.get(), 1, shopId);
  bindText(end.get(), 2, user->username);
  execute(store, end.get());
  transaction.commit();
  return user->username;
}

std::optional<std::string> unlockUserById(Store& store, const std::string& shopId, std::int64_t id) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "UPDATE users SET locked_until = NULL WHERE shop_id = ?1 AND id = ?2 RETURNING username");
  bindText(statement.get(), 1, shopId);
  sqlite3_bind_int64(statement.get(), 2, id);
  // RETURNING gives a row for each user matched, locked or not, so no row means an unknown id
  // rather than a user without a lock.
  if (!stepRow(store, statement.get())) return std::nullopt;
  // Taken before the next step, which moves the statement off this row.
  auto username = textColumn(statement.get(), 0);
  stepRow(store, statement.get());  // to the end: the change is made
  return username;
}

bool usersSetupRequired(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "SELECT users_setup_required FROM shops WHERE id = ?1");
  bindText(statement.get(), 1, shopId);
  // A shop id without a row reads as not required.
  return stepRow(store, statement.get()) && sqlite3_column_int(statement.get(), 0) != 0;
}

void finishUsersSetup(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "UPDATE shops SET users_setup_required = 0 WHERE id = ?1");
  bindText(statement.get(), 1, shopId);
  execute(store, statement.get());
}

// Works out the difference between the active users and the stored records, then applies it as one
// batch of changes. A second run with nothing altered in between finds no difference and writes
// nothing.
void refreshUserRecordsLocked(Store& store, const std::string& shopId) {
  const CollectionDef& def = *findCollection("users");
  // What the records should be: the first active user of each lower-cased name.
  std::vector<std::pair<std::string, json>> wanted;
  // Serves as a set of the wanted ids; the bool carries no meaning.
  std::map<std::string, bool> wantedIds;
  auto users = prepare(store, "SELECT username, role FROM users WHERE shop_id = ?1 AND active = 1 ORDER BY id");
  bindText(users.get(), 1, shopId);
  while (stepRow(store, users.get())) {
    json body = {{"username", textColumn(users.get(), 0).value_or("")},
                 {"role", textColumn(users.get(), 1).value_or("")}};
    std::string id = ownIdentity(def, body);
    // Of active users whose names give the same id, the lowest user id wins: with "Ann" as user 3
    // and "ann" as user 7, the record is made from user 3. The emplace fails for the second, which
    // is then skipped.
    if (wantedIds.emplace(id, true).second) wanted.emplace_back(id, std::move(body));
  }

  std::vector<RecordChange> changes;
  // Records already deleted have a null body and are left out, so they are not deleted again on
  // each refresh.
  auto stored = prepare(store,
                        "SELECT record_id, version FROM records "
                        "WHERE shop_id = ?1 AND collection = 'users' AND body IS NOT NULL");
  bindText(stored.get(), 1, shopId);
  // Deletions are only collected here and applied after the loop, so the records are not altered
  // while this query is still reading them. Each carries the version just read.
  while (stepRow(store, stored.get())) {
    std::string id = textColumn(stored.get(), 0).value_or("");
    if (!wantedIds.contains(id))
      changes.push_back({"users", id, ChangeOp::Delete, nullptr, sqlite3_column_int64(stored.get(), 1), 0});
  }
  for (auto& [id, body] : wanted) {
    auto current = findRecordLocked(store, shopId, "users", id);
    // A deleted record is treated like a missing one: a user who is reactivated comes back through
    // an Add with version 0, not a Put on the deleted record.
    if (!current || current->deleted) {
      changes.push_back({"users", id, ChangeOp::Add, body, 0, 0});
    } else if (current->body != body) {
      // Reached when the record exists but differs, for example after a role change. The Put names
      // the version it replaces: a record at version 4 is put with 4.
      changes.push_back({"users", id, ChangeOp::Put, body, current->version, 0});
    }
  }
  if (!changes.empty()) applyChangesLocked(store, shopId, "", changes);
}

void refreshAllUserRecords(Store& store) {
  std::vector<std::string> shops;
  {
    std::lock_guard lock(store.mutex);
    // The UNION drops duplicates and also takes in shop ids that appear only in the user table.
    // The inner block ends the query and frees the mutex before the loop below locks it again.
    auto statement = prepare(store, "SELECT id FROM shops UNION SELECT shop_id FROM users");
    while (stepRow(store, statement.get())) shops.push_back(textColumn(statement.get(), 0).value_or(""));
  }
  for (const auto& shopId : shops) {
    // Locked afresh for each shop, so other threads can use the store in between. If one shop's
    // refresh throws, the shops before it stay committed.
    std::lock_guard lock(store.mutex);
    Transaction transaction(store);
    refreshUserRecordsLocked(store, shopId);
    transaction.commit();
  }
}
