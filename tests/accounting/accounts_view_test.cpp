// The Accounts workspace: the account and ledger entry forms with their
// refusals, the ledger counter, the role gates, posting a ledger entry
// through the dialog, the chart list and the unmapped accounts, the paged
// journal and ledger lists, and the Dr/Cr export and print.
#include <gtest/gtest.h>

#include "accounting/accounts_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/text.h"
#include "tests/accounting/accounts_page.h"
#include "tests/core/text_checks.h"

namespace {

// Exercises the Accounts workspace from its pure functions up to its page actions. The first tests
// pass JSON state and an AccountsScreen straight to form readers, renderers and exporters and look
// for fragments of the returned markup or text. The later ones use a fixture with a fake shop
// server: they sign in a role, dispatch an action by name, then compare the dialog, the in-memory
// DB and what reached the server. The small builders at the top make journal entries for both
// kinds. Expected figures depend on the built-in chart, for instance 1000 as Cash on hand and 5100
// as Rent.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search moves on by the length of the match, so matches do not overlap and the part looked
  // for must not be empty.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Joins titles and bodies in card order, so a test can also compare positions in the result to
// check the order of cards.
std::string markup(const std::vector<TitledCard>& cards) {
  std::string all;
  for (const auto& card : cards) all += card.title + "\n" + card.card.str() + "\n";
  return all;
}

// Fields in extra are laid over the basic ones, which is how tests add a branch, an event or
// another top-level field.
json entry(const std::string& date, const std::string& ref, json lines, json extra = json::object()) {
  json made = {{"date", date}, {"ref", ref}, {"lines", std::move(lines)}};
  made.update(extra);
  return made;
}

// Two balanced lines, the debit first. Each line states its other side as 0, so tests can also
// check how a zero is shown.
json pair(const char* debit, const char* credit, double amount) {
  return json::array({{{"account", debit}, {"debit", amount}, {"credit", 0}},
                      {{"account", credit}, {"debit", 0}, {"credit", amount}}});
}

// --- Forms -------------------------------------------------------------------

TEST(LedgerNumber, CountsFromTheSettingsPaddedToFiveDigits) {
  // Five digits are a minimum width, not a limit: 42 is padded to 00042 while 123456 is written in
  // full.
  struct Case { const char* name; json settings; const char* expected; };
  for (const auto& c : {
           Case{"unset starts at one", json::object(), "LED-00001"},
           Case{"below one starts at one", {{"nextLedgerNo", 0}}, "LED-00001"},
           Case{"stored as text", {{"nextLedgerNo", "42"}}, "LED-00042"},
           Case{"past five digits", {{"nextLedgerNo", 123456}}, "LED-123456"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ledgerNumber(c.settings), c.expected);
  }
}

TEST(LedgerEntryForm, FillsDefaultsAndRoundsTheAmount) {
  json settings = {{"nextLedgerNo", 7}};
  // A reference holding just a blank counts as not given, so the number is taken from the counter.
  json form = {{"date", "2026-12-30"}, {"ref", " "}, {"description", ""}, {"debit", "5100"}, {"credit", "1000"},
               {"amount", "250.455"}};
  // The last argument is today's date, used when the form's own date cannot be read.
  Result<LedgerEntryDraft> draft = ledgerEntryFromForm(form, settings, "2027-01-01");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->date, "2026-12-30T00:00:00.000Z");
  EXPECT_EQ(draft->ref, "LED-00007");
  // Tells the caller that the reference came from the counter, which then has to move on; a typed
  // reference leaves it false.
  EXPECT_TRUE(draft->numbered);
  EXPECT_EQ(draft->description, "Ledger entry");
  EXPECT_DOUBLE_EQ(draft->amount, 250.46);

  // Only these three fields change; the accounts and the amount stay as they were above.
  form.update({{"ref", "RENT-JAN"}, {"description", "January rent"}, {"date", "soon"}});
  draft = ledgerEntryFromForm(form, settings, "2027-01-01");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->ref, "RENT-JAN");
  EXPECT_FALSE(draft->numbered);
  EXPECT_EQ(draft->description, "January rent");
  EXPECT_EQ(draft->date, "2027-01-01T00:00:00.000Z");  // a date that is not a day falls back to today
}

