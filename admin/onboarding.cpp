// admin/onboarding.cpp: see onboarding.h.
#include "admin/onboarding.h"

#include <algorithm>

#include "catalogue/products.h"
#include "core/text.h"

// Holds the fixed choices and the rules behind shop registration and the guided setup.
// Registration input is checked first and then shaped into a request body; setup progress is read
// from JSON into a CycleState, advanced by completeCycleStep or merged with an answer, and written
// back as JSON. Steps are numbered from 1, and completing one derives the current step from the
// list of finished ones. The functions work only on what they are given, so storing and sending
// are left to their callers.
const std::array<CycleStep, kCycleSteps> ONBOARDING_CYCLE_STEPS{{
    {1, "Business profile", "Choose the business environment so Quorvex can shape the system."},
    {2, "Business setup", "Capture the details that make this shop real and ready to operate."},
    {3, "Financial setup + Chart of Accounts", "Choose the starting account structure before money starts moving."},
    {4, "Products & stock", "Start with a sample catalogue, add products, or prepare an import."},
    {5, "Procurement", "Choose the purchasing workflow and whether approvals are required."},
    {6, "Operations", "Activate only the modules this business needs today."},
    {7, "Users & permissions", "Confirm the team path, then start the first sale."},
}};

const std::array<IdentityChoice, 5> IDENTITY_CHOICES{{
    {"seller", "Seller / kivora"},
    {"buyer", "Buyer"},
    {"business_owner", "Business owner"},
    {"service_provider", "Service provider"},
    {"customer", "Customer"},
}};

// Returns the first problem found, or nothing when the form may be sent.
std::optional<std::string> registrationProblem(const json& form) {
  if (trim(text(form, "shopName")).empty()) return "Enter your business name.";
  // A username of blanks counts as missing, but the password is tested untrimmed because spaces
  // may belong to it.
  if (trim(text(form, "username")).empty() || text(form, "password").empty())
    return "Choose an admin username and password.";
  // Counts characters, not bytes, so eight accented letters are enough and four of them are not,
  // even if they take eight bytes.
  if (codePointCount(text(form, "password")) < 8) return "Use a password with at least 8 characters.";
  return std::nullopt;
}

json registrationBody(const json& form, const std::string& shopId) {
  // A field holding only blanks takes the fallback just like a missing one.
  auto chosen = [&form](const char* name, const char* fallback) {
    std::string value = trim(text(form, name));
    return value.empty() ? std::string(fallback) : value;
  };
  // The password goes out exactly as typed, matching what registrationProblem measured, while the
  // other fields are trimmed and the email is also lower-cased. No check is repeated here.
  return {{"shop", shopId},
          {"shopName", trim(text(form, "shopName"))},
          {"businessType", chosen("businessType", "supermarket")},
          {"identityType", chosen("identityType", "business_owner")},
          {"username", trim(text(form, "username"))},
          {"password", text(form, "password")},
          {"phone", trim(text(form, "phone"))},
          {"email", lowerCased(trim(text(form, "email")))},
          {"role", "Admin"}};
}

// Reads leniently: a member that is absent or of the wrong type leaves the default of CycleState,
// and completed steps that are not numbers are skipped.
CycleState cycleStateFrom(const json& answer) {
  CycleState state;
  const json& current = field(answer, "currentStep");
  if (current.is_number()) state.currentStep = static_cast<int>(current.get<double>());
  const json& completed = field(answer, "completedSteps");
  if (completed.is_array())
    for (const json& step : completed)
      if (step.is_number()) state.completedSteps.push_back(static_cast<int>(step.get<double>()));
  std::sort(state.completedSteps.begin(), state.completedSteps.end());
  // unique drops only neighbouring duplicates, so the sort has to come first: 3, 1, 3 becomes 1,
  // 3.
  state.completedSteps.erase(std::unique(state.completedSteps.begin(), state.completedSteps.end()),
                             state.completedSteps.end());
  const json& data = field(answer, "data");
  if (data.is_object()) state.data = data;
  return state;
}

json cycleStateJson(const CycleState& state) {
  return {{"currentStep", state.currentStep}, {"completedSteps", state.completedSteps}, {"data", state.data}};
}

// Finds the first gap, not the step after the highest: with 1, 2 and 4 done it returns 3. When
// every step is done it returns one past the last, which serves as the finished mark.
int lowestUnfinishedStep(const std::vector<int>& completedSteps) {
  for (int step = 1; step <= kCycleSteps; ++step)
    if (std::find(completedSteps.begin(), completedSteps.end(), step) == completedSteps.end()) return step;
  return kCycleSteps + 1;
}

