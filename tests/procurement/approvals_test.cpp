// The review of procurement documents as computations: who may decide, what
// a decision writes into the document, and the rule keeping a document's
// review state in agreement with its latest approval record.
#include "procurement/approvals.h"

#include <gtest/gtest.h>

namespace {

// The review was requested by "buyer", while the requisition below was requested by "clerk". With
// two names, each of the two rules against deciding one's own document can be tested alone.
const json kRecord = {{"id", "a1"}, {"status", "SUBMITTED"}, {"requested_by", "buyer"}};
const json kRequisition = {{"id", "r1"}, {"number", "REQ-0001"}, {"requestedBy", "clerk"}, {"status", "SUBMITTED"}};

TEST(ProcurementApprovals, OnlyAnotherAuthorizerDecidesAnOpenReview) {
  json decided = kRecord;
  decided["status"] = "APPROVED";
  // An order names its preparer in createdBy and not in requestedBy, so the check has to look at
  // both fields.
  json ownOrder = {{"createdBy", "wanjiku"}};
  struct Case {
    const char* name;
    json record, document;
    const char* role;
    const char* username;
    int status;  // 0: may decide
  };
  // The cases with a requester use the Admin role, which may otherwise decide: the role does not
  // lift the rule against deciding one's own document. A person who may not decide gets 403, and a
  // review that is no longer open gets 409.
  for (const Case& c : {Case{"a Payment Authorizer", kRecord, kRequisition, "Payment Authorizer", "wanjiku", 0},
                        Case{"an Admin", kRecord, kRequisition, "Admin", "owner", 0},
                        Case{"a Manager", kRecord, kRequisition, "Manager", "wanjiku", 403},
                        Case{"the requester", kRecord, kRequisition, "Admin", "buyer", 403},
                        Case{"the requisition's requester", kRecord, kRequisition, "Admin", "clerk", 403},
                        Case{"the order's preparer", kRecord, ownOrder, "Payment Authorizer", "wanjiku", 403},
                        Case{"a decided review", decided, kRequisition, "Admin", "owner", 409}}) {
    SCOPED_TRACE(c.name);
    auto refusal = decisionRefusal(c.record, c.document, c.role, c.username);
    // No refusal is turned into 0, so that allowed and refused cases share one comparison.
    EXPECT_EQ(refusal ? refusal->status : 0, c.status);
  }
}

TEST(ProcurementApprovals, ADecisionStampsTheApproverOnlyWhenApproved) {
  // The expected fields are json values so that nullptr can stand for "empty". An approval given
  // without a reason has a null reason, not an empty string.
  struct Case {
    const char* decision;
    const char* reason;
    json approvedBy, approvedAt, approvalReason;
  };
  for (const Case& c : {Case{"approve", "", "wanjiku", "2027-01-02T08:00:00.000Z", nullptr},
                        Case{"return", "Wrong quantities", nullptr, nullptr, "Wrong quantities"},
                        Case{"reject", "Not needed", nullptr, nullptr, "Not needed"}}) {
    SCOPED_TRACE(c.decision);
    // Taken without a check because all three decisions in the table are known ones. An unknown
    // word gives no status, as the last line of the test shows.
    std::string status = *decisionStatus(c.decision);
    json document = decidedDocument(kRequisition, {"a1", status, c.reason}, "wanjiku", "2027-01-02T08:00:00.000Z");
    EXPECT_EQ(document["status"], status);
    EXPECT_EQ(document["approvalId"], "a1");
    // Reading with [] from a json that is not const turns a missing key into null, so for a return
    // or a rejection this holds whether the field is null or absent.
    EXPECT_EQ(document["approvedBy"], c.approvedBy);
    EXPECT_EQ(document["approvedAt"], c.approvedAt);
    EXPECT_EQ(document["approvalReason"], c.approvalReason);
    EXPECT_EQ(document["requestedBy"], "clerk") << "the rest of the document stays";
  }
  EXPECT_FALSE(decisionStatus("delete"));
}

TEST(ProcurementApprovals, OnlyADocumentBeforeOrBackFromReviewIsSent) {
  // The empty status stands for a document that has not been given one yet; it may be sent just
  // like a draft. A returned or rejected document may be sent again.
  for (const char* status : {"", "DRAFT", "RECEIVED", "RETURNED", "REJECTED"}) {
    SCOPED_TRACE(status);
    auto sent = submittedDocument({{"id", "r1"}, {"status", status}}, "a2", "buyer", "2027-01-02T08:00:00.000Z");
    // Stops here on a refusal, since the lines below read the result.
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["status"], "SUBMITTED");
    EXPECT_EQ((*sent)["approvalRequestedBy"], "buyer");
  }
  // A document under review, approved or already turned into an order cannot be sent again, which
  // would reopen a decision.
  for (const char* status : {"SUBMITTED", "APPROVED", "CONVERTED_TO_PO"}) {
    auto refused = submittedDocument({{"status", status}}, "a2", "buyer", "now");
    ASSERT_FALSE(refused) << status;
    EXPECT_EQ(refused.error().message, "This document is not ready for review.");
  }
}