// The amount is judged after rounding to cents: 0.004 becomes 0.00 and is refused like a plain
// zero. One message covers all these cases, so the form need not say which field was wrong.
TEST(LedgerEntryForm, RefusesMissingOrEqualAccountsAndAmountsNotAboveZero) {
  struct Case { const char* name; json form; };
  for (const auto& c : {
           Case{"same account both sides", {{"debit", "5100"}, {"credit", "5100"}, {"amount", "10"}}},
           Case{"no credit account", {{"debit", "5100"}, {"credit", ""}, {"amount", "10"}}},
           Case{"no debit account", {{"credit", "1000"}, {"amount", "10"}}},
           Case{"zero", {{"debit", "5100"}, {"credit", "1000"}, {"amount", "0"}}},
           Case{"rounds to zero", {{"debit", "5100"}, {"credit", "1000"}, {"amount", "0.004"}}},
           Case{"negative", {{"debit", "5100"}, {"credit", "1000"}, {"amount", "-5"}}},
           Case{"not a number", {{"debit", "5100"}, {"credit", "1000"}, {"amount", "ten"}}},
       }) {
    SCOPED_TRACE(c.name);
    Result<LedgerEntryDraft> draft = ledgerEntryFromForm(c.form, json::object(), "2027-01-01");
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().message, "Choose different debit and credit accounts and enter a positive amount.");
  }
}

// Both account forms share the rules for codes and differ in the wording of the refusal and in the
// fields they add, so each case is run through both.
TEST(AccountForms, CodeIsNormalisedAndMustBeFourToSixDigitsFromOneToFive) {
  json state = {{"customAccounts", json::array({{{"code", "5450"}, {"name", "Staff welfare"}}})},
                {"activeCoaAccounts", json::array({{{"code", "4500"}, {"name", "Server only"}}})}};
  const char* badCustom = "Enter a 4–6 digit account code beginning with 1, 2, 3, 4, or 5 and an account name.";
  const char* badLedger = "Use a 4–6 digit code beginning with 1–5 and enter a ledger name.";
  // An empty expected value means the form is refused, "exists" means the code is taken, and
  // anything else is the normalised code to be stored.
  struct Case { const char* name; const char* code; const char* accountName; std::string expected; };
  for (const auto& c : {
           Case{"spaces removed", " 5 460 ", "Fuel", "5460"},
           Case{"six digits", "123456", "Fixtures", "123456"},
           Case{"leading zero", "0450", "x", ""},
           Case{"first digit above five", "6450", "x", ""},
           Case{"three digits", "545", "x", ""},
           Case{"seven digits", "1234567", "x", ""},
           Case{"a letter", "54a0", "x", ""},
           Case{"no name", "5470", "  ", ""},
           Case{"built-in code", "1000", "Till", "exists"},
           Case{"custom code typed with a space", "54 50", "Welfare", "exists"},
           Case{"server code", "4500", "x", "exists"},
       }) {
    SCOPED_TRACE(c.name);
    // The code is compared after its blanks are removed, so "54 50" collides with the stored 5450.
    // Built-in, custom and server charts all count as taken.
    json form = {{"code", c.code}, {"name", c.accountName}, {"type", "Expense"}, {"normal", "credit"}};
    Result<json> custom = customAccountFromForm(form, state);
    Result<json> ledger = ledgerAccountFromForm(form, state, "2027-01-01T09:00:00.000Z", "amina");
    if (c.expected.empty()) {
      ASSERT_FALSE(custom);
      EXPECT_EQ(custom.error().message, badCustom);
      EXPECT_EQ(ledger.error().message, badLedger);
    } else if (c.expected == "exists") {
      ASSERT_FALSE(custom);
      EXPECT_EQ(custom.error().message, "That account code already exists.");
      EXPECT_EQ(ledger.error().message, "That account code already exists.");
    } else {
      ASSERT_TRUE(custom);
      // The whole record is compared, so a field added to or lost from a custom account shows up
      // here. The name is stored trimmed.
      EXPECT_EQ(*custom, (json{{"code", c.expected}, {"name", trim(c.accountName)}, {"type", "Expense"},
                               {"normal", "credit"}}));
      ASSERT_TRUE(ledger);
      // A ledger account is also marked as such and stamped with the time and user handed in by
      // the caller.
      EXPECT_EQ((*ledger)["ledger"], true);
      EXPECT_EQ((*ledger)["createdBy"], "amina");
      EXPECT_EQ((*ledger)["createdAt"], "2027-01-01T09:00:00.000Z");
    }
  }
}

// --- Chart and unmapped accounts -----------------------------------------------

