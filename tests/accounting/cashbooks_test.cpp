// The cashbooks' pure side: which journal lines become movements and how,
// the balances beside them, the once-only listing of an entry stored both as
// a record and as a journal entry, paging newest first, the dialog's form
// and the posting it makes; and the one reading of an expense record.
#include <gtest/gtest.h>

#include "accounting/accounts.h"
#include "accounting/cashbooks.h"
#include "accounting/expenses.h"
#include "accounting/journal.h"
#include "selling/cart.h"
#include "selling/sale_recording.h"

namespace {

json entry(const std::string& date, const std::string& ref, json lines, json extra = json::object()) {
  json made = {{"date", date}, {"ref", ref}, {"lines", std::move(lines)}};
  made.update(extra);
  return made;
}

json line(const char* account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

struct Listed {
  std::string bookName, description;
  double amount;
  std::string direction;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(const CashbookList& list) {
  std::vector<Listed> out;
  for (const auto& m : list.movements) out.push_back({m.bookName, m.description, m.amount, m.direction});
  return out;
}

void PrintTo(const Listed& l, std::ostream* os) {
  *os << "{" << l.bookName << ", \"" << l.description << "\", " << l.amount << ", " << l.direction << "}";
}

constexpr const char* kDay = "2027-01-05T09:00:00.000Z";

TEST(CashbookList, EveryBookLineWithADebitOrCreditInCentsIsAMovement) {
  struct Case {
    const char* name;
    json entry;
    std::vector<Listed> expected;
  };
  const Case cases[] = {
      {"a debit on a book is money in, named by the entry's event",
       entry(kDay, "R1", {line("1000", 100, 0), line("4000", 0, 100)}, {{"event", "GRN_ACCEPTED"}}),
       {{"Cash on hand", "GRN_ACCEPTED", 100, "IN"}}},
      {"a credit on a book is money out; without an event the description",
       entry(kDay, "R1", {line("5400", 500, 0), line("1030", 0, 500)}, {{"description", "Cleaning"}}),
       {{"Petty cash", "Cleaning", 500, "OUT"}}},
      {"the event wins over the description",
       entry(kDay, "R1", {line("1020", 7, 0), line("3100", 0, 7)}, {{"event", "E"}, {"description", "D"}}),
       {{"Bank account", "E", 7, "IN"}}},
      {"lines of nothing in cents and lines off the books are left out",
       entry(kDay, "R1", {line("1010", 0, 0), line("1020", 0.004, 0), line("4000", 9, 0), line("2100", 0, 9)}),
       {}},
      {"a negative debit is listed as it stands, and is not money in",
       entry(kDay, "R1", {line("1010", -20, 0), line("4000", -20, 0), line("2100", 0, -40)}),
       {{"M-Pesa wallet", "", -20, "OUT"}}},
      {"an older entry without lines, its code a number",
       {{"date", kDay}, {"ref", "Old"}, {"account", 1020}, {"debit", 75}},
       {{"Bank account", "", 75, "IN"}}},
      {"a book against itself lists both lines, the later first",
       entry(kDay, "R1", {line("1000", 1000, 0), line("1000", 0, 1000)}),
       {{"Cash on hand", "", 1000, "OUT"}, {"Cash on hand", "", 1000, "IN"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = {{"journal", json::array({c.entry})}};
    CashbookList list = cashbookList(state, 100);
    EXPECT_EQ(listed(list), c.expected);
    EXPECT_EQ(list.total, c.expected.size());
    for (const auto& movement : list.movements) {
      EXPECT_EQ(movement.date, kDay);
      EXPECT_EQ(movement.reference, text(c.entry, "ref"));
    }
  }
}

TEST(CashbookList, FiguresAreEachBooksAccountBalanceOverEveryBranch) {
  json state = {{"journal", json::array({
                    entry(kDay, "Float", {line("1030", 5400, 0), line("1000", 0, 5400)}, {{"branchId", "B1"}}),
                    entry(kDay, "Sweep", {line("1000", 1000, 0), line("1000", 0, 1000)}, {{"branchId", "B2"}}),
                    entry(kDay, "Cleaning", {line("5400", 500, 0), line("1030", 0, 500)}),
                    entry(kDay, "Sale", {line("1010", 99.995, 0), line("4000", 0, 99.995)}),
                })}};
  CashbookList list = cashbookList(state, 0);
  EXPECT_TRUE(list.movements.empty()) << "nothing shown, yet every figure counted";
  EXPECT_EQ(list.total, 6u);
  const double expected[] = {-5400, 100, 0, 4900};  // 99.995 in the rounding every amount takes
  for (std::size_t i = 0; i < kCashbookCodes.size(); ++i) {
    SCOPED_TRACE(std::string(kCashbookCodes[i]));
    EXPECT_DOUBLE_EQ(list.balances[i], expected[i]);
    EXPECT_DOUBLE_EQ(list.balances[i], accountBalance(state, kCashbookCodes[i]));
  }
}

TEST(CashbookList, ACashSaleIsMoneyInOnItsSettlementBookWithNoDescription) {
  json products = json::parse(R"([{"id": 1, "name": "Soda", "price": 60, "cost": 40, "stock": 10}])");
  json state = {{"products", products}, {"sales", json::array()}, {"stockLog", json::array()},
                {"settings", {{"taxRate", 16}, {"nextInvoice", 1001}}}};
  SaleFacts facts;
  facts.pay = "M-Pesa";
  facts.date = kDay;
  std::vector<CartLine> cart = {{1, 2}};
  facts.totals = cartTotals(cart, products, indexProducts(products), state["settings"], 0);
  facts.idempotencyKey = "sale-1";
  json journal = json::array();
  for (const JournalPosting& posting : recordSale(state, facts, "ABCD"))
    journal.push_back(*journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, posting.id));
  CashbookList list = cashbookList({{"journal", journal}}, 100);
  EXPECT_EQ(listed(list), (std::vector<Listed>{{"M-Pesa wallet", "", facts.totals.total, "IN"}}));
}

TEST(CashbookList, AnEntryStoredAsRecordAndJournalEntryIsListedOnce) {
  CashbookDraft draft{"1030", "OUT", "5400", 500, "PC-1", "Cleaning"};
  CashbookPosting carried = cashbookPosting(draft, "cb-1", kDay);
  draft.reference = "PC-2";
  CashbookPosting alone = cashbookPosting(draft, "cb-2", "2027-01-06T09:00:00.000Z");
  json withoutId = alone.record;
  withoutId.erase("id");
  withoutId["date"] = "2027-01-04T09:00:00.000Z";
  json state = {{"cashbooks", json::array({carried.record, alone.record, withoutId})},
                {"journal", json::array({*journalEntry(kDay, carried.ref, carried.lines, carried.metadata, "je-1")})}};
  CashbookList list = cashbookList(state, 100);
  ASSERT_EQ(list.movements.size(), 3u);
  EXPECT_EQ(list.total, 3u);
  EXPECT_EQ(list.movements[0].reference, "PC-2") << "a record no entry carries is listed as stored";
  EXPECT_EQ(list.movements[0].date, "2027-01-06T09:00:00.000Z");
  EXPECT_EQ(listed(list)[1], (Listed{"Petty cash", "Cleaning", 500, "OUT"})) << "from its journal line";
  EXPECT_EQ(list.movements[1].reference, "PC-1");
  EXPECT_EQ(list.movements[2].date, "2027-01-04T09:00:00.000Z") << "a record without an id is carried by nothing";
  EXPECT_DOUBLE_EQ(list.balances[3], -500) << "stored records move no balance: the journal does";
}

TEST(CashbookList, ShowsTheNewestFirstAndCountsEveryMovement) {
  json journal = json::array();
  for (int i = 0; i < 250; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2027-01-%02dT%02d:00:00.000Z", 1 + i / 24, i % 24);
    journal.push_back(entry(date, "R" + std::to_string(i), {line("1000", 1 + i, 0), line("4000", 0, 1 + i)}));
  }
  journal.push_back(entry("2026-12-31T23:00:00.000Z", "Back-dated", {line("1000", 5, 0), line("4000", 0, 5)}));
  CashbookList list = cashbookList({{"journal", journal}}, 100);
  ASSERT_EQ(list.movements.size(), 100u);
  EXPECT_EQ(list.total, 251u);
  EXPECT_EQ(list.movements.front().reference, "R249");
  EXPECT_EQ(list.movements.back().reference, "R150");
  EXPECT_EQ(cashbookList({{"journal", journal}}, 1000).movements.back().reference, "Back-dated");
}

TEST(CashbookEntryForm, AnAmountThatIsNotAboveZeroIsRefused) {
  struct Case { const char* name; json amount; const char* message; };
  for (const auto& c : {Case{"empty", "", "Enter an amount."}, Case{"missing", nullptr, "Enter an amount."},
                        Case{"text", "ten", "Enter an amount."}, Case{"zero", "0", "Enter an amount."},
                        Case{"negative", "-5", "Enter an amount."},
                        Case{"under half a cent", "0.004", "Enter an amount."},
                        Case{"beyond what a shop means", "2000000000", "Amount cannot be more than 1,000,000,000."}}) {
    SCOPED_TRACE(c.name);
    Result<CashbookDraft> draft = cashbookEntryFromForm({{"book", "1030"}, {"amount", c.amount}, {"offset", "5400"}});
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().message, c.message);
  }
}

TEST(CashbookEntryForm, ReadsTheFormAndFallsBackToTheDialogsFirstChoices) {
  Result<CashbookDraft> draft = cashbookEntryFromForm({{"book", "1030"}, {"direction", "OUT"}, {"amount", "500.005"},
                                                       {"offset", "5400"}, {"reference", " PC-7 "},
                                                       {"description", " Cleaning "}});
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->bookCode, "1030");
  EXPECT_EQ(draft->direction, "OUT");
  EXPECT_DOUBLE_EQ(draft->amount, 500.01);
  EXPECT_EQ(draft->offset, "5400");
  EXPECT_EQ(draft->reference, "PC-7");
  EXPECT_EQ(draft->description, "Cleaning");

  draft = cashbookEntryFromForm({{"book", "1100"}, {"direction", "out"}, {"amount", 5}, {"offset", "1020"}});
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->bookCode, "1000");
  EXPECT_EQ(draft->direction, "IN");
  EXPECT_EQ(draft->offset, "1000") << "another book is no offset the dialog offers";
  EXPECT_EQ(draft->reference, "Cashbook entry");
  EXPECT_EQ(draft->description, "");
}

TEST(CashbookOffsets, EveryBuiltInAccountButTheOtherThreeBooksInCodeOrder) {
  auto options = cashbookOffsetOptions();
  ASSERT_EQ(options.size(), ACCOUNTS.size() - 3);
  EXPECT_EQ(options.front(), (std::pair<std::string, std::string>{"1000", "1000 - Cash on hand"}));
  EXPECT_EQ(options[1].first, "1100");
  EXPECT_EQ(options.back(), (std::pair<std::string, std::string>{"5600", "5600 - Interest expense"}));
  for (const auto& [code, label] : options) EXPECT_TRUE(code != "1010" && code != "1020" && code != "1030") << code;
}

TEST(CashbookPosting, LinesFollowTheDirectionAndTheEntryCarriesTheRecordsId) {
  struct Case { const char* name; CashbookDraft draft; json lines; };
  for (const auto& c : {
           Case{"money in: Dr book / Cr offset", {"1010", "IN", "3100", 2500, "Top-up", ""},
                {line("1010", 2500, 0), line("3100", 0, 2500)}},
           Case{"money out: Dr offset / Cr book", {"1030", "OUT", "5400", 500, "Cashbook entry", "Cleaning"},
                {line("5400", 500, 0), line("1030", 0, 500)}},
           Case{"a book against itself", {"1000", "IN", "1000", 1000, "Sweep", ""},
                {line("1000", 1000, 0), line("1000", 0, 1000)}},
       }) {
    SCOPED_TRACE(c.name);
    CashbookPosting posting = cashbookPosting(c.draft, "cb-9", kDay);
    EXPECT_EQ(posting.lines, c.lines);
    EXPECT_EQ(posting.ref, c.draft.reference);
    EXPECT_EQ(posting.metadata, (json{{"cashbook", true}, {"cashbookCode", c.draft.bookCode}, {"cashbookId", "cb-9"},
                                      {"description", c.draft.description}}));
    EXPECT_TRUE(journalEntry(kDay, posting.ref, posting.lines, posting.metadata, "je"));
  }
  CashbookPosting posting = cashbookPosting({"1030", "OUT", "5400", 500, "PC-1", "Cleaning"}, "cb-1", kDay);
  EXPECT_EQ(posting.record, (json{{"id", "cb-1"}, {"bookCode", "1030"}, {"bookName", "Petty cash"}, {"direction", "OUT"},
                                  {"amount", 500}, {"reference", "PC-1"}, {"description", "Cleaning"}, {"date", kDay}}));
}

TEST(Expenses, DescriptionAndSettlingAccountAreReadFromEitherSpelling) {
  struct Case { const char* name; json record; const char* description; const char* paymentAccount; };
  for (const auto& c : {
           Case{"a payroll accrual", {{"desc", "Payroll accrual · Amina · 2027-01"}, {"pay", "2050"},
                                      {"paymentAccount", "2050"}},
                "Payroll accrual · Amina · 2027-01", "2050"},
           Case{"a wage payment", {{"description", "Wages"}, {"payAccount", "1010"}}, "Wages", "1010"},
           Case{"desc before description, pay before the others",
                {{"desc", "A"}, {"description", "B"}, {"pay", "1000"}, {"payAccount", "1020"}}, "A", "1000"},
           Case{"empty spellings count as absent", {{"desc", ""}, {"description", "B"}, {"pay", ""},
                                                    {"paymentAccount", "2050"}}, "B", "2050"},
           Case{"neither", json::object(), "", ""},
       }) {
    SCOPED_TRACE(c.name);
    Expense expense = expenseOf(c.record);
    EXPECT_EQ(expense.description, c.description);
    EXPECT_EQ(expense.paymentAccount, c.paymentAccount);
  }
  Expense wage = expenseOf({{"date", kDay}, {"account", "5200"}, {"amount", 15000.5}});
  EXPECT_EQ(wage.date, kDay);
  EXPECT_EQ(wage.account, "5200");
  EXPECT_DOUBLE_EQ(wage.amount, 15000.5);
  EXPECT_EQ(EXPENSE_ACCOUNTS.front().code, "5100");
  EXPECT_EQ(EXPENSE_ACCOUNTS.back().label, "Interest expense");
}

}  // namespace
