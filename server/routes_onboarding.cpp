// server/routes_onboarding.cpp: creating a shop and its onboarding cycle.
// POST /api/auth/register takes no session: it is limited per client
// address and creates the shop with its Admin and the cycle at step 1. The
// /api/onboarding/ routes profile, cycle, business-setup, finance-profile,
// services and banks answer only the Admin of the session's shop; GET state,
// read by every user at start-up, answers any signed-in user of the shop.
// The stores and checks are server/onboarding.h's.
#include <cmath>

#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/onboarding.h"
#include "server/routes.h"
#include "server/users.h"

namespace {

using nlohmann::json;

// Per hour and client address: an owner registers a shop or two; a script
// filling the store with shops is held back.
constexpr int registrationsPerAddress = 10;
constexpr std::chrono::hours registrationWindow{1};
// Handed to recordAttempt as a time 24 hours back, while the limit itself counts only the last
// hour. Changing it leaves the number of registrations allowed per hour as it is.
constexpr std::chrono::hours attemptMemory{24};

// Step data holds at most a catalogue (an import's step 4); other bodies are small.
constexpr std::size_t smallBodyLimit = 64 * 1024;

// Returns the body only when it is a JSON object. On nullopt the 413 or 400 is already written to
// `res`, so a caller must return without replying again.
std::optional<json> jsonBody(const httplib::Request& req, httplib::Response& res, std::size_t limit = smallBodyLimit) {
  // Size is checked before parsing, so an oversized body costs no parse. The limit itself is
  // allowed: with 64 * 1024, a body of 65536 bytes passes and one of 65537 gets 413.
  if (req.body.size() > limit) {
    replyError(res, 413, "The request is too large.");
    return std::nullopt;
  }
  json body = parseJson(req.body);
  // Valid JSON that is not an object, such as an array or a bare number, also ends in the 400
  // below, so callers can look up fields without checking the type first.
  if (body.is_object()) return body;
  replyError(res, 400, "Send the details as a JSON object.");
  return std::nullopt;
}

// Adds the role check to requireSession. An empty result means the refusal is already in `res`:
// routes below either return at once or skip their reply. The role is compared exactly, capitals
// included.
std::optional<Caller> requireShopAdmin(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  if (caller->role != "Admin") {
    replyError(res, 403, "Only the shop's Admin can set up the shop.");
    return std::nullopt;
  }
  return caller;
}

// Checks run from cheap to costly: body, address limit, fields, shop ID, and only then the
// password hash. Each refusal returns before registerShop, so a refused request creates no shop.
void registerShopRoute(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return;
  // A negative offset gives a time in the past: at 15:00 UTC, `since` is 14:00, and attempts from
  // then on are counted.
  auto since = isoUtcAfter(-std::chrono::duration_cast<std::chrono::milliseconds>(registrationWindow));
  if (countAttempts(store, AttemptKind::RegistrationByAddress, req.remote_addr, since).count >=
      registrationsPerAddress)
    return replyError(res, 429, "Too many shops were created from this address. Try again in an hour.");
  // Recorded before the fields are checked, so a request refused later for a bad field or a taken
  // shop ID still uses one of the ten. One refused with 429 has returned above and adds nothing,
  // so retrying does not prolong the wait.
  recordAttempt(store, AttemptKind::RegistrationByAddress, req.remote_addr, isoUtcNow(),
                isoUtcAfter(-std::chrono::duration_cast<std::chrono::milliseconds>(attemptMemory)));

  // The plain password comes back through this separate string; the registration gets only its
  // hash, set before registerShop receives it.
  std::string password;
  auto registration = checkedRegistration(*body, password);
  if (!registration) return replyError(res, 400, registration.error().message);
  // Looked up before a password turn is taken, so a shop ID already in use costs no hashing.
  if (findPublicShop(store, registration->shop.id))
    return replyError(res, 409, "This shop ID is already registered. Sign in instead.");
  // `turn` is a local kept until the function returns, so it spans both the hashing and the
  // creation of the shop. When none is free the client is told to retry after 5 seconds.
  auto turn = takePasswordTurn();
  if (!turn) {
    res.set_header("Retry-After", "5");
    return replyError(res, 503, "The server is busy. Try again in a moment.");
  }
  registration->admin.passwordHash = hashPassword(password);
  auto created = registerShop(store, *registration);
  // Taken between the look and the creation: the same answer.
  if (!created && findPublicShop(store, registration->shop.id))
    return replyError(res, 409, "This shop ID is already registered. Sign in instead.");
  if (!created) return replyError(res, 400, created.error().message);
  logEvent({{"event", "shop registered"}, {"shop", registration->shop.id}});
  replyJson(res, {{"ok", true}, {"shop", registration->shop.id}, {"username", registration->admin.username},
                  {"role", "Admin"}},
            201);
}

void postCycle(Store& store, const Caller& caller, const httplib::Request& req, httplib::Response& res) {
  auto body = jsonBody(req, res, payloadLimit);
  if (!body) return;
  const json& step = field(*body, "step");
  // Accepts whole numbers however they are written: 3 and 3.0 both pass, 3.5 does not. The
  // is_number test must come before get<double>, which throws on a string such as "3"; that string
  // is simply not whole and gets the 400.
  bool whole = step.is_number_integer() || (step.is_number() && step.get<double>() == std::floor(step.get<double>()));
  int number = whole ? static_cast<int>(step.get<double>()) : 0;
  if (!whole || number < 1 || number > kCycleSteps) return replyError(res, 400, "The step must be 1 to 7.");
  const json& data = field(*body, "data");
  if (!data.is_object()) return replyError(res, 400, "Send the step's data as an object.");
  CycleState state = completeStep(store, caller.shop, number, data);
  // The users step stands for the users setup: it is not asked again.
  if (number == kCycleSteps) finishUsersSetup(store, caller.shop);
  // Replies with the state completeStep returned, taken before finishUsersSetup ran.
  replyJson(res, cycleStateJson(state));
}

// The cycle as start-up reads it: the products of an import's step 4 only
// while the catalogue is empty, the one case they are used.
json onboardingState(Store& store, const std::string& shopId) {
  json state = cycleStateJson(readCycle(store, shopId));
  state["migrationMode"] = "OPTIONAL";
  // operator[] inserts a null "4" when the step has no data yet. That is why the null is erased
  // again below: otherwise a read would show a step 4 entry nobody saved.
  json& stepFour = state["data"]["4"];
  // The catalogue is looked at last, so the store is asked only when step 4 does hold products.
  // Only the reply's copy is trimmed here; the stored cycle is not written.
  if (stepFour.is_object() && stepFour.contains("products") && !catalogueEmpty(store, shopId))
    stepFour.erase("products");
  if (stepFour.is_null()) state["data"].erase("4");
  return state;
}

}  // namespace

