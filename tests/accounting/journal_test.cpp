// The journal: the balance check and its tolerance, amounts in cents,
// posting and saving, a refusal that changes nothing, balances over older
// entries and branches (summed without drift), the chart-side balance of one
// account, and the ledger's running balance with its rounding and order.
#include <gtest/gtest.h>

#include "accounting/journal.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "tests/core/fake_shop_server.h"

namespace {

// One debit on cash and one credit on income, with a zero on the opposite sides. Differing
// arguments make an unbalanced entry.
json twoLines(json debit, json credit) {
  return json::array({{{"account", "1000"}, {"debit", debit}, {"credit", 0}},
                      {{"account", "4000"}, {"debit", 0}, {"credit", credit}}});
}

// The difference counts in both directions. In binary floating point 100 − 99.99 comes out
// slightly above 0.01, so comparing the raw difference with a cent would wrongly refuse that case.
TEST(JournalEntry, DebitsAndCreditsMayDifferByACentAtMost) {
  struct Case { const char* name; json lines; bool posts; };
  for (const auto& c : {
           Case{"equal", twoLines(100, 100), true},
           Case{"half a cent apart", twoLines(100, 99.995), true},
           Case{"exactly a cent apart", twoLines(100, 99.99), true},
           Case{"two cents apart", twoLines(100, 99.98), false},
           Case{"credits above debits", twoLines(99.98, 100), false},
           Case{"compound entry", json::array({{{"account", "1000"}, {"debit", 116}},
                                               {{"account", "4000"}, {"credit", 100}},
                                               {{"account", "2100"}, {"credit", 16}}}),
                true},
           Case{"absent amounts count zero", json::array({{{"account", "1000"}, {"debit", 50}}, {{"account", "4000"}}}),
                false},
           Case{"lines not a list", json{{"account", "1000"}}, false},
       }) {
    SCOPED_TRACE(c.name);
    // An amount left out counts as zero, so 50 against nothing is refused. Lines that are not a
    // list get the same refusal and message as unbalanced ones.
    Result<json> entry = journalEntry("2027-01-05T00:00:00.000Z", "LED-00001", c.lines, json::object(), "id-1");
    EXPECT_EQ(static_cast<bool>(entry), c.posts);
    if (!entry) {
      EXPECT_EQ(entry.error().message, "Unbalanced journal entry blocked");
    }
  }
}

// 765.0168 is stored as 765.02 on both sides. Metadata fields land beside the entry's own, and a
// date or id among them does not replace the one passed as an argument.
TEST(JournalEntry, RoundsEachAmountToCentsAndCopiesMetadataFlat) {
  json metadata = {{"source", "ledger"}, {"event", "LEDGER_ENTRY"}, {"description", "Float top-up"},
                   {"date", "not this"}, {"id", "not this either"}};
  Result<json> entry =
      journalEntry("2027-01-05T00:00:00.000Z", "LED-00001", twoLines(765.0168, 765.0168), metadata, "id-1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (json{{"date", "2027-01-05T00:00:00.000Z"}, {"ref", "LED-00001"}, {"lines", twoLines(765.02, 765.02)},
                          {"id", "id-1"}, {"source", "ledger"}, {"event", "LEDGER_ENTRY"},
                          {"description", "Float top-up"}}));
}

// Posting needs a page with a session and a server that accepts the save, and the page's start-up
// work is run to its end before a test begins.
struct PostJournalTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Accountant", ""});
    server.install(10);
    nativehost::runUntilIdle();
  }
  // Turns the asynchronous posting into a plain yes or no by starting the task and then moving the
  // clock three seconds on.
  bool posted(std::string ref, json lines, json metadata = json::object()) {
    // Left empty until the task has finished, so reading it at the end throws if the posting is
    // still waiting.
    std::optional<bool> result;
    // The lambda takes its data as parameters because they live in the coroutine's own frame.
    // Captures would belong to the temporary lambda object, which is gone once this statement ends
    // while the task may still be suspended. The result is passed by reference and outlives the
    // task's work here.
    spawn([](std::string r, json l, json m, std::optional<bool>& out) -> Task<void> {
      Result<void> done = co_await postJournal("2027-01-05T00:00:00.000Z", r, l, m);
      out = static_cast<bool>(done);
    }(std::move(ref), std::move(lines), std::move(metadata), result));
    nativehost::advance(3000);
    return result.value();
  }
  // Reads the copy the server holds, which shows whether a change really left the page.
  json savedJournal() { return parseJson(server.kv[{"abc", "tavoni:journal"}]); }
};

