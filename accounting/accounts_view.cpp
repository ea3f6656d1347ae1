// accounting/accounts_view.cpp: the Accounts workspace of
// accounting/accounts_view.h. Markup functions read the shop state they are
// given and compute nothing that accounting/journal.h computes; handlers
// read the form, check the role, call the logic, save and re-render the
// whole workspace. Forms in dialogs show their refusals in the dialog, so
// nothing typed is lost. Long lists build only the rows they show: the
// journal is scanned from its newest end, the ledger table shows its latest
// rows.
#include "accounting/accounts_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "accounting/accounts.h"
#include "accounting/assets_view.h"
#include "accounting/notes_view.h"
#include "accounting/payables_view.h"
#include "accounting/vat_view.h"
#include "accounting/cashbooks_view.h"
#include "accounting/journal.h"
#include "accounting/statements_view.h"
#include "contacts/customers_view.h"
#include "contacts/suppliers_view.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/csv.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/money.h"
#include "core/optional_libraries.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "platform/host.h"

namespace {

// The order of the category cards in the chart, and the list newAccount accepts a type from.
constexpr const char* kTypes[] = {"Asset", "Liability", "Equity", "Income", "Expense"};

const json& settingsOf(const json& state) { return field(state, "settings"); }

// Amounts that would show as zero are left blank in tables.
std::string amountCell(double amount, const json& settings) {
  // Half a cent is the limit: 0.004 and -0.004 give a blank cell, while -5 is still shown.
  return std::fabs(amount) < 0.005 ? std::string() : money(amount, settings);
}

// Tests the shape YYYY-MM-DD only, two dashes and eight digits; whether the day exists in the
// calendar is not checked.
bool isDay(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (day[i] < '0' || day[i] > '9') return false;
  return true;
}

std::string capitalised(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

// A record's type and normal side in either stored shape; the side defaults
// by type as balances do.
std::string recordType(const json& record) {
  return truthy(record, "type") ? text(record, "type") : text(record, "account_type");
}
// Always yields a side: the stated one in any letter case, else the one its type implies. A record
// with neither side nor type is "credit".
std::string recordNormalSide(const json& record) {
  std::string side = truthy(record, "normal") ? text(record, "normal") : text(record, "normal_balance");
  std::transform(side.begin(), side.end(), side.begin(), [](unsigned char c) { return std::tolower(c); });
  if (side == "debit" || side == "credit") return side;
  std::string type = recordType(record);
  return type == "Asset" || type == "Expense" ? "debit" : "credit";
}

const BuiltInAccount* builtIn(std::string_view code) {
  for (const auto& account : ACCOUNTS)
    if (account.code == code) return &account;
  return nullptr;
}

// A code outside the built-in chart is returned as its own name, so "6100" gives "6100". The
// exports rely on this to keep the name column filled.
std::string builtInName(std::string_view code) {
  const BuiltInAccount* account = builtIn(code);
  return std::string(account ? account->name : code);
}

// `body` must already be finished table rows; it is put inside the tbody as it stands.
Html tableOf(const std::vector<std::string>& headings, const Html& body) {
  std::vector<Html> heads;
  for (const auto& heading : headings) heads.push_back(element("th", {}, {heading}));
  return element("table", {{"class", "report-table"}},
                 {element("thead", {}, {element("tr", {}, heads)}), element("tbody", {}, {body})});
}

Html card(std::initializer_list<Html> children) { return div({{"class", "card"}}, children); }

const std::string& roleNow() { return session().role; }

// --- The frame -------------------------------------------------------------

Html headerCard(const AccountsScreen& screen) {
  std::vector<Html> switcher;
  for (const auto& subview : accountsSubviews()) {
    // One flag drives both the visible highlight and the pressed state that screen readers
    // announce, so the two cannot disagree.
    bool current = screen.subview == subview.key;
    switcher.push_back(button({{"class", current ? "subview-button active" : "subview-button"},
                               {"aria-pressed", current ? "true" : "false"},
                               {"data-action", "accounts-subview"},
                               {"data-subview", subview.key}},
                              {subview.label}));
  }
  return card({div({{"class", "card-actions"}},
                   {button({{"data-action", "accounts-export-csv"}}, {"Export Dr/Cr CSV"}),
                    button({{"data-action", "accounts-export-excel"}}, {"Export Dr/Cr Excel"}),
                    button({{"data-action", "accounts-print"}}, {"Print Dr/Cr"})}),
               element("nav", {{"class", "subview-row"}, {"aria-label", "Accounts views"}}, switcher)});
}

Html branchCard(const json& state, const AccountsScreen& screen) {
  std::vector<std::pair<std::string, std::string>> options = {{"ALL", "All branches"}};
  const json& branches = field(field(state, "branchContext"), "branches");
  // Without a list of branches the picker still offers "All branches".
  if (branches.is_array())
    for (const auto& branch : branches) {
      std::string label = text(branch, "branch_name");
      std::string code = text(branch, "branch_code");
      if (!code.empty()) label += " · " + code;
      // The option's value is the branch id, because that is what entryInBranch compares with the
      // entries. The name and code serve only as the label, such as "Main · 01".
      options.push_back({text(branch, "id"), label});
    }
  return card({labelledField("Branch", selectOf({{"name", "branch"}, {"data-on-change", "accounts-branch"}},
                                                options, screen.branch)),
               paragraph({{"class", "muted small"}},
                         {"Sales and journal entries are filtered by branch when branch accounting is active."})});
}

// The equity, liability and loan registers stand under every subview but
// those that are registers or documents of their own.
bool showsRegisters(std::string_view subview) {
  for (std::string_view own : {"payables", "assets", "customers", "suppliers", "documents", "ledgers"})
    if (subview == own) return false;
  return true;
}

// --- Dialogs ---------------------------------------------------------------

void showDialogError(const std::string& message) { host::setHtml("dialogError", escapeHtml(message)); }

// The value sent back is the bare code; the label reads like "5100 - Rent".
std::vector<std::pair<std::string, std::string>> accountOptions(const std::vector<LedgerAccount>& ledgers) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& ledger : ledgers) options.push_back({ledger.code, ledger.code + " - " + ledger.name});
  return options;
}

