// bench/journal_bench.cpp: the trial balance and one busy ledger over a
// journal of 150,000 entries (450,000 lines, a few on custom accounts),
// computed by the page's own code, against the `ledger` program's balance
// report of the same journal exported to its text format, in one run. The
// journal is deterministic so that runs compare. Prints each median time and
// the ratio; the page's balances must stay faster than ledger's. Then the six
// statement subviews of the journal's last month.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounting/accounts.h"
#include "accounting/journal.h"
#include "accounting/statements.h"
#include "accounting/statements_view.h"
#include "core/json.h"

namespace {

constexpr int kEntries = 150000;
constexpr const char* kBusyAccount = "1000";

// Amounts are whole cents, so the export to ledger balances exactly.
struct Amounts {
  // The fixed seed makes the sequence of amounts repeat from run to run. Adding, dropping or
  // reordering a draw changes the amounts that follow it.
  std::uint64_t seed = 20270101;
  long long cents(long long low, long long high) {
    // Unsigned arithmetic wraps at 64 bits, which this generator relies on; in a signed type the
    // overflow would be undefined.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Drops the low 33 bits, the least random ones in a generator of this kind, and keeps 31, far
    // more than the widest range asked for here. Both ends of the range can come up.
    return low + static_cast<long long>((seed >> 33) % static_cast<std::uint64_t>(high - low + 1));
  }
};

json line(const char* account, long long debitCents, long long creditCents) {
  return {{"account", account}, {"debit", debitCents / 100.0}, {"credit", creditCents / 100.0}};
}

// Day `day` (0-364) of 2026 as the timestamp a posting stores.
std::string dateOfDay(int day) {
  // February has 28 days because 2026 is not a leap year. Day 59 loses 31, then 28, and ends as
  // day 0 of month 2, printed as 2026-03-01. A day above 364 would run past the end of this table.
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (day >= lengths[month]) day -= lengths[month++];
  char text[48];
  std::snprintf(text, sizeof text, "2026-%02d-%02dT09:30:00.000Z", month + 1, day + 1);
  return text;
}

json largeShop() {
  json custom = json::array({
      {{"code", "5450"}, {"name", "Staff welfare"}, {"type", "Expense"}, {"normal", "debit"}},
      {{"code", "5460"}, {"name", "Fuel and transport"}, {"type", "Expense"}, {"normal", "debit"}},
      {{"code", "4460"}, {"name", "Other income"}, {"type", "Income"}, {"normal", "credit"}},
  });
  json state = {{"customAccounts", std::move(custom)}, {"journal", json::array()}};
  json& journal = state["journal"];
  Amounts amounts;
  const char* settlements[] = {"1000", "1010", "1020", "1100"};
  for (int i = 0; i < kEntries; ++i) {
    // The net is rounded down to a whole cent and the tax takes what is left, so the two always
    // add up to the gross: 5000 cents give 500000 / 116 = 4310 net and 690 tax.
    long long gross = amounts.cents(5000, 2500000), net = gross * 100 / 116, tax = gross - net;
    // Drawn for every entry, even where the branch below ignores them, so that each entry uses up
    // three draws whatever its kind.
    long long a = amounts.cents(100, 500000), b = amounts.cents(100, 500000);
    json lines;
    // Half of the entries are sales and the other five kinds take a tenth each. Each branch writes
    // three lines with equal debits and credits; a new branch must balance too, or ledger will
    // reject the exported transaction.
    switch (i % 10) {
      case 0: case 1: case 2: case 3: case 4:  // a sale
        lines = {line(settlements[i % 4], gross, 0), line("4000", 0, net), line("2100", 0, tax)};
        break;
      case 5: lines = {line("2210", net, 0), line("1150", tax, 0), line("2200", 0, gross)}; break;
      case 6: lines = {line("5450", a, 0), line("5460", b, 0), line("1000", 0, a + b)}; break;
      case 7: lines = {line("5200", a + b, 0), line("2050", 0, a), line("2010", 0, b)}; break;
      case 8: lines = {line("1300", net, 0), line("1150", tax, 0), line("1000", 0, gross)}; break;
      default: lines = {line("1000", a + b, 0), line("1100", 0, a), line("4460", 0, b)}; break;
    }
    // Spreads the entries evenly over days 0 to 364. Every 17th goes back 20 days, or to day 0 if
    // the year is younger than that: entry 17000 falls on day 41 and is dated day 21. The journal
    // is therefore not sorted by date.
    int day = i * 365 / kEntries - (i % 17 == 0 ? std::min(i * 365 / kEntries, 20) : 0);  // some back-dated
    journal.push_back({{"id", "bench-" + std::to_string(i)}, {"date", dateOfDay(day)},
                       {"ref", "JE-" + std::to_string(100000 + i)}, {"branchId", "B" + std::to_string(1 + i % 3)},
                       {"lines", std::move(lines)}});
  }
  return state;
}

std::string ledgerAmount(double amount) {
  // Rounds instead of truncating, because a decimal amount times 100 can land just below the whole
  // cent: 0.29 * 100 gives 28.999….
  long long cents = std::llround(amount * 100);
  char text[32];
  long long whole = std::llabs(cents) / 100, rest = std::llabs(cents) % 100;
  // The sign is written separately since the whole part can be zero: -50 cents would otherwise
  // lose its minus and read 0.50.
  std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "", whole, rest);
  return text;
}

