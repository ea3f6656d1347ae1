// admin/onboarding_view.cpp: see onboarding_view.h. The cycle's state is
// the server's answer, never advanced here; a refused step leaves the step
// drawn with its fields as typed. Markup is built from the centre and the
// settings alone, so it is tested without a page.
#include "admin/onboarding_view.h"

#include <random>

#include "admin/onboarding_finance_view.h"
#include "admin/sign_in.h"
#include "admin/sign_in_view.h"
#include "admin/users_view.h"
#include "catalogue/product_import_view.h"
#include "core/actions.h"
#include "core/address.h"
#include "core/app.h"
#include "core/branding.h"
#include "core/business.h"
#include "core/busy.h"
#include "core/changes.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/password_fields.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "platform/host.h"

namespace {

constexpr const char* kSignInTitle = "TAVONI POS — POS, Stock & Accounting for Kenyan Businesses";
// The container with this id is drawn by openOnboardingWizard. showCycleFailure and
// renderOnboardingCycle write into it, so the wizard must have been opened before either has a
// place to draw.
constexpr const char* kCycleId = "onboardingCycle";

Html wordmark() { return div({{"class", "wordmark"}}, {"TAVONI ", span({{"class", "accent"}}, {"POS"})}); }

// Both the gateway and the registration form use this select. The field name identityType is
// shared, and startOnboardingForm reads the gateway's choice by it; only the element id differs
// between the two.
Html identitySelect(const char* id, const std::string& chosen) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const IdentityChoice& choice : IDENTITY_CHOICES)
    options.emplace_back(std::string(choice.value), std::string(choice.label));
  return selectOf({{"name", "identityType"}, {"id", id}}, options, chosen);
}

Html textField(const std::string& label, Attributes attributes) { return labelledField(label, input(attributes)); }

// A null body gives a bodiless, uncached request, as the GET calls need. Any other value, even an
// empty object, goes through jsonRequest. The token is read from the session at call time, so it
// must be in place before a request is built.
ApiRequest cycleRequest(std::string method, std::string path, const json& body = nullptr) {
  if (!body.is_null()) return jsonRequest(std::move(method), std::move(path), body, session().token);
  ApiRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.token = session().token;
  request.noCache = true;
  request.contentType = "application/json";
  return request;
}

// An unknown key is returned as it is, so a shop whose stored type is not in businessTypes() still
// shows something. Only an empty key gives the "not selected" wording.
std::string businessTypeLabel(const std::string& key) {
  if (key.empty()) return "Business type not selected";
  for (const BusinessType& type : businessTypes())
    if (type.key == key) return type.label;
  return key;
}

Html primary(const char* label, Attributes attributes = {}) {
  attributes.push_back({"class", "primary"});
  return button(attributes, {label});
}

Html submit(const char* label) { return button({{"type", "submit"}, {"class", "primary"}}, {label}); }

// In HTML the mere presence of the checked attribute selects a radio, whatever its value. It is
// therefore added only when wanted, never written as a false value.
Html radio(const char* name, const std::string& value, const std::string& label, bool checked) {
  Attributes attributes = {{"type", "radio"}, {"name", name}, {"value", value}};
  if (checked) attributes.push_back({"checked", ""});
  return element("label", {{"class", "choice"}}, {input(attributes), span({}, {label})});
}

// The value "1" gives a ticked box a non-empty text in the form. saveCycleOperations relies on
// this: it treats empty text for the name as not ticked.
Html tick(const char* name, const std::string& label, bool checked = false) {
  Attributes attributes = {{"type", "checkbox"}, {"name", name}, {"value", "1"}};
  if (checked) attributes.push_back({"checked", ""});
  return element("label", {{"class", "choice"}}, {input(attributes), span({}, {label})});
}

// The name is trimmed before the test, so a name made only of spaces also shows as pending.
Html nameAndType(const json& settings) {
  std::string name = trim(text(settings, "shopName"));
  return fragment({element("strong", {}, {name.empty() ? std::string("Business name pending") : name}),
                   div({{"class", "muted"}}, {businessTypeLabel(trim(text(settings, "businessType")))})});
}

