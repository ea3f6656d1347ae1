// admin/users.cpp: user administration's pure side (see users.h). Every text
// from the server reaches markup through the Html builders, escaped; a user's
// id travels only in data attributes. Times go through core/dates.h.
#include "admin/users.h"

#include "core/access_policy.h"
#include "core/dates.h"
#include "core/html.h"
#include "core/text.h"

namespace {

// The id as text, for data attributes; empty when the user has none.
std::string idText(const json& user) {
  // Ids may arrive as numbers or strings: 42 and "42" both give "42". A missing id, a null or a
  // fraction gives the empty text, and userRow then leaves the controls out, since their requests
  // need an id in the path.
  const json id = user.value("id", json());
  if (id.is_number_integer()) return std::to_string(id.get<long long>());
  if (id.is_string()) return id.get<std::string>();
  return "";
}

std::string roleOf(const json& user) {
  std::string role = text(user, "role");
  // A user listed without a role is shown as a Cashier, and the role selector preselects the same.
  return role.empty() ? "Cashier" : role;
}

// Any non-zero number counts as active. The state labels and the activity button all go through
// this one test.
bool isActive(const json& user) { return num(user, "active") != 0; }

std::vector<std::pair<std::string, std::string>> roleOptions(const std::vector<std::string>& roles) {
  std::vector<std::pair<std::string, std::string>> options;
  // The role's name is both the option's value and its label, so what is shown is also what gets
  // sent.
  for (const auto& role : roles) options.emplace_back(role, role);
  return options;
}

Html stateBadge(const std::string& state) {
  // Compares against the exact sentences userStateLabel returns, so rewording one there means
  // changing it here too. "Inactive" and "Locked" both fall through to red.
  std::string tone = state == "Active"                      ? "badge-green"
                     : state == "Password change required" ? "badge-amber"
                                                            : "badge-red";
  return span({{"class", "badge " + tone}}, {state});
}

Html userControls(const json& user, const std::string& id, bool locked) {
  // Both values travel with the controls because updateAdminUser sends role and active together.
  // The selector carries the current activity, so a role change leaves it alone; the button
  // carries the current role and the opposite activity. For an active user the selector holds "1"
  // and the "Deactivate" button "0".
  std::string role = roleOf(user), active = isActive(user) ? "1" : "0";
  std::vector<Html> controls = {
      selectOf({{"aria-label", "Role"}, {"data-on-change", "user-role"}, {"data-id", id}, {"data-active", active}},
               roleOptions(adminRoles()), role),
      button({{"data-action", "user-activity"}, {"data-id", id}, {"data-role", role},
              {"data-active", isActive(user) ? "0" : "1"}},
             {isActive(user) ? "Deactivate" : "Activate"}),
      button({{"data-action", "user-reset-password"}, {"data-id", id}}, {"Reset password"})};
  // Offered only while the lock still runs at the time of drawing.
  if (locked) controls.push_back(button({{"data-action", "user-unlock"}, {"data-id", id}}, {"Unlock"}));
  return div({{"class", "user-controls"}}, {fragment(controls)});
}

Html userRow(const json& user, const json& settings, double nowMs, bool withControls) {
  // The lock is worked out apart from the state label. A deactivated user whose lock still runs
  // has the badge "Inactive" and yet gets the "Locked until" line and the Unlock button.
  bool locked = userLocked(user, nowMs);
  std::string state = userStateLabel(user, nowMs);
  std::vector<Html> details = {element("strong", {}, {text(user, "username")}),
                               div({{"class", "muted small"}}, {roleOf(user) + " · ", stateBadge(state)})};
  if (locked)
    details.push_back(
        div({{"class", "muted small"}}, {"Locked until " + shopDateTime(settings, text(user, "locked_until"))}));
  std::string id = idText(user);
  std::vector<Html> row = {element("div", {{"class", "user-details"}}, details)};
  // Controls need both the caller's consent and an id; a listed user without an id still appears,
  // as a plain row.
  if (withControls && !id.empty()) row.push_back(userControls(user, id, locked));
  return element("div", {{"class", "user-row"}}, row);
}

Html textField(const char* label, const char* name, const char* hint, const char* type, const char* autocomplete) {
  // The name given here becomes the form key, so it must be one that newUserRequest reads:
  // "username" or "password".
  return labelledField(label, input({{"name", name}, {"type", type}, {"placeholder", hint},
                                     {"autocomplete", autocomplete}}));
}

}  // namespace

