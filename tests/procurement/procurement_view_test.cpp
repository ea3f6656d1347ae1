// The Procurement tab on a native page with a fake shop server: numbers
// drawn from the device's block of each kind's counter (every role alike)
// and past every number stored, a requisition saved as a draft and listed,
// a goods received note accepted only through the shop server (and nothing
// changed offline or when the server refuses), the subviews a Procurement
// Officer gets, and PO Audit by order.
#include "procurement/procurement_view.h"

#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Each test starts on a fresh page as a Procurement Officer, with two products, one supplier and a
// fake shop server that answers after 10 ms. A test presses the page's actions through act(),
// reads boxes through answer() and the tab through view(), then checks the page's own records
// (procState(), DB()) and what reached the server (server.kv). The helpers move the host's clock
// themselves, so nothing here waits in real time.
struct ProcurementViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    // Tests set the screen's subview directly, so it goes back to its defaults here; otherwise a
    // test could open on the subview an earlier one chose.
    procurementScreen() = ProcurementScreen{};
    server.install(10);
    registerDialogActions();
    registerProcurementActions();
    // Work already queued on the host runs out before the sign-in and the seeding below.
    nativehost::runUntilIdle();
    signIn("Procurement Officer");
    DB()["products"] = json::parse(R"([{"id": 1, "name": "Soda", "cost": 30, "stock": 10},
                                       {"id": 2, "name": "Maize flour", "cost": 150, "stock": 5}])");
    DB()["suppliers"] = json::parse(R"([{"id": 2, "name": "Bidco"}])");
  }
  // The session is shared state, so the signed-in officer is blanked before another test runs.
  void TearDown() override { session() = Session{}; }

  // Replaces the whole session but keeps the same token and user, so two sign-ins in one test
  // differ only by role. It draws nothing: call view() afterwards to see what the new role gets.
  void signIn(const std::string& role) { session() = Session{"token-1", "otieno", role, ""}; }
  // Data and form travel as JSON text, as dispatchAction takes them. The clock then moves 3 s,
  // well past the server's 10 ms, so replies and the saves that follow them have landed when the
  // caller checks.
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
  // The open box's text, then the box answered OK.
  std::string answer() {
    // The text is read before OK is pressed, because the press may close the box or put another in
    // its place. Two calls in a row therefore read two successive boxes, such as a question and
    // then its outcome.
    std::string box = nativehost::html("modalRoot");
    act("submit", "box-ok", json::object());
    return box;
  }
  std::string view() {
    // Draws the tab again first, so the text reflects records a test has just changed by hand.
    // Drawing can also move the subview, which the role test below relies on.
    renderProcurement();
    return nativehost::html("view-procurement");
  }
};

TEST_F(ProcurementViewTest, NumbersComeFromTheDevicesBlockAndNeverRepeatAStoredOne) {
  // The counter (3) lags behind the stored REQ-0013, so the number comes from the stored one: 13 +
  // 1 = 14.
  procState()["requisitions"] = json::array({{{"id", "r1"}, {"number", "REQ-0013"}}});
  DB()["settings"]["nextReqNo"] = 3;
  EXPECT_EQ(procNext("nextReqNo", "REQ-"), "REQ-0014") << "past the highest stored, whatever the counter says";
  // The counter is left one past the number given, 14 + 1 = 15, and not at 3 + 1.
  EXPECT_EQ(DB()["settings"]["nextReqNo"], 15);

  // A block of numbers 40 to 49 held on the device for shop abc. With no goods received note
  // stored, numbering starts at the block's "next" and moves up by one at each call.
  host::localSet("tavoni:abc:nextGRNNo-block", json{{"next", 40}, {"last", 49}}.dump(), [](bool) {});
  EXPECT_EQ(procNext("nextGRNNo", "GRN-"), "GRN-0040");
  EXPECT_EQ(procNext("nextGRNNo", "GRN-"), "GRN-0041");
  EXPECT_EQ(procNext("nextInvoiceNo", "PINV-"), "PINV-0001") << "not the till's invoice counter";
}

