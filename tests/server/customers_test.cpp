// tests/server/customers_test.cpp: customer accounts against the real
// binary: an Accountant's customer, payment and entry stored; a Payment
// Authorizer's refused; payments never changed or removed, whoever asks;
// customer and payment numbers never issued twice; the credit call agreeing
// with the page's ageing; and the checkout's credit limit counting payments
// and credit returns.
#include <gtest/gtest.h>

#include "contacts/customers.h"
#include "tests/server/selling_shop.h"

namespace {

// Every test here talks to a running server over HTTP. Changes go through sync(), which answers
// one result per change in the order sent, and stored data is read back with collection() so that
// a refusal is checked against what was really kept.
class Customers : public SellingShop {
 protected:
  // The two extra accounts are seeded before start(), so the server finds both roles when it comes
  // up.
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"accountant", "Accountant"}, {"authorizer", "Payment Authorizer"}});
    start();
  }

  // The change id is built from the body's own id: 1 becomes "i:1". The body therefore must hold
  // an "id", since reading an absent key of a const json is undefined. Deletes and single
  // settings, which have no such body, are written out by hand in the tests.
  json change(const char* collection, const json& body, const char* op = "add") {
    return {{"collection", collection}, {"id", "i:" + body["id"].dump()}, {"op", op}, {"body", body}};
  }

  // A refused change still comes back under HTTP 200; the refusal is in that change's own result.
  // So this helper expects 200 even where the caller expects "refused". With no answer it returns
  // a null json, whose [0]["status"] is null and fails the caller's comparison without a crash.
  json sync(const std::string& who, const std::string& key, const std::vector<json>& changes) {
    auto answer = post("/api/sync", who, {{"shop", "duka"}, {"idempotency_key", key}, {"changes", json(changes)}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? bodyOf(answer)["results"] : json();
  }

  // The id and the idempotency key are fixed, so this is meant for one call per test. The ASSERT
  // leaves only this helper, not the test that called it.
  void addCustomer(double creditLimit) {
    json customer = {{"id", 1}, {"name", "Otieno"}, {"creditLimit", creditLimit}};
    ASSERT_EQ(sync("Admin", "customer", {change("customers", customer)})[0]["status"], "applied");
  }

  // A credit sale to customer 1 of `sodas` sodas at 58 each (VAT included).
  json creditSale(const std::string& key, long long sodas, double discountPct = 0) {
    SaleFacts facts;
    facts.pay = "Credit";
    // The size is taken before the insertion, so the first key gets 1001 and the second 1002,
    // while a key used again keeps its number. A sale the server refuses uses up its number too.
    facts.invoice = invoices.try_emplace(key, 1001 + static_cast<long long>(invoices.size())).first->second;
    facts.date = "2025-01-31T09:15:02.123Z";
    // The totals come from cartTotals with the shop's own products and settings, so 3 sodas make
    // 174 here without the test repeating the price arithmetic.
    facts.totals = cartTotals({{1, sodas}}, products, indexProducts(products), settings, discountPct);
    facts.cashier = "cashier";
    facts.customerId = 1;
    facts.idempotencyKey = key;
    return checkoutPayload(facts, "duka");
  }

  // Status and body are returned together, so the same helper serves the tests of the figures and
  // those of the refusals.
  json credit(const std::string& who, const std::string& id = "1") {
    auto answer = client().Get(("/api/customers/" + id + "/credit").c_str(), bearer(who));
    EXPECT_TRUE(answer);
    return answer ? json{{"status", answer->status}, {"body", bodyOf(answer)}} : json();
  }
};

// This payment is later compared whole with what the server holds, so a field added, dropped or
// altered on the way into the store fails the test. Its amount of 100 is also what the balances
// below count on.
const json kPayment = {{"id", 1},      {"customerId", 1},          {"amount", 100},  {"date", "2025-02-01T00:00:00.000Z"},
                       {"note", ""},   {"createdBy", "accountant"}, {"receivedInto", "1010"},
                       {"allocations", json::array()}, {"allocationMethod", "FIFO"}};

TEST_F(Customers, AnAccountantsCustomerPaymentAndEntryAreStoredAndAnAuthorizersRefused) {
  // The entry balances, 100 against 100, and its debit goes to 1010, the account the payment says
  // it was received into.
  json entry = {{"id", "pay-1"}, {"date", "2025-02-01T00:00:00.000Z"}, {"ref", "Payment received from Otieno"},
                {"lines", {{{"account", "1010"}, {"debit", 100}, {"credit", 0}},
                           {{"account", "1100"}, {"debit", 0}, {"credit", 100}}}}};
  // All four changes travel in one request. The last writes a single setting: its id starts with
  // "m:" and its body is a bare number, which change() cannot build because it reads an id from
  // the body.
  json results = sync("Accountant", "a1",
                      {change("customers", {{"id", 1}, {"name", "Otieno"}}), change("customerPayments", kPayment),
                       change("journal", entry), {{"collection", "settings"}, {"id", "m:nextCustomerPaymentId"},
                                                  {"op", "put"}, {"body", 2}}});
  for (const json& result : results) EXPECT_EQ(result["status"], "applied") << result.dump();
  EXPECT_EQ(collection("tavoni:customerPayments").first, json::array({kPayment}));
  EXPECT_EQ(collection("tavoni:journal").first.back()["ref"], "Payment received from Otieno");

  json refused = sync("Payment Authorizer", "p1", {change("customers", {{"id", 2}, {"name", "Akinyi"}})});
  EXPECT_EQ(refused[0]["status"], "refused");
  EXPECT_EQ(collection("tavoni:customers").first.size(), 1u);
}

TEST_F(Customers, APaymentIsNeverChangedOrRemovedAndMustNameACustomerAndAnAmount) {
  // No customer 1 has been stored in this test, yet the payment must be applied: the rule tested
  // below is that a payment names a customer, not that the customer is already known.
  ASSERT_EQ(sync("Accountant", "a1", {change("customerPayments", kPayment)})[0]["status"], "applied");
  json raised = kPayment;
  raised["amount"] = 1;
  struct Case { const char* name; json change; const char* reason; };
  // All five are sent as Admin, so it is the payment rules that refuse them and not the role. The
  // case names double as idempotency keys and must stay distinct. An amount sent as the text "10"
  // is refused with the same reason as 0.
  for (const auto& c : {Case{"changed", change("customerPayments", raised, "put"), "cannot be changed"},
                        Case{"removed", {{"collection", "customerPayments"}, {"id", "i:1"}, {"op", "delete"}}, "never removed"},
                        Case{"no customer", change("customerPayments", {{"id", 2}, {"amount", 10}}), "must name its customer"},
                        Case{"no amount", change("customerPayments", {{"id", 3}, {"customerId", 1}, {"amount", 0}}), "above 0"},
                        Case{"no number", change("customerPayments", {{"id", 4}, {"customerId", 1}, {"amount", "10"}}), "above 0"}}) {
    SCOPED_TRACE(c.name);
    json result = sync("Admin", c.name, {c.change})[0];
    EXPECT_EQ(result["status"], "refused");
    EXPECT_NE(text(result, "reason").find(c.reason), std::string::npos) << result.dump();
  }
  EXPECT_EQ(collection("tavoni:customerPayments").first, json::array({kPayment}));
}

TEST_F(Customers, NumberBlocksStartPastEveryStoredNumberAndGoOnlyToWriters) {
  json customer = {{"id", 5}, {"name", "Otieno"}};
  json payment = kPayment;
  payment["id"] = 9;
  // The highest stored numbers are now 5 for customers and 9 for payments, so the first free ones
  // are 6 and 10.
  sync("Admin", "stored", {change("customers", customer), change("customerPayments", payment)});
  auto reserve = [&](const std::string& who, const char* counter, const char* device) {
    return post("/api/counters/reserve", who,
                {{"shop", "duka"}, {"counter", counter}, {"device_id", device}, {"block_size", 20}});
  };
  struct Case { const char* counter; long long first; };
  for (auto c : {Case{"nextCustomerId", 6}, Case{"nextCustomerPaymentId", 10}}) {
    SCOPED_TRACE(c.counter);
    auto one = reserve("Accountant", c.counter, "till-1");
    // With blocks of 20 the first device holds customers 6 to 25, so the second must start at 26;
    // for payments it is 10 to 29, then 30.
    auto two = reserve("Admin", c.counter, "till-2");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(bodyOf(one)["first"], c.first);
    EXPECT_EQ(bodyOf(two)["first"], c.first + 20) << "another device never gets the same numbers";
    EXPECT_EQ(reserve("Cashier", c.counter, "till-3")->status, 403);
    EXPECT_EQ(reserve("Payment Authorizer", c.counter, "till-3")->status, 403);
  }
}

TEST_F(Customers, TheCreditCallGivesTheCashierWhatThePagesAgeingGives) {
  addCustomer(1000);
  ASSERT_EQ(post("/api/checkout", "Cashier", creditSale("s1", 3))->status, 200);  // 174
  ASSERT_EQ(post("/api/checkout", "Cashier", creditSale("s2", 2))->status, 200);  // 116
  ASSERT_EQ(sync("Admin", "p", {change("customerPayments", kPayment)})[0]["status"], "applied");

  // The page's side is worked out in this process from the very records the server stored, so both
  // figures start from the same data.
  json state = {{"sales", collection("tavoni:sales").first},
                {"customerPayments", collection("tavoni:customerPayments").first},
                {"settings", collection("tavoni:settings").first}};
  json customer = collection("tavoni:customers").first[0];
  double pages = customerAgeing(customer, customerRecords(state, 1), state["settings"], "2025-03-01T00:00:00.000Z")
                     .totalOutstanding;
  // 174 + 116 - 100 = 190. The figure is pinned here because two equal but wrong answers would
  // otherwise pass the comparison further down.
  EXPECT_EQ(pages, 190);

  json answer = credit("Cashier");
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["body"]["outstanding"], pages);
  EXPECT_EQ(answer["body"]["creditLimit"], 1000);
  // The four refusals are told apart: a role without the right gets 403, an unknown customer 404,
  // another shop's session 404 as well, and a caller without a session 401.
  EXPECT_EQ(credit("HR")["status"], 403);
  EXPECT_EQ(credit("Cashier", "99")["status"], 404);
  EXPECT_EQ(credit("other Admin")["status"], 404) << "another shop's session sees no customer of this one";
  EXPECT_EQ(credit("nobody")["status"], 401);
}

