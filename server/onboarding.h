// server/onboarding.h: a registered shop and its onboarding cycle, kept by
// the shop server (tables onboarding and bank_accounts, migration 25). A
// shop registered from the page starts its cycle at step 1 and signs in to
// it until all seven steps are done; a shop made by the operator has no
// cycle until its Admin completes a step. What the server writes for the
// cycle into the shop's records (settings, services, journal) goes through
// record_store.h's rules in the same transaction as the rest. The checks of
// each body are pure and stand apart; routes: routes_onboarding.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "admin/onboarding.h"
#include "admin/onboarding_finance.h"
#include "core/result.h"
#include "server/store.h"

// --- ShopRegistration -----------------------------------------------------------------

struct ShopRegistration {
  NewShop shop;
  NewUser admin;
  std::string identityType;
};

// The registration a body asks for, checked: a shop id of 1 to 40 of
// [A-Za-z0-9_-], a business name, a known business type ("supermarket" when
// none), a usable username, a password of at least 8 characters, a Kenyan
// mobile number and an e-mail address when given. The body's role is never
// read: the first user is the Admin. The password is not hashed here.
Result<ShopRegistration> checkedRegistration(const json& body, std::string& password);

// Creates the shop (public profile, settings), its Admin with the recovery
// contacts and the cycle at step 1, all or nothing; refuses what createShop
// refuses.
Result<void> registerShop(Store& store, const ShopRegistration& registration);

// "SETUP_COMPLETED" unless the shop has a cycle still short of step 8
// ("IN_PROGRESS").
std::string onboardingStatus(Store& store, const std::string& shopId);

// --- The cycle --------------------------------------------------------------------

CycleState readCycle(Store& store, const std::string& shopId);
// Completes `step` (1 to 7) with `data` (an object) and returns the new state.
CycleState completeStep(Store& store, const std::string& shopId, int step, const json& data);

// The canonical identity: `profile` (shop_name, business_type, trading_name,
// phone, email, physical_address, kra_pin) and `recovery` (phone, email).
json canonicalIdentity(Store& store, const std::string& shopId);

// --- Business setup (step 2) ---------------------------------------------------------

struct BusinessSetup {
  std::string shopName, businessType, tradingName, phone, email, physicalAddress, kraPin;
  std::string vatRegistrationStatus;  // not_registered, vat_registered, turnover_tax
  std::string branchMode;             // NONE, MULTI
};

// The setup a body asks for, checked: a name and a known business type,
// the three VAT choices and two location models, a KRA PIN (letter, nine
// digits, letter; upper-cased) when given, and the texts' lengths.
Result<BusinessSetup> checkedBusinessSetup(const json& body);

// Writes the setup into the identity, the public profile and the settings
// records, opens the branch context with a main branch for "MULTI", and
// completes step 2, all at once; the new cycle state, or why the shop's
// records refused it (nothing changes then).
Result<CycleState> saveBusinessSetup(Store& store, const std::string& shopId, const BusinessSetup& setup);

// --- Modules (step 6) -------------------------------------------------------------------

// The activated modules a body names: a list of known module names, each
// kept once; refused otherwise.
Result<std::vector<std::string>> checkedServices(const json& body);
// Keeps them as the shop's `services` record.
Result<void> saveServices(Store& store, const std::string& shopId, const std::vector<std::string>& services);

// --- Bank and payment accounts (step 3) --------------------------------------------------

// The account a body describes, checked: the choices, the number of its
// channel (bank: the account number; paybill: the paybill and account
// numbers; till: the till number; pochi and phone: the phone number), a
// provider and account name, an opening balance that is a finite amount
// from 0 (rounded to cents), uses and payment methods from their lists.
Result<json> checkedBankAccount(const json& body);
// Inserts the account, or replaces the one of the same channel and number;
// the account as stored, with its `id`.
json upsertBankAccount(Store& store, const std::string& shopId, const json& account, const std::string& now);
json listBankAccounts(Store& store, const std::string& shopId);

// --- Finance profile (step 3) -----------------------------------------------------------

// The profile a body describes, checked: a known template, the opening
// balance mode, intents and lists from their choices, and each opening
// entry on one of the three ledgers an account opens on (1010, 1020, 1030)
// with an amount above 0; the template's accounts are the server's own and
// the total is recomputed.
Result<json> checkedFinanceProfile(const json& body);

// The chart a template makes of `current` (the shop's chart, the built-in
// one when it has none): every account kept, the template's accounts laid
// over it by code (names replaced, new codes added), except that an account
// whose code is in `usedCodes` keeps its type and side.
std::vector<ChartAccount> chartWithTemplate(const std::vector<ChartAccount>& current, const CoaTemplate& coa,
                                            const std::vector<std::string>& usedCodes);

// The identity of the opening-balance entry: one per shop.
inline constexpr const char* kOpeningEntryId = "onboarding-opening-balances";

struct FinanceSaved {
  std::int64_t chartVersion = 0;
  bool openingPosted = false;  // the entry was added now (not already there)
};
// Keeps the profile, gives the active chart a new version with the
// template, and with `openingBalanceMode` "now" and entries adds the opening
// entry (Dr each entry's account, Cr 3200) unless the shop already has it;
// all in one transaction. `now` dates the entry.
Result<FinanceSaved> saveFinanceProfile(Store& store, const std::string& shopId, const json& profile,
                                        const std::string& now);
std::optional<json> findFinanceProfile(Store& store, const std::string& shopId);

// The catalogue is empty: `state` then still carries the products of an
// import's step 4, the one case the page reads them.
bool catalogueEmpty(Store& store, const std::string& shopId);
