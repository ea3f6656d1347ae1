// Customer accounts: ages by the shop's own days, open items, the ageing's
// pool of payments and its credit returns and notes, the statement agreeing
// with the ageing, a payment's allocation and the records the forms make.
#include <gtest/gtest.h>

#include "contacts/customers.h"
#include "core/dates.h"

namespace {

// Checks the customer account functions by plain calls on hand-built json, with no screen or
// server. Small builders make sale, return and payment lines, shop() gathers them into a state,
// and customerRecords picks out one customer's share, which the ageing, the statement and the
// purchase totals all read. The ageing in turn feeds the payment form, which allocates against its
// open rows. Times are passed in as text, and the amounts are chosen so that a wrong order or a
// double count changes a number.
const json kSettings = {{"timeZone", "Africa/Nairobi"}, {"invoicePrefix", "INV-"}};

// The total goes into both invoiceTotal and lineTotal, as on an invoice with one line. The default
// id 7 is the one kCustomer carries.
json creditSale(long long invoice, const char* date, double total, json customerId = 7) {
  return {{"invoice", invoice}, {"date", date}, {"kind", "sale"}, {"pay", "Credit"},
          {"customerId", customerId}, {"invoiceTotal", total}, {"lineTotal", total}};
}

json creditReturn(long long invoice, const char* date, double lineTotal, json refundTotal) {
  json line = {{"invoice", invoice}, {"returnOf", invoice}, {"date", date}, {"kind", "return"}, {"pay", "Credit"},
               {"customerId", 7}, {"lineTotal", lineTotal}};
  // A null refundTotal leaves the field out, which makes the old-style return whose credit has to
  // come from lineTotal: -20 then credits 20.
  if (!refundTotal.is_null()) line["refundTotal"] = refundTotal;
  return line;
}

json payment(double amount, const char* date = "2026-03-01T00:00:00.000Z") {
  return {{"id", 1}, {"customerId", 7}, {"amount", amount}, {"date", date}};
}

// Payments and notes default to empty arrays, not null. The state has no customers; the follow-up
// test adds them afterwards.
json shop(json sales, json payments = json::array(), json notes = json::array()) {
  return {{"sales", std::move(sales)}, {"customerPayments", std::move(payments)}, {"notes", std::move(notes)},
          {"settings", kSettings}};
}

const json kCustomer = {{"id", 7}, {"name", "Otieno"}};

// The records are found by the customer's id, but the customer itself is passed too, since the
// opening balance is kept there. The default now is noon on 10 March 2026 in Nairobi.
Ageing ageingOf(const json& state, const json& customer, const std::string& now = "2026-03-10T09:00:00.000Z") {
  return customerAgeing(customer, customerRecords(state, customer["id"]), kSettings, now);
}

TEST(CustomerAgeing, BucketsByWholeShopDays) {
  struct Case { const char* name; const char* from; const char* to; long long days; const char* bucket; };
  // The cases sit on both sides of each bucket edge: day 30 is the last of 0-30 and day 31 the
  // first of 31-60. February 2026 has 28 days, so 1 January to 2 March is 30 + 28 + 2 = 60. A sale
  // dated after now counts as 0 days, not as a negative age.
  for (auto c : {Case{"day 30", "2026-01-01T09:00:00.000Z", "2026-01-31T09:00:00.000Z", 30, "0-30"},
                 Case{"day 31", "2026-01-01T09:00:00.000Z", "2026-02-01T09:00:00.000Z", 31, "31-60"},
                 Case{"day 60", "2026-01-01T09:00:00.000Z", "2026-03-02T09:00:00.000Z", 60, "31-60"},
                 Case{"day 61", "2026-01-01T09:00:00.000Z", "2026-03-03T09:00:00.000Z", 61, "61-90"},
                 Case{"day 90", "2026-01-01T09:00:00.000Z", "2026-04-01T09:00:00.000Z", 90, "61-90"},
                 Case{"day 91", "2026-01-01T09:00:00.000Z", "2026-04-02T09:00:00.000Z", 91, "90+"},
                 // 23:30 and 00:10 in Nairobi: twenty minutes, yet another shop day.
                 Case{"a sale at 23:30 after midnight", "2026-01-01T20:30:00.000Z", "2026-01-01T21:10:00.000Z", 1, "0-30"},
                 Case{"the same shop day across UTC midnight", "2026-01-01T21:10:00.000Z", "2026-01-02T20:00:00.000Z", 0, "0-30"},
                 Case{"a future date", "2026-05-01T09:00:00.000Z", "2026-04-01T09:00:00.000Z", 0, "0-30"}}) {
    SCOPED_TRACE(c.name);
    json state = shop(json::array({creditSale(1001, c.from, 100)}));
    Ageing ageing = ageingOf(state, kCustomer, c.to);
    // ASSERT leaves the whole test function, because rows[0] must exist below; the remaining cases
    // are then not run.
    ASSERT_EQ(ageing.rows.size(), 1u);
    EXPECT_EQ(ageing.rows[0].days, c.days);
    EXPECT_EQ(ageing.rows[0].bucket, c.bucket);
  }
}

TEST(CustomerAgeing, OpeningBalanceAgesFromTheAccountsCreation) {
  json created = {{"id", 7}, {"openingBalance", 500}, {"createdAt", "2026-03-01T06:00:00.000Z"}};
  json older = {{"id", 7}, {"openingBalance", 500}};
  // The sale is a month older than the account, so the opening balance has to be sorted in by its
  // own date and not simply put first.
  json state = shop(json::array({creditSale(1001, "2026-02-01T06:00:00.000Z", 80)}));

  auto items = customerInvoices(created, customerRecords(state, 7));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].invoice, "1001") << "oldest first";
  EXPECT_EQ(items[1].invoice, "opening");
  EXPECT_EQ(ageingOf(state, created).buckets[0], 500) << "opened nine days ago";
  // From 1 February to 10 March is 27 + 10 = 37 days, the 31-60 bucket.
  EXPECT_EQ(ageingOf(state, created).buckets[1], 80);

  Ageing ageing = ageingOf(state, older);
  EXPECT_EQ(ageing.rows[0].kind, OpenItemKind::Opening);
  EXPECT_EQ(ageing.buckets[3], 500) << "without createdAt the opening balance dates from 2000";
}

