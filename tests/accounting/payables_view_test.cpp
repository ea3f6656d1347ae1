// Payables & approvals on a native page with a fake shop server: a failed
// read keeps the earlier lists and joins its error to the other's; a
// prepared voucher is sent as the dialog holds it and a refusal keeps the
// dialog open; each step goes to the server and reloads the lists; a
// matched invoice prefills the dialog; the printout carries the voucher.
#include "accounting/payables_view.h"

#include <gtest/gtest.h>

#include "accounting/notes_view.h"
#include "tests/accounting/accounts_page.h"
#include "tests/core/text_checks.h"
#include "procurement/procurement_view.h"

namespace {

// Drives the payables subview through its click and submit handlers and checks what it draws,
// sends and stores. A test sets a reply for a path, signs in, calls act, and then reads the
// redrawn cards, the dialog or the recorded requests. Replies are keyed by path alone, so one
// entry under the vouchers path answers both the read of the list and the post of a draft. The
// loaded lists live in shared state that outlasts a test, so the fixture clears them first. A
// reply must be set before the act that asks for it.
const json kVoucher = json::parse(R"({"id": "v1", "voucher_number": "PV-00001", "supplier_id": 2, "status": "SUBMITTED",
  "source_document_type": "SUPPLIER_INVOICE", "source_document_number": "PINV-0001", "payment_method": "Bank",
  "payee_reference": "", "prepared_by": "ann", "approved_by": null, "assigned_to": "wanjiku", "currency": "KSh",
  "amount": 1234.5, "narrative": "December stock", "attachments": [
    {"name": "inv.pdf", "type": "application/pdf", "size": 1200, "sha256": "ab"}, {"size": 5}]})");

struct PayablesPageTest : AccountsPageTest {
  void SetUp() override {
    AccountsPageTest::SetUp();
    // Both lists are shared state: left over from an earlier test, they would pass for lists that
    // a failed read had kept.
    payablesData() = PayablesData{};
    approvalInbox() = ApprovalInbox{};
    // The voucher carries only supplier_id 2, so the name Bidco on the page has to come from this
    // list. The BLOCKED supplier gives the dialog something to leave out.
    DB()["suppliers"] = json::parse(R"([{"id": 2, "name": "Bidco"}, {"id": 3, "name": "Blocked Ltd", "status": "BLOCKED"}])");
    DB()["settings"] = {{"shopName", "Duka"}, {"currency", "KSh"}};
    server.replies["/api/payables/vouchers"] = {200, json{{"vouchers", {kVoucher}}}.dump()};
    server.replies["/api/procurement/approvals"] = {200, R"({"approvals": []})"};
  }
  // kVoucher is prepared by ann and assigned to wanjiku, so a test chooses the username along with
  // the role.
  void signInAs(const std::string& role, const std::string& username) { session() = Session{"token-1", username, role, ""}; }
  // Renders from the state as it stands at the call, so a test calls it again after an act to see
  // the change.
  std::string subview() {
    std::string markup;
    for (const TitledCard& card : renderPayables(DB(), accountsScreen())) markup += card.title + card.card.str();
    return markup;
  }
  std::string answer() {
    // The text is copied before OK is pressed, because the press may close the box or replace what
    // modalRoot holds.
    std::string box = nativehost::html("modalRoot");
    act("submit", "box-ok", json::object());
    return box;
  }
  // The last request of `method` whose address ends with `path`.
  const host::HttpRequest* lastRequestTo(const std::string& path, const std::string& method = "POST") {
    // The loop runs to the end, so the latest match wins, and null means no such request was sent.
    // The pointer leads into the host's own list, so read it before another request goes out.
    const host::HttpRequest* found = nullptr;
    for (const host::HttpRequest& request : nativehost::sentRequests())
      if (request.url.ends_with(path) && request.method == method) found = &request;
    return found;
  }
};

TEST_F(PayablesPageTest, AFailedReadKeepsTheEarlierListsAndJoinsTheErrors) {
  signInAs("Payment Authorizer", "wanjiku");
  // No refresh is clicked before the first checks: opening the subview is enough to bring the
  // lists in.
  act("click", "accounts-subview", {{"subview", "payables"}});
  std::string shown = subview();
  EXPECT_TRUE(contains(shown, "PV-00001 · Bidco"));
  // The second attachment has a size but no name, and still counts towards the 2.
  EXPECT_TRUE(contains(shown, "Supplier invoice PINV-0001 · Bank · prepared by ann · assigned to wanjiku · 2 metadata "
                              "attachment(s)"));
  EXPECT_TRUE(contains(shown, "KSh 1,234.50"));
  EXPECT_TRUE(contains(shown, "data-action=\"voucher-decide\""));
  EXPECT_FALSE(contains(shown, "+ Prepare payment voucher"));
  EXPECT_FALSE(contains(shown, "card-error"));

  // Only the voucher read fails here; the approvals read still succeeds, so a single error stands
  // alone, in the server's own words.
  server.replies["/api/payables/vouchers"] = {500, R"({"error": "The store is busy"})"};
  act("click", "payables-refresh", json::object());
  shown = subview();
  EXPECT_TRUE(contains(shown, "The store is busy"));
  EXPECT_TRUE(contains(shown, "PV-00001 · Bidco")) << "the earlier list stays";

  // Now both reads fail. The 503 has an empty body, so a fixed sentence stands in for the server's
  // words, and the voucher error comes first.
  server.replies["/api/procurement/approvals"] = {503, ""};
  act("click", "payables-refresh", json::object());
  EXPECT_TRUE(contains(subview(), "The store is busy · Could not load procurement approvals"));
  EXPECT_TRUE(contains(subview(), "PV-00001 · Bidco"));

  // An empty list in a 200 answer is a real result, so unlike a failure it replaces the kept
  // voucher and clears the error.
  server.replies["/api/payables/vouchers"] = {200, R"({"vouchers": []})"};
  server.replies["/api/procurement/approvals"] = {200, R"({"approvals": []})"};
  act("click", "payables-refresh", json::object());
  EXPECT_FALSE(contains(subview(), "card-error"));
  EXPECT_TRUE(contains(subview(), "No payment vouchers have been prepared yet."));
}