// Each data-action here must match a name registered in registerOnboardingActions or the finance
// actions, and the input names are the keys those handlers read, so rename both sides together.
// The finance body arrives already drawn and is used for step 3 alone.
Html stepBody(int step, const json& settings, const Html& financeStep) {
  switch (step) {
    case 1:
      return element("form", {{"data-action", "cycle-profile"}},
                     {card({element("h3", {}, {"Already captured at registration"}), nameAndType(settings),
                            muted("We will not ask for the business name or business type again. To change them later, "
                                  "use Settings → Business profile.")}),
                      submit("Confirm profile and continue")});
    case 2: {
      // The shop's own business phone wins. When it is empty, the recovery phone from the identity
      // in the shared centre is offered, which is why the wizard asks for the identity before it
      // draws any step.
      std::string phone = text(settings, "businessPhone");
      if (phone.empty()) phone = text(field(onboardingCentre().identity, "recovery"), "phone");
      // An unset status counts as not_registered, so a new shop starts with that radio selected. A
      // stored value selects a radio only if it equals one of the three values below exactly.
      std::string vat = text(settings, "vatRegistrationStatus");
      if (vat.empty()) vat = "not_registered";
      return element(
          "form", {{"data-action", "cycle-business-setup"}},
          {card({element("h3", {}, {"Identity already captured"}), nameAndType(settings),
                 muted("We reused your registration contacts below. Change them only if the public business contact "
                       "is different from your private recovery contact.")}),
           labelledField("Trading name (optional)",
                         input({{"name", "trading_name"}, {"value", text(settings, "tradingName")},
                                {"placeholder", "Name customers know"}})),
           textField("Primary business phone / WhatsApp",
                 {{"name", "phone"}, {"value", phone}, {"placeholder", "07XX XXX XXX"}}),
           textField("Primary business email", {{"name", "email"}, {"type", "email"}, {"value", text(settings, "email")}}),
           textField("Physical address", {{"name", "physical_address"}, {"value", text(settings, "businessAddress")},
                                      {"placeholder", "Town, street, building"}}),
           element("fieldset", {},
                   {element("legend", {}, {"KRA PIN / VAT status"}),
                    textField("KRA PIN", {{"name", "kra_pin"}, {"value", text(settings, "taxPin")}}),
                    radio("vat_registration_status", "not_registered", "Not registered", vat == "not_registered"),
                    radio("vat_registration_status", "vat_registered", "VAT registered", vat == "vat_registered"),
                    radio("vat_registration_status", "turnover_tax", "Turnover tax", vat == "turnover_tax")}),
           element("fieldset", {},
                   {element("legend", {}, {"Location model"}), radio("branch_mode", "NONE", "Single location", true),
                    radio("branch_mode", "MULTI", "Multiple branches", false)}),
           submit("Save business environment and continue")});
    }
    case 3: return financeStep;
    case 4:
      return fragment(
          {paragraph({}, {"Choose the easiest way to begin your catalogue. You can import a reusable CSV template now "
                          "or add products manually."}),
           card({element("h3", {}, {"Migration Centre"}),
                 muted("Export the exact Tavoni template, edit it in Excel, then import it back. External IDs allow safe "
                       "repeat imports without losing identity."),
                 button({{"data-action", "cycle-product-template"}}, {"Download product template"})}),
           div({{"class", "cycle-actions"}},
               {primary("Start with sample catalogue", {{"data-action", "cycle-sample"}}),
                button({{"data-action", "cycle-manual"}}, {"I will add products manually"}),
                button({{"data-action", "cycle-import"}}, {"Import products from CSV"})})});
    case 5:
      return element("form", {{"data-action", "cycle-procurement"}},
                     {paragraph({}, {"Your purchasing path is Supplier → Requisition → LPO → GRN → Invoice → Payment. "
                                     "Approvals can be enabled later."}),
                      element("fieldset", {},
                              {element("legend", {}, {"Purchase approvals"}),
                               radio("approvals", "no", "No — keep procurement streamlined", true),
                               radio("approvals", "yes", "Yes — configure approval levels later", false)}),
                      submit("Save procurement choice and continue")});
    case 6:
      return element("form", {{"data-action", "cycle-operations"}},
                     {paragraph({}, {"Only modules relevant to this business will be activated. You can expand later."}),
                      tick("kitchen", "Hospitality / Kitchen / QR ordering", isHospitalityBusiness(settings)),
                      tick("hr", "HR and teams"), submit("Activate my business modules")});
    // This draws the users step, whose button submits step 7. Steps below 1 do not land here,
    // because onboardingCycleMarkup raises them to 1 first, and a finished cycle is answered
    // before this function is called.
    default:
      return fragment({paragraph({}, {"The owner/Admin account is ready. Add staff now or continue and create them from "
                                      "Users when the business is ready."}),
                       card({element("h3", {}, {"Suggested roles"}),
                             paragraph({}, {"Manager · Cashier · Accountant · Storekeeper · Waiter · Kitchen"})}),
                       primary("Finish users and open my POS", {{"data-action", "cycle-users"}})});
  }
}

