// Finding a sale again and returning it: invoices gathered from sale lines
// (older lines without totals included), returned units and refund status,
// and recordReturn's refunds, entries, records and all-or-nothing refusals,
// over sales made by the till's own recordSale.
#include <gtest/gtest.h>

#include "core/money.h"
#include "selling/sale_recording.h"
#include "selling/sales_history.h"

namespace {

// Checks how sales and returns are read back from the flat list of sale lines in a JSON shop
// state. A test starts from shopState or from sale lines written by hand, sells into the state
// through sell, and passes the facts made by returning to recordReturn. Both calls change that
// same state, so later checks read its sales, stock log, products and settings. Product 1 has no
// vatCategory and is taxed at the 16% of the settings; product 2 is exempt and product 3
// zero-rated.
json shopState() {
  return {{"products", json::array({{{"id", 1}, {"name", "Sugar 1kg"}, {"price", 100}, {"cost", 60}, {"stock", 10}},
                                    {{"id", 2}, {"name", "Maize flour"}, {"price", 50}, {"cost", 30}, {"stock", 10},
                                     {"vatCategory", "exempt"}},
                                    {{"id", 3}, {"name", "Milk"}, {"price", 60}, {"cost", 40}, {"stock", 10},
                                     {"vatCategory", "zero-rated"}}})},
          {"sales", json::array()},
          {"stockLog", json::array()},
          {"settings", {{"taxRate", 16}, {"nextInvoice", 1001}}}};
}

// Prices the cart against the products and settings in state, then hands the totals to recordSale,
// which adds the lines to that same state. The invoice number comes from the caller, not from
// nextInvoice. A cart entry is a product id and a quantity: {1, 2} is two units at 100, 200 before
// VAT and 232 with it.
void sell(json& state, long long invoice, std::vector<CartLine> cart, double discountPct = 0,
          json customerId = nullptr, std::string pay = "Cash") {
  SaleFacts facts;
  facts.pay = pay;
  facts.invoice = invoice;
  facts.date = "2025-01-31T09:15:02.123Z";
  facts.totals = cartTotals(cart, state["products"], indexProducts(state["products"]), state["settings"], discountPct);
  facts.cashier = "mary";
  facts.customerId = customerId;
  facts.idempotencyKey = "sale-" + std::to_string(invoice);
  recordSale(state, facts, "3FA2");
}

// Items are pairs of product id and quantity. The last field, ret-1, is the key that record ids
// are built on, as in ret-1/return and ret-1/line/0. Two returns made with this same key on one
// state are still both recorded.
ReturnFacts returning(long long invoice, std::vector<ReturnItem> items, std::string method = "Cash") {
  return {invoice, std::move(items), "Wrong item", method, "joe", "2025-02-01T10:00:00.000Z", 0, "ret-1"};
}

// Gives the amount on the first posting line for the account, or -1 when the posting has no such
// line, so that a missing line can be told from an amount of 0.
double amountOn(const JournalPosting& posting, std::string_view account, const char* side) {
  for (const auto& line : posting.lines)
    if (line["account"] == account) return line[side].get<double>();
  return -1;
}

TEST(InvoiceGroups, NewestNumberFirstWithFactsOfTheFirstLineAndSumsPerCategory) {
  json state = shopState();
  sell(state, 1009, {{1, 1}});
  // With VAT the cart is 232 + 50 + 60 = 342, and 10% off leaves 307.80. The category sums and the
  // subtotal stay at prices before discount and VAT, 200 + 50 + 60 = 310, while total and tax
  // carry the discount.
  sell(state, 1010, {{1, 2}, {2, 1}, {3, 1}}, 10);
  ASSERT_TRUE(recordReturn(state, returning(1010, {{2, 1}})));

  auto groups = invoiceGroups(state["sales"], state["settings"]);
  ASSERT_EQ(groups.size(), 2u);  // the return line makes no group
  const InvoiceGroup& newest = groups[0];
  EXPECT_EQ(newest.invoice, 1010);
  EXPECT_EQ(groups[1].invoice, 1009);
  EXPECT_EQ(newest.lines.size(), 3u);
  EXPECT_EQ(newest.cashier, "mary");
  EXPECT_EQ(newest.pay, "Cash");
  EXPECT_DOUBLE_EQ(newest.standardSales, 200);
  EXPECT_DOUBLE_EQ(newest.exemptSales, 50);
  EXPECT_DOUBLE_EQ(newest.zeroRatedSales, 60);
  EXPECT_DOUBLE_EQ(newest.subtotal, 310);
  EXPECT_DOUBLE_EQ(newest.tax, state["sales"][1]["invoiceTax"].get<double>());
  EXPECT_DOUBLE_EQ(newest.total, roundMoney(342 * 0.9));
}

// The lines carry no invoice totals, so the group works them out: 21 + 4.05 = 25.05, 16% of that
// is 4.008, rounded to 4.01, and the total is 29.06. The rate comes from the settings passed in,
// so the same lines give a tax of 0 when these hold no taxRate.
TEST(InvoiceGroups, OlderLinesWithoutTotalsAreStandardRatedAtThePresentRate) {
  json sales = json::array({{{"invoice", 7}, {"productId", 1}, {"qty", 2}, {"unitPrice", 10.5}, {"lineTotal", 21}},
                            {{"invoice", 7}, {"productId", 2}, {"qty", 1}, {"unitPrice", 4.05}, {"lineTotal", 4.05}}});
  auto groups = invoiceGroups(sales, {{"taxRate", 16}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_DOUBLE_EQ(groups[0].standardSales, 25.05);
  EXPECT_DOUBLE_EQ(groups[0].subtotal, 25.05);
  EXPECT_DOUBLE_EQ(groups[0].tax, 4.01);
  EXPECT_DOUBLE_EQ(groups[0].total, 29.06);
  EXPECT_DOUBLE_EQ(invoiceGroups(sales, json::object())[0].tax, 0);
}

TEST(SaleInvoiceMap, KeepsSaleLinesPerInvoiceWithTheFirstLinesTotalElseTheLinesSum) {
  struct Case {
    const char* name;
    json lines;
    std::vector<std::pair<long long, double>> expected;  // (invoice, total) in first-seen order
  };
  json sale = {{"invoice", 7}, {"kind", "sale"}, {"lineTotal", 100}, {"invoiceTotal", 116}, {"invoiceTax", 16}};
  // A line with no kind, or with a null one, counts as a sale line. The two add up to 40.10 + 9.95
  // = 50.05 for invoice 8.
  json noKind = {{"invoice", 8}, {"lineTotal", 40.1}};
  json nullKind = {{"invoice", 8}, {"kind", nullptr}, {"lineTotal", 9.95}};
  // This line comes first in the case on other kinds, so taking it for a sale line would give
  // invoice 7 a total of -116 instead of 116.
  json returned = {{"invoice", 7}, {"kind", "return"}, {"lineTotal", -100}, {"invoiceTotal", -116}};
  json other = {{"invoice", 9}, {"kind", "deposit"}, {"lineTotal", 5}};
  for (const auto& c : {
           Case{"the first line's invoiceTotal, not the lines' sum", json::array({sale, sale}), {{7, 116}}},
           Case{"no invoiceTotal: the lines' sum with no VAT added", json::array({noKind, nullKind}), {{8, 50.05}}},
           Case{"returns and other kinds stay out", json::array({returned, sale, other}), {{7, 116}}},
           Case{"invoices in the order they first appear", json::array({noKind, sale, nullKind}), {{8, 50.05}, {7, 116}}},
           Case{"no lines", json::array(), {}},
           Case{"not a list", json::object(), {}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<long long, double>> got;
    for (const InvoiceSummary& summary : saleInvoiceMap(c.lines)) got.push_back({summary.invoice, summary.total});
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SaleInvoiceMap, TakesFactsFromTheFirstLineAndOnlyTheLinesTheFilterAccepts) {
  json state = shopState();
  sell(state, 1009, {{1, 1}});
  sell(state, 1010, {{1, 2}, {2, 1}}, 0, 5, "Credit");
  // Summaries come in the order the invoices were first seen, so 1010 is at index 1 here, whereas
  // invoiceGroups puts the highest number first.
  auto summaries = saleInvoiceMap(state["sales"]);
  ASSERT_EQ(summaries.size(), 2u);
  const InvoiceSummary& credit = summaries[1];
  EXPECT_EQ(credit.invoice, 1010);
  EXPECT_EQ(credit.date, "2025-01-31T09:15:02.123Z");
  EXPECT_EQ(credit.pay, "Credit");
  EXPECT_EQ(credit.customerId, 5);
  EXPECT_EQ(credit.lines.size(), 2u);
  EXPECT_EQ(toCents(credit.total), toCents(state["sales"][1]["invoiceTotal"].get<double>()));
  EXPECT_EQ(toCents(credit.tax), toCents(state["sales"][1]["invoiceTax"].get<double>()));

  auto onlySugar = saleInvoiceMap(state["sales"], [](const json& line) { return line["productId"] == 1; });
  ASSERT_EQ(onlySugar.size(), 2u);
  EXPECT_EQ(onlySugar[1].lines.size(), 1u);
}

TEST(InvoiceStatus, GoesFromPaidThroughPartialToRefunded) {
  json state = shopState();
  sell(state, 1001, {{1, 2}, {2, 3}});
  auto status = [&state] {
    auto groups = invoiceGroups(state["sales"], state["settings"]);
    return invoiceStatus(groups[0], state["sales"], indexReturns(state["sales"]));
  };
  EXPECT_EQ(status(), "paid");
  // Both units of product 1 come back but the three of product 2 are still out, so the invoice is
  // partial until the second return brings those back.
  ASSERT_TRUE(recordReturn(state, returning(1001, {{1, 2}})));
  EXPECT_EQ(status(), "partial");
  EXPECT_EQ(returnedQtyForLine(indexReturns(state["sales"]), 1001, 1), 2);
  EXPECT_EQ(returnedQtyForLine(indexReturns(state["sales"]), 1001, 2), 0);
  ASSERT_TRUE(recordReturn(state, returning(1001, {{2, 3}})));
  EXPECT_EQ(status(), "refunded");
}

TEST(RecordReturn, WorkedExampleRefundsVatAndReversesTheCost) {
  json state = shopState();
  sell(state, 1001, {{1, 2}});
  // Product 2 was not sold on this invoice, but its quantity is 0, so the entry is passed over
  // instead of refused. One unit of product 1 refunds 100 + 16 VAT = 116, and its cost of 60 is
  // reversed in a second posting.
  auto recorded = recordReturn(state, returning(1001, {{1, 1}, {2, 0}}));
  ASSERT_TRUE(recorded) << recorded.error().message;

  // The settings start with no nextReturnNo, so numbering begins at 1, and the return stores 2 for
  // the next one.
  EXPECT_EQ(recorded->returnRef, "RET-1001-1");
  EXPECT_DOUBLE_EQ(recorded->refundTotal, 116);
  ASSERT_EQ(recorded->postings.size(), 2u);
  const JournalPosting& reversal = recorded->postings[0];
  EXPECT_EQ(reversal.ref, "RET-1001-1 (return, reason: Wrong item)");
  EXPECT_EQ(reversal.id, "ret-1/return");
  EXPECT_DOUBLE_EQ(amountOn(reversal, "4000", "debit"), 100);
  EXPECT_DOUBLE_EQ(amountOn(reversal, "2100", "debit"), 16);
  EXPECT_DOUBLE_EQ(amountOn(reversal, "1000", "credit"), 116);
  EXPECT_DOUBLE_EQ(amountOn(recorded->postings[1], "1300", "debit"), 60);
  EXPECT_DOUBLE_EQ(amountOn(recorded->postings[1], "5000", "credit"), 60);

  const json& line = state["sales"].back();
  EXPECT_EQ(line["kind"], "return");
  EXPECT_EQ(line["qty"], -1);
  EXPECT_DOUBLE_EQ(line["lineTotal"].get<double>(), -100);
  EXPECT_EQ(line["returnOf"], 1001);
  EXPECT_EQ(line["returnRef"], "RET-1001-1");
  EXPECT_EQ(line["cashier"], "joe");
  EXPECT_DOUBLE_EQ(line["refundTotal"].get<double>(), 116);
  EXPECT_EQ(line["uid"], "ret-1/line/0");
  EXPECT_EQ(state["products"][0]["stock"], 9);  // 10 − 2 sold + 1 back
  const json& movement = state["stockLog"].back();
  EXPECT_EQ(movement["type"], "IN");
  EXPECT_EQ(movement["ref"], "Return of Invoice #1001");
  EXPECT_EQ(movement["balance"], 9);
  EXPECT_EQ(state["settings"]["nextReturnNo"], 2);
}

// A full return gives back exactly what was charged and reverses exactly
// the VAT posted; a part refunds at the line's own rate, net of discount.
TEST(RecordReturn, RefundsEachLineAtItsOwnRateNetOfTheDiscount) {
  struct Case {
    const char* name;
    std::vector<CartLine> cart;
    double discountPct;
    std::vector<ReturnItem> items;
    double refund, vat;
  };
  for (const Case& c : {
           Case{"exempt invoice refunds no VAT", {{2, 2}}, 0, {{2, 1}}, 50, 0},
           Case{"discount borne by the refund", {{1, 2}}, 10, {{1, 1}}, 104.4, 14.4},
           Case{"mixed, part", {{1, 2}, {2, 1}}, 10, {{1, 1}}, 104.4, 14.4},
           Case{"mixed, whole", {{1, 2}, {2, 1}}, 10, {{1, 2}, {2, 1}}, 253.8, 28.8},
           Case{"thirds round to the charged total", {{1, 1}, {3, 1}}, 33.333, {{1, 1}, {3, 1}}, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    json state = shopState();
    sell(state, 1001, c.cart, c.discountPct);
    const json& first = state["sales"][0];
    double charged = first["invoiceTotal"].get<double>(), posted = first["invoiceTax"].get<double>();
    auto recorded = recordReturn(state, returning(1001, c.items));
    ASSERT_TRUE(recorded) << recorded.error().message;
    // A refund of 0 in the table marks a whole return whose amounts are not spelled out. For a
    // whole return the expected figures are read from the sale line, so the refund must meet the
    // rounded amounts that were charged and posted.
    bool whole = c.refund == 0 || c.refund == charged;
    EXPECT_DOUBLE_EQ(recorded->refundTotal, whole ? charged : c.refund);
    double vat = amountOn(recorded->postings[0], "2100", "debit");
    // An amount of -1 means that the posting has no line on account 2100, which is taken as no
    // VAT.
    EXPECT_DOUBLE_EQ(vat < 0 ? 0 : vat, whole ? posted : c.vat);
    EXPECT_DOUBLE_EQ(amountOn(recorded->postings[0], "4000", "debit"),
                     roundMoney(recorded->refundTotal - (vat < 0 ? 0 : vat)));
  }
}

TEST(RecordReturn, OlderLinesKeepTheInvoiceRatio) {
  json state = shopState();
  state["sales"] = json::array({{{"invoice", 7}, {"productId", 1}, {"productName", "Sugar 1kg"}, {"qty", 2},
                                 {"unitPrice", 100}, {"lineTotal", 200}, {"pay", "Cash"}}});
  auto recorded = recordReturn(state, returning(7, {{1, 1}}));
  ASSERT_TRUE(recorded);
  EXPECT_DOUBLE_EQ(recorded->refundTotal, 116);  // the shop's 16%: the line has no rate of its own
}

TEST(RecordReturn, RefundCreditsTheBookOfItsMethod) {
  struct Case { const char* method; const char* account; };
  for (const Case& c : {Case{"M-Pesa", "1010"}, Case{"Card", "1020"}, Case{"Credit", "1100"}}) {
    SCOPED_TRACE(c.method);
    json state = shopState();
    // The sale is on credit in each case, so the account credited follows the refund method and
    // not how the invoice was paid. Customer 42 is carried onto the posting and the return line
    // even when the refund is not on credit.
    sell(state, 1001, {{1, 1}}, 0, 42, "Credit");
    auto recorded = recordReturn(state, returning(1001, {{1, 1}}, c.method));
    ASSERT_TRUE(recorded);
    EXPECT_DOUBLE_EQ(amountOn(recorded->postings[0], c.account, "credit"), 116);
    EXPECT_EQ(recorded->postings[0].metadata["customerId"], 42);
    EXPECT_EQ(state["sales"].back()["customerId"], 42);
  }
}

TEST(RecordReturn, RefusesAllOrNothing) {
  struct Case {
    const char* name;
    ReturnFacts facts;
    const char* message;
  };
  ReturnFacts noReason = returning(1001, {{1, 1}});
  noReason.reason = "";
  for (const Case& c : {
           Case{"no reason", noReason, "Choose a reason for the return."},
           Case{"one line too many", returning(1001, {{2, 1}, {1, 3}}), "Cannot return more than 2 of Sugar 1kg."},
           Case{"nothing", returning(1001, {{1, 0}, {2, -1}}), "Enter a quantity to return for at least one item."},
           Case{"credit without customer", returning(1001, {{1, 1}}, "Credit"),
                "A refund on credit needs an invoice with a customer."},
           Case{"unknown invoice", returning(999, {{1, 1}}), "Invoice #999 is not among this shop's sales."},
           Case{"product not sold", returning(1001, {{3, 1}}), "Product 3 was not sold on this invoice."},
       }) {
    SCOPED_TRACE(c.name);
    json state = shopState();
    sell(state, 1001, {{1, 2}, {2, 1}});
    // A deep copy, taken after the sale. Comparing the whole state also catches a used-up return
    // number or a stray log entry.
    json before = state;
    auto recorded = recordReturn(state, c.facts);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().message, c.message);
    EXPECT_EQ(state, before);
  }
}

TEST(RecordReturn, DeletedProductGetsNoStockBackAndNoCostReversal) {
  json state = shopState();
  sell(state, 1001, {{1, 1}});
  // Removes product 1, at index 0, after it was sold. The money is still reversed, in one posting,
  // and the stock log entry has a null balance because the product's stock is gone.
  state["products"].erase(0);
  auto recorded = recordReturn(state, returning(1001, {{1, 1}}));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->postings.size(), 1u);
  EXPECT_TRUE(state["stockLog"].back()["balance"].is_null());
}

}  // namespace
