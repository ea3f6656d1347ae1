// admin/sign_in.cpp: the sign-in flow and everything around the session.
// Messages are the sentences the user sees. A password is never stored: the
// one typed at sign-in is kept in memory only while a forced change is open.
#include "admin/sign_in.h"

#include "admin/onboarding_view.h"
#include "admin/sign_in_view.h"
#include "admin/users_view.h"
#include "core/actions.h"
#include "core/address.h"
#include "core/access_policy.h"
#include "core/app.h"
#include "core/branding.h"
#include "core/dialogs.h"
#include "core/help.h"
#include "core/launch.h"
#include "core/password_fields.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/workspace.h"
#include "platform/host.h"
#include "selling/pos_view.h"

namespace {

// A session restored while the shop server was out of reach, not yet
// confirmed by it.
bool restoredUnchecked = false;


// Sent as the current password when the forced change is submitted, so the user isn't asked for it
// again. It is cleared only after the server accepts the new one, which lets a refused attempt be
// retried from the same dialog.
std::string pendingForcedPassword;

// The length test is needed beside the digit search, which on its own would pass "123" or an empty
// text. "12a456" has the right length but fails because the search finds the letter at index 2.
bool isSixDigits(const std::string& code) {
  return code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
}

// The first refusal of a new password, or nothing when it may be sent.
std::optional<std::string> newPasswordProblem(const std::string& password, const std::string& confirmation) {
  // Length is judged before the match, so a short password typed differently twice gets the length
  // message first.
  if (password.size() < 8) return "Use at least 8 characters.";
  if (password != confirmation) return "The passwords do not match.";
  return std::nullopt;
}

// The current password is asked for only in the signed-in user's own change. The forced change
// already holds it, and recovery proves itself with a code instead. The submit handlers read the
// fields by the names given here, so a rename must be made in both places.
Html passwordDialogFields(bool withCurrent) {
  Html fields;
  if (withCurrent)
    fields += passwordField("Current password", "dialog-current-password", "currentPassword", "current-password");
  fields += passwordField("New password", "dialog-new-password", "newPassword", "new-password");
  fields += passwordField("Confirm new password", "dialog-confirm-password", "confirmPassword", "new-password");
  return fields;
}

// Each dialog here carries an empty "dialogError" paragraph, so one function serves them all. The
// text may come from the server's reply and is put in as HTML, hence the escaping.
void showDialogError(const std::string& text) { host::setHtml("dialogError", escapeHtml(text)); }

// Takes references although it is a coroutine, so the strings must outlive the whole call. Both
// callers await it within the same expression, which keeps even a temporary argument alive until
// the reply is in. The session's token must already be set, as it identifies whose password
// changes.
Task<ApiReply> changePassword(const std::string& current, const std::string& next) {
  // Bodies are built before the co_await: g++ 12 miscompiles braced
  // initialisers inside a co_await expression.
  json body = {{"currentPassword", current}, {"newPassword", next}};
  co_return co_await callServer(jsonRequest("POST", "/api/auth/change-password", body, session().token));
}

// After a forced change: an Admin whose shop still needs its users set up
// goes there; everyone else enters the workspace.
Task<void> afterForcedChange() {
  // If the status request fails, the Admin goes to the dashboard like the other roles; only a
  // clear "required" answer opens the users setup.
  if (session().role == "Admin") {
    ApiRequest request;
    request.path = "/api/users/setup-status";
    request.token = session().token;
    ApiReply reply = co_await callServer(request);
    if (reply.ok() && truthy(reply.body, "usersSetupRequired")) {
      openUsersSetup();
      co_return;
    }
  }
  co_await enterAuthenticatedApp("dashboard");
}

// The typed password is stored before the dialog opens because the submit handler has no other
// source for it. OnlyByButton keeps the user from dismissing the dialog and carrying on with the
// temporary password.
void openForcedPasswordChange(const std::string& typedPassword) {
  pendingForcedPassword = typedPassword;
  openModal(element("form", {{"class", "box"}, {"data-action", "forced-password-save"}},
                    {element("h2", {}, {"Set a new password"}),
                     paragraph({}, {"Your administrator gave you a temporary password. Choose a new password before "
                                    "continuing."}),
                     passwordDialogFields(false), paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
                     button({{"type", "submit"}, {"class", "primary"}}, {"Save new password"})}),
            Dismiss::OnlyByButton);
}

// Unlike the forced change, this dialog can be dismissed, and it asks for the current password
// because none is held in memory for a session already under way.
void openMyPasswordChange() {
  openModal(element("form", {{"class", "box"}, {"data-action", "my-password-save"}},
                    {element("h2", {}, {"Change my password"}), passwordDialogFields(true),
                     paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
                     button({{"type", "submit"}, {"class", "primary"}}, {"Save new password"})}));
}

// The shop field starts with this page's shop ID but stays editable, so the shop sent is whatever
// the form holds on submit.
void openPasswordRecovery() {
  auto field = [](const char* label, Attributes attributes) {
    return element("label", {{"class", "field"}}, {span({}, {label}), input(attributes)});
  };
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "recovery-request"}},
      {element("h2", {}, {"Reset your Business POS password"}),
       paragraph({}, {"Enter your shop ID and registered phone or email. A one-time code will be sent if the details "
                      "match."}),
       field("Shop ID", {{"name", "shop"}, {"value", shopId()}}),
       field("Phone or email", {{"name", "identity"}, {"placeholder", "07XXXXXXXX or name@example.com"}}),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
       button({{"type", "submit"}, {"class", "primary"}}, {"Send verification code"})}));
}

