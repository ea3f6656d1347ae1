// Recording a settled sale (shared by the page and the shop server): the
// worked example's two postings (VAT on what was charged), amounts in cents,
// M-Pesa's whole shillings, cost of sale, stock and movements, the
// settlement map, the local reference, the invoice counter, and the checkout
// payload read back with its defaults and refusals.
#include <gtest/gtest.h>

#include "accounting/accounts.h"
#include "core/dates.h"
#include "core/money.h"
#include "selling/sale_recording.h"

namespace {

// Builds a new state on each call, so a test may change its copy freely. Sugar names no VAT
// category and is taxed at the standard rate, while flour is exempt. There is no invoice prefix
// and no time zone, so the defaults apply unless a test sets them.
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
  // The sale is priced from a state of its own. Changes a test makes to its state afterwards reach
  // recordSale but not these totals, which is how tests alter a cost or delete a product after the
  // sale was settled.
  json state = shopState();
  std::vector<CartLine> cart{{1, 2}, {2, 1}};
  SaleFacts facts;
  facts.pay = "Cash";
  facts.invoice = 1001;
  facts.date = "2025-01-31T09:15:02.123Z";
  // 200 of sugar and 50 of flour make 250, and 16% on the sugar adds 32, giving 282. Ten percent
  // off is 28.2, which leaves 253.8 to pay and 46.2 in change from 300.
  facts.totals = cartTotals(cart, state["products"], indexProducts(state["products"]), state["settings"], 10);
  facts.tendered = 300;
  facts.change = roundMoney(300 - facts.totals.total);
  facts.cashier = "mary";
  facts.idempotencyKey = "key-1";
  return facts;
}

// Finds the credit on the first line for an account. A missing line gives -1, so it cannot be
// mistaken for a line that credits 0.
double creditOn(const JournalPosting& posting, std::string_view account) {
  for (const auto& line : posting.lines)
    if (line["account"] == account) return line["credit"].get<double>();
  return -1;
}

// 2025-01-31T09:20:02.123Z, five minutes after the worked example's sale.
constexpr double kNowMs = 1738315202123;