const std::vector<std::string>& adminRoles() { return roleNames(); }

const std::vector<std::string>& setupRoles() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<std::string> roles = {"Manager", "Accountant", "Procurement Officer", "HR",
                                                 "Cashier", "Stock",      "Waiter/Waitress",     "Payment Authorizer"};
  return roles;
}

bool userLocked(const json& user, double nowMs) {
  auto until = parseIsoTimestamp(text(user, "locked_until"));
  // A missing or unreadable time means no lock. The comparison is strict: a lock ending exactly at
  // nowMs has already ended.
  return until && *until > nowMs;
}

std::string userStateLabel(const json& user, double nowMs) {
  // Inactivity is tested before the lock and the lock before the password flag, so one user gets
  // one label: inactive and locked reads "Inactive".
  if (!isActive(user)) return "Inactive";
  if (userLocked(user, nowMs)) return "Locked";
  if (num(user, "must_change_password") == 1) return "Password change required";
  return "Active";
}

std::string registrationUserState(const json& user) {
  // Takes no clock, so a running lock is not reported here: a locked, active user without the
  // password flag reads "Active".
  if (!isActive(user)) return "Inactive";
  if (num(user, "must_change_password") == 1) return "Temporary password";
  return "Active";
}

Result<json> newUserRequest(const json& form) {
  // Only the username is trimmed; spaces around a password are part of it and are sent as typed.
  std::string username = trim(text(form, "username")), password = text(form, "password");
  if (username.empty() || password.empty()) return Error{"Enter a username and temporary password."};
  // Counts characters, not bytes: "pässwör" takes 9 bytes in UTF-8 but has 7 characters, so it is
  // refused.
  if (codePointCount(password) < 8) return Error{"Use a password with at least 8 characters."};
  return json{{"username", username}, {"password", password}, {"role", text(form, "role")}};
}

std::string usersListMarkup(const UsersTab& tab, const json& shopUsers, const json& settings, double nowMs) {
  std::vector<Html> rows;
  // The server's list wins as soon as it is in, even when it is empty; until then the shop state's
  // users stand in.
  const json& shown = tab.loaded ? tab.users : shopUsers;
  // Anything but an array is treated as an empty list. The chosen value is a temporary that the
  // range-for keeps alive for the whole loop.
  for (const json& user : shown.is_array() ? shown : json::array()) {
    if (!user.is_object()) continue;
    if (tab.loaded) {
      rows.push_back(userRow(user, settings, nowMs, true));
    } else {  // the shop state's names and roles: active, without an id or controls
      // The record is rebuilt from two fields, so nothing else held in the shop state reaches the
      // row. Setting active to 1 gives the "Active" badge, and without a lock time no lock line
      // appears.
      json known = {{"username", text(user, "username")}, {"role", text(user, "role")}, {"active", 1}};
      rows.push_back(userRow(known, settings, nowMs, false));
    }
  }
  // Counts the rows built, not the entries received, so a list holding no usable object also shows
  // this sentence.
  if (rows.empty()) return paragraph({{"class", "muted"}}, {"No server users loaded yet."}).str();
  return element("div", {{"class", "user-list"}}, rows).str();
}

