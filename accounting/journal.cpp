// accounting/journal.cpp: owns the journal. Entries are append-only;
// postJournal is the only way in. Balances are recomputed from every line on
// each call (150,000 lines and more): one pass over the journal as it is in
// memory, no copies, and each line's code finds its totals through a small
// table keyed by the code's bytes rather than a string map. Every total
// handed out is rounded to cents, so sums of many lines never show drift.
#include "accounting/journal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "core/changes.h"
#include "core/dialogs.h"
#include "core/money.h"
#include "core/shop_state.h"
#include "platform/host.h"

namespace {

const json& journalOf(const json& state) {
  static const json empty = json::array();
  if (!state.is_object()) return empty;
  auto found = state.find("journal");
  return found != state.end() && found->is_array() ? *found : empty;
}

template <class Visit>
void forEachCountedLine(const json& state, std::string_view branch, Visit&& visit) {
  for (const auto& entry : journalOf(state))
    if (entryInBranch(entry, branch)) forEachJournalLine(entry, visit);
}

// Every line on `code` (as lines carry it) over the whole journal, unrounded.
DebitCredit totalsOf(const json& state, std::string_view code) {
  DebitCredit totals;
  forEachCountedLine(state, "ALL", [&](const JournalLine& line) {
    if (line.account != code) return;
    totals.debit += line.debit;
    totals.credit += line.credit;
  });
  return totals;
}

// Code → slot in a totals vector. Codes of up to seven bytes (all real ones)
// are packed with their length into one integer and found by open addressing;
// longer ones fall back to a string map.
class CodeSlots {
 public:
  std::size_t slotOf(std::string_view code) {
    if (code.size() > 7) {
      auto [found, added] = long_.try_emplace(std::string(code), codes_.size());
      if (added) codes_.emplace_back(code);
      return found->second;
    }
    std::uint64_t key = code.size() + 1;
    std::memcpy(reinterpret_cast<char*>(&key) + 1, code.data(), code.size());
    for (std::size_t i = position(key);; i = (i + 1) & (table_.size() - 1)) {
      if (table_[i].key == key) return table_[i].slot;
      if (table_[i].key == 0) {
        table_[i] = {key, codes_.size()};
        codes_.emplace_back(code);
        if (++used_ * 2 > table_.size()) grow();
        return codes_.size() - 1;
      }
    }
  }
  const std::vector<std::string>& codes() const { return codes_; }

 private:
  struct Cell {
    std::uint64_t key = 0;  // 0: empty (a packed key's length byte is never 0)
    std::size_t slot = 0;
  };
  std::size_t position(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (table_.size() - 1);
  }
  void grow() {
    std::vector<Cell> old = std::move(table_);
    table_.assign(old.size() * 2, Cell{});
    for (const Cell& cell : old)
      if (cell.key) {
        std::size_t i = position(cell.key);
        while (table_[i].key) i = (i + 1) & (table_.size() - 1);
        table_[i] = cell;
      }
  }

  std::vector<Cell> table_ = std::vector<Cell>(128);
  std::size_t used_ = 0;
  std::unordered_map<std::string, std::size_t> long_;
  std::vector<std::string> codes_;
};

}  // namespace

Task<Result<void>> postJournal(std::string date, std::string ref, json lines, json metadata) {
  Result<json> entry = journalEntry(date, ref, lines, metadata, newRecordId());
  if (!entry) {
    host::log(host::LogLevel::Error, entry.error().message + ": " + ref + " " + lines.dump());
    co_return Error{"The entry was not posted because it was not balanced."};
  }
  addRecord("journal", std::move(*entry));
  co_return co_await save("journal");
}

BalanceTable accountBalances(const json& state, std::string_view branch, const EntryFilter& counts) {
  CodeSlots slots;
  for (const auto& [code, record] : accountCatalog(state)) slots.slotOf(code);
  std::vector<DebitCredit> totals(slots.codes().size());
  auto add = [&](const JournalLine& line) {
    std::size_t slot = slots.slotOf(line.account);
    if (slot == totals.size()) totals.emplace_back();
    totals[slot].debit += line.debit;
    totals[slot].credit += line.credit;
  };
  for (const auto& entry : journalOf(state))
    if (entryInBranch(entry, branch) && (!counts || counts(entry))) forEachJournalLine(entry, add);
  BalanceTable table;
  for (std::size_t slot = 0; slot < totals.size(); ++slot)
    table.emplace(slots.codes()[slot], DebitCredit{roundMoney(totals[slot].debit), roundMoney(totals[slot].credit)});
  return table;
}

DebitCredit journalTotals(const json& state, std::string_view branch) {
  DebitCredit totals;
  forEachCountedLine(state, branch, [&](const JournalLine& line) {
    totals.debit += line.debit;
    totals.credit += line.credit;
  });
  return {roundMoney(totals.debit), roundMoney(totals.credit)};
}

LedgerBalance ledgerBalance(const json& state, std::string_view code) {
  DebitCredit totals = totalsOf(state, code);
  bool debitNormal = accountNormalSide(state, code) == "debit";
  LedgerBalance result{roundMoney(totals.debit), roundMoney(totals.credit)};
  result.balance = roundMoney(debitNormal ? result.debit - result.credit : result.credit - result.debit);
  return result;
}

double accountBalance(const json& state, std::string_view code) { return accountBalance(code, totalsOf(state, code)); }

double accountBalance(std::string_view code, const DebitCredit& totals) {
  const BuiltInAccount* account = builtInAccount(code);
  bool debitSide = !account || account->type == "Asset" || account->type == "Expense";
  double debit = roundMoney(totals.debit), credit = roundMoney(totals.credit);
  return roundMoney(debitSide ? debit - credit : credit - debit);
}

std::vector<LedgerRow> ledgerRows(const json& state, std::string_view code) {
  bool debitNormal = accountNormalSide(state, code) == "debit";
  std::vector<LedgerRow> rows;
  double running = 0;
  for (const auto& entry : journalOf(state)) {
    std::optional<DebitCredit> first;
    forEachJournalLine(entry, [&](const JournalLine& line) {
      if (!first && line.account == code) first = DebitCredit{line.debit, line.credit};
    });
    if (!first) continue;
    running = roundMoney(running + (debitNormal ? first->debit - first->credit : first->credit - first->debit));
    std::string description = text(entry, "description");
    if (description.empty()) description = text(entry, "event");
    rows.push_back(
        {text(entry, "date"), text(entry, "ref"), std::move(description), first->debit, first->credit, running});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const LedgerRow& a, const LedgerRow& b) { return a.date < b.date; });
  return rows;
}
