// accounting/journal.h: the journal (collection `journal`, one list in
// posting order). Entries are append-only and postJournal is the only way
// in: it refuses an entry whose debits and credits differ by more than 0.01
// and never invents a balancing line. Each new entry carries an `id` so that
// entries posted at once on two devices can be told apart. Balances are
// derived from the lines on demand, never stored, in one pass over the
// journal; lines are read by the rules in accounting/accounts.h.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/accounts.h"
#include "core/async.h"
#include "core/json.h"
#include "core/result.h"

// Appends the entry to DB()["journal"] and saves the journal. Refused, in
// the words to show, with nothing changed: an unbalanced entry (logged, as
// journalEntry refuses it) and an entry the shop server refuses (undone by
// the save). An entry the server could not be reached for waits in the
// device's outbox and counts as posted.
Task<Result<void>> postJournal(std::string date, std::string ref, json lines, json metadata = json::object());

struct DebitCredit {
  double debit = 0, credit = 0;
};

// Code → totals of the counted lines, in ascending code order: every code of
// the account catalog (zero when unused) and every other code on a counted
// line. `branch` other than "ALL" counts only that branch's entries.
using BalanceTable = std::map<std::string, DebitCredit, CodeOrder>;
// `counts`, when given, narrows the entries further (a period).
using EntryFilter = std::function<bool(const json& entry)>;
BalanceTable accountBalances(const json& state, std::string_view branch = "ALL", const EntryFilter& counts = nullptr);

// All lines of the counted entries added up.
DebitCredit journalTotals(const json& state, std::string_view branch = "ALL");

struct LedgerBalance {
  double debit = 0, credit = 0;
  double balance = 0;  // on the account's normal side
};
// Every line on `code` (as lines carry it) over the whole journal, all
// branches.
LedgerBalance ledgerBalance(const json& state, std::string_view code);

// The balance of `code` over the whole journal, all branches, on the side
// the built-in chart alone gives it: debit − credit for an Asset or Expense
// code and for a code the built-in chart does not know, else credit −
// debit. Unlike ledgerBalance, no custom or server record's side counts:
// the dashboard's figures and the cashbooks read an account this way.
double accountBalance(const json& state, std::string_view code);
// The same rule over totals of `code` already added up, rounded to cents.
double accountBalance(std::string_view code, const DebitCredit& totals);

struct LedgerRow {
  std::string date, ref;
  std::string description;  // the entry's description as typed, else its event
  double debit = 0, credit = 0;
  double running = 0;
};
// One row per entry with a line on `code` (its first such line). The running
// balance accumulates in posting order on the normal side, rounded to cents
// at each step; the rows are then ordered by date text, stably, so a
// back-dated entry shows in date order with the balance it was posted at.
std::vector<LedgerRow> ledgerRows(const json& state, std::string_view code);