// The shop, identity and reset ID travel in the form's data attributes and come back in the
// action's data when the code is submitted, "data-reset-id" being read there as "resetId". Nothing
// about the recovery is kept in a variable between the two steps.
void openRecoveryCodeStep(const std::string& shop, const std::string& identity, const std::string& resetId) {
  openModal(element(
      "form",
      {{"class", "box"}, {"data-action", "recovery-confirm"}, {"data-shop", shop}, {"data-identity", identity},
       {"data-reset-id", resetId}},
      {element("h2", {}, {"Enter your verification code"}),
       paragraph({}, {"If the details matched, a code was sent. It expires shortly."}),
       element("label", {{"class", "field"}},
               {span({}, {"Verification code"}),
                input({{"name", "code"}, {"inputmode", "numeric"}, {"maxlength", "6"}, {"autocomplete", "one-time-code"}})}),
       passwordDialogFields(false), paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
       button({{"type", "submit"}, {"class", "primary"}}, {"Set new password"})}));
}

// Switches this page to the shop named on the sign-in card once the server
// accepted the sign-in there, before its state is loaded, so nothing of the
// previous shop is mixed in and a mistyped shop ID is never remembered.
void joinShop(const std::string& id) {
  // The ID must change first: storage keys such as sessionStorageKey() are built from shopId(), so
  // a session saved later in the sign-in lands under the new shop.
  setShopId(id);
  host::localSet("tavoni:shopId", id, nullptr);
  host::replacePageAddress(withQueryParameter(host::pageAddress(), "shop", id));
}

