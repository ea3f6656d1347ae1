// admin/users_view.cpp: the Users tab and the users setup (see
// users_view.h). Each screen holds its list and whether a request for it
// runs; drawing while one runs starts no other. After every change the
// tab's list is dropped and the tab drawn again, which asks anew.
#include "admin/users_view.h"

#include "admin/sign_in_view.h"
#include "admin/users.h"
#include "core/access_policy.h"
#include "core/actions.h"
#include "core/app.h"
#include "core/dialogs.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"

namespace {

// Draws the two user screens and sends their changes to the shop server. On the tab, renderUsers
// shows what is held and spawns loadUsers, whose answer redraws only the list region; successful
// changes pass through reloadUsers to start that round again. The setup screen is opened by
// openUsersSetup, which resets its state, draws the page and then loads, and it ends in
// continueFromUsersSetup. Both screens read the same server path but keep separate lists and
// loading flags.
UsersTab tab;
UsersSetup setup;

const char* const usersPath = "/api/users";
const char* const sessionExpired = "Your admin session has expired. Please log in again.";
const char* const userCreated = "User created. Give them the temporary password; they must change it at first login.";

ApiRequest listRequest() {
  ApiRequest request;
  request.path = usersPath;
  request.token = session().token;
  // The list is asked for again right after a change, when a cached answer would still show the
  // users as they were.
  request.noCache = true;
  return request;
}

ApiRequest postTo(const std::string& path, std::string body = {}) {
  ApiRequest request;
  request.method = "POST";
  request.path = path;
  request.token = session().token;
  // The content type is set only along with a body: the password reset sends "{}", while unlock
  // and setup-complete send none.
  if (!body.empty()) {
    request.body = std::move(body);
    request.contentType = "application/json";
  }
  return request;
}

// Encoding keeps the id a single path segment: "a/b" becomes "a%2Fb".
std::string userPath(const std::string& id) { return std::string(usersPath) + "/" + urlEncode(id); }

void drawUsersList() {
  host::setHtml("usersList", usersListMarkup(tab, DB()["users"], DB()["settings"], host::nowMs()));
}

Task<void> loadUsers() {
  if (session().token.empty() || tab.loading) co_return;
  // Set before the wait, because renderUsers spawns this on each permitted draw; a second call
  // returns at the check above.
  tab.loading = true;
  ApiReply reply = co_await callServer(listRequest());
  // Cleared before the answer is judged, so a failed load does not block the next one.
  tab.loading = false;
  if (reply.ok() && reply.body.value("users", json()).is_array()) {
    tab.users = reply.body["users"];
    tab.loaded = true;
    // Redraws the region only. Calling renderUsers here would spawn another load after each
    // answer, without end.
    drawUsersList();
  } else {
    host::log(host::LogLevel::Warning, "User list not loaded: " + reply.errorOr("no answer from the shop server"));
  }
}

// After a change: the kept list goes, and drawing asks for it anew.
void reloadUsers() {
  // Until the new list arrives, the tab falls back to the shop state's names without controls, so
  // no button acts on outdated data.
  tab.users = json::array();
  tab.loaded = false;
  renderUsers();
}

void drawUsersSetup() { host::setHtml("onboardingScreen", usersSetupMarkup(setup)); }

}  // namespace

void renderUsers() {
  // Returns before the request too, so a role without the permission neither sees nor fetches the
  // list.
  if (!roleMay(session().role, Operation::ManageUsers)) {
    host::setHtml("view-users", div({{"class", "card"}}, {element("h2", {}, {"User administration"}),
                                                         paragraph({{"class", "muted"}},
                                                                   {refusalMessage(Operation::ManageUsers)})})
                                    .str());
    return;
  }
  host::setHtml("view-users", usersMarkup(tab, DB()["users"], DB()["settings"], host::nowMs()));
  // Runs after the draw, as its answer is written into the "usersList" region that the draw
  // creates.
  spawn(loadUsers());
}

Task<void> addUser(json form) {
  // Local checks come first, then the session; a form failing either sends nothing and stays as
  // typed, since nothing is redrawn.
  auto body = newUserRequest(form);
  if (!body) {
    co_await messageBox(body.error().message);
    co_return;
  }
  if (session().token.empty()) {
    co_await messageBox(sessionExpired);
    co_return;
  }
  ApiReply reply = co_await callServer(jsonRequest("POST", usersPath, *body, session().token));
  if (!reply.ok()) {
    co_await messageBox(reply.errorOr("User creation failed"));
    co_return;
  }
  // Started before the message box, so the list can refresh while the box is open.
  reloadUsers();
  co_await messageBox(userCreated);
}

Task<void> updateAdminUser(std::string id, std::string role, int active) {
  if (session().token.empty()) {
    co_await messageBox(sessionExpired);
    co_return;
  }
  // Both fields go in each request, so a caller changing one must pass the other's current value.
  json body = {{"role", role}, {"active", active}};
  ApiReply reply = co_await callServer(jsonRequest("PATCH", userPath(id), body, session().token));
  if (!reply.ok()) {
    drawUsersList();  // the role choice goes back to what the server holds
    co_await messageBox(reply.errorOr("User update failed"));
    co_return;
  }
  reloadUsers();
}

