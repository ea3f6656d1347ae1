// accounting/notes.cpp: see notes.h.
#include "accounting/notes.h"

#include <algorithm>
#include <cctype>

#include "catalogue/products.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// Both sides are written on every line, with 0 on the unused one.
json line(const std::string& account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

// Folds byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative values. An empty needle in an empty haystack gives false, as begin and end are then
// equal, so matchingSuggestions tests for empty text itself.
bool containsFolded(std::string_view haystack, std::string_view needle) {
  auto folded = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return folded(a) == folded(b); }) != haystack.end();
}

}  // namespace

std::string_view notePrefix(std::string_view type) { return type == kDebitNote ? "DN-" : "CN-"; }

std::string noteTypeLabel(std::string_view type) { return type == kDebitNote ? "Debit note" : "Credit note"; }

std::string defaultSettlementAccount(std::string_view partyType) { return partyType == "supplier" ? "2200" : "1100"; }

std::vector<std::pair<std::string, std::string>> noteParties(const json& state, std::string_view partyType) {
  const bool supplier = partyType == "supplier";
  std::vector<std::pair<std::string, std::string>> parties;
  for (const json& party : field(state, supplier ? "suppliers" : "customers")) {
    std::string id = keyText(field(party, "id"));
    // A party without an id could not be found again by noteFromForm, so it is not offered.
    if (id.empty()) continue;
    std::string name = text(party, "name");
    if (name.empty()) name = text(party, supplier ? "supplierName" : "customerName");
    // With the id as the last resort no listed name is empty, and noteFromForm relies on that to
    // tell a found party from an unknown one.
    parties.push_back({id, name.empty() ? id : name});
  }
  return parties;
}

Result<NoteDraft> noteFromForm(std::string_view type, const json& form, const json& state) {
  NoteDraft draft;
  // Any type other than the debit note's becomes a credit note, and below any party type other
  // than "supplier" becomes a customer, so the draft holds only known values.
  draft.type = type == kDebitNote ? kDebitNote : kCreditNote;
  draft.partyType = text(form, "partyType") == "supplier" ? "supplier" : "customer";
  draft.partyId = trim(text(form, "partyId"));
  for (const auto& [id, name] : noteParties(state, draft.partyType))
    if (!draft.partyId.empty() && id == draft.partyId) draft.partyName = name;
  // The name comes from the stored party, never the form, so an empty one means that no party of
  // this type has the id.
  if (draft.partyName.empty()) return Error{"Choose a customer or supplier."};
  draft.reason = trim(text(form, "reason"));
  if (draft.reason.empty()) return Error{"Enter the reason for the note."};
  // Rounded before the checks, so a net of 0.004 becomes 0 and is refused.
  draft.net = roundMoney(num(form, "net"));
  draft.tax = roundMoney(num(form, "tax"));
  // Written as !(net > 0) so that a net that is not a number fails too. The cap applies to the
  // sum, which becomes the gross.
  if (!(draft.net > 0) || draft.tax < 0 || draft.net + draft.tax > kMaxAmount)
    return Error{"Enter valid non-negative amounts."};
  draft.originalReference = trim(text(form, "originalReference"));
  draft.settlementAccount = trim(text(form, "settlementAccount"));
  if (draft.settlementAccount.empty()) draft.settlementAccount = defaultSettlementAccount(draft.partyType);
  return draft;
}

json noteJournalLines(std::string_view partyType, std::string_view type, double net, double tax,
                      const std::string& settlementAccount) {
  // Rounding the sum removes binary drift: 0.1 + 0.2 gives 0.3, which matches the two lines it
  // must balance.
  const double gross = roundMoney(net + tax);
  const bool customer = partyType != "supplier";
  const std::string income = customer ? "4000" : "5000", taxAccount = customer ? "2100" : "1150";
  // The settlement side first when it is the debit: customer debit notes and
  // supplier credit notes.
  const bool settlementDebited = customer == (type == kDebitNote);
  // Debits are pushed before credits. For a customer credit note of net 100 and tax 16,
  // `settlementDebited` is false: 4000 is debited 100, 2100 is debited 16, then the settlement
  // account is credited 116.
  json lines = json::array();
  if (settlementDebited) lines.push_back(line(settlementAccount, gross, 0));
  lines.push_back(settlementDebited ? line(income, 0, net) : line(income, net, 0));
  // Without tax the gross equals the net, so the two remaining lines balance by themselves.
  if (tax > 0) lines.push_back(settlementDebited ? line(taxAccount, 0, tax) : line(taxAccount, tax, 0));
  if (!settlementDebited) lines.push_back(line(settlementAccount, 0, gross));
  return lines;
}

std::string noteReference(const std::string& number, std::string_view type) {
  return number + (type == kDebitNote ? " debit note" : " credit note");
}

// The gross is worked out as in noteJournalLines, so the record agrees with the amount posted to
// the settlement account. The id, number and time come from the caller, which keeps this function
// pure.
json noteRecord(const NoteDraft& draft, const std::string& id, const std::string& number,
                const std::string& createdAt, const std::string& createdBy) {
  return {{"id", id},
          {"number", number},
          {"type", draft.type},
          {"partyType", draft.partyType},
          {"partyId", draft.partyId},
          {"partyName", draft.partyName},
          {"originalReference", draft.originalReference},
          {"reason", draft.reason},
          {"net", draft.net},
          {"tax", draft.tax},
          {"gross", roundMoney(draft.net + draft.tax)},
          {"settlementAccount", draft.settlementAccount},
          {"status", "POSTED"},
          {"createdAt", createdAt},
          {"createdBy", createdBy}};
}

// Reads the finished record instead of the draft, because only the record has the id that links
// the entry to its note.
json noteJournalMetadata(const json& note) {
  json metadata = {{"source", "note"}, {"noteId", text(note, "id")}, {"noteType", text(note, "type")}};
  for (const char* key : {"partyType", "partyId", "originalReference", "reason"}) metadata[key] = text(note, key);
  return metadata;
}

// The pointers refer to elements of `all`, so the caller must keep that vector alive and unchanged
// while using them.
std::vector<const InvoiceSuggestion*> matchingSuggestions(const std::vector<InvoiceSuggestion>& all,
                                                          std::string_view typed, std::size_t limit) {
  std::string wanted = trim(typed);
  std::vector<const InvoiceSuggestion*> found;
  // Walking backwards puts the newest first and lets the search stop once `limit` are found. Blank
  // typed text matches everything, which gives the latest invoices.
  for (auto suggestion = all.rbegin(); suggestion != all.rend() && found.size() < limit; ++suggestion)
    if (wanted.empty() || containsFolded(suggestion->label, wanted)) found.push_back(&*suggestion);
  return found;
}