// The failure card replaces all that the cycle container held, so this suits a failed opening,
// when there is no typed input to lose. A refused step uses a message box instead.
void showCycleFailure(const std::string& message) {
  host::setHtml(kCycleId, div({{"class", "card status-bad"}}, {message.empty() ? std::string("Could not load Quorvex")
                                                                               : message})
                              .str());
}

// The live state is replaced only after both awaits have finished, so an exception in either
// leaves the present state in place. Replacing it discards changes made only in memory, so
// anything to be kept must be saved before or set again after.
Task<void> reloadShopState() {
  LoadedState loaded = co_await loadState();
  loaded.state = co_await hydrateAuthenticatedServerState(std::move(loaded.state));
  replaceState(std::move(loaded));
}

// Where a signed-in owner goes, as sign-in routes.
Task<void> routeAfterSignIn(const json& answer) {
  // An unfinished cycle comes before the users setup. An empty status does not open the wizard: it
  // falls through to the usersSetupRequired test and then to the dashboard.
  std::string status = text(answer, "onboardingStatus");
  if (!status.empty() && status != "SETUP_COMPLETED") {
    co_await openOnboardingWizard();
  } else if (truthy(answer, "usersSetupRequired")) {
    openUsersSetup();
  } else {
    co_await enterAuthenticatedApp("dashboard");
  }
}

// Creates the shop, signs in to it, loads its state and fills the session, in that order. Refusals
// are shown here and end with a plain return; exceptions pass up to finishOnboarding, which shows
// them. So a failure is reported by one of the two, not both.
Task<void> registerAndEnter(json form) {
  if (auto problem = registrationProblem(form)) {
    co_await messageBox(*problem);
    co_return;
  }
  // The sign-in below takes the username and password from this body and not from the form, so it
  // uses exactly what was sent to the server at registration.
  json body = registrationBody(form, shopId());
  ApiReply registered = co_await callServer(jsonRequest("POST", "/api/auth/register", body));
  if (!registered.ok()) {
    co_await messageBox(registered.errorOr("Could not create the shop"));
    co_return;
  }
  // Only a shop that exists is remembered on the device (core/launch.h).
  host::localSet("tavoni:shopId", shopId(), nullptr);
  json credentials = {{"shop", shopId()}, {"username", text(body, "username")}, {"password", text(body, "password")}};
  ApiReply signedIn = co_await callServer(jsonRequest("POST", "/api/auth/login", credentials));
  // A successful reply without a token counts as a failed sign-in, since nothing after this point
  // could be authenticated. The shop already exists by now and its id stays remembered on the
  // device, so the owner can still sign in by hand.
  if (!signedIn.ok() || text(signedIn.body, "token").empty()) {
    co_await messageBox(
        signedIn.errorOr("Shop created, but automatic login failed. Return to the login screen and sign in."));
    co_return;
  }
  std::string role = text(signedIn.body, "role");
  // The token goes in before the state is loaded. The role waits in pendingRole and becomes the
  // session's role only after the loading below is done. A reply that names no role gives "Admin",
  // as the person registering is the shop's first user.
  session().token = text(signedIn.body, "token");
  session().pendingRole = role.empty() ? "Admin" : role;
  // This has to come before the two setMember calls: it replaces the whole state, and would wipe
  // the name and type if they were set first.
  co_await reloadShopState();
  // The server seeded both; a device whose copy lags still shows the owner's words.
  setMember("settings", "shopName", text(body, "shopName"));
  setMember("settings", "businessType", text(body, "businessType"));
  // A failed save is only logged. The shop is already created and signed in to, and the server
  // holds both values, so stopping here would gain nothing.
  Result<void> saved = co_await save("settings");
  if (!saved) host::log(host::LogLevel::Warning, "Registered name not saved in settings: " + saved.error().message);
  co_await hydrateRegisteredShopProfile();
  std::string username = text(signedIn.body, "username");
  session().username = username.empty() ? text(body, "username") : username;
  session().role = role.empty() ? "Admin" : role;
  session().pendingRole.clear();
  // The call takes no arguments, so username, role and token must all be in the session by now.
  rememberAuthenticatedSession();
  // registrationAddress put register=1 into the page's address. It is dropped once the shop
  // exists, so that reloading the page does not ask for a registration again; the other parameters
  // stay.
  host::replacePageAddress(withoutQueryParameter(host::pageAddress(), "register"));
  applyBranding();
  co_await routeAfterSignIn(signedIn.body);
}

}  // namespace