Task<void> resetAdminPassword(std::string id) {
  if (!co_await confirmBox("Reset this user password and sign out their existing sessions?")) co_return;
  ApiReply reply = co_await callServer(postTo(userPath(id) + "/reset-password", "{}"));
  if (!reply.ok()) {
    co_await messageBox(reply.errorOr("Password reset failed"));
    co_return;
  }
  reloadUsers();
  // The temporary password is read from the reply straight into the message and is not kept in the
  // tab's state.
  co_await messageBox("Temporary password for this user (show once):\n\n" + text(reply.body, "temporaryPassword") +
                      "\n\nThey must change it at first login.");
}

Task<void> unlockAdminUser(std::string id) {
  ApiReply reply = co_await callServer(postTo(userPath(id) + "/unlock"));
  if (!reply.ok()) {
    co_await messageBox(reply.errorOr("Unlock failed"));
    co_return;
  }
  reloadUsers();
}

void openUsersSetup() {
  hideSignInScreen();
  host::setHidden("workspace", true);
  // Starts from nothing, so users or an error from an earlier visit do not appear. The page is
  // drawn before it is unhidden, and before the load, which writes into a region of it.
  setup = UsersSetup{};
  drawUsersSetup();
  host::setHidden("onboardingScreen", false);
  spawn(loadRegistrationUsers());
}

void renderRegistrationUsers() { host::setHtml("usersSetupList", usersSetupListMarkup(setup)); }

Task<void> loadRegistrationUsers() {
  if (session().token.empty() || setup.loading) co_return;
  setup.loading = true;
  ApiReply reply = co_await callServer(listRequest());
  setup.loading = false;
  if (reply.ok() && reply.body.value("users", json()).is_array()) {
    setup.users = reply.body["users"];
    // Must go on success, because the list markup shows an error in preference to users.
    setup.error.clear();
  } else {
    // Kept for display, unlike the tab's failed load, which only goes to the log.
    setup.error = reply.errorOr("Could not load users");
  }
  renderRegistrationUsers();
}

Task<void> createRegistrationUser(json form) {
  auto body = newUserRequest(form);
  if (!body) {
    co_await messageBox(body.error().message);
    co_return;
  }
  ApiReply reply = co_await callServer(jsonRequest("POST", usersPath, *body, session().token));
  if (!reply.ok()) {
    co_await messageBox(reply.errorOr("User creation failed"));
    co_return;
  }
  // Waits for the box to be closed before the form is redrawn. After a refusal there is no redraw,
  // so the fields keep their text.
  co_await messageBox(userCreated);
  setup.users = json::array();
  setup.error.clear();
  drawUsersSetup();  // the form's fields empty again
  co_await loadRegistrationUsers();
}

Task<void> continueFromUsersSetup() {
  ApiReply reply = co_await callServer(postTo(std::string(usersPath) + "/setup-complete"));
  if (!reply.ok()) {
    // A refusal without words has the operation's name; no answer at all, a sentence.
    co_await messageBox(reply.errorOr(reply.status == 0 ? "Could not save Users setup." : "Could not save Users setup"));
    co_return;
  }
  // Reached only once the server has accepted the setup as complete; after a refusal the setup
  // screen stays open.
  co_await enterAuthenticatedApp("dashboard");
}

void registerUserActions() {
  registerAction("user-create", [](Action action) -> Task<void> { co_await addUser(action.form); });
  registerAction("user-role", [](Action action) -> Task<void> {
    // A selector's choice arrives as "value" and its data-active holds the current activity. The
    // comparison gives the integer sent: "1" becomes 1, anything else 0.
    co_await updateAdminUser(text(action.data, "id"), text(action.data, "value"), text(action.data, "active") == "1");
  });
  registerAction("user-activity", [](Action action) -> Task<void> {
    // Here data-active already holds the wanted state, so it is passed on without being inverted.
    co_await updateAdminUser(text(action.data, "id"), text(action.data, "role"), text(action.data, "active") == "1");
  });
  registerAction("user-reset-password",
                 [](Action action) -> Task<void> { co_await resetAdminPassword(text(action.data, "id")); });
  registerAction("user-unlock", [](Action action) -> Task<void> { co_await unlockAdminUser(text(action.data, "id")); });
  registerAction("setup-user-create",
                 [](Action action) -> Task<void> { co_await createRegistrationUser(action.form); });
  registerAction("users-setup-continue", [](Action) -> Task<void> { co_await continueFromUsersSetup(); });
}

void resetUsersForTests() {
  // Clears the loading flags along with the lists; one left set would make the next load return at
  // once.
  tab = UsersTab{};
  setup = UsersSetup{};
}