// The handlers keep `store` by reference, so it must outlive the server. Past registration, each
// handler takes the shop from the session's caller, never from the request, so a body cannot name
// another shop.
void registerOnboardingRoutes(httplib::Server& server, Store& store) {
  server.Post("/api/auth/register",
              [&store](const httplib::Request& req, httplib::Response& res) { registerShopRoute(store, req, res); });
  refuseOtherMethods(server, "/api/auth/register", {"POST"});

  server.Get("/api/onboarding/state", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (caller) replyJson(res, onboardingState(store, caller->shop));
  });
  server.Get("/api/onboarding/profile", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (caller) replyJson(res, canonicalIdentity(store, caller->shop));
  });
  server.Get("/api/onboarding/cycle", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (caller) replyJson(res, cycleStateJson(readCycle(store, caller->shop)));
  });
  server.Post("/api/onboarding/cycle", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (caller) postCycle(store, *caller, req, res);
  });
  // The order the writing routes follow: session and role, body, field check, store. Details that
  // fail their check get 400; here a refusal by the store itself gets 409.
  server.Post("/api/onboarding/business-setup", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (!caller) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    auto setup = checkedBusinessSetup(*body);
    if (!setup) return replyError(res, 400, setup.error().message);
    auto state = saveBusinessSetup(store, caller->shop, *setup);
    if (!state) return replyError(res, 409, state.error().message);
    replyJson(res, cycleStateJson(*state));
  });
  server.Put("/api/onboarding/services", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (!caller) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    auto services = checkedServices(*body);
    if (!services) return replyError(res, 400, services.error().message);
    if (auto saved = saveServices(store, caller->shop, *services); !saved)
      return replyError(res, 409, saved.error().message);
    // Echoes the checked services rather than the request body, so the client sees what was handed
    // to the store.
    replyJson(res, {{"ok", true}, {"services", *services}});
  });
  server.Get("/api/onboarding/banks", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (caller) replyJson(res, {{"bankAccounts", listBankAccounts(store, caller->shop)}});
  });
  server.Post("/api/onboarding/banks", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (!caller) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    auto account = checkedBankAccount(*body);
    if (!account) return replyError(res, 400, account.error().message);
    replyJson(res, {{"ok", true}, {"bankAccount", upsertBankAccount(store, caller->shop, *account, isoUtcNow())}});
  });
  server.Get("/api/onboarding/finance-profile", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (!caller) return;
    auto profile = findFinanceProfile(store, caller->shop);
    // A shop without a finance profile gets an empty object with status 200, not a 404.
    replyJson(res, {{"financeProfile", profile ? *profile : json::object()}});
  });
  server.Put("/api/onboarding/finance-profile", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireShopAdmin(store, req, res);
    if (!caller) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    auto profile = checkedFinanceProfile(*body);
    if (!profile) return replyError(res, 400, profile.error().message);
    // The reply below joins two sources: the profile as checked, and the chart version and opening
    // flag as the save reports them.
    auto saved = saveFinanceProfile(store, caller->shop, *profile, isoUtcNow());
    if (!saved) return replyError(res, 409, saved.error().message);
    replyJson(res, {{"ok", true},
                    {"financeProfile", *profile},
                    {"chartVersion", saved->chartVersion},
                    {"openingPosted", saved->openingPosted}});
  });
  // Each list must match the methods registered above for its path; a new method on a route has to
  // be added here as well.
  refuseOtherMethods(server, "/api/onboarding/state", {"GET"});
  refuseOtherMethods(server, "/api/onboarding/profile", {"GET"});
  refuseOtherMethods(server, "/api/onboarding/cycle", {"GET", "POST"});
  refuseOtherMethods(server, "/api/onboarding/business-setup", {"POST"});
  refuseOtherMethods(server, "/api/onboarding/services", {"PUT"});
  refuseOtherMethods(server, "/api/onboarding/banks", {"GET", "POST"});
  refuseOtherMethods(server, "/api/onboarding/finance-profile", {"GET", "PUT"});
}