TEST(CustomerAgeing, PaymentsSettleTheOldestItemsFirst) {
  // Invoice 1002 stands on two lines that both repeat its invoiceTotal, which must count once. The
  // payment of 300 clears the 200 of 1001 and leaves 250 - 100 = 150 on 1002; counted twice, 1002
  // would still owe 400. Invoice 1003 is customer 8's and must not appear.
  json state = shop(json::array({creditSale(1001, "2026-01-05T06:00:00.000Z", 200),
                                 creditSale(1002, "2026-02-20T06:00:00.000Z", 250),
                                 creditSale(1002, "2026-02-20T06:00:00.000Z", 250),  // a second line, same invoice
                                 creditSale(1003, "2026-02-21T06:00:00.000Z", 999, 8)}),
                    json::array({payment(300)}));
  Ageing ageing = ageingOf(state, kCustomer);
  ASSERT_EQ(ageing.rows.size(), 1u);
  EXPECT_EQ(ageing.rows[0].invoice, "1002");
  EXPECT_EQ(ageing.rows[0].outstanding, 150);
  EXPECT_EQ(ageing.totalOutstanding, 150);
  // The settled January invoice no longer affects the colour: what remains is 18 days old.
  EXPECT_EQ(contactBadgeColor(ageing), BadgeColor::Green);

  // With no item to settle, the surplus must not turn into a negative debt.
  json overpaid = shop(json::array(), json::array({payment(100)}));
  EXPECT_EQ(ageingOf(overpaid, kCustomer).totalOutstanding, 0);
}

