// accounting/cashbooks_view.h: the Cashbooks subview of the Accounts
// workspace: the four book balances, the movements newest first (paged by
// "Show more"), and the "New cashbook entry" dialog, which stores the entry's
// record and posts its journal entry. Only a role that may write both
// `cashbooks` and `journal` is offered the dialog; others read the books.
// The list and the postings are computed in accounting/cashbooks.h.
#pragma once

#include <string_view>
#include <vector>

#include "accounting/accounts_view.h"
#include "core/actions.h"
#include "core/async.h"
#include "core/json.h"
#include "core/workspace.h"

// Whether `role` may post cashbook entries: it writes both collections.
bool mayPostCashbookEntries(std::string_view role);

// The subview's cards: the books and the newest
// `screen.cashbookMovementsShown` movements.
std::vector<TitledCard> renderCashbooks(const json& state, const AccountsScreen& screen);

// Refuses, opening nothing, a role that may not post cashbook entries.
Task<void> openCashbookEntryModal();
// Stores the record, then posts the journal entry dated now; the dialog
// closes on success. A refusal (the form's, the role's or the shop
// server's) is shown in the dialog, and what was refused is not listed.
Task<void> saveCashbookEntry(Action action);

// Registers the subview's actions; the Accounts workspace calls this.
void registerCashbookActions();