TEST(ProcurementApprovals, AReviewStateAgreesWithTheLatestRecord) {
  using Latest = std::optional<std::string>;
  // A latest of nullopt means that the document has no approval record at all, which is different
  // from a record that is still open.
  struct Case {
    const char* name;
    const char* list;
    const char* status;
    Latest latest;
    bool agrees;
  };
  // States that follow on approval, such as CONVERTED_TO_PO, PARTIALLY_RECEIVED or ACCEPTED, agree
  // only with an approved record. A rejected document cannot slip back to DRAFT, because its
  // latest record still says REJECTED. Invoices have no review, so their status needs no record.
  for (const Case& c : {Case{"a draft never sent", "requisitions", "DRAFT", std::nullopt, true},
                        Case{"an RFQ without a status", "rfqs", "", std::nullopt, true},
                        Case{"approved without a decision", "requisitions", "APPROVED", std::nullopt, false},
                        Case{"submitted without a record", "purchaseOrders", "SUBMITTED", std::nullopt, false},
                        Case{"awaiting its reviewer", "grns", "SUBMITTED", "SUBMITTED", true},
                        Case{"approved while still submitted", "grns", "APPROVED", "SUBMITTED", false},
                        Case{"returned", "quotations", "RETURNED", "RETURNED", true},
                        Case{"back to draft after a rejection", "requisitions", "DRAFT", "REJECTED", false},
                        Case{"converted after approval", "requisitions", "CONVERTED_TO_PO", "APPROVED", true},
                        Case{"received after approval", "purchaseOrders", "PARTIALLY_RECEIVED", "APPROVED", true},
                        Case{"accepted after approval", "grns", "ACCEPTED", "APPROVED", true},
                        Case{"accepted after a return", "grns", "ACCEPTED", "RETURNED", false},
                        Case{"an invoice has no review", "invoices", "MATCHED", std::nullopt, true}}) {
    SCOPED_TRACE(c.name);
    json document = {{"id", "d1"}, {"number", "DOC-1"}, {"status", c.status}};
    // The nullptr says that there is no earlier version of the document. Only the status is judged
    // here; what may change between two versions is the subject of the next test.
    auto refusal = reviewStateRefusal(c.list, nullptr, document, c.latest);
    EXPECT_EQ(!refusal, c.agrees) << refusal.value_or("");
    if (refusal) EXPECT_NE(refusal->find("DOC-1"), std::string::npos) << "the refusal names the document";
  }
}

TEST(ProcurementApprovals, ASentOrdersLinesSupplierAndTotalStayButItsReceivedQuantitiesRise) {
  json order = json::parse(R"({"id": "po1", "number": "PO-0001", "status": "APPROVED", "supplierId": 2, "total": 300,
    "items": [{"productId": 1, "qty": 10, "unitCost": 30, "total": 300, "receivedQty": 0}]})");
  // Receiving 6 of the 10 ordered changes only the status and the received quantity, and both may
  // move on after approval.
  json received = order;
  received["status"] = "PARTIALLY_RECEIVED";
  received["items"][0]["receivedQty"] = 6;
  EXPECT_FALSE(reviewStateRefusal("purchaseOrders", &order, received, "APPROVED"));
  // Each of these two copies changes one fixed thing: a line's unit cost or the supplier. The
  // status stays APPROVED and agrees with the record, so the refusal can come only from the
  // comparison with the earlier version.
  json repriced = order;
  repriced["items"][0]["unitCost"] = 25;
  json resupplied = order;
  resupplied["supplierId"] = 3;
  for (const json& changed : {repriced, resupplied}) {
    auto refusal = reviewStateRefusal("purchaseOrders", &order, changed, "APPROVED");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "PO-0001 was sent for review: its lines, supplier and total cannot change.");
  }
  // The same kind of change is allowed on a requisition: the rule about fixed suppliers and totals
  // depends on the list the document is in.
  json requisition = {{"id", "r1"}, {"status", "APPROVED"}, {"supplierId", 2}, {"total", 300}};
  json chosen = requisition;
  chosen["supplierId"] = 3;
  chosen["total"] = 250;
  EXPECT_FALSE(reviewStateRefusal("requisitions", &requisition, chosen, "APPROVED"))
      << "an approved requisition takes the chosen quotation's supplier and prices";
}

TEST(ProcurementApprovals, ADocumentIsFoundByTypeAndIdAsText) {
  // The id is the number 7, while the lookups below ask for the text "7". The blanks around the
  // document number are there to be trimmed.
  json procurement = {{"purchaseOrders", {{{"id", 7}, {"documentNumber", " PO-7 "}}}}, {"grns", json::array()}};
  const json* order = currentProcurementDocument(procurement, "PURCHASE_ORDER", "7");
  ASSERT_TRUE(order);
  EXPECT_EQ(procurementDocumentNumber("PURCHASE_ORDER", *order), "PO-7");
  // A document without a number is called by its type, so messages and printouts still have a name
  // for it.
  EXPECT_EQ(procurementDocumentNumber("GRN", json::object()), "GRN");
  // The id 7 exists, but among the purchase orders; the type decides which list is searched. A
  // type without a list here finds nothing either.
  EXPECT_FALSE(currentProcurementDocument(procurement, "GRN", "7"));
  EXPECT_FALSE(currentProcurementDocument(procurement, "INVOICE", "7"));
  json submission = approvalSubmission("PURCHASE_ORDER", {{"id", 7}, {"supplierId", 2}},
                                       json::array({{{"id", 2}, {"name", "Bidco"}}}));
  // The submission carries the id as text even when the document holds a number, in line with the
  // lookup above.
  EXPECT_EQ(submission["documentId"], "7");
  // The order has only supplierId 2. The name is looked up in the supplier list and put into the
  // snapshot, so a reader of the snapshot does not need that list.
  EXPECT_EQ(submission["snapshot"]["supplierName"], "Bidco");
}

}  // namespace