json chartState() {
  // Each record sets up one merge case: 1000 is in all three charts, 2500 is in the custom and
  // server charts with no type from the server, and 5450 is custom with blanks in its code. The
  // journal adds two accounts that no chart knows, 6100 and a line without any, next to the known
  // 5450.
  return {{"customAccounts", json::array({{{"code", " 54 50"}, {"name", "Staff welfare"}, {"type", "Expense"},
                                           {"normal", "debit"}},
                                          // As the sign-in merge copies the server's chart.
                                          {{"code", "1000"}, {"name", "Cash on hand"}, {"account_type", "Asset"},
                                           {"normal_balance", "debit"}},
                                          {{"code", "2500"}, {"name", "Deposits held"}, {"account_type", "Liability"},
                                           {"normal_balance", "credit"}}})},
          {"activeCoaAccounts", json::array({{{"code", "1000"}, {"name", "Till cash"}, {"account_type", "Asset"},
                                              {"normal_balance", "debit"}},
                                             {{"code", "2500"}, {"name", "Customer deposits"}}})},
          {"journal", json::array({entry("2027-01-02T00:00:00.000Z", "A", pair("6100", "1000", 12)),
                                   entry("2027-01-03T00:00:00.000Z", "B",
                                         json::array({{{"debit", 5}}, {{"account", "4000"}, {"credit", 5}}})),
                                   entry("2027-01-04T00:00:00.000Z", "C", pair("5450", "1000", 3))})}};
}

// Being in customAccounts is not enough for the Custom mark: 1000 is there too but belongs to the
// built-in chart, so its expected text ends right after the side.
TEST(ChartOfAccounts, ListsTheMergedCatalogByTypeWithSidesAndMarksOnlyCodesBeyondTheBuiltInChartCustom) {
  std::string chart = markup(renderChartOfAccounts(chartState(), AccountsScreen{}));
  // The server's name shows in the chart list, though statements keep "Cash on hand".
  EXPECT_TRUE(contains(chart, "1000 · Till cash</span><span class=\"muted small\"> Normal Debit</span>"));
  // Both the custom and the built-in record carry this name, so finding it would mean the server's
  // name had not won.
  EXPECT_FALSE(contains(chart, "Cash on hand"));
  EXPECT_TRUE(contains(chart, "1210 · Accumulated depreciation</span><span class=\"muted small\"> Normal Credit<"));
  EXPECT_TRUE(contains(chart, "5450 · Staff welfare</span><span class=\"muted small\"> Normal Debit · Custom<"));
  // A server account over a custom one keeps the custom type and side.
  EXPECT_TRUE(contains(chart, "2500 · Customer deposits</span><span class=\"muted small\"> Normal Credit · Custom<"));
  auto liabilities = chart.find("Liability accounts"), equity = chart.find("Equity accounts");
  auto deposits = chart.find("2500 · ");
  // Cards are joined in order, so an account listed under Liability lies between that heading and
  // the Equity one.
  EXPECT_TRUE(liabilities < deposits && deposits < equity);
  EXPECT_TRUE(contains(chart, "Add custom account"));
}

TEST(UnmappedAccounts, ListsCodesNoChartNamesWithTheirTotals) {
  auto unmapped = unmappedAccounts(chartState());
  // Entry A gives 6100 a debit of 12 and entry B gives the line without an account a debit of 5.
  // Entry C adds nothing, because the custom chart names 5450 once its blanks are removed.
  ASSERT_EQ(unmapped.size(), 2u);
  EXPECT_EQ(unmapped[0].code, "6100");
  EXPECT_EQ(unmapped[0].name, "Unmapped account 6100");
  EXPECT_DOUBLE_EQ(unmapped[0].debit, 12);
  EXPECT_EQ(unmapped[1].code, "UNMAPPED");
  EXPECT_DOUBLE_EQ(unmapped[1].debit, 5);

  std::string chart = markup(renderChartOfAccounts(chartState(), AccountsScreen{}));
  EXPECT_TRUE(contains(chart, "<td>6100</td><td>Unmapped account 6100</td><td class=\"amount\">KSh 12</td>"));
  // With no journal there is nothing unmapped, and the section is left out rather than shown
  // empty.
  EXPECT_FALSE(contains(markup(renderChartOfAccounts(json::object(), AccountsScreen{})), "Unmapped accounts"));
}

// --- Paged lists ---------------------------------------------------------------

