// accounting/cashbooks.h: the four cashbooks (accounts 1000, 1010, 1020,
// 1030), their balances and movements, derived from the journal in one pass,
// and the cashbook entry (collection `cashbooks`, append-only): a record
// {id, bookCode, bookName, direction "IN" or "OUT", amount above 0 in cents,
// reference, description, date of posting} plus the journal entry posted
// with it, which carries the record's id as `cashbookId`. A movement is
// listed once: from the journal, a stored record only when no entry carries
// its id. Pure; the subview and its dialog are in cashbooks_view.h.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// The books in the order they are shown and offered, Cash on hand first.
inline constexpr std::array<std::string_view, 4> kCashbookCodes{"1000", "1010", "1020", "1030"};

struct CashbookMovement {
  std::string date, bookName, reference, description;
  double amount = 0;
  std::string direction;  // "IN" or "OUT"
};

struct CashbookList {
  std::array<double, 4> balances{};         // of kCashbookCodes, as accountBalance gives them
  std::vector<CashbookMovement> movements;  // the newest `shown`, newest date first
  std::size_t total = 0;                    // every movement
};
// One pass over the journal: every line on a book with a debit or credit
// that is not zero in cents is a movement dated as its entry, named by the
// book's built-in name, with the entry's reference, the entry's `event`
// else its `description`, the debit else the credit, and IN when the debit
// is above 0, else OUT. Stored records follow as they are, each only when
// no entry carries its id. Equal dates keep the later-listed first.
CashbookList cashbookList(const json& state, std::size_t shown);

// (code, "code - name") of every built-in account a book may be posted
// against, in code order: all but M-Pesa, bank and petty cash, so Cash on
// hand is offered too (posting a book against itself changes nothing).
std::vector<std::pair<std::string, std::string>> cashbookOffsetOptions();

struct CashbookDraft {
  std::string bookCode, direction, offset;  // direction "IN" or "OUT"
  double amount = 0;                        // rounded to cents
  std::string reference, description;       // reference "Cashbook entry" when none was typed
};
// The dialog's form (book, direction, amount, offset, reference,
// description). Only the amount is checked: empty, not a number or not above
// 0 after rounding gives "Enter an amount.", and one no shop can mean is
// refused too. A book, direction or offset the dialog does not offer reads
// as the dialog's first choice.
Result<CashbookDraft> cashbookEntryFromForm(const json& form);

struct CashbookPosting {
  json record;  // for `cashbooks`
  std::string ref;
  json lines;     // money in: Dr book / Cr offset; money out: Dr offset / Cr book
  json metadata;  // cashbook, cashbookCode, cashbookId, description
};
// The record and the journal entry of a draft, posted at `date` under `id`.
CashbookPosting cashbookPosting(const CashbookDraft& draft, const std::string& id, const std::string& date);
