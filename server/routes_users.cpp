// server/routes_users.cpp: GET and POST /api/users, PATCH /api/users/{id},
// POST /api/users/{id}/reset-password, /api/users/{id}/unlock and
// /api/users/setup-complete, for the Admin of the session's shop only; an id
// that is no user of that shop answers 404, whatever exists elsewhere. The
// list never carries a hash or a contact. A user counts as locked until the
// later of an Admin's lock and the end of the wait their failed sign-ins
// impose from any address (auth.h); unlocking lifts both. A temporary
// password is drawn here, answered once, and kept only as its hash: neither
// the request log nor the store ever sees it in clear. The tables and the
// `users` records are server/users.h's.
#include <algorithm>

#include "core/access_policy.h"
#include "core/dates.h"
#include "core/text.h"
#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/users.h"

namespace {

using nlohmann::json;

constexpr std::size_t userBodyLimit = 16 * 1024;
constexpr std::size_t temporaryPasswordLength = 12;

// The caller when it is the Admin of its shop; nothing after answering 401 or 403.
std::optional<Caller> requireAdmin(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  if (!roleMay(caller->role, Operation::ManageUsers)) {
    replyError(res, 403, refusalMessage(Operation::ManageUsers));
    return std::nullopt;
  }
  return caller;
}

// The request's JSON object, or nothing after answering 413 or 400.
std::optional<json> jsonBody(const httplib::Request& req, httplib::Response& res) {
  if (req.body.size() > userBodyLimit) {
    replyError(res, 413, "The request is too large.");
    return std::nullopt;
  }
  json body = parseJson(req.body);
  if (body.is_object()) return body;
  replyError(res, 400, "Send the details as a JSON object.");
  return std::nullopt;
}

void replyBusy(httplib::Response& res) {
  res.set_header("Retry-After", "5");
  replyError(res, 503, "The server is busy. Try again in a moment.");
}

void replyUnknown(httplib::Response& res) { replyError(res, 404, "This shop has no such user."); }

bool isRole(const std::string& role) {
  const auto& roles = roleNames();
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

constexpr const char* roleRefusal =
    "Choose one of the roles: Admin, Manager, Accountant, Payment Authorizer, Procurement Officer, HR, Cashier, "
    "Stock, Waiter/Waitress, Kitchen.";

// The later of the Admin's lock and the end of the longest wait that failed
// sign-ins impose on the user from one address; nothing once both passed.
std::optional<std::string> lockedUntil(Store& store, const std::string& shop, const UserSummary& user) {
  const double now = *parseIsoTimestamp(isoUtcNow());
  double until = 0;
  if (user.lockedUntil)
    if (auto at = parseIsoTimestamp(*user.lockedUntil)) until = *at;
  auto since = isoUtcAfter(-std::chrono::duration_cast<std::chrono::milliseconds>(signInFailureMemory));
  // Each address's failures impose their own wait.
  for (const auto& address :
       countAttemptsByPrefix(store, AttemptKind::FailedSignIn, signInSubject(shop, user.username, ""), since)) {
    const AttemptCount& failures = address.second;
    auto wait = signInWait(failures.count);
    auto latest = parseIsoTimestamp(failures.latest);
    if (wait.count() > 0 && latest) until = std::max(until, *latest + double(wait.count()));
  }
  if (until <= now) return std::nullopt;
  return isoTimestamp(until);
}

json userJson(Store& store, const std::string& shop, const UserSummary& user) {
  auto locked = lockedUntil(store, shop, user);
  return {{"id", user.id},
          {"username", user.username},
          {"role", user.role},
          {"active", user.active ? 1 : 0},
          {"must_change_password", user.mustChangePassword ? 1 : 0},
          {"locked_until", locked ? json(*locked) : json(nullptr)}};
}

void listShopUsers(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireAdmin(store, req, res);
  if (!caller) return;
  json users = json::array();
  for (const auto& user : listUsers(store, caller->shop)) users.push_back(userJson(store, caller->shop, user));
  replyJson(res, {{"users", std::move(users)}});
}

void createShopUser(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireAdmin(store, req, res);
  if (!caller) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string username = trim(text(*body, "username")), password = text(*body, "password"),
              role = text(*body, "role");
  if (auto problem = usernameProblem(username)) return replyError(res, 400, *problem);
  if (newPasswordProblem(password)) return replyError(res, 400, "Use a password with at least 8 characters.");
  if (!isRole(role)) return replyError(res, 400, roleRefusal);
  auto turn = takePasswordTurn();
  if (!turn) return replyBusy(res);
  NewUser user{caller->shop, username, role, hashPassword(password), std::nullopt, std::nullopt, true};
  if (auto created = createUser(store, user); !created) return replyError(res, 409, created.error().message);
  replyJson(res, {{"ok", true}});
}

void changeShopUser(Store& store, const httplib::Request& req, httplib::Response& res, std::int64_t id) {
  auto caller = requireAdmin(store, req, res);
  if (!caller) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string role = text(*body, "role");
  const json active = body->value("active", json());
  if (!isRole(role)) return replyError(res, 400, roleRefusal);
  if (!active.is_number_integer() || (active.get<long long>() != 0 && active.get<long long>() != 1))
    return replyError(res, 400, "Send active as 1 (active) or 0 (deactivated).");
  switch (changeUser(store, caller->shop, id, role, active.get<long long>() == 1, caller->username)) {
    case UserChange::Changed: return replyJson(res, {{"ok", true}});
    case UserChange::Unknown: return replyUnknown(res);
    case UserChange::OwnAccount:
      return replyError(res, 409, "You cannot change your own role or activity. Ask another Admin.");
    case UserChange::LastAdmin:
      return replyError(res, 409, "The shop must keep at least one active Admin.");
  }
}

void resetShopUserPassword(Store& store, const httplib::Request& req, httplib::Response& res, std::int64_t id) {
  auto caller = requireAdmin(store, req, res);
  if (!caller) return;
  auto turn = takePasswordTurn();
  if (!turn) return replyBusy(res);
  std::string password = generatePassword(temporaryPasswordLength);
  if (!resetUserPassword(store, caller->shop, id, hashPassword(password))) return replyUnknown(res);
  replyJson(res, {{"ok", true}, {"temporaryPassword", password}});
}

void unlockShopUser(Store& store, const httplib::Request& req, httplib::Response& res, std::int64_t id) {
  auto caller = requireAdmin(store, req, res);
  if (!caller) return;
  auto username = unlockUserById(store, caller->shop, id);
  if (!username) return replyUnknown(res);
  forgetAttemptsByPrefix(store, AttemptKind::FailedSignIn, signInSubject(caller->shop, *username, ""));
  replyJson(res, {{"ok", true}});
}

// The route's id: at most 18 digits, so it always fits.
std::int64_t idOf(const httplib::Request& req) { return std::stoll(req.matches[1]); }

}  // namespace

void registerUserRoutes(httplib::Server& server, Store& store) {
  server.Get("/api/users", [&store](const httplib::Request& req, httplib::Response& res) {
    listShopUsers(store, req, res);
  });
  server.Post("/api/users", [&store](const httplib::Request& req, httplib::Response& res) {
    createShopUser(store, req, res);
  });
  refuseOtherMethods(server, "/api/users", {"GET", "POST"});

  const std::string user = R"(/api/users/([0-9]{1,18}))";
  server.Patch(user, [&store](const httplib::Request& req, httplib::Response& res) {
    changeShopUser(store, req, res, idOf(req));
  });
  refuseOtherMethods(server, user, {"PATCH"});
  server.Post(user + "/reset-password", [&store](const httplib::Request& req, httplib::Response& res) {
    resetShopUserPassword(store, req, res, idOf(req));
  });
  refuseOtherMethods(server, user + "/reset-password", {"POST"});
  server.Post(user + "/unlock", [&store](const httplib::Request& req, httplib::Response& res) {
    unlockShopUser(store, req, res, idOf(req));
  });
  refuseOtherMethods(server, user + "/unlock", {"POST"});

  server.Post("/api/users/setup-complete", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireAdmin(store, req, res);
    if (!caller) return;
    finishUsersSetup(store, caller->shop);
    replyJson(res, {{"ok", true}});
  });
  refuseOtherMethods(server, "/api/users/setup-complete", {"POST"});
}
