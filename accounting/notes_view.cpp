// accounting/notes_view.cpp: see notes_view.h.
#include "accounting/notes_view.h"

#include "accounting/accounts.h"
#include "accounting/detailed_records.h"
#include "accounting/notes.h"
#include "accounting/payables.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/money.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/view_parts.h"
#include "platform/host.h"
#include "procurement/invoices_view.h"
#include "selling/sales_history.h"

namespace {

// The party list and the settlement picker are redrawn inside these.
constexpr const char* kPartyFieldId = "notePartyField";
constexpr const char* kSettlementFieldId = "noteSettlementField";
constexpr const char* kReferenceListId = "noteReferenceList";

// The sale invoices of the open dialog, oldest first: gathered once when it
// opens, so typing filters a list instead of walking every sale line.
std::vector<InvoiceSuggestion>& dialogSuggestions() {
  static std::vector<InvoiceSuggestion> suggestions;
  return suggestions;
}

// Pairs each sale invoice's reference with a label of that reference and its total, such as
// "INV-1001 · " followed by the formatted amount. The reference is what an option puts in the
// field; the label is only shown beside it. The order of saleInvoiceMap is kept.
std::vector<InvoiceSuggestion> invoiceSuggestions(const json& state) {
  const json& settings = field(state, "settings");
  std::vector<InvoiceSuggestion> suggestions;
  for (const InvoiceSummary& invoice : saleInvoiceMap(field(state, "sales"))) {
    std::string reference = invoiceRef(settings, invoice.invoice);
    suggestions.push_back({reference, reference + " · " + money(invoice.total, settings)});
  }
  return suggestions;
}

// Filters the list gathered for the open dialog, not the live sales, so dialogSuggestions() must
// be filled before this is called. The pointers that matchingSuggestions returns are used up here,
// before that list can be replaced.
Html suggestionOptions(std::string_view typed) {
  std::vector<Html> options;
  for (const InvoiceSuggestion* suggestion : matchingSuggestions(dialogSuggestions(), typed))
    options.push_back(element("option", {{"value", suggestion->reference}}, {suggestion->label}));
  return fragment(options);
}

Html partyOptions(const json& state, const std::string& partyType) {
  auto parties = noteParties(state, partyType);
  // The placeholder keeps the list from being empty, which parties.front() below depends on. Its
  // empty value means the form then carries an empty partyId.
  if (parties.empty()) parties.push_back({"", "No records yet"});
  return selectOf({{"name", "partyId"}}, parties, parties.front().first);
}

// Any partyType other than "supplier" is captioned as a customer, and a note with no party name
// shows a dash, as in "Customer · —".
std::string partyCaption(const json& note) {
  std::string name = text(note, "partyName");
  return std::string(text(note, "partyType") == "supplier" ? "Supplier" : "Customer") + " · " +
         (name.empty() ? "—" : name);
}

// The default account depends on the party type, so the picker has to be rebuilt whenever that
// type changes; refreshNotePartyFields does this.
Html settlementPicker(const std::string& partyType) {
  return settlementOptions("settlementAccount", defaultSettlementAccount(partyType));
}

Html noteRegister(const json& state) {
  const json& settings = field(state, "settings");
  const json& notes = field(state, "notes");
  std::vector<Html> rows;
  // A state whose `notes` is missing or not a list leaves the rows empty and gets the "No notes
  // recorded yet." text instead of a table.
  if (notes.is_array())
    // The append order reversed: the newest note first, with no sort.
    for (auto note = notes.rbegin(); note != notes.rend(); ++note) {
      std::string reference = text(*note, "originalReference");
      rows.push_back(element("tr", {},
                             {cell(text(*note, "number")), cell(noteTypeLabel(text(*note, "type"))),
                              cell(partyCaption(*note)), cell(reference.empty() ? "—" : reference),
                              cell(money(num(*note, "gross"), settings), "amount"), cell(text(*note, "status"))}));
    }
  Html table = rows.empty() ? muted("No notes recorded yet.")
                            : tableOf({"No.", "Type", "Party", "Original reference", "Gross", "Status"}, rows);
  return card({muted("This is an accounting control and document register. It is not a claim that the POS is "
                     "KRA-certified or a substitute for approved accounting policy."),
               element("h3", {}, {"Credit and debit notes"}), div({{"id", "noteRegister"}}, {table})});
}

std::string refusal() {
  return "Your role (" + activeRole() + ") may not post credit or debit notes. Nothing was posted.";
}

}  // namespace

