// admin/onboarding_finance.cpp: see onboarding_finance.h.
#include "admin/onboarding_finance.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/money.h"
#include "core/text.h"

namespace {

// The starter tables are plain arrays because COA_TEMPLATES only points at them. The order of rows
// is the order of the preview tiles and of the `accounts` list sent to the server. A code may
// recur in another table under another name: 1300 is "Inventory" here and "Food and beverage
// inventory" for hospitality.
constexpr CoaAccount retailAccounts[] = {
    {"1000", "Cash / till", "Asset"},           {"1020", "Bank / mobile money", "Asset"},
    {"1300", "Inventory", "Asset"},             {"2200", "Supplier payables", "Liability"},
    {"4000", "Sales revenue", "Income"},        {"5000", "Cost of goods sold", "Expense"},
    {"5400", "Operating expenses", "Expense"},
};
constexpr CoaAccount hospitalityAccounts[] = {
    {"1000", "Cash / till", "Asset"},
    {"1020", "Bank / mobile money", "Asset"},
    {"1300", "Food and beverage inventory", "Asset"},
    {"2200", "Supplier payables", "Liability"},
    {"2300", "Customer deposits", "Liability"},
    {"4000", "Sales revenue", "Income"},
    {"4100", "Service / hospitality revenue", "Income"},
    {"5100", "Kitchen and food costs", "Expense"},
};
// No inventory account here; 1100 holds what customers owe and 5300 the payroll. Code 4000 keeps
// its place as the main income account but is named "Service revenue".
constexpr CoaAccount servicesAccounts[] = {
    {"1000", "Cash / till", "Asset"},           {"1020", "Bank / mobile money", "Asset"},
    {"1100", "Customer receivables", "Asset"},  {"2200", "Supplier payables", "Liability"},
    {"4000", "Service revenue", "Income"},      {"5300", "Payroll costs", "Expense"},
    {"5400", "Operating expenses", "Expense"},
};
// The one table with an Equity account: 3200 takes the owner's side of opening balances. The
// normal balance is not stored in these tables but derived from the type, so a misspelt type would
// turn an Asset or Expense into a credit account.
constexpr CoaAccount importLaterAccounts[] = {
    {"1000", "Cash / till", "Asset"},
    {"1020", "Bank / mobile money", "Asset"},
    {"3200", "Owner equity / opening balance", "Equity"},
    {"4000", "Revenue", "Income"},
    {"5400", "Operating expenses", "Expense"},
};

template <std::size_t N>
bool listed(const std::array<Choice, N>& choices, std::string_view value) {
  // Compares the stored value, not the label, and exactly: "bank" is listed among the channels,
  // "Bank" and "Bank account" are not.
  return std::any_of(choices.begin(), choices.end(), [value](const Choice& choice) { return choice.value == value; });
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& values, std::string_view value) {
  // The overload for lists whose values serve as their own labels, such as the currencies.
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The ticked values of `choices`, each a box named `prefix` + value.
template <std::size_t N>
std::vector<std::string> ticked(const json& form, const std::string& prefix, const std::array<Choice, N>& choices) {
  std::vector<std::string> values;
  // Walks the known choices instead of the form, so a field with an unknown value is ignored,
  // nothing is repeated and the result has the order of the list. With prefix "card0-use-" and the
  // value "payroll" the field read is "card0-use-payroll"; whatever text it holds counts as
  // ticked.
  for (const Choice& choice : choices)
    if (!text(form, prefix + std::string(choice.value)).empty()) values.emplace_back(choice.value);
  return values;
}

}  // namespace

// Each entry views one of the arrays above without copying it, so those arrays must keep static
// storage. The keys are what the form submits and the finance profile stores: renaming one makes a
// saved choice unknown to findCoaTemplate. The preview falls back to the first entry, so "retail"
// has to stay first.
const std::array<CoaTemplate, 4> COA_TEMPLATES{{
    {"retail", "Kenya retail starter",
     "Cash, M-Pesa, bank, inventory, sales, cost of goods sold, supplier payables, tax, owner equity, and everyday "
     "operating expenses.",
     retailAccounts},
    {"hospitality", "Hospitality starter",
     "Retail starter accounts plus service revenue, kitchen/food costs, hospitality expenses, and customer deposits.",
     hospitalityAccounts},
    {"services", "Services starter",
     "Cash, M-Pesa, bank, service revenue, receivables, tax, owner equity, payroll, and operating expenses without "
     "inventory-led defaults.",
     servicesAccounts},
    {"import_later", "Import or configure later",
     "Keep the safe system defaults and complete an accountant-reviewed import from the Accounts area before posting "
     "opening entries.",
     importLaterAccounts},
}};

// The value picks the extra fields of a card, both when it is drawn and when it is read, and takes
// part in choosing the ledger. A new channel therefore needs a branch in bankCardFromForm,
// bankCardMarkup and perhaps openingBalanceLedger.
const std::array<Choice, 5> CHANNEL_TYPES{{{"bank", "Bank account"},
                                           {"paybill", "M-Pesa Paybill"},
                                           {"till", "M-Pesa Till"},
                                           {"pochi", "Pochi la Biashara"},
                                           {"phone", "M-Pesa phone number"}}};
// openingBalanceLedger looks for "mobile" and "petty" inside these texts, so rewording one can
// send an opening balance to another ledger.
const std::array<std::string_view, 4> ACCOUNT_TYPES{"Mobile Money", "Current", "Savings", "Petty Cash"};
const std::array<std::string_view, 4> CURRENCIES{"KES", "USD", "EUR", "GBP"};
// The values become part of the tick boxes' field names, so markup and parser have to share this
// list.
const std::array<Choice, 6> ACCOUNT_USES{{{"petty_cash", "Petty cash"},
                                          {"sales", "Sales receipts"},
                                          {"supplier_payments", "Supplier payments"},
                                          {"payroll", "Payroll"},
                                          {"expenses", "Expenses"},
                                          {"refunds", "Refunds"}}};
const std::array<Choice, 5> PAYMENT_METHODS{{{"cash", "Cash"},
                                             {"mpesa", "M-Pesa"},
                                             {"bank_transfer", "EFT / bank transfer"},
                                             {"card", "Card"},
                                             {"credit", "Credit"}}};
// The same five values as PAYMENT_METHODS with other labels: this list is asked once for the whole
// step, the other once per account card.
const std::array<Choice, 5> PAYMENT_TYPES{{{"cash", "Cash"},
                                           {"mpesa", "M-Pesa / Daraja"},
                                           {"bank_transfer", "Bank transfer"},
                                           {"card", "Card"},
                                           {"credit", "Customer credit"}}};
// The account uses without petty cash.
const std::array<Choice, 5> RECEIVING_TYPES{{{"sales", "Sales receipts"},
                                             {"supplier_payments", "Supplier payments"},
                                             {"payroll", "Payroll"},
                                             {"expenses", "Expenses"},
                                             {"refunds", "Refunds"}}};

// The pointer leads into the static table: the caller neither frees it nor needs to copy the
// template. Keys are matched exactly, so an empty or differently cased key gives null.
const CoaTemplate* findCoaTemplate(std::string_view key) {
  for (const CoaTemplate& coa : COA_TEMPLATES)
    if (coa.key == key) return &coa;
  return nullptr;
}

std::string_view templateNormalBalance(std::string_view type) {
  // Liability, Equity and Income fall through to "credit", and so does a type that is none of the
  // five.
  return type == "Asset" || type == "Expense" ? "debit" : "credit";
}

std::string proposedCoaTemplate(const json& financeProfile, const std::string& businessType) {
  std::string chosen = text(financeProfile, "coaTemplate");
  // A saved template wins over the business type only while its key still exists; a stale or
  // missing one falls through to the proposal below.
  if (findCoaTemplate(chosen)) return chosen;
  // Built once, on the first call that gets this far. Types are compared as written, so "hotel"
  // gives hospitality while "Hotel" ends at retail.
  static const std::set<std::string, std::less<>> hospitality = {"hotel", "club", "restaurant", "cafe",
                                                                 "bar",   "kitchen", "bakery"};
  if (hospitality.count(businessType)) return "hospitality";
  if (businessType == "salon") return "services";
  return "retail";
}

// Holds the members every channel shares. Those of a single channel, such as `branch` or
// `till_number`, are added by bankCardFromForm once the form has been read.
json emptyBankCard() {
  return {{"bank_name", ""},         {"account_name", ""}, {"account_number", ""},
          {"currency", "KES"},       {"account_type", "Current"}, {"channel_type", "bank"},
          {"uses", json::array()},   {"paymentMethods", json::array()}, {"opening_balance", 0}};
}

json bankAccountRows(const json& cards) {
  // The result has at least one card, so the step never shows an empty list and a count taken from
  // it is at least 1. Anything that is not a list is treated like an empty one.
  if (cards.is_array() && !cards.empty()) return cards;
  return json::array({emptyBankCard()});
}

json bankCardFromForm(const json& form, int index) {
  // Index 2 gives the prefix "card2-", so the provider is read from "card2-bank_name".
  // bankCardMarkup builds the same names.
  std::string prefix = "card" + std::to_string(index) + "-";
  auto value = [&](const char* name) { return trim(text(form, prefix + name)); };
  // The caller passes the outcome of the lookup because the lists have different element types;
  // the helper only picks between the choice and its fallback.
  auto oneOf = [](std::string chosen, bool known, const char* fallback) {
    return known ? chosen : std::string(fallback);
  };
  // The channel is settled first, since the account number and the extra fields below depend on
  // it. An unknown channel becomes "bank" and is then read as a bank card.
  std::string channel = value("channel_type");
  channel = oneOf(channel, listed(CHANNEL_TYPES, channel), "bank");
  std::string currency = value("currency");
  std::string type = value("account_type");
  json card = {{"bank_name", value("bank_name")},
               {"account_name", value("account_name")},
               {"currency", oneOf(currency, listed(CURRENCIES, currency), "KES")},
               {"account_type", oneOf(type, listed(ACCOUNT_TYPES, type), "Current")},
               {"channel_type", channel},
               {"uses", ticked(form, prefix + "use-", ACCOUNT_USES)},
               {"paymentMethods", ticked(form, prefix + "method-", PAYMENT_METHODS)}};
  // Only a bank card reads its account number from the form; the other channels get "N/A". That
  // text is not empty, so it meets the number test of cardFilled and cardComplete: a till card
  // counts as filled from the start and still needs a provider and an account name.
  std::string number = channel == "bank" ? value("account_number") : "";
  card["account_number"] = channel == "bank" || !number.empty() ? number : "N/A";
  // Only the current channel's fields are copied. Switching a card from till to bank drops its
  // till number at the next reading of the form.
  if (channel == "bank") card["branch"] = value("branch");
  if (channel == "paybill") {
    card["paybill_number"] = value("paybill_number");
    card["paybill_account_number"] = value("paybill_account_number");
  }
  if (channel == "till") card["till_number"] = value("till_number");
  if (channel == "pochi" || channel == "phone") card["phone_number"] = value("phone_number");
  // A text that is no number, or one that parses to an infinity or NaN, becomes 0. A negative
  // amount is kept here; openingBalanceEntries leaves it out later.
  std::optional<double> balance = decimalIn(value("opening_balance"));
  card["opening_balance"] = balance && std::isfinite(*balance) ? *balance : 0.0;
  return card;
}

json collectCycleBankAccounts(const json& form, int count) {
  json cards = json::array();
  // A card's position in the result equals the index in its field names, which removal by index
  // relies on.
  for (int index = 0; index < count; ++index) cards.push_back(bankCardFromForm(form, index));
  return cards;
}

bool cardFilled(const json& card) {
  // Only these three texts count. Currency, type and channel have defaults, so counting them would
  // make every untouched card look filled.
  return !text(card, "bank_name").empty() || !text(card, "account_name").empty() ||
         !text(card, "account_number").empty();
}

bool cardComplete(const json& card) {
  return !text(card, "bank_name").empty() && !text(card, "account_name").empty() &&
         !text(card, "account_number").empty();
}

std::string openingBalanceLedger(const json& account) {
  std::string channel = text(account, "channel_type");
  std::string type = lowerCased(text(account, "account_type"));
  // The channel is tested before the type: a till card of type "Petty Cash" goes to 1010, not
  // 1030. A bank card of type "Mobile Money" also goes to 1010, through the lower-cased "mobile".
  if (channel == "till" || channel == "pochi" || channel == "phone" || type.find("mobile") != std::string::npos)
    return "1010";
  if (type.find("petty") != std::string::npos) return "1030";
  return "1020";
}

json openingBalanceEntries(const json& accounts) {
  json entries = json::array();
  if (!accounts.is_array()) return entries;
  for (const json& account : accounts) {
    // Rounded before the test, so the amount compared is the amount sent. Zero and negative
    // balances give no entry.
    double amount = roundMoney(num(account, "opening_balance"));
    if (amount <= 0.005) continue;
    std::string ledger = openingBalanceLedger(account);
    std::string label = text(account, "account_name");
    if (label.empty()) label = text(account, "bank_name");
    if (label.empty()) label = ledger;
    entries.push_back({{"account", ledger}, {"amount", amount}, {"label", label}});
  }
  return entries;
}

FinanceChoices financeChoicesFromForm(const json& form) {
  // Starts from the defaults of FinanceChoices and replaces one only when the form names a known
  // value, so a missing or unexpected text leaves "retail" or "later" standing. The two lists have
  // no default and stay empty when nothing is ticked; financeStepProblem refuses that.
  FinanceChoices choices;
  std::string coa = text(form, "coaTemplate");
  if (findCoaTemplate(coa)) choices.coaTemplate = coa;
  if (text(form, "openingBalanceMode") == "now") choices.openingBalanceMode = "now";
  choices.paymentTypes = ticked(form, "payment-", PAYMENT_TYPES);
  choices.receivingTypes = ticked(form, "receiving-", RECEIVING_TYPES);
  if (text(form, "darajaIntent") == "setup_requested") choices.darajaIntent = "setup_requested";
  if (text(form, "etimsIntent") == "setup_requested") choices.etimsIntent = "setup_requested";
  return choices;
}

json financeProfileBody(const FinanceChoices& choices, const json& savedAccounts) {
  // Guards the reads of the first account below: when every card was left empty, the list is empty
  // too and the defaults apply.
  bool any = savedAccounts.is_array() && !savedAccounts.empty();
  json accounts = json::array();
  // A key that names no template leaves `accounts` an empty list.
  if (const CoaTemplate* coa = findCoaTemplate(choices.coaTemplate))
    for (const CoaAccount& account : coa->accounts)
      accounts.push_back({{"code", account.code},
                          {"name", account.name},
                          {"account_type", account.type},
                          {"normal_balance", templateNormalBalance(account.type)}});
  json entries = openingBalanceEntries(savedAccounts);
  // Sums the entries rather than the cards, so skipped balances do not count. The sum is rounded
  // again because adding doubles drifts: 0.1 + 0.2 gives 0.30000000000000004.
  double total = 0;
  for (const json& entry : entries) total += num(entry, "amount");
  return {{"currency", any ? text(savedAccounts[0], "currency") : "KES"},
          {"accountType", any ? text(savedAccounts[0], "account_type") : "Current"},
          {"coaTemplate", choices.coaTemplate},
          {"openingBalanceMode", choices.openingBalanceMode},
          {"paymentTypes", choices.paymentTypes},
          {"receivingTypes", choices.receivingTypes},
          {"darajaIntent", choices.darajaIntent},
          {"etimsIntent", choices.etimsIntent},
          {"accounts", accounts},
          {"openingBalanceEntries", entries},
          {"openingBalanceTotal", roundMoney(total)}};
}

std::optional<std::string> financeStepProblem(bool previewConfirmed, const json& cards, const FinanceChoices& choices) {
  // Checked first, so an unconfirmed preview is reported before any mistake in the cards.
  if (!previewConfirmed) return "Review and confirm the Chart of Accounts preview before saving Step 3.";
  // A card left untouched passes, since it is not filled; only a half-filled one is refused. With
  // a provider and no account name, for instance, the save stops here.
  if (cards.is_array())
    for (const json& card : cards)
      if (cardFilled(card) && !cardComplete(card)) return "Complete each account, or remove the empty account card.";
  if (choices.paymentTypes.empty()) return "Select at least one payment method.";
  if (choices.receivingTypes.empty()) return "Select at least one receiving purpose.";
  return std::nullopt;
}

std::string darajaReadinessLine(const std::optional<json>& status) {
  if (!status) return "Daraja: status unavailable until the authenticated shop session is ready.";
  // Only a JSON `true` counts as configured. A missing member reads as null, and the text "true"
  // or the number 1 does not match either.
  bool configured = status->value("configured", json()) == true;
  return std::string("Daraja: ") + (configured ? "configured — ready for a controlled STK test"
                                               : "not configured — add encrypted shop credentials in Settings");
}

std::string etimsReadinessLine(const std::optional<json>& reply) {
  if (!reply) return "eTIMS: owner-managed sandbox status is unavailable right now.";
  // A missing `config` reads as null and so gives the "not configured" line, which is kept apart
  // from a failed request, answered above.
  const json config = reply->value("config", json());
  if (!config.is_object()) return "eTIMS: not configured by the system owner";
  std::string status = text(config, "status");
  if (status.empty()) status = "NOT_INITIALIZED";
  // Makes the status readable: "NOT_INITIALIZED" is shown as "eTIMS: NOT INITIALIZED".
  std::replace(status.begin(), status.end(), '_', ' ');
  return "eTIMS: " + status;
}
