// Supplier invoices: what an order accepted and what is still open to
// invoice, the invoice's amounts and rate, the capture form's refusals and
// clamps, the three-way match's reasons in order and words, and the posting
// of a matched invoice with its bill.
#include "procurement/invoices.h"

#include <gtest/gtest.h>

namespace {

// An order for 10 sodas at 100 and 4 bags of flour at no cost, from supplier 2.
const json kOrder = json::parse(R"({"id": "po1", "number": "PO-0001", "supplierId": 2, "items": [
  {"productId": 1, "name": "Soda", "qty": 10, "unitCost": 100},
  {"productId": 2, "name": "Flour", "qty": 4, "unitCost": 0}]})");

// Two accepted notes of the order (the later one dated after), one still
// awaiting acceptance, and one of another order.
const json kGrns = json::parse(R"([
  {"id": "g1", "poId": "po1", "status": "ACCEPTED", "date": "2026-03-02T00:00:00.000Z",
   "items": [{"productId": 1, "acceptedQty": 3, "unitCost": 0}, {"productId": 2, "acceptedQty": 4, "unitCost": 0}]},
  {"id": "g2", "poId": "po1", "status": "ACCEPTED", "date": "2026-03-05T00:00:00.000Z",
   "items": [{"productId": 1, "acceptedQty": 2, "unitCost": 98}]},
  {"id": "g3", "poId": "po1", "status": "APPROVED", "date": "2026-03-09T00:00:00.000Z",
   "items": [{"productId": 1, "acceptedQty": 5, "unitCost": 100}]},
  {"id": "g4", "poId": "po2", "status": "ACCEPTED", "items": [{"productId": 1, "acceptedQty": 50}]}])");

// Builds one invoice line in the shape the capture form saves. The form test compares a saved line
// with this whole object, so a key added here without the same key in the saved line makes that
// comparison fail.
json line(int product, const char* name, double qty, double unitPrice) {
  return {{"productId", product}, {"name", name}, {"qty", qty}, {"unitPrice", unitPrice}};
}

// A matched-looking invoice of the order: its total worked out from its lines.
json invoiceOf(json items, double tax = 0, double discount = 0, double rate = 1) {
  // The amounts are worked out at rate 1 and multiplied by the rate below, so lines, tax and
  // discount are given in the invoice's currency while the stored tax, discount and total are in
  // the base currency. Two units at 1 with rate 130 give a stored total of 260.
  InvoiceAmounts amounts = invoiceAmounts(items, tax, discount, 1);
  // The lines are moved into the invoice here, so the amounts have to be computed from them
  // beforehand. No due date is set, which the bill in the posting test depends on.
  return {{"id", "inv1"}, {"number", "PINV-0001"}, {"poId", "po1"}, {"supplierId", 2},
          {"supplierInvoiceNo", "B-77"}, {"date", "2026-03-10T00:00:00.000Z"}, {"fxRate", rate},
          {"items", std::move(items)}, {"tax", amounts.tax * rate}, {"discount", amounts.discount * rate},
          {"total", amounts.total * rate}};
}