TEST_F(PostJournalTest, AppendsInPostingOrderWithDistinctIdsAndSaves) {
  // The credit of 99.995 is within the tolerance and rounds up to 100, so the stored entry
  // balances exactly.
  ASSERT_TRUE(posted("Invoice #1001 (POS-1)", twoLines(100, 99.995), {{"branchId", "B1"}}));
  ASSERT_TRUE(posted("Payment received from Wanjiru", twoLines(50, 50)));
  const json& journal = DB()["journal"];
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["ref"], "Invoice #1001 (POS-1)");
  EXPECT_EQ(journal[0]["branchId"], "B1");
  EXPECT_EQ(journal[0]["lines"], twoLines(100.0, 100.0));  // stored in cents
  EXPECT_EQ(journal[1]["ref"], "Payment received from Wanjiru");
  EXPECT_FALSE(text(journal[0], "id").empty());
  EXPECT_NE(journal[0]["id"], journal[1]["id"]);
  // The server's copy equals the page's journal, so posting does more than append in memory.
  EXPECT_EQ(savedJournal(), journal);
}

TEST_F(PostJournalTest, RefusalLogsAndChangesNothing) {
  ASSERT_TRUE(posted("LED-00001", twoLines(10, 10)));
  json before = DB()["journal"];
  // The number of writes is noted so that the test can tell a refusal that saved nothing from one
  // that saved the same journal again.
  int puts = server.kvPuts;

  EXPECT_FALSE(posted("LED-00002", twoLines(100, 99.98)));
  EXPECT_EQ(DB()["journal"], before);
  EXPECT_EQ(server.kvPuts, puts);
  EXPECT_EQ(savedJournal(), before);
  const auto& log = nativehost::logLines().back();
  EXPECT_EQ(log.level, host::LogLevel::Error);
  // The log line carries the reference and the lines as they were passed in, so a refused entry
  // can be identified although it is stored nowhere.
  EXPECT_EQ(log.text, "Unbalanced journal entry blocked: LED-00002 " + twoLines(100, 99.98).dump());

  // Balanced here but refused by the shop server: not posted, and undone.
  EXPECT_FALSE(posted("LED-00003", twoLines(2e12, 2e12)));
  // The amounts passed the balance check, so the entry was appended before the save failed; the
  // journal must be back to its single earlier entry.
  EXPECT_EQ(DB()["journal"], before);
}

// Three current entries on two branches and two older ones: one without a
// list of lines, one with a line that names no account.
json sampleState() {
  // The branch is stored under branchId in one entry and branch_id in the other, and both
  // spellings must count. The older entries name no branch. Debits come to 116 + 30 + 12 + 5 = 163
  // and credits to 116 + 30 + 5 = 151, the gap of 12 being the one-sided old entry.
  return {{"journal",
           json::array({
               {{"date", "2027-01-05T00:00:00.000Z"}, {"ref", "Invoice #1001"}, {"branchId", "B1"},
                {"lines", json::array({{{"account", "1000"}, {"debit", 116}, {"credit", 0}},
                                       {{"account", "4000"}, {"debit", 0}, {"credit", 100}},
                                       {{"account", "2100"}, {"debit", 0}, {"credit", 16}}})}},
               {{"date", "2027-01-06T00:00:00.000Z"}, {"ref", "Cashbook entry"}, {"branch_id", "B2"},
                {"lines", json::array({{{"account", "5450"}, {"debit", 30}}, {{"account", "1000"}, {"credit", 30}}})}},
               {{"date", "2026-12-01T00:00:00.000Z"}, {"ref", "Old"}, {"account", "6100"}, {"debit", 12}},
               {{"date", "2026-12-02T00:00:00.000Z"}, {"ref", "Old too"},
                {"lines", json::array({{{"debit", 5}}, {{"account", "4000"}, {"credit", 5}}})}},
           })}};
}