// The ledger remembered on the screen is used only while the catalog still has it. Otherwise the
// default applies, so the view and the entry dialog never start on a code that is not on offer.
std::string viewedLedger(const std::vector<LedgerAccount>& ledgers, const AccountsScreen& screen) {
  bool known = std::any_of(ledgers.begin(), ledgers.end(), [&](const LedgerAccount& l) { return l.code == screen.ledger; });
  return known ? screen.ledger : defaultLedgerCode(ledgers);
}

// The shared part of both account forms: a code of 4 to 6 digits beginning
// with 1 to 5, a name, and a code no chart has yet.
Result<json> newAccount(const json& form, const json& state, const char* malformed, std::string_view firstType) {
  // The form is const, and indexing a const json by a missing key is undefined, so presence is
  // tested first.
  std::string code = normalizeAccountCode(form.contains("code") ? form["code"] : json());
  std::string name = trim(text(form, "name"));
  // The length test comes first, which keeps front() from being called on an empty code. Blanks
  // are already gone, so "54 50" passes as 5450; "0450", "6100" and "54A0" are refused.
  bool wellFormed = code.size() >= 4 && code.size() <= 6 && code.front() >= '1' && code.front() <= '5' &&
                    code.find_first_not_of("0123456789") == std::string::npos;
  if (!wellFormed || name.empty()) return Error{malformed};
  // The merged catalog is asked, so a code taken by the built-in chart, a custom account or the
  // server chart is refused alike.
  if (accountCatalog(state).count(code)) return Error{"That account code already exists."};
  std::string type = text(form, "type");
  // A missing or unlisted type is replaced rather than refused. `firstType` matches the option
  // each form preselects: Asset in the chart form, Expense in the ledger dialog.
  if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes)) type = firstType;
  // Anything other than "credit", a missing value included, counts as debit.
  std::string normal = text(form, "normal") == "credit" ? "credit" : "debit";
  return json{{"code", code}, {"name", name}, {"type", type}, {"normal", normal}};
}

// Appends the account and saves the custom accounts: the save's refusal,
// if any.
Task<Result<void>> appendCustomAccount(json record) {
  // The record joins the custom accounts before the save is awaited. Callers re-render after
  // either outcome and show the save's own message when it is refused.
  addRecord("customAccounts", std::move(record));
  co_return co_await save("customAccounts");
}

// The first type in `order` is the preselected one, so the list must not be empty.
Html typeOptions(std::initializer_list<const char*> order, const char* name) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const char* type : order) options.push_back({type, type});
  return selectOf({{"name", name}}, options, *order.begin());
}

Html normalOptions() { return selectOf({{"name", "normal"}}, {{"debit", "Debit"}, {"credit", "Credit"}}, "debit"); }

Html dialogActions(const char* submitLabel) {
  return div({{"class", "modal-actions"}}, {button({{"type", "submit"}, {"class", "primary"}}, {submitLabel}),
                                            button({{"data-action", "box-cancel"}}, {"Cancel"})});
}

}  // namespace

// One screen state for the whole program, created on first use. Handlers change it through this
// reference and then call renderAccounts, which is how the chosen subview, branch, ledger and row
// counts survive a redraw.
AccountsScreen& accountsScreen() {
  static AccountsScreen screen;
  return screen;
}

// The table drives three things: the order and labels of the switcher buttons, the keys
// accountsSubviewFor accepts, and the function accountsMarkup calls for the body. A new subview
// needs a row here; showsRegisters decides separately whether the registers follow it.
const std::vector<AccountsSubview>& accountsSubviews() {
  static const std::vector<AccountsSubview> table = {
      {"chart", "Chart of accounts", renderChartOfAccounts},
      {"trial", "Trial balance", renderTrialBalance},
      {"pl", "Income statement", renderIncomeStatement},
      {"bs", "Balance sheet", renderBalanceSheet},
      {"ledger", "Journal", renderJournal},
      {"cashbooks", "Cashbooks", renderCashbooks},
      {"payables", "Payables & approvals", renderPayables},
      {"assets", "Assets", renderAssetsRegistry},
      {"customers", "Customers", renderCustomersMarkup},
      {"suppliers", "Supplier ledgers", renderSupplierAccountsMarkup},
      {"documents", "Notes & invoices", renderDocumentsMarkup},
      {"ledgers", "Ledgers", renderLedgersMarkup},
      {"vat", "VAT", renderVatDashboard},
      {"cashflow", "Cash flow", renderCashFlowStatement},
      {"compare", "Comparative", renderComparativeStatements},
      {"reconciliation", "Reconciliation", renderReconciliation},
      {"credit", "Credit follow-up", renderCreditManagement},
  };
  return table;
}