// One instance lives as long as the page and is shared by loading, drawing and step handling. The
// loaders and step answers assign to its members in place, so a reference stays valid across an
// await, but what it refers to may have changed.
OnboardingCentre& onboardingCentre() {
  static OnboardingCentre centre;
  return centre;
}

std::string registrationAddress(std::string_view pageAddress, const std::string& shopId) {
  // scheme://authority, whatever path, query or fragment follows.
  std::size_t authority = pageAddress.find("://");
  std::string origin(pageAddress.substr(0, pageAddress.find_first_of("/?#", authority == std::string_view::npos
                                                                                  ? 0
                                                                                  : authority + 3)));
  std::string address = withQueryParameter(origin + "/", "shop", shopId);
  address = withQueryParameter(address, "register", "1");
  return withQueryParameter(address, "mode", "business");
}

// The first of two forms: submitting it runs startOnboardingForm, which replaces it on the same
// screen with the registration form and carries the chosen identity over. Nothing is sent to the
// server at this point.
Html onboardingGatewayMarkup(const std::string& identity) {
  return div({{"class", "auth-layout"}},
             {element("form", {{"class", "card"}, {"id", "onboardingGateway"}, {"data-action", "onboarding-start-form"}},
                      {wordmark(), element("h1", {}, {"Set up your shop"}),
                       paragraph({{"class", "muted"}}, {"Business Mode — build a controlled system that can scale"}),
                       labelledField("I am joining as", identitySelect("gatewayIdentity", identity)),
                       submit("Create my account"),
                       button({{"data-action", "show-landing"}}, {"Log in instead"}),
                       muted("Your setup follows a clear path: profile → finances → products → procurement → "
                             "operations → users → first sale. You can skip optional steps and return to Quorvex "
                             "later.")})});
}

// The id registerShopName is the one startOnboardingForm focuses, so the two must change together.
// The business types come from the shared list, with "supermarket" chosen to begin with.
Html registrationFormMarkup(const std::string& identity) {
  std::vector<std::pair<std::string, std::string>> types;
  for (const BusinessType& type : businessTypes()) types.emplace_back(type.key, type.label);
  return div(
      {{"class", "auth-layout"}},
      {element("form", {{"class", "card"}, {"id", "registrationForm"}, {"data-action", "onboarding-register"}},
               {wordmark(), element("h1", {}, {"Create your shop"}),
                textField("Business name", {{"name", "shopName"}, {"id", "registerShopName"},
                                        {"placeholder", "e.g. Mama Jane's Supermarket"}}),
                labelledField("Business type", selectOf({{"name", "businessType"}}, types, "supermarket")),
                labelledField("How will you use Tavoni?", identitySelect("registerIdentity", identity)),
                textField("Admin username", {{"name", "username"}, {"placeholder", "e.g. admin"}, {"autocomplete", "username"}}),
                textField("Recovery phone (recommended)", {{"name", "phone"}, {"placeholder", "07XXXXXXXX"}}),
                textField("Recovery email (recommended)", {{"name", "email"}, {"type", "email"}}),
                muted("Use at least one recovery contact so you can verify a password reset later."),
                passwordField("Admin password", "register-password", "password", "new-password"),
                submit("Create my shop and continue")})});
}

