// server/onboarding.cpp: see onboarding.h. The cycle's steps are kept as
// the list of completed steps; the current step is derived from it, so it
// can never disagree. Writes of records run through applyChangesLocked as
// the server's own changes (no author), inside the caller's transaction.
#include "server/onboarding.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "accounting/accounts.h"
#include "core/money.h"
#include "core/records.h"
#include "core/shop_profile.h"
#include "core/text.h"
#include "server/credentials.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"
#include "server/users.h"

using namespace sqlite_store;

namespace {

// Shared by three places: the business form and the bank accounts refuse longer text, while the
// labels of opening balances are cut to it.
constexpr std::size_t shortTextLimit = 160;

// A text field of the body, trimmed; empty when missing or not text.
std::string field(const json& body, const char* name) {
  // For a value that is not an object, find gives end(), so a body of another kind reads as having
  // no fields instead of throwing.
  auto found = body.find(name);
  return found != body.end() && found->is_string() ? trim(found->get<std::string>()) : std::string();
}

// The comparison is exact, case included, and an empty value fails unless it is listed. Callers
// with a default must therefore fill it in before asking.
bool oneOf(const std::string& value, std::initializer_list<const char*> choices) {
  return std::any_of(choices.begin(), choices.end(), [&value](const char* choice) { return value == choice; });
}

// "A123456789B" passes: 11 characters, a letter at both ends and nine digits between. The length
// test comes first because front, back and the inner range rely on it. The cast to unsigned char
// matters because isalpha is undefined for negative values, which bytes of non-ASCII text can be.
bool isKraPin(const std::string& pin) {
  if (pin.size() != 11) return false;
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  return letter(pin.front()) && letter(pin.back()) &&
         std::all_of(pin.begin() + 1, pin.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// What the cycle and the identity page need of a shop's onboarding row; finance_profile has its
// own reader, findFinanceProfile. `profile` and `data` are kept as JSON objects, so callers can
// merge into them without checking.
struct OnboardingRow {
  std::optional<std::string> recoveryPhone, recoveryEmail;
  json profile = json::object();
  std::vector<int> completedSteps;
  json data = json::object();
};

// The caller holds the store's mutex, and when it will write back what it read here, it keeps that
// lock until the write is done.
std::optional<OnboardingRow> findRowLocked(Store& store, const std::string& shopId) {
  auto row = prepare(store,
                     "SELECT recovery_phone, recovery_email, profile, completed_steps, data FROM onboarding "
                     "WHERE shop_id = ?1");
  bindText(row.get(), 1, shopId);
  if (!stepRow(store, row.get())) return std::nullopt;
  OnboardingRow found{textColumn(row.get(), 0), textColumn(row.get(), 1),
                      parseJson(textColumn(row.get(), 2).value_or("")), {}, parseJson(textColumn(row.get(), 4).value_or(""))};
  // Stored text that is missing or is not an object becomes an empty object, because
  // saveBusinessSetup merges into the profile and the cycle's data is handed on as it stands.
  if (!found.profile.is_object()) found.profile = json::object();
  if (!found.data.is_object()) found.data = json::object();
  // The stored list is wrapped as a cycle document and read by cycleStateFrom, so the rules for a
  // usable list of steps stay in that one place.
  found.completedSteps = cycleStateFrom({{"completedSteps", parseJson(textColumn(row.get(), 3).value_or(""))}}).completedSteps;
  // Steps the SELECT to its end. shop_id is unique in this table, as the upserts on it require, so
  // there is no second row to lose, and no half-read statement is left when the caller goes on to
  // write.
  stepRow(store, row.get());
  return found;
}

// A shop without a row gets the default state, a cycle not yet begun, whereas onboardingStatus
// takes the same missing row as finished setup.
CycleState cycleOf(const std::optional<OnboardingRow>& row) {
  CycleState state;
  if (!row) return state;
  state.completedSteps = row->completedSteps;
  state.data = row->data;
  state.currentStep = lowestUnfinishedStep(state.completedSteps);
  return state;
}

// Stores the cycle's steps and data, making the row of a shop the operator
// created when its Admin completes a first step.
void storeCycleLocked(Store& store, const std::string& shopId, const CycleState& state) {
  // The update names the steps and the data alone, so the recovery contacts, the profile and the
  // finance profile of an existing row survive. Once this has made a row, onboardingStatus judges
  // the shop by its steps.
  auto upsert = prepare(store,
                        "INSERT INTO onboarding (shop_id, completed_steps, data) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT (shop_id) DO UPDATE SET completed_steps = excluded.completed_steps, "
                        "data = excluded.data");
  const std::string steps = json(state.completedSteps).dump(), data = state.data.dump();
  bindText(upsert.get(), 1, shopId);
  bindText(upsert.get(), 2, steps);
  bindText(upsert.get(), 3, data);
  execute(store, upsert.get());
}

// Puts each member of `members` as a record of the object collection,
// based on the version stored. Refused in the record rules' words.
Result<void> putMembersLocked(Store& store, const std::string& shopId, const std::string& collection,
                              const json& members) {
  std::vector<RecordChange> changes;
  for (const auto& [member, value] : members.items()) {
    std::string id = "m:" + member;
    auto current = findRecordLocked(store, shopId, collection, id);
    // A deleted record still has a version, so it is added again on top of that version, while a
    // live one is replaced. For example, shopName becomes the record "m:shopName"; live at version
    // 4, it is sent as a Put based on 4, and with no record at all as an Add based on 0.
    bool stored = current && !current->deleted;
    changes.push_back({collection, id, stored ? ChangeOp::Put : ChangeOp::Add, value,
                       current ? current->version : 0, 0, 0, {}});
  }
  // The outcomes are looked at after the whole batch has been handed over, so other members may
  // already be written when one is refused. The caller must then leave without committing, as
  // saveBusinessSetup and saveServices do.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, shopId, "Admin", changes))
    if (outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict)
      return Error{outcome.reason.empty() ? "A setting changed meanwhile. Try again." : outcome.reason};
  return {};
}

// The codes that lines of the shop's journal use, so their accounts keep
// their type.
std::vector<std::string> journalCodesLocked(Store& store, const std::string& shopId) {
  // json_each turns each journal record's lines into rows, and the json_type test leaves out
  // records whose lines are not an array. The cast makes an account stored as the number 1010 and
  // one stored as the text "1010" the same code. A line without an account gives NULL and is
  // skipped below.
  auto codes = prepare(store,
                       "SELECT DISTINCT CAST(json_extract(line.value, '$.account') AS TEXT) FROM records, "
                       "json_each(records.body, '$.lines') AS line WHERE records.shop_id = ?1 "
                       "AND records.collection = 'journal' AND records.body IS NOT NULL "
                       "AND json_type(records.body, '$.lines') = 'array'");
  bindText(codes.get(), 1, shopId);
  std::vector<std::string> used;
  while (stepRow(store, codes.get()))
    if (auto code = textColumn(codes.get(), 0)) used.push_back(trim(*code));
  return used;
}

// The chart a shop starts from when it has no active one of its own; saveFinanceProfile lays the
// chosen template over it.
std::vector<ChartAccount> builtInChart() {
  std::vector<ChartAccount> chart;
  for (const BuiltInAccount& account : ACCOUNTS)
    chart.push_back({std::string(account.code), std::string(account.name), std::string(account.type),
                     accountNormalSide(json::object(), account.code)});
  return chart;
}

}  // namespace

// The checks run in order and the first problem is returned. The password goes out through
// `password`, apart from the registration, whose admin is built with an empty fourth member.
// `password` is overwritten even when a later check refuses the body.
Result<ShopRegistration> checkedRegistration(const json& body, std::string& password) {
  ShopRegistration registration;
  std::string shop = field(body, "shop");
  // "duka_1" passes and "duka 1" does not, because of the inner space; spaces around the ID have
  // already been trimmed by field.
  bool shopId = !shop.empty() && shop.size() <= 40 && std::all_of(shop.begin(), shop.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
  if (!shopId) return Error{"The shop ID must be 1-40 letters, digits, _ or -."};
  std::string name = field(body, "shopName");
  if (name.empty()) return Error{"Enter your business name."};
  if (auto problem = profileSettingRefusal("shopName", name)) return Error{*problem};
  std::string type = field(body, "businessType");
  if (type.empty()) type = "supermarket";
  if (auto problem = profileSettingRefusal("businessType", type)) return Error{*problem};
  std::string identity = field(body, "identityType");
  if (identity.empty()) identity = "business_owner";
  if (!oneOf(identity, {"seller", "buyer", "business_owner", "service_provider", "customer"}))
    return Error{"Choose how you will use Tavoni from the list."};
  std::string username = field(body, "username");
  auto found = body.find("password");
  // Read without field, so the password is not trimmed and spaces at its ends count as part of it.
  password = found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
  if (username.empty() || password.empty()) return Error{"Choose an admin username and password."};
  if (auto problem = usernameProblem(username)) return Error{*problem};
  if (auto problem = newPasswordProblem(password)) return Error{"Use a password with at least 8 characters."};

  registration.shop = NewShop{shop, name, type, true};
  registration.admin = NewUser{shop, username, "Admin", "", std::nullopt, std::nullopt};
  // The recovery contacts are optional: an empty one stays unset, but one that was given and
  // cannot be normalised refuses the whole registration instead of being dropped.
  if (std::string phone = field(body, "phone"); !phone.empty()) {
    registration.admin.phone = normalisePhone(phone);
    if (!registration.admin.phone) return Error{"The recovery phone " + phone + " is not a Kenyan mobile number."};
  }
  if (std::string email = field(body, "email"); !email.empty()) {
    registration.admin.email = normaliseEmail(email);
    if (!registration.admin.email) return Error{"The recovery email " + email + " is not valid."};
  }
  registration.identityType = identity;
  return registration;
}

// The shop, its admin and its onboarding row are made in one transaction, so a failure at the last
// step leaves no shop without its cycle. The recovery contacts go to both the admin and the
// onboarding row; canonicalIdentity reads the latter.
Result<void> registerShop(Store& store, const ShopRegistration& registration) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto created = createShopLocked(store, registration.shop, registration.admin);
  if (!created) return created;
  auto cycle = prepare(store,
                       "INSERT INTO onboarding (shop_id, identity_type, recovery_phone, recovery_email) "
                       "VALUES (?1, ?2, ?3, ?4)");
  bindText(cycle.get(), 1, registration.shop.id);
  bindText(cycle.get(), 2, registration.identityType);
  bindOptional(cycle.get(), 3, registration.admin.phone);
  bindOptional(cycle.get(), 4, registration.admin.email);
  execute(store, cycle.get());
  transaction.commit();
  return {};
}

std::string onboardingStatus(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto row = findRowLocked(store, shopId);
  // A missing row means that the shop did not register itself through registerShop and has not
  // begun the cycle, so it is not sent through setup. With a row, setup is in progress while the
  // lowest unfinished step is still within kCycleSteps.
  return row && lowestUnfinishedStep(row->completedSteps) <= kCycleSteps ? "IN_PROGRESS" : "SETUP_COMPLETED";
}

CycleState readCycle(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  return cycleOf(findRowLocked(store, shopId));
}

CycleState completeStep(Store& store, const std::string& shopId, int step, const json& data) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // The cycle is read, advanced and stored under one lock and transaction. Were the read done
  // outside, two steps completed at the same time could each start from the old list and one would
  // be lost.
  CycleState state = completeCycleStep(cycleOf(findRowLocked(store, shopId)), step, data);
  storeCycleLocked(store, shopId, state);
  transaction.commit();
  return state;
}

// The name and type come from the settings records first and from the shop's own row when a
// setting is missing, deleted, empty or not text. The other five members come from the onboarding
// profile. findPublicShop is called before the lock is taken, unlike the helpers named Locked,
// which run under it.
json canonicalIdentity(Store& store, const std::string& shopId) {
  auto shop = findPublicShop(store, shopId);
  std::lock_guard lock(store.mutex);
  auto row = findRowLocked(store, shopId);
  json profile = row ? row->profile : json::object();
  auto saved = [&](const char* member) {
    auto setting = findRecordLocked(store, shopId, "settings", std::string("m:") + member);
    return setting && !setting->deleted && setting->body.is_string() ? setting->body.get<std::string>()
                                                                      : std::string();
  };
  std::string name = saved("shopName"), type = saved("businessType");
  if (name.empty() && shop) name = shop->name.value_or("");
  if (type.empty() && shop) type = shop->businessType.value_or("");
  json identity = {{"shop_name", name}, {"business_type", type}};
  for (const char* member : {"trading_name", "phone", "email", "physical_address", "kra_pin"})
    identity[member] = text(profile, member);
  // An unset contact is sent as empty text, not null, the same as when the shop has no onboarding
  // row.
  auto contact = [](const std::optional<std::string>& value) { return value ? json(*value) : json(""); };
  return {{"profile", identity},
          {"recovery",
           {{"phone", row ? contact(row->recoveryPhone) : json("")},
            {"email", row ? contact(row->recoveryEmail) : json("")}}}};
}

Result<BusinessSetup> checkedBusinessSetup(const json& body) {
  // Filled by position, so the fields must stay in the order in which BusinessSetup declares them.
  BusinessSetup setup{field(body, "shop_name"), field(body, "business_type"), field(body, "trading_name"),
                      field(body, "phone"),     field(body, "email"),         field(body, "physical_address"),
                      field(body, "kra_pin"),   field(body, "vat_registration_status"),
                      field(body, "branch_mode")};
  if (setup.shopName.empty()) return Error{"Enter your business name."};
  if (setup.vatRegistrationStatus.empty()) setup.vatRegistrationStatus = "not_registered";
  if (setup.branchMode.empty()) setup.branchMode = "NONE";
  if (!oneOf(setup.vatRegistrationStatus, {"not_registered", "vat_registered", "turnover_tax"}))
    return Error{"Choose the VAT status from the list."};
  if (!oneOf(setup.branchMode, {"NONE", "MULTI"})) return Error{"Choose the location model from the list."};
  // Upper-cased before the check, so "a123456789b" is accepted and stored as "A123456789B".
  for (char& c : setup.kraPin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!setup.kraPin.empty() && !isKraPin(setup.kraPin))
    return Error{"A KRA PIN is a letter, nine digits and a letter, such as A123456789B."};
  // The fields are checked under the names they will have as settings, so a refusal comes here,
  // before anything is written. The trading name and the email are not in this list and get a
  // length check of their own below.
  for (auto [member, value] : {std::pair{"shopName", &setup.shopName}, {"businessType", &setup.businessType},
                               {"businessPhone", &setup.phone}, {"businessAddress", &setup.physicalAddress}})
    if (auto problem = profileSettingRefusal(member, *value)) return Error{*problem};
  if (setup.tradingName.size() > shortTextLimit || setup.email.size() > shortTextLimit)
    return Error{"The trading name and the business email are at most 160 characters each."};
  return setup;
}

// One transaction writes the same details to several places: the onboarding row, the shops row,
// the settings records and, for MULTI, a first branch. A refusal on the way returns before the
// commit, so these copies cannot end up half changed.
Result<CycleState> saveBusinessSetup(Store& store, const std::string& shopId, const BusinessSetup& setup) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto row = findRowLocked(store, shopId);
  json profile = row ? row->profile : json::object();
  // Merged over the stored profile, so members that this form does not know keep their values.
  profile.update({{"trading_name", setup.tradingName},
                  {"phone", setup.phone},
                  {"email", setup.email},
                  {"physical_address", setup.physicalAddress},
                  {"kra_pin", setup.kraPin},
                  {"vat_registration_status", setup.vatRegistrationStatus},
                  {"branch_mode", setup.branchMode}});
  CycleState state = completeCycleStep(cycleOf(row), 2, {{"shop_name", setup.shopName},
                                                         {"business_type", setup.businessType},
                                                         {"branch_mode", setup.branchMode}});
  // Must come before the UPDATE of the profile: for a shop without an onboarding row it is this
  // call that makes one, and the UPDATE would otherwise match nothing and lose the profile.
  storeCycleLocked(store, shopId, state);
  auto keep = prepare(store, "UPDATE onboarding SET profile = ?2 WHERE shop_id = ?1");
  const std::string profileText = profile.dump();
  bindText(keep.get(), 1, shopId);
  bindText(keep.get(), 2, profileText);
  execute(store, keep.get());

