// Supplier accounts: the ageing from due dates with payments as one pool,
// the preselected book, the orders awaiting an invoice, the access map the
// dialog rebuilds, the rows each role sees, and a payment recorded through
// its dialog with its number and entry.
#include "contacts/suppliers.h"

#include <gtest/gtest.h>

#include "contacts/suppliers_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Checks supplier accounts on two levels. The first tests call the account functions directly on
// small json values: ageing, forms, the access map and the orders awaiting an invoice. The
// fixture's tests then use the tab and its dialogs on the native host with a fake server, where
// DB() and the session are shared and are set up again before each test. Changes there follow one
// path: an action is dispatched, the host's time moves on, and the result is read from the dialog,
// DB() or the server's stored text.
const json kSettings = {{"timeZone", "Africa/Nairobi"}, {"currency", "KSh"}};

// Without a due date the field is left out, and the ageing then has to go by the bill's own date.
// The default is an empty string, not null, because the first character is read.
json bill(int id, const char* date, double total, const char* due = "") {
  json made = {{"id", id}, {"supplierId", 3}, {"date", date}, {"total", total}};
  if (*due) made["dueDate"] = due;
  return made;
}

// The records of all suppliers are indexed first and those of supplier 3 are then looked up, so
// bills and payments under another id would not reach the ageing.
Ageing ageingOf(json bills, json payments, const std::string& now = "2026-03-10T09:00:00.000Z") {
  json state = {{"supplierBills", std::move(bills)}, {"supplierPayments", std::move(payments)}};
  SupplierIndex index = indexSupplierRecords(state);
  return supplierAgeing(supplierRecordsOf(index, {{"id", 3}}), kSettings, now);
}

TEST(SupplierAgeing, AgesFromTheDueDateAndPaysTheOldestBillsFirst) {
  // Billed 60 days ago, due 31 days ago.
  Ageing late = ageingOf(json::array({bill(1, "2026-01-09T09:00:00.000Z", 100, "2026-02-07T09:00:00.000Z")}),
                         json::array());
  ASSERT_EQ(late.rows.size(), 1u);
  // From the due date, 7 February, to 10 March is 21 + 10 = 31 days. Counted from the bill's date
  // it would be 60, which falls in the same 31-60 bucket, so it is the day count that tells the
  // two apart.
  EXPECT_EQ(late.rows[0].days, 31);
  EXPECT_EQ(late.rows[0].bucket, "31-60");
  EXPECT_EQ(late.rows[0].invoice, "Bill #1");

  // The newer bill is listed first, so settling in list order would give a different result.
  json two = json::array({bill(2, "2026-03-01T09:00:00.000Z", 200), bill(1, "2026-02-01T09:00:00.000Z", 100)});
  // One payment holds the supplier's id as a number and the other as text, and both must count.
  // Together they make 150: 100 clears Bill #1 and 50 brings Bill #2 from 200 to 150.
  json paid = json::array({{{"supplierId", 3}, {"amount", 100}}, {{"supplierId", "3"}, {"amount", 50}}});
  Ageing partly = ageingOf(two, paid);
  ASSERT_EQ(partly.rows.size(), 1u) << "the older bill is settled first";
  EXPECT_EQ(partly.rows[0].invoice, "Bill #2");
  EXPECT_DOUBLE_EQ(partly.rows[0].outstanding, 150);
  EXPECT_DOUBLE_EQ(partly.totalOutstanding, 150);

  // The payment of 1000 exceeds the 300 billed, and the total must stop at 0.
  Ageing over = ageingOf(two, json::array({{{"supplierId", 3}, {"amount", 1000}}}));
  EXPECT_TRUE(over.rows.empty());
  EXPECT_DOUBLE_EQ(over.totalOutstanding, 0) << "no credit is shown";
}

TEST(SupplierForms, PreselectionStatusAndRecords) {
  struct Case {
    const char* method;
    const char* book;
  };
  // With no preference the book is 1010, unlike a customer payment, which falls back to 1000.
  for (auto c : {Case{"M-Pesa", "1010"}, Case{"Bank", "1020"}, Case{"Cash", "1000"}, Case{"", "1010"}})
    EXPECT_EQ(paidFromDefault({{"preferredPaymentMethod", c.method}}), c.book) << c.method;

  // A status that is not recognised counts as ACTIVE, so a mistyped one does not block a supplier.
  EXPECT_EQ(supplierStatus({{"status", "BLOCKED"}}), "BLOCKED");
  EXPECT_EQ(supplierStatus({{"status", "CLOSED"}}), "ACTIVE");
  EXPECT_EQ(supplierFromForm({{"name", "  "}}, json(), 1).error().message, "Enter a supplier name.");
  json made = *supplierFromForm({{"name", " Bidco "}, {"status", "odd"}, {"preferredPaymentMethod", "Cheque"}}, json(), 4);
  // The whole record is compared, so a field that is added, dropped or renamed fails here. Fields
  // missing from the form are stored as empty text, and the unknown method Cheque is stored as
  // empty too.
  EXPECT_EQ(made, (json{{"id", 4}, {"name", "Bidco"}, {"phone", ""}, {"taxPin", ""}, {"notes", ""},
                        {"status", "ACTIVE"}, {"preferredPaymentMethod", ""}}));

  json supplier = {{"id", 3}, {"name", ""}, {"preferredPaymentMethod", "Bank"}};
  EXPECT_EQ(supplierPaymentFromForm({{"amount", "0"}}, supplier, 1, "now").error().message, "Enter a valid amount.");
  // The form names no book, so the supplier's preferred Bank gives 1020; 12.345 is rounded to the
  // cent as 12.35.
  json payment = *supplierPaymentFromForm({{"amount", "12.345"}}, supplier, 1, "2026-03-10T09:00:00.000Z");
  EXPECT_EQ(payment["paymentAccount"], "1020");
  EXPECT_DOUBLE_EQ(payment["amount"].get<double>(), 12.35);
  EXPECT_EQ(supplierPaymentReference(supplier), "Payment to supplier");
}

