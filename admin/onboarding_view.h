// admin/onboarding_view.h: creating a shop and the onboarding cycle
// ("Quorvex") on the page: the gateway and registration form a new shop
// opens on, the registration with its automatic sign-in, and the seven-step
// cycle drawn into the onboarding area (#onboardingScreen) from the state
// the shop server keeps. Step 3's money side is
// admin/onboarding_finance_view.h; the rules are admin/onboarding.h.
#pragma once

#include <string>
#include <string_view>

#include "admin/onboarding.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/result.h"

// What the open cycle holds: its state, the finance profile read with it
// and the canonical identity.
struct OnboardingCentre {
  CycleState cycle;
  json financeProfile = json::object();
  json identity = json::object();
};
OnboardingCentre& onboardingCentre();

// The page's own origin at its root, with `shop`, `register` = "1" and
// `mode` = "business": never the document base, which inside the desktop
// shell names the shop server, not the page.
std::string registrationAddress(std::string_view pageAddress, const std::string& shopId);

// The gateway ("I am joining as") and the registration form, `identity`
// chosen in both; pure.
Html onboardingGatewayMarkup(const std::string& identity);
Html registrationFormMarkup(const std::string& identity);
// The cycle's frame and step as drawn from `centre` and the settings, with
// `financeStep` in place of step 3's body; pure.
Html onboardingCycleMarkup(const OnboardingCentre& centre, const json& settings, const Html& financeStep);

void showOnboardingGateway();
// Makes a new shop identifier, remembers it on the device and loads the
// page anew for its registration.
void startNewRegistration();
// "Create my account": the form with the gateway's choice.
void startOnboardingForm(const json& gateway);
// Registers the shop, signs its owner in and routes as sign-in does.
Task<void> finishOnboarding(json form);

// Hides the other screens and opens the cycle; a failure is a red card.
Task<void> openOnboardingWizard();
Task<void> loadCanonicalIdentity();
Task<Result<void>> loadOnboardingCycle();
// Posts one step under the busy overlay; the answer is the new state.
Task<Result<void>> completeOnboardingCycleStep(int step, json data);
// Completes the step and redraws, or shows why not.
Task<void> submitOnboardingCycleStep(int step, json data);
void renderOnboardingCycle();

Task<void> seedOnboardingSampleProducts();
Task<void> startOnboardingProductImport();
Task<void> saveCycleOperations(json form);
// "RUN YOUR FIRST SALE →": the workspace at the Point of Sale.
Task<void> finishOnboardingCycle();

void registerOnboardingActions();
void resetOnboardingForTests();