  auto shop = prepare(store, "UPDATE shops SET name = ?2, business_type = ?3 WHERE id = ?1");
  bindText(shop.get(), 1, shopId);
  bindText(shop.get(), 2, setup.shopName);
  bindText(shop.get(), 3, setup.businessType);
  execute(store, shop.get());

  // The settings use other names than the form: physical_address becomes businessAddress and
  // kra_pin becomes taxPin. canonicalIdentity prefers shopName and businessType from here, so
  // leaving them out would keep showing the old values after a save.
  json settings = {{"shopName", setup.shopName},         {"businessType", setup.businessType},
                   {"tradingName", setup.tradingName},   {"businessPhone", setup.phone},
                   {"email", setup.email},               {"businessAddress", setup.physicalAddress},
                   {"taxPin", setup.kraPin},             {"vatRegistrationStatus", setup.vatRegistrationStatus}};
  if (auto written = putMembersLocked(store, shopId, "settings", settings); !written) return written.error();

  // The branch is added when the shop has none, so saving the form again makes no second main
  // branch. Going back to NONE leaves existing branches in place.
  if (setup.branchMode == "MULTI") {
    auto branch = prepare(store,
                          "INSERT INTO branches (shop_id, id, branch_name, branch_code, is_main_branch) "
                          "SELECT ?1, 'main', 'Main branch', 'MAIN', 1 "
                          "WHERE NOT EXISTS (SELECT 1 FROM branches WHERE shop_id = ?1)");
    bindText(branch.get(), 1, shopId);
    execute(store, branch.get());
  }
  transaction.commit();
  return state;
}