TEST(AccountBalances, EveryCatalogCodePlusEveryCodeOnACountedLine) {
  BalanceTable all = accountBalances(sampleState());
  // The chart supplies 35 codes, present even when nothing was posted to them, as 3000 shows
  // below. A line without an account is collected under UNMAPPED.
  EXPECT_EQ(all.size(), 35u + 3u);  // 5450, 6100 and UNMAPPED besides the chart
  struct Case { const char* code; double debit, credit; };
  for (auto c : {Case{"1000", 116, 30}, Case{"4000", 0, 105}, Case{"2100", 0, 16}, Case{"3000", 0, 0},
                 Case{"5450", 30, 0}, Case{"6100", 12, 0}, Case{"UNMAPPED", 5, 0}}) {
    SCOPED_TRACE(c.code);
    // Checked before the lookup because indexing a map adds a missing code with zeros, which would
    // hide its absence.
    ASSERT_TRUE(all.count(c.code));
    EXPECT_DOUBLE_EQ(all[c.code].debit, c.debit);
    EXPECT_DOUBLE_EQ(all[c.code].credit, c.credit);
  }
  // The codes are ordered as text, where digits come before letters, so the row for unmapped lines
  // ends the table.
  EXPECT_EQ(std::prev(all.end())->first, "UNMAPPED");
  DebitCredit totals = journalTotals(sampleState());
  EXPECT_DOUBLE_EQ(totals.debit, 163);
  EXPECT_DOUBLE_EQ(totals.credit, 151);
}

// Added as plain doubles, these five amounts give 0.7000000000000001. The comparisons are exact on
// purpose, so a sum that is not kept in cents fails here.
TEST(AccountBalances, SumsOfManyLinesStayInCents) {
  json journal = json::array();
  for (double amount : {0.1, 0.2, 0.1, 0.2, 0.1})
    journal.push_back({{"date", "2027-01-05T00:00:00.000Z"}, {"ref", "Sale"}, {"lines", twoLines(amount, amount)}});
  json state = {{"journal", journal}};
  EXPECT_EQ(accountBalances(state)["1000"].debit, 0.7);
  EXPECT_EQ(journalTotals(state).credit, 0.7);
  EXPECT_EQ(ledgerBalance(state, "4000").balance, 0.7);
}

// Entries without a branch are counted under ALL alone: B1 has 116 and B2 has 30, and the
// remaining 17 of the 163 come from the two older entries. Code 5450 is outside the chart, so it
// appears only when a counted line uses it.
TEST(AccountBalances, BranchFilterCountsOnlyThatBranchsEntries) {
  struct Case { const char* branch; double cashDebit, cashCredit; bool has5450; double totalDebit; };
  for (auto c : {Case{"B1", 116, 0, false, 116}, Case{"B2", 0, 30, true, 30}, Case{"B3", 0, 0, false, 0},
                 Case{"ALL", 116, 30, true, 163}}) {
    SCOPED_TRACE(c.branch);
    BalanceTable table = accountBalances(sampleState(), c.branch);
    EXPECT_DOUBLE_EQ(table["1000"].debit, c.cashDebit);
    EXPECT_DOUBLE_EQ(table["1000"].credit, c.cashCredit);
    EXPECT_EQ(table.count("5450") == 1, c.has5450);
    EXPECT_DOUBLE_EQ(journalTotals(sampleState(), c.branch).debit, c.totalDebit);
  }
}

// A code outside the chart is read from the credit side here, so the 12 debited to 6100 gives −12.
// The code is matched exactly: " 1000" with its leading space finds nothing.
TEST(LedgerBalance, TotalsEveryBranchOnTheNormalSide) {
  struct Case { const char* code; double debit, credit, balance; };
  for (auto c : {Case{"1000", 116, 30, 86}, Case{"4000", 0, 105, 105}, Case{"6100", 12, 0, -12},
                 Case{"UNMAPPED", 5, 0, -5}, Case{" 1000", 0, 0, 0}}) {
    SCOPED_TRACE(c.code);
    LedgerBalance balance = ledgerBalance(sampleState(), c.code);
    EXPECT_DOUBLE_EQ(balance.debit, c.debit);
    EXPECT_DOUBLE_EQ(balance.credit, c.credit);
    EXPECT_DOUBLE_EQ(balance.balance, c.balance);
  }
}