TEST(CustomerAgeing, CreditReturnsAndNotesMoveWhatIsOwedAsTheStatementDoes) {
  // The party id is the text "7" while the customer's id is a number, and the two must still
  // match.
  json notes = json::array({{{"number", "DN-00001"}, {"type", "DEBIT_NOTE"}, {"partyType", "customer"}, {"partyId", "7"},
                             {"gross", 40}, {"settlementAccount", "1100"}, {"createdAt", "2026-03-02T06:00:00.000Z"}},
                            {{"number", "CN-00002"}, {"type", "CREDIT_NOTE"}, {"partyType", "customer"}, {"partyId", "7"},
                             {"gross", 30}, {"originalReference", "INV-1002"}, {"settlementAccount", "1100"},
                             {"createdAt", "2026-03-03T06:00:00.000Z"}},
                            // Refunded in cash: 1100 does not move, nor does what is owed.
                            {{"number", "CN-00003"}, {"type", "CREDIT_NOTE"}, {"partyType", "customer"}, {"partyId", "7"},
                             {"gross", 500}, {"settlementAccount", "1000"}, {"createdAt", "2026-03-03T06:00:00.000Z"}}});
  json state = shop(json::array({creditSale(1001, "2026-01-05T06:00:00.000Z", 200),
                                 creditSale(1002, "2026-03-01T06:00:00.000Z", 250),
                                 creditReturn(1001, "2026-03-04T06:00:00.000Z", -100, 116),
                                 creditReturn(1002, "2026-03-04T06:00:00.000Z", -20, nullptr),
                                 // Refunded in cash: no credit to the account.
                                 [] { json cash = creditReturn(1002, "2026-03-04T06:00:00.000Z", -50, 58); cash["pay"] = "Cash"; return cash; }()}),
                    json::array(), notes);
  // Returns and credit notes come off the invoice they name: 200 - 116 = 84 and 250 - 20 - 30 =
  // 200, with the debit note as an item of its own for 40. Pooled against the oldest item, the
  // same credits would give 34 and 250 with an unchanged total of 324, so the rows have to be
  // checked one by one.
  Ageing ageing = ageingOf(state, kCustomer);
  ASSERT_EQ(ageing.rows.size(), 3u);
  EXPECT_EQ(ageing.rows[0].outstanding, 84) << "invoice 1001 less its refund total";
  EXPECT_EQ(ageing.rows[1].outstanding, 200) << "invoice 1002 less the old-style return and the credit note";
  EXPECT_EQ(ageing.rows[2].invoice, "DN-00001");
  EXPECT_EQ(ageing.totalOutstanding, 324);
  EXPECT_EQ(contactBadgeColor(ageing), BadgeColor::Amber);

  auto statement = customerStatement(kCustomer, customerRecords(state, 7), kSettings);
  // Calling back() on an empty vector is undefined, so the test must stop here if there are no
  // rows.
  ASSERT_FALSE(statement.empty());
  EXPECT_EQ(statement.back().balance, ageing.totalOutstanding);
}

