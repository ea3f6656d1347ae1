// Recording a settled sale (shared by the page and the shop server): the
// worked example's two postings, the VAT tolerance, cost of sale, stock and
// movements, the settlement map, the local reference, the invoice counter,
// and the checkout payload read back with its refusals.
#include <gtest/gtest.h>

#include "accounting/accounts.h"
#include "selling/sale_recording.h"

namespace {

json shopState() {
  return {{"products", json::array({{{"id", 1}, {"name", "Sugar 1kg"}, {"price", 100}, {"cost", 70}, {"stock", 5}},
                                    {{"id", 2}, {"name", "Maize flour"}, {"price", 50}, {"cost", 30}, {"stock", 1},
                                     {"vatCategory", "exempt"}}})},
          {"sales", json::array()},
          {"stockLog", json::array()},
          {"settings", {{"taxRate", 16}, {"nextInvoice", 1001}}}};
}

// The worked example: 100 × 2 standard and 50 × 1 exempt at 16%, 10% off.
SaleFacts workedExample() {
  json state = shopState();
  std::vector<CartLine> cart{{1, 2}, {2, 1}};
  SaleFacts facts;
  facts.pay = "Cash";
  facts.invoice = 1001;
  facts.date = "2025-01-31T09:15:02.123Z";
  facts.totals = cartTotals(cart, state["products"], indexProducts(state["products"]), state["settings"], 10);
  facts.tendered = 300;
  facts.change = 300 - facts.totals.total;
  facts.cashier = "mary";
  facts.idempotencyKey = "key-1";
  return facts;
}

double creditOn(const JournalPosting& posting, std::string_view account) {
  for (const auto& line : posting.lines)
    if (line["account"] == account) return line["credit"].get<double>();
  return -1;
}

TEST(RecordSale, WorkedExamplePostsRevenueWithVatAndCostOfSale) {
  json state = shopState();
  SaleFacts facts = workedExample();
  ASSERT_NEAR(facts.totals.total, 253.8, 1e-9);

  auto postings = recordSale(state, facts, "3FA2");

  ASSERT_EQ(postings.size(), 2u);
  EXPECT_EQ(postings[0].ref, "Invoice #1001 (ETIMS-20250131-1001-3FA2)");
  EXPECT_EQ(postings[0].lines[0]["account"], "1000");
  EXPECT_NEAR(postings[0].lines[0]["debit"].get<double>(), 253.8, 1e-9);
  EXPECT_NEAR(creditOn(postings[0], "4000"), 221.8, 1e-9);
  EXPECT_NEAR(creditOn(postings[0], "2100"), 32, 1e-9);
  EXPECT_EQ(postings[1].ref, "Invoice #1001 (cost of sale)");
  EXPECT_NEAR(postings[1].lines[0]["debit"].get<double>(), 170, 1e-9);
  EXPECT_EQ(postings[1].lines[1]["account"], "1300");
  for (const auto& posting : postings)
    EXPECT_TRUE(journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, "id"));

  ASSERT_EQ(state["sales"].size(), 2u);
  const json& line = state["sales"][0];
  EXPECT_EQ(line["invoice"], 1001);
  EXPECT_EQ(line["serialNo"], "ETIMS-20250131-1001-3FA2");
  EXPECT_EQ(line["kind"], "sale");
  EXPECT_NEAR(line["invoiceTotal"].get<double>(), 253.8, 1e-9);
  EXPECT_NEAR(line["invoiceDiscount"].get<double>(), 28.2, 1e-9);
  EXPECT_EQ(state["sales"][1]["vatCategory"], "exempt");
  EXPECT_EQ(state["products"][0]["stock"], 3);
  EXPECT_EQ(state["products"][1]["stock"], 0);
  EXPECT_EQ(state["stockLog"][0]["type"], "OUT");
  EXPECT_EQ(state["stockLog"][0]["ref"], "Invoice #1001");
  EXPECT_EQ(state["stockLog"][1]["balance"], 0);
  EXPECT_EQ(state["settings"]["nextInvoice"], 1002);
}