TEST(SupplierAccess, TheMapIsRebuiltFromTheTickedBoxes) {
  json suppliers = json::array({{{"id", 2}}, {{"id", 5}}, {{"id", 7}}});
  // Each ticked box arrives as a key made of the user and the supplier id. The map is built from
  // these keys and the officers passed in, with no earlier map to merge, so a box missing from the
  // form takes that access away.
  json form = {{"access:ann:2", "on"}, {"access:ann:7", "on"}, {"access:gone:5", "on"}};
  EXPECT_EQ(supplierAccessFromForm(form, {"ann", "bob"}, suppliers), (json{{"ann", {"2", "7"}}}))
      << "bob with nothing ticked drops out; a user who is no officer is not kept";
  json access = {{"ann", {"2", "7"}}};
  // The map stores ids as text, yet the number 7 must match. It limits the Procurement Officer; an
  // Accountant who is not in it still gets through.
  EXPECT_TRUE(supplierAssigned(access, "ann", "Procurement Officer", 7));
  EXPECT_FALSE(supplierAssigned(access, "ann", "Procurement Officer", 5));
  EXPECT_FALSE(supplierAssigned(access, "bob", "Procurement Officer", 2));
  EXPECT_TRUE(supplierAssigned(access, "bob", "Accountant", 5));
}

TEST(SupplierCapture, OrdersWithAcceptedGoodsAndNoPostedInvoice) {
  auto grn = [](const char* po, const char* status, double accepted) {
    return json{{"poId", po}, {"status", status}, {"items", json::array({{{"acceptedQty", accepted}}})}};
  };
  // Each order but the first fails one condition: b has goods received but not accepted, c has an
  // accepted quantity of 0, d already has a posted invoice and e belongs to supplier 4. That
  // leaves a.
  json procurement = {
      {"purchaseOrders", json::array({{{"id", "a"}, {"supplierId", 3}}, {{"id", "b"}, {"supplierId", 3}},
                                      {{"id", "c"}, {"supplierId", 3}}, {{"id", "d"}, {"supplierId", 3}},
                                      {{"id", "e"}, {"supplierId", 4}}})},
      {"grns", json::array({grn("a", "ACCEPTED", 2), grn("b", "RECEIVED", 2), grn("c", "ACCEPTED", 0),
                            grn("d", "ACCEPTED", 1), grn("e", "ACCEPTED", 1)})},
      {"invoices", json::array({{{"poId", "d"}, {"accountingPosted", true}}})}};
  // The result holds pointers to orders, not copies, so procurement must stay alive and unchanged
  // while they are read.
  std::vector<const json*> orders = captureEligibleOrders(procurement, 3);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ((*orders[0])["id"], "a");
}

struct SuppliersViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    suppliersScreen() = SuppliersScreen{};
    // The counter is ahead of the empty payment list, so the first payment must take its number,
    // 4, from here and not start at 1.
    DB()["settings"] = {{"currency", "KSh"}, {"nextSupplierPaymentId", 4}};
    DB()["suppliers"] = json::array({{{"id", 2}, {"name", "Bidco"}, {"preferredPaymentMethod", "Cash"}},
                                     {{"id", 5}, {"name", "Kapa <b>"}, {"status", "BLOCKED"}},
                                     {{"id", 7}, {"name", "Unga"}}});
    DB()["supplierBills"] = json::array();
    DB()["supplierPayments"] = json::array();
    // The key is the user name that signIn puts in the session. Supplier 7 is left out on purpose,
    // so that a row exists which the officer must not see.
    DB()["supplierAccess"] = {{"buyer", {"2", "5"}}};
    DB()["journal"] = json::array();
    server.install(10);
    registerDialogActions();
    registerSupplierActions();
    nativehost::runUntilIdle();
  }
  // The session is shared beyond the fixture, so the role must not carry over into the next test.
  void TearDown() override { session() = Session{}; }
  void signIn(const std::string& role) { session() = Session{"token-1", "buyer", role, ""}; }
  // Time is moved on after the dispatch so that pending work has finished before the dialog, DB()
  // or the server is read.
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
};

