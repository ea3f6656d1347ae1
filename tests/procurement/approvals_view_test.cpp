// Review, files and printouts on a native page with a fake shop server: a
// document sent for review becomes what the server stored; a decision is
// the server's to write and the page takes it in without saving; the inbox
// offers decisions only to another authorizer; supplier invoices come in as
// numbered drafts or not at all; a document only the inbox knows prints
// from its snapshot.
#include "procurement/approvals_view.h"

#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/changes.h"
#include "core/dialogs.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "procurement/procurement_view.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Puts a requisition, an order and a supplier into the page's state and signs in as the preparer.
// Tests about deciding or importing sign in again under another role. As the state is shared by
// the whole program, the fixture resets the screen and the inbox before each test.
struct ApprovalsViewTest : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc");
    procurementScreen() = ProcurementScreen{};
    approvalInbox() = ApprovalInbox{};
    server.install(10);
    registerDialogActions();
    registerProcurementActions();
    registerApprovalActions();
    nativehost::runUntilIdle();
    signIn("Procurement Officer", "buyer");
    // Supplier 2 is the one the requisition refers to; the snapshot sent for review takes its name
    // from here.
    DB()["suppliers"] = json::parse(R"([{"id": 2, "name": "Bidco"}])");
    procState()["requisitions"] = json::parse(R"([{"id": "r1", "number": "REQ-0001", "status": "DRAFT",
      "requestedBy": "buyer", "supplierId": 2, "total": 300, "items": []}])");
    procState()["purchaseOrders"] = json::parse(R"([{"id": "po1", "number": "PO-0001", "status": "DRAFT"}])");
  }
  void TearDown() override { session() = Session{}; }

  // Replaces the whole session but draws nothing, so a test that reads the page after a change of
  // user must cause a new drawing.
  void signIn(const std::string& role, const std::string& username) { session() = Session{"token-1", username, role, ""}; }
  void act(const std::string& kind, const std::string& name, const json& data, const json& form = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::advance(3000);
  }
  // Takes the text of the open box and then confirms it. For a question that wants a reason, tests
  // submit box-ok themselves with the answer filled in.
  std::string answer() {
    std::string box = nativehost::html("modalRoot");
    act("submit", "box-ok", json::object());
    return box;
  }
  // Goes through all requests and keeps the latest match, or null if there is none. The path may
  // match anywhere in the address, so "/api/procurement/approvals" also finds the longer paths of
  // single decisions.
  const host::HttpRequest* lastRequestTo(const std::string& path) {
    const host::HttpRequest* found = nullptr;
    for (const host::HttpRequest& request : nativehost::sentRequests())
      if (request.url.find(path) != std::string::npos) found = &request;
    return found;
  }
  static std::string reply(const json& body) { return body.dump(); }
};

