// The customer screens: the list's balances in their colours, the detail's
// statement and ageing, the Credit follow-up, which role is offered which
// change, and a payment recorded through its dialog with its allocation,
// number and entry into the chosen book.
#include <gtest/gtest.h>

#include "contacts/customers_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Runs the customer screens on the native host against a fake shop server. Screens are rendered
// straight from DB() and the screen state, and their cards are joined into one string to search;
// changes go through dispatchAction with json text, after which the host's time is moved on. DB(),
// the session and the screen states are shared by all tests, so the fixture sets them afresh
// before each one. A role has to be signed in before a screen is rendered or an action sent,
// because it decides what is offered and accepted.
std::string markup(const std::vector<TitledCard>& cards) {
  std::string all;
  for (const auto& card : cards) all += card.title + "\n" + card.card.str() + "\n";
  return all;
}

struct CustomersViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    // A customerId left by an earlier test would open the detail instead of the list, so the
    // screen states are replaced before anything is rendered.
    accountsScreen() = AccountsScreen{};
    customersScreen() = CustomersScreen{};
    // The counter stands at 4 while no payment is stored, so a number taken from the stored
    // payments alone would show up as 1.
    DB()["settings"] = {{"currency", "KSh"}, {"nextCustomerPaymentId", 4}};
    // The first customer owes 150 against a limit of 100; the second has markup in the name to
    // show that it is escaped.
    DB()["customers"] = json::array(
        {{{"id", 1}, {"name", "Otieno"}, {"phone", "0711"}, {"taxPin", "A1"}, {"creditLimit", 100},
          {"preferredPaymentMethod", "M-Pesa"}, {"messagingConsent", true}},
         {{"id", 2}, {"name", "Akinyi <b>"}, {"createdAt", "2026-12-01T00:00:00.000Z"}, {"openingBalance", 40}}});
    DB()["sales"] = json::array({{{"invoice", 1001}, {"date", "2026-08-01T09:00:00.000Z"}, {"kind", "sale"},
                                  {"pay", "Credit"}, {"customerId", 1}, {"invoiceTotal", 150}}});
    DB()["customerPayments"] = json::array();
    DB()["journal"] = json::array();
    DB()["messageDrafts"] = json::array();
    server.install(10);
    registerDialogActions();
    registerCustomerActions();
    // Work queued by the set-up is finished here so that it cannot run in the middle of a test.
    nativehost::runUntilIdle();
  }
  // The session outlives the fixture, so the role is cleared for whichever test comes next.
  void TearDown() override { session() = Session{}; }
  void signIn(const std::string& role) { session() = Session{"token-1", "amina", role, ""}; }
  // Both json arguments travel as text. The time moved on afterwards lets work the action left
  // pending finish before the test looks at the dialog, DB() or the server.
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
};

TEST_F(CustomersViewTest, ListAndDetailShowWhatIsOwedAndItsAge) {
  signIn("Accountant");
  std::string list = markup(renderCustomersMarkup(DB(), accountsScreen()));
  EXPECT_TRUE(contains(list, "0711 · PIN A1"));
  EXPECT_TRUE(contains(list, "badge badge-red\">KSh 150<")) << "over 90 days old";
  EXPECT_TRUE(contains(list, "Akinyi &lt;b&gt;"));
  EXPECT_TRUE(contains(list, "badge badge-amber\">KSh 40<")) << "opened 31 days ago";
  EXPECT_TRUE(contains(list, "+ Add customer"));

  // Setting customerId turns the same render call from the list into that customer's detail.
  customersScreen().customerId = "1";
  std::string detail = markup(renderCustomersMarkup(DB(), accountsScreen()));
  // With 150 owed on a limit of 100, the available credit stops at 0 and does not become -50.
  EXPECT_TRUE(contains(detail, "Credit exposure KSh 150 of KSh 100 · Available KSh 0"));
  EXPECT_TRUE(contains(detail, "Ageing (outstanding: KSh 150)"));
  EXPECT_TRUE(contains(detail, "<td>Invoice #1001</td>"));
  EXPECT_TRUE(contains(detail, "Record payment"));
  EXPECT_TRUE(contains(detail, "Draft reminder"));

  customersScreen().customerId = "9";
  EXPECT_TRUE(contains(markup(renderCustomersMarkup(DB(), accountsScreen())), "Customer not found."));

  std::string credit = markup(renderCreditManagement(DB(), accountsScreen()));
  EXPECT_TRUE(contains(credit, "90+ day exposure · Consent recorded"));
  EXPECT_TRUE(contains(credit, "No reminder drafts yet."));
  EXPECT_LT(credit.find("Otieno"), credit.find("Akinyi")) << "largest outstanding first";
}

