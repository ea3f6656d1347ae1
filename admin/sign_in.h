// admin/sign_in.h: signing in and out, the remembered session
// ("tavoni:auth-session:{shop}" in the session store), password
// changes and recovery, the branch context and the remembered owner
// profile. The session itself (token, user) lives in core/session.h; the
// workspace is entered through enterAuthenticatedApp (core/app.h).
#pragma once

#include <optional>
#include <string>

#include "core/async.h"
#include "core/json.h"

std::string sessionStorageKey();
void rememberAuthenticatedSession();
void forgetAuthenticatedSession();
// Probes the shop server with the remembered token (this window's, else the
// device's: a till role's sign-in is also kept on the device, so it outlives
// a power cut); true when the session was restored (user and role from the
// record, "Staff" without a role). A till role's session is restored even
// when the server cannot be reached, to be checked when it answers.
Task<bool> restoreAuthenticatedSession();
// The server's first answer (`status`) after a session was restored out of
// reach: 401 means the session ended meanwhile, and the user is signed out
// (the pending-sale queue stays on the device). Nothing otherwise.
Task<void> checkRestoredSession(int status);

// The shop a "Shop ID or shop link" answer names: the `shop` parameter of a
// link, else the text itself, cleaned like the address's `shop`.
std::string shopFromEntry(const std::string& entry);
// "caf-bar-24-7" from "Café & Bar 24/7"; the shop id when nothing is left.
std::string slugFromName(const std::string& name, const std::string& shopId);

std::string ownerProfileKey();
void rememberOwnerProfile(const json& settings, bool completed = true);
std::optional<json> rememberedOwnerProfile();

Task<void> loadBranchContext();
Task<void> logout();

void registerSignInActions();