Result<std::vector<std::string>> checkedServices(const json& body) {
  // The qualified ::field gives the raw JSON value, where this file's own field would turn a list
  // into empty text.
  const json& services = ::field(body, "services");
  if (!services.is_array()) return Error{"Send the modules as a list of names."};
  std::vector<std::string> names;
  for (const json& name : services) {
    if (!name.is_string() || !isCycleService(name.get<std::string>()))
      return Error{"Unknown module: " + (name.is_string() ? name.get<std::string>() : name.dump()) + "."};
    // Repeats are dropped and the order of first mention is kept: a list of a, b, a becomes a, b.
    if (std::find(names.begin(), names.end(), name.get<std::string>()) == names.end())
      names.push_back(name.get<std::string>());
  }
  if (names.empty()) return Error{"Activate at least one module."};
  return names;
}

Result<void> saveServices(Store& store, const std::string& shopId, const std::vector<std::string>& services) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // The whole list is one record, "m:services", so a save replaces the earlier selection instead
  // of adding to it.
  auto written = putMembersLocked(store, shopId, "services", {{"services", services}});
  if (written) transaction.commit();
  return written;
}

Result<json> checkedBankAccount(const json& body) {
  // Serves both kinds of list, those of Choice and those of plain text. The test must be `if
  // constexpr` in a generic lambda, because the branch for Choice would not compile for an element
  // without a `value` member.
  auto listed = [](const std::string& value, const auto& choices) {
    return std::any_of(choices.begin(), choices.end(), [&value](const auto& choice) {
      if constexpr (std::is_same_v<std::decay_t<decltype(choice)>, Choice>) return choice.value == value;
      else return choice == value;
    });
  };
  std::string channel = field(body, "channel_type");
  if (channel.empty()) channel = "bank";
  std::string currency = field(body, "currency"), type = field(body, "account_type");
  if (currency.empty()) currency = "KES";
  if (type.empty()) type = "Current";
  if (!listed(channel, CHANNEL_TYPES) || !listed(currency, CURRENCIES) || !listed(type, ACCOUNT_TYPES))
    return Error{"Choose the account's channel, currency and type from their lists."};
  json account = {{"bank_name", field(body, "bank_name")},
                  {"account_name", field(body, "account_name")},
                  {"account_number", field(body, "account_number")},
                  {"currency", currency},
                  {"account_type", type},
                  {"channel_type", channel}};
  if (text(account, "bank_name").empty() || text(account, "account_name").empty())
    return Error{"Enter the provider and the account name of each account."};
  // Checks a field that the channel needs and copies it into `account` on success, so a field
  // required for one channel does not appear in the accounts of another.
  auto require = [&](const char* name, const char* label) -> std::optional<Error> {
    std::string value = field(body, name);
    if (value.empty()) return Error{std::string("Enter the ") + label + "."};
    if (value.size() > 64) return Error{std::string("The ") + label + " is at most 64 characters."};
    account[name] = value;
    return std::nullopt;
  };
  std::optional<Error> missing;
  if (channel == "bank") {
    missing = require("account_number", "bank account number");
    account["branch"] = field(body, "branch");
  } else if (channel == "paybill") {
    missing = require("paybill_number", "Paybill number");
    // Asked for only when the Paybill number was good; otherwise a good account number would
    // overwrite the first error with nothing.
    if (!missing) missing = require("paybill_account_number", "Paybill account number");
  } else if (channel == "till") {
    missing = require("till_number", "till number");
  } else {
    // The remaining channels are identified by a phone number and differ here just in the wording
    // of the error.
    missing = require("phone_number", channel == "pochi" ? "Pochi phone number" : "M-Pesa phone number");
  }
  if (missing) return *missing;
  for (const char* name : {"bank_name", "account_name", "account_number", "branch"})
    if (text(account, name).size() > shortTextLimit) return Error{"Each account field is at most 160 characters."};
  const json& balance = ::field(body, "opening_balance");
  // A missing balance counts as 0, while a value of another kind, such as the text "500", becomes
  // NAN and is refused by the isfinite test below.
  double opening = balance.is_null() ? 0 : balance.is_number() ? balance.get<double>() : NAN;
  if (!std::isfinite(opening) || opening < 0 || opening > 1e12)
    return Error{"An opening balance must be an amount from 0."};
  account["opening_balance"] = roundMoney(opening);
  // A missing list is accepted and stored as an empty one, but an unknown value refuses the
  // account. Repeats are dropped.
  auto choices = [&](const char* name, const auto& values) -> std::optional<Error> {
    json chosen = json::array();
    const json& given = ::field(body, name);
    if (!given.is_null() && !given.is_array()) return Error{"Send the account's uses and payment methods as lists."};
    if (given.is_array())
      for (const json& value : given) {
        if (!value.is_string() || !listed(value.get<std::string>(), values))
          return Error{"Choose the account's uses and payment methods from their lists."};
        if (std::find(chosen.begin(), chosen.end(), value) == chosen.end()) chosen.push_back(value);
      }
    account[name] = chosen;
    return std::nullopt;
  };
  if (auto refused = choices("uses", ACCOUNT_USES)) return *refused;
  if (auto refused = choices("paymentMethods", PAYMENT_METHODS)) return *refused;
  return account;
}