TEST_F(PayablesPageTest, APreparedVoucherIsSentAsTheDialogHoldsItAndARefusalKeepsTheDialog) {
  signInAs("Accountant", "ann");
  act("click", "voucher-new", json::object());
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, "Prepare payment voucher"));
  EXPECT_TRUE(contains(dialog, "Bidco"));
  EXPECT_FALSE(contains(dialog, "Blocked Ltd")) << "a BLOCKED supplier is not offered";

  // The values are text as a form gives them, with spaces around the document number and the
  // assignee to show which fields are trimmed.
  json form = {{"supplierId", "2"}, {"sourceDocumentType", "SUPPLIER_INVOICE"}, {"sourceDocumentNumber", " INV-7 "},
               {"amount", "150.5"}, {"currency", "KSh"}, {"paymentMethod", "Cash"}, {"payeeReference", ""},
               {"assignedTo", " wanjiku "}, {"narrative", "Milk"}, {"attachments", "inv.pdf"}};
  act("submit", "voucher-save", {{"id", ""}}, form);
  EXPECT_TRUE(contains(nativehost::html("dialogError"), "Supporting-document metadata must be valid JSON."));
  // The default method is POST, so earlier reads of the same path do not count.
  EXPECT_FALSE(lastRequestTo("/api/payables/vouchers"));

  // A single object, not a list: the body checked below must carry it wrapped in an array of one.
  form["attachments"] = R"({"name": "inv.pdf", "size": 10})";
  server.replies["/api/payables/vouchers"] = {409, R"({"error": "A payment voucher for INV-7 of this supplier is already open: one invoice, one payment."})"};
  act("submit", "voucher-save", {{"id", ""}}, form);
  EXPECT_TRUE(contains(nativehost::html("dialogError"), "one invoice, one payment."));
  EXPECT_TRUE(modalOpen());

  server.replies["/api/payables/vouchers"] = {200, json{{"ok", true}, {"voucherNumber", "PV-00002"}}.dump()};
  act("submit", "voucher-save", {{"id", ""}}, form);
  // The refused attempt went to the same path, so it is the last POST that belongs to the accepted
  // save.
  const host::HttpRequest* sent = lastRequestTo("/api/payables/vouchers");
  ASSERT_TRUE(sent);
  json body = parseJson(sent->body);
  // A JSON number never equals a JSON string, so this also proves that the text 150.5 was
  // converted.
  EXPECT_EQ(body["amount"], 150.5);
  EXPECT_EQ(body["sourceDocumentNumber"], "INV-7");
  EXPECT_EQ(body["assignedTo"], "wanjiku");
  EXPECT_EQ(body["attachments"], json::parse(R"([{"name": "inv.pdf", "size": 10}])"));
  EXPECT_TRUE(contains(answer(), "Draft PV-00002 saved. Submit it when the supporting records are reviewed."));
}

