// accounting/cashbooks_view.cpp: the Cashbooks subview of
// accounting/cashbooks_view.h. The markup draws what cashbookList computed;
// the save stores the record first and posts the journal entry only once
// the record is accepted, so a refusal leaves neither behind and the dialog
// keeps what was typed with the refusal shown in it.
#include "accounting/cashbooks_view.h"

#include "accounting/accounts.h"
#include "accounting/cashbooks.h"
#include "accounting/journal.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/money.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"

namespace {

// Shared by the opening and the saving of the dialog, so both refuse in the same words.
std::string refusalFor(std::string_view role) {
  return "Your role (" + std::string(role) + ") may not post cashbook entries.";
}

// Fills the `dialogError` paragraph that openCashbookEntryModal puts in the form, so it is meant
// for use while that dialog is open. The message is escaped because the host call takes markup.
void showDialogError(const std::string& message) { host::setHtml("dialogError", escapeHtml(message)); }

// The code is the value the form sends back and the name is what the user sees.
std::vector<std::pair<std::string, std::string>> bookOptions() {
  std::vector<std::pair<std::string, std::string>> options;
  for (std::string_view code : kCashbookCodes)
    options.push_back({std::string(code), std::string(builtInAccount(code)->name)});
  return options;
}

// The detail starts with the shop's local day and adds the description and the amount, each behind
// a separator. An empty description is skipped with its separator, leaving only day and amount.
Html movementRow(const CashbookMovement& movement, const json& settings) {
  std::string detail = shopDay(settings, movement.date);
  for (const std::string& part : {movement.description, money(movement.amount, settings)})
    if (!part.empty()) detail += " · " + part;
  bool in = movement.direction == "IN";
  return div({{"class", "movement-row"}},
             {div({}, {element("strong", {}, {movement.bookName + " · " + movement.reference}),
                       div({{"class", "muted small"}}, {detail})}),
              span({{"class", in ? "badge badge-green" : "badge badge-amber"}}, {movement.direction})});
}

}  // namespace

// Both rights are needed because one save writes to both collections: the record first, then the
// journal entry.
bool mayPostCashbookEntries(std::string_view role) {
  return roleCanWriteKey(role, "cashbooks") && roleCanWriteKey(role, "journal");
}

std::vector<TitledCard> renderCashbooks(const json& state, const AccountsScreen& screen) {
  // Static, so the reference bound on the next line stays valid when the state has no settings,
  // and no copy of the settings is made.
  static const json noSettings = json::object();
  const json& settings = state.is_object() && state.contains("settings") ? state.at("settings") : noSettings;
  CashbookList list = cashbookList(state, screen.cashbookMovementsShown);
  std::vector<Html> figures;
  // Balances and codes share one index, so the names and figures line up only while both keep the
  // order of kCashbookCodes.
  for (std::size_t i = 0; i < kCashbookCodes.size(); ++i)
    figures.push_back(div({{"class", "figure"}},
                          {span({{"class", "muted small"}}, {std::string(builtInAccount(kCashbookCodes[i])->name)}),
                           " ", element("strong", {}, {money(list.balances[i], settings)})}));
  std::vector<Html> rows;
  for (const CashbookMovement& movement : list.movements) rows.push_back(movementRow(movement, settings));
  if (rows.empty()) rows.push_back(paragraph({{"class", "muted"}}, {"No cashbook entries yet."}));
  // With 60 movements in total and 50 listed, the button appears; once all are listed it goes
  // away.
  if (list.total > list.movements.size()) rows.push_back(button({{"data-action", "cashbooks-more"}}, {"Show more"}));

  // Stays empty for a role that may not post, so the card shows the same figures and movements
  // without the button.
  Html actions;
  if (mayPostCashbookEntries(session().role))
    actions = div({{"class", "card-actions"}},
                  {button({{"data-action", "cashbook-entry-open"}, {"class", "primary"}}, {"+ New entry"})});
  return {{"Cashbooks", div({{"class", "card"}}, {actions, element("div", {{"class", "figures"}}, figures),
                                                  element("div", {{"id", "cashbookMovements"}}, rows)})}};
}

// The role is tested before any markup is built; a refused role gets a message box, since there is
// no dialog yet to show the error in.
Task<void> openCashbookEntryModal() {
  const std::string& role = session().role;
  if (!mayPostCashbookEntries(role)) {
    co_await messageBox(refusalFor(role));
    co_return;
  }
  // The input names are the keys cashbookEntryFromForm reads, and the form's action is the name
  // registered for saving. Renaming either here means renaming it there as well.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "cashbook-entry-save"}},
      {element("h2", {}, {"New cashbook entry"}),
       labelledField("Book", selectOf({{"name", "book"}}, bookOptions(), kCashbookCodes.front())),
       labelledField("Direction", selectOf({{"name", "direction"}}, {{"IN", "Money in"}, {"OUT", "Money out"}}, "IN")),
       labelledField("Amount", input({{"name", "amount"}, {"type", "number"}, {"step", "0.01"}})),
       labelledField("Offset account", selectOf({{"name", "offset"}}, cashbookOffsetOptions(), "")),
       labelledField("Reference", input({{"name", "reference"}})),
       labelledField("Description", input({{"name", "description"}})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}),
       div({{"class", "modal-actions"}}, {button({{"type", "submit"}, {"class", "primary"}}, {"Post entry"}),
                                          button({{"data-action", "box-cancel"}}, {"Cancel"})})}));
}

Task<void> saveCashbookEntry(Action action) {
  const std::string role = session().role;
  // Tested again because the save is an action of its own and does not depend on the check made
  // when the dialog was opened.
  if (!mayPostCashbookEntries(role)) {
    showDialogError(refusalFor(role));
    co_return;
  }
  // Nothing has been added to the state at this point, so a refused form only changes the error
  // text and can be corrected and sent again.
  Result<CashbookDraft> draft = cashbookEntryFromForm(action.form);
  if (!draft) {
    showDialogError(draft.error().message);
    co_return;
  }
  // Read once, so the record and its journal entry carry the same timestamp.
  std::string now = nowIso();
  CashbookPosting posting = cashbookPosting(*draft, newRecordId(), now);
  addRecord("cashbooks", posting.record);
  // A record the shop server refused is undone by the save; its entry is
  // then never posted.
  Result<void> stored = co_await save("cashbooks");
  if (!stored) {
    showDialogError(stored.error().message);
    co_return;
  }
  // The lines and metadata are moved out, so `posting` must not be used for them afterwards. The
  // entry's `cashbookId` makes the journal the source of this movement from now on.
  Result<void> posted = co_await postJournal(now, posting.ref, std::move(posting.lines), std::move(posting.metadata));
  if (!posted) {
    showDialogError(posted.error().message);
    co_return;
  }
  // Reached only when both writes succeeded; the redraw then recomputes the balances and lists the
  // new movement.
  closeModal();
  renderAccounts();
}

// These names must equal the `data-action` values in the markup above, which is all that ties a
// button or form to its handler.
void registerCashbookActions() {
  registerAction("cashbook-entry-open", [](Action) -> Task<void> { co_await openCashbookEntryModal(); });
  registerAction("cashbook-entry-save", saveCashbookEntry);
  registerAction("cashbooks-more", [](Action) -> Task<void> {
    // The limit lives in the screen's state, not in the markup, so each press adds a page and the
    // redraw computes the list again with the larger limit.
    accountsScreen().cashbookMovementsShown += kCashbookPage;
    renderAccounts();
    co_return;
  });
}
