// tests/server/approvals_test.cpp: the approval inbox against the real
// binary: a document sent twice is one review; a Payment Authorizer's
// approval of a Procurement Officer's requisition reaches the stored
// document; an Admin never decides its own request and a review is decided
// once; and no device change grants a review or alters a sent order.
#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// Runs the approval inbox against a server process, from sending a document to the decision and
// its trace in the stored document. SetUp writes these documents and one supplier straight into
// the shop's store, then starts the server. submit and decide post as a given role, inbox reads
// the reviews, stored reads the documents back, and sync sends a device's change. The review id
// that submitted returns links the steps. r1 and po1 belong to the buyer and r2 to the Admin,
// which matters because nobody may decide their own request.
const json kProcurement = json::parse(R"({
  "requisitions": [
    {"id": "r1", "number": "REQ-0001", "status": "DRAFT", "requestedBy": "buyer", "supplierId": 2, "total": 300,
     "items": [{"productId": 1, "name": "Soda", "qty": 10, "unitCost": 30, "total": 300}]},
    {"id": "r2", "number": "REQ-0002", "status": "DRAFT", "requestedBy": "admin", "total": 0, "items": []}],
  "purchaseOrders": [
    {"id": "po1", "number": "PO-0001", "status": "DRAFT", "createdBy": "buyer", "supplierId": 2, "total": 300,
     "items": [{"productId": 1, "name": "Soda", "qty": 10, "unitCost": 30, "total": 300, "receivedQty": 0}]}],
  "grns": [], "rfqs": [], "quotations": [], "invoices": []})");

class Approvals : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"buyer", "Procurement Officer"}, {"wanjiku", "Payment Authorizer"}});
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store);
    writeValue(**store, "duka", "tavoni:procurement", kProcurement.dump());
    writeValue(**store, "duka", "tavoni:suppliers", R"([{"id": 2, "name": "Bidco"}])");
    start();
  }

  httplib::Result submit(const std::string& who, const std::string& type, const std::string& id) {
    return post("/api/procurement/approvals", who, {{"documentType", type}, {"documentId", id}});
  }
  // approval is the review's id, not the document's, and decision becomes the last part of the
  // path: approve, return or reject.
  httplib::Result decide(const std::string& who, const std::string& approval, const std::string& decision,
                         const std::string& reason = "") {
    return post("/api/procurement/approvals/" + approval + "/" + decision, who, {{"reason", reason}});
  }
  // Uses EXPECT because a function that returns a value cannot hold a fatal ASSERT; the test goes
  // on after a failure, so a missing answer is checked again before its body is read.
  std::string submitted(const std::string& who, const std::string& type, const std::string& id) {
    auto answer = submit(who, type, id);
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? text(bodyOf(answer), "id") : "";
  }
  json inbox(const std::string& who = "Admin") {
    auto read = client().Get("/api/procurement/approvals", bearer(who));
    EXPECT_TRUE(read && read->status == 200) << (read ? read->body : "no answer");
    return read ? bodyOf(read)["approvals"] : json();
  }
  json stored(const char* list, std::size_t at = 0) { return collection("tavoni:procurement").first[list][at]; }
  // Sends one change, so results[0] is its outcome. The HTTP status is 200 even when the change is
  // refused, so callers must look at the status and reason inside the result.
  json sync(const std::string& key, const json& change) {
    auto answer = post("/api/sync", "Admin", {{"shop", "duka"}, {"idempotency_key", key}, {"changes", {change}}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? bodyOf(answer)["results"][0] : json();
  }
  // The id names the list and the record in it, as in d:requisitions/i:r1, and the callers pass
  // the whole document as body, not just the altered fields.
  static json put(const std::string& id, const json& body) {
    return {{"collection", "procurement"}, {"id", id}, {"op", "put"}, {"body", body}, {"base_seq", 1000000}};
  }
};

TEST_F(Approvals, ADocumentSentTwiceIsOneReview) {
  std::string first = submitted("Procurement Officer", "REQUISITION", "r1");
  EXPECT_EQ(submitted("Procurement Officer", "REQUISITION", "r1"), first) << "the open review's id again";
  json approvals = inbox("Payment Authorizer");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["id"], first);
  EXPECT_EQ(approvals[0]["status"], "SUBMITTED");
  EXPECT_EQ(approvals[0]["requested_by"], "buyer");
  EXPECT_EQ(approvals[0]["document_number"], "REQ-0001");
  EXPECT_EQ(approvals[0]["assigned_to"], "");
  // The requisition holds supplierId 2 and no name; the name comes from the stored suppliers.
  EXPECT_EQ(approvals[0]["snapshot"]["supplierName"], "Bidco");
  EXPECT_EQ(approvals[0]["snapshot"]["total"], 300);
  json requisition = stored("requisitions");
  EXPECT_EQ(requisition["status"], "SUBMITTED");
  EXPECT_EQ(requisition["approvalId"], first);
  EXPECT_EQ(requisition["approvalRequestedBy"], "buyer");
}