TEST(JournalList, NewestFirstPagedAndFilteredByBranch) {
  json state = {{"journal", json::array()}};
  // All 45 entries share one date, so newest first has to come from posting order. The "#" closes
  // each number, so that a search for REF-4# cannot match REF-44#. Odd numbers go to branch B1 and
  // even ones to B2.
  for (int i = 1; i <= 45; ++i)
    state["journal"].push_back(entry("2027-01-05T00:00:00.000Z", "REF-" + std::to_string(i) + "#",
                                     pair("1000", "4000", i), {{"branchId", i % 2 ? "B1" : "B2"}}));
  AccountsScreen screen;
  std::string all = markup(renderJournal(state, screen));
  // A new screen shows 40 entries, REF-45 down to REF-6, which makes REF-5 the first one left out.
  EXPECT_EQ(occurrences(all, "journal-entry"), 40u);
  EXPECT_LT(all.find("REF-45#"), all.find("REF-44#"));
  EXPECT_FALSE(contains(all, "REF-5#"));
  EXPECT_TRUE(contains(all, "data-action=\"journal-more\""));
  EXPECT_TRUE(contains(all, "<td>Cash on hand</td><td class=\"amount\">Dr KSh 45</td>"));
  EXPECT_TRUE(contains(all, "<td>Sales revenue</td><td class=\"amount\">Cr KSh 45</td>"));

  // Two pages of 40 cover all 45 entries, so the button for more goes away.
  screen.journalShown = 80;
  all = markup(renderJournal(state, screen));
  EXPECT_EQ(occurrences(all, "journal-entry"), 45u);
  EXPECT_FALSE(contains(all, "journal-more"));

  screen.branch = "B2";
  std::string branch = markup(renderJournal(state, screen));
  // The even numbers from 2 to 44 make 22 entries; the filter is applied on top of the raised page
  // limit.
  EXPECT_EQ(occurrences(branch, "journal-entry"), 22u);
  EXPECT_FALSE(contains(branch, "REF-45#"));

  EXPECT_TRUE(contains(markup(renderJournal(json::object(), AccountsScreen{})), "No journal entries yet."));
}

TEST(AccountsDates, JournalAndReportShowTheShopsLocalDateAndTimeLedgersItsDay) {
  // Nairobi is three hours ahead of UTC, so 21:01 on the 13th is 00:01 on the 14th. An instant
  // this close to midnight shows a missing conversion as a wrong day, not just a wrong hour.
  json state = {{"settings", {{"timeZone", "Africa/Nairobi"}}},
                {"journal", json::array({entry("2026-12-13T21:01:26.024Z", "R1", pair("5100", "1000", 2))})}};
  AccountsScreen screen;
  screen.ledger = "5100";
  // The attribute keeps the stored UTC instant while the visible text is in the shop's time.
  EXPECT_TRUE(contains(markup(renderJournal(state, screen)),
                       "<time datetime=\"2026-12-13T21:01:26.024Z\">2026-12-14 00:01</time>"));
  EXPECT_TRUE(contains(markup(renderLedgersMarkup(state, screen)), "<td>2026-12-14</td><td>R1</td>"));
  EXPECT_TRUE(contains(drCrReportDocument(state), "<td>2026-12-14 00:01</td><td>R1</td>"));
}

TEST(LedgersView, ShowsTheLatestRowsOfTheChosenLedgerAndItsFigures) {
  json state = {{"journal", json::array()}};
  // Each entry debits Rent by 2, so the ledger totals 205 × 2 = 410.
  for (int i = 1; i <= 205; ++i)
    state["journal"].push_back(entry("2027-01-05T00:00:00.000Z", "R" + std::to_string(i) + "#", pair("5100", "1000", 2)));
  AccountsScreen screen;
  std::string view = markup(renderLedgersMarkup(state, screen));
  EXPECT_TRUE(contains(view, "5000 · Cost of goods sold"));  // the first Expense account by default
  // All postings are on 5100 and 1000, so the ledger opened by default is empty.
  EXPECT_TRUE(contains(view, "No journal entries in this ledger yet."));

  screen.ledger = "5100";
  view = markup(renderLedgersMarkup(state, screen));
  EXPECT_TRUE(contains(view, "5100 · Rent"));
  EXPECT_TRUE(contains(view, "<option value=\"5100\" selected=\"\">5100 - Rent</option>"));
  EXPECT_TRUE(contains(view, "Showing the latest 200 of 205 entries."));
  // The latest 200 of 205 rows are R6 to R205, so these two checks pin the cut from both sides.
  EXPECT_FALSE(contains(view, ">R5#<"));
  EXPECT_TRUE(contains(view, ">R6#<"));
  // The running balance counts the hidden rows as well: the last row reads 410, where adding up
  // just the 200 visible rows would give 400.
  EXPECT_TRUE(contains(view, "<td>R205#</td><td></td><td class=\"amount\">KSh 2</td><td class=\"amount\"></td>"
                             "<td class=\"amount\">KSh 410</td>"));
  EXPECT_TRUE(contains(view, "Debit total</span> <strong>KSh 410</strong>"));
  EXPECT_TRUE(contains(view, "Running balance</span> <strong>KSh 410</strong>"));
  // The side of the balance is written beside the amount, here debit because the ledger has debits
  // alone.
  EXPECT_TRUE(contains(view, "<strong>Debit</strong>"));
}

