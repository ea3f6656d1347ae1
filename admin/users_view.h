// admin/users_view.h: the Users tab (tab "users", the Admin's) and the users
// setup that sign-in and registration open for a new shop's owner. Both ask
// the shop server for the users, one list request at a time per screen, and
// keep the answer in memory only; a temporary password from a reset is
// shown once, in a message box, and kept nowhere. Ids travel in data
// attributes and are URL-encoded in paths. Markup: admin/users.h.
#pragma once

#include <string>

#include "core/async.h"
#include "core/json.h"

// Draws the tab and, while signed in and no list request runs, asks for the
// list; its arrival redraws the list without asking again. A failed load is
// logged; the tab keeps what it shows.
void renderUsers();
// Checks the create form, then posts it; a refusal shows in a message box.
Task<void> addUser(json form);
// Sends `role` and `active` (1 or 0) for user `id`.
Task<void> updateAdminUser(std::string id, std::string role, int active);
// Asks first; on yes resets and shows the temporary password once.
Task<void> resetAdminPassword(std::string id);
Task<void> unlockAdminUser(std::string id);

// Hides the other screens, shows the users setup and loads its list.
void openUsersSetup();
// Redraws the setup's list from what it knows.
void renderRegistrationUsers();
// Asks for the list, with a session and when no load runs; a failure shows
// in red in place of the list.
Task<void> loadRegistrationUsers();
Task<void> createRegistrationUser(json form);
// Marks the setup done on the server, then opens the workspace.
Task<void> continueFromUsersSetup();

void registerUserActions();
// Forgets both lists, as a page freshly opened would.
void resetUsersForTests();