TEST_F(PayablesPageTest, EachStepGoesToTheServerAndAReturnNeedsAReason) {
  signInAs("Payment Authorizer", "wanjiku");
  act("click", "payables-refresh", json::object());
  act("click", "voucher-decide", {{"id", "v1"}, {"decision", "return"}});
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Reason for returning the voucher:"));
  // Two spaces count as no reason once trimmed, so the step ends in the browser without a request.
  act("submit", "box-ok", json::object(), {{"answer", "  "}});
  EXPECT_FALSE(lastRequestTo("/v1/return")) << "an empty reason stops";

  server.replies["/api/payables/vouchers/v1/reject"] = {500, ""};
  act("click", "voucher-decide", {{"id", "v1"}, {"decision", "reject"}});
  act("submit", "box-ok", json::object(), {{"answer", " Duplicate "}});
  ASSERT_TRUE(lastRequestTo("/api/payables/vouchers/v1/reject"));
  EXPECT_EQ(parseJson(lastRequestTo("/v1/reject")->body), json({{"reason", "Duplicate"}}));
  EXPECT_TRUE(contains(answer(), "Voucher decision failed")) << "the fallback when the server gives no words";

  server.replies["/api/payables/vouchers/v1/approve"] = {200, R"({"ok": true})"};
  // The list reply is swapped before the click because the reload follows the decision within the
  // same act.
  json approved = kVoucher;
  approved["status"] = "APPROVED";
  approved["approved_by"] = "wanjiku";
  server.replies["/api/payables/vouchers"] = {200, json{{"vouchers", {approved}}}.dump()};
  act("click", "voucher-decide", {{"id", "v1"}, {"decision", "approve"}});
  // Approving opens no reason box: the request leaves on the click itself, with an empty reason.
  EXPECT_EQ(parseJson(lastRequestTo("/v1/approve")->body), json({{"reason", ""}}));
  EXPECT_EQ(payablesData().vouchers[0]["status"], "APPROVED") << "the lists reload after the step";
  EXPECT_TRUE(contains(subview(), "badge badge-green"));

  signInAs("Accountant", "ann");
  // The voucher is already APPROVED, yet the submit is still sent: the server judges the status
  // and the page shows its refusal.
  server.replies["/api/payables/vouchers/v1/submit"] = {409, R"({"error": "This voucher is APPROVED: only a draft can be submitted for approval."})"};
  act("click", "voucher-submit", {{"id", "v1"}});
  EXPECT_TRUE(lastRequestTo("/v1/submit"));
  EXPECT_TRUE(contains(answer(), "only a draft can be submitted"));
}

TEST_F(PayablesPageTest, AMatchedInvoiceOnTheRegisterPrefillsTheVoucher) {
  procState()["purchaseOrders"] = json::parse(R"([{"id": "po1", "number": "PO-0001"}])");
  procState()["invoices"] = json::parse(R"([{"id": "i1", "number": "PINV-0001", "supplierInvoiceNo": "BID-9",
    "supplierId": 2, "poId": "po1", "total": 580, "matchStatus": "VARIANCE"}])");
  signInAs("Payment Authorizer", "wanjiku");
  std::string notes;
  for (const TitledCard& card : renderDocumentsMarkup(DB(), accountsScreen())) notes += card.card.str();
  EXPECT_FALSE(contains(notes, "Prepare voucher")) << "only preparers are offered it";

  signInAs("Accountant", "ann");
  notes.clear();
  for (const TitledCard& card : renderDocumentsMarkup(DB(), accountsScreen())) notes += card.card.str();
  // The button is offered even for an invoice at VARIANCE; the match is checked when it is
  // clicked.
  EXPECT_TRUE(contains(notes, R"(data-action="voucher-from-invoice" data-id="i1")"));
  act("click", "voucher-from-invoice", {{"id", "i1"}});
  EXPECT_TRUE(contains(answer(), "Only a successfully matched supplier invoice can start a payment voucher."));

  // Both fields change together, so this test does not tell which of them lets the invoice
  // through.
  procState()["invoices"][0].update({{"accountingPosted", true}, {"matchStatus", "MATCHED"}});
  act("click", "voucher-from-invoice", {{"id", "i1"}});
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, R"(<option value="2" selected)"));
  // The document number is the supplier's own BID-9, not the register's PINV-0001.
  EXPECT_TRUE(contains(dialog, R"(value="BID-9")"));
  // The expected text stops before the closing quote, so 580 and 580.00 both pass.
  EXPECT_TRUE(contains(dialog, R"(name="amount" type="number" min="0.01" step="0.01" value="580)"));
  // The invoice names no goods receipt, so nothing is expected after GRN.
  EXPECT_TRUE(contains(dialog, "Payment voucher from matched supplier invoice BID-9 · PO PO-0001 · GRN "));
}

TEST_F(PayablesPageTest, ThePrintoutCarriesTheVoucherAndItsMetadata) {
  signInAs("Payment Authorizer", "wanjiku");
  act("click", "payables-refresh", json::object());
  act("click", "voucher-print", {{"id", "v1"}});
  // ASSERT rather than EXPECT, because back() on an empty list is undefined.
  ASSERT_EQ(nativehost::printedDocuments().size(), 1u);
  std::string printed = nativehost::printedDocuments().back();
  // The null approver and the empty payee reference both print as a dash. The attachment without
  // name, type or hash prints as "file" with its size alone.
  for (const char* expected :
       {"<title>Payment voucher PV-00001</title>", "<h1>Duka</h1>", "Payment voucher · PV-00001", "Bidco",
        "Supplier invoice PINV-0001", "<th>Approved by</th><td>—</td>", "Amount: KSh 1,234.50",
        "Payee reference: —", "inv.pdf · application/pdf · 1200 bytes · SHA-256 recorded", "file · 5 bytes",
        "Printed for audit support and not proof of payment."}) {
    SCOPED_TRACE(expected);
    EXPECT_TRUE(contains(printed, expected));
  }
  // An id that is not among the loaded vouchers ends in a message box.
  act("click", "voucher-print", {{"id", "gone"}});
  EXPECT_TRUE(contains(answer(), "Payment voucher not found."));
}

}  // namespace