// Runs in a fixed order: check the input, ask the server, switch shop, load state, fill in the
// session, then pick the next screen. Each early return leaves the sign-in card in place with a
// message.
Task<void> doLogin(Action action) {
  setLoginMessage("");
  // The username is trimmed but the password is sent exactly as typed, since spaces may be part of
  // it.
  std::string username = trim(text(action.form, "username"));
  std::string password = text(action.form, "password");
  if (username.empty() || password.empty()) {
    setLoginMessage("Please enter both username and password.");
    co_return;
  }
  // An empty shop entry means the page's current shop. A filled one is reduced to an ID first, and
  // an entry with nothing left after cleaning stops here before any request is made.
  std::string shop = shopId();
  std::string entry = trim(text(action.form, "shop"));
  if (!entry.empty()) {
    shop = shopFromEntry(entry);
    if (shop.empty()) {
      setLoginMessage("Enter a shop ID or a shop link.");
      co_return;
    }
  }

  // The old token is dropped before the request, so a refused sign-in does not leave an earlier
  // one in the session.
  session().token.clear();
  json credentials = {{"shop", shop}, {"username", username}, {"password", password}};
  ApiReply reply = co_await callServer(jsonRequest("POST", "/api/auth/login", credentials));
  // Status 0 means no answer arrived at all. It is tested before the general failure so that a
  // lost connection isn't reported as refused credentials.
  if (reply.status == 0) {
    setLoginMessage("Unable to reach the server. Check your connection and try again.");
    co_return;
  }
  if (!reply.ok()) {
    setLoginMessage(reply.errorOr(reply.status == 423 ? "Account temporarily locked." : "Unable to sign in."));
    co_return;
  }
  // Skipped when the shop is unchanged, so the stored ID and the page address are rewritten only
  // for a real switch.
  if (shop != shopId()) joinShop(shop);
  // The token is set before the loading below, while the role waits in pendingRole. The final
  // username and role are filled in only once the state has been replaced.
  session().token = text(reply.body, "token");
  session().pendingRole = text(reply.body, "role");

  // The loaded state is completed with the server's data before replaceState puts it in use, so
  // the half-filled version is not installed in between.
  LoadedState loaded = co_await loadState();
  loaded.state = co_await hydrateAuthenticatedServerState(std::move(loaded.state));
  replaceState(std::move(loaded));
  co_await hydrateRegisteredShopProfile();
  applyBranding();

  session().username = text(reply.body, "username");
  session().role = text(reply.body, "role");
  session().pendingRole.clear();
  // Must follow the username and role assignments: the saved record is built from the session, and
  // the role decides whether the device keeps a copy too.
  rememberAuthenticatedSession();

  // The branches are in order of priority and only one runs. A reply with both mustChangePassword
  // and usersSetupRequired opens the password dialog, and the users setup is checked again after
  // the change. An empty onboarding status counts as nothing left to do.
  std::string onboarding = text(reply.body, "onboardingStatus");
  if (truthy(reply.body, "mustChangePassword")) {
    openForcedPasswordChange(password);
  } else if (!onboarding.empty() && onboarding != "SETUP_COMPLETED") {
    co_await openOnboardingWizard();
  } else if (truthy(reply.body, "usersSetupRequired")) {
    openUsersSetup();
  } else {
    co_await enterAuthenticatedApp("dashboard");
  }
}

// Local checks come first, so a mismatch costs no request. On any failure the dialog stays open
// with the held password intact.
Task<void> submitForcedPasswordChange(Action action) {
  std::string next = text(action.form, "newPassword");
  if (auto problem = newPasswordProblem(next, text(action.form, "confirmPassword"))) {
    showDialogError(*problem);
    co_return;
  }
  ApiReply reply = co_await changePassword(pendingForcedPassword, next);
  if (!reply.ok()) {
    showDialogError(reply.errorOr("Password change failed"));
    co_return;
  }
  pendingForcedPassword.clear();
  // Closed before going on, because the next step may be another screen altogether.
  closeModal();
  co_await afterForcedChange();
}

Task<void> submitMyPasswordChange(Action action) {
  std::string next = text(action.form, "newPassword");
  if (auto problem = newPasswordProblem(next, text(action.form, "confirmPassword"))) {
    showDialogError(*problem);
    co_return;
  }
  // The current password comes from the form here, so a mistyped one is refused by the server and
  // shown in the dialog.
  ApiReply reply = co_await changePassword(text(action.form, "currentPassword"), next);
  if (!reply.ok()) {
    showDialogError(reply.errorOr("Password change failed"));
    co_return;
  }
  closeModal();
  co_await messageBox("Password changed successfully.");
}

Task<void> requestPasswordRecovery(Action action) {
  std::string shop = trim(text(action.form, "shop")), identity = trim(text(action.form, "identity"));
  json body = {{"shop", shop}, {"identity", identity}};
  ApiReply reply = co_await callServer(jsonRequest("POST", "/api/auth/password-recovery/request", body));
  if (!reply.ok()) {
    showDialogError(reply.errorOr("Could not start recovery"));
    co_return;
  }
  // The code step opens on any successful reply and its wording says "if the details matched", so
  // the user isn't told whether an account was found.
  openRecoveryCodeStep(shop, identity, text(reply.body, "resetId"));
}

