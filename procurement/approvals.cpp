// procurement/approvals.cpp: see approvals.h.
#include "procurement/approvals.h"

#include "catalogue/products.h"
#include "core/text.h"
#include "procurement/procurement.h"

namespace {

// Holds the rules by which procurement documents are sent for review, decided and kept in step
// with their approval records. A submission gives a document the status SUBMITTED and an approval
// id, and approvalRecord() builds the matching record with a snapshot of the document. A decision
// is first tested by decisionRefusal() and then written into copies of both by decidedDocument()
// and decidedRecord(). reviewStateRefusal() compares a changed document with the latest review
// status. The functions keep no state and store nothing: they return new values or a reason for
// refusal, and saving is up to the caller.
bool beforeReview(std::string_view status) { return status.empty() || status == "DRAFT" || status == "RECEIVED"; }

// The statuses a document can have once its review ended in approval: APPROVED itself and the
// later steps of conversion, receipt and acceptance. A new later step has to be added here, or
// reviewStateRefusal() turns it down.
bool followsApproval(std::string_view status) {
  return status == "APPROVED" || status == "CONVERTED_TO_PO" || status == "PARTIALLY_RECEIVED" ||
         status == "FULLY_RECEIVED" || status == "ACCEPTED";
}

// What of a sent document stays as it was sent: an order's lines without
// their received quantities, which acceptance raises.
json lockedContent(std::string_view list, const json& document) {
  // A copy, so removing the received quantities leaves the document itself untouched.
  json items = field(document, "items");
  if (list == "purchaseOrders" && items.is_array())
    for (json& line : items)
      if (line.is_object()) line.erase("receivedQty");
  // Packed into one value so that a single comparison covers supplier, total and lines together.
  return {field(document, "supplierId"), field(document, "total"), std::move(items)};
}

// Words the status for the end of a refusal, as in "it cannot be without a status".
std::string statusWord(const json& document) {
  std::string status = text(document, "status");
  return status.empty() ? "without a status" : status;
}

}  // namespace

// The reverse of typeOfList(), read from the same table. An unknown type gives nothing, which
// callers have to test before using the list.
std::optional<std::string_view> listOfType(std::string_view type) {
  for (const ProcurementDocumentKind& kind : PROCUREMENT_DOCUMENT_KINDS)
    if (kind.type == type) return kind.list;
  return std::nullopt;
}

std::optional<std::string_view> typeOfList(std::string_view list) {
  for (const ProcurementDocumentKind& kind : PROCUREMENT_DOCUMENT_KINDS)
    if (kind.list == list) return kind.type;
  return std::nullopt;
}

const json* currentProcurementDocument(const json& procurement, std::string_view type, const std::string& id) {
  auto list = listOfType(type);
  // An empty id is refused before the search, so it cannot match a document whose own id reads as
  // empty.
  if (!list || id.empty()) return nullptr;
  // Returns the address of the entry found, not a copy. Ids are compared as keyText() gives them,
  // and the first match wins.
  for (const json& document : field(procurement, *list))
    if (document.is_object() && keyText(field(document, "id")) == id) return &document;
  return nullptr;
}

std::string procurementDocumentNumber(std::string_view type, const json& document) {
  // The first key that is not blank after trimming wins. A "number" of spaces is passed over for
  // "documentNumber", and with both blank the type stands in, so messages still have something to
  // name.
  for (const char* key : {"number", "documentNumber"})
    if (std::string number = trim(text(document, key)); !number.empty()) return number;
  return trim(type);
}

json approvalSnapshot(const json& document, const json& suppliers) {
  // Anything but an object becomes an empty object, because the supplier name is set by key below.
  json snapshot = document.is_object() ? document : json::object();
  std::string supplierId = keyText(field(document, "supplierId")), name;
  if (!supplierId.empty())
    for (const json& supplier : suppliers)
      if (supplier.is_object() && keyText(field(supplier, "id")) == supplierId) {
        name = text(supplier, "name");
        break;
      }
  // Set even when no supplier matches, then as an empty name, and it replaces a supplierName the
  // document already had. The name is stored by value, so renaming the supplier later does not
  // change the snapshot.
  snapshot["supplierName"] = name;
  return snapshot;
}

json approvalSubmission(std::string_view type, const json& document, const json& suppliers) {
  return {{"documentType", type},
          {"documentId", keyText(field(document, "id"))},
          {"documentNumber", procurementDocumentNumber(type, document)},
          {"snapshot", approvalSnapshot(document, suppliers)}};
}

// Roles are compared exactly, capitals included. Whether the document itself is ready is a
// separate test, made in submittedDocument().
bool maySendForReview(std::string_view role) {
  return role == "Admin" || role == "Manager" || role == "Procurement Officer";
}

// The three decision fields start as null and are filled by decidedRecord(). Document id and
// number are worked out as in approvalSubmission(), so the two agree for the same document.
json approvalRecord(std::string_view type, const json& document, const json& snapshot, const std::string& id,
                    const std::string& requestedBy, const std::string& now) {
  return {{"id", id},
          {"document_type", type},
          {"document_id", keyText(field(document, "id"))},
          {"document_number", procurementDocumentNumber(type, document)},
          {"status", "SUBMITTED"},
          {"requested_by", requestedBy},
          {"assigned_to", ""},
          {"submitted_at", now},
          {"decided_by", nullptr},
          {"decided_at", nullptr},
          {"decision_reason", nullptr},
          {"snapshot", snapshot}};
}