json upsertBankAccount(Store& store, const std::string& shopId, const json& account, const std::string& now) {
  std::string channel = text(account, "channel_type");
  // Together with the channel this text is the account's identity within the shop. A Paybill needs
  // both its parts: number 123456 with account 789 becomes "123456/789", so two accounts under one
  // Paybill number stay apart.
  std::string number = channel == "bank"      ? text(account, "account_number")
                       : channel == "paybill" ? text(account, "paybill_number") + "/" +
                                                    text(account, "paybill_account_number")
                       : channel == "till"    ? text(account, "till_number")
                                              : text(account, "phone_number");
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // Saving the same channel and number again finds the existing id, so a corrected name or opening
  // balance replaces the stored account instead of making a second one.
  auto existing = prepare(store, "SELECT id FROM bank_accounts WHERE shop_id = ?1 AND channel_type = ?2 AND number = ?3");
  bindText(existing.get(), 1, shopId);
  bindText(existing.get(), 2, channel);
  bindText(existing.get(), 3, number);
  std::int64_t id = 0;
  if (stepRow(store, existing.get())) {
    id = sqlite3_column_int64(existing.get(), 0);
    stepRow(store, existing.get());
  } else {
    // Ids count up within a shop: with no accounts, max(id) is NULL and the first id is 1; with
    // ids 1 and 2 the next is 3. The lock is held from here to the insert, so two saves in this
    // process cannot choose the same number. An aggregate without GROUP BY gives exactly one row,
    // hence no test of the step.
    auto next = prepare(store, "SELECT coalesce(max(id), 0) + 1 FROM bank_accounts WHERE shop_id = ?1");
    bindText(next.get(), 1, shopId);
    stepRow(store, next.get());
    id = sqlite3_column_int64(next.get(), 0);
    stepRow(store, next.get());
  }
  json stored = account;
  // The id is also written into the JSON, because listBankAccounts returns that text alone.
  stored["id"] = id;
  const std::string accountText = stored.dump();
  // Channel and number are absent from the update list because an existing id was found by those
  // very values, so they are already equal.
  auto upsert = prepare(store,
                        "INSERT INTO bank_accounts (shop_id, id, channel_type, number, account, saved_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (shop_id, id) DO UPDATE SET "
                        "account = excluded.account, saved_at = excluded.saved_at");
  bindText(upsert.get(), 1, shopId);
  sqlite3_bind_int64(upsert.get(), 2, id);
  bindText(upsert.get(), 3, channel);
  bindText(upsert.get(), 4, number);
  bindText(upsert.get(), 5, accountText);
  bindText(upsert.get(), 6, now);
  execute(store, upsert.get());
  transaction.commit();
  return stored;
}

