// admin/sign_in.h: signing in and out, the remembered session of this
// window ("tavoni:auth-session:{shop}" in the session store), password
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
// Probes the shop server with the remembered token; true when the session
// was restored (user and role from the record, "Staff" without a role).
Task<bool> restoreAuthenticatedSession();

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
