// admin/onboarding.h: the pure side of creating a shop and of its
// seven-step onboarding cycle ("Quorvex"): the registration form's checks and
// body, the address a new registration loads, the cycle state and how a step
// advances it (shared with the shop server, which keeps the cycle), the
// sample catalogue, the module list of step 6 and the canonical identity's
// settings. The money side of step 3 is admin/onboarding_finance.h; screens
// and requests are admin/onboarding_view.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

struct CycleStep {
  int step;
  std::string_view title, subtitle;
};

// ONBOARDING_CYCLE_STEPS, in order; step 8 and beyond mean finished.
inline constexpr int kCycleSteps = 7;
extern const std::array<CycleStep, kCycleSteps> ONBOARDING_CYCLE_STEPS;

// The "I am joining as" choices: value and label.
struct IdentityChoice {
  std::string_view value, label;
};
extern const std::array<IdentityChoice, 5> IDENTITY_CHOICES;

// --- Registration -----------------------------------------------------------

// The first refusal of the registration form (named "shopName", "username",
// "password"), in the order the owner reads them: no business name, no
// username or password, a password under 8 characters. Nothing when it may
// be sent.
std::optional<std::string> registrationProblem(const json& form);

// The body of POST /api/auth/register: texts trimmed (the password as
// typed), the e-mail lower-cased, "supermarket" and "business_owner" for
// choices left empty, `role` always "Admin".
json registrationBody(const json& form, const std::string& shopId);


// --- The cycle ----------------------------------------------------------------

struct CycleState {
  int currentStep = 1;
  std::vector<int> completedSteps;  // ascending, each once
  json data = json::object();       // per step, keyed by the step as text
};

// The state an answer describes: `currentStep` 1 when missing, completed
// steps that are numbers, `data` when it is an object.
CycleState cycleStateFrom(const json& answer);
json cycleStateJson(const CycleState& state);

// The lowest step of 1 to 7 not yet completed; 8 when all are.
int lowestUnfinishedStep(const std::vector<int>& completedSteps);

// `step` completed with `data`: its data stored under the step, the step
// marked done, the current step the lowest unfinished one.
CycleState completeCycleStep(CycleState state, int step, json data);

// The business setup's answer laid over the state: its `data` merged into
// the existing data, `completedSteps` taken when a list, `currentStep` when
// a number. False (the state unchanged) when the answer names neither step
// field: the cycle is then reloaded.
bool mergeCycleAnswer(CycleState& state, const json& answer);

// Step 1 needs a business name and type in the settings: the refusal, or
// nothing.
std::optional<std::string> profileStepProblem(const json& settings);

// --- Step 4: the sample catalogue -----------------------------------------------

inline constexpr std::string_view kSampleExternalId = "sample-product-001";

// Merges the sample product into `products`: a product carrying the sample's
// external id is overwritten with it (keeping its id); otherwise the sample
// is added with one past the highest id known (catalogue and settings). Its
// barcode is "P00001" unless another product holds that code, when it takes
// the barcode of its own id: a real product is never overwritten.
// The sample as merged.
json seedSampleProduct(json& products, const json& settings);

// --- Step 6: modules --------------------------------------------------------------

// The service list of step 6: the everyday modules, "kitchen" for
// hospitality, "hr" for HR and teams.
std::vector<std::string> cycleServices(bool kitchen, bool hr);
// Whether the shop server keeps `name` as an activated module.
bool isCycleService(std::string_view name);

// --- The canonical identity ---------------------------------------------------------

// The settings members a canonical identity fills: each non-empty profile
// field under its settings name.
json identitySettings(const json& identity);
