// The chart of accounts: code normalisation and order, the merge of the
// built-in, custom and server charts, the names statements use, normal sides,
// and the reading rules for older journal entries.
#include <gtest/gtest.h>

#include "accounting/accounts.h"

namespace {

// Checks the reading side of the accounts on hand-built JSON, with no page or server involved.
// Codes are normalised and ordered first, since the merged catalog is keyed and sorted by them.
// The catalog and the account meta read the same three charts but rank them differently: the
// catalog lets later charts override the built-in one, while the meta keeps built-in names first.
// The last tests cover how journal entries of several shapes are turned into lines and matched to
// a branch.
TEST(AccountCodes, NormalisationRemovesEveryBlank) {
  struct Case { const char* name; json value; const char* expected; };
  for (const auto& c : {
           Case{"blanks inside and around", " 10 00 ", "1000"},
           Case{"tabs and new lines", "\t54\n50 ", "5450"},
           Case{"a stored number", 5450, "5450"},
           Case{"missing", json(), ""},
           Case{"only blanks", "   ", ""},
           Case{"letters kept as they are", " ab 1 ", "ab1"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeAccountCode(c.value), c.expected);
  }
}

// Codes that are numbers come first by value, so 900 precedes 1000 although its text sorts later.
// "0450" and "450" are the same number and fall back to text order, as do the codes that are not
// numbers, where capitals precede small letters.
TEST(AccountCodes, OrderIsNumericThenText) {
  std::vector<std::string> codes = {"UNMAPPED", "10000", "5450", "1000", "abc", "900", "0450", "450"};
  std::sort(codes.begin(), codes.end(), CodeOrder{});
  EXPECT_EQ(codes, (std::vector<std::string>{"0450", "450", "900", "1000", "5450", "10000", "UNMAPPED", "abc"}));
}

TEST(AccountCatalog, BuiltInChartAloneInCodeOrder) {
  AccountCatalog catalog = accountCatalog(json::object());
  ASSERT_EQ(catalog.size(), 35u);
  EXPECT_EQ(catalog.begin()->second, (json{{"code", "1000"}, {"name", "Cash on hand"}, {"type", "Asset"}}));
  EXPECT_EQ(catalog.rbegin()->first, "5600");
  // An account that sits on the side opposite to its type states so; an ordinary one such as 1000
  // above carries no "normal" field.
  EXPECT_EQ(catalog["1210"]["normal"], "credit");
}

TEST(AccountCatalog, CustomReplacesBuiltInWholeAndServerFieldsLieOverCustom) {
  json state = {
      {"customAccounts", json::array({
                             {{"code", "5 450"}, {"name", "Staff welfare"}, {"type", "Expense"}, {"normal", "debit"},
                              {"ledger", true}},
                             {{"code", "1000"}, {"name", "Till cash"}, {"type", "Asset"}},
                             {{"code", "  "}, {"name", "No code"}},
                         })},
      {"activeCoaAccounts", json::array({
                                {{"code", "5450"}, {"name", "Staff welfare (HQ)"}, {"account_type", "Expense"}},
                                {{"code", "4000"}, {"name", "Revenue"}, {"account_type", "Income"}},
                                {{"code", "10000"}, {"name", "Long code"}, {"type", "Asset"}},
                            })},
  };
  AccountCatalog catalog = accountCatalog(state);
  // The 35 built-in accounts plus 5450 and 10000. The codes 1000 and 4000 replace built-in
  // records, "5 450" and "5450" meet under one key, and the blank code is dropped.
  EXPECT_EQ(catalog.size(), 37u);
  // Laid over the custom record: its own fields win, the others stay.
  EXPECT_EQ(catalog["5450"], (json{{"code", "5450"}, {"name", "Staff welfare (HQ)"}, {"type", "Expense"},
                                   {"account_type", "Expense"}, {"normal", "debit"}, {"ledger", true}}));
  EXPECT_EQ(catalog["1000"], (json{{"code", "1000"}, {"name", "Till cash"}, {"type", "Asset"}}));
  // With no custom record in between, the server's record replaces the built-in one whole, so the
  // built-in "type" is gone and "account_type" stands alone.
  EXPECT_EQ(catalog["4000"], (json{{"code", "4000"}, {"name", "Revenue"}, {"account_type", "Income"}}));
  // Numeric order puts 10000 after 5600; as text it would come right after 1000.
  EXPECT_EQ(std::prev(catalog.end())->first, "10000");
}

// The type comes from "type" or "account_type", and a stated side is read in lower case, so
// "Debit" gives "debit". A code that no chart holds takes its type from its first digit, as 1999
// becomes an Asset, and 6100 stays Unclassified. A chart record without a type is Unclassified
// too: 4700 does not borrow Income from its 4. The normal side is left empty unless a chart states
// it.
TEST(AccountMeta, BuiltInNamesWinThenServerThenCustomThenUnmapped) {
  json state = {
      {"customAccounts", json::array({{{"code", "5450"}, {"name", "Welfare (custom)"}, {"type", "Expense"}},
                                      {{"code", "2450"}, {"name", "Deposits"}, {"account_type", "Liability"},
                                       {"normal_balance", "Debit"}}})},
      {"activeCoaAccounts", json::array({{{"code", "1000"}, {"name", "Cash (server)"}, {"type", "Asset"}},
                                         {{"code", "5450"}, {"name", "Welfare (server)"}, {"account_type", "Expense"}},
                                         {{"code", "4700"}, {"name", "Untyped"}}})},
  };
  struct Case { const char* code; const char* name; const char* type; const char* normal; };
  for (auto c : {
           Case{"1000", "Cash on hand", "Asset", ""},
           Case{" 12 10", "Accumulated depreciation", "Asset", "credit"},
           Case{"5450", "Welfare (server)", "Expense", ""},
           Case{"2450", "Deposits", "Liability", "debit"},
           Case{"4700", "Untyped", "Unclassified", ""},
           Case{"6100", "Unmapped account 6100", "Unclassified", ""},
           Case{"1999", "Unmapped account 1999", "Asset", ""},
           Case{"3999", "Unmapped account 3999", "Equity", ""},
           Case{"UNMAPPED", "Unmapped account UNMAPPED", "Unclassified", ""},
       }) {
    SCOPED_TRACE(c.code);
    AccountMeta meta = accountMeta(state, c.code);
    EXPECT_EQ(meta.name, c.name);
    EXPECT_EQ(meta.type, c.type);
    EXPECT_EQ(meta.normal, c.normal);
  }
}

// Assets and expenses are debit accounts and the other types credit ones, including the
// unclassified 6100. A stated side wins, even for 5460, which has no type; "sideways" is no side,
// so 1460 falls back to its Asset type. The unknown 5999 is an Expense by its first digit.
TEST(AccountMeta, NormalSideIsStatedElseFollowsTheType) {
  json state = {{"customAccounts",
                 json::array({{{"code", "5460"}, {"name", "Refunds"}, {"normal", "credit"}},
                              {{"code", "1460"}, {"name", "Odd"}, {"type", "Asset"}, {"normal", "sideways"}}})}};
  struct Case { const char* code; const char* side; };
  for (auto c : {Case{"1000", "debit"}, Case{"1210", "credit"}, Case{"2100", "credit"}, Case{"3000", "credit"},
                 Case{"4000", "credit"}, Case{"5000", "debit"}, Case{"5460", "credit"}, Case{"1460", "debit"},
                 Case{"6100", "credit"}, Case{"5999", "debit"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(accountNormalSide(state, c.code), c.side);
  }
}

TEST(JournalReading, OlderEntriesAndLinesWithoutAccounts) {
  auto linesOf = [](const json& entry) {
    std::vector<std::tuple<std::string, double, double>> lines;
    forEachJournalLine(entry, [&](const JournalLine& l) { lines.emplace_back(l.account, l.debit, l.credit); });
    return lines;
  };
  using Lines = std::vector<std::tuple<std::string, double, double>>;
  // A missing or empty account is gathered under UNMAPPED, amounts stored as text are read as
  // numbers, and absent amounts are 0. The account text is passed on without normalising, so "
  // 4000" keeps its blank.
  EXPECT_EQ(linesOf({{"lines", json::array({{{"account", "1000"}, {"debit", 5}},
                                            {{"credit", "5"}},
                                            {{"account", ""}, {"credit", 1}},
                                            {{"account", 4000}, {"debit", 0}, {"credit", 2}},
                                            {{"account", " 4000"}}})}}),
            (Lines{{"1000", 5, 0}, {"UNMAPPED", 0, 5}, {"UNMAPPED", 0, 1}, {"4000", 0, 2}, {" 4000", 0, 0}}));
  // `lines` that is not a list: the entry itself is the one line.
  EXPECT_EQ(linesOf({{"account", "1020"}, {"debit", 7.5}, {"lines", "broken"}}), (Lines{{"1020", 7.5, 0}}));
  // An entry with no "lines" at all is read the same way, and its missing account becomes
  // UNMAPPED.
  EXPECT_EQ(linesOf({{"credit", 3}}), (Lines{{"UNMAPPED", 0, 3}}));
}

// An entry without a branch is counted when the whole shop is asked for, by "ALL" or an empty
// branch, and left out of a named branch.
TEST(JournalReading, BranchIsBranchIdElseBranchUnderscoreId) {
  struct Case { const char* name; json entry; const char* branch; bool counted; };
  for (const auto& c : {
           Case{"ALL counts everything", json::object(), "ALL", true},
           Case{"no branch given counts everything", json::object(), "", true},
           Case{"branchId", {{"branchId", "B1"}}, "B1", true},
           Case{"other branch", {{"branchId", "B2"}}, "B1", false},
           Case{"branch_id when no branchId", {{"branch_id", "B1"}}, "B1", true},
           Case{"branchId wins over branch_id", {{"branchId", "B2"}, {"branch_id", "B1"}}, "B1", false},
           Case{"empty branchId falls back", {{"branchId", ""}, {"branch_id", "B1"}}, "B1", true},
           Case{"numeric id read as text", {{"branchId", 7}}, "7", true},
           Case{"no branch is in none", json::object(), "B1", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entryInBranch(c.entry, c.branch), c.counted);
  }
}

}  // namespace
