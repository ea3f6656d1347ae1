// accounting/accounts.h: the chart of accounts. Owns the built-in chart
// (ACCOUNTS), its merge with the shop's custom accounts (`customAccounts`)
// and the active server chart (`activeCoaAccounts`), and the reading rules
// for account codes and for journal lines, older entries included, that
// every balance builds on. Codes group by their first digit: 1 assets,
// 2 liabilities, 3 equity, 4 income, 5 expenses. Everything here is pure:
// the shop state comes in as a parameter. Balances live in journal.h.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

struct BuiltInAccount {
  std::string_view code, name, type;
  std::string_view normal;  // empty: follows the type
};

// In ascending code order.
inline constexpr std::array<BuiltInAccount, 35> ACCOUNTS{{
    {"1000", "Cash on hand", "Asset", ""},
    {"1010", "M-Pesa wallet", "Asset", ""},
    {"1020", "Bank account", "Asset", ""},
    {"1030", "Petty cash", "Asset", ""},
    {"1100", "Accounts receivable", "Asset", ""},
    {"1150", "VAT recoverable (input)", "Asset", ""},
    {"1200", "Property, plant and equipment", "Asset", ""},
    // A contra-asset: it reduces 1200, so it grows on the credit side.
    {"1210", "Accumulated depreciation", "Asset", "credit"},
    {"1220", "Intangible and other non-current assets", "Asset", ""},
    {"1300", "Inventory", "Asset", ""},
    {"1400", "Other current assets", "Asset", ""},
    {"2010", "PAYE payable", "Liability", ""},
    {"2020", "SHA / SHIF payable", "Liability", ""},
    {"2030", "NSSF payable", "Liability", ""},
    {"2040", "Affordable Housing Levy payable", "Liability", ""},
    {"2050", "Net wages payable", "Liability", ""},
    {"2100", "VAT / tax payable", "Liability", ""},
    {"2200", "Accounts payable", "Liability", ""},
    {"2210", "Goods received not invoiced", "Liability", ""},
    {"2300", "Loans payable", "Liability", ""},
    {"2400", "Other liabilities", "Liability", ""},
    {"3000", "Owner's equity", "Equity", ""},
    {"3100", "Owner contributions", "Equity", ""},
    {"3200", "Opening balance equity / clearing", "Equity", ""},
    {"4000", "Sales revenue", "Income", ""},
    {"4100", "Service revenue", "Income", ""},
    {"4410", "Gain on disposal of assets", "Income", ""},
    {"5000", "Cost of goods sold", "Expense", ""},
    {"5100", "Rent", "Expense", ""},
    {"5200", "Wages and salaries", "Expense", ""},
    {"5300", "Utilities", "Expense", ""},
    {"5400", "Other operating expenses", "Expense", ""},
    {"5410", "Loss on disposal of assets", "Expense", ""},
    {"5500", "Depreciation expense", "Expense", ""},
    {"5600", "Interest expense", "Expense", ""},
}};

// The built-in account of `code` as it stands (not normalised); null when
// the built-in chart has no such code.
const BuiltInAccount* builtInAccount(std::string_view code);

// The value as text, trimmed and with every blank removed (" 10 00 " is
// "1000"); missing or null is the empty text. Custom and server accounts are
// keyed by it; codes on journal lines are compared as they stand.
std::string normalizeAccountCode(const json& value);

// Ascending numeric order of codes ("900" < "1000" < "10000"); codes that are
// not all digits (such as "UNMAPPED") come after, in text order.
struct CodeOrder {
  bool operator()(std::string_view a, std::string_view b) const;
};

// Code → account record, in ascending code order: the built-in chart, then
// the custom accounts, then the active server chart. A later source replaces
// a built-in record whole; a server account's fields are laid over the custom
// account with the same code. Accounts without a code are left out. This is
// what the chart list and the account pickers show.
using AccountCatalog = std::map<std::string, json, CodeOrder>;
AccountCatalog accountCatalog(const json& state);

struct AccountMeta {
  std::string name;
  std::string type;    // Asset, Liability, Equity, Income, Expense or Unclassified
  std::string normal;  // "debit", "credit", or empty when the record gives none
};
// The account statements and journal lists name a code by: the built-in
// chart first (so a server cannot rename 1000 there), then the active server
// chart, then the custom accounts; failing all, "Unmapped account {code}"
// with the type its first digit implies.
AccountMeta accountMeta(const json& state, std::string_view code);

// "debit" or "credit": the record's own normal side, else debit for Asset and
// Expense and credit for everything else, Unclassified included.
std::string accountNormalSide(const json& state, std::string_view code);

// --- Reading journal entries ---------------------------------------------
// Older entries differ from what postJournal writes today: an entry whose
// `lines` is not a list is one line made of the entry itself; a line without
// an account counts under "UNMAPPED"; an absent amount is 0; the branch is
// `branchId`, else `branch_id`.
inline constexpr std::string_view kUnmappedCode = "UNMAPPED";

struct JournalLine {
  std::string_view account;  // as it stands on the line, not normalised
  double debit = 0, credit = 0;
};
// The line read by the rules above. `account` views the line's own text, or
// `scratch` for a code stored as a number, so reading copies nothing.
JournalLine journalLine(const json& line, std::string& scratch);

// Calls `visit` with each line of the entry, read by the rules above; a
// line's `account` is valid during its call only.
template <class Visit>
void forEachJournalLine(const json& entry, Visit&& visit) {
  std::string scratch;
  auto lines = entry.find("lines");
  if (lines == entry.end() || !lines->is_array()) {
    visit(journalLine(entry, scratch));
    return;
  }
  for (const auto& line : *lines) visit(journalLine(line, scratch));
}

// Whether the entry counts for the branch filter; "ALL" (or none) counts
// every entry.
bool entryInBranch(const json& entry, std::string_view branch);

// The entry postJournal would append: {date, ref, lines, id} plus every field
// of the metadata (which cannot replace those four). Each line's debit and
// credit is rounded to cents (roundMoney) as the entry is made. Refused with
// "Unbalanced journal entry blocked" when the debits and credits (absent
// amounts count 0) differ by more than one cent, and when `lines` is not a
// list.
Result<json> journalEntry(const std::string& date, const std::string& ref, const json& lines, const json& metadata,
                          const std::string& id);
