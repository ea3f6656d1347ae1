// The VAT position: the range in the shop's own days (in Nairobi and in
// UTC), the categories and the rate for lines without a tax figure, returns
// and notes moving VAT as their entries move 2100 and 1150, the month range,
// agreement with the journal for discounted sales, and the subview's words.
#include "accounting/vat.h"

#include <gtest/gtest.h>

#include "accounting/vat_view.h"
#include "catalogue/products.h"
#include "core/money.h"
#include "selling/cart.h"
#include "selling/sale_recording.h"
#include "tests/accounting/accounts_page.h"
#include "tests/core/text_checks.h"

namespace {

// Feeds sales, notes and supplier bills to computeVatSummary and checks the VAT owed for a range
// that includes its first day and excludes its last. saleLine writes the tax and the category only
// when given, so a line without them falls back to the shop's rate and the standard category. One
// test runs carts through cartTotals and recordSale, so that the sales and the journal come from
// the same facts and can be compared. The page test submits a range and reads the redrawn view.
json saleLine(long long invoice, const char* date, double total, json tax = nullptr, const char* category = nullptr,
              const char* kind = "sale") {
  json line = {{"invoice", invoice}, {"date", date}, {"lineTotal", total}, {"kind", kind}};
  if (!tax.is_null()) line["lineTax"] = tax;
  if (category) line["vatCategory"] = category;
  return line;
}

TEST(VatSummary, CountsTheShopsOwnDaysInNairobiAndInUtc) {
  struct Case {
    const char* zone;
    const char *lastCounted, *firstNot;  // 23:59 on the day before To, 00:00 on To, in the zone
  };
  for (const Case& c : {Case{"Africa/Nairobi", "2027-01-31T20:59:00.000Z", "2027-01-31T21:00:00.000Z"},
                        Case{"UTC", "2027-01-31T23:59:00.000Z", "2027-02-01T00:00:00.000Z"}}) {
    SCOPED_TRACE(c.zone);
    // The two lines differ in amount and invoice, so counting the wrong one would show in all
    // three figures.
    json state = {{"settings", {{"taxRate", 16}, {"timeZone", c.zone}}},
                  {"sales", json::array({saleLine(1, c.lastCounted, 100, 16), saleLine(2, c.firstNot, 200, 32)})}};
    VatSummary vat = computeVatSummary(state, {"2027-01-01", "2027-02-01"});
    EXPECT_EQ(vat.taxableSales, 100);
    EXPECT_EQ(vat.outputVat, 16);
    EXPECT_EQ(vat.invoiceCount, 1);
  }
}

TEST(VatSummary, CategoriesRatesReturnsAndNotes) {
  const char* day = "2027-03-10T09:00:00.000Z";
  json sales = json::array({
      saleLine(1001, day, 1000),                           // neither category nor tax: 16% of 1000
      saleLine(1001, day, 500, nullptr, "zero-rated"),     // gross sales only
      saleLine(1002, day, 300, nullptr, "exempt"),
      saleLine(1002, day, 100, 14.5, "luxury"),            // unknown: standard, its own (discounted) tax
      saleLine(1003, day, 50, 8, "standard", "return"),    // kind "return" below
      {{"invoice", 1004}, {"date", day}, {"lineTotal", 999}},  // no kind: not a sale here
  });
  // Turns the fifth line into a return: a negative total, and the VAT given back in a field of its
  // own.
  sales[4]["lineTotal"] = -50;
  sales[4]["refundVat"] = 8;
  json notes = json::array({
      {{"type", "CREDIT_NOTE"}, {"partyType", "customer"}, {"tax", 16}, {"createdAt", day}},
      {{"type", "DEBIT_NOTE"}, {"partyType", "customer"}, {"tax", 4}, {"createdAt", day}},
      {{"type", "DEBIT_NOTE"}, {"partyType", "supplier"}, {"tax", 10}, {"createdAt", day}},
      {{"type", "CREDIT_NOTE"}, {"partyType", "supplier"}, {"tax", 99}, {"createdAt", "2027-04-02T09:00:00.000Z"}},
  });
  // The second bill is dated on the range's end day, the first day that no longer counts.
  json bills = json::array({{{"date", "2027-03-05"}, {"net", 1875}, {"vatAmount", 300}},
                            {{"date", "2027-04-01"}, {"net", 9999}, {"vatAmount", 999}}});
  json state = {{"settings", {{"taxRate", 16}}}, {"sales", sales}, {"notes", notes}, {"supplierBills", bills}};

  VatSummary vat = computeVatSummary(state, monthRangeStr("2027-03-10"));
  // 1000 + 100: the unknown category counts as standard, and the return does not reduce this
  // figure.
  EXPECT_EQ(vat.taxableSales, 1100);
  EXPECT_EQ(vat.zeroRatedSales, 500);
  EXPECT_EQ(vat.exemptSales, 300);
  // 16% of 1000 is 160, plus the 14.5 that the discounted line carries itself. At the plain rate
  // that line would have given 16.
  EXPECT_EQ(vat.salesVat, 174.5);
  // Sales of all three categories with the VAT on top: 1100 + 500 + 300 + 174.5.
  EXPECT_EQ(vat.grossSales, 2074.5);
  // The return's total is negative in the data but reported here as a positive 50.
  EXPECT_EQ(vat.creditNotes, 50);
  EXPECT_EQ(vat.returnsVat, 8);
  // A credit note lowers the VAT owed and a debit note raises it: 4 - 16 = -12.
  EXPECT_EQ(vat.customerNotesVat, -12);
  EXPECT_EQ(vat.outputVat, 154.5) << "174.5 charged, 8 refunded, 16 credited, 4 debited";
  // Invoices 1001 and 1002 have two lines each but count once; the return 1003 and the line
  // without a kind do not count.
  EXPECT_EQ(vat.invoiceCount, 2) << "distinct sale invoices";
  EXPECT_EQ(vat.billsVat, 300);
  // The bill's 300 plus the 10 of the supplier debit note.
  EXPECT_EQ(vat.inputVat, 310) << "the April note and bill are outside the range";
  EXPECT_EQ(vat.purchasesNet, 1875);
  EXPECT_EQ(vat.billCount, 1);
  // 154.5 - 310: a negative figure means more input than output VAT.
  EXPECT_EQ(vat.netVatPayable, -155.5);
}

// The end is the first day of the next month and is itself excluded, so the length of the month
// never matters.
TEST(VatSummary, MonthRangeRunsToTheNextMonthAcrossTheYear) {
  VatRange december = monthRangeStr("2026-12-14");
  EXPECT_EQ(december.from, "2026-12-01");
  EXPECT_EQ(december.to, "2027-01-01");
  EXPECT_EQ(monthRangeStr("2027-01-31").to, "2027-02-01");
}

// The sales of a month as the till records them, with invoice discounts:
// the output VAT equals what their entries credit to 2100.
TEST(VatSummary, OutputVatAgreesWithTheJournalForDiscountedSales) {
  // Prices such as 55.55 and 333.33 make discounts and VAT fall between cents, where rounding
  // could part the two sums. Oil has no category, and the large stock covers every sale.
  json products = json::array({{{"id", 1}, {"name", "Soda"}, {"price", 55.55}, {"cost", 30}, {"stock", 1e6},
                                {"vatCategory", "standard"}},
                               {{"id", 2}, {"name", "Flour"}, {"price", 210}, {"cost", 150}, {"stock", 1e6},
                                {"vatCategory", "exempt"}},
                               {{"id", 3}, {"name", "Oil"}, {"price", 333.33}, {"cost", 200}, {"stock", 1e6}}});
  json settings = {{"taxRate", 16}, {"nextInvoice", 1001}};
  json state = {{"products", products}, {"sales", json::array()}, {"stockLog", json::array()}, {"settings", settings}};
  // Counted in whole cents, so adding up the entries brings in no error of its own.
  long long credits = 0;
  for (int day = 1; day <= 28; ++day)
    for (int sale = 0; sale < 5; ++sale) {
      std::vector<CartLine> cart = {{1, 1 + sale % 3}, {2, 1}, {3, 1 + day % 2}};
      SaleFacts facts;
      facts.pay = "Cash";
      facts.date = "2027-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T08:00:00.000Z";
      // The discount argument runs from 0 to 24: day 1 starts at 7, and day 25 starts at 175 % 25
      // = 0.
      facts.totals = cartTotals(cart, state["products"], indexProducts(state["products"]), state["settings"],
                                (day * 7 + sale * 3) % 25);
      facts.tendered = facts.totals.total;
      // recordSale adds the sale to state, which the summary reads later, and returns the
      // postings; debits on 2100 are taken off the credits.
      for (const JournalPosting& posting : recordSale(state, facts, "ABCD"))
        for (const json& line : posting.lines)
          if (line["account"] == "2100") credits += toCents(num(line, "credit")) - toCents(num(line, "debit"));
    }
  VatSummary vat = computeVatSummary(state, {"2027-02-01", "2027-03-01"});
  EXPECT_NEAR(vat.outputVat, static_cast<double>(credits) / 100, 0.01);
  // 28 days of 5 sales, each under its own invoice number.
  EXPECT_EQ(vat.invoiceCount, 140);
}

struct VatPageTest : AccountsPageTest {
  void SetUp() override {
    AccountsPageTest::SetUp();
    accountsScreen().subview = "vat";
    registerDialogActions();
  }
  // Reads the page without rendering it, so the handler itself must have redrawn the view.
  std::string view() { return nativehost::html("view-accounts"); }
};

TEST_F(VatPageTest, AnAppliedRangeShowsItsFiguresAndARefundInGreen) {
  signIn("Accountant");
  // Only the tax rate is set, so the KSh expected below is the default currency.
  DB()["settings"] = {{"taxRate", 16}};
  DB()["sales"] = json::array({saleLine(1001, "2027-05-02T09:00:00.000Z", 1250, 200)});
  DB()["supplierBills"] = json::array({{{"date", "2027-05-03"}, {"net", 1875}, {"vatAmount", 300}}});
  act("submit", "vat-apply", json::object(), {{"from", "2027-05-01"}, {"to", "2027-06-01"}});
  std::string page = view();
  EXPECT_TRUE(contains(page, "Output VAT (sales) — 2027-05-01 to 2027-06-01"));
  EXPECT_TRUE(contains(page, "1 invoice in this period."));
  EXPECT_TRUE(contains(page, "From 1 supplier bill recorded in Contacts → Suppliers."));
  // 200 of output less 300 of input VAT gives -100, styled as good news because nothing is owed.
  EXPECT_TRUE(contains(page, "status-good\"><strong>KSh -100</strong>"));
  EXPECT_TRUE(contains(page, "excess input VAT (a potential refund/carry-forward)"));
  EXPECT_TRUE(contains(page, "Note: this is your internal record, not a KRA filing."));

  // The dates are reversed: the message appears and the earlier range stays in force.
  act("submit", "vat-apply", json::object(), {{"from", "2027-06-01"}, {"to", "2027-05-01"}});
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Choose a From date before the To date."));
  EXPECT_EQ(accountsScreen().vatFrom, "2027-05-01") << "a bad range changes nothing";
}

}  // namespace