// One message covers all three rules: a six-digit code, at least 8 for the password's length, and
// a matching confirmation. The code is trimmed first, so a pasted "123456 " passes.
Task<void> confirmPasswordRecovery(Action action) {
  std::string code = trim(text(action.form, "code")), next = text(action.form, "newPassword");
  if (!isSixDigits(code) || next.size() < 8 || next != text(action.form, "confirmPassword")) {
    showDialogError("Enter the 6-digit code and matching password of at least 8 characters.");
    co_return;
  }
  json body = {{"shop", text(action.data, "shop")}, {"identity", text(action.data, "identity")},
               {"resetId", text(action.data, "resetId")}, {"code", code}, {"newPassword", next}};
  ApiReply reply = co_await callServer(jsonRequest("POST", "/api/auth/password-recovery/confirm", body));
  if (!reply.ok()) {
    showDialogError(reply.errorOr("The code is invalid or expired"));
    co_return;
  }
  // Recovery does not sign the user in. It returns to the sign-in card with the username from the
  // reply filled in and the password box emptied for the new one.
  closeModal();
  setLoginMessage("Password reset successfully. Sign in with your new password.");
  host::setInputValue("login-username", text(reply.body, "username"));
  host::setInputValue("login-password", "");
}

}  // namespace

// The key includes the shop, so sign-ins for two shops on one device stay apart. It follows
// shopId() at the moment of the call, so saving, restoring and forgetting must run under the same
// shop.
std::string sessionStorageKey() { return "tavoni:auth-session:" + shopId(); }

void rememberAuthenticatedSession() {
  std::string record =
      json{{"token", session().token}, {"username", session().username}, {"role", session().role}}.dump();
  host::sessionSet(sessionStorageKey(), record);
  // A till keeps its sign-in through a power cut, which the session store
  // does not survive; other roles sign in again.
  if (isTillRole(session().role))
    host::localSet(sessionStorageKey(), record, [](bool ok) {
      // A failed device write is only logged: the session store was written above and the sign-in
      // goes on.
      if (!ok) host::log(host::LogLevel::Error, "Device store write failed: remembered sign-in");
    });
}

// Clears both stores, since a till's record left on the device would be picked up by the next
// restore. The unchecked flag goes too, as there is no longer a session to confirm.
void forgetAuthenticatedSession() {
  host::sessionRemove(sessionStorageKey());
  if (host::localGet(sessionStorageKey())) host::localRemove(sessionStorageKey());
  restoredUnchecked = false;
}

Task<bool> restoreAuthenticatedSession() {
  // The window's own record wins; the device's is read only when the first is not a JSON object.
  json record = parseJson(host::sessionGet(sessionStorageKey()).value_or(""));
  if (!record.is_object()) record = parseJson(host::localGet(sessionStorageKey()).value_or(""));
  std::string token = text(record, "token"), username = text(record, "username"), role = text(record, "role");
  if (token.empty() || username.empty()) co_return false;
  ApiRequest probe;
  probe.path = "/api/dashboard";
  probe.token = token;
  ApiReply reply = co_await callServer(probe);
  // Out of reach, a till keeps selling under the remembered sign-in; the
  // server's word on it comes with its first answer (checkRestoredSession).
  bool unreachable = reply.status == 0 || reply.status >= 500;
  // With status 503 a till role is restored and flagged as unchecked, while another role is
  // forgotten. With 401 or 403 the server has spoken, so the record is dropped for till roles too.
  if (!reply.ok() && !(unreachable && isTillRole(role))) {
    forgetAuthenticatedSession();
    session() = Session{};
    co_return false;
  }
  session() = Session{token, username, role.empty() ? "Staff" : role, ""};
  restoredUnchecked = !reply.ok();
  co_return true;
}

Task<void> checkRestoredSession(int status) {
  // Status 0 and 5xx are not the server's word on the session, so the flag stays set and a later
  // answer is judged instead.
  if (!restoredUnchecked || status == 0 || status >= 500) co_return;
  // Cleared before logout(), which calls the server itself, so that the same check cannot run
  // twice.
  restoredUnchecked = false;
  if (status == 401) {
    host::log(host::LogLevel::Warning, "The remembered sign-in has ended: signed out, pending sales kept");
    co_await logout();
  }
}

std::string shopFromEntry(const std::string& entry) {
  if (auto fromLink = queryParameter(entry, "shop")) return cleanShopId(*fromLink);
  return cleanShopId(entry);
}