// "expenses" is accepted as another key for the ledgers view. An unknown key gives the empty text,
// which the "accounts-subview" action takes as a reason to do nothing.
std::string accountsSubviewFor(std::string_view key) {
  if (key == "expenses") return "ledgers";
  for (const auto& subview : accountsSubviews())
    if (subview.key == key) return subview.key;
  return {};
}

// Cards are stacked in a fixed order: the header with the switcher, the branch picker if branch
// accounting is enabled, the body of the current subview, then the shared registers where they
// apply.
Html accountsMarkup(const json& state, const AccountsScreen& screen) {
  std::vector<TitledCard> cards = {{"Accounts", headerCard(screen)}};
  if (truthy(field(state, "branchContext"), "enabled")) cards.push_back({"Report branch", branchCard(state, screen)});
  for (const auto& subview : accountsSubviews()) {
    if (screen.subview != subview.key) continue;
    auto body = subview.body(state, screen);
    cards.insert(cards.end(), body.begin(), body.end());
  }
  if (showsRegisters(screen.subview)) {
    auto registers = renderAccountingRegisters(state);
    cards.insert(cards.end(), registers.begin(), registers.end());
  }
  return collapsibleCards("accounts", cards);
}

// Replaces the markup of the whole view, including whatever was typed into a form on the page.
// That is why addCustomAccount returns without calling this when it refuses the form.
void renderAccounts(std::string_view view) {
  host::setHtml("view-" + std::string(view), accountsMarkup(DB(), accountsScreen()).str());
}

// --- Journal ---------------------------------------------------------------

std::vector<TitledCard> renderJournal(const json& state, const AccountsScreen& screen) {
  const json& journal = field(state, "journal");
  const json& settings = settingsOf(state);
  std::vector<Html> entries;
  bool more = false;
  if (journal.is_array())
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
      // Other branches' entries are skipped before counting, so a page holds that many entries of
      // the chosen branch.
      if (!entryInBranch(*entry, screen.branch)) continue;
      // The limit is tested only when a further matching entry has turned up. With 20 to show and
      // exactly 20 matching, the loop ends by itself and no "Show more" button appears; a 21st
      // sets `more` and stops the scan.
      if (entries.size() == screen.journalShown) {
        more = true;
        break;
      }
      Html lines;
      forEachJournalLine(*entry, [&](const JournalLine& line) {
        // A line shows one side only. A debit of at least half a cent makes it "Dr"; otherwise it
        // is "Cr" with the credit amount, even when that is zero.
        bool debit = std::fabs(line.debit) >= 0.005;
        lines += element("tr", {},
                         {element("td", {}, {accountMeta(state, line.account).name}),
                          element("td", {{"class", "amount"}},
                                  {debit ? "Dr " + money(line.debit, settings) : "Cr " + money(line.credit, settings)})});
      });
      // The attribute keeps the stored timestamp for machines, while the visible text is the
      // shop's own date and time.
      std::string date = text(*entry, "date");
      Html time = element("time", {{"datetime", date}}, {shopDateTime(settings, date)});
      entries.push_back(div({{"class", "journal-entry"}},
                            {paragraph({}, {time, " · ",
                                            element("strong", {}, {text(*entry, "ref")})}),
                             element("table", {{"class", "report-table"}}, {element("tbody", {}, {lines})})}));
    }
  // Reached for a missing journal and also for a branch without entries, since the filter has run
  // by now.
  if (entries.empty()) return {{"Journal", card({paragraph({{"class", "muted"}}, {"No journal entries yet."})})}};
  if (more) entries.push_back(button({{"data-action", "journal-more"}}, {"Show more"}));
  return {{"Journal", element("div", {{"class", "card"}}, entries)}};
}

// --- Chart of accounts -------------------------------------------------------

std::vector<UnmappedAccount> unmappedAccounts(const json& state) {
  // A code counts as unmapped when journal lines carry a balance under it and the merged catalog
  // lacks it. Lines without an account gather under UNMAPPED and so appear as "Unmapped account
  // UNMAPPED", unless a chart defines that code.
  AccountCatalog catalog = accountCatalog(state);
  std::vector<UnmappedAccount> unmapped;
  for (const auto& [code, totals] : accountBalances(state)) {
    if (catalog.count(code)) continue;
    unmapped.push_back({code, accountMeta(state, code).name, totals.debit, totals.credit});
  }
  return unmapped;
}

Result<json> customAccountFromForm(const json& form, const json& state) {
  return newAccount(form, state,
                    "Enter a 4–6 digit account code beginning with 1, 2, 3, 4, or 5 and an account name.", "Asset");
}

