// server/users.h: an Admin's administration of the shop's users, over the
// user table of store.h (sign-in, sessions and passwords live there), and the
// `users` collection that mirrors it: one record per active user, identified
// by the lower-cased username, holding only `username` and `role`, rewritten
// in the same transaction as every change of the table, so every page learns
// of it through the record protocol and no page ever writes it. A user is
// reached by (shop, id) only: another shop's id is unknown. The shop's
// users-setup mark lives here too. Routes: routes_users.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store.h"

// What the Admin's list shows of a user; never a hash or a contact.
struct UserSummary {
  std::int64_t id = 0;
  std::string username, role;
  bool active = false, mustChangePassword = false;
  std::optional<std::string> lockedUntil;  // an Admin's lock, as stored
};

// Longest username, in characters.
constexpr std::size_t usernameLimit = 64;

// Why a (trimmed) username cannot be used: empty, longer than 64 characters,
// or holding a control character; nothing when it can.
std::optional<std::string> usernameProblem(std::string_view username);

// The shop's users in the order they were made.
std::vector<UserSummary> listUsers(Store& store, const std::string& shopId);

enum class UserChange { Changed, Unknown, OwnAccount, LastAdmin };

// Gives user `id` of the shop `role` and `active`, as the Admin `actingUser`
// asks. Refused, changing nothing: an unknown id; a change of the Admin's own
// role or activity (another Admin does that); a change that would leave the
// shop without an active Admin. Deactivation ends the user's sessions; a new
// role holds from the user's next request.
UserChange changeUser(Store& store, const std::string& shopId, std::int64_t id, const std::string& role, bool active,
                      const std::string& actingUser);

// Gives user `id` the password of `passwordHash` to be changed at the next
// sign-in and ends every session of theirs; their username, or nothing for
// an unknown id (nothing changes then). An Admin's lock stays.
std::optional<std::string> resetUserPassword(Store& store, const std::string& shopId, std::int64_t id,
                                             const std::string& passwordHash);

// Lifts an Admin's lock of user `id`; their username, or nothing for an
// unknown id. The failed sign-ins counted against them are the caller's to
// forget (auth.h names them).
std::optional<std::string> unlockUserById(Store& store, const std::string& shopId, std::int64_t id);

// Whether the shop's Admin has yet to go through the users setup.
bool usersSetupRequired(Store& store, const std::string& shopId);
// The users setup is done (or onboarding's users step): not asked again.
void finishUsersSetup(Store& store, const std::string& shopId);

// Makes the shop's `users` records agree with its user table; for a caller
// that holds the mutex inside a transaction.
void refreshUserRecordsLocked(Store& store, const std::string& shopId);
// The same for every shop, each in its own transaction: at start, so records
// written by older programs or pages give way to the table.
void refreshAllUserRecords(Store& store);