TEST_F(SuppliersViewTest, EachRoleSeesItsRowsAndOnlyEditorsChange) {
  signIn("Procurement Officer");
  // The user and role are passed to the tab as well as set in the session, so a test has to keep
  // the two in step. A blocked supplier still shows in the officer's list, marked as such.
  std::string officer = suppliersTabMarkup(DB(), "buyer", "Procurement Officer").str();
  EXPECT_TRUE(contains(officer, "Read-only view of assigned supplier ledgers."));
  EXPECT_TRUE(contains(officer, "Bidco") && contains(officer, "Kapa &lt;b&gt;"));
  EXPECT_TRUE(contains(officer, " · BLOCKED"));
  EXPECT_FALSE(contains(officer, "Unga"));
  EXPECT_FALSE(contains(officer, "+ Add supplier") || contains(officer, "Assign ledger access"));
  EXPECT_TRUE(contains(suppliersTabMarkup(DB(), "other", "Procurement Officer").str(),
                       "No supplier ledgers have been assigned to this user yet. Ask Admin to assign access."));

  signIn("Admin");
  // The user name is still buyer, whose map holds just 2 and 5; Unga shows because the map does
  // not limit an Admin.
  std::string admin = suppliersTabMarkup(DB(), "buyer", "Admin").str();
  EXPECT_TRUE(contains(admin, "Unga") && contains(admin, "+ Add supplier") && contains(admin, "Assign ledger access"));
  signIn("Accountant");
  EXPECT_FALSE(contains(suppliersTabMarkup(DB(), "buyer", "Accountant").str(), "Assign ledger access"));
}

TEST_F(SuppliersViewTest, APaymentIsNumberedAndPostedFromTheChosenBook) {
  signIn("Accountant");
  act("click", "supplier-payment", {{"id", "2"}});
  // The supplier's preferred method, Cash, selects 1000 in advance; the submit below chooses 1020
  // and must win.
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "<option value=\"1000\" selected=\"\">Cash on hand</option>"));
  act("submit", "supplier-payment-save", {{"id", "2"}}, {{"amount", "abc"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Enter a valid amount.");
  act("submit", "supplier-payment-save", {{"id", "2"}}, {{"amount", "40"}, {"date", "2026-12-10"}, {"paymentAccount", "1020"}});
  ASSERT_EQ(DB()["supplierPayments"].size(), 1u);
  // The refused amount before this must not have used up number 4.
  EXPECT_EQ(DB()["supplierPayments"][0]["id"], 4);
  EXPECT_EQ(DB()["settings"]["nextSupplierPaymentId"], 5);
  ASSERT_EQ(DB()["journal"].size(), 1u);
  const json& entry = DB()["journal"][0];
  EXPECT_EQ(entry["ref"], "Payment to Bidco");
  EXPECT_EQ(entry["date"], "2026-12-10T00:00:00.000Z");
  // The lines run the other way round from a customer's payment: the supplier account 2200 comes
  // first and the book that pays comes second.
  EXPECT_EQ(entry["lines"][0]["account"], "2200");
  EXPECT_EQ(entry["lines"][1]["account"], "1020");
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:supplierPayments"}]).size(), 1u);
}

TEST_F(SuppliersViewTest, AccessIsAssignedByTheAdminAlone) {
  DB()["users"] = json::array({{{"username", "buyer"}, {"role", "Procurement Officer"}},
                               {{"username", "ann"}, {"role", "Procurement Officer"}},
                               {{"username", "amina"}, {"role", "Accountant"}}});
  signIn("Manager");
  act("click", "supplier-access", json::object());
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Only Admin can assign supplier-ledger access."));
  // The message box is closed first, so that the dialog read next is the Admin's and not this
  // refusal.
  act("submit", "box-ok", json::object());

  signIn("Admin");
  act("click", "supplier-access", json::object());
  std::string dialog = nativehost::html("modalRoot");
  // Only users with the officer role get a section; amina is an Accountant, and ticking boxes for
  // her would have no meaning.
  EXPECT_TRUE(contains(dialog, "<h3>buyer</h3>") && contains(dialog, "<h3>ann</h3>"));
  EXPECT_FALSE(contains(dialog, "<h3>amina</h3>"));
  act("submit", "supplier-access-save", json::object(), {{"access:ann:7", "on"}});
  EXPECT_EQ(DB()["supplierAccess"], (json{{"ann", {"7"}}})) << "buyer, with nothing ticked, drops out";
  // The server's copy must be replaced as a whole as well; if buyer remained there, the old access
  // would come back when the shop is next loaded.
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:supplierAccess"}]), (json{{"ann", {"7"}}}));
}

}  // namespace