TEST(SupplierInvoices, AcceptedGoodsAreSummedOverTheOrdersAcceptedNotesAndInvoicedOnce) {
  // The result is keyed by the product id as text, although the notes hold it as a number. Soda
  // adds up to 3 + 2 = 5 over g1 and g2, and its cost skips g1's 0 to take 98 from g2, not the
  // order's 100.
  AcceptedLines accepted = acceptedGrnLinesForPO(kGrns, "po1");
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_DOUBLE_EQ(accepted["1"].qty, 5) << "g3 is not accepted, g4 is another order's";
  EXPECT_DOUBLE_EQ(accepted["1"].unitCost, 98) << "the first non-zero cost";
  EXPECT_DOUBLE_EQ(accepted["2"].qty, 4);
  // No accepted note gives flour a cost above 0, so it stays 0.
  EXPECT_DOUBLE_EQ(accepted["2"].unitCost, 0);

  // Of these three, only invoice "a" is both posted and of po1, so it alone uses up accepted
  // goods: 5 sodas. Flour keeps all 4 because "b" is unposted and "c" bills another order.
  json invoices = json::array({
      {{"id", "a"}, {"poId", "po1"}, {"accountingPosted", true}, {"items", {line(1, "Soda", 5, 100)}}},
      {{"id", "b"}, {"poId", "po1"}, {"items", {line(2, "Flour", 4, 0)}}},  // never posted: takes nothing
      {{"id", "c"}, {"poId", "po2"}, {"accountingPosted", true}, {"items", {line(2, "Flour", 4, 0)}}}});
  OpenQuantities open = openToInvoice(accepted, invoices, "po1", "");
  EXPECT_DOUBLE_EQ(open["1"], 0) << "accepted 5, invoiced 5: nothing left for a second invoice";
  EXPECT_DOUBLE_EQ(open["2"], 4);
  // The last argument is the id of an invoice to leave out of the sum. Without it, invoice "a"
  // would be measured against 5 − 5 = 0 and its own 5 sodas would look like too many.
  EXPECT_DOUBLE_EQ(openToInvoice(accepted, invoices, "po1", "a")["1"], 5) << "an invoice does not take from itself";
}

TEST(SupplierInvoices, AmountsAreInTheInvoiceCurrencyTimesTheRateAndTheRateHasAFloor) {
  json items = json::array({line(1, "Soda", 3, 10.5), line(2, "Flour", 2, 4)});  // net 39.50
  // The two totals are the same sum before and after the rate: foreignTotal in the invoice's
  // currency, total in the base currency.
  struct Case {
    const char* name;
    double tax, discount, rate, foreignTotal, total;
  };
  // The total is net plus tax less discount, then times the rate: 39.50 + 6.32 − 1.50 = 44.32, and
  // 39.50 × 130 = 5135. In the last case 39.50 + 2 − 50 = −8.50 is raised to 0.
  for (const Case& c : {Case{"plain", 0, 0, 1, 39.5, 39.5}, Case{"taxed", 6.32, 1.5, 1, 44.32, 44.32},
                        Case{"at 130 a unit", 0, 0, 130, 39.5, 5135}, Case{"discount above it all", 2, 50, 1, 0, 0}}) {
    SCOPED_TRACE(c.name);
    InvoiceAmounts amounts = invoiceAmounts(items, c.tax, c.discount, c.rate);
    // The net is the plain sum of quantity times price, so it stays 39.50 whatever the tax,
    // discount or rate.
    EXPECT_DOUBLE_EQ(amounts.foreignNet, 39.5);
    EXPECT_DOUBLE_EQ(amounts.foreignTotal, c.foreignTotal);
    EXPECT_DOUBLE_EQ(amounts.total, c.total);
    EXPECT_DOUBLE_EQ(amounts.tax, c.tax * c.rate);
  }
  struct Rate {
    const char* name;
    json invoice;
    double rate;
  };
  // fxRate wins over exchangeRate, which may be text. An absent rate means 1, but a stored zero or
  // negative one is raised to the floor of 0.000001 and not replaced by 1, so a present bad value
  // and a missing value give very different totals.
  for (const Rate& c : {Rate{"fxRate", {{"fxRate", 130}, {"exchangeRate", 2}}, 130},
                        Rate{"an imported draft's exchangeRate", {{"exchangeRate", "129.5"}}, 129.5},
                        Rate{"none", json::object(), 1}, Rate{"zero", {{"fxRate", 0}}, 0.000001},
                        Rate{"negative", {{"fxRate", -3}}, 0.000001}}) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(invoiceRate(c.invoice), c.rate);
  }
  // The tolerance is a percentage. It is 2 when the setting is missing, while a stored 0 is kept
  // as 0 and must not be taken for missing.
  EXPECT_DOUBLE_EQ(priceTolerance(json::object()), 2);
  EXPECT_DOUBLE_EQ(priceTolerance({{"purchasePriceTolerance", 0}}), 0);
}