TEST(AccountsSubviews, RetiredExpensesKeyOpensLedgersAndLaterViewsShowAPlaceholder) {
  // The old key is mapped to a present subview, a known key maps to itself, and an unknown one
  // gives an empty string.
  EXPECT_EQ(accountsSubviewFor("expenses"), "ledgers");
  EXPECT_EQ(accountsSubviewFor("vat"), "vat");
  EXPECT_EQ(accountsSubviewFor("nonsense"), "");

  nativehost::reset();
  AccountsScreen screen;
  std::string frame = accountsMarkup(json::object(), screen).str();
  EXPECT_TRUE(contains(frame, "No journal entries yet.")) << "the workspace opens on a subview that is built";
  // The key "ledger" is the journal subview; the ledgers with their running balances use the key
  // "ledgers". The two are easy to confuse.
  EXPECT_TRUE(contains(frame, "class=\"subview-button active\" aria-pressed=\"true\" data-action=\"accounts-subview\" "
                              "data-subview=\"ledger\""));
  // Without a branch context there is nothing to choose from, so the branch picker is left out.
  EXPECT_FALSE(contains(frame, "Report branch"));
  screen.subview = "payables";
  frame = accountsMarkup(json::object(), screen).str();
  EXPECT_TRUE(contains(frame, "No procurement documents are currently waiting for approval."));

  // With branches enabled each becomes an option whose value is its id and whose label joins name
  // and code.
  json branches = {{"branchContext", {{"enabled", true},
                                      {"branches", json::array({{{"id", "B1"}, {"branch_name", "Town"},
                                                                 {"branch_code", "TWN"}}})}}}};
  EXPECT_TRUE(contains(accountsMarkup(branches, screen).str(), "<option value=\"B1\">Town · TWN</option>"));
}

// --- Export and print ------------------------------------------------------------

TEST(DrCrExport, OneQuotedRowPerLineInPostingOrder) {
  // An empty journal still gives the header row, with no line break after it; rows are separated
  // by breaks, not ended by them.
  EXPECT_EQ(drCrCsv(json::object()), "Date,Reference,Description,Account,AccountName,Dr,Cr");
  // The second entry has an earlier date than the first and must stay second, since rows follow
  // posting order. It also has no lines and is exported as its own single line.
  json state = {{"journal", json::array({
                    entry("2027-01-05T00:00:00.000Z", "Invoice \"7\"", pair("1000", "4000", 99.995),
                          {{"event", "SALE"}, {"branchId", "B2"}}),
                    {{"date", "2026-12-01T00:00:00.000Z"}, {"ref", "Old"}, {"account", "6100"}, {"debit", 12}},
                    entry("2027-01-06T00:00:00.000Z", "X", json::array({{{"credit", 0.1}}})),
                })}};
  // Amounts are written as stored, so 99.995 is not rounded to cents. Quotes inside a text are
  // doubled, the event serves as description, and an account without a name repeats its code
  // instead of reading "Unmapped account 6100".
  EXPECT_EQ(drCrCsv(state),
            "Date,Reference,Description,Account,AccountName,Dr,Cr\n"
            "\"2027-01-05T00:00:00.000Z\",\"Invoice \"\"7\"\"\",\"SALE\",\"1000\",\"Cash on hand\",\"99.995\",\"0\"\n"
            "\"2027-01-05T00:00:00.000Z\",\"Invoice \"\"7\"\"\",\"SALE\",\"4000\",\"Sales revenue\",\"0\",\"99.995\"\n"
            "\"2026-12-01T00:00:00.000Z\",\"Old\",\"\",\"6100\",\"6100\",\"12\",\"0\"\n"
            "\"2027-01-06T00:00:00.000Z\",\"X\",\"\",\"UNMAPPED\",\"UNMAPPED\",\"0\",\"0.1\"");
}