TEST_F(Customers, PaymentsAndACreditReturnLowerWhatTheCheckoutsLimitCounts) {
  addCustomer(300);
  ASSERT_EQ(post("/api/checkout", "Cashier", creditSale("s1", 4))->status, 200);  // 232
  auto over = post("/api/checkout", "Cashier", creditSale("s2", 2));                // 116 more: 348
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
  // The message is checked as well as the status, because a 400 alone could come from a malformed
  // payload.
  EXPECT_NE(over->body.find("Credit limit exceeded for Otieno."), std::string::npos) << over->body;

  // Invoice 1001 is the sale "s1", the first key creditSale saw. One of its four sodas goes back,
  // and refunding to "Credit" lowers the debt: 232 - 58 = 174.
  json returning = {{"shop", "duka"}, {"idempotency_key", "ret-1"}, {"invoice", 1001},
                    {"items", json::array({{{"productId", 1}, {"qty", 1}}})},
                    {"reason", "Wrong item"}, {"refund_method", "Credit"}};
  ASSERT_EQ(post("/api/returns", "Cashier", returning)->status, 200);  // 58 back: 174 owed
  EXPECT_EQ(credit("Cashier")["body"]["outstanding"], 174);
  EXPECT_EQ(post("/api/checkout", "Cashier", creditSale("s3", 2))->status, 200) << "174 + 116 is within 300";

  EXPECT_EQ(post("/api/checkout", "Cashier", creditSale("s4", 1))->status, 400) << "290 + 58 is past it";
  // The payment brings 290 down to 190, so one more soda makes 248. The same quantity was refused
  // just before, which shows that the payment made the difference.
  ASSERT_EQ(sync("Admin", "p", {change("customerPayments", kPayment)})[0]["status"], "applied");
  EXPECT_EQ(post("/api/checkout", "Cashier", creditSale("s5", 1))->status, 200) << "190 + 58 after a payment";
}

}  // namespace
