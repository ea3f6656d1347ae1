// admin/stakeholders_view.h: the Stakeholders tab (tab "stakeholders"), for
// the Admin only: the shop's invitations as the server lists them, the
// dialog that creates one, and revocation of pending ones. The list is held
// in memory while the page is open and never stored on the device; a new
// invitation's link is shown once, in a message box, and kept nowhere.
#pragma once

#include <string>

#include "core/async.h"
#include "core/json.h"

// What the tab knows of the server's list.
struct StakeholderList {
  json invitations = json::array();
  bool loaded = false;
  bool loading = false;
  std::string error;  // of the last failed load; empty otherwise
};

// The tab's markup for `role`: the owner-only message for any role but
// Admin, else the heading, the note and the list in its current state.
std::string stakeholdersMarkup(const std::string& role, const StakeholderList& list, const json& settings);

void renderStakeholders();
// Asks the server for the list, at most 10 seconds; nothing without a
// session or while a load runs. A late answer changes nothing.
Task<void> loadStakeholderInvitations();
void openStakeholderInvite();
// Sends the dialog's form; a refusal shows in the dialog's error line.
Task<void> createStakeholderInvitation(json form);
// Asks first; a refusal shows in a message box.
Task<void> revokeStakeholderInvitation(std::string id);
void registerStakeholderActions();
// Forgets the list, as a page freshly opened would.
void resetStakeholdersForTests();