// A cell whose first character is =, +, -, @, a tab or a carriage return gets a leading
// apostrophe, which makes a spreadsheet take it as text. The same sign further inside, as in A=1,
// changes nothing.
TEST(DrCrExport, TextThatASpreadsheetWouldRunIsWrittenAsText) {
  struct Case { const char* name; const char* ref; const char* cell; };
  for (const auto& c : {Case{"a formula", "=HYPERLINK(\"http://x\",\"y\")",
                             "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
                        Case{"a plus", "+254700", "\"'+254700\""}, Case{"a minus", "-2+3", "\"'-2+3\""},
                        Case{"an at", "@SUM(A1)", "\"'@SUM(A1)\""}, Case{"a tab", "\t=1", "\"'\t=1\""},
                        Case{"a carriage return", "\r=1", "\"'\r=1\""},
                        Case{"a sign inside is harmless", "A=1", "\"A=1\""}}) {
    SCOPED_TRACE(c.name);
    // The text is used as both reference and event, so one row checks the two columns that carry
    // free text.
    json state = {{"journal", json::array({entry("2027-01-05T00:00:00.000Z", c.ref, pair("1000", "4000", 5),
                                                 {{"event", c.ref}})})}};
    std::string csv = drCrCsv(state);
    EXPECT_TRUE(contains(csv, std::string("\"2027-01-05T00:00:00.000Z\",") + c.cell + "," + c.cell + ",\"1000\""))
        << csv;
  }
  // A negative amount also begins with a minus but must not get the apostrophe, or the spreadsheet
  // could no longer add it up.
  json negative = {{"journal", json::array({entry("2027-01-05T00:00:00.000Z", "R", pair("1000", "4000", -5))})}};
  EXPECT_TRUE(contains(drCrCsv(negative), "\"Cash on hand\",\"-5\",\"0\"")) << "amounts stay numbers";
}

TEST(DrCrExport, WorkbookRowsKeepAmountsAsNumbers) {
  json state = {{"journal", json::array({entry("2027-01-05T00:00:00.000Z", "=R1", pair("1000", "4000", 99.5),
                                               {{"event", "SALE"}})})}};
  // Rows for the workbook hold typed values, so "=R1" stays as it is without the apostrophe of the
  // CSV form, and amounts are numbers without quotes.
  EXPECT_EQ(drCrRows(state),
            json::parse(R"([["Date","Reference","Description","Account","AccountName","Dr","Cr"],
                            ["2027-01-05T00:00:00.000Z","=R1","SALE","1000","Cash on hand",99.5,0],
                            ["2027-01-05T00:00:00.000Z","=R1","SALE","4000","Sales revenue",0,99.5]])"));
}

TEST(DrCrReport, NamesAccountsAndLeavesZeroBlank) {
  json state = {{"settings", {{"shopName", "Duka <1>"}}},
                {"customAccounts", json::array({{{"code", "5460"}, {"name", "Staff welfare"}, {"type", "Expense"}}})},
                {"journal", json::array({entry("2027-01-05T00:00:00.000Z", "R1", pair("1000", "5450", 1234.5)),
                                         entry("2027-01-05T00:00:00.000Z", "R2", pair("5460", "1000", 7))})}};
  // In this state 5460 has a custom name while 5450 is in no chart, which sets a named account
  // against one printed by its code.
  std::string document = drCrReportDocument(state);
  EXPECT_TRUE(contains(document, "<title>Accounts Dr/Cr Report</title>"));
  // The shop's name is free text and has to be escaped before it goes into the markup.
  EXPECT_TRUE(contains(document, "<h1>Duka &lt;1&gt;</h1><h2>Accounts Dr/Cr Journal</h2>"));
  EXPECT_TRUE(contains(document, "<td>R1</td><td>Cash on hand</td><td class=\"amount\">KSh 1,234.5</td>"
                                 "<td class=\"amount\"></td>"));
  EXPECT_TRUE(contains(document, "<td>5450</td><td class=\"amount\"></td><td class=\"amount\">KSh 1,234.5</td>"))
      << "a code no chart knows prints as itself";
  EXPECT_TRUE(contains(document, "<td>R2</td><td>Staff welfare</td><td class=\"amount\">KSh 7</td>"));
  // A shop without a stored name prints under the product's name.
  EXPECT_TRUE(contains(drCrReportDocument(json::object()), "<h1>Tavoni POS</h1>"));
}

// --- Handlers: role gates and posting -------------------------------------------

struct AccountsActionsTest : AccountsPageTest {
  void SetUp() override {
    // The base set-up loads the fresh page and installs the fake server, so it runs before these
    // fields are laid on the page's state.
    AccountsPageTest::SetUp();
    DB()["customAccounts"] = json::array();
    DB()["settings"] = {{"nextLedgerNo", 1}};
  }
  // A valid entry of 1500 from 5100 to 1000 with an empty description; an empty ref asks for a
  // number from the counter.
  static json entryForm(const char* ref) {
    return {{"date", "2026-12-31"}, {"ref", ref}, {"description", ""}, {"debit", "5100"}, {"credit", "1000"},
            {"amount", "1500"}};
  }
};

TEST_F(AccountsActionsTest, OnlyAdminAndAccountantMayOpenOrSubmitTheLedgerForms) {
  struct Case { const char* role; bool allowed; };
  for (auto c : {Case{"Admin", true}, Case{"Accountant", true}, Case{"Cashier", false}, Case{"Manager", false},
                 Case{"Payment Authorizer", false}}) {
    SCOPED_TRACE(c.role);
    signIn(c.role);
    act("click", "ledger-entry-open", json::object());
    // Both the form and the refusal appear in modalRoot, so one read serves both checks, and
    // exactly one of the two texts must be there.
    std::string dialog = nativehost::html("modalRoot");
    EXPECT_EQ(contains(dialog, "Post ledger entry"), c.allowed);
    EXPECT_EQ(contains(dialog, "Only Admin or Accountant can post ledger entries."), !c.allowed);

    act("click", "ledger-account-open", json::object());
    dialog = nativehost::html("modalRoot");
    EXPECT_EQ(contains(dialog, "Add ledger account"), c.allowed);
    EXPECT_EQ(contains(dialog, "Only Admin or Accountant can add ledger accounts."), !c.allowed);
    // Leaves no dialog behind whose text could satisfy the checks for the next role.
    closeModal();
  }
  // A submit that skips the dialog is refused just the same, and nothing is written.
  signIn("Cashier");
  // No dialog is open at this point, so the test puts an empty error element in place for the
  // refusal to be written to.
  host::setHtml("dialogError", "");
  act("submit", "ledger-entry-save", json::object(), entryForm(""));
  EXPECT_EQ(nativehost::html("dialogError"), "Only Admin or Accountant can post ledger entries.");
  EXPECT_TRUE(DB()["journal"].empty());
  // Counts saves that reached the server. Zero covers the whole test, so opening the forms must
  // not save anything either.
  EXPECT_EQ(server.kvPuts, 0);
}

TEST_F(AccountsActionsTest, AccountantPostsABalancedEntryNumberedFromTheCounter) {
  signIn("Accountant");
  // With 5100 chosen in the ledgers subview, the form opens with that debit account selected, and
  // the posted entry shows up in the view checked below.
  accountsScreen().subview = "ledgers";
  accountsScreen().ledger = "5100";
  act("click", "ledger-entry-open", json::object());
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "<option value=\"5100\" selected=\"\">5100 - Rent</option>"));

  act("submit", "ledger-entry-save", json::object(), entryForm(""));
  ASSERT_EQ(DB()["journal"].size(), 1u);
  json posted = DB()["journal"][0];
  // The id is taken out so that the rest of the entry can be compared as a whole.
  posted.erase("id");
  EXPECT_EQ(posted, (json{{"date", "2026-12-31T00:00:00.000Z"}, {"ref", "LED-00001"}, {"lines", pair("5100", "1000", 1500)},
                          {"source", "ledger"}, {"event", "LEDGER_ENTRY"}, {"description", "Ledger entry"}}));
  EXPECT_EQ(DB()["settings"]["nextLedgerNo"], 2);
  // The counter and the journal must both reach the server. Were the counter kept in memory alone,
  // the number could be given out again after a reload. The first half of the key is the shop
  // named in the page's address.
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:settings"}])["nextLedgerNo"], 2);
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:journal"}]).size(), 1u);
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Balanced ledger entry posted."));
  EXPECT_TRUE(contains(nativehost::html("view-accounts"), "<td>LED-00001</td><td>Ledger entry</td>"));

  // A typed reference leaves the counter where it is.
  act("submit", "ledger-entry-save", json::object(), entryForm("RENT-JAN"));
  EXPECT_EQ(DB()["journal"][1]["ref"], "RENT-JAN");
  // Still 2: the number LED-00002 is kept for the next entry that has no reference of its own.
  EXPECT_EQ(DB()["settings"]["nextLedgerNo"], 2);
}