std::vector<TitledCard> renderChartOfAccounts(const json& state, const AccountsScreen&) {
  const json& settings = settingsOf(state);
  // Built-in codes are never marked custom, though the server's chart, merged
  // into the custom accounts at sign-in, usually repeats them.
  std::set<std::string> customCodes;
  const json& custom = field(state, "customAccounts");
  if (custom.is_array())
    for (const auto& account : custom) {
      // Normalised as the catalog's keys are, so the lookup by catalog code below finds it.
      std::string code = normalizeAccountCode(field(account, "code"));
      if (!builtIn(code)) customCodes.insert(code);
    }

  AccountCatalog catalog = accountCatalog(state);
  std::vector<TitledCard> cards;
  for (const char* type : kTypes) {
    std::vector<Html> items;
    // The catalog is walked once per type and is already in code order, so each card lists its
    // accounts ascending. The type must match one of the five words exactly, including letter
    // case.
    for (const auto& [code, record] : catalog) {
      if (recordType(record) != type) continue;
      // Gives, for example, "Normal Credit · Custom".
      std::string note = "Normal " + capitalised(recordNormalSide(record)) + (customCodes.count(code) ? " · Custom" : "");
      items.push_back(element("li", {}, {span({}, {code + " · " + text(record, "name")}),
                                         span({{"class", "muted small"}}, {" " + note})}));
    }
    Html list = items.empty() ? paragraph({{"class", "muted"}}, {"No accounts in this category."})
                              : element("ul", {{"class", "account-list"}}, items);
    cards.push_back({std::string(type) + " accounts", card({list})});
  }

  // This card is added only if some code needs it, so a journal whose codes are all in the chart
  // shows nothing here.
  auto unmapped = unmappedAccounts(state);
  if (!unmapped.empty()) {
    Html rows;
    for (const auto& account : unmapped)
      rows += element("tr", {}, {element("td", {}, {account.code}), element("td", {}, {account.name}),
                                 element("td", {{"class", "amount"}}, {amountCell(account.debit, settings)}),
                                 element("td", {{"class", "amount"}}, {amountCell(account.credit, settings)})});
    cards.push_back({"Unmapped accounts",
                     card({paragraph({{"class", "muted small"}},
                                     {"Journal lines use these codes, which no chart names. Add them to the chart to "
                                      "place them in the statements."}),
                           tableOf({"Code", "Name", "Debit", "Credit"}, rows)})});
  }

  // The form reaches addCustomAccount through its data-action, and that handler writes refusals
  // into the paragraph with the id customAccountError. Both names must stay in step with the
  // handler.
  cards.push_back(
      {"Add custom account",
       card({element("form", {{"class", "stack"}, {"data-action", "accounts-add-custom"}},
                     {labelledField("Account code", input({{"name", "code"}, {"inputmode", "numeric"}})),
                      labelledField("Account name", input({{"name", "name"}})),
                      labelledField("Category", typeOptions({"Asset", "Liability", "Equity", "Income", "Expense"}, "type")),
                      labelledField("Normal balance", normalOptions()),
                      paragraph({{"class", "form-error"}, {"id", "customAccountError"}}),
                      button({{"type", "submit"}, {"class", "primary"}}, {"Add account"})}),
             paragraph({{"class", "muted small"}},
                       {"Use a 4–6 digit code beginning with 1–5: Asset, Liability, Equity, Income, or Expense. Add "
                        "custom accounts only with your accountant’s approved chart."})})});
  return cards;
}

Task<void> addCustomAccount(Action action) {
  // The form is drawn for every role, so the permission is enforced here, before anything is read
  // from it.
  if (!roleCanWriteKey(roleNow(), "customAccounts")) {
    host::setHtml("customAccountError", escapeHtml("Your role (" + roleNow() + ") may not add custom accounts."));
    co_return;
  }
  Result<json> record = customAccountFromForm(action.form, DB());
  if (!record) {
    host::setHtml("customAccountError", escapeHtml(record.error().message));
    co_return;
  }
  Result<void> saved = co_await appendCustomAccount(std::move(*record));
  // Runs whether or not the save succeeded; the message that follows tells which. Redrawing also
  // clears the form.
  renderAccounts();
  std::string message = saved ? "Custom account added." : saved.error().message;
  co_await messageBox(message);
}

// --- Ledgers -----------------------------------------------------------------

std::vector<LedgerAccount> ledgerCatalog(const json& state) {
  // A flat copy of the catalog, in its ascending code order, holding just the fields the pickers
  // and the default choice need.
  std::vector<LedgerAccount> ledgers;
  for (const auto& [code, record] : accountCatalog(state))
    ledgers.push_back({code, text(record, "name"), recordType(record)});
  return ledgers;
}

// The first expense account in list order, else the first account, else the empty text. With the
// built-in chart unchanged and no expense account of a lower code, that is 5000.
std::string defaultLedgerCode(const std::vector<LedgerAccount>& ledgers) {
  for (const auto& ledger : ledgers)
    if (ledger.type == "Expense") return ledger.code;
  return ledgers.empty() ? std::string() : ledgers.front().code;
}