TEST_F(Approvals, APaymentAuthorizersApprovalReachesTheStoredDocument) {
  std::string approval = submitted("Procurement Officer", "REQUISITION", "r1");
  auto approved = decide("Payment Authorizer", approval, "approve");
  ASSERT_TRUE(approved && approved->status == 200) << (approved ? approved->body : "no answer");
  json answer = bodyOf(approved);
  EXPECT_EQ(answer["documentType"], "REQUISITION");
  EXPECT_EQ(answer["documentId"], "r1");
  EXPECT_EQ(answer["status"], "APPROVED");
  ASSERT_EQ(answer["records"].size(), 1u) << "the decided document, for the page to take in";
  EXPECT_EQ(answer["records"][0]["body"]["status"], "APPROVED");

  json requisition = stored("requisitions");
  EXPECT_EQ(requisition["status"], "APPROVED");
  EXPECT_EQ(requisition["approvedBy"], "wanjiku");
  EXPECT_TRUE(requisition["approvedAt"].is_string());
  EXPECT_TRUE(requisition["approvalReason"].is_null());
  // One review exists at this point, so index 0 is the requisition's; the purchase order is sent
  // further down.
  json decided = inbox()[0];
  EXPECT_EQ(decided["status"], "APPROVED");
  EXPECT_EQ(decided["decided_by"], "wanjiku");

  std::string again = submitted("Procurement Officer", "PURCHASE_ORDER", "po1");
  auto returned = decide("Admin", again, "return", "Quantities too high");
  ASSERT_TRUE(returned && returned->status == 200);
  EXPECT_EQ(stored("purchaseOrders")["status"], "RETURNED");
  EXPECT_EQ(stored("purchaseOrders")["approvalReason"], "Quantities too high");
  // approvedBy is set by an approval; a returned document gets the reason but no approver.
  EXPECT_TRUE(stored("purchaseOrders")["approvedBy"].is_null());
}

TEST_F(Approvals, NobodyDecidesTheirOwnRequestNorAReviewTwice) {
  std::string own = submitted("Admin", "REQUISITION", "r2");
  struct Case {
    const char* name;
    const char* who;
    const char* decision;
    const char* reason;
    int status;
  };
  // The cases share one review, so their order counts: the first four must be refused and leave it
  // open for the fifth, and the sixth finds it decided and gets 409. A blank is not enough as the
  // reason for a return, and another shop's Admin gets 404, as if there were no such review.
  for (const Case& c : {Case{"the Admin's own request", "Admin", "approve", "", 403},
                        Case{"a role that decides nothing", "Procurement Officer", "approve", "", 403},
                        Case{"a return without a reason", "Payment Authorizer", "return", " ", 400},
                        Case{"another shop's Admin", "other Admin", "approve", "", 404},
                        Case{"the authorizer", "Payment Authorizer", "reject", "Not needed", 200},
                        Case{"a second decision", "Payment Authorizer", "approve", "", 409}}) {
    SCOPED_TRACE(c.name);
    auto answer = decide(c.who, own, c.decision, c.reason);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
  EXPECT_EQ(stored("requisitions", 1)["status"], "REJECTED");
  EXPECT_EQ(stored("requisitions", 1)["approvalReason"], "Not needed");

  auto cashier = client().Get("/api/procurement/approvals", bearer("Cashier"));
  ASSERT_TRUE(cashier);
  EXPECT_EQ(cashier->status, 403);
  auto resent = submit("Procurement Officer", "REQUISITION", "r2");
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->status, 200) << "a rejected document may be sent again";
  // r1 is still a draft here, so the refusal is due to the role and not to the document's state.
  auto approver = submit("Payment Authorizer", "REQUISITION", "r1");
  ASSERT_TRUE(approver);
  EXPECT_EQ(approver->status, 403) << "an authorizer does not send documents";
  // r1 exists, but as a requisition: the id alone does not find a document of another type.
  auto missing = submit("Admin", "GRN", "r1");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(Approvals, NoDeviceChangeGrantsAReviewOrAltersASentOrder) {
  std::string approval = submitted("Procurement Officer", "PURCHASE_ORDER", "po1");
  ASSERT_EQ(decide("Payment Authorizer", approval, "approve")->status, 200);
  // Read after the approval, so the order changes below start from the stored APPROVED document:
  // relined raises the ordered quantity from 10 to 20, and received books in 4 of the 10 units.
  json order = stored("purchaseOrders");
  json relined = order;
  relined["items"][0]["qty"] = 20;
  json received = order;
  received["status"] = "PARTIALLY_RECEIVED";
  received["items"][0]["receivedQty"] = 4;
  json selfApproved = stored("requisitions");
  selfApproved["status"] = "APPROVED";
  struct Case {
    const char* name;
    json change;
    const char* outcome;
    const char* reason;
  };
  // The approval record is sent back just as the inbox gave it and is still refused, so the bar
  // does not depend on an altered body. The order receiving goods comes last, as it is the one
  // change that alters the stored data.
  for (const Case& c : {Case{"a requisition marked approved", put("d:requisitions/i:r1", selfApproved), "refused",
                             "REQ-0001 was never sent for review"},
                        Case{"an approved order's lines", put("d:purchaseOrders/i:po1", relined), "refused",
                             "PO-0001 was sent for review"},
                        Case{"an approval record", {{"collection", "procurementApprovals"}, {"id", "i:" + approval},
                                                    {"op", "put"}, {"body", inbox()[0]}, {"base_seq", 1000000}},
                             "refused", "written only by the approval inbox"},
                        Case{"an approved order receiving goods", put("d:purchaseOrders/i:po1", received), "applied", ""}}) {
    SCOPED_TRACE(c.name);
    // The case name serves as the idempotency key, so no two changes share one and none can be
    // taken for a repeat.
    json result = sync(c.name, c.change);
    EXPECT_EQ(result["status"], c.outcome) << result.dump();
    EXPECT_NE(text(result, "reason").find(c.reason), std::string::npos) << result.dump();
  }
  // The refused changes left no trace, and receiving goods did not touch the ordered quantity.
  EXPECT_EQ(stored("requisitions")["status"], "DRAFT");
  EXPECT_EQ(stored("purchaseOrders")["items"][0]["qty"], 10);
}

}  // namespace