TEST_F(AccountsActionsTest, RefusedEntryKeepsTheDialogAndWritesNothing) {
  signIn("Admin");
  json form = entryForm("");
  // Puts the same account on both sides, which is enough to have the entry refused.
  form["credit"] = "5100";
  act("submit", "ledger-entry-save", json::object(), form);
  EXPECT_EQ(nativehost::html("dialogError"), "Choose different debit and credit accounts and enter a positive amount.");
  EXPECT_TRUE(DB()["journal"].empty());
  // A refused entry must not use up a number, or the references would show gaps.
  EXPECT_EQ(DB()["settings"]["nextLedgerNo"], 1);
  EXPECT_EQ(server.kvPuts, 0);
}

TEST_F(AccountsActionsTest, AddedAccountsAreSavedAndShownByRoleRules) {
  signIn("Accountant");
  accountsScreen().subview = "chart";
  act("submit", "accounts-add-custom", json::object(),
      {{"code", "5 450"}, {"name", "Staff welfare"}, {"type", "Expense"}, {"normal", "debit"}});
  ASSERT_EQ(DB()["customAccounts"].size(), 1u);
  // The saved chart is compared whole with the one in memory, so the server holds the same
  // normalised code as the page.
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:customAccounts"}]), DB()["customAccounts"]);
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Custom account added."));
  EXPECT_TRUE(contains(nativehost::html("view-accounts"), "5450 · Staff welfare"));

  act("submit", "ledger-account-save", json::object(),
      {{"code", "5460"}, {"name", "Fuel"}, {"type", "Expense"}, {"normal", "debit"}});
  ASSERT_EQ(DB()["customAccounts"].size(), 2u);
  // The user name comes from the signed-in session, not from the submitted form.
  EXPECT_EQ(DB()["customAccounts"][1]["createdBy"], "amina");
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Ledger account added."));

  // The two additions above have already saved, so the refusal is checked against this count and
  // not against zero.
  int puts = server.kvPuts;
  signIn("Payment Authorizer");  // reads the accounts, may not change them
  act("submit", "accounts-add-custom", json::object(), {{"code", "5470"}, {"name", "Cleaning"}});
  // This form sits in the page instead of a dialog, so its refusal goes to an error element of its
  // own and names the role.
  EXPECT_EQ(nativehost::html("customAccountError"), "Your role (Payment Authorizer) may not add custom accounts.");
  EXPECT_EQ(DB()["customAccounts"].size(), 2u);
  EXPECT_EQ(server.kvPuts, puts);
}