Html onboardingCycleMarkup(const OnboardingCentre& centre, const json& settings, const Html& financeStep) {
  const CycleState& cycle = centre.cycle;
  // A current step beyond the last means the cycle is finished. This must be tested before the
  // step is used as an index below, which would otherwise run past the end of
  // ONBOARDING_CYCLE_STEPS.
  if (cycle.currentStep > kCycleSteps)
    return card({div({{"class", "cycle-ready-tick"}}, {"✓"}), element("h2", {}, {"YOUR BUSINESS IS READY"}),
                 paragraph({}, {"Business setup, accounts, products, opening stock, suppliers, users, and POS are ready "
                                "for your first transaction."}),
                 primary("RUN YOUR FIRST SALE →", {{"data-action", "cycle-first-sale"}})});
  // Zero or a negative step is drawn as step 1, which keeps the index below from falling under 0.
  int step = std::max(1, cycle.currentStep);
  const CycleStep& shown = ONBOARDING_CYCLE_STEPS[step - 1];
  std::vector<Html> segments;
  for (const CycleStep& each : ONBOARDING_CYCLE_STEPS) {
    // Completion is looked up by step number, not worked out from the current step, and done takes
    // precedence over current. With current step 3 and steps 1 and 2 completed, the bar shows two
    // done segments, one current and the rest plain, and the badge reads 2/7 complete.
    bool done = std::find(cycle.completedSteps.begin(), cycle.completedSteps.end(), each.step) !=
                cycle.completedSteps.end();
    segments.push_back(span({{"class", done ? "cycle-segment done" : each.step == step ? "cycle-segment current"
                                                                                       : "cycle-segment"},
                             {"title", std::string(each.title)}}));
  }
  return fragment(
      {div({{"class", "cycle-head"}},
           {paragraph({{"class", "kicker"}}, {"Quorvex · First onboarding cycle"}),
            element("h2", {}, {"Step " + std::to_string(step) + " — " + std::string(shown.title)}),
            paragraph({{"class", "muted"}}, {std::string(shown.subtitle)}),
            span({{"class", "badge"}}, {std::to_string(cycle.completedSteps.size()) + "/7 complete"}),
            element("div", {{"class", "cycle-bar"}}, segments)}),
       div({{"class", "cycle-step"}}, {stepBody(step, settings, financeStep)})});
}

void showOnboardingGateway() {
  host::setHtml("onboardingScreen", onboardingGatewayMarkup(launch().identity).str());
  host::setHidden("authScreen", true);
  host::setHidden("onboardingScreen", false);
  host::setHidden("workspace", true);
  host::setTitle(kSignInTitle);
}

// The new shop begins with a fresh page load, so nothing in memory carries over: the id travels in
// the address. The random generator is static, so it is seeded once per page and not at each call.
void startNewRegistration() {
  static std::mt19937_64 generator{std::random_device{}()};
  std::string id = newShopId(host::randomUuid(), host::nowMs(), std::uniform_real_distribution<double>(0, 1)(generator));
  // The key contains the new id itself, so this does not touch the plain tavoni:shopId entry. That
  // one is written by registerAndEnter, once the server has accepted the shop.
  host::localSet("shop:" + id + ":tavoni:shopId", id, nullptr);
  host::loadPage(registrationAddress(host::pageAddress(), id));
}

// An empty choice falls back to the identity the page was launched with. The focus call comes last
// because the field exists only after the form has been drawn.
void startOnboardingForm(const json& gateway) {
  std::string identity = text(gateway, "identityType");
  host::setHtml("onboardingScreen", registrationFormMarkup(identity.empty() ? launch().identity : identity).str());
  host::focusElement("registerShopName");
}

