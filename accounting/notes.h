// accounting/notes.h: credit and debit notes to customers and suppliers
// (collection `notes`). A note corrects what a customer owes the shop or what
// the shop owes a supplier outside a sale return; it is numbered from the
// one counter `nextNoteNo` that credit and debit notes share, posted once as
// a balanced journal entry, and never edited or removed. Pure: the view is
// accounting/notes_view.h.
//
//   note {id, number, type, partyType, partyId, partyName, originalReference,
//         reason, net, tax, gross, settlementAccount, status "POSTED",
//         createdAt, createdBy}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

inline constexpr std::string_view kCreditNote = "CREDIT_NOTE";
inline constexpr std::string_view kDebitNote = "DEBIT_NOTE";

// "CN-" for a credit note, "DN-" for a debit note.
std::string_view notePrefix(std::string_view type);
// "Credit note" or "Debit note".
std::string noteTypeLabel(std::string_view type);
// The settlement account a note to `partyType` defaults to: 1100 for a
// customer, 2200 for a supplier.
std::string defaultSettlementAccount(std::string_view partyType);

// The parties of `partyType` ("customer" or "supplier") as the dialog lists
// them: (id, name) in stored order.
std::vector<std::pair<std::string, std::string>> noteParties(const json& state, std::string_view partyType);

struct NoteDraft {
  std::string type, partyType, partyId, partyName, originalReference, reason, settlementAccount;
  double net = 0, tax = 0;  // rounded to cents
};
// The note the dialog's form asks for, checked in this order: a party of the
// shop chosen, a reason, a net above 0 and a tax of 0 or more (amounts the
// shop can mean). The party's name is its `name`, else its `customerName` or
// `supplierName`, else its id.
Result<NoteDraft> noteFromForm(std::string_view type, const json& form, const json& state);

// The entry's lines, in this order (S the settlement account; the tax line
// only for a tax above 0):
//   customer credit note: 4000 Dr net, 2100 Dr tax, S Cr gross
//   customer debit note:  S Dr gross, 4000 Cr net, 2100 Cr tax
//   supplier credit note: S Dr gross, 5000 Cr net, 1150 Cr tax
//   supplier debit note:  5000 Dr net, 1150 Dr tax, S Cr gross
json noteJournalLines(std::string_view partyType, std::string_view type, double net, double tax,
                      const std::string& settlementAccount);
// The entry's reference: "CN-00001 credit note".
std::string noteReference(const std::string& number, std::string_view type);

// The note record of `draft`, POSTED at `createdAt` by `createdBy`.
json noteRecord(const NoteDraft& draft, const std::string& id, const std::string& number,
                const std::string& createdAt, const std::string& createdBy);
// The entry's extra fields: source "note", noteId (the shop server stores
// the entry only with its note), noteType, partyType, partyId,
// originalReference and reason.
json noteJournalMetadata(const json& note);

// A sale invoice the reference field suggests.
struct InvoiceSuggestion {
  std::string reference;  // as invoiceRef shows it
  std::string label;      // "{reference} · {total}"
};
// The suggestions matching `typed` (case-insensitively, anywhere in the
// label), from `all` newest last, newest first, at most `limit`.
std::vector<const InvoiceSuggestion*> matchingSuggestions(const std::vector<InvoiceSuggestion>& all,
                                                          std::string_view typed, std::size_t limit = 50);