TEST_F(AccountsActionsTest, ExcelExportGivesAWorkbookThroughTheBundledWriter) {
  signIn("Accountant");
  DB()["journal"].push_back(entry("2027-01-05T00:00:00.000Z", "R1", pair("1000", "4000", 10)));
  // Answering true for "xlsx" makes the workbook writer count as loaded; without it the same
  // action falls back to CSV, as the next test shows.
  nativehost::setScriptLoader([](const std::string& name) { return name == "xlsx"; });
  // At 21:00 UTC the UTC date is still 1 January, so the 02 in the expected file name can come
  // only from the shop's local day.
  nativehost::advance(21 * 3600 * 1000);  // 00:00 in Nairobi: the file is dated by the shop's day
  act("click", "accounts-export-excel", json::object());
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  EXPECT_EQ(nativehost::downloads()[0].fileName, "tavoni-accounts-dr-cr-2027-01-02.xlsx");
  EXPECT_EQ(nativehost::downloads()[0].mimeType, nativehost::kWorkbookType);
  // The host records the workbook as JSON, here a single named sheet with the rows that drCrRows
  // builds.
  EXPECT_EQ(nativehost::downloads()[0].content,
            json::array({{{"name", "Dr-Cr Journal"}, {"rows", drCrRows(DB())}}}).dump());
}

TEST_F(AccountsActionsTest, ExportDownloadsTheCsvNamedAfterToday) {
  signIn("Accountant");
  DB()["journal"].push_back(entry("2027-01-05T00:00:00.000Z", "R1", pair("1000", "4000", 10)));
  act("click", "accounts-export-excel", json::object());  // no workbook writer: the CSV form
  ASSERT_EQ(nativehost::downloads().size(), 1u);
  EXPECT_EQ(nativehost::downloads()[0].fileName, "tavoni-accounts-dr-cr-2027-01-01.csv");
  EXPECT_EQ(nativehost::downloads()[0].mimeType, "text/csv");
  // The layout of the CSV has its own tests; this one checks that the action hands over exactly
  // that text for the current DB.
  EXPECT_EQ(nativehost::downloads()[0].content, drCrCsv(DB()));

  act("click", "accounts-print", json::object());
  ASSERT_EQ(nativehost::printedDocuments().size(), 1u);
  // Printing likewise passes on the report document unchanged, as one document per click.
  EXPECT_EQ(nativehost::printedDocuments()[0], drCrReportDocument(DB()));
}

}  // namespace