// Both keys are needed because saveNote adds a record to `notes` and one to `journal`. A role with
// only one of them could not complete a posting.
bool canPostNotes() {
  const std::string role = activeRole();
  return roleCanWriteKey(role, "notes") && roleCanWriteKey(role, "journal");
}

std::vector<TitledCard> renderDocumentsMarkup(const json& state, const AccountsScreen&) {
  // Stays empty for a role that may not post, so the card then holds its explanation without
  // buttons.
  Html actions;
  if (canPostNotes())
    actions = div({{"class", "row"}},
                  {button({{"data-action", "note-open"}, {"data-type", std::string(kCreditNote)}}, {"+ Credit note"}),
                   button({{"data-action", "note-open"}, {"data-type", std::string(kDebitNote)}}, {"+ Debit note"})});
  return {{"Notes & invoices",
           card({muted("Customer and supplier notes, plus supplier invoices matched to accepted GRNs, are visible "
                       "under Accounts."),
                 actions})},
          {"Credit and debit notes", noteRegister(state)},
          {"Supplier invoices and GRN matches",
           card({supplierInvoiceRegister(state, canPreparePayables(activeRole()))})}};
}

void renderDocuments() {
  // Set before the redraw, so that renderAccounts runs with this subview already chosen.
  accountsScreen().subview = "documents";
  renderAccounts();
}