std::vector<TitledCard> renderLedgersMarkup(const json& state, const AccountsScreen& screen) {
  const json& settings = settingsOf(state);
  auto ledgers = ledgerCatalog(state);
  // The code comes from the same list the picker shows, so the name lookup below and the selected
  // option agree.
  std::string code = viewedLedger(ledgers, screen);
  std::string name;
  for (const auto& ledger : ledgers)
    if (ledger.code == code) name = ledger.name;

  LedgerBalance balance = ledgerBalance(state, code);
  auto figure = [](const char* label, const std::string& value) {
    // The space keeps label and amount apart in the text a screen reader or a copy reads.
    return div({{"class", "figure"}}, {span({{"class", "muted small"}}, {label}), " ", element("strong", {}, {value})});
  };
  Html controls = card(
      {paragraph({{"class", "muted"}}, {"Use ledgers instead of a single Expenses view. Every entry posts to the journal "
                                        "and produces a running balance."}),
       div({{"class", "card-actions"}}, {button({{"data-action", "ledger-account-open"}}, {"+ Add ledger"}),
                                         button({{"data-action", "ledger-entry-open"}, {"class", "primary"}},
                                                {"+ Post entry"})}),
       labelledField("Ledger to view", selectOf({{"id", "ledgerPicker"}, {"name", "ledger"},
                                                 {"data-on-change", "ledger-pick"}},
                                                accountOptions(ledgers), code)),
       div({{"class", "figures"}},
           {figure("Debit total", money(balance.debit, settings)), figure("Credit total", money(balance.credit, settings)),
            figure("Normal balance", capitalised(accountNormalSide(state, code))),
            figure("Running balance", money(balance.balance, settings))})});

  // The full history is built and only the drawing is cut short: the limit below decides how many
  // of the last rows become markup.
  auto rows = ledgerRows(state, code);
  Html table;
  if (rows.empty()) {
    table = paragraph({{"class", "muted"}}, {"No journal entries in this ledger yet."});
  } else {
    // The sizes are unsigned, so the comparison must come before the subtraction or a short ledger
    // would wrap round to a huge index. 120 rows with 50 shown start at index 70; 30 rows start at
    // 0.
    std::size_t first = rows.size() > screen.ledgerRowsShown ? rows.size() - screen.ledgerRowsShown : 0;
    Html body;
    for (std::size_t i = first; i < rows.size(); ++i) {
      const LedgerRow& row = rows[i];
      // Zero debits and credits are left blank, but the running figure is printed even at zero.
      // Each row brings its own running figure, so leaving out earlier rows needs no adding up
      // here.
      body += element("tr", {}, {element("td", {}, {shopDay(settings, row.date)}), element("td", {}, {row.ref}),
                                 element("td", {}, {row.description}),
                                 element("td", {{"class", "amount"}}, {amountCell(row.debit, settings)}),
                                 element("td", {{"class", "amount"}}, {amountCell(row.credit, settings)}),
                                 element("td", {{"class", "amount"}}, {money(row.running, settings)})});
    }
    // Shown only when rows were left out: with 120 rows and 50 shown it reads "Showing the latest
    // 50 of 120 entries."
    if (first > 0)
      table += div({{"class", "card-actions"}},
                   {span({{"class", "muted small"}}, {"Showing the latest " + std::to_string(rows.size() - first) +
                                                      " of " + std::to_string(rows.size()) + " entries."}),
                    button({{"data-action", "ledger-rows-more"}}, {"Show earlier entries"})});
    table += tableOf({"Date", "Reference", "Description", "Debit", "Credit", "Running"}, body);
  }
  return {{"Configurable accounting ledgers", controls}, {code + " · " + name, card({table})}};
}

Result<json> ledgerAccountFromForm(const json& form, const json& state, const std::string& createdAt,
                                   const std::string& createdBy) {
  // The checks are those of the chart form, with another message and Expense as the fallback type.
  // Time and user come in as parameters, so the result depends on the arguments alone.
  Result<json> record =
      newAccount(form, state, "Use a 4–6 digit code beginning with 1–5 and enter a ledger name.", "Expense");
  // Must come before the members are added, since a refused result holds no record to add them to.
  if (!record) return record;
  (*record)["ledger"] = true;
  (*record)["createdAt"] = createdAt;
  (*record)["createdBy"] = createdBy;
  return record;
}

Task<void> openLedgerAccountModal() {
  // Checked before the dialog opens, so nobody fills in a form they may not send.
  // saveLedgerAccount checks again, because it is an action of its own.
  if (!roleMay(roleNow(), Operation::AddLedgerAccounts)) {
    co_await messageBox(refusalMessage(Operation::AddLedgerAccounts));
    co_return;
  }
  // The form's data-action leads to saveLedgerAccount, and the paragraph with the id dialogError
  // is where showDialogError writes. Expense stands first in the categories to match the fallback
  // in ledgerAccountFromForm.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "ledger-account-save"}},
      {element("h2", {}, {"Add ledger account"}),
       labelledField("Account code", input({{"name", "code"}, {"maxlength", "6"}, {"inputmode", "numeric"},
                                            {"placeholder", "e.g. 5450"}})),
       labelledField("Ledger name", input({{"name", "name"}, {"placeholder", "e.g. Staff welfare"}})),
       labelledField("Category", typeOptions({"Expense", "Income", "Asset", "Liability", "Equity"}, "type")),
       labelledField("Normal balance", normalOptions()), paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
       dialogActions("Add ledger")}));
}