TEST(CustomerStatement, OpeningFirstThenByDateWithARunningBalance) {
  json customer = {{"id", 7}, {"openingBalance", -50}};
  // The later sale is given first, so the expected order can only come from sorting by date.
  json state = shop(json::array({creditSale(1002, "2026-02-01T06:00:00.000Z", 250),
                                 creditSale(1001, "2026-01-01T06:00:00.000Z", 200),
                                 creditReturn(1001, "2026-01-15T06:00:00.000Z", -100, 116),
                                 [] { json line = creditReturn(1001, "2026-01-16T06:00:00.000Z", -10, 11.6); line.erase("customerId"); return line; }()}),
                    json::array({payment(100, "2026-02-10T00:00:00.000Z")}));
  auto rows = customerStatement(customer, customerRecords(state, 7), kSettings);
  struct Row { const char* document; double debit, credit, balance; };
  // Each balance is the one before it plus debit less credit: -50 + 200 = 150, 150 - 116 = 34, 34
  // + 250 = 284, 284 - 100 = 184. The negative opening balance shows as a credit of 50, not as a
  // debit of -50.
  std::vector<Row> expected = {{"Opening balance", 0, 50, -50},
                               {"Invoice #INV-1001", 200, 0, 150},
                               {"Credit note / return #INV-1001", 0, 116, 34},
                               {"Invoice #INV-1002", 250, 0, 284},
                               {"Payment", 0, 100, 184}};
  ASSERT_EQ(rows.size(), expected.size()) << "a return without the customer's id is on no statement";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].document);
    EXPECT_EQ(rows[i].document, expected[i].document);
    EXPECT_EQ(rows[i].debit, expected[i].debit);
    EXPECT_EQ(rows[i].credit, expected[i].credit);
    EXPECT_EQ(rows[i].balance, expected[i].balance);
  }
  EXPECT_EQ(rows[0].date, "");
  // The pool is 100 paid plus 50 opening credit. It clears the 200 - 116 = 84 left on invoice
  // 1001, and the other 66 brings 1002 from 250 down to 184.
  EXPECT_EQ(ageingOf(state, customer).totalOutstanding, 184) << "a credit opening balance joins the pool";

  // Purchases are the sales alone, 200 + 250; neither the return nor the opening credit lowers
  // them.
  PurchaseTotals totals = customerPurchaseTotals(customerRecords(state, 7));
  EXPECT_EQ(totals.purchases, 450);
  EXPECT_EQ(totals.payments, 100);
}