TEST(RecordSale, EdgeCasesOfTheRecord) {
  {
    SCOPED_TRACE("a tax of 0.004 posts no VAT line and still balances");
    json state = shopState();
    SaleFacts facts = workedExample();
    facts.totals.tax = 0.004;
    facts.totals.total = 10.004;
    auto postings = recordSale(state, facts, "0000");
    EXPECT_EQ(postings[0].lines.size(), 2u);
    EXPECT_NEAR(creditOn(postings[0], "4000"), 10, 1e-9);
    EXPECT_TRUE(journalEntry(postings[0].date, postings[0].ref, postings[0].lines, {}, "id"));
  }
  {
    SCOPED_TRACE("products without a cost post no cost entry; the server's serial is used");
    json state = shopState();
    for (auto& product : state["products"]) product.erase("cost");
    SaleFacts facts = workedExample();
    facts.serialNo = "SRV-000001";
    auto postings = recordSale(state, facts, "0000");
    ASSERT_EQ(postings.size(), 1u);
    EXPECT_EQ(postings[0].ref, "Invoice #1001 (SRV-000001)");
  }
  {
    SCOPED_TRACE("a deleted product is neither recorded nor moved; stock may go below zero");
    json state = shopState();
    SaleFacts facts = workedExample();
    state["products"].erase(0);
    facts.totals.lines[1].qty = 3;
    recordSale(state, facts, "0000");
    ASSERT_EQ(state["sales"].size(), 1u);
    EXPECT_EQ(state["products"][0]["stock"], -2);
  }
  {
    SCOPED_TRACE("the prefix shows in references only; a later reserved number is kept");
    json state = shopState();
    state["settings"]["invoicePrefix"] = "INV-";
    state["settings"]["nextInvoice"] = 1003;
    SaleFacts facts = workedExample();
    facts.serialNo = "S1";
    auto postings = recordSale(state, facts, "0000");
    EXPECT_EQ(postings[0].ref, "Invoice #INV-1001 (S1)");
    EXPECT_EQ(state["sales"][0]["invoice"], 1001);
    EXPECT_EQ(state["settings"]["nextInvoice"], 1003);
  }
}

TEST(RecordSale, SettlementAccountByMethod) {
  for (auto [pay, account] : {std::pair{"Credit", "1100"}, {"M-Pesa", "1010"}, {"Card", "1020"}, {"Bank", "1020"},
                              {"Cash", "1000"}, {"Voucher", "1000"}})
    EXPECT_EQ(settlementAccount(pay), account) << pay;
}

TEST(RecordSale, LocalReferenceUsesTheUtcDay) {
  EXPECT_EQ(localReference("2025-01-31T23:59:59.999Z", 1001, "3FA2"), "ETIMS-20250131-1001-3FA2");
}

TEST(CheckoutPayload, ReadsBackTheSaleItDescribes) {
  SaleFacts facts = workedExample();
  facts.buyerPin = "A012345678Z";
  json payload = checkoutPayload(facts, "demo");
  EXPECT_EQ(payload["shop"], "demo");
  EXPECT_EQ(payload["lines"][0]["productId"], 1);
  EXPECT_EQ(payload["lines"].size(), 2u);

  Result<SaleFacts> read = saleFactsFromPayload(parseJson(payload.dump()));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->invoice, 1001);
  EXPECT_EQ(read->idempotencyKey, "key-1");
  EXPECT_DOUBLE_EQ(read->totals.total, facts.totals.total);
  EXPECT_DOUBLE_EQ(read->totals.tax, facts.totals.tax);
  EXPECT_DOUBLE_EQ(read->totals.discountAmt, facts.totals.discountAmt);
  EXPECT_DOUBLE_EQ(read->change, facts.change);
  EXPECT_EQ(read->buyerPin, "A012345678Z");
  EXPECT_EQ(read->totals.lines[1].vatCategory, "exempt");
}

TEST(CheckoutPayload, RefusesWhatCannotBeRecorded) {
  json good = checkoutPayload(workedExample(), "demo");
  struct Case { const char* name; json patch; };
  for (const auto& c : {
           Case{"no lines", {{"lines", json::array()}}},
           Case{"quantity 0", {{"lines", json::array({{{"productId", 1}, {"price", 1}, {"qty", 0}, {"vatRate", 16}, {"vatCategory", "standard"}}})}}},
           Case{"fractional quantity", {{"lines", json::array({{{"productId", 1}, {"price", 1}, {"qty", 1.5}, {"vatRate", 16}, {"vatCategory", "standard"}}})}}},
           Case{"price as text", {{"lines", json::array({{{"productId", 1}, {"price", "NaN"}, {"qty", 1}, {"vatRate", 16}, {"vatCategory", "standard"}}})}}},
           Case{"unknown VAT category", {{"lines", json::array({{{"productId", 1}, {"price", 1}, {"qty", 1}, {"vatRate", 16}, {"vatCategory", "luxury"}}})}}},
           Case{"unknown payment method", {{"pay_method", "Barter"}}},
           Case{"no idempotency key", {{"idempotency_key", ""}}},
           Case{"total as text", {{"invoice_total", "253.8"}}},
           Case{"no invoice number", {{"invoice", nullptr}}},
       }) {
    json payload = good;
    payload.merge_patch(c.patch);
    if (c.patch.contains("invoice")) payload.erase("invoice");
    EXPECT_FALSE(saleFactsFromPayload(payload)) << c.name;
  }
}

}  // namespace
