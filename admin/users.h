// admin/users.h: what user administration computes without the page or the
// network: the roles offered, a user's state, the checks of a new user and
// the markup of the Users tab and of the users setup, each a function of
// what the server listed. Users live on the shop server (server/users.h);
// the page keeps its list in memory only, never a password. The handlers
// are users_view.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// The Users tab's roles, "Admin" first: the ten of the access policy.
const std::vector<std::string>& adminRoles();
// The users setup's eight, "Manager" first: no Admin (the owner is one) and
// no Kitchen (created on the Users tab).
const std::vector<std::string>& setupRoles();

// Whether the user's `locked_until` lies after `nowMs`.
bool userLocked(const json& user, double nowMs);
// The Users tab's state, the first that applies: "Inactive", "Locked",
// "Password change required", "Active".
std::string userStateLabel(const json& user, double nowMs);
// The users setup's state, the first that applies: "Inactive",
// "Temporary password", "Active".
std::string registrationUserState(const json& user);

// The body of POST /api/users from a create form (`username` trimmed,
// `password` as typed, `role`). Refuses an empty field with "Enter a username
// and temporary password." and a password under 8 characters with "Use a
// password with at least 8 characters."; the server checks the rest.
Result<json> newUserRequest(const json& form);

// What the Users tab knows of the server's list.
struct UsersTab {
  json users = json::array();
  bool loaded = false;   // `users` is the server's list
  bool loading = false;  // a list request runs
};

// The tab: heading, the users with their controls (only once the server's
// list is in; before it, `shopUsers`, the shop state's names and roles,
// without controls) and the create card. Times in the shop's local time.
std::string usersMarkup(const UsersTab& tab, const json& shopUsers, const json& settings, double nowMs);
// The list alone (the tab's region "usersList"), redrawn when a list arrives
// so that a create form being typed keeps its fields.
std::string usersListMarkup(const UsersTab& tab, const json& shopUsers, const json& settings, double nowMs);

// What the users setup knows of the server's list.
struct UsersSetup {
  json users = json::array();
  bool loading = false;
  std::string error;  // of the last failed load, shown in red in place of the list
};

// The setup's list card and its "Add a staff user" card.
std::string usersSetupMarkup(const UsersSetup& setup);
// The list alone (the setup's region "usersSetupList"): the users, the red
// error, or the owner-only sentence.
std::string usersSetupListMarkup(const UsersSetup& setup);
