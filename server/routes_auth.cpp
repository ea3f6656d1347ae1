// server/routes_auth.cpp: sign-in, sessions and passwords, as the page calls
// them: POST /api/auth/login, /api/auth/logout, /api/auth/change-password,
// /api/auth/password-recovery/request and /confirm; GET /api/dashboard (the
// session probe), /api/users/setup-status (an Admin's only; server/users.h
// keeps the mark) and /api/branches.
// Sign-in answers every unknown shop, unknown or inactive user and wrong
// password with one sentence after one password verification (a decoy hash
// stands in for a missing user), so neither the answer nor its time tells
// which names exist. Failures are counted per account and client address:
// past a few, that pair alone waits a doubling time between tries, refused
// meanwhile with the same sentence and no verification, so a stranger slows
// only himself and learns nothing. Only an Admin's lock answers 423, and only
// to the right password. Password work waits its turn (credentials.h).
// Recovery answers alike whether or not the identity matched; requests and
// guesses are limited per identity and per address each hour. The code goes
// to DIR/outbox.log; the outbox table keeps the message with the code hidden
// once that is written, and nothing reaches the request log.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "core/json.h"
#include "core/text.h"
#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/onboarding.h"
#include "server/routes.h"
#include "server/users.h"

namespace {

using nlohmann::json;

constexpr std::chrono::minutes recoveryCodeLifetime{10};
constexpr int recoveryAttempts = 5;
// Per hour: an owner asks for a code once or twice and types it once or
// twice; an attacker gets about 15 guesses at a million codes per identity.
constexpr std::chrono::hours recoveryWindow{1};
constexpr int recoveriesPerIdentity = 3, recoveriesPerAddress = 10;
constexpr int guessesPerIdentity = 10, guessesPerAddress = 10;
// Longer than every window above and than the memory of failed sign-ins.
constexpr std::chrono::hours attemptMemory{24};

constexpr const char* wrongCredentials = "Incorrect username or password.";
constexpr const char* invalidCode = "The code is invalid or expired.";

void replyBusy(httplib::Response& res) {
  res.set_header("Retry-After", "5");
  replyError(res, 503, "The server is busy. Try again in a moment.");
}

std::chrono::milliseconds ago(std::chrono::milliseconds span) { return -span; }

// Whether the pair's last failure is too recent to try again.
bool signInSlowed(Store& store, const std::string& subject) {
  auto failures = countAttempts(store, AttemptKind::FailedSignIn, subject, isoUtcAfter(ago(signInFailureMemory)));
  auto wait = signInWait(failures.count);
  return wait.count() > 0 && failures.latest > isoUtcAfter(ago(wait));
}

void countSignInFailure(Store& store, const std::string& subject) {
  recordAttempt(store, AttemptKind::FailedSignIn, subject, isoUtcNow(), isoUtcAfter(ago(attemptMemory)));
}

// Whether fewer than `limit` attempts of `kind` by `subject` fell in the last
// hour; counts this one when so.
bool admitAttempt(Store& store, AttemptKind kind, const std::string& subject, int limit) {
  if (countAttempts(store, kind, subject, isoUtcAfter(ago(recoveryWindow))).count >= limit) return false;
  recordAttempt(store, kind, subject, isoUtcNow(), isoUtcAfter(ago(attemptMemory)));
  return true;
}

// The request's JSON object, or nothing after answering 400.
std::optional<json> jsonBody(const httplib::Request& req, httplib::Response& res) {
  json body = parseJson(req.body);
  if (body.is_object()) return body;
  replyError(res, 400, "Send the details as a JSON object.");
  return std::nullopt;
}

// A text field of the body; empty when missing or not text.
std::string field(const json& body, const char* name) {
  auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether sign-in takes this user to the users setup: only an Admin can do
// it, so only an Admin is asked.
bool adminSetsUpUsers(Store& store, const std::string& shop, const std::string& role) {
  return role == "Admin" && usersSetupRequired(store, shop);
}

void replyLocked(httplib::Response& res, std::int64_t lockedForMs) {
  auto minutes = std::max<std::int64_t>(1, (lockedForMs + 59'999) / 60'000);
  replyError(res, 423, "Account temporarily locked. Try again in " + std::to_string(minutes) +
                           (minutes == 1 ? " minute." : " minutes."));
}

void signIn(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string shop = field(*body, "shop"), username = trim(field(*body, "username")),
              password = field(*body, "password");
  if (username.empty() || password.empty())
    return replyError(res, 400, "Please enter both username and password.");
  // Known or not, every name is counted alike, so slowing tells nothing.
  auto subject = signInSubject(shop, username, clientAddress(req));
  if (signInSlowed(store, subject)) return replyError(res, 401, wrongCredentials);
  auto turn = takePasswordTurn();
  if (!turn) return replyBusy(res);
  auto user = isShopId(shop) ? findSignIn(store, shop, username, isoUtcNow()) : std::nullopt;
  bool usable = user && user->active && !user->passwordHash.empty();
  // Verified even when there is no usable user, so that refusing one takes as long.
  bool matches = passwordMatches(password, usable ? user->passwordHash : decoyPasswordHash());
  if (!usable || !matches) {
    countSignInFailure(store, subject);
    return replyError(res, 401, wrongCredentials);
  }
  forgetAttempts(store, AttemptKind::FailedSignIn, subject);
  if (user->lockedForMs > 0) return replyLocked(res, user->lockedForMs);
  endExpiredSessions(store, isoUtcNow());
  auto token = openSession(store, shop, username);
  if (!token) return replyError(res, 401, wrongCredentials);  // removed meanwhile
  replyJson(res, {{"token", *token},
                  {"username", username},
                  {"role", user->role},
                  {"mustChangePassword", user->mustChangePassword},
                  {"onboardingStatus", onboardingStatus(store, shop)},
                  {"usersSetupRequired", adminSetsUpUsers(store, shop, user->role)}});
}

// The caller keeps the session it asked with; their others end.
void changePassword(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string current = field(*body, "currentPassword"), next = field(*body, "newPassword");
  if (auto problem = newPasswordProblem(next)) return replyError(res, 400, *problem);
  // A stolen session must not become a way to guess the password.
  constexpr const char* wrongCurrent = "The current password is incorrect.";
  auto subject = signInSubject(caller->shop, caller->username, clientAddress(req));
  if (signInSlowed(store, subject)) return replyError(res, 400, wrongCurrent);
  auto turn = takePasswordTurn();
  if (!turn) return replyBusy(res);
  auto user = findSignIn(store, caller->shop, caller->username, isoUtcNow());
  if (!user) return replyError(res, 401, "Sign in to continue.");
  if (user->lockedForMs > 0) return replyLocked(res, user->lockedForMs);
  if (!passwordMatches(current, user->passwordHash)) {
    countSignInFailure(store, subject);
    return replyError(res, 400, wrongCurrent);
  }
  setPassword(store, caller->shop, caller->username, hashPassword(next), *bearerToken(req));
  replyJson(res, {{"ok", true}});
}

// One JSON line per message, appended by a single write to a file only its
// owner may read: the operator's view of the outbox.
// Whether the line was written.
bool appendToOutboxLog(const std::filesystem::path& file, const nlohmann::ordered_json& entry) {
  std::string line = entry.dump() + "\n";
  int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  bool written = descriptor >= 0 && ::write(descriptor, line.data(), line.size()) == ssize_t(line.size());
  if (descriptor >= 0) ::close(descriptor);
  if (!written) logEvent({{"event", "outbox file not written"}, {"file", file.string()}});
  return written;
}

void requestRecovery(Store& store, const std::filesystem::path& outboxLog, const httplib::Request& req,
                     httplib::Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string shop = trim(field(*body, "shop")), typed = trim(field(*body, "identity"));
  if (shop.empty() || typed.empty())
    return replyError(res, 400, "Enter the shop ID and your registered phone or email.");
  auto resetId = randomIdentifier();
  auto identity = recoveryIdentity(typed);
  if (!admitAttempt(store, AttemptKind::RecoveryByAddress, clientAddress(req), recoveriesPerAddress) ||
      (identity && !admitAttempt(store, AttemptKind::RecoveryByIdentity, shop + "\n" + *identity,
                                 recoveriesPerIdentity)))
    return replyError(res, 429, "Too many password recovery requests. Try again in an hour.");
  if (isShopId(shop) && identity) {
    auto username = findUserByIdentity(store, shop, *identity);
    auto code = recoveryCode();
    createPasswordReset(store,
                        {resetId, shop, username, *identity, recoveryCodeHash(resetId, code),
                         isoUtcAfter(recoveryCodeLifetime)},
                        isoUtcNow());
    if (username) {
      auto message = [](const std::string& shown) {
        return "TAVONI POS: your password reset code is " + shown +
               ". It expires in 10 minutes. If you did not ask for it, ignore this message.";
      };
      auto now = isoUtcNow();
      bool sent = appendToOutboxLog(outboxLog, {{"time", now}, {"shop", shop}, {"recipient", *identity},
                                                {"message", message(code)}});
      // Once handed on, the stored copy is no way to a usable code.
      if (sent) queueMessage(store, shop, *identity, message("••••••"), now);
      else queueMessage(store, shop, *identity, message(code));
    }
  }
  replyJson(res, {{"resetId", resetId}});
}

void confirmRecovery(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return;
  std::string shop = trim(field(*body, "shop")), resetId = field(*body, "resetId"), code = trim(field(*body, "code")),
              next = field(*body, "newPassword");
  auto identity = recoveryIdentity(field(*body, "identity"));
  if (auto problem = newPasswordProblem(next)) return replyError(res, 400, *problem);
  if (!isShopId(shop) || !identity || resetId.empty()) return replyError(res, 400, invalidCode);
  if (!admitAttempt(store, AttemptKind::GuessByAddress, clientAddress(req), guessesPerAddress) ||
      !admitAttempt(store, AttemptKind::GuessByIdentity, shop + "\n" + *identity, guessesPerIdentity))
    return replyError(res, 429, "Too many attempts at a recovery code. Try again in an hour.");
  auto turn = takePasswordTurn();
  if (!turn) return replyBusy(res);

  auto reset = countPasswordResetAttempt(store, shop, resetId, isoUtcNow(), recoveryAttempts);
  bool redeemable = reset && reset->username && reset->identity == *identity &&
                    recoveryCodeMatches(resetId, code, reset->codeHash);
  if (!redeemable || !completePasswordReset(store, shop, resetId, *reset->username, hashPassword(next)))
    return replyError(res, 400, invalidCode);
  replyJson(res, {{"username", *reset->username}});
}

json branchJson(const Branch& branch) {
  return {{"id", branch.id},
          {"branch_name", branch.name},
          {"branch_code", branch.code ? json(*branch.code) : json(nullptr)},
          {"is_main_branch", branch.isMain ? 1 : 0}};
}

}  // namespace

void registerAuthRoutes(httplib::Server& server, Store& store, std::filesystem::path outboxLog) {
  // Made now, so that refusing the first unknown user takes no longer than the rest.
  decoyPasswordHash();
  server.Post("/api/auth/login",
              [&store](const httplib::Request& req, httplib::Response& res) { signIn(store, req, res); });
  server.Post("/api/auth/logout", [&store](const httplib::Request& req, httplib::Response& res) {
    if (!requireSession(store, req, res)) return;
    endSession(store, *bearerToken(req));
    replyJson(res, {{"ok", true}});
  });
  server.Post("/api/auth/change-password",
              [&store](const httplib::Request& req, httplib::Response& res) { changePassword(store, req, res); });
  server.Post("/api/auth/password-recovery/request",
              [&store, outboxLog](const httplib::Request& req, httplib::Response& res) {
                requestRecovery(store, outboxLog, req, res);
              });
  server.Post("/api/auth/password-recovery/confirm",
              [&store](const httplib::Request& req, httplib::Response& res) { confirmRecovery(store, req, res); });
  for (const char* path : {"/api/auth/login", "/api/auth/logout", "/api/auth/change-password",
                           "/api/auth/password-recovery/request", "/api/auth/password-recovery/confirm"})
    refuseOtherMethods(server, path, {"POST"});

  server.Get("/api/dashboard", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (caller) replyJson(res, {{"username", caller->username}, {"role", caller->role}});
  });
  server.Get("/api/users/setup-status", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (caller) replyJson(res, {{"usersSetupRequired", adminSetsUpUsers(store, caller->shop, caller->role)}});
  });
  server.Get("/api/branches", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    auto branches = json::array();
    for (const auto& branch : listBranches(store, caller->shop)) branches.push_back(branchJson(branch));
    replyJson(res, {{"enabled", !branches.empty()}, {"branches", branches}});
  });
  for (const char* path : {"/api/dashboard", "/api/users/setup-status", "/api/branches"})
    refuseOtherMethods(server, path, {"GET"});
}