Task<void> finishOnboarding(json form) {
  // C++ does not allow co_await inside a catch handler. The handler therefore only copies the
  // error text out, and the message box is awaited after the try block; a normal finish returns
  // before reaching it.
  std::string failure;
  try {
    co_await registerAndEnter(std::move(form));
    co_return;
  } catch (const std::exception& error) {
    host::log(host::LogLevel::Error, std::string("Shop setup failed: ") + error.what());
    failure = error.what();
  }
  if (failure.empty()) failure = "Could not complete shop setup.";
  co_await messageBox(failure);
}

// Draws an empty frame with a loading line first, so that both the failure card and the first step
// have their container, then loads the identity and the cycle and draws. It is used after
// registration and by the open-onboarding action.
Task<void> openOnboardingWizard() {
  hideSignInScreen();
  host::setHidden("workspace", true);
  host::setHtml("onboardingScreen", div({{"class", "onboarding-centre"}},
                                        {wordmark(), div({{"id", kCycleId}}, {muted("Loading Quorvex…")})})
                                        .str());
  host::setHidden("onboardingScreen", false);
  // This is awaited before the first drawing so that step 2 can offer the recovery phone. A
  // failure here does not stop the wizard, whereas without the cycle there is no step to draw, so
  // that failure ends the opening.
  co_await loadCanonicalIdentity();
  Result<void> loaded = co_await loadOnboardingCycle();
  if (!loaded) {
    showCycleFailure(loaded.error().message);
    co_return;
  }
  renderOnboardingCycle();
}

// A failed reply is passed over without a message, leaving the identity already in the centre as
// it was.
Task<void> loadCanonicalIdentity() {
  ApiReply reply = co_await callServer(cycleRequest("GET", "/api/onboarding/profile"));
  if (!reply.ok()) co_return;
  onboardingCentre().identity = reply.body;
  for (const auto& [member, value] : identitySettings(reply.body).items()) DB()["settings"][member] = value;
  applyBranding();
}

// Both requests are started together, and replies are taken by position: 0 is the cycle, 1 the
// finance profile. Only the cycle decides success. It is checked before anything is written, so a
// failure leaves the centre's earlier values.
Task<Result<void>> loadOnboardingCycle() {
  std::vector<Task<ApiReply>> requests;
  requests.push_back(callServer(cycleRequest("GET", "/api/onboarding/cycle")));
  requests.push_back(callServer(cycleRequest("GET", "/api/onboarding/finance-profile")));
  auto replies = co_await whenAll(std::move(requests));
  if (!replies[0].ok()) co_return Error{replies[0].errorOr("Could not load onboarding steps")};
  onboardingCentre().cycle = cycleStateFrom(replies[0].body);
  // A missing, null or failed finance profile becomes an empty object, so the finance step can
  // still be drawn and always receives an object.
  const json& profile = field(replies[1].body, "financeProfile");
  onboardingCentre().financeProfile = profile.is_object() ? profile : json::object();
  co_return Result<void>{};
}

// On success the centre takes the cycle from the reply, so the next step is whichever one the
// server names. On refusal the centre is untouched. Nothing is drawn here, which lets a caller do
// more work before the redraw.
Task<Result<void>> completeOnboardingCycleStep(int step, json data) {
  json body = {{"step", step}, {"data", std::move(data)}};
  std::string label = "Saving Step " + std::to_string(step) + "…";
  Task<ApiReply> posting = callServer(cycleRequest("POST", "/api/onboarding/cycle", body));
  ApiReply reply = co_await withBusy(std::move(label), std::move(posting));
  if (!reply.ok()) co_return Error{reply.errorOr("Could not complete Step " + std::to_string(step))};
  onboardingCentre().cycle = cycleStateFrom(reply.body);
  co_return Result<void>{};
}