json listBankAccounts(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto accounts = prepare(store, "SELECT account FROM bank_accounts WHERE shop_id = ?1 ORDER BY id");
  bindText(accounts.get(), 1, shopId);
  json list = json::array();
  while (stepRow(store, accounts.get())) {
    json account = parseJson(textColumn(accounts.get(), 0).value_or(""));
    // An entry whose stored text is not an object is left out, so one damaged row does not spoil
    // the list.
    if (account.is_object()) list.push_back(std::move(account));
  }
  return list;
}

// Missing single choices get a default, and values outside their lists are refused. The two lists
// of types have no default: each must be sent and hold at least one value.
Result<json> checkedFinanceProfile(const json& body) {
  std::string coaKey = field(body, "coaTemplate");
  if (coaKey.empty()) coaKey = "retail";
  if (!findCoaTemplate(coaKey)) return Error{"Choose a Chart of Accounts template from the list."};
  std::string mode = field(body, "openingBalanceMode");
  if (mode.empty()) mode = "later";
  if (!oneOf(mode, {"later", "now"})) return Error{"Choose when the opening balances are entered."};
  FinanceChoices choices{coaKey, mode, {}, {}, field(body, "darajaIntent"), field(body, "etimsIntent")};
  // Goes through pointers so that the default is written into `choices` itself.
  for (std::string* intent : {&choices.darajaIntent, &choices.etimsIntent}) {
    if (intent->empty()) *intent = "later";
    if (!oneOf(*intent, {"later", "setup_requested"})) return Error{"Choose the next step for Daraja and eTIMS."};
  }
  // Each tuple pairs a field of the body with its permitted values and the list it fills, so both
  // get the same checks and the same removal of repeats.
  for (auto [name, values, into] : {std::tuple{"paymentTypes", &PAYMENT_TYPES, &choices.paymentTypes},
                                    {"receivingTypes", &RECEIVING_TYPES, &choices.receivingTypes}}) {
    const json& given = ::field(body, name);
    if (!given.is_array()) return Error{"Select at least one payment method and one receiving purpose."};
    for (const json& value : given) {
      bool known = value.is_string() && std::any_of(values->begin(), values->end(), [&value](const Choice& choice) {
                     return choice.value == value.get<std::string>();
                   });
      if (!known) return Error{"Choose the payment methods and receiving purposes from their lists."};
      if (std::find(into->begin(), into->end(), value.get<std::string>()) == into->end())
        into->push_back(value.get<std::string>());
    }
  }
  if (choices.paymentTypes.empty()) return Error{"Select at least one payment method."};
  if (choices.receivingTypes.empty()) return Error{"Select at least one receiving purpose."};

  // The entries as accounts would give them: each checked, then summed here.
  json accounts = json::array();
  // The entries are checked whatever the opening mode is, though saveFinanceProfile posts them
  // only in mode "now". Leaving them out is allowed.
  const json& entries = ::field(body, "openingBalanceEntries");
  if (!entries.is_null() && !entries.is_array()) return Error{"Send the opening balances as a list."};
  if (entries.is_array()) {
    if (entries.size() > 100) return Error{"At most 100 opening balances can be entered here."};
    for (const json& entry : entries) {
      std::string ledger = text(entry, "account");
      const json& amount = ::field(entry, "amount");
      // is_number must stand before the calls to get, which throw on a value of another kind. The
      // lower bound is half a cent, so 0.005 itself is refused and 0.01 passes.
      bool usable = oneOf(ledger, {"1010", "1020", "1030"}) && amount.is_number() &&
                    std::isfinite(amount.get<double>()) && amount.get<double>() > 0.005 && amount.get<double>() <= 1e12;
      if (!usable) return Error{"Each opening balance is an amount above 0 on a bank, M-Pesa or petty cash account."};
      std::string label = text(entry, "label").substr(0, shortTextLimit);
      // financeProfileBody takes accounts, not ledger codes, so each code is expressed as a type
      // and a channel. An entry of 500 on 1010 becomes a Mobile Money account on channel "phone"
      // with an opening balance of 500; 1020 becomes Current and 1030 Petty Cash, both on channel
      // "bank".
      std::string type = ledger == "1010" ? "Mobile Money" : ledger == "1030" ? "Petty Cash" : "Current";
      accounts.push_back({{"account_name", label}, {"account_type", type},
                          {"channel_type", ledger == "1010" ? "phone" : "bank"},
                          {"opening_balance", amount}});
    }
  }
  json profile = financeProfileBody(choices, accounts);
  // The first saved account's currency and type, as the page read them.
  std::string currency = field(body, "currency"), type = field(body, "accountType");
  // Unlike in checkedBankAccount, an unknown currency or type is replaced by the default instead
  // of being refused.
  profile["currency"] = std::find(CURRENCIES.begin(), CURRENCIES.end(), currency) != CURRENCIES.end() ? currency : "KES";
  profile["accountType"] =
      std::find(ACCOUNT_TYPES.begin(), ACCOUNT_TYPES.end(), type) != ACCOUNT_TYPES.end() ? type : "Current";
  return profile;
}