TEST_F(ApprovalsViewTest, ADocumentSentForReviewBecomesWhatTheServerStored) {
  // An approved requisition is stopped on the page: the message comes without a request, which the
  // null below confirms.
  procState()["requisitions"][0]["status"] = "APPROVED";
  act("click", "proc-req-submit", {{"id", "r1"}});
  EXPECT_TRUE(contains(answer(), "This document is not ready for review."));
  EXPECT_FALSE(lastRequestTo("/api/procurement/approvals"));

  procState()["requisitions"][0]["status"] = "DRAFT";
  server.replies["/api/procurement/approvals"] = {409, R"({"error":"The number REQ-0001 is already another document's."})"};
  act("click", "proc-req-submit", {{"id", "r1"}});
  EXPECT_TRUE(contains(answer(), "already another document"));
  // After the server's refusal the requisition is still a draft, so the page does not set
  // SUBMITTED ahead of the answer.
  EXPECT_EQ(procState()["requisitions"][0]["status"], "DRAFT");

  // What the server is going to answer: the same requisition with its new status and approval id.
  // The page must end up with exactly this.
  json sent = procState()["requisitions"][0];
  sent["status"] = "SUBMITTED";
  sent["approvalId"] = "a1";
  // The record's id leads to one document inside the procurement data: the list "requisitions",
  // then the item r1. With "put" the body takes the place of the whole document.
  json records = json::array({{{"collection", "procurement"}, {"id", "d:requisitions/i:r1"}, {"op", "put"}, {"body", sent}}});
  server.replies["/api/procurement/approvals"] = {200, reply({{"ok", true}, {"id", "a1"}, {"records", records}})};
  act("click", "proc-req-submit", {{"id", "r1"}});
  EXPECT_TRUE(contains(answer(), "Sent to the approval inbox."));
  // The request names the document by type, id and number and adds a snapshot, so the reviewer can
  // read it without the preparer's data.
  json body = parseJson(lastRequestTo("/api/procurement/approvals")->body);
  EXPECT_EQ(body["documentType"], "REQUISITION");
  EXPECT_EQ(body["documentId"], "r1");
  EXPECT_EQ(body["documentNumber"], "REQ-0001");
  EXPECT_EQ(body["snapshot"]["supplierName"], "Bidco");
  EXPECT_EQ(procState()["requisitions"][0], sent);
  EXPECT_FALSE(hasUnsentChanges()) << "the review state is the server's, never sent by the page";
}

TEST_F(ApprovalsViewTest, ADecisionIsTheServersAndThePageTakesItInWithoutSaving) {
  signIn("Payment Authorizer", "wanjiku");
  // Approval records use names with underscores, as the server sends them, while the document in
  // the snapshot keeps the page's own names.
  json approval = {{"id", "a1"}, {"document_type", "REQUISITION"}, {"document_id", "r1"}, {"document_number", "REQ-0001"},
                   {"status", "SUBMITTED"}, {"requested_by", "buyer"}, {"submitted_at", "2027-01-01T06:00:00.000Z"},
                   {"snapshot", procState()["requisitions"][0]}};
  // The page can ask for the inbox again after a decision, so the list gets an answer here; the
  // line below fills the inbox for the first click.
  server.replies["/api/procurement/approvals"] = {200, reply({{"approvals", {approval}}})};
  approvalInbox().approvals = json::array({approval});

  act("click", "approval-decide", {{"id", "a1"}, {"decision", "return"}});
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Reason for returning this document to the preparer:"));
  act("submit", "box-ok", json::object(), {{"answer", ""}});
  // The path includes the approval's id, so a request for the list of approvals would not count as
  // a decision.
  EXPECT_FALSE(lastRequestTo("/api/procurement/approvals/a1")) << "an empty reason stops";

  json approved = procState()["requisitions"][0];
  approved["status"] = "APPROVED";
  approved["approvedBy"] = "wanjiku";
  json records = json::array({{{"collection", "procurement"}, {"id", "d:requisitions/i:r1"}, {"op", "put"}, {"body", approved}}});
  // The fake server answers each decision under its own path, so approving and rejecting can have
  // different outcomes in one test.
  server.replies["/api/procurement/approvals/a1/approve"] = {
      200, reply({{"documentType", "REQUISITION"}, {"documentId", "r1"}, {"status", "APPROVED"}, {"records", records}})};
  act("click", "approval-decide", {{"id", "a1"}, {"decision", "approve"}});
  // An approval asks for no reason: the first box after the click is already the result. It still
  // sends a reason, an empty one.
  EXPECT_TRUE(contains(answer(), "Approval inbox updated."));
  EXPECT_EQ(parseJson(lastRequestTo("/api/procurement/approvals/a1/approve")->body), json({{"reason", ""}}));
  EXPECT_EQ(procState()["requisitions"][0]["status"], "APPROVED");
  EXPECT_FALSE(hasUnsentChanges()) << "a Payment Authorizer writes no procurement: nothing to save";

  // Somebody else may decide while the inbox is open. The server's 409 then reaches the user in
  // its own words.
  server.replies["/api/procurement/approvals/a1/reject"] = {409, R"({"error":"This document was already decided (APPROVED)."})"};
  act("click", "approval-decide", {{"id", "a1"}, {"decision", "reject"}});
  // Rejecting asks for a reason first, so this OK sends the decision and the box read next holds
  // the server's answer.
  act("submit", "box-ok", json::object(), {{"answer", "Too dear"}});
  EXPECT_TRUE(contains(answer(), "This document was already decided (APPROVED)."));
  EXPECT_EQ(parseJson(lastRequestTo("/api/procurement/approvals/a1/reject")->body)["reason"], "Too dear");
}

TEST_F(ApprovalsViewTest, TheInboxOffersADecisionOnlyToAnotherAuthorizer) {
  ApprovalInbox inbox;
  inbox.loaded = true;
  // One open review and one already decided, so that a single drawing shows both parts of the
  // inbox.
  inbox.approvals = json::parse(R"([
    {"id": "a1", "document_type": "PURCHASE_ORDER", "document_number": "PO-0001", "status": "SUBMITTED",
     "requested_by": "buyer", "submitted_at": "2027-01-01T06:00:00.000Z", "snapshot": {"createdBy": "buyer"}},
    {"id": "a0", "document_type": "GRN", "document_number": "GRN-0001", "status": "REJECTED", "requested_by": "buyer",
     "decided_by": "wanjiku", "decided_at": "2027-01-01T07:00:00.000Z", "decision_reason": "Damaged"}])");
  // Draws the inbox for a given role and user without touching the session. It holds the inbox by
  // reference, so emptying the list further down takes effect on the next call.
  auto shown = [&](const char* role, const char* username) {
    std::string markup;
    for (const TitledCard& card : approvalInboxMarkup(inbox, json::object(), role, username)) markup += card.card.str();
    return markup;
  };
  std::string authorizer = shown("Payment Authorizer", "wanjiku");
  EXPECT_TRUE(contains(authorizer, "PURCHASE ORDER · PO-0001"));
  // Times are stored in UTC and shown three hours ahead: 06:00Z becomes 09:00, and the decision at
  // 07:00Z becomes 10:00.
  EXPECT_TRUE(contains(authorizer, "Submitted by buyer · 2027-01-01 09:00"));
  EXPECT_TRUE(contains(authorizer, "data-decision=\"approve\""));
  EXPECT_TRUE(contains(authorizer, "GRN · GRN-0001"));
  EXPECT_TRUE(contains(authorizer, "decided by wanjiku · 2027-01-01 10:00"));
  EXPECT_TRUE(contains(authorizer, "Damaged"));
  // Two different reasons for offering no decision: the Admin has the right role but requested
  // this review, and the Accountant did not request it but has the wrong role.
  for (auto [role, username] : {std::pair{"Admin", "buyer"}, std::pair{"Accountant", "ann"}}) {
    std::string other = shown(role, username);
    EXPECT_FALSE(contains(other, "data-action=\"approval-decide\"")) << role;
    EXPECT_TRUE(contains(other, "Awaiting authorizer")) << role;
  }
  inbox.approvals = json::array();
  EXPECT_TRUE(contains(shown("Admin", "owner"), "No procurement documents are currently waiting for approval."));
}