Task<void> saveLedgerAccount(Action action) {
  if (!roleMay(roleNow(), Operation::AddLedgerAccounts)) {
    showDialogError(refusalMessage(Operation::AddLedgerAccounts));
    co_return;
  }
  Result<json> record = ledgerAccountFromForm(action.form, DB(), nowIso(), session().username);
  // The dialog stays open on a refusal, so the user can correct the fields and send them again.
  if (!record) {
    showDialogError(record.error().message);
    co_return;
  }
  Result<void> saved = co_await appendCustomAccount(std::move(*record));
  // The dialog closes even when the save is refused, so that refusal goes to a message box rather
  // than to the dialog's error line.
  closeModal();
  renderAccounts();
  std::string message = saved ? "Ledger account added." : saved.error().message;
  co_await messageBox(message);
}

// Only formats the next number; the counter is not moved here. saveLedgerEntry advances it once
// the entry is posted.
std::string ledgerNumber(const json& settings) {
  double next = std::floor(num(settings, "nextLedgerNo"));
  char number[32];
  // Values below 1, an absent counter included, start at LED-00001. 7.9 is floored to LED-00007,
  // and 123456 gives LED-123456, as five digits are a minimum. The longest long long still fits
  // the 32 characters.
  std::snprintf(number, sizeof number, "LED-%05lld", next < 1 ? 1LL : static_cast<long long>(next));
  return number;
}

Result<LedgerEntryDraft> ledgerEntryFromForm(const json& form, const json& settings, const std::string& today) {
  LedgerEntryDraft draft;
  draft.debit = trim(text(form, "debit"));
  draft.credit = trim(text(form, "credit"));
  // Rounded before the test, so 0.004 becomes 0 and is refused. The test is written as !(amount >
  // 0) because that also refuses a NaN, which `amount <= 0` would let through.
  draft.amount = roundMoney(num(form, "amount"));
  if (draft.debit.empty() || draft.credit.empty() || draft.debit == draft.credit || !(draft.amount > 0))
    return Error{"Choose different debit and credit accounts and enter a positive amount."};
  std::string day = trim(text(form, "date"));
  // A blank or misshapen date falls back to `today` instead of refusing the entry. The day is
  // stored as midnight with a Z suffix, the full timestamp form.
  draft.date = (isDay(day) ? day : today) + "T00:00:00.000Z";
  draft.ref = trim(text(form, "ref"));
  // Only an entry without a typed reference takes a number. `numbered` tells saveLedgerEntry to
  // advance the counter, so typed references use none up.
  if (draft.ref.empty()) {
    draft.ref = ledgerNumber(settings);
    draft.numbered = true;
  }
  draft.description = trim(text(form, "description"));
  if (draft.description.empty()) draft.description = "Ledger entry";
  return draft;
}