TEST_F(CustomersViewTest, OnlyRolesThatWriteEverythingSavedAreOfferedChanges) {
  customersScreen().customerId = "1";
  struct Case { const char* role; bool offered; };
  for (auto c : {Case{"Admin", true}, Case{"Manager", true}, Case{"Accountant", true},
                 Case{"Payment Authorizer", false}, Case{"Cashier", false}}) {
    SCOPED_TRACE(c.role);
    signIn(c.role);
    std::string detail = markup(renderCustomersMarkup(DB(), accountsScreen()));
    EXPECT_EQ(contains(detail, "customer-edit"), c.offered);
    EXPECT_EQ(contains(detail, "customer-payment"), c.offered);
    EXPECT_EQ(contains(detail, "customer-reminder"), c.offered);
  }
  // A submit that skips the screen is refused just the same.
  signIn("Payment Authorizer");
  // The amount would be valid, so the role is the reason for the refusal.
  act("submit", "customer-payment-save", {{"id", "1"}}, {{"amount", "50"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Your role (Payment Authorizer) may not record customer payments.");
  EXPECT_TRUE(DB()["customerPayments"].empty());
}

TEST_F(CustomersViewTest, APaymentIsAllocatedNumberedAndPostedIntoTheChosenBook) {
  signIn("Accountant");
  customersScreen().customerId = "1";
  act("click", "customer-payment", {{"id", "1"}});
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, "Record customer payment"));
  EXPECT_TRUE(contains(dialog, "<option value=\"1010\" selected=\"\">1010 M-Pesa wallet</option>"));

  // The refused attempt must neither store a payment nor use up a number: the next one is still
  // the first and still gets 4.
  act("submit", "customer-payment-save", {{"id", "1"}}, {{"amount", "0"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Enter a valid amount.");

  // 1020 is sent although the dialog had 1010 selected from the customer's M-Pesa preference; the
  // journal's first line must follow the choice.
  act("submit", "customer-payment-save", {{"id", "1"}},
      {{"amount", "200"}, {"date", "2026-12-10"}, {"receivedInto", "1020"}, {"note", "bank"}});
  ASSERT_EQ(DB()["customerPayments"].size(), 1u);
  json payment = DB()["customerPayments"][0];
  EXPECT_EQ(payment["id"], 4);
  // Of the 200, 150 settles the only open invoice and 50 stays as credit.
  EXPECT_EQ(payment["allocations"], json::parse(R"([{"invoice": 1001, "amount": 150},
                                                     {"invoice": "UNALLOCATED_CREDIT", "amount": 50}])"));
  EXPECT_EQ(DB()["settings"]["nextCustomerPaymentId"], 5);
  ASSERT_EQ(DB()["journal"].size(), 1u);
  EXPECT_EQ(DB()["journal"][0]["ref"], "Payment received from Otieno");
  EXPECT_EQ(DB()["journal"][0]["lines"][0]["account"], "1020");
  EXPECT_EQ(DB()["journal"][0]["lines"][1]["account"], "1100");
  EXPECT_EQ(DB()["journal"][0]["date"], "2026-12-10T00:00:00.000Z");
  // The server keeps values as json text under the shop from the page's address and the
  // collection's key, so this shows that the payment was saved and not just held in DB().
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:customerPayments"}]).size(), 1u);
}

}  // namespace