// The export and the search in the report both build the account name here, so the two match. Only
// one space may stand between code and name, as ledger ends an account name at two.
std::string ledgerAccount(const json& state, std::string_view code) {
  return std::string(code) + " " + accountMeta(state, code).name;
}

// One ledger transaction per entry: debits positive, credits negative.
void exportToLedger(const json& state, const std::filesystem::path& file) {
  std::ofstream out(file);
  for (const auto& entry : state["journal"]) {
    out << text(entry, "date").substr(0, 10) << ' ' << text(entry, "ref") << '\n';
    forEachJournalLine(entry, [&](const JournalLine& l) {
      // The indent marks a posting and the two spaces separate the account from its amount;
      // ledger's format needs both.
      out << "    " << ledgerAccount(state, l.account) << "  " << ledgerAmount(l.debit - l.credit) << '\n';
    });
    // A blank line closes the transaction before the next one starts.
    out << '\n';
  }
}

template <class Work>
double medianMs(int runs, Work work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // The middle of an odd number of runs, index 3 of 7, so one slow run does not move the figure.
  // `runs` must be at least 1.
  return times[times.size() / 2];
}

// The amount ledger's balance report shows for `account`: the report's
// lines read "{amount}  {account}".
std::string ledgerReportAmount(const std::string& command, const std::string& account) {
  std::string amount = "(not in the report)";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::string reportLine = buffer;
      // The newline makes the account end the line, so a longer name that merely begins the same
      // way does not match. The amount is what stands between the leading spaces and this
      // position.
      auto at = reportLine.find("  " + account + "\n");
      auto start = reportLine.find_first_not_of(' ');
      if (at != std::string::npos) amount = reportLine.substr(start, at - start);
    }
    pclose(pipe);
  }
  return amount;
}

}  // namespace