TEST(CustomerPayments, AllocatesOldestFirstInCentsAndKeepsTheRestAsCredit) {
  json state = shop(json::array({creditSale(1001, "2026-01-05T06:00:00.000Z", 100.10),
                                 creditSale(1002, "2026-02-20T06:00:00.000Z", 50.25)}));
  // The form allocates against what was open before the payment. Both cases can share this ageing
  // because no payment is added to the state.
  Ageing before = ageingOf(state, kCustomer);
  struct Case { const char* name; const char* amount; json allocations; };
  // 60.055 is rounded to 60.06 before it is allocated. Of the 200, 20000 - 10010 - 5025 = 4965
  // cents remain as credit. The json comparison is exact, so a remainder that drifted in floating
  // point would fail, and the invoice must be the number 1001, not text.
  for (const auto& c : {Case{"part of the oldest", "60.055", json::array({{{"invoice", 1001}, {"amount", 60.06}}})},
                        Case{"both and a credit", "200", json::array({{{"invoice", 1001}, {"amount", 100.1}},
                                                                      {{"invoice", 1002}, {"amount", 50.25}},
                                                                      {{"invoice", kUnallocatedCredit}, {"amount", 49.65}}})}}) {
    SCOPED_TRACE(c.name);
    auto paid = customerPaymentFromForm({{"amount", c.amount}, {"date", "2026-03-05"}}, kCustomer, before,
                                        {12, "2026-03-05T10:00:00.000Z", "mary"});
    ASSERT_TRUE(paid);
    EXPECT_EQ((*paid)["allocations"], c.allocations);
    EXPECT_EQ((*paid)["date"], "2026-03-05T00:00:00.000Z");
    EXPECT_EQ((*paid)["id"], 12);
    EXPECT_EQ((*paid)["allocationMethod"], "FIFO");
  }
  // 0.004 is above zero but rounds to no cents at all, so it must be refused like 0.
  for (const char* bad : {"", "0", "-5", "abc", "0.004"}) {
    SCOPED_TRACE(bad);
    auto refused = customerPaymentFromForm({{"amount", bad}}, kCustomer, before, {1, "2026-03-05T10:00:00.000Z", "mary"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Enter a valid amount.");
  }
}

TEST(CustomerPayments, ReceivedIntoTheCustomersPreferredBookUnlessChosen) {
  struct Case { const char* preferred; const char* chosen; const char* account; };
  // A chosen book wins over the preferred one, as 1030 does, but 4000 is not accepted and the
  // payment falls back to the customer's Bank book, 1020. Credit or no preference gives 1000.
  for (auto c : {Case{"M-Pesa", "", "1010"}, Case{"Bank", "", "1020"}, Case{"Cash", "", "1000"},
                 Case{"Credit", "", "1000"}, Case{"", "", "1000"}, Case{"M-Pesa", "1030", "1030"},
                 Case{"Bank", "4000", "1020"}}) {
    SCOPED_TRACE(std::string(c.preferred) + " / " + c.chosen);
    json customer = {{"id", 7}, {"name", ""}, {"preferredPaymentMethod", c.preferred}};
    // An empty ageing offers no invoice to settle, which must not stop the payment.
    auto paid = customerPaymentFromForm({{"amount", "10"}, {"receivedInto", c.chosen}}, customer, Ageing{},
                                        {1, "2026-03-05T10:00:00.000Z", "mary"});
    ASSERT_TRUE(paid);
    EXPECT_EQ((*paid)["receivedInto"], c.account);
    EXPECT_EQ((*paid)["date"], "2026-03-05T10:00:00.000Z") << "no day chosen: the moment of saving";
    // The order of the lines matters to this check: first the book that receives the money, then
    // 1100.
    EXPECT_EQ(paymentJournalLines(*paid)[0]["account"], c.account);
    EXPECT_EQ(paymentJournalLines(*paid)[1]["account"], "1100");
    EXPECT_EQ(paymentReference(customer), "Payment received from customer");
  }
}

TEST(CustomerCredit, OverTheLimitByACent) {
  json customer = {{"creditLimit", 1000}};
  // The comparison is made to the cent: 1000.004 still counts as 1000.00. A limit of 0 means no
  // limit, so even 1e9 is not over it.
  EXPECT_FALSE(overCreditLimit(customer, 1000.004));
  EXPECT_TRUE(overCreditLimit(customer, 1000.01));
  EXPECT_FALSE(overCreditLimit({{"creditLimit", 0}}, 1e9));

  json settings = {{"currency", "KSh"}};
  // 999.995 is shown as 1,000 with nothing available, and it is already red although it has not
  // passed the limit.
  CreditStatus status = customerCreditStatus(customer, 999.995, settings);
  EXPECT_EQ(status.text, "Credit exposure KSh 1,000 of KSh 1,000 · Available KSh 0");
  EXPECT_EQ(status.color, BadgeColor::Red);
  EXPECT_EQ(customerCreditStatus(customer, 400, settings).color, BadgeColor::Green);
  EXPECT_EQ(customerCreditStatus({{"creditLimit", 0}}, 400, settings).text, "No credit limit configured.");
}

TEST(CustomerForm, KeepsTheFirstConsentAndRevokesItWhenUnticked) {
  // The second argument is the customer as stored, null for a new one. A credit limit that is no
  // number becomes 0 and an unknown payment method becomes empty; neither refuses the form.
  auto added = customerFromForm({{"name", "  Wanjiru  "}, {"creditLimit", "abc"}, {"openingBalance", "120.505"},
                                 {"preferredPaymentMethod", "Barter"}, {"messagingConsent", "on"}},
                                nullptr, "2026-03-01T08:00:00.000Z");
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["name"], "Wanjiru");
  EXPECT_EQ((*added)["creditLimit"], 0);
  EXPECT_EQ((*added)["openingBalance"], 120.51);
  EXPECT_EQ((*added)["preferredPaymentMethod"], "");
  EXPECT_EQ((*added)["createdAt"], "2026-03-01T08:00:00.000Z");
  EXPECT_EQ((*added)["consentSource"], "POS customer form");

  // Passing the stored record is what lets the first consentAt and createdAt survive; the April
  // time replaces neither.
  auto edited = customerFromForm({{"name", "Wanjiru"}, {"messagingConsent", "on"}}, *added, "2026-04-01T08:00:00.000Z");
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["consentAt"], "2026-03-01T08:00:00.000Z");
  EXPECT_EQ((*edited)["createdAt"], "2026-03-01T08:00:00.000Z");

  // A browser leaves an unticked box out of the form, so a missing messagingConsent withdraws the
  // consent. A caller that merely forgets the field would revoke it too.
  auto revoked = customerFromForm({{"name", "Wanjiru"}}, *edited, "2026-05-01T08:00:00.000Z");
  ASSERT_TRUE(revoked);
  EXPECT_EQ((*revoked)["consentAt"], "");
  EXPECT_EQ((*revoked)["consentSource"], "REVoked");
  EXPECT_EQ(customerFromForm({{"name", " "}}, nullptr, "").error().message, "Enter a customer name.");

  // The message is valid here, so the refusal comes from the consent; the next check has consent
  // and a blank message instead.
  auto draft = reminderDraft(*revoked, "Hello", {"d1", "2026-05-02T08:00:00.000Z", "mary"});
  EXPECT_EQ(draft.error().message, "Messaging consent is required.");
  EXPECT_EQ(reminderDraft(*edited, "  ", {"d1", "", ""}).error().message, "Enter a message draft.");
  EXPECT_EQ(reminderText(*edited, {{"currency", "KSh"}}, 1234.5),
            "Hello Wanjiru, this is a statement reminder from our business. Your outstanding balance is KSh 1,234.5. "
            "Please contact us if you need a statement or payment arrangement.");
}

