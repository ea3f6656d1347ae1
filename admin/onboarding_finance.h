// admin/onboarding_finance.h: the pure side of step 3 of the onboarding
// cycle, the shop's financial setup: the four starting charts of accounts
// (COA_TEMPLATES), the template proposed for a business, the bank and
// payment account cards read from the step's form, which cards count as
// filled, the ledger an opening balance goes to and the finance profile
// sent to the shop server. The shop server applies the same templates and
// ledger rule (server/onboarding.h). The step's screen is
// admin/onboarding_finance_view.h.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

struct CoaAccount {
  std::string_view code, name, type;  // type: Asset, Liability, Equity, Income or Expense
};

struct CoaTemplate {
  std::string_view key, label, description;
  std::span<const CoaAccount> accounts;
};

extern const std::array<CoaTemplate, 4> COA_TEMPLATES;

// The template of `key`; null for a key that is none.
const CoaTemplate* findCoaTemplate(std::string_view key);
// "debit" for Asset and Expense, "credit" otherwise.
std::string_view templateNormalBalance(std::string_view type);

// The finance profile's template when it names one; else "hospitality" for
// hotels, clubs, restaurants, cafés, bars, kitchens and bakeries,
// "services" for salons, "retail" for every other business.
std::string proposedCoaTemplate(const json& financeProfile, const std::string& businessType);

// --- Bank and payment accounts ---------------------------------------------------

// The choices of a card: value and label.
struct Choice {
  std::string_view value, label;
};
extern const std::array<Choice, 5> CHANNEL_TYPES;
extern const std::array<std::string_view, 4> ACCOUNT_TYPES;
extern const std::array<std::string_view, 4> CURRENCIES;
extern const std::array<Choice, 6> ACCOUNT_USES;
extern const std::array<Choice, 5> PAYMENT_METHODS;
// The step's "Payment methods used" and "Account receiving purposes".
extern const std::array<Choice, 5> PAYMENT_TYPES;
extern const std::array<Choice, 5> RECEIVING_TYPES;

// An empty card: currency KES, type Current, channel bank, no uses or
// payment methods, opening balance 0.
json emptyBankCard();
// The cards held, or one empty card when none are.
json bankAccountRows(const json& cards);

// Card `index` as the step's form gives it (fields named "card{index}-{field}",
// each use and method a tick box "card{index}-use-{value}" and
// "card{index}-method-{value}"): texts trimmed, choices outside their lists
// back to the defaults, the account number "N/A" when a channel other than
// bank leaves it empty, the opening balance a number (0 when empty or not one).
json bankCardFromForm(const json& form, int index);
// The `count` cards of the form.
json collectCycleBankAccounts(const json& form, int count);

// A card counts as filled when it has a provider, an account name or an
// account number; a filled card must have all three.
bool cardFilled(const json& card);
bool cardComplete(const json& card);

// The ledger an account's opening balance goes to: 1010 (M-Pesa wallet) for
// the channels till, pochi and phone or a type naming "mobile", 1030 (Petty
// cash) for a type naming "petty", 1020 (Bank account) otherwise.
std::string openingBalanceLedger(const json& account);
// One entry per account with an opening balance above 0.005: `account` (its
// ledger), `amount` and `label` (the account name, else the provider, else
// the ledger code).
json openingBalanceEntries(const json& accounts);

// What the step's form chose outside the cards.
struct FinanceChoices {
  std::string coaTemplate = "retail";
  std::string openingBalanceMode = "later";
  std::vector<std::string> paymentTypes, receivingTypes;
  std::string darajaIntent = "later", etimsIntent = "later";
};
FinanceChoices financeChoicesFromForm(const json& form);

// The finance profile for PUT /api/onboarding/finance-profile: currency and
// type of the first saved account (KES and Current when none), the chosen
// template's accounts, the opening-balance entries and their total.
json financeProfileBody(const FinanceChoices& choices, const json& savedAccounts);

// The first refusal among step 3's local checks, each before any request:
// the preview not ticked, a filled card not complete, no payment method, no
// receiving purpose.
std::optional<std::string> financeStepProblem(bool previewConfirmed, const json& cards, const FinanceChoices& choices);

// --- Readiness lines -------------------------------------------------------------

// "Daraja: …" from a GET /api/mpesa/config answer; nothing known (the
// request failed) gives the fallback line.
std::string darajaReadinessLine(const std::optional<json>& status);
// "eTIMS: …" from a GET /api/etims/config answer, likewise.
std::string etimsReadinessLine(const std::optional<json>& reply);