int main() {
  json state = largeShop();
  std::size_t lineCount = 0;
  for (const auto& entry : state["journal"]) lineCount += entry["lines"].size();
  std::printf("journal: %d entries, %zu lines, custom accounts 4460, 5450, 5460\n", kEntries, lineCount);

  static volatile double checksum = 0;  // keeps the work from being optimised away
  double trialMs = medianMs(7, [&] {
    BalanceTable balances = accountBalances(state);
    DebitCredit totals = journalTotals(state);
    checksum = checksum + balances.size() + totals.debit - totals.credit;
  });
  std::size_t rowCount = 0;
  double ledgerRowsMs = medianMs(7, [&] {
    std::vector<LedgerRow> rows = ledgerRows(state, kBusyAccount);
    rowCount = rows.size();
    checksum = checksum + (rows.empty() ? 0 : rows.back().running);
  });
  // Serialised before the clock starts, so that only parsing and balancing are timed.
  std::string stored = state["journal"].dump();
  std::vector<json> loaded;  // freed after the timing: a page keeps what it loaded
  // Leaves out journalTotals, so this is not simply the first measurement with parsing added.
  double parsedTrialMs = medianMs(3, [&] {
    json& shop = loaded.emplace_back(json::object());
    shop["customAccounts"] = state["customAccounts"];
    shop["journal"] = parseJson(stored);
    checksum = checksum + accountBalances(shop).size();
  });
  loaded.clear();

  std::printf("page:   trial balance (accountBalances + journalTotals)  %8.1f ms (median of 7)\n", trialMs);
  std::printf("page:   ledgerRows of %s (%zu rows)                    %8.1f ms (median of 7)\n", kBusyAccount, rowCount,
              ledgerRowsMs);
  std::printf("page:   parse the stored journal (%3zu MB) + accountBalances %8.1f ms (median of 3)\n",
              stored.size() >> 20, parsedTrialMs);

  // The six statement subviews of the journal's last month, figures and markup.
  AccountsScreen screen;
  // The last entry is not back-dated and falls on day 364, which makes the period 2026-12.
  screen.statementPeriod = text(state["journal"].back(), "date").substr(0, 7);
  screen.comparisonPeriod = previousMonth(*screen.statementPeriod);
  using Renderer = std::vector<TitledCard> (*)(const json&, const AccountsScreen&);
  const std::pair<const char*, Renderer> statements[] = {
      {"Trial balance", renderTrialBalance},         {"Income statement", renderIncomeStatement},
      {"Balance sheet", renderBalanceSheet},         {"Cash flow", renderCashFlowStatement},
      {"Comparative", renderComparativeStatements}, {"Reconciliation", renderReconciliation}};
  for (const auto& [name, render] : statements) {
    double ms = medianMs(5, [&] {
      // Taking the size of each card's markup brings the building of the text into the measured
      // time.
      for (const TitledCard& card : render(state, screen)) checksum = checksum + card.card.str().size();
    });
    std::printf("page:   %-16s of %s                        %8.1f ms (median of 5)\n", name,
                screen.statementPeriod->c_str(), ms);
  }

  // The shell also returns a non-zero status when it cannot find the program. The page's figures
  // are already printed by then, but the run ends with 1 because nothing was compared.
  if (std::system("ledger --version > /dev/null 2>&1") != 0) {
    std::printf("ledger: not installed (Debian package `ledger`); no comparison made\n");
    return 1;
  }
  auto file = std::filesystem::temp_directory_path() / "tavoni-journal-bench.ledger";
  exportToLedger(state, file);
  std::string command = "ledger -f '" + file.string() + "' balance";
  // Each run starts a new process that reads and parses the whole file, so the closer comparison
  // is the second ratio, where the page parses its journal too.
  double ledgerMs = medianMs(3, [&] {
    if (std::system((command + " > /dev/null").c_str()) != 0) std::printf("ledger: the balance report failed\n");
  });
  std::printf("ledger: `ledger -f FILE balance` of the same journal   %8.1f ms (median of 3)\n", ledgerMs);
  std::printf("ratio ledger / page trial balance: %.1fx (above 1: the page is faster)\n", ledgerMs / trialMs);
  std::printf("ratio ledger / page parse + balances: %.1fx\n", ledgerMs / parsedTrialMs);

  LedgerBalance cash = ledgerBalance(state, kBusyAccount);
  std::string cashAccount = ledgerAccount(state, kBusyAccount);
  // Runs the report once more, this time to read its output, so the exported file must still exist
  // here. A difference shows only in the printed line; the exit status stays 0.
  std::printf("check, %s: page %s, ledger %s\n", cashAccount.c_str(), ledgerAmount(cash.balance).c_str(),
              ledgerReportAmount(command, cashAccount).c_str());
  std::filesystem::remove(file);
  return 0;
}