// Checks the role, gathers the suggestions, then builds the form. The order matters: the form's
// datalist is filled from the gathered suggestions while the markup is being built.
Task<void> openNoteModal(std::string type) {
  if (!canPostNotes()) {
    std::string refused = refusal();
    co_await messageBox(std::move(refused));
    co_return;
  }
  ensureDetailedState();
  const json& state = DB();
  // Replaces what an earlier dialog gathered. Without this the datalist below and later filtering
  // would offer the invoices of that earlier opening.
  dialogSuggestions() = invoiceSuggestions(state);
  // The type choice, the party list and the settlement account all start from this one value, so
  // the three agree when the dialog opens.
  const std::string partyType = "customer";
  // The note type travels in the form's data-type attribute and comes back to the "note-save"
  // action in action.data, apart from the fields the user fills in.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "note-save"}, {"data-type", type}},
      {element("h2", {}, {noteTypeLabel(type)}),
       muted("The note is posted once, cannot be silently edited, and keeps a link to the original document."),
       labelledField("Party type", selectOf({{"name", "partyType"}, {"data-on-change", "note-party-type"}},
                                            {{"customer", "Customer"}, {"supplier", "Supplier"}}, partyType)),
       labelledField("Party", span({{"id", kPartyFieldId}}, {partyOptions(state, partyType)})),
       labelledField("Original invoice / bill reference",
                     input({{"name", "originalReference"},
                            {"placeholder", "e.g. INV-1001 or supplier bill number"},
                            {"list", kReferenceListId},
                            {"autocomplete", "off"},
                            {"data-on-input", "note-reference-typed"}})),
       element("datalist", {{"id", kReferenceListId}}, {suggestionOptions("")}),
       labelledField("Reason", input({{"name", "reason"}, {"placeholder", "Documented reason for the adjustment"}})),
       labelledField("Net amount",
                     input({{"name", "net"}, {"type", "number"}, {"min", "0"}, {"step", "0.01"}, {"placeholder", "0.00"}})),
       labelledField("Tax amount",
                     input({{"name", "tax"}, {"type", "number"}, {"min", "0"}, {"step", "0.01"}, {"value", "0"}})),
       labelledField("Settlement / balance account", span({{"id", kSettlementFieldId}}, {settlementPicker(partyType)})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Post note")}));
}

// Both spans change together, because a party chosen for one type does not belong to the other and
// the default account differs. Only these two are replaced, so the reference, reason and amounts
// already typed stay as they are.
void refreshNotePartyFields(const std::string& partyType) {
  host::setHtml(kPartyFieldId, partyOptions(DB(), partyType).str());
  host::setHtml(kSettlementFieldId, settlementPicker(partyType).str());
}

// Runs from cheap refusals to lasting changes: role, form, number, note, journal entry, then both
// records and the save. Nothing is added to `notes` or `journal` until the entry has been built
// successfully.
Task<void> saveNote(std::string type, json form) {
  if (!canPostNotes()) {
    showDialogError(refusal());
    co_return;
  }
  ensureDetailedState();
  // Checked before a number is taken, so a form that is refused does not use one up.
  Result<NoteDraft> draft = noteFromForm(type, form, DB());
  if (!draft) {
    showDialogError(draft.error().message);
    co_return;
  }
  // Taken before the posting: a number once taken is never given again.
  std::string number = detailedNextNo("nextNoteNo", notePrefix(draft->type));
  // Read once, so the note and its journal entry carry the same time.
  std::string createdAt = nowIso();
  json note = noteRecord(*draft, newRecordId(), number, createdAt, session().username);
  // The entry is built from the draft's own amounts and takes its metadata from the finished note,
  // which is why the note record comes first.
  Result<json> entry =
      journalEntry(createdAt, noteReference(number, draft->type),
                   noteJournalLines(draft->partyType, draft->type, draft->net, draft->tax, draft->settlementAccount),
                   noteJournalMetadata(note), newRecordId());
  if (!entry) {
    // The log keeps the number with the cause, since that number is already taken although no note
    // will carry it. The user sees a general sentence instead.
    host::log(host::LogLevel::Error, entry.error().message + ": " + number);
    showDialogError("The note was not posted because the journal was not balanced.");
    co_return;
  }
  // Both records are moved in and must not be read afterwards. The closing message therefore uses
  // `number`, which is still held here.
  addRecord("notes", std::move(note));
  addRecord("journal", std::move(*entry));
  // One batch carries the note, its entry and the moved counter; a refused
  // change is undone by the save. Without the shop server each is kept whole.
  Result<void> saved = co_await save("notes");
  // Each further save runs only if the one before it succeeded, and `saved` ends up holding the
  // first failure or the last success.
  if (saved && !kvAvailable()) saved = co_await save("journal");
  if (saved && !kvAvailable()) saved = co_await save("settings");
  // The dialog stays open on a failure, so the user keeps the filled form next to the message.
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  // The dialog is closed and the register redrawn before the message, so the new note is already
  // listed behind it.
  closeModal();
  renderDocuments();
  std::string posted = number + " posted with a balanced journal.";
  co_await messageBox(std::move(posted));
}

// Connects the data-action, data-on-change and data-on-input names written in this subview's
// markup to their handlers. A name changed in one place must be changed in the other.
void registerNoteActions() {
  registerAction("note-open", [](Action action) -> Task<void> {
    std::string type = text(action.data, "type");
    co_await openNoteModal(std::move(type));
  });
  registerAction("note-party-type", [](Action action) -> Task<void> {
    refreshNotePartyFields(text(action.form, "partyType"));
    co_return;
  });
  // Only the datalist's options are replaced, never the input itself, so the text being typed is
  // not disturbed.
  registerAction("note-reference-typed", [](Action action) -> Task<void> {
    host::setHtml(kReferenceListId, suggestionOptions(text(action.form, "originalReference")).str());
    co_return;
  });
  registerAction("note-save", [](Action action) -> Task<void> {
    std::string type = text(action.data, "type");
    co_await saveNote(std::move(type), std::move(action.form));
  });
}