// Completes the step and redraws only on success, because a redraw would replace the form and what
// was typed in it. Callers with work to do in between, such as seedOnboardingSampleProducts, use
// completeOnboardingCycleStep directly.
Task<void> submitOnboardingCycleStep(int step, json data) {
  Result<void> done = co_await completeOnboardingCycleStep(step, std::move(data));
  if (!done) {
    std::string why = done.error().message;
    if (why.empty()) why = "Could not save onboarding step.";
    co_await messageBox(why);
    co_return;
  }
  renderOnboardingCycle();
}

// Builds the whole step afresh from the settings and the centre, so both must be up to date first.
// The finance body is built only when step 3 is current; otherwise an empty one is passed.
void renderOnboardingCycle() {
  const json& settings = DB()["settings"];
  const OnboardingCentre& centre = onboardingCentre();
  bool finance = centre.cycle.currentStep == 3;
  Html financeBody = finance ? financeStepMarkup(financeStep(), centre.financeProfile, text(settings, "businessType"))
                             : Html();
  host::setHtml(kCycleId, onboardingCycleMarkup(centre, settings, financeBody).str());
  // Started after the markup is in the page, so the readiness lines have somewhere to go, and not
  // awaited, so the step appears without waiting for the status.
  if (finance) spawn(loadOnboardingIntegrationStatus());
}

// The product is saved before the step is completed, because the step's data tells the server that
// it was persisted. If the server then refuses the step, the saved product stays in the catalogue.
// After success the state is loaded again before the next step is drawn.
Task<void> seedOnboardingSampleProducts() {
  json products = DB()["products"];
  json sample = seedSampleProduct(products, DB()["settings"]);
  putRecord("products", sample);
  Result<void> saved = co_await save("products");
  if (!saved) {
    co_await messageBox("Could not persist the sample catalogue to the shop workspace.");
    co_return;
  }
  json data = {{"method", "sample"}, {"productCount", 1}, {"productsPersisted", true}};
  Result<void> done = co_await completeOnboardingCycleStep(4, std::move(data));
  if (!done) {
    std::string why = done.error().message;
    if (why.empty()) why = "Could not save onboarding step.";
    co_await messageBox(why);
    co_return;
  }
  co_await reloadShopState();
  renderOnboardingCycle();
}

Task<void> startOnboardingProductImport() {
  auto chosen = co_await awaitCallback<std::optional<host::ChosenFile>>(
      [](std::function<void(std::optional<host::ChosenFile>)> done) { host::chooseFile(".csv,text/csv", std::move(done)); });
  // Closing the file chooser gives no file, and the step simply stays as it was.
  if (!chosen) co_return;
  // The import reports its own outcome, failures included, in its words.
  bool imported = co_await importProductsCSV(std::move(chosen));
  if (!imported) co_return;
  const json& products = DB()["products"];
  // The whole catalogue is sent, not only the imported rows. A shop with 3 products whose import
  // adds 20 new ones reports a productCount of 23.
  json data = {{"method", "import"}, {"productCount", products.size()}, {"products", products}};
  co_await submitOnboardingCycleStep(4, std::move(data));
}

// The modules are activated first and step 6 is completed after, with the same services in both
// requests. If the second request is refused, the modules remain active while the cycle stays on
// its step, and submitting again repeats both.
Task<void> saveCycleOperations(json form) {
  std::vector<std::string> services = cycleServices(!text(form, "kitchen").empty(), !text(form, "hr").empty());
  json body = {{"services", services}};
  ApiReply reply = co_await callServer(cycleRequest("PUT", "/api/onboarding/services", body));
  if (!reply.ok()) {
    co_await messageBox(reply.errorOr("Could not activate modules"));
    co_return;
  }
  co_await submitOnboardingCycleStep(6, std::move(body));
}

// Runs from the ready card's button, which is drawn once the current step has passed the last. It
// opens the POS so the owner can make the first sale, where an ordinary sign-in goes to the
// dashboard.
Task<void> finishOnboardingCycle() {
  host::setHidden("onboardingScreen", true);
  co_await enterAuthenticatedApp("pos");
}