TEST(SupplierInvoices, TheCaptureFormHoldsLinesToWhatIsOpenAndRefusesInTheDialogsWords) {
  // Open quantities are keyed by product id, but the form's fields are numbered by the order's
  // lines from 0: qty-0 belongs to product 1 and qty-1 to product 2.
  OpenQuantities open = {{"1", 5}, {"2", 0}};
  json invoices = json::array({{{"poId", "po1"}, {"supplierInvoiceNo", "b-77"}}});
  json settings = {{"currency", "KSh"}};
  DocumentStamp stamp{"inv9", "", "2026-03-10T09:00:00.000Z", "accountant"};
  // The entries are text as typed: a number with spaces around it, blanks for rate, discount and
  // due date, 9 sodas where 5 are open, and 4 flour where none is.
  json form = {{"supplierInvoiceNo", " B-78 "}, {"date", "2026-03-10"}, {"dueDate", ""}, {"currency", "USD"},
               {"fxRate", ""},  {"tax", "16"},  {"discount", ""},  {"qty-0", "9"},  {"price-0", "100"},
               {"qty-1", "4"},  {"price-1", "7"}};
  Result<json> invoice = supplierInvoiceFromForm(form, kOrder, open, invoices, settings, stamp);
  // The assertion ends the test on a refusal, so the invoice is not read from a result that holds
  // an error.
  ASSERT_TRUE(invoice) << invoice.error().message;
  ASSERT_EQ((*invoice)["items"].size(), 1u) << "flour has nothing open: dropped";
  EXPECT_EQ((*invoice)["items"][0], line(1, "Soda", 5, 100)) << "9 typed, 5 open";
  EXPECT_EQ((*invoice)["supplierInvoiceNo"], "B-78");
  // The form has no supplier field; the id comes from the order.
  EXPECT_EQ((*invoice)["supplierId"], 2);
  EXPECT_EQ((*invoice)["fxRate"], 1.0) << "empty rate";
  // 5 × 100 + 16 tax − 0 discount, at rate 1. The total follows the clamped quantity; with the 9
  // typed it would be 916.
  EXPECT_EQ((*invoice)["total"], 516.0);
  EXPECT_EQ((*invoice)["dueDate"], "2026-03-10T00:00:00.000Z") << "no due date: the invoice date";
  // Capturing does not run the match: the invoice waits for a separate call to runThreeWayMatch.
  EXPECT_EQ((*invoice)["matchStatus"], "PENDING_MATCH");
  EXPECT_EQ((*invoice)["baseCurrency"], "KSh");

  struct Case {
    const char* name;
    json changes;
    const char* message;
  };
  // Two spaces trim to an empty number, and "B-77" collides with the stored "b-77" because case is
  // ignored. In the last case qty-1 still says 4, but flour has nothing open, so with soda at 0 no
  // line is left.
  for (const Case& c : {Case{"no number", {{"supplierInvoiceNo", "  "}}, "Enter the supplier invoice number."},
                        Case{"the same number, other case", {{"supplierInvoiceNo", "B-77"}},
                             "This supplier invoice number already exists for this PO."},
                        Case{"nothing entered", {{"qty-0", "0"}}, "No accepted GRN quantities were entered."}}) {
    SCOPED_TRACE(c.name);
    // The changes go onto a fresh copy of the accepted form, so a refusal comes from the changed
    // field alone and no case affects the next.
    json changed = form;
    changed.update(c.changes);
    Result<json> refused = supplierInvoiceFromForm(changed, kOrder, open, invoices, settings, stamp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

TEST(SupplierInvoices, TheMatchGivesItsReasonsInOrderAndItsWords) {
  OpenQuantities open = {{"1", 5}, {"2", 4}};
  struct Case {
    const char* name;
    json invoice;
    double tolerance;
    const char* reason;  // empty: MATCHED
  };
  json foreignOrder = kOrder;
  foreignOrder["items"][0]["unitCost"] = 130;
  // The sum of the lines here is −50 while the stored total is 0. The match compares with the
  // unclamped sum, so the two differ and the invoice is reported.
  json clamped = invoiceOf({line(1, "Soda", 1, 100)}, 0, 150);  // 100 − 150: total clamped to 0
  json offByCents = invoiceOf({line(1, "Soda", 1, 100)});
  offByCents["total"] = 100.02;
  // One cent is allowed, yet in doubles 100.01 − 100 comes out slightly above 0.01. A bare
  // "greater than 0.01" would therefore refuse this case; the comparison has to leave room for
  // that.
  json withinACent = invoiceOf({line(1, "Soda", 1, 100)});
  withinACent["total"] = 100.01;
  json otherSupplier = invoiceOf({line(1, "Soda", 1, 100)});
  otherSupplier["supplierId"] = 7;
  json noLines = invoiceOf(json::array());
  noLines["total"] = 0;
  // Against soda's cost of 100, a price of 102 is exactly 2% off and passes, 102.01 does not, and
  // 50 is reported too, so the variance counts in both directions. Twelve sodas exceed both the 10
  // ordered and the 5 open. A product missing from the order gives one reason and skips its other
  // checks. A cost of 0 has no percentage to compare.
  for (const Case& c : {
           Case{"at the tolerance", invoiceOf({line(1, "Soda", 5, 102)}), 2, ""},
           Case{"past the tolerance", invoiceOf({line(1, "Soda", 5, 102.01)}), 2, "Soda: price variance exceeds 2.00%"},
           Case{"a cost of 0 is not checked", invoiceOf({line(2, "Flour", 4, 999)}), 2, ""},
           Case{"every line reason in order",
                invoiceOf({line(9, "Salt", 1, 5), line(1, "Soda", 12, 50)}), 2.5,
                "Salt: not on PO; Soda: invoice quantity exceeds PO quantity; Soda: invoice quantity exceeds accepted "
                "GRN quantity; Soda: price variance exceeds 2.50%"},
           Case{"another supplier", otherSupplier, 2, "Supplier does not match PO"},
           Case{"a discount above net and VAT", clamped, 2, "Invoice total does not equal its line calculation"},
           Case{"two cents off", offByCents, 2, "Invoice total does not equal its line calculation"},
           Case{"one cent off", withinACent, 2, ""},
           Case{"no lines", noLines, 2, ""},
       }) {
    SCOPED_TRACE(c.name);
    MatchOutcome outcome = runThreeWayMatch(c.invoice, &kOrder, open, c.tolerance);
    // The first character decides: an empty reason starts with the terminating zero, which is
    // false, so MATCHED and its fixed sentence are expected.
    EXPECT_EQ(outcome.status, *c.reason ? "VARIANCE" : "MATCHED");
    EXPECT_EQ(outcome.reason, *c.reason ? c.reason : "PO, accepted GRN, prices, quantities, tax, and total matched");
  }
  // The line's price is in dollars and the order's cost in the base currency, so the price is
  // multiplied by the rate before the comparison: 1 × 130 equals 130. Unconverted, it would be
  // about 99% off.
  json usd = invoiceOf({line(1, "Soda", 2, 1)}, 0, 0, 130);
  EXPECT_EQ(runThreeWayMatch(usd, &foreignOrder, open, 2).status, "MATCHED") << "1 USD at 130 against a cost of 130";
  // The order is passed by pointer so that it can be absent. Then the supplier cannot agree and
  // the line's product is not found, with the supplier's reason ahead of the line's.
  EXPECT_EQ(runThreeWayMatch(usd, nullptr, open, 2).reason,
            "Supplier does not match PO; Soda: not on PO")
      << "no order on record";
}

TEST(SupplierInvoices, AMatchedInvoicePostsFromGoodsReceivedToPayablesWithItsBill) {
  PostingStamp stamp{"2026-03-11T08:00:00.000Z", "entry-1"};
  // Net 500 less a discount of 20, VAT 76.80: total 556.80.
  Result<InvoicePosting> posting =
      postMatchedInvoiceAccounting(invoiceOf({line(1, "Soda", 5, 100)}, 76.8, 20), kOrder, kGrns, stamp);
  ASSERT_TRUE(posting) << posting.error().message;
  const json& entry = posting->entry;
  // The discount has no line of its own; it lowers the debit to 2210: 500 − 20 = 480. With 76.80
  // to 1150 the debits reach 556.80, the credit to 2200.
  EXPECT_EQ(entry["lines"], json::parse(R"([{"account": "2210", "debit": 480.0, "credit": 0},
      {"account": "1150", "debit": 76.8, "credit": 0}, {"account": "2200", "debit": 0, "credit": 556.8}])"));
  EXPECT_EQ(entry["ref"], "PINV-0001 matched supplier invoice");
  // The entry carries the invoice's date, not the stamp's time a day later.
  EXPECT_EQ(entry["date"], "2026-03-10T00:00:00.000Z");
  EXPECT_EQ(entry["event"], "SUPPLIER_INVOICE_MATCHED");
  EXPECT_EQ(entry["invoiceId"], "inv1");
  EXPECT_EQ(entry["poNumber"], "PO-0001");
  // g3 has a later date, 9 March, but is only APPROVED, so g2 of 5 March is chosen over g1 of 2
  // March.
  EXPECT_EQ(entry["grnId"], "g2") << "the latest-dated accepted note";
  // This flag is what openToInvoice looks at: once the posted invoice is stored, its 5 sodas are
  // no longer open to another.
  EXPECT_EQ(posting->invoice["accountingPosted"], true);
  EXPECT_EQ(posting->invoice["matchedGrnId"], "g2");
  EXPECT_EQ(posting->invoice["accountingRef"], "PINV-0001 matched supplier invoice");
  // The bill's net is after the discount, and its due date falls back to the invoice date because
  // the invoice has none.
  EXPECT_EQ(posting->bill, json::parse(R"({"supplierId": 2, "billNo": "B-77", "date": "2026-03-10T00:00:00.000Z",
      "dueDate": "2026-03-10T00:00:00.000Z", "net": 480.0, "vatAmount": 76.8, "total": 556.8, "invoiceId": "inv1",
      "poId": "po1", "grnId": "g2", "source": "PROCUREMENT_MATCHED", "status": "OPEN"})"));

  // Tax of 0.004 is too small for a line to 1150, so the entry keeps 2210 and 2200 only, and the
  // 0.004 left in the total does not stop the posting.
  json halfACent = invoiceOf({line(1, "Soda", 1, 100)});
  halfACent["tax"] = 0.004;
  halfACent["total"] = 100.004;
  Result<InvoicePosting> untaxed = postMatchedInvoiceAccounting(halfACent, kOrder, kGrns, stamp);
  ASSERT_TRUE(untaxed);
  EXPECT_EQ(untaxed->entry["lines"].size(), 2u) << "no VAT line at half a cent or less";

  // A discount between net and net + VAT: 2210 takes 0 and the credit is short.
  Result<InvoicePosting> unbalanced =
      postMatchedInvoiceAccounting(invoiceOf({line(1, "Soda", 1, 100)}, 16, 110), kOrder, kGrns, stamp);
  // Net 100 less 110 is held at 0, so the debits are 0 + 16 = 16, while the total to credit is 100
  // + 16 − 110 = 6. Posting is refused instead of returning an entry whose sides differ.
  ASSERT_FALSE(unbalanced);
  EXPECT_EQ(unbalanced.error().message, "Matched supplier invoice could not post a balanced journal.");
}

}  // namespace