TEST(RecordSale, WorkedExamplePostsRevenueWithVatAndCostOfSale) {
  json state = shopState();
  SaleFacts facts = workedExample();
  // Checked first and with a tolerance, so that a pricing fault shows up here and not as a
  // puzzling difference in the postings.
  ASSERT_NEAR(facts.totals.total, 253.8, 1e-9);

  // Does two things at once: it changes the state (sale rows, stock, movements, counter) and
  // returns the postings for the caller to enter in the journal. The last argument becomes the
  // tail of the local reference.
  auto postings = recordSale(state, facts, "3FA2");

  ASSERT_EQ(postings.size(), 2u);
  EXPECT_EQ(postings[0].ref, "Invoice #1001 (ETIMS-20250131-1001-3FA2)");
  EXPECT_EQ(postings[0].lines[0]["account"], "1000");
  // The VAT in what was charged: 32 × 253.8 ÷ 282 = 28.8; revenue the rest.
  EXPECT_EQ(postings[0].lines[0]["debit"].get<double>(), 253.8);
  // What was charged less the VAT in it: 253.8 − 28.8 = 225.
  EXPECT_EQ(creditOn(postings[0], "4000"), 225);
  EXPECT_EQ(creditOn(postings[0], "2100"), 28.8);
  EXPECT_EQ(postings[1].ref, "Invoice #1001 (cost of sale)");
  // Sugar at 70 × 2 and flour at 30 × 1 make 170. The customer's discount does not touch the cost.
  EXPECT_NEAR(postings[1].lines[0]["debit"].get<double>(), 170, 1e-9);
  EXPECT_EQ(postings[1].lines[1]["account"], "1300");
  // Both postings must be acceptable to the journal as they stand, without further rounding by the
  // caller.
  for (const auto& posting : postings)
    EXPECT_TRUE(journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, "id"));

  // One row is stored for each cart line, and the figures of the whole invoice are repeated on the
  // row. Adding up invoiceTotal over rows would therefore count this sale twice.
  ASSERT_EQ(state["sales"].size(), 2u);
  const json& line = state["sales"][0];
  EXPECT_EQ(line["invoice"], 1001);
  EXPECT_EQ(line["serialNo"], "ETIMS-20250131-1001-3FA2");
  EXPECT_EQ(line["kind"], "sale");
  EXPECT_EQ(line["invoiceTotal"].get<double>(), 253.8);
  EXPECT_EQ(line["invoiceDiscount"].get<double>(), 28.2);
  // The line's tax equals that of the invoice because the other line is exempt. It is the VAT
  // after the discount: 32 less a tenth.
  EXPECT_EQ(line["lineTax"].get<double>(), 28.8);
  EXPECT_EQ(line["invoiceTax"].get<double>(), 28.8);
  // Present only when a whole-shilling amount was charged, as the M-Pesa test below shows; a cash
  // sale leaves the field out instead of storing 0.
  EXPECT_FALSE(line.contains("amountCharged"));
  EXPECT_EQ(state["sales"][1]["vatCategory"], "exempt");
  // Stock goes 5 − 2 = 3 and 1 − 1 = 0, and the balance in the log is the stock after the
  // movement.
  EXPECT_EQ(state["products"][0]["stock"], 3);
  EXPECT_EQ(state["products"][1]["stock"], 0);
  EXPECT_EQ(state["stockLog"][0]["type"], "OUT");
  EXPECT_EQ(state["stockLog"][0]["ref"], "Invoice #1001");
  EXPECT_EQ(state["stockLog"][1]["balance"], 0);
  EXPECT_EQ(state["settings"]["nextInvoice"], 1002);
}