// The custom record makes 6100 a credit account, which would give −12. The result is 12 because
// the built-in chart does not know the code, and an unknown code reads debit minus credit.
TEST(AccountBalance, TakesItsSideFromTheBuiltInChartAloneOverEveryBranch) {
  json state = sampleState();
  state["customAccounts"] = json::array({{{"code", "6100"}, {"name", "Deposits held"}, {"type", "Liability"},
                                          {"normal", "credit"}}});
  // Half a cent is rounded up, 40.005 to 40.01. The contra-asset 1210 goes by its type and not by
  // its normal side, so a credit makes it negative.
  state["journal"].push_back({{"date", "2027-01-07T00:00:00.000Z"}, {"ref", "Dep"},
                              {"lines", json::array({{{"account", "5500"}, {"debit", 40.005}},
                                                     {{"account", "1210"}, {"credit", 40.005}}})}});
  struct Case { const char* name; const char* code; double balance; };
  for (auto c : {Case{"an asset, both branches", "1000", 86}, Case{"income", "4000", 105},
                 Case{"an expense, in cents", "5500", 40.01}, Case{"the contra-asset is still an asset", "1210", -40.01},
                 Case{"a code only a custom record knows", "6100", 12}, Case{"a code nobody knows", "9999", 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(accountBalance(state, c.code), c.balance);
  }
}

// The running balance is worked out in posting order and only then are the rows sorted by date, so
// a back-dated row can show a higher balance than the rows after it.
TEST(LedgerRows, RunningBalanceRoundsEachStepInPostingOrderThenRowsFollowTheDate) {
  auto entry = [](const char* date, const char* ref, json lines) {
    return json{{"date", date}, {"ref", ref}, {"event", "LEDGER_ENTRY"}, {"lines", std::move(lines)}};
  };
  json state = {{"journal", json::array({
                               entry("2027-01-10", "P1", twoLines(10.005, 10.005)),
                               entry("2027-01-12", "P2", json::array({{{"account", "1000"}, {"credit", 0.004}},
                                                                      {{"account", "5400"}, {"debit", 0.004}}})),
                               // Back-dated, and on 1000 twice: only its first line makes the row.
                               entry("2027-01-03", "P3", json::array({{{"account", "1000"}, {"debit", 5}},
                                                                      {{"account", "1000"}, {"debit", 7}},
                                                                      {{"account", "3000"}, {"credit", 12}}})),
                               entry("2027-01-04", "P4", json::array({{{"account", "5400"}, {"debit", 1}},
                                                                      {{"account", "2200"}, {"credit", 1}}})),
                               entry("2027-01-10", "P5", twoLines(1, 1)),
                           })}};
  // The steps on 1000 are P1 10.005, rounded to 10.01; P2 10.006, again 10.01; P3 15.01; and P5
  // 16.01. P4 does not touch the account. Sorting moves P3 to the front, and P1 stays before P5,
  // which has the same date but was posted later.
  std::vector<LedgerRow> rows = ledgerRows(state, "1000");
  std::vector<std::tuple<std::string, double, double, double>> seen;
  for (const auto& row : rows) seen.emplace_back(row.ref, row.debit, row.credit, row.running);
  // Unrounded the running balance would end at 16.001 and show 16.00.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, double, double, double>>{
                      {"P3", 5, 0, 15.01}, {"P1", 10.005, 0, 10.01}, {"P5", 1, 0, 16.01}, {"P2", 0, 0.004, 10.01}}));
  EXPECT_EQ(rows[0].date, "2027-01-03");
  EXPECT_EQ(rows[0].description, "LEDGER_ENTRY");

  std::vector<LedgerRow> revenue = ledgerRows(state, "4000");
  ASSERT_EQ(revenue.size(), 2u);
  EXPECT_EQ(revenue[0].running, 10.01);  // credit-normal: credits raise it
  EXPECT_EQ(revenue[1].running, 11.01);
  // An account without postings gives no rows at all, not a row of zeros.
  EXPECT_TRUE(ledgerRows(state, "1999").empty());
}

// Three entries cover the choices in turn: a typed description wins over the event, the event
// stands in when there is none, and with neither the text is empty.
TEST(LedgerRows, DescriptionIsTheTypedTextElseTheEvent) {
  json state = {{"journal", json::array({
                               {{"date", "2027-01-03"}, {"ref", "L1"}, {"event", "LEDGER_ENTRY"},
                                {"description", "Float for the till"}, {"lines", twoLines(5, 5)}},
                               {{"date", "2027-01-04"}, {"ref", "G1"}, {"event", "GRN_ACCEPTED"},
                                {"lines", twoLines(1, 1)}},
                               {{"date", "2027-01-05"}, {"ref", "S1"}, {"lines", twoLines(1, 1)}},
                           })}};
  std::vector<std::string> descriptions;
  for (const auto& row : ledgerRows(state, "1000")) descriptions.push_back(row.description);
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Float for the till", "GRN_ACCEPTED", ""}));
}

}  // namespace