TEST(CustomerNumbers, PastTheCounterAndEveryStoredId) {
  json customers = json::array({{{"id", 4}}, {{"id", "9"}}, {{"id", 6}}});
  // The result is the larger of the counter and the highest numeric id plus one: max(3, 6 + 1) =
  // 7. The text id "9" does not raise it, though holdsId matches it with the number 9.
  EXPECT_EQ(nextRecordNumber(customers, {{"nextCustomerId", 3}}, "nextCustomerId"), 7);
  EXPECT_EQ(nextRecordNumber(customers, {{"nextCustomerId", 12}}, "nextCustomerId"), 12);
  EXPECT_EQ(nextRecordNumber(json::array(), json::object(), "nextCustomerId"), 1);
  EXPECT_TRUE(holdsId(customers, 9));
  EXPECT_FALSE(holdsId(customers, 7));
}

TEST(CreditFollowUp, OwingOrLimitedCustomersLargestFirst) {
  json state = shop(json::array({creditSale(1001, "2026-03-01T06:00:00.000Z", 200),
                                 creditSale(1002, "2026-03-01T06:00:00.000Z", 900, 8)}));
  // Customer 7 owes without a limit and 9 has a limit but owes nothing, and both are listed; 10
  // has neither and is left out. Customer 8 owes 900 against a limit of 800, so it comes first and
  // is the one over its limit.
  state["customers"] = json::array({{{"id", 7}, {"name", "A"}},
                                    {{"id", 8}, {"name", "B"}, {"creditLimit", 800}},
                                    {{"id", 9}, {"name", "C"}, {"creditLimit", 50}},
                                    {{"id", 10}, {"name", "D"}}});
  CreditFollowUp followUp = creditFollowUp(state, "2026-03-10T09:00:00.000Z");
  ASSERT_EQ(followUp.rows.size(), 3u);
  EXPECT_EQ(text(*followUp.rows[0].customer, "name"), "B");
  EXPECT_TRUE(followUp.rows[0].overLimit);
  EXPECT_EQ(text(*followUp.rows[2].customer, "name"), "C");
  EXPECT_EQ(followUp.totalOutstanding, 1100);
  EXPECT_EQ(followUp.overLimitCount, 1);
}

}  // namespace