// Lays the template over the current chart and returns a new one. Accounts that the template does
// not mention are kept, missing ones are added, and shared codes take the template's name.
std::vector<ChartAccount> chartWithTemplate(const std::vector<ChartAccount>& current, const CoaTemplate& coa,
                                            const std::vector<std::string>& usedCodes) {
  std::vector<ChartAccount> chart = current;
  for (const CoaAccount& account : coa.accounts) {
    std::string code(account.code);
    auto found = std::find_if(chart.begin(), chart.end(), [&code](const ChartAccount& held) { return held.code == code; });
    ChartAccount laid{code, std::string(account.name), std::string(account.type),
                      std::string(templateNormalBalance(account.type))};
    if (found == chart.end()) {
      chart.push_back(laid);
      continue;
    }
    // An account with journal lines keeps its type and normal side, since changing them would
    // alter the meaning of amounts already posted. If 1020 is in the journal, it is renamed but
    // stays, say, an asset; if it is unused, it takes the template's type as well.
    bool used = std::find(usedCodes.begin(), usedCodes.end(), code) != usedCodes.end();
    found->name = laid.name;
    if (!used) {
      found->accountType = laid.accountType;
      found->normalBalance = laid.normalBalance;
    }
  }
  // New accounts were appended at the end, so the chart is put back into code order here.
  std::stable_sort(chart.begin(), chart.end(),
                   [](const ChartAccount& a, const ChartAccount& b) { return CodeOrder{}(a.code, b.code); });
  return chart;
}

