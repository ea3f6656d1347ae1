// accounting/cashbooks.cpp: the movement list and the cashbook entry of
// accounting/cashbooks.h. The list grows with every cash sale, so the pass
// over the journal keeps only a small candidate per movement (a view of its
// date and where it came from) and sums the books as it goes; only the
// movements shown are sorted into place and copied out as text.
#include "accounting/cashbooks.h"

#include <algorithm>
#include <unordered_set>

#include "accounting/accounts.h"
#include "accounting/journal.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// The view borrows the string inside the record, so it is usable only while the state stays alive
// and unchanged. A date that is not a string gives an empty view, which sorts after every
// non-empty date.
std::string_view dateOf(const json& record) {
  const json& date = field(record, "date");
  return date.is_string() ? std::string_view(date.get_ref<const std::string&>()) : std::string_view();
}

// The result is also the slot in the totals and in the list's balances, because both follow the
// order of kCashbookCodes: "1020" gives 2. Any account that is not a cashbook gives -1.
int bookIndex(std::string_view code) {
  for (std::size_t i = 0; i < kCashbookCodes.size(); ++i)
    if (kCashbookCodes[i] == code) return static_cast<int>(i);
  return -1;
}

// The lookup is dereferenced unchecked, so the code must be a built-in account; callers pass an
// entry of kCashbookCodes or a draft's book code, which the form reader has already limited to
// those four.
std::string bookName(std::string_view code) { return std::string(builtInAccount(code)->name); }

// A movement before it is copied out: from a journal line (`book` one of
// the four) or a stored record (`book` -1).
struct Candidate {
  std::string_view date;
  std::size_t order;  // listing order: journal lines in posting order, then records
  // A journal entry or a stored record, borrowed from the state; `book` tells which, and so which
  // field names movementOf may read.
  const json* source;
  int book;
  // Set for journal lines only. Stored records are pushed with 0 and false here, since movementOf
  // reads their amount and direction from the record itself.
  double amount;
  bool in;
};

// Called only for the candidates that made the cut, so strings are built for the rows shown and
// not for the whole journal.
CashbookMovement movementOf(const Candidate& candidate) {
  const json& source = *candidate.source;
  // A stored record already has the movement's fields under its own names and is copied without
  // deriving anything.
  if (candidate.book < 0)
    return {text(source, "date"), text(source, "bookName"), text(source, "reference"), text(source, "description"),
            num(source, "amount"), text(source, "direction")};
  std::string description = text(source, "event");
  if (description.empty()) description = text(source, "description");
  return {std::string(candidate.date), bookName(kCashbookCodes[static_cast<std::size_t>(candidate.book)]),
          text(source, "ref"), std::move(description), candidate.amount, candidate.in ? "IN" : "OUT"};
}

}  // namespace

// The journal has to be read before the stored records: `carried` must hold every id found in the
// entries before any record is tested against it.
CashbookList cashbookList(const json& state, std::size_t shown) {
  std::array<DebitCredit, 4> totals{};
  std::vector<Candidate> candidates;
  std::unordered_set<std::string> carried;  // record ids that journal entries carry
  const json& journal = field(state, "journal");
  if (journal.is_array()) {
    candidates.reserve(journal.size());  // most entries move one book once
    for (const json& entry : journal) {
      std::string_view date = dateOf(entry);
      forEachJournalLine(entry, [&](const JournalLine& line) {
        int book = bookIndex(line.account);
        if (book < 0) return;
        // Added before the zero test below, so a fraction of a cent still counts in the balance
        // even though it lists no movement.
        DebitCredit& sums = totals[static_cast<std::size_t>(book)];
        sums.debit += line.debit;
        sums.credit += line.credit;
        long long debitCents = toCents(line.debit), creditCents = toCents(line.credit);
        if (debitCents == 0 && creditCents == 0) return;
        // A debit of 0 with a credit of 250 becomes 250 going out; a debit of 250 becomes 250
        // coming in. The current size of the list serves as the order, so each candidate gets its
        // own number.
        candidates.push_back({date, candidates.size(), &entry, book, debitCents != 0 ? line.debit : line.credit,
                              debitCents > 0});
      });
      // Done per entry, outside the line callback, so an entry claims its record even when none of
      // its lines was listed.
      if (entry.is_object() && entry.contains("cashbookId")) carried.insert(text(entry, "cashbookId"));
    }
  }
  const json& records = field(state, "cashbooks");
  if (records.is_array())
    for (const json& record : records) {
      std::string id = text(record, "id");
      // A record without an id cannot be matched to an entry, so it is listed.
      if (id.empty() || !carried.count(id))
        candidates.push_back({dateOf(record), candidates.size(), &record, -1, 0, false});
    }

  CashbookList list;
  for (std::size_t i = 0; i < kCashbookCodes.size(); ++i)
    list.balances[i] = accountBalance(kCashbookCodes[i], totals[i]);
  // Taken before the cut to `shown`; the view compares it with the number of movements to decide
  // whether more can be shown.
  list.total = candidates.size();
  // Dates compare as text, which is chronological for ISO timestamps of one layout. Since no two
  // candidates share an order, ties are fully decided and the unstable partial sort still gives
  // the same list each time.
  auto newestFirst = [](const Candidate& a, const Candidate& b) {
    return a.date != b.date ? a.date > b.date : a.order > b.order;
  };
  // The smaller of the two keeps the iterator in range: with 12 candidates and 50 asked for, all
  // 12 are sorted and copied.
  auto end = candidates.begin() + static_cast<std::ptrdiff_t>(std::min(shown, candidates.size()));
  std::partial_sort(candidates.begin(), end, candidates.end(), newestFirst);
  for (auto candidate = candidates.begin(); candidate != end; ++candidate)
    list.movements.push_back(movementOf(*candidate));
  return list;
}