std::string usersMarkup(const UsersTab& tab, const json& shopUsers, const json& settings, double nowMs) {
  Html heading = div({{"class", "card users-heading"}},
                     {element("h2", {}, {"User administration"}),
                      button({{"data-action", "change-my-password"}}, {"Change my password"})});
  // The inner list is finished markup whose texts the builders have already escaped. Passing it as
  // plain text would escape it again and show the tags. Its wrapper's id is the region
  // drawUsersList rewrites on its own.
  Html list = div({{"class", "card"}},
                  {paragraph({{"class", "muted"}}, {"Passwords are hashed on the server. New and reset users must "
                                                    "choose a new password at their first login."}),
                   div({{"id", "usersList"}},
                       {Html::trusted(usersListMarkup(tab, shopUsers, settings, nowMs))})});
  // The action sits on the form, so submitting it hands over all its fields at once. "Admin" is
  // preselected here, unlike in the users setup.
  Html create = element(
      "form", {{"class", "card"}, {"data-action", "user-create"}},
      {element("h3", {}, {"Create user"}), textField("Username", "username", "", "text", "off"),
       textField("Temporary password", "password", "", "password", "new-password"),
       labelledField("Role", selectOf({{"name", "role"}}, roleOptions(adminRoles()), "Admin")),
       button({{"type", "submit"}, {"class", "primary"}}, {"Create user"})});
  return fragment({heading, list, create}).str();
}

std::string usersSetupListMarkup(const UsersSetup& setup) {
  Html list;
  // An error hides any users still held from an earlier load, so the loader has to clear it on
  // success.
  if (!setup.error.empty()) {
    list = paragraph({{"class", "form-error"}}, {setup.error});
  } else if (setup.users.empty()) {
    list = paragraph({{"class", "muted"}},
                     {"Only the owner/Admin account exists so far. You can add staff below or continue."});
  } else {
    std::vector<Html> rows;
    // Entries that are not objects are skipped. Rows here carry no id and no controls: the setup
    // only adds users.
    for (const json& user : setup.users)
      if (user.is_object())
        rows.push_back(div({{"class", "user-row"}},
                           {div({{"class", "user-details"}},
                                {element("strong", {}, {text(user, "username")}),
                                 div({{"class", "muted small"}}, {roleOf(user) + " · " + registrationUserState(user)})})}));
    list = element("div", {{"class", "user-list"}}, rows);
  }
  return list.str();
}

std::string usersSetupMarkup(const UsersSetup& setup) {
  // The wrapper "usersSetupList" lets renderRegistrationUsers replace the list without touching
  // the form below it.
  Html overview = element("section", {{"class", "card"}},
                          {div({{"class", "users-heading"}},
                               {element("h2", {}, {"Users setup"}), span({{"class", "badge badge-neutral"}}, {"Step 1"})}),
                           paragraph({{"class", "muted"}}, {"Create the people who will use this shop. The owner/Admin "
                                                            "account was created during registration."}),
                           div({{"id", "usersSetupList"}}, {Html::trusted(usersSetupListMarkup(setup))})});
  // Uses the same field names as the tab's form, so newUserRequest checks both, but its own action
  // name, so that the setup's list is the one reloaded. The roles come from setupRoles, with
  // "Manager" preselected.
  Html add = element(
      "form", {{"class", "card"}, {"data-action", "setup-user-create"}},
      {element("h2", {}, {"Add a staff user"}),
       paragraph({{"class", "muted"}},
                 {"Use a temporary password of at least 8 characters. The user must choose a new password at first "
                  "login."}),
       textField("Username", "username", "e.g. cashier1", "text", "off"),
       textField("Temporary password", "password", "At least 8 characters", "password", "new-password"),
       labelledField("Role", selectOf({{"name", "role"}}, roleOptions(setupRoles()), "Manager")),
       paragraph({{"class", "muted small"}},
                 {"Payment Authorizer is optional. You may skip creating this role and add it later if your business "
                  "requires a separate payment approver."}),
       div({{"class", "card-actions"}},
           {button({{"type", "submit"}, {"class", "primary"}}, {"Create user"}),
            button({{"data-action", "users-setup-continue"}}, {"Save users and open the POS"})})});
  return div({{"class", "users-setup"}}, {overview, add}).str();
}