// Each block starts from its own fresh state, so the blocks can be read, moved or removed one by
// one.
TEST(RecordSale, EdgeCasesOfTheRecord) {
  {
    SCOPED_TRACE("a tax under half a cent is none: no VAT line");
    json state = shopState();
    state["products"][0]["price"] = 0.02;  // 16% of it is 0.0032
    SaleFacts facts = workedExample();
    // Priced again from the changed state, because workedExample used its own copy with the price
    // of 100.
    facts.totals = cartTotals({{1, 1}}, state["products"], indexProducts(state["products"]), state["settings"], 0);
    auto postings = recordSale(state, facts, "0000");
    // Only the money received and the revenue remain. The full 0.02 goes to revenue, so the entry
    // still balances without a VAT line.
    EXPECT_EQ(postings[0].lines.size(), 2u);
    EXPECT_EQ(creditOn(postings[0], "4000"), 0.02);
  }
  {
    SCOPED_TRACE("cost of sale in cents");
    json state = shopState();
    // Changed only in the state given to recordSale, which shows that the cost is looked up when
    // the sale is recorded and is not carried in the facts.
    state["products"][0]["cost"] = 0.333;
    SaleFacts facts = workedExample();
    auto postings = recordSale(state, facts, "0000");
    EXPECT_EQ(postings[1].lines[0]["debit"].get<double>(), 30.67) << "0.333 × 2 = 0.67, and 30 for the flour";
  }
  {
    SCOPED_TRACE("a sale without an invoice number takes the shop's next one");
    json state = shopState();
    state["settings"]["nextInvoice"] = 1044;
    SaleFacts facts = workedExample();
    // Zero stands for "no number yet". The number taken from the counter must then appear alike in
    // the row and the reference, and the counter moves on by one to 1045.
    facts.invoice = 0;
    auto postings = recordSale(state, facts, "0000");
    EXPECT_EQ(state["sales"][0]["invoice"], 1044);
    EXPECT_EQ(postings[0].ref, "Invoice #1044 (ETIMS-20250131-1044-0000)");
    EXPECT_EQ(state["settings"]["nextInvoice"], 1045);
  }
  {
    SCOPED_TRACE("products without a cost post no cost entry; the server's serial is used");
    json state = shopState();
    // With no cost on either product there is nothing to move out of stock value, so the second
    // posting is left out rather than made with zeros.
    for (auto& product : state["products"]) product.erase("cost");
    SaleFacts facts = workedExample();
    // A serial already present in the facts takes the place of the ETIMS reference, so the "0000"
    // passed below does not show up anywhere in it.
    facts.serialNo = "SRV-000001";
    auto postings = recordSale(state, facts, "0000");
    ASSERT_EQ(postings.size(), 1u);
    EXPECT_EQ(postings[0].ref, "Invoice #1001 (SRV-000001)");
  }
  {
    SCOPED_TRACE("a deleted product is neither recorded nor moved; stock may go below zero");
    json state = shopState();
    SaleFacts facts = workedExample();
    // The sugar is deleted after the sale was priced. The flour thus becomes products[0] in the
    // state, but its line keeps index 1 in the facts.
    state["products"].erase(0);
    facts.totals.lines[1].qty = 3;
    recordSale(state, facts, "0000");
    ASSERT_EQ(state["sales"].size(), 1u);
    // One in stock less three sold. The sale has already happened, so short stock does not stop it
    // from being recorded.
    EXPECT_EQ(state["products"][0]["stock"], -2);
  }
  {
    SCOPED_TRACE("the prefix shows in references only; a later reserved number is kept");
    json state = shopState();
    state["settings"]["invoicePrefix"] = "INV-";
    // Invoice 1001 alone would put the counter at 1002. Here 1002 has already been handed out, and
    // moving the counter back from 1003 would give that number to a second sale.
    state["settings"]["nextInvoice"] = 1003;
    SaleFacts facts = workedExample();
    facts.serialNo = "S1";
    auto postings = recordSale(state, facts, "0000");
    EXPECT_EQ(postings[0].ref, "Invoice #INV-1001 (S1)");
    // The row keeps the plain number, so it can be compared with the counter whatever the prefix
    // is.
    EXPECT_EQ(state["sales"][0]["invoice"], 1001);
    EXPECT_EQ(state["settings"]["nextInvoice"], 1003);
  }
}

// M-Pesa moves whole shillings: 1010 receives what was charged, and the
// shillings' cents above the total are revenue, beside the VAT.
TEST(RecordSale, MpesaWholeShillingsGoTo1010AndTheDifferenceToRevenue) {
  json state = shopState();
  SaleFacts facts = workedExample();  // total 253.8
  facts.pay = "M-Pesa";
  // 253.8 rounds up to 254. The result is optional, and can be read directly here only because the
  // total is above zero.
  facts.amountCharged = static_cast<double>(*chargedShillings(facts.totals.total));
  auto postings = recordSale(state, facts, "0000");
  const json& lines = postings[0].lines;
  // Compares the whole line, so an extra or renamed field would fail too. The JSON library
  // compares numbers by value, which lets 254.0 match a whole 254.
  EXPECT_EQ(lines[0], json({{"account", "1010"}, {"debit", 254.0}, {"credit", 0}}));
  // The extra 0.2 goes to revenue, 254 − 28.8 = 225.2, while the VAT stays at the 28.8 worked out
  // from the total of the lines.
  EXPECT_EQ(creditOn(postings[0], "4000"), 225.2);
  EXPECT_EQ(creditOn(postings[0], "2100"), 28.8);
  EXPECT_TRUE(journalEntry(postings[0].date, postings[0].ref, lines, {}, "id"));
  EXPECT_EQ(state["sales"][0]["amountCharged"], 254.0);
  EXPECT_EQ(state["sales"][0]["invoiceTotal"], 253.8) << "the total stays that of the lines";
}