TEST_F(ApprovalsViewTest, SupplierInvoicesComeInAsNumberedDraftsOrNotAtAll) {
  signIn("Admin", "owner");
  // The ending is in capitals and still counts as CSV. The second row has no invoice number, and
  // that one row stops the whole file: the valid first row is not imported either.
  nativehost::setChosenFile(host::ChosenFile{"bills.CSV", "supplier_invoice_no,po_number,total\nINV-1,PO-0001,100\n,PO-0001,5\n"});
  act("click", "proc-invoice-import", json::object());
  EXPECT_TRUE(contains(answer(), "Each row needs supplier_invoice_no, po_number, and a positive total"));
  EXPECT_TRUE(procState()["invoices"].empty());

  // An Excel file needs the workbook library, which has not been loaded here. The user is told so,
  // and the content is not tried as CSV.
  nativehost::setChosenFile(host::ChosenFile{"bills.xlsx", R"([{"supplier_invoice_no": "W1", "po": "PO-0001", "total": "20"}])"});
  act("click", "proc-invoice-import", json::object());
  EXPECT_TRUE(contains(answer(), "Excel library is not loaded"));

  // The line ends are CRLF this time and must not stick to the last column, the total. PO-0001 is
  // in the page's data and PO-9 is not.
  nativehost::setChosenFile(host::ChosenFile{"bills.csv", "supplier_invoice_no,po_number,total\r\nINV-1,PO-0001,100\r\nINV-2,PO-9,50\r\n"});
  act("click", "proc-invoice-import", json::object());
  EXPECT_TRUE(contains(answer(), "2 supplier invoice draft(s) imported. Nothing was posted to the ledger."));
  const json& invoices = procState()["invoices"];
  ASSERT_EQ(invoices.size(), 2u);
  // Numbers are given in the order of the rows, starting at 1 because there were no invoices
  // before.
  EXPECT_EQ(invoices[0]["number"], "PINV-0001");
  EXPECT_EQ(invoices[1]["number"], "PINV-0002");
  EXPECT_EQ(invoices[0]["poId"], "po1");
  // An unknown order does not stop the import: the invoice comes in as a draft that is marked as
  // blocked.
  EXPECT_EQ(invoices[1]["matchStatus"], "BLOCKED_NO_PO");
  EXPECT_EQ(procurementScreen().subview, "invoices");
}

TEST_F(ApprovalsViewTest, ADocumentOnlyTheInboxKnowsPrintsFromItsSnapshot) {
  signIn("Payment Authorizer", "wanjiku");
  // At this point neither the procurement lists nor the inbox know g9, so there is nothing to
  // print.
  act("click", "approval-print", {{"type", "GRN"}, {"id", "g9"}});
  EXPECT_TRUE(contains(answer(), "Document not found."));
  // Only the inbox gets the document; the procurement lists stay as they were. What is printed
  // next can therefore come only from the snapshot.
  approvalInbox().approvals = json::parse(R"([{"id": "a1", "document_type": "GRN", "document_id": "g9",
    "status": "SUBMITTED", "snapshot": {"number": "GRN-0009", "supplierName": "Bidco", "items": []}}])");
  act("click", "approval-print", {{"type", "GRN"}, {"id", "g9"}});
  // Checked before back() is called, which must not be used on an empty list.
  ASSERT_FALSE(nativehost::printedDocuments().empty());
  std::string printed = nativehost::printedDocuments().back();
  EXPECT_TRUE(contains(printed, "GRN · GRN-0009"));
  EXPECT_TRUE(contains(printed, "Supplier: Bidco"));
}

}  // namespace