Result<json> submittedDocument(const json& document, const std::string& approvalId, const std::string& username,
                               const std::string& now) {
  // Refused before anything is copied, so an Error comes without a half-changed document.
  if (!readyForReview(document)) return Error{"This document is not ready for review."};
  json submitted = document;
  submitted["status"] = "SUBMITTED";
  submitted["approvalId"] = approvalId;
  submitted["approvalRequestedBy"] = username;
  submitted["approvalRequestedAt"] = now;
  return submitted;
}

// Gives the status for a decision word and nothing for an unknown one. The match is exact, so
// "Approve" is unknown.
std::optional<std::string> decisionStatus(std::string_view decision) {
  if (decision == "approve") return "APPROVED";
  if (decision == "return") return "RETURNED";
  if (decision == "reject") return "REJECTED";
  return std::nullopt;
}

json decidedDocument(const json& document, const ApprovalDecision& decision, const std::string& username,
                     const std::string& now) {
  bool approved = decision.status == "APPROVED";
  json decided = document;
  decided["status"] = decision.status;
  decided["approvalId"] = decision.approvalId;
  // Returning or rejecting writes null here, which also clears the approver and time left from an
  // earlier approval.
  decided["approvedBy"] = approved ? json(username) : json();
  decided["approvedAt"] = approved ? json(now) : json();
  decided["approvalReason"] = decision.reason.empty() ? json() : json(decision.reason);
  return decided;
}

// Unlike the document's approvedBy, decided_by is filled for each outcome, so the record tells who
// returned or rejected it.
json decidedRecord(const json& record, const ApprovalDecision& decision, const std::string& username,
                   const std::string& now) {
  json decided = record;
  decided["status"] = decision.status;
  decided["decided_by"] = username;
  decided["decided_at"] = now;
  decided["decision_reason"] = decision.reason.empty() ? json() : json(decision.reason);
  return decided;
}

std::optional<DecisionRefusal> decisionRefusal(const json& record, const json& document, std::string_view role,
                                               const std::string& username) {
  // The checks run from the person to the state: role, sender, preparer, then whether the review
  // is still open. A user who may not decide therefore gets 403 even when the document is already
  // decided, and 409 is left for those who could have.
  if (role != "Admin" && role != "Payment Authorizer")
    return DecisionRefusal{403, "Only Admin or Payment Authorizer can decide procurement documents."};
  if (text(record, "requested_by") == username)
    return DecisionRefusal{403, "You sent this document for review: another authorizer must decide it."};
  if (text(document, "createdBy") == username || text(document, "requestedBy") == username)
    return DecisionRefusal{403, "You prepared this document: another authorizer must decide it."};
  if (text(record, "status") != "SUBMITTED")
    return DecisionRefusal{409, "This document was already decided (" + text(record, "status") + ")."};
  return std::nullopt;
}

// Returns the reason a changed document may not be saved, or nothing. Lists without a review type
// are not checked.
std::optional<std::string> reviewStateRefusal(std::string_view list, const json* before, const json& after,
                                              const std::optional<std::string>& latestStatus) {
  auto type = typeOfList(list);
  if (!type) return std::nullopt;
  std::string status = text(after, "status"), number = procurementDocumentNumber(*type, after);
  if (!latestStatus) {
    // With no review on record, only the statuses that come before one are accepted.
    if (beforeReview(status)) return std::nullopt;
    return number + " was never sent for review, so it cannot be " + statusWord(after) + ".";
  }
  // An approval covers the later steps too: with APPROVED, a document marked FULLY_RECEIVED
  // agrees. Other review statuses need an exact match, so one that was RETURNED cannot be set back
  // to DRAFT.
  bool agrees = *latestStatus == "APPROVED" ? followsApproval(status) : status == *latestStatus;
  if (!agrees)
    return number + " is " + *latestStatus + " in the approval inbox, so it cannot be " + statusWord(after) + ".";
  bool locked = list == "quotations" || list == "purchaseOrders" || list == "grns";
  // Without an earlier version there is nothing to compare, so a new document passes. For purchase
  // orders a changed receivedQty is let through, while a changed price or an added line is
  // refused.
  if (locked && before && lockedContent(list, *before) != lockedContent(list, after))
    return number + " was sent for review: its lines, supplier and total cannot change.";
  return std::nullopt;
}

// Works out from a document alone which review status it must have had: DRAFT gives nothing,
// PARTIALLY_RECEIVED gives APPROVED and REJECTED stays REJECTED. Used as latestStatus in
// reviewStateRefusal(), the result agrees with the document's own status.
std::optional<std::string> impliedReviewStatus(const json& document) {
  std::string status = text(document, "status");
  if (beforeReview(status)) return std::nullopt;
  if (followsApproval(status)) return "APPROVED";
  return status;
}