// The total is first brought to cents and only then rounded up: 100.004 is 100.00 and stays 100,
// while 100.006 is 100.01 and becomes 101. This keeps floating-point dust, as in 0.1 + 0.2, from
// costing the customer a shilling. Zero, negative totals and NaN give no amount at all, so a
// caller must check before using the result.
TEST(ChargedShillings, CentsRoundUpToWholeShillingsOfAtLeastOne) {
  struct Case { double total; std::optional<long long> charged; };
  for (const auto& c : {Case{284.4, 285}, Case{100, 100}, Case{100.004, 100}, Case{100.006, 101}, Case{0.2, 1},
                        Case{0.1 + 0.2, 1}, Case{199.2, 200}, Case{0, std::nullopt}, Case{-5, std::nullopt},
                        Case{std::nan(""), std::nullopt}}) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(chargedShillings(c.total), c.charged);
  }
}

// Card and bank share one account. A method the map does not know, such as a voucher, falls back
// to the cash account.
TEST(RecordSale, SettlementAccountByMethod) {
  for (auto [pay, account] : {std::pair{"Credit", "1100"}, {"M-Pesa", "1010"}, {"Card", "1020"}, {"Bank", "1020"},
                              {"Cash", "1000"}, {"Voucher", "1000"}})
    EXPECT_EQ(settlementAccount(pay), account) << pay;
}

// Timestamps are in UTC but the day in the reference is the shop's own. Nairobi is three hours
// ahead, so 20:59:59.999Z is the last millisecond of 31 January there and 21:00Z already belongs
// to 1 February. With the zone set to UTC, the late evening stays on the 31st. The invoice number
// is not padded, as the 7 shows.
TEST(RecordSale, LocalReferenceUsesTheShopsDay) {
  json nairobi = json::object();  // the default zone
  EXPECT_EQ(localReference(nairobi, "2025-01-31T20:59:59.999Z", 1001, "3FA2"), "ETIMS-20250131-1001-3FA2");
  EXPECT_EQ(localReference(nairobi, "2025-01-31T21:00:00.000Z", 1001, "3FA2"), "ETIMS-20250201-1001-3FA2");
  EXPECT_EQ(localReference({{"timeZone", "UTC"}}, "2025-01-31T23:59:59.999Z", 7, "0A0B"), "ETIMS-20250131-7-0A0B");
}

TEST(CheckoutPayload, ReadsBackTheSaleItDescribes) {
  SaleFacts facts = workedExample();
  // The worked example sets no buyer PIN, so one is added to see that it survives the trip.
  facts.buyerPin = "A012345678Z";
  json payload = checkoutPayload(facts, "demo");
  EXPECT_EQ(payload["shop"], "demo");
  EXPECT_EQ(payload["lines"][0]["productId"], 1);
  EXPECT_EQ(payload["lines"].size(), 2u);

  // Goes through text and back, as a payload sent over the network would, not just through the
  // object in memory. The totals are compared exactly, so reading must not shift them by even a
  // fraction of a cent.
  Result<SaleFacts> read = saleFactsFromPayload(parseJson(payload.dump()), kNowMs);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->invoice, 1001);
  EXPECT_EQ(read->idempotencyKey, "key-1");
  EXPECT_EQ(read->date, facts.date);
  EXPECT_EQ(read->totals.total, facts.totals.total);
  EXPECT_EQ(read->totals.tax, facts.totals.tax);
  EXPECT_EQ(read->totals.vatCharged, facts.totals.vatCharged);
  EXPECT_EQ(read->totals.discountAmt, facts.totals.discountAmt);
  EXPECT_EQ(read->change, facts.change);
  EXPECT_EQ(read->buyerPin, "A012345678Z");
  EXPECT_EQ(read->totals.lines[1].vatCategory, "exempt");
}