// Works on its own copy of the state, so the caller's progress changes only if it stores the
// result.
CycleState completeCycleStep(CycleState state, int step, json data) {
  state.data[std::to_string(step)] = std::move(data);
  // Submitting a step again replaces its data above but must not list it twice.
  if (std::find(state.completedSteps.begin(), state.completedSteps.end(), step) == state.completedSteps.end()) {
    state.completedSteps.push_back(step);
    std::sort(state.completedSteps.begin(), state.completedSteps.end());
  }
  // Finishing step 4 when only 1 and 2 are done leads back to 3, not on to 5.
  state.currentStep = lowestUnfinishedStep(state.completedSteps);
  return state;
}

bool mergeCycleAnswer(CycleState& state, const json& answer) {
  // An answer with neither member says nothing about progress, so the state is left alone and the
  // caller is told by false.
  if (!answer.contains("currentStep") && !answer.contains("completedSteps")) return false;
  CycleState given = cycleStateFrom(answer);
  // The raw answer is tested again because the parsed copy fills gaps with defaults, which would
  // otherwise overwrite real progress.
  if (field(answer, "currentStep").is_number()) state.currentStep = given.currentStep;
  if (field(answer, "completedSteps").is_array()) state.completedSteps = given.completedSteps;
  // Data is merged step by step: the answer wins for the steps it names, and other steps keep what
  // they had.
  for (const auto& [step, data] : given.data.items()) state.data[step] = data;
  return true;
}

std::optional<std::string> profileStepProblem(const json& settings) {
  if (trim(text(settings, "shopName")).empty() || trim(text(settings, "businessType")).empty())
    return "Complete the business profile from Settings before continuing.";
  return std::nullopt;
}

json seedSampleProduct(json& products, const json& settings) {
  if (!products.is_array()) products = json::array();
  constexpr std::string_view sampleBarcode = "P00001";
  // Both spellings of the external id are accepted, so seeding again finds the earlier sample and
  // does not add a second one.
  auto sampleAt = std::find_if(products.begin(), products.end(), [](const json& product) {
    return text(product, "external_id") == kSampleExternalId || text(product, "externalId") == kSampleExternalId;
  });
  long long id = sampleAt != products.end() ? numericId(*sampleAt) : nextProductId(products, settings);
  // Zero stands for a sample without a usable id, which then gets a fresh one; otherwise the
  // existing id is kept.
  if (id == 0) id = nextProductId(products, settings);
  // The sample's own record is left out by address. Without that, seeding again would find its own
  // barcode and call it taken.
  bool barcodeTaken = std::any_of(products.begin(), products.end(), [&](const json& product) {
    return &product != (sampleAt == products.end() ? nullptr : &*sampleAt) &&
           (text(product, "barcode") == sampleBarcode || text(product, "product_code") == sampleBarcode);
  });
  // If another product already uses P00001 as barcode or product code, the sample takes one built
  // from its id.
  std::string barcode = barcodeTaken ? productBarcode(id) : std::string(sampleBarcode);
  json sample = {{"id", id},
                 {"external_id", kSampleExternalId},
                 {"barcode", barcode},
                 {"product_code", barcode},
                 {"sku", "SODA-500"},
                 {"name", "Sample Product - 500ml Soda"},
                 {"brand", "Tavoni"},
                 {"unit", "bottle"},
                 {"category", "Beverages"},
                 {"cost", 40},
                 {"price", 60},
                 {"wholesalePrice", 55},
                 {"stock", 100},
                 {"reorder", 10},
                 {"minStock", 0},
                 {"maxStock", 0},
                 {"image", nullptr},
                 {"vatCategory", "standard"}};
  // An existing sample is replaced whole, so its price, stock and other members return to the
  // values above.
  if (sampleAt != products.end()) *sampleAt = sample;
  else products.push_back(sample);
  return sample;
}

std::vector<std::string> cycleServices(bool kitchen, bool hr) {
  std::vector<std::string> services = {"pos", "inventory", "accounting", "customers", "suppliers", "expenses", "payments"};
  if (kitchen) services.push_back("kitchen");
  if (hr) services.push_back("hr");
  return services;
}

// Checks against the list with both optional services switched on, so a service added to
// cycleServices is recognised here without a second list.
bool isCycleService(std::string_view name) {
  std::vector<std::string> known = cycleServices(true, true);
  return std::find(known.begin(), known.end(), name) != known.end();
}

json identitySettings(const json& identity) {
  static const std::array<std::pair<const char*, const char*>, 7> members{{
      {"shop_name", "shopName"},
      {"business_type", "businessType"},
      {"trading_name", "tradingName"},
      {"phone", "businessPhone"},
      {"email", "email"},
      {"physical_address", "businessAddress"},
      {"kra_pin", "taxPin"},
  }};
  json settings = json::object();
  const json& profile = field(identity, "profile");
  for (const auto& [from, to] : members) {
    // Blank members are left out, not written as empty strings, so the result holds only details
    // the profile really gives and may be an empty object.
    std::string value = trim(text(profile, from));
    if (!value.empty()) settings[to] = value;
  }
  return settings;
}
