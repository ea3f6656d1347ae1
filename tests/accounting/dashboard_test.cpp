// The owner's figures as pure computations: local days and months, the
// dashboard's sums, trend bars and top products, account sides, the payment
// mix, the exception counts with their status defaults, the close checklist,
// and the finance export's rows, CSV and schedule.
#include <gtest/gtest.h>

#include "accounting/dashboard.h"
#include "accounting/finance_export.h"
#include "accounting/journal.h"
#include "core/dates.h"
#include "core/money.h"

namespace {

// Wednesday 10 February 2027, 12:00 in Nairobi.
const std::string kNow = "2027-02-10T09:00:00.000Z";

// Builds one stored line of a sale, without an invoice total. The name comes from the dumped id,
// so product 1 becomes "P1".
json saleLine(long long invoice, const std::string& date, json productId, double qty, double lineTotal,
              std::string pay = "Cash") {
  return {{"invoice", invoice}, {"date", date},           {"productId", productId}, {"productName", "P" + productId.dump()},
          {"qty", qty},         {"lineTotal", lineTotal}, {"pay", pay},             {"kind", "sale"}};
}

// Works on its own copy of the line. The total is that of the whole invoice, so two lines of one
// invoice carry the same number and a sum over lines must count it once.
json withTotal(json line, double total) {
  line["invoiceTotal"] = total;
  return line;
}

// The smallest state the figures can be computed from. Sugar has 10 in stock against a reorder
// level of 2, while Milk has 1 against 2 and is the low one. The lists start empty so that each
// test adds just the records it measures.
json shop() {
  return {{"settings", {{"timeZone", "Africa/Nairobi"}, {"currency", "KSh"}}},
          {"products", json::array({{{"id", 1}, {"name", "Sugar"}, {"cost", 60}, {"stock", 10}, {"reorder", 2}},
                                    {{"id", 2}, {"name", "Milk"}, {"cost", 40}, {"stock", 1}, {"reorder", 2}}})},
          {"sales", json::array()},
          {"journal", json::array()},
          {"expenses", json::array()},
          {"customers", json::array()},
          {"suppliers", json::array()}};
}

// The extra fields are merged last, so a key in them named date, ref or lines would replace the
// one given as an argument.
json entry(std::string date, std::string ref, json lines, json extra = json::object()) {
  json made = {{"date", date}, {"ref", ref}, {"lines", lines}};
  made.update(extra);
  return made;
}
json line(const char* account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

// Nairobi is three hours ahead of UTC, so 21:30Z on 31 January is already 00:30 on 1 February
// there, and 20:59Z is still 23:59 on the 31st.
TEST(OwnerDates, DaysAndMonthsAreTheShopsLocalOnes) {
  json nairobi = {{"timeZone", "Africa/Nairobi"}};
  struct Case {
    const char* name;
    const char* iso;
    const char* day;
    const char* month;
  };
  for (auto c : {Case{"00:30 on the 1st in Nairobi is the new month", "2027-01-31T21:30:00.000Z", "2027-02-01", "2027-02"},
                 Case{"23:59 local stays in the old month", "2027-01-31T20:59:00.000Z", "2027-01-31", "2027-01"},
                 Case{"a text that is no instant keeps its own characters", "2027-03-05", "2027-03-05", "2027-03"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shopDay(nairobi, c.iso), c.day);
    EXPECT_EQ(monthKey(nairobi, c.iso), c.month);
  }
  // The two known weekdays pin the calculation at the Unix epoch and at the tests' own date; a
  // malformed day gives an empty name.
  EXPECT_EQ(weekdayName("2027-02-10"), "Wed");
  EXPECT_EQ(weekdayName("1970-01-01"), "Thu");
  EXPECT_EQ(weekdayName("2027-02-1x"), "");
}

// The local month starts at 2027-01-31T21:00Z, so invoice 2 falls inside February and invoice 3
// outside, although both carry the same UTC date.
TEST(DashboardFigures, SumsTodayAndTheLocalMonthFromInvoiceTotals) {
  json state = shop();
  state["sales"] = json::array({
      withTotal(saleLine(1, "2027-02-10T06:00:00.000Z", 1, 2, 200), 232),   // today
      withTotal(saleLine(1, "2027-02-10T06:00:00.000Z", 2, 1, 50), 232),    // same invoice, second line
      withTotal(saleLine(2, "2027-01-31T21:30:00.000Z", 1, 1, 100), 116),   // 00:30 on 1 February locally
      withTotal(saleLine(3, "2027-01-31T20:00:00.000Z", 1, 1, 100), 116),   // 23:00 on 31 January
      withTotal(saleLine(4, "2027-02-09T06:00:00.000Z", 99, 3, 30), 34.8),  // a product deleted since
  });
  // The refund is dated today and belongs to invoice 1. If it were counted, revenue would drop
  // from 380 to 280 and cost from 220 to 160.
  json refund = saleLine(1, "2027-02-10T07:00:00.000Z", 1, -1, -100);
  refund["kind"] = "return";
  state["sales"].push_back(refund);
  // Only the February expense of 45.50 belongs to the month; the 1000 from January would turn the
  // net profit into a loss.
  state["expenses"] = json::array({{{"date", "2027-02-03T00:00:00.000Z"}, {"amount", 45.5}},
                                   {{"date", "2027-01-20T00:00:00.000Z"}, {"amount", 1000}}});

  // The sums are compared as whole cents, so binary fractions such as the one in 34.8 cannot upset
  // an equality.
  DashboardFigures f = dashboardFigures(state, kNow);
  // Both lines of invoice 1 carry 232, yet the day's figure is 232 and not 464, because the total
  // is taken once per invoice.
  EXPECT_EQ(toCents(f.todaySales), 23200);
  EXPECT_EQ(toCents(f.monthSales), 23200 + 11600 + 3480) << "returns are left out; the local month counts";
  // Revenue adds the line totals, 200 + 50 + 100 + 30 = 380, where the month's sales add the
  // invoice totals, 232 + 116 + 34.80 = 382.80.
  EXPECT_EQ(toCents(f.monthRevenue), 20000 + 5000 + 10000 + 3000);
  // Cost is quantity times the product's present cost: 2 × 60 + 1 × 40 for invoice 1 and 1 × 60
  // for invoice 2. Product 99 is not in the list, so its revenue of 30 counts as pure profit.
  EXPECT_EQ(toCents(f.monthCost), 2 * 6000 + 4000 + 6000) << "a deleted product costs nothing";
  EXPECT_EQ(toCents(f.grossProfit), 38000 - 22000);
  EXPECT_EQ(toCents(f.monthExpenses), 4550);
  // Gross profit is 380 − 220 = 160, and taking off the expenses of 45.50 leaves 114.50.
  EXPECT_EQ(toCents(f.netProfit), 16000 - 4550);
  // Stock times cost: 10 × 60 for Sugar plus 1 × 40 for Milk, which makes 640.
  EXPECT_EQ(toCents(f.inventoryValue), 10 * 6000 + 4000);
  // The size is asserted first because the next line reads the first element.
  ASSERT_EQ(f.lowStock.size(), 1u);
  EXPECT_EQ(text(*f.lowStock[0], "name"), "Milk");
  // Recent sales hold one item per invoice and are not limited to the month. The newest date comes
  // first, giving 1, 4, 2, 3; ordering by invoice number would not put 3 last.
  ASSERT_EQ(f.recentSales.size(), 4u);
  EXPECT_EQ(f.recentSales[0].invoice, 1);
  EXPECT_EQ(f.recentSales[3].invoice, 3);
}

// The window is seven local days including today, 4 to 10 February, so index 0 is the oldest day
// and index 6 is today.
TEST(DashboardFigures, TrendBarsRunFromSixDaysAgoToTodayScaledToTheLargestDay) {
  json state = shop();
  DashboardFigures quiet = dashboardFigures(state, kNow);
  std::vector<std::string> weekdays;
  for (const TrendBar& bar : quiet.trend) {
    // A day without sales still gets a bar of 4 percent, and an empty window must not divide by a
    // largest day of zero.
    EXPECT_EQ(bar.heightPercent, 4) << "no sales: every bar at the minimum";
    weekdays.push_back(bar.weekday);
  }
  EXPECT_EQ(weekdays, (std::vector<std::string>{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}));
  EXPECT_EQ(quiet.trend.front().day, "2027-02-04");
  EXPECT_EQ(quiet.trend.back().day, "2027-02-10");

  // Today's 200 is the largest day in the window, so 8 February with 50 stands at 25 percent. The
  // 900 on 3 February lies one day too early; if it set the scale, today's bar would be about 22
  // percent. The bars use invoice totals, since line totals of 100 and 50 would give 50 percent
  // for 8 February.
  state["sales"] = json::array({withTotal(saleLine(1, "2027-02-10T06:00:00.000Z", 1, 1, 100), 200),
                                withTotal(saleLine(2, "2027-02-08T06:00:00.000Z", 1, 1, 50), 50),
                                withTotal(saleLine(3, "2027-02-03T06:00:00.000Z", 1, 1, 500), 900)});  // 7 days ago
  DashboardFigures busy = dashboardFigures(state, kNow);
  EXPECT_EQ(busy.trend[6].heightPercent, 100);
  EXPECT_EQ(busy.trend[4].heightPercent, 25);
  EXPECT_EQ(busy.trend[0].heightPercent, 4);

  // With 0.50 as the only sale, dividing by the day itself would give 100 percent; the floor of 1
  // in the divisor gives 0.5 / 1 = 50.
  state["sales"] = json::array({withTotal(saleLine(1, "2027-02-10T06:00:00.000Z", 1, 1, 0.5), 0.5)});
  EXPECT_EQ(dashboardFigures(state, kNow).trend[6].heightPercent, 50) << "the largest day counts as at least 1";
}

// Products are grouped by id over the local month and ranked by summed value. Product 2 has 20 +
// 45 = 65 from 1 + 3 units and passes product 6 with 60, while product 1 with 10 is sixth and
// drops out.
TEST(DashboardFigures, TopProductsAreTheMonthsFiveLargestByValue) {
  json state = shop();
  for (int id = 1; id <= 6; ++id)
    state["sales"].push_back(withTotal(saleLine(id, "2027-02-05T06:00:00.000Z", id, 1, id * 10), id * 10));
  state["sales"].push_back(withTotal(saleLine(7, "2027-02-06T06:00:00.000Z", 2, 3, 45), 45));
  // Counted in February, these 9000 would put product 1 at the top of the list.
  state["sales"].push_back(withTotal(saleLine(8, "2027-01-06T06:00:00.000Z", 1, 9, 9000), 9000));  // last month
  // Index 6 is product 2's second line, pushed after the six from the loop. The group keeps the
  // name of its first line, so the result still says "P2".
  state["sales"][6]["productName"] = "renamed later";

  std::vector<std::tuple<std::string, double, double>> top;
  for (const TopProduct& p : dashboardFigures(state, kNow).topProducts) top.emplace_back(p.name, p.qty, p.value);
  EXPECT_EQ(top, (std::vector<std::tuple<std::string, double, double>>{
                     {"P2", 4, 65}, {"P6", 1, 60}, {"P5", 1, 50}, {"P4", 1, 40}, {"P3", 1, 30}}))
      << "grouped by product, named by its first line, last month left out";
}

// Assets and expenses read debit minus credit, liabilities and income credit minus debit, and the
// result may be negative on either side.
TEST(AccountBalance, TakesTheSideTheBuiltInChartGives) {
  json state = shop();
  // The first three entries hold lists of lines. The last has its account and debit on the entry
  // itself and no credit, so it adds 7 to cash: 100 − 30 + 7 = 77.
  state["journal"] = json::array({entry("2027-02-01T00:00:00.000Z", "A", json::array({line("1000", 100, 0), line("4000", 0, 100)})),
                                  entry("2027-02-02T00:00:00.000Z", "B", json::array({line("2200", 30, 0), line("1000", 0, 30)})),
                                  entry("2027-02-03T00:00:00.000Z", "C", json::array({line("9999", 5, 0), line("5100", 0, 5)})),
                                  {{"date", "2027-02-04T00:00:00.000Z"}, {"account", "1000"}, {"debit", 7}}});
  struct Case {
    const char* name;
    const char* code;
    double balance;
  };
  for (auto c : {Case{"an asset: debit − credit, a line-less entry as one line", "1000", 77},
                 Case{"income: credit − debit", "4000", 100}, Case{"a liability paid below zero", "2200", -30},
                 Case{"an expense credited goes negative", "5100", -5}, Case{"a code the chart lacks: debit − credit", "9999", 5},
                 Case{"an unused code", "1020", 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toCents(accountBalance(state, c.code)), toCents(c.balance));
  }
  // The same journal seen through the dashboard: the first cashbook is account 1000 with 77.
  // Account 2200 stands at −30 after the overpayment, and the payables figure stops at zero
  // instead of showing it.
  DashboardFigures f = dashboardFigures(state, kNow);
  EXPECT_EQ(toCents(f.cashbooks[0]), 7700);
  EXPECT_EQ(f.payables, 0) << "payables never read below zero";
}

// Matching ignores case and the hyphen in M-Pesa. "MPESA cash till" also contains the word cash,
// so the M-Pesa test has to win over the cash test. A text that fits no kind, the empty one
// included, goes to Other.
TEST(PaymentMix, SortsEachPaymentTextIntoOneRow) {
  struct Case {
    const char* pay;
    PaymentKind kind;
  };
  for (auto c : {Case{"Cash", PaymentKind::Cash}, Case{"M-Pesa", PaymentKind::MPesa}, Case{"mpesa", PaymentKind::MPesa},
                 Case{"MPESA cash till", PaymentKind::MPesa}, Case{"Bank transfer", PaymentKind::Bank},
                 Case{"Credit", PaymentKind::Credit}, Case{"Card", PaymentKind::Other}, Case{"", PaymentKind::Other}}) {
    SCOPED_TRACE(c.pay);
    EXPECT_EQ(paymentKind(c.pay), c.kind);
  }
  // The time zone is needed to decide which invoices belong to today's local date.
  json settings = {{"timeZone", "Africa/Nairobi"}};
  std::vector<InvoiceSummary> invoices = {{1, "2027-02-10T06:00:00.000Z", "Cash", 100},
                                          {2, "2027-02-10T06:00:00.000Z", "mpesa", 20},
                                          {3, "2027-02-10T06:00:00.000Z", "Card", 500},
                                          {4, "2027-02-09T06:00:00.000Z", "Cash", 999}};
  // The totals cover today alone: 100 in cash, 20 by M-Pesa and 500 in the other bucket, so the
  // amount of a card payment is not lost.
  PaymentTotals totals = ownerCentrePaymentTotals(invoices, settings, kNow);
  EXPECT_EQ(toCents(totals.cash), 10000) << "yesterday's cash is left out";
  EXPECT_EQ(toCents(totals.mpesa), 2000);
  EXPECT_EQ(totals.bank + totals.credit, 0);
  EXPECT_EQ(toCents(totals.other), 50000) << "a card payment is in none of the four rows";
}

// Two of the five purchase orders and two of the four payroll runs count as pending, in both lists
// including the record with no status at all.
TEST(OwnerExceptions, CountOpenItemsWithTheirStatusDefaults) {
  json state = shop();
  state["procurement"] = {{"purchaseOrders", json::array({json::object(), {{"status", "SUBMITTED"}}, {{"status", "APPROVED"}},
                                                          {{"status", "FULLY_RECEIVED"}}, {{"status", "CANCELLED"}}})}};
  state["payrollRuns"] = json::array({json::object(), {{"status", "POSTED"}}, {{"status", "PAID"}}, {{"status", "APPROVED"}}});
  state["kitchen"] = {{"orders", json::array({{{"status", "NEW"}}, {{"status", "SERVED"}}, {{"status", "CANCELLED"}}})}};
  state["etimsInvoices"] = json::array({{{"status", "failed"}}, {{"status", "RETRY"}}, {{"status", "OK"}}, json::object()});
  // The low-stock and voucher counts are handed in by the caller and come back unchanged; the rest
  // is counted from the state.
  OwnerExceptions e = ownerExceptions(state, 3, 2);
  EXPECT_EQ(e.pendingProcurement, 2u) << "an order without status is a DRAFT";
  EXPECT_EQ(e.pendingPayroll, 2u) << "a run without status is a DRAFT";
  EXPECT_EQ(e.openOrders, 1u);
  EXPECT_EQ(e.etims, 2u) << "statuses are compared upper-cased";
  EXPECT_EQ(e.lowStock, 3u);
  EXPECT_EQ(e.pendingVouchers, 2u);

  // Drafts and submitted vouchers are open. Unlike an order or a payroll run, a voucher without a
  // status is not taken for a draft, otherwise the count would be 3.
  json vouchers = json::array({{{"status", "DRAFT"}}, {{"status", "SUBMITTED"}}, {{"status", "APPROVED"}},
                               {{"status", "RETURNED"}}, {{"status", "PAID"}}, json::object()});
  EXPECT_EQ(openVoucherCount(vouchers), 2u);
  // Something other than a list counts as no vouchers.
  EXPECT_EQ(openVoucherCount(json::object()), 0u);
  EXPECT_EQ(ownerExceptions(shop(), 0, std::nullopt).etims, 0u) << "nothing fills the eTIMS list yet";
}

TEST(CloseChecklist, CountsTheRowsThatNeedNoReview) {
  json settings = {{"currency", "KSh"}};
  OwnerCentreMoney quiet;
  OwnerExceptions none;
  // The voucher count is optional and starts out empty, which means not loaded and would put its
  // row under review. A quiet day therefore needs an explicit zero.
  none.pendingVouchers = 0;
  auto all = closeChecklist(quiet, {}, none, settings);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(fineCount(all), 6u);
  EXPECT_EQ(all[0].detail, "No sales recorded today");
  EXPECT_EQ(all[1].detail, "Cash KSh 0 · M-Pesa KSh 0 · Bank KSh 0");
  EXPECT_EQ(all[3].detail, "0 procurement item(s) · 0 voucher(s) pending");

  OwnerCentreMoney busy;
  // Each value set from here on disturbs a different row: receivables, stock at reorder level and
  // payroll, with the unset voucher count as the fourth. That leaves two fine rows of six.
  busy.todayTransactions = 3;
  // A single cent outstanding is enough to send the receivables row to review.
  busy.receivables = 0.01;
  busy.inventoryAtReorder = 2;
  OwnerExceptions open;
  open.pendingPayroll = 1;
  auto review = closeChecklist(busy, {}, open, settings);  // vouchers not loaded
  EXPECT_EQ(fineCount(review), 2u) << "sales and the payment mix are always fine";
  EXPECT_EQ(review[0].detail, "3 sale(s) recorded today");
  EXPECT_EQ(review[2].detail, "KSh 0.01 outstanding");
  EXPECT_EQ(review[3].detail, "0 procurement item(s) · vouchers not loaded");
  EXPECT_FALSE(review[3].fine) << "vouchers that could not be loaded need review";
  EXPECT_EQ(review[4].detail, "2 item(s) at or below reorder level");
  EXPECT_EQ(review[5].detail, "0 eTIMS item(s) · 1 payroll run(s) pending");
}

// With the clock at 09:00Z on 10 February, a weekly run becomes due at exactly seven days, 3
// February 09:00Z, and not at 10:00Z, an hour short of that.
TEST(FinanceExportDue, CountsFromTheLaterRunByFrequency) {
  struct Case {
    const char* name;
    json settings;
    bool due;
  };
  // The schedule keeps its own last run, while the settings hold the time of an export of any
  // kind. The second key is left out when no value is given, so that case tests an absent key and
  // not a null one.
  auto weekly = [](json lastRun, json anyRun = nullptr) {
    json settings = {{"financeExportSchedule", {{"enabled", true}, {"frequency", "weekly"}, {"lastRun", lastRun}}}};
    if (!anyRun.is_null()) settings["financeExportLastRun"] = anyRun;
    return settings;
  };
  json daily = {{"financeExportSchedule", {{"enabled", true}, {"frequency", "daily"}, {"lastRun", "2027-02-09T09:00:00.000Z"}}}};
  json dailyEarly = daily;
  // One millisecond later than the daily case above, so only 23:59:59.999 have passed and the
  // export is not due yet.
  dailyEarly["financeExportSchedule"]["lastRun"] = "2027-02-09T09:00:00.001Z";
  for (const auto& c : {
           Case{"not enabled", {{"financeExportSchedule", {{"enabled", false}}}}, false},
           Case{"no schedule", json::object(), false},
           Case{"never run", weekly(nullptr), true},
           Case{"weekly, 6 days 23 hours ago", weekly("2027-02-03T10:00:00.000Z"), false},
           Case{"weekly, 7 days ago", weekly("2027-02-03T09:00:00.000Z"), true},
           Case{"the later stamp counts: an export of any kind yesterday", weekly("2027-01-01T09:00:00.000Z",
                                                                                  "2027-02-09T09:00:00.000Z"), false},
           Case{"the later stamp counts: lastRun after the other", weekly("2027-02-09T09:00:00.000Z",
                                                                          "2027-01-01T09:00:00.000Z"), false},
           Case{"only an export of any kind, a week ago", weekly(nullptr, "2027-02-03T09:00:00.000Z"), true},
           Case{"daily, a day ago", daily, true},
           Case{"daily, a millisecond short of a day", dailyEarly, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(financeExportDue(c.settings, kNow), c.due);
  }
}

// A debit on a cash account is money in and a credit is money out. Lines on other accounts, such
// as 4000 or 1300, make no cashbook row.
TEST(FinanceExportRows, ListCashbookLinesAndProcurementEntriesInPostingOrder) {
  json state = shop();
  state["journal"] = json::array(
      {entry("2027-02-01T00:00:00.000Z", "INV-1", json::array({line("1000", 116, 0), line("4000", 0, 100), line("2100", 0, 16)}),
             {{"event", "Sale"}}),
       entry("2027-02-02T00:00:00.000Z", "GRN-0001", json::array({line("1300", 500, 0), line("2210", 0, 500)}),
             {{"event", "GRN accepted"}, {"procurement", true}, {"poNumber", "PO-0001"}}),
       entry("2027-02-03T00:00:00.000Z", "PAY-1", json::array({line("2200", 80, 0), line("1020", 0, 80)}),
             {{"event", "Supplier payment"}, {"procurement", true}, {"poNumber", "PO-0001"}})});
  FinanceExportRows rows = financeExportRows(state);
  EXPECT_EQ(rows.cashbooks.rows,
            (std::vector<std::vector<json>>{{"2027-02-01T00:00:00.000Z", "Cash on hand", "IN", 116.0, "INV-1", "Sale"},
                                            {"2027-02-03T00:00:00.000Z", "Bank account", "OUT", 80.0, "PAY-1",
                                             "Supplier payment"}}));
  // Only the entries flagged as procurement count here, two lines each. The supplier payment thus
  // appears in both tables: once as money out of the bank and with both of its lines in the
  // ledger.
  ASSERT_EQ(rows.procurement.rows.size(), 4u);
  EXPECT_EQ(rows.procurement.rows[0],
            (std::vector<json>{"2027-02-02T00:00:00.000Z", "PO-0001", "GRN accepted", "GRN-0001", "Inventory", 500.0, 0.0}));
  EXPECT_EQ(rows.procurement.rows[3][4], "Bank account");

  // The CSV holds one table, and the procurement ledger is chosen as soon as it has rows.
  FinanceCsv csv = financeExportCsv(rows);
  EXPECT_EQ(csv.kind, "procurement-ledger");
  EXPECT_EQ(csv.text.substr(0, csv.text.find('\n')), R"("Date","PO","Event","Reference","Account","Debit","Credit")");
  // Whole amounts are written without decimals, 500.0 as "500", and numbers are quoted like text.
  EXPECT_NE(csv.text.find(R"("2027-02-02T00:00:00.000Z","PO-0001","GRN accepted","GRN-0001","Inventory","500","0")"),
            std::string::npos);

  json sheets = financeWorkbookSheets(rows);
  EXPECT_EQ(sheets[0]["name"], "Cashbooks");
  EXPECT_EQ(sheets[0]["rows"][0], json({"Date", "Book", "Direction", "Amount", "Reference", "Description"}));
  EXPECT_EQ(sheets[1]["name"], "Procurement Ledger");
  // The header is itself a row of the sheet, so four ledger lines make five rows.
  EXPECT_EQ(sheets[1]["rows"].size(), 5u);
}

TEST(FinanceExportCsv, FallsBackToTheCashbooksAndQuotesEveryValue) {
  json state = shop();
  // No procurement flag is set, which leaves the ledger empty and makes the CSV use the cashbooks.
  // The reference holds quotation marks to exercise the escaping.
  state["journal"] = json::array({entry("2027-02-01T00:00:00.000Z", "Say \"hi\"", json::array({line("1010", 0, 12.5), line("5400", 12.5, 0)}))});
  FinanceCsv cashbooks = financeExportCsv(financeExportRows(state));
  EXPECT_EQ(cashbooks.kind, "cashbooks");
  // A quotation mark inside a value is doubled, the missing event becomes an empty quoted value,
  // and no line break follows the last row.
  EXPECT_EQ(cashbooks.text, "\"Date\",\"Book\",\"Direction\",\"Amount\",\"Reference\",\"Description\"\n"
                            "\"2027-02-01T00:00:00.000Z\",\"M-Pesa wallet\",\"OUT\",\"12.5\",\"Say \"\"hi\"\"\",\"\"");

  // With neither table filled, the file still has a header, but a shorter one of three columns.
  FinanceCsv empty = financeExportCsv(financeExportRows(shop()));
  EXPECT_EQ(empty.kind, "cashbooks");
  EXPECT_EQ(empty.text, "\"Date\",\"Reference\",\"Amount\"");
}

// The form supplies the switch and the frequency, and the last run is carried over from the
// settings. Losing it would make the export count as never run and so be due at once.
TEST(FinanceExportSchedule, KeepsTheEarlierLastRun) {
  json settings = {{"financeExportSchedule", {{"enabled", false}, {"frequency", "daily"}, {"lastRun", "2027-02-01T00:00:00.000Z"}}}};
  EXPECT_EQ(financeExportScheduleFromForm({{"enabled", "on"}, {"frequency", "weekly"}}, settings),
            json({{"enabled", true}, {"frequency", "weekly"}, {"lastRun", "2027-02-01T00:00:00.000Z"}}));
  // An unticked box is simply absent from the form and reads as disabled. The unknown frequency
  // falls back to daily, and with no earlier schedule the last run is null.
  EXPECT_EQ(financeExportScheduleFromForm({{"frequency", "hourly"}}, json::object()),
            json({{"enabled", false}, {"frequency", "daily"}, {"lastRun", nullptr}}));
}

}  // namespace