TEST(CheckoutPayload, FieldsThePageAddsAreOptional) {
  // Strips a full payload down to what a bare checkout sends: the lines, the discount percentage
  // and the idempotency key stay, and the rest has to be filled in.
  json payload = checkoutPayload(workedExample(), "demo");
  for (const char* added : {"date", "invoice", "pay_method", "invoice_subtotal", "invoice_tax", "invoice_discount",
                            "invoice_total", "amount_tendered", "change_due"})
    payload.erase(added);
  // The lines may also arrive under the name "cart"; the old key is removed so that only this one
  // can supply them.
  payload["cart"] = payload["lines"];
  payload.erase("lines");

  EXPECT_FALSE(saleFactsFromPayload(payload, kNowMs)) << "a checkout names its method";
  // The third argument is the method to use when the payload names none. Without it the same
  // payload was refused just above.
  Result<SaleFacts> read = saleFactsFromPayload(payload, kNowMs, "M-Pesa");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->pay, "M-Pesa");
  EXPECT_EQ(read->date, isoTimestamp(kNowMs)) << "the server's clock";
  EXPECT_EQ(read->invoice, 0) << "the shop's next number is taken when recorded";
  EXPECT_EQ(read->totals.lines.size(), 2u) << "the cart read as the lines";
  EXPECT_EQ(read->totals.total, 253.8) << "priced from the lines and the percentage";
  // When no tendered amount is sent, the customer is taken to have paid exactly the total.
  EXPECT_EQ(read->tendered, 253.8);
}

TEST(CheckoutPayload, RefusesNumbersNoShopMeansInWords) {
  json good = checkoutPayload(workedExample(), "demo");
  // Copies the good payload and spoils one field of its first line, so a refusal can only come
  // from that field. The helper below does the same for a field of the sale itself.
  auto withLine = [&](const char* field, json value) {
    json payload = good;
    payload["lines"][0][field] = std::move(value);
    return payload;
  };
  auto with = [&](const char* field, json value) {
    json payload = good;
    payload[field] = std::move(value);
    return payload;
  };
  json mpesa = with("pay_method", "M-Pesa");
  struct Case { const char* name; json payload; const char* refusal; };
  // The values sit on both sides of what a type can hold and what a shop can mean: 1e300 would not
  // fit an integer, 1e15 would but is still no quantity. A price of 999,999,999 passes the limit
  // for one price, yet two of them take the sale past a billion. The date six minutes ahead is
  // refused, while one minute ahead is accepted in the list below.
  for (const auto& c : {
           Case{"quantity 1e300", withLine("qty", 1e300), "Line \"Sugar 1kg\": the quantity must be a whole number from 1 to 1,000,000."},
           Case{"quantity 1e15", withLine("qty", 1e15), "Line \"Sugar 1kg\": the quantity must be a whole number from 1 to 1,000,000."},
           Case{"price 1e308", withLine("price", 1e308), "Line \"Sugar 1kg\": the price cannot be more than 1,000,000,000."},
           Case{"a negative price", withLine("price", -1), "Line \"Sugar 1kg\": the price cannot be below zero."},
           Case{"VAT rate 1000", withLine("vatRate", 1000), "Line \"Sugar 1kg\": the VAT rate must be from 0 to 100 percent."},
           Case{"VAT rate -16", withLine("vatRate", -16), "Line \"Sugar 1kg\": the VAT rate must be from 0 to 100 percent."},
           Case{"a sale beyond a billion", withLine("price", 999999999),
                "The sale comes to more than 1,000,000,000: check the quantities and prices."},
           Case{"invoice 1e300", with("invoice", 1e300), "The invoice number must be a whole number from 1 to 100,000,000."},
           Case{"invoice 999999999", with("invoice", 999999999), "The invoice number must be a whole number from 1 to 100,000,000."},
           Case{"a negative invoice", with("invoice", -5), "The invoice number must be a whole number from 1 to 100,000,000."},
           Case{"not a date", with("date", "not-a-date-at-all"), "The sale's date must be a time such as 2025-01-31T09:15:02.123Z."},
           Case{"31 February", with("date", "2025-02-31T09:15:02.123Z"), "The sale's date must be a time such as 2025-01-31T09:15:02.123Z."},
           Case{"a date in the future", with("date", isoTimestamp(kNowMs + 6 * 60 * 1000)),
                "The sale's date lies in the future: check the till's clock."},
           Case{"a discount over 100%", with("invoice_discount_pct", 150), "The discount percentage must be from 0 to 100."},
           Case{"tendered a trillion", with("amount_tendered", 6e12), "The amount tendered must be from 0 to 1,000,000,000."},
           Case{"charged more than the next shilling", [&] { json p = mpesa; p["amount_charged"] = 255; return p; }(),
                "The amount charged by M-Pesa must be the total rounded up to whole shillings."},
       }) {
    SCOPED_TRACE(c.name);
    Result<SaleFacts> read = saleFactsFromPayload(c.payload, kNowMs);
    ASSERT_FALSE(read);
    // The exact wording is compared, since the person at the till reads it: it names the line or
    // field and says what is allowed.
    EXPECT_EQ(read.error().message, c.refusal);
  }
  // The accepted neighbours of the refusals above, so that a limit drawn too tight fails as well.
  // An old date must pass because sales made offline arrive late, and 254 is the one
  // whole-shilling amount for 253.8 where 255 was refused.
  for (const auto& [name, payload] : {std::pair{"a date days old: sold offline", with("date", "2025-01-20T08:00:00.000Z")},
                                      {"a till clock a minute ahead", with("date", isoTimestamp(kNowMs + 60 * 1000))},
                                      {"M-Pesa's next shilling", [&] { json p = mpesa; p["amount_charged"] = 254; return p; }()},
                                      {"the largest quantity", withLine("qty", 1000000)}}) {
    SCOPED_TRACE(name);
    Result<SaleFacts> read = saleFactsFromPayload(payload, kNowMs);
    EXPECT_TRUE(read) << read.error().message;
  }
}

