// procurement/approvals.h: the review of procurement documents by a second
// person, as computations shared by the page and the shop server: which
// document a review names, what is sent, how a submission and a decision
// change the document, who may decide, and the rule that keeps every
// document's review state in agreement with the approval inbox. Pure.
//
// Approval record (collection `procurementApprovals`, written only by the
// shop server's approval routes):
//   {id, document_type, document_id, document_number, status "SUBMITTED" then
//    "APPROVED" | "RETURNED" | "REJECTED", requested_by, assigned_to (empty),
//    submitted_at, decided_by, decided_at, decision_reason, snapshot}
// snapshot: the document as stored when it was sent, plus `supplierName`.
// A document's review fields: approvalId, approvalRequestedBy,
// approvalRequestedAt, approvedBy, approvedAt, approvalReason.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

struct ProcurementDocumentKind {
  std::string_view type;  // as the inbox names it: "REQUISITION"
  std::string_view list;  // the procurement list it lives in: "requisitions"
};
inline constexpr std::array<ProcurementDocumentKind, 5> PROCUREMENT_DOCUMENT_KINDS{{{"REQUISITION", "requisitions"},
                                                                                   {"RFQ", "rfqs"},
                                                                                   {"QUOTATION", "quotations"},
                                                                                   {"PURCHASE_ORDER", "purchaseOrders"},
                                                                                   {"GRN", "grns"}}};
// The list of a document type, the type of a list; nothing for another.
std::optional<std::string_view> listOfType(std::string_view type);
std::optional<std::string_view> typeOfList(std::string_view list);

// The document of `type` whose id (compared as text) is `id` in the
// procurement object; null when there is none.
const json* currentProcurementDocument(const json& procurement, std::string_view type, const std::string& id);
// Its `number`, else `documentNumber`, else the type word, trimmed.
std::string procurementDocumentNumber(std::string_view type, const json& document);

// The document as the inbox keeps it: a copy plus `supplierName`, the name
// of its supplier in `suppliers` (else empty).
json approvalSnapshot(const json& document, const json& suppliers);
// What the page sends for review: {documentType, documentId, documentNumber, snapshot}.
json approvalSubmission(std::string_view type, const json& document, const json& suppliers);

// Whether `role` sends documents for review: Admin, Manager or Procurement Officer.
bool maySendForReview(std::string_view role);

// The open approval record of `document`, sent by `requestedBy` at `now`.
json approvalRecord(std::string_view type, const json& document, const json& snapshot, const std::string& id,
                    const std::string& requestedBy, const std::string& now);
// The document sent for review: SUBMITTED, with approvalId,
// approvalRequestedBy and approvalRequestedAt. Refused, unchanged, with
// "This document is not ready for review." unless readyForReview.
Result<json> submittedDocument(const json& document, const std::string& approvalId, const std::string& username,
                               const std::string& now);

// "approve", "return" or "reject" as the status it gives; nothing for another word.
std::optional<std::string> decisionStatus(std::string_view decision);

// A reviewer's decision as the inbox answers it.
struct ApprovalDecision {
  std::string approvalId, status, reason;  // status: APPROVED, RETURNED or REJECTED
};
// The document as decided: the decision's status, approvalId, approvedBy
// and approvedAt (`username` and `now` only when APPROVED, else null) and
// approvalReason (the reason, else null).
json decidedDocument(const json& document, const ApprovalDecision& decision, const std::string& username,
                     const std::string& now);
// The approval record as decided by `username` at `now`.
json decidedRecord(const json& record, const ApprovalDecision& decision, const std::string& username,
                   const std::string& now);

// Why `username`, signed in as `role`, may not decide `record` about
// `document` (its stored copy, else the record's snapshot), with the HTTP
// status the server answers: only an Admin or Payment Authorizer decides
// (403), never the requester nor the document's preparer (`createdBy`,
// `requestedBy`) (403), and only a record still SUBMITTED (409). Nothing
// when they may.
struct DecisionRefusal {
  int status;
  std::string message;
};
std::optional<DecisionRefusal> decisionRefusal(const json& record, const json& document, std::string_view role,
                                               const std::string& username);

// The review rule, checked on every change of a document of `list` (a
// list of PROCUREMENT_DOCUMENT_KINDS; another list has no review) from
// `before` (null: not stored) to `after`, against the status of the
// document's latest approval record (nothing: never sent):
//   - never sent: a status before review (none, DRAFT, RECEIVED);
//   - SUBMITTED, RETURNED or REJECTED: that status;
//   - APPROVED: APPROVED or a status that only follows it (CONVERTED_TO_PO,
//     PARTIALLY_RECEIVED, FULLY_RECEIVED, ACCEPTED);
//   - once sent, a quotation's, order's or GRN's items, supplier and total
//     never change, except the order lines' receivedQty.
// The sentence naming the document when the change breaks it.
std::optional<std::string> reviewStateRefusal(std::string_view list, const json* before, const json& after,
                                              const std::optional<std::string>& latestStatus);
// The latest approval status a stored document implies, the server having
// kept it in agreement: nothing before review, APPROVED for a status that
// follows approval, else its own status.
std::optional<std::string> impliedReviewStatus(const json& document);