Task<void> openLedgerEntryModal() {
  if (!roleMay(roleNow(), Operation::PostLedgerEntries)) {
    co_await messageBox(refusalMessage(Operation::PostLedgerEntries));
    co_return;
  }
  auto ledgers = ledgerCatalog(DB());
  // Both account pickers start on the ledger being viewed. The user has to change one of them,
  // since ledgerEntryFromForm refuses equal accounts.
  std::string code = viewedLedger(ledgers, accountsScreen());
  auto options = accountOptions(ledgers);
  // The field names here are the ones ledgerEntryFromForm reads, and the data-action leads to
  // saveLedgerEntry. The amount's min and step only guide the browser; the rule itself is applied
  // when the form is read.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "ledger-entry-save"}},
      {element("h2", {}, {"Post ledger entry"}),
       labelledField("Date",
                     input({{"name", "date"}, {"type", "date"}, {"value", shopDay(settingsOf(DB()), nowIso())}})),
       labelledField("Reference", input({{"name", "ref"}, {"placeholder", "e.g. LEDGER-001"}})),
       labelledField("Description", input({{"name", "description"}, {"placeholder", "Describe the transaction"}})),
       labelledField("Debit account", selectOf({{"name", "debit"}}, options, code)),
       labelledField("Credit account", selectOf({{"name", "credit"}}, options, code)),
       labelledField("Amount", input({{"name", "amount"}, {"type", "number"}, {"min", "0.01"}, {"step", "0.01"}})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Post balanced entry")}));
}

Task<void> saveLedgerEntry(Action action) {
  if (!roleMay(roleNow(), Operation::PostLedgerEntries)) {
    showDialogError(refusalMessage(Operation::PostLedgerEntries));
    co_return;
  }
  // The same settings supply the shop's current day, the reference number and, after posting, the
  // counter to advance.
  json& settings = DB()["settings"];
  Result<LedgerEntryDraft> draft = ledgerEntryFromForm(action.form, settings, shopDay(settings, nowIso()));
  if (!draft) {
    showDialogError(draft.error().message);
    co_return;
  }
  // Built before the co_await: g++ 12 mishandles braced temporaries inside one.
  json lines = json::array();
  // Two mirrored lines with one rounded amount, so debits and credits are equal by construction.
  // An amount of 250 gives debit 250 / credit 0 and debit 0 / credit 250.
  lines.push_back({{"account", draft->debit}, {"debit", draft->amount}, {"credit", 0}});
  lines.push_back({{"account", draft->credit}, {"debit", 0}, {"credit", draft->amount}});
  json metadata = {{"source", "ledger"}, {"event", "LEDGER_ENTRY"}, {"description", draft->description}};
  // Posting comes before the counter moves, so a refused entry uses up no number and the dialog
  // stays open with its fields.
  Result<void> posted = co_await postJournal(draft->date, draft->ref, std::move(lines), std::move(metadata));
  if (!posted) {
    showDialogError(posted.error().message);
    co_return;
  }
  if (draft->numbered) {
    // Repeats the floor and the lower bound of 1 from ledgerNumber, so that the stored value is
    // one past the number just used: 0 was shown as 1 and becomes 2, and 7 becomes 8. Change the
    // two together.
    double used = std::max(1.0, std::floor(num(settings, "nextLedgerNo")));
    setMember("settings", "nextLedgerNo", static_cast<long long>(used) + 1);
    Result<void> saved = co_await save("settings");
    // The entry is already posted by now, so a failed save of the counter is reported and the
    // handler carries on to close the dialog.
    if (!saved) co_await messageBox(saved.error().message);
  }
  closeModal();
  renderAccounts();
  co_await messageBox("Balanced ledger entry posted.");
}

// --- Dr/Cr export and print --------------------------------------------------

namespace {

// Holds references only, to strings and a line that live in forEachDrCrRow. A row must not be kept
// after the visit returns; copy what is needed.
struct DrCrRow {
  const std::string &date, &ref, &description;
  const JournalLine& line;
};

// Calls `visit` with each row of the export, in posting order.
template <typename Visit>
void forEachDrCrRow(const json& state, Visit visit) {
  const json& journal = field(state, "journal");
  if (!journal.is_array()) return;
  for (const auto& entry : journal) {
    // Read once per entry and shared by all its lines. The description column carries the entry's
    // `event`, so a posting from the ledger dialog shows LEDGER_ENTRY there, not the text the user
    // typed.
    std::string date = text(entry, "date"), ref = text(entry, "ref"), description = text(entry, "event");
    forEachJournalLine(entry, [&](const JournalLine& line) { visit(DrCrRow{date, ref, description, line}); });
  }
}

// drCrCsv and drCrRows each write their values in this order by hand. Adding or moving a column
// means changing all three places.
const std::vector<std::string> kDrCrColumns = {"Date",        "Reference", "Description", "Account",
                                               "AccountName", "Dr",        "Cr"};

std::string drCrFileName(const std::string& extension) {
  return "tavoni-accounts-dr-cr-" + shopDay(settingsOf(DB()), nowIso()) + "." + extension;
}

}  // namespace

std::string drCrCsv(const json& state) {
  std::string csv;
  // The text is still empty at the first heading, which is how that one gets no leading comma.
  for (const auto& column : kDrCrColumns) csv += (csv.empty() ? "" : ",") + column;
  forEachDrCrRow(state, [&csv](const DrCrRow& row) {
    // The line break goes before each row, so the text has none at its end, and an empty journal
    // gives just the headings.
    csv += "\n" + csvText(row.date) + "," + csvText(row.ref) + "," + csvText(row.description) + ",";
    csv += csvText(row.line.account) + "," + csvText(builtInName(row.line.account)) + "," +
           csvNumber(row.line.debit) + "," + csvNumber(row.line.credit);
  });
  return csv;
}

json drCrRows(const json& state) {
  // The extra braces make the headings one row, the first element of the outer list, instead of
  // seven separate elements.
  json rows = json::array({kDrCrColumns});
  forEachDrCrRow(state, [&rows](const DrCrRow& row) {
    // Amounts stay numbers here, so the sheet receives them as figures, whereas the CSV form
    // writes them as text.
    rows.push_back({row.date, row.ref, row.description, row.line.account, builtInName(row.line.account),
                    row.line.debit, row.line.credit});
  });
  return rows;
}

void exportAccountsDrCr() { downloadTextFile(drCrFileName("csv"), drCrCsv(DB()), "text/csv"); }

Task<void> exportAccountsDrCrWorkbook() {
  // The spreadsheet library is optional. If it cannot be loaded, the reason is logged and the user
  // gets the same rows as a CSV file.
  auto loaded = co_await loadOptionalLibrary("xlsx");
  if (!loaded) {
    host::log(host::LogLevel::Warning, loaded.error().message + "; exporting the CSV form instead");
    exportAccountsDrCr();
    co_return;
  }
  // A list with a single sheet, passed to the host as JSON text.
  json sheets = json::array({{{"name", "Dr-Cr Journal"}, {"rows", drCrRows(DB())}}});
  if (!host::downloadWorkbook(drCrFileName("xlsx"), sheets.dump()))
    co_await messageBox("The workbook could not be written; nothing was downloaded.");
}

std::string drCrReportDocument(const json& state) {
  const json& settings = settingsOf(state);
  std::string shop = trim(text(settings, "shopName"));
  if (shop.empty()) shop = "Tavoni POS";
  // A large journal makes hundreds of thousands of rows, so the document is
  // written straight into one string: built element by element, every level
  // would copy all the rows again. Every text is escaped on the way in.
  std::string document =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Accounts Dr/Cr Report</title>"
      "<style>body{font-family:sans-serif;margin:24px;color:#111}table{border-collapse:collapse;width:100%}"
      "th,td{border:1px solid #bbb;padding:4px 6px;font-size:12px;text-align:left}"
      ".amount{text-align:right;white-space:nowrap}</style></head><body>";
  document += element("h1", {}, {shop}).str() + element("h2", {}, {"Accounts Dr/Cr Journal"}).str();
  document += "<table class=\"report-table\"><thead><tr><th>Date</th><th>Reference</th><th>Account</th>"
              "<th class=\"amount\">Dr</th><th class=\"amount\">Cr</th></tr></thead><tbody>";
  // Appends the text unchanged, so each caller must escape it first. `open` is a full opening tag,
  // which lets the amount cells bring their class.
  auto cell = [&document](const char* open, std::string_view escaped) {
    document += open;
    document += escaped;
    document += "</td>";
  };
  // Built-in names first, as the export; a custom or server account by its
  // own name; a code no chart knows as itself.
  AccountCatalog catalog = accountCatalog(state);
  // The catalog is built once, outside this function, because merging the charts again for every
  // line would be slow on a large journal.
  auto accountName = [&catalog](std::string_view code) {
    if (builtIn(code)) return builtInName(code);
    // CodeOrder does not declare itself transparent, so find() needs a std::string key and the
    // view has to be copied.
    auto found = catalog.find(std::string(code));
    std::string name = found == catalog.end() ? std::string() : text(found->second, "name");
    // A record without a name also falls back to its code, so the account cell is filled either
    // way.
    return name.empty() ? std::string(code) : name;
  };
  const json& journal = field(state, "journal");
  if (journal.is_array())
    for (const auto& entry : journal) {
      // Formatted and escaped once per entry, then reused for each of its lines.
      std::string date = escapeHtml(shopDateTime(settings, text(entry, "date"))), ref = escapeHtml(text(entry, "ref"));
      forEachJournalLine(entry, [&](const JournalLine& line) {
        document += "<tr>";
        cell("<td>", date);
        cell("<td>", ref);
        cell("<td>", escapeHtml(accountName(line.account)));
        cell("<td class=\"amount\">", escapeHtml(amountCell(line.debit, settings)));
        cell("<td class=\"amount\">", escapeHtml(amountCell(line.credit, settings)));
        document += "</tr>";
      });
    }
  document += "</tbody></table></body></html>";
  return document;
}

Task<void> printAccountsReport() {
  Result<void> printed = printDocument(drCrReportDocument(DB()), PrintSize::DebitCreditReport);
  if (!printed) co_await messageBox(printed.error().message);
}

// Ties the data-action and data-on-change names in the markup to their handlers. A name must be
// spelled the same on both sides.
void registerAccountsActions() {
  registerStatementActions();
  registerAction("accounts-subview", [](Action action) -> Task<void> {
    std::string key = accountsSubviewFor(text(action.data, "subview"));
    // An unknown key leaves the current subview and the page as they are.
    if (key.empty()) co_return;
    accountsScreen().subview = key;
    // The subview is drawn before the payables are fetched, so the switch is visible while the
    // load is awaited.
    renderAccounts();
    // Read once on opening; after that Refresh and each step read it again.
    if (key == "payables" && !payablesData().loaded) co_await loadPayablesData();
  });
  registerAction("accounts-branch", [](Action action) -> Task<void> {
    std::string branch = text(action.data, "value");
    accountsScreen().branch = branch.empty() ? "ALL" : branch;
    // Back to one page, since the number of entries opened under the previous branch says nothing
    // about this one.
    accountsScreen().journalShown = kJournalPage;
    renderAccounts();
    co_return;
  });
  registerAction("accounts-export-csv", [](Action) -> Task<void> {
    exportAccountsDrCr();
    co_return;
  });
  registerAction("accounts-export-excel", [](Action) -> Task<void> { co_await exportAccountsDrCrWorkbook(); });
  registerAction("accounts-print", [](Action) -> Task<void> { co_await printAccountsReport(); });
  registerAction("journal-more", [](Action) -> Task<void> {
    // The limit grows by a page and the journal is scanned again from its newest entry, so entries
    // posted meanwhile are included.
    accountsScreen().journalShown += kJournalPage;
    renderAccounts();
    co_return;
  });
  registerAction("accounts-add-custom", addCustomAccount);
  registerAction("ledger-pick", [](Action action) -> Task<void> {
    accountsScreen().ledger = text(action.data, "value");
    // A newly picked ledger starts at its latest page, however far back the previous one was
    // opened.
    accountsScreen().ledgerRowsShown = kLedgerPage;
    renderAccounts();
    co_return;
  });
  registerAction("ledger-rows-more", [](Action) -> Task<void> {
    accountsScreen().ledgerRowsShown += kLedgerPage;
    renderAccounts();
    co_return;
  });
  // The functions that open dialogs take no Action, hence the wrapping lambda; the save handlers
  // read the form from theirs and are registered directly.
  registerAction("ledger-account-open", [](Action) -> Task<void> { co_await openLedgerAccountModal(); });
  registerAction("ledger-account-save", saveLedgerAccount);
  registerAction("ledger-entry-open", [](Action) -> Task<void> { co_await openLedgerEntryModal(); });
  registerAction("ledger-entry-save", saveLedgerEntry);
  // The cashbook, payables, asset, note and VAT markup appears inside this workspace, so their
  // actions are registered along with it.
  registerCashbookActions();
  registerPayablesActions();
  registerAssetActions();
  registerNoteActions();
  registerVatActions();
}
