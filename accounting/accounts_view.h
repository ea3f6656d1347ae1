// accounting/accounts_view.h: the Accounts workspace (view "accounts"): its
// header with the Dr/Cr export and print, the row of subviews, the report
// branch, and the subviews owned here: Chart of accounts (with the custom
// account form and the unmapped accounts), Journal and Ledgers (ledger
// accounts and hand-posted ledger entries); the Cashbooks subview is
// accounting/cashbooks_view.h's; other features fill their own rows of the
// subview table. Which
// subview, branch and ledger are showing is held in memory for the page's
// life. Long lists are paged: the screen stays quick on a journal of
// 150,000 entries. Balances come from accounting/journal.h, never stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/result.h"
#include "core/workspace.h"

// Entries of the journal list, and rows of a ledger, added per "Show more".
inline constexpr std::size_t kJournalPage = 40;
inline constexpr std::size_t kLedgerPage = 200;
// Cashbook movements added per "Show more".
inline constexpr std::size_t kCashbookPage = 100;

struct AccountsScreen {
  std::string subview = "ledger";  // the Journal: a subview that is built
  std::string branch = "ALL";
  std::string ledger;  // empty: the default ledger (ledgerCatalog)
  std::size_t journalShown = kJournalPage;
  std::size_t ledgerRowsShown = kLedgerPage;
  // The statements' months as chosen; none: the current month and the one
  // before it. An empty month means every period.
  std::optional<std::string> statementPeriod, comparisonPeriod;
  std::size_t cashbookMovementsShown = kCashbookPage;
  // The VAT range (shop days, To excluded); either empty: the current month.
  std::string vatFrom, vatTo;
};
// The screen of this page; tests reset it.
AccountsScreen& accountsScreen();

struct AccountsSubview {
  const char* key;
  const char* label;
  // The subview's cards.
  std::vector<TitledCard> (*body)(const json& state, const AccountsScreen& screen);
};
// In the order of the subview row.
const std::vector<AccountsSubview>& accountsSubviews();
// The key a request for `key` opens: the retired "expenses" opens "ledgers";
// an unknown key opens nothing (empty).
std::string accountsSubviewFor(std::string_view key);

// The whole workspace, as collapsible cards.
Html accountsMarkup(const json& state, const AccountsScreen& screen);
// Draws the workspace into "view-accounts" from DB(): the
// workspace's render table calls this for the accounts tab.
void renderAccounts(std::string_view view = "accounts");

// --- Journal ---------------------------------------------------------------

// The newest `screen.journalShown` entries of the screen's branch, newest
// first, each line named through accountMeta.
std::vector<TitledCard> renderJournal(const json& state, const AccountsScreen& screen);

// --- Chart of accounts -------------------------------------------------------

std::vector<TitledCard> renderChartOfAccounts(const json& state, const AccountsScreen& screen);

struct UnmappedAccount {
  std::string code, name;  // name: "Unmapped account {code}"
  double debit = 0, credit = 0;
};
// Codes that journal lines use and no chart knows (lines without an account
// count under "UNMAPPED"), in code order with their totals over all branches.
std::vector<UnmappedAccount> unmappedAccounts(const json& state);

// The record the custom account form adds: {code, name, type, normal}, the
// code normalised. Refused, changing nothing, for a code that is not 4 to 6
// digits beginning with 1 to 5 or an empty name, and for a code the catalog
// already has.
Result<json> customAccountFromForm(const json& form, const json& state);
// Submit of the custom account form: checks the role may change the custom
// accounts, appends, saves and re-renders.
Task<void> addCustomAccount(Action action);

// --- Ledgers -----------------------------------------------------------------

struct LedgerAccount {
  std::string code, name, type;
};
// Every catalog account in ascending code order.
std::vector<LedgerAccount> ledgerCatalog(const json& state);
// The ledger a screen without a choice shows: the first Expense account,
// else the first account.
std::string defaultLedgerCode(const std::vector<LedgerAccount>& ledgers);

std::vector<TitledCard> renderLedgersMarkup(const json& state, const AccountsScreen& screen);

// The record the "Add ledger account" dialog adds: the custom account plus
// `ledger` true, `createdAt` and `createdBy`. Refused as customAccountFromForm
// refuses, with the dialog's own wording for a bad code or name.
Result<json> ledgerAccountFromForm(const json& form, const json& state, const std::string& createdAt,
                                   const std::string& createdBy);
// Refuses, opening nothing, a role other than Admin or Accountant.
Task<void> openLedgerAccountModal();
Task<void> saveLedgerAccount(Action action);

// "LED-00001" for the settings' `nextLedgerNo` (1 when unset or below 1).
std::string ledgerNumber(const json& settings);

struct LedgerEntryDraft {
  std::string date;  // the chosen day at UTC midnight
  std::string ref, description;
  std::string debit, credit;  // account codes
  double amount = 0;          // rounded to cents
  bool numbered = false;      // ref is the next ledger number, to be counted
};
// The entry the "Post ledger entry" dialog asks for. An empty reference takes
// ledgerNumber(settings), an empty description "Ledger entry", a missing or
// malformed date `today` (yyyy-mm-dd). Refused when an account is missing,
// both are the same, or the amount is not above 0 after rounding to cents.
Result<LedgerEntryDraft> ledgerEntryFromForm(const json& form, const json& settings, const std::string& today);
// Refuses, opening nothing, a role other than Admin or Accountant.
Task<void> openLedgerEntryModal();
// Posts through postJournal; the ledger counter moves on only when its
// number was used and the entry was posted.
Task<void> saveLedgerEntry(Action action);

// --- Dr/Cr export and print --------------------------------------------------

// One row per line of every entry, in posting order, all branches: Date,
// Reference, Description, Account, AccountName, Dr, Cr; every value quoted.
// A text that a spreadsheet would run as a formula (one starting with =, +,
// -, @, a tab or a carriage return) is written behind a single quote, the
// spreadsheets' mark for text: references and descriptions are typed by users.
std::string drCrCsv(const json& state);
// The same rows for the workbook writer, header first: a JSON array of
// arrays whose Dr and Cr are numbers.
json drCrRows(const json& state);
// Downloads drCrCsv as "tavoni-accounts-dr-cr-{yyyy-mm-dd}.csv", dated by
// the shop's day.
void exportAccountsDrCr();
// Downloads the rows as the workbook "tavoni-accounts-dr-cr-{yyyy-mm-dd}.xlsx"
// with one sheet "Dr-Cr Journal", through the bundled workbook writer; the
// CSV form when the writer cannot be loaded.
Task<void> exportAccountsDrCrWorkbook();
// The printable "Accounts Dr/Cr Report" document: dates and times the
// shop's own; an account by its built-in name, else its chart name, else its
// code.
std::string drCrReportDocument(const json& state);
Task<void> printAccountsReport();

// Registers the workspace's actions; called at start-up.
void registerAccountsActions();
