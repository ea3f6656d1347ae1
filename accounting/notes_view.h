// accounting/notes_view.h: the "Notes & invoices" subview of the Accounts
// workspace: the register of credit and debit notes, newest first, and the
// note dialog. Posting sends the note, its journal entry and the moved note
// counter in one batch through the change API, so the shop server stores all
// of them or none. Only roles that write both `notes` and `journal` post;
// the others read the register. The note's rules are accounting/notes.h's.
#pragma once

#include <string>
#include <vector>

#include "accounting/accounts_view.h"
#include "core/actions.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/workspace.h"

// Whether the signed-in role posts notes.
bool canPostNotes();

// The subview's cards: the heading with the note buttons (for roles that
// post), the register and the supplier invoice card.
std::vector<TitledCard> renderDocumentsMarkup(const json& state, const AccountsScreen& screen);
// Redraws the Accounts workspace on this subview.
void renderDocuments();

// The note dialog of `type` (CREDIT_NOTE or DEBIT_NOTE) for a customer;
// refuses, opening nothing, a role that may not post. The sale invoices it
// suggests as references are gathered once, here.
Task<void> openNoteModal(std::string type);
// Refills the party list with `partyType`'s parties and resets the
// settlement account to its default.
void refreshNotePartyFields(const std::string& partyType);
// Posts the note of the dialog's form. A refusal (the form's, the role's,
// the journal's or the shop server's) is shown in the dialog; a number once
// taken stays taken.
Task<void> saveNote(std::string type, json form);

// Registers the subview's actions; the Accounts workspace calls this.
void registerNoteActions();