// Builds the slug byte by byte, keeping only ASCII letters and digits. In "Café & Bar 24/7" the
// bytes of "é", the spaces and "&" merge into one pending hyphen, written only when "b" arrives.
// Separators at the start or end therefore leave no hyphen of their own.
std::string slugFromName(const std::string& name, const std::string& shopId) {
  std::string slug;
  bool pendingHyphen = false;
  for (unsigned char c : name) {
    char lower = static_cast<char>(std::tolower(c));
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (pendingHyphen && !slug.empty()) slug += '-';
      pendingHyphen = false;
      slug += lower;
    } else {
      pendingHyphen = true;
    }
  }
  if (slug.size() > 50) slug.resize(50);
  return slug.empty() ? shopId : slug;
}

std::string ownerProfileKey() { return "tavoni:owner-profile:" + shopId(); }

// The slug is the first non-empty of "shopSlug", "slug" and one made from the name. With no name
// and no slug, "My Shop" gives "my-shop". A profile saved with `completed` false is stored but not
// handed back by rememberedOwnerProfile().
void rememberOwnerProfile(const json& settings, bool completed) {
  std::string name = trim(text(settings, "shopName"));
  if (name.empty()) name = "My Shop";
  std::string slug = text(settings, "shopSlug");
  if (slug.empty()) slug = text(settings, "slug");
  if (slug.empty()) slug = slugFromName(name, shopId());
  json profile = {{"name", name}, {"slug", slug}, {"logo", text(settings, "logo")}, {"completed", completed}};
  host::localSet(ownerProfileKey(), profile.dump(), nullptr);
}

std::optional<json> rememberedOwnerProfile() {
  json profile = parseJson(host::localGet(ownerProfileKey()).value_or(""));
  if (!profile.is_object() || !truthy(profile, "completed")) return std::nullopt;
  return profile;
}

Task<void> loadBranchContext() {
  if (session().token.empty()) co_return;
  ApiRequest request;
  request.path = "/api/branches";
  request.token = session().token;
  ApiReply reply = co_await callServer(request);
  // Starts as disabled with no branches, so a failed request or a malformed list still leaves a
  // well-formed context in the state.
  json context = {{"enabled", false}, {"branches", json::array()}};
  if (reply.ok()) {
    context["enabled"] = truthy(reply.body, "enabled");
    if (reply.body.contains("branches") && reply.body["branches"].is_array()) context["branches"] = reply.body["branches"];
  }
  DB()["branchContext"] = context;
}

// The token is copied out first because the next line wipes the session. Everything local is
// cleared before the server is told, so the sign-out holds on this device even when the server is
// out of reach.
Task<void> logout() {
  std::string token = session().token;
  session() = Session{};
  forgetAuthenticatedSession();
  emptyCartOnSignOut();
  if (!token.empty()) {
    ApiRequest request;
    request.method = "POST";
    request.path = "/api/auth/logout";
    request.token = token;
    ApiReply reply = co_await callServer(request);
    // A 401 here means the server already regards the session as ended, which is the wanted
    // result, so it isn't logged.
    if (!reply.ok() && reply.status != 401)
      host::log(host::LogLevel::Warning, "Sign-out not confirmed by the shop server: " + reply.errorOr("no answer"));
  }
  // The shop's settings are still in the state after sign-out and supply the name and slug for the
  // sign-in screen.
  const json& settings = DB()["settings"];
  std::string slug = text(settings, "shopSlug");
  showOwnerSignInScreen(ownerDisplayName("", text(settings, "shopName")), slug.empty() ? shopId() : slug);
  applyBranding();
}

// The names must match the data-action values in the markup, including the sign-in card's.
// Handlers that need nothing from the form are wrapped in lambdas, whose co_return makes them
// coroutines even without an await.
void registerSignInActions() {
  registerAction("login", doLogin);
  registerAction("logout", [](Action) -> Task<void> { co_await logout(); });
  registerAction("forced-password-save", submitForcedPasswordChange);
  registerAction("change-my-password", [](Action) -> Task<void> {
    closeUserMenu();
    openMyPasswordChange();
    co_return;
  });
  registerAction("my-password-save", submitMyPasswordChange);
  registerAction("open-password-recovery", [](Action) -> Task<void> {
    openPasswordRecovery();
    co_return;
  });
  registerAction("recovery-request", requestPasswordRecovery);
  registerAction("recovery-confirm", confirmPasswordRecovery);
}