TEST_F(ProcurementViewTest, AnOfficersRequisitionIsSavedAsADraftWithItsNumberAndTotal) {
  act("click", "proc-req-new", json::object());
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "New purchase requisition"));
  // Form fields carry their row's number. A chosen product with quantity 0 counts as no line, and
  // the refusal appears inside the open box, so the form can be sent again below.
  act("submit", "proc-req-save", json::object(), {{"product-1", "1"}, {"qty-1", "0"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Add at least one product.");
  EXPECT_TRUE(procState()["requisitions"].empty());

  // The blank cost in row 1 falls back to the product's own cost, 4 × 30 = 120, while the 140
  // typed in row 2 wins over the stored 150. The total is 120 + 140 = 260.
  act("submit", "proc-req-save", json::object(),
      {{"purpose", "Weekend stock"}, {"product-1", "1"}, {"qty-1", "4"}, {"cost-1", ""}, {"product-2", "2"},
       {"qty-2", "1"}, {"cost-2", "140"}});
  ASSERT_EQ(procState()["requisitions"].size(), 1u);
  const json& requisition = procState()["requisitions"][0];
  EXPECT_EQ(requisition["number"], "REQ-0001");
  EXPECT_EQ(requisition["total"], 260);
  EXPECT_EQ(requisition["status"], "DRAFT");
  // Saving also moves the screen to the requisitions list, which is why view() below shows it
  // without a subview being set.
  EXPECT_EQ(procurementScreen().subview, "requisitions");
  std::string shown = view();
  EXPECT_TRUE(contains(shown, "REQ-0001 · Weekend stock"));
  // The items are the requisition's lines, not units: 2 here, though 4 + 1 = 5 units are asked
  // for.
  EXPECT_TRUE(contains(shown, "2 items · KSh 260"));
  json stored = parseJson(server.kv[{"abc", "tavoni:procurement"}]);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored["requisitions"][0]["number"], "REQ-0001") << "the document reached the server on its own";
  // REQ-0001 used the first number, and the advanced counter reaches the server as well as the
  // document.
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:settings"}])["nextReqNo"], 2);
}

TEST_F(ProcurementViewTest, AcceptanceTakesTheServersRecordsAndChangesNothingWithoutThem) {
  json grn = {{"id", "g1"}, {"number", "GRN-0001"}, {"poId", "po1"}, {"status", "APPROVED"},
              {"items", {{{"productId", 1}, {"name", "Soda"}, {"receivedQty", 5}, {"acceptedQty", 5}}}}};
  // An approved note not yet accepted: the state in which the tab offers acceptance.
  procState()["grns"] = json::array({grn});
  procurementScreen().subview = "grns";
  EXPECT_TRUE(contains(view(), "Accept &amp; post stock"));

  server.reachable = false;
  // The first answer() confirms the question; the second reads the box that reports the outcome.
  act("click", "proc-grn-accept", {{"id", "g1"}});
  EXPECT_TRUE(contains(answer(), "Accept these quantities and increase inventory?"));
  EXPECT_TRUE(contains(answer(), "only while the shop server is reachable"));
  EXPECT_EQ(procState()["grns"][0]["status"], "APPROVED");

  server.reachable = true;
  // The server answers but refuses. Its own words are shown, followed by the page's statement that
  // nothing changed, and the stock stays at 10.
  server.replies["/api/procurement/grns/g1/accept"] = {409, R"({"error":"This GRN was already accepted."})"};
  act("click", "proc-grn-accept", {{"id", "g1"}});
  answer();
  EXPECT_TRUE(contains(answer(), "This GRN was already accepted. Nothing was changed."));
  EXPECT_EQ(DB()["products"][0]["stock"], 10);

  json accepted = grn;
  accepted["status"] = "ACCEPTED";
  // The server's reply carries the changes to apply: a "stock" record adds its quantity to product
  // 1, 10 + 5 = 15, and a "put" record replaces note g1 with the body given.
  json records = json::array({{{"collection", "products"}, {"id", "i:1"}, {"op", "stock"}, {"quantity", 5}},
                              {{"collection", "procurement"}, {"id", "d:grns/i:g1"}, {"op", "put"}, {"body", accepted}}});
  server.replies["/api/procurement/grns/g1/accept"] = {200, json{{"ok", true}, {"records", records}}.dump()};
  act("click", "proc-grn-accept", {{"id", "g1"}});
  answer();
  EXPECT_EQ(DB()["products"][0]["stock"], 15);
  // Comparing the whole array shows that the note was replaced in place and not added a second
  // time.
  EXPECT_EQ(procState()["grns"], json::array({accepted}));
  EXPECT_FALSE(contains(view(), "Accept &amp; post stock"));
}

TEST_F(ProcurementViewTest, AnOfficerHasNoInvoiceViewsAndIsToldWhereTheAuditTrailIs) {
  // A subview this role does not get, as if left over from another user. Drawing the tab must move
  // away from it, not just hide its button.
  procurementScreen().subview = "invoices";
  std::string officer = view();
  EXPECT_FALSE(contains(officer, ">Invoices</button>"));
  EXPECT_FALSE(contains(officer, ">3-way Matching</button>"));
  EXPECT_EQ(procurementScreen().subview, "overview") << "moved to the overview";
  EXPECT_TRUE(contains(officer, "Purchase-to-receipt flow"));

  procurementScreen().subview = "audit";
  EXPECT_TRUE(contains(view(), "which your role does not read: it is in Accounts."));

  signIn("Manager");
  // Two entries for different orders. The second has no event and no lines and must still be
  // listed.
  DB()["journal"] = json::parse(R"([
    {"ref": "GRN-0001 accepted receipt", "date": "2025-03-03T10:00:00.000Z", "procurement": true, "poNumber": "PO-0001",
     "event": "GRN_ACCEPTED", "lines": [{"account": "1300", "debit": 750, "credit": 0}, {"account": "2210", "debit": 0, "credit": 750}]},
    {"ref": "GRN-0002 accepted receipt", "date": "2025-03-04T10:00:00.000Z", "procurement": true, "poNumber": "PO-0002",
     "lines": []}])");
  // Signing in did not touch the subview, so the manager is still on the audit.
  std::string all = view();
  EXPECT_TRUE(contains(all, ">Invoices</button>"));
  EXPECT_TRUE(contains(all, "GRN-0002 accepted receipt"));
  // The stored 10:00 UTC is shown as 13:00, three hours ahead, in the shop's time.
  EXPECT_TRUE(contains(all, "2025-03-03 13:00 · PO PO-0001 · GRN_ACCEPTED"));
  EXPECT_TRUE(contains(all, "Inventory Dr KSh 750"));
  act("change", "proc-audit-filter", {{"value", "PO-0001"}});
  // Read straight from the page and not through view(), so this also shows that the filter action
  // redraws the tab itself.
  std::string filtered = nativehost::html("view-procurement");
  EXPECT_TRUE(contains(filtered, "GRN-0001 accepted receipt"));
  EXPECT_FALSE(contains(filtered, "GRN-0002 accepted receipt"));
  // An order with no entries gives a message in place of an empty list.
  act("change", "proc-audit-filter", {{"value", "PO-0009"}});
  EXPECT_TRUE(contains(nativehost::html("view-procurement"), "No procurement journal entries for this filter."));
}

}  // namespace