// Stores the profile, replaces the chart and, where asked, posts the opening balances, in one
// transaction. An error from the posting therefore gives up the new profile and chart too.
Result<FinanceSaved> saveFinanceProfile(Store& store, const std::string& shopId, const json& profile,
                                        const std::string& now) {
  const CoaTemplate* coa = findCoaTemplate(text(profile, "coaTemplate"));
  if (!coa) return Error{"Choose a Chart of Accounts template from the list."};
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto keep = prepare(store,
                      "INSERT INTO onboarding (shop_id, finance_profile) VALUES (?1, ?2) "
                      "ON CONFLICT (shop_id) DO UPDATE SET finance_profile = excluded.finance_profile");
  const std::string profileText = profile.dump();
  bindText(keep.get(), 1, shopId);
  bindText(keep.get(), 2, profileText);
  execute(store, keep.get());

  auto active = findActiveChartLocked(store, shopId);
  // The first save starts from the built-in chart; later ones build on the active chart and so
  // keep the accounts a shop has added to it.
  std::vector<ChartAccount> current = active ? active->accounts : builtInChart();
  FinanceSaved saved;
  saved.chartVersion =
      replaceActiveChartLocked(store, shopId, chartWithTemplate(current, *coa, journalCodesLocked(store, shopId)));

  const json& entries = ::field(profile, "openingBalanceEntries");
  bool posting = text(profile, "openingBalanceMode") == "now" && entries.is_array() && !entries.empty();
  // The opening entry has a fixed id, so its presence shows that the balances were posted before.
  // Saving again with other amounts changes the profile but not the journal. A deleted entry also
  // counts as present, since `deleted` is not looked at.
  auto existing = findRecordLocked(store, shopId, "journal", idIdentity(kOpeningEntryId));
  if (posting && !existing) {
    json lines = json::array();
    double total = 0;
    for (const json& entry : entries) {
      // Each amount is rounded before it is summed, so the single credit on 3200 matches the
      // debits as written. Entries of 500 on 1010 and 1500 on 1020 give debits of 500 and 1500 and
      // a credit of 2000; rounding the total removes what adding doubles may leave behind.
      double amount = roundMoney(num(entry, "amount"));
      total += amount;
      lines.push_back({{"account", text(entry, "account")}, {"debit", amount}, {"credit", 0},
                       {"description", "Opening balance: " + text(entry, "label")}});
    }
    lines.push_back({{"account", "3200"}, {"debit", 0}, {"credit", roundMoney(total)},
                     {"description", "Opening balance equity"}});
    auto entry = journalEntry(now, "OPENING", lines,
                              {{"source", "onboarding"}, {"description", "Opening balances from onboarding"}},
                              kOpeningEntryId);
    if (!entry) return entry.error();
    RecordChange change{"journal", idIdentity(kOpeningEntryId), ChangeOp::Add, *entry, 0, 0, 0, {}};
    for (const ChangeOutcome& outcome : applyChangesLocked(store, shopId, "Admin", {change}))
      if (outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict)
        return Error{outcome.reason.empty() ? "The opening balances could not be posted." : outcome.reason};
    saved.openingPosted = true;
  }
  transaction.commit();
  return saved;
}

std::optional<json> findFinanceProfile(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  // registerShop makes the row before there is a finance profile, so a row without one must read
  // as no profile.
  auto row = prepare(store, "SELECT finance_profile FROM onboarding WHERE shop_id = ?1 AND finance_profile IS NOT NULL");
  bindText(row.get(), 1, shopId);
  if (!stepRow(store, row.get())) return std::nullopt;
  json profile = parseJson(textColumn(row.get(), 0).value_or(""));
  stepRow(store, row.get());
  if (!profile.is_object()) return std::nullopt;
  return profile;
}

bool catalogueEmpty(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  // Records without a body do not count as products, and LIMIT 1 stops at the first match, so the
  // cost does not grow with the number of products found.
  auto product = prepare(store,
                         "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = 'products' AND body IS NOT NULL "
                         "LIMIT 1");
  bindText(product.get(), 1, shopId);
  bool any = stepRow(store, product.get());
  if (any) stepRow(store, product.get());
  return !any;
}