std::vector<std::pair<std::string, std::string>> cashbookOffsetOptions() {
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& account : ACCOUNTS)
    if (account.code != "1010" && account.code != "1020" && account.code != "1030")
      options.push_back({std::string(account.code), std::string(account.code) + " - " + std::string(account.name)});
  return options;
}

Result<CashbookDraft> cashbookEntryFromForm(const json& form) {
  CashbookDraft draft;
  draft.amount = roundMoney(num(form, "amount"));
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  // Rounding came first, so 0.004 is already 0 here.
  if (!(draft.amount > 0)) return Error{"Enter an amount.", "amount"};
  if (auto refusal = amountRefusal(draft.amount, "Amount")) return Error{*refusal, "amount"};

  draft.bookCode = trim(text(form, "book"));
  if (bookIndex(draft.bookCode) < 0) draft.bookCode = kCashbookCodes.front();
  draft.direction = text(form, "direction") == "OUT" ? "OUT" : "IN";
  // The same list fills the dialog, so an offset is accepted exactly when it could have been
  // chosen there; otherwise its first entry is used.
  auto offsets = cashbookOffsetOptions();
  draft.offset = trim(text(form, "offset"));
  if (std::none_of(offsets.begin(), offsets.end(), [&](const auto& option) { return option.first == draft.offset; }))
    draft.offset = offsets.front().first;
  draft.reference = trim(text(form, "reference"));
  if (draft.reference.empty()) draft.reference = "Cashbook entry";
  draft.description = trim(text(form, "description"));
  return draft;
}

// The id goes into both the record and the entry's metadata as `cashbookId`. cashbookList matches
// on that pair, and without it the movement would be listed twice.
CashbookPosting cashbookPosting(const CashbookDraft& draft, const std::string& id, const std::string& date) {
  // Puts the amount on one side and 0 on the other, so the two lines built from it always balance.
  auto line = [&draft](const std::string& account, bool debit) {
    return json{{"account", account}, {"debit", debit ? draft.amount : 0.0}, {"credit", debit ? 0.0 : draft.amount}};
  };
  bool in = draft.direction == "IN";
  CashbookPosting posting;
  posting.record = {{"id", id},
                    {"bookCode", draft.bookCode},
                    {"bookName", bookName(draft.bookCode)},
                    {"direction", draft.direction},
                    {"amount", draft.amount},
                    {"reference", draft.reference},
                    {"description", draft.description},
                    {"date", date}};
  posting.ref = draft.reference;
  // The debit line comes first. For 500 in on book 1000, 1000 is debited 500 and the offset
  // credited 500; for money out the two accounts swap.
  posting.lines = json::array({line(in ? draft.bookCode : draft.offset, true), line(in ? draft.offset : draft.bookCode, false)});
  posting.metadata = {
      {"cashbook", true}, {"cashbookCode", draft.bookCode}, {"cashbookId", id}, {"description", draft.description}};
  return posting;
}