// Ties the data-action names in the markup to their handlers; a name changed on one side must be
// changed on the other. The finance step's actions are registered by its own function, called at
// the end.
void registerOnboardingActions() {
  registerAction("start-registration", [](Action) -> Task<void> {
    startNewRegistration();
    co_return;
  });
  registerAction("onboarding-start-form", [](Action action) -> Task<void> {
    startOnboardingForm(action.form);
    co_return;
  });
  registerAction("onboarding-register", [](Action action) -> Task<void> { co_await finishOnboarding(action.form); });
  registerAction("open-onboarding", [](Action) -> Task<void> { co_await openOnboardingWizard(); });
  registerAction("cycle-profile", [](Action) -> Task<void> {
    // This form has no inputs of its own, so the name and type come from the settings. They are
    // checked before sending, and a problem leaves the step as drawn.
    const json& settings = DB()["settings"];
    if (auto problem = profileStepProblem(settings)) {
      co_await messageBox(*problem);
      co_return;
    }
    json data = {{"name", text(settings, "shopName")}, {"type", text(settings, "businessType")}};
    co_await submitOnboardingCycleStep(1, std::move(data));
  });
  registerAction("cycle-business-setup", [](Action action) -> Task<void> {
    // Name and type are shown in this step but cannot be edited, so they are taken from the
    // settings while the rest comes from the form. This step has its own endpoint and does not go
    // through submitOnboardingCycleStep.
    const json& settings = DB()["settings"];
    json body = {{"shop_name", text(settings, "shopName")},
                 {"business_type", text(settings, "businessType")},
                 {"trading_name", text(action.form, "trading_name")},
                 {"phone", text(action.form, "phone")},
                 {"email", text(action.form, "email")},
                 {"physical_address", text(action.form, "physical_address")},
                 {"kra_pin", text(action.form, "kra_pin")},
                 {"vat_registration_status", text(action.form, "vat_registration_status")},
                 {"branch_mode", text(action.form, "branch_mode")}};
    ApiReply reply = co_await callServer(cycleRequest("POST", "/api/onboarding/business-setup", body));
    if (!reply.ok()) {
      co_await messageBox(reply.errorOr("Could not save business setup"));
      co_return;
    }
    // The reply may carry the new cycle state, which is then merged into the centre. If it does
    // not, the cycle is loaded again, since redrawing without either would show the old step. If
    // that load fails, the form stays as it is.
    if (!mergeCycleAnswer(onboardingCentre().cycle, reply.body)) {
      Result<void> loaded = co_await loadOnboardingCycle();
      if (!loaded) {
        co_await messageBox(loaded.error().message);
        co_return;
      }
    }
    renderOnboardingCycle();
  });
  registerAction("cycle-product-template", [](Action) -> Task<void> {
    downloadProductTemplate();
    co_return;
  });
  registerAction("cycle-sample", [](Action) -> Task<void> { co_await seedOnboardingSampleProducts(); });
  registerAction("cycle-manual", [](Action) -> Task<void> {
    json data = {{"method", "manual"}};
    co_await submitOnboardingCycleStep(4, std::move(data));
  });
  registerAction("cycle-import", [](Action) -> Task<void> { co_await startOnboardingProductImport(); });
  registerAction("cycle-procurement", [](Action action) -> Task<void> {
    // Only an exact "yes" counts; a missing or unexpected value is sent as "no".
    json data = {{"approvals", text(action.form, "approvals") == "yes" ? "yes" : "no"}};
    co_await submitOnboardingCycleStep(5, std::move(data));
  });
  registerAction("cycle-operations", [](Action action) -> Task<void> { co_await saveCycleOperations(action.form); });
  registerAction("cycle-users", [](Action) -> Task<void> {
    json data = {{"ownerReady", true}};
    co_await submitOnboardingCycleStep(7, std::move(data));
  });
  registerAction("cycle-first-sale", [](Action) -> Task<void> { co_await finishOnboardingCycle(); });
  registerOnboardingFinanceActions();
}

// Both objects outlive a single test, so they are reset together; otherwise one test's cycle,
// identity or account cards would show up in the next. They are assigned in place, so references
// already held remain valid.
void resetOnboardingForTests() {
  onboardingCentre() = OnboardingCentre{};
  financeStep() = FinanceStep{};
}