// Payloads that are malformed and not merely too large. Only the refusal itself is checked here,
// not its wording.
TEST(CheckoutPayload, RefusesWhatCannotBeRecorded) {
  json good = checkoutPayload(workedExample(), "demo");
  struct Case { const char* name; json patch; };
  // A merge patch replaces an array as a whole and does not merge its elements, so each "lines"
  // patch spells out a complete line. Leaving out a field would make the payload wrong for a
  // second reason and hide the one being tested.
  for (const auto& c : {
           Case{"no lines", {{"lines", json::array()}}},
           Case{"quantity 0", {{"lines", json::array({{{"productId", 1}, {"price", 1}, {"qty", 0}, {"vatRate", 16}, {"vatCategory", "standard"}}})}}},
           Case{"fractional quantity", {{"lines", json::array({{{"productId", 1}, {"price", 1}, {"qty", 1.5}, {"vatRate", 16}, {"vatCategory", "standard"}}})}}},
           Case{"price as text", {{"lines", json::array({{{"productId", 1}, {"price", "NaN"}, {"qty", 1}, {"vatRate", 16}, {"vatCategory", "standard"}}})}}},
           Case{"unknown VAT category", {{"lines", json::array({{{"productId", 1}, {"price", 1}, {"qty", 1}, {"vatRate", 16}, {"vatCategory", "luxury"}}})}}},
           Case{"unknown payment method", {{"pay_method", "Barter"}}},
           Case{"no idempotency key", {{"idempotency_key", ""}}},
       }) {
    // A fresh copy for each case, since the patch changes the payload in place and would otherwise
    // carry over into the next one.
    json payload = good;
    payload.merge_patch(c.patch);
    EXPECT_FALSE(saleFactsFromPayload(payload, kNowMs)) << c.name;
  }
}

}  // namespace
