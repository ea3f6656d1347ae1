// server/routes_approvals.cpp: the approval inbox of procurement documents.
//   POST /api/procurement/approvals                     send a stored document for review
//   GET  /api/procurement/approvals                     the open reviews and the 50 latest decided
//   POST /api/procurement/approvals/{id}/{decision}      approve, return or reject, with {reason}
// Approval records are records of `procurementApprovals`, written only here
// (core/records.h refuses a device's change to them). Each submission and
// decision is one transaction with the store locked: the page's own code
// (procurement/approvals.h) decides against the document as stored, and the
// record and the document are written together as the server's changes, so
// the document's review state always agrees with the inbox and a decision
// reaches the shared documents whoever decides. The caller's shop is the
// session's: another shop's approval or document answers 404.
#include "catalogue/products.h"
#include "core/access_policy.h"
#include "core/text.h"
#include "procurement/approvals.h"
#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/record_store.h"
#include "server/routes.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

constexpr std::size_t submissionBodyLimit = 1u << 20;  // the page sends the document's snapshot too
constexpr std::size_t decisionBodyLimit = 16u << 10;
constexpr std::size_t reasonLimit = 1000;
constexpr std::size_t documentIdLimit = 100;

bool readsInbox(const std::string& role) {
  return role == "Admin" || role == "Manager" || role == "Accountant" || role == "Payment Authorizer";
}

// What a route answers: a reply, or a refusal with its status; nothing written on a refusal.
struct Answer {
  int status = 200;
  json body;
};
Answer refusal(int status, std::string message) { return {status, {{"error", std::move(message)}}}; }

std::string documentRecordId(std::string_view list, const std::string& documentId) {
  return "d:" + std::string(list) + "/" + idIdentity(json(documentId));
}

// The document as the caller's role may take it in (a role that does not read
// procurement gets none).
json documentRecords(const std::string& role, const std::string& recordId, const json& document) {
  if (!roleCanReadKey(role, "procurement")) return json::array();
  return json::array({{{"collection", "procurement"}, {"id", recordId}, {"op", "put"}, {"body", document}}});
}

// Writes `changes` as the server's own; a refusal's sentence when any is not applied.
std::optional<std::string> writeLocked(Store& store, const std::string& shop, const std::vector<RecordChange>& changes) {
  for (const ChangeOutcome& outcome : applyChangesLocked(store, shop, "Admin", changes))
    if (outcome.verdict != Verdict::Apply)
      return outcome.reason.empty() ? std::string("The document changed meanwhile: reload and try again.") : outcome.reason;
  return std::nullopt;
}

std::string supplierNameLocked(Store& store, const std::string& shop, const json& document) {
  std::string identity = idIdentity(field(document, "supplierId"));
  if (identity.empty()) return "";
  auto supplier = findRecordLocked(store, shop, "suppliers", identity);
  return supplier && !supplier->deleted ? text(supplier->body, "name") : "";
}

Answer submitLocked(Store& store, const Caller& caller, std::string_view type, const std::string& documentId) {
  std::string list(*listOfType(type)), recordId = documentRecordId(list, documentId);
  auto stored = findRecordLocked(store, caller.shop, "procurement", recordId);
  if (!stored || stored->deleted || !stored->body.is_object()) return refusal(404, "Document not found.");
  auto latest = latestApprovalLocked(store, caller.shop, type, documentId);
  if (latest && text(latest->body, "status") == "SUBMITTED")
    return {200, {{"ok", true}, {"id", text(latest->body, "id")}, {"records", documentRecords(caller.role, recordId, stored->body)}}};

  std::string approvalId = randomIdentifier(), now = isoUtcNow();
  auto submitted = submittedDocument(stored->body, approvalId, caller.username, now);
  if (!submitted) return refusal(409, submitted.error().message);
  json snapshot = stored->body;
  snapshot["supplierName"] = supplierNameLocked(store, caller.shop, stored->body);
  json record = approvalRecord(type, stored->body, snapshot, approvalId, caller.username, now);
  // The record first: the document's new status must agree with it.
  std::vector<RecordChange> changes = {
      {"procurementApprovals", idIdentity(json(approvalId)), ChangeOp::Add, record, 0, 0, 0, {}},
      {"procurement", recordId, ChangeOp::Put, *submitted, stored->version, 0, 0, {}}};
  if (auto refused = writeLocked(store, caller.shop, changes)) return refusal(409, *refused);
  return {200, {{"ok", true}, {"id", approvalId}, {"records", documentRecords(caller.role, recordId, *submitted)}}};
}

void postSubmission(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (req.body.size() > submissionBodyLimit) return replyError(res, 413, "The request is too large.");
  json body = parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the document for review as a JSON object.");
  if (!maySendForReview(caller->role))
    return replyError(res, 403, "Your role (" + caller->role + ") may not send documents for review.");
  std::string type = text(body, "documentType"), documentId = text(body, "documentId");
  if (!listOfType(type))
    return replyError(res, 400, "Name the document type: REQUISITION, RFQ, QUOTATION, PURCHASE_ORDER or GRN.");
  if (documentId.empty() || documentId.size() > documentIdLimit)
    return replyError(res, 400, "Name the document by its id of at most 100 characters.");
  Answer answer;
  {
    std::lock_guard lock(store.mutex);
    Transaction transaction(store);
    answer = submitLocked(store, *caller, type, documentId);
    if (answer.status == 200) transaction.commit();
  }
  replyJson(res, answer.body, answer.status);
}

json approvalsWhere(Store& store, const std::string& shop, const char* sql) {
  auto statement = prepare(store, sql);
  bindText(statement.get(), 1, shop);
  json approvals = json::array();
  while (stepRow(store, statement.get())) approvals.push_back(parseJson(textColumn(statement.get(), 0).value_or("")));
  return approvals;
}

void getInbox(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (!readsInbox(caller->role))
    return replyError(res, 403, "Your role (" + caller->role + ") may not read the approval inbox.");
  json approvals;
  {
    std::lock_guard lock(store.mutex);
    approvals = approvalsWhere(store, caller->shop,
                               "SELECT body FROM records WHERE shop_id = ?1 AND collection = 'procurementApprovals' "
                               "AND json_extract(body, '$.status') = 'SUBMITTED' "
                               "ORDER BY json_extract(body, '$.submitted_at') DESC, position DESC");
    // The history shows the 50 latest decisions.
    json decided = approvalsWhere(store, caller->shop,
                                  "SELECT body FROM records WHERE shop_id = ?1 AND collection = 'procurementApprovals' "
                                  "AND json_extract(body, '$.status') <> 'SUBMITTED' "
                                  "ORDER BY json_extract(body, '$.decided_at') DESC, position DESC LIMIT 50");
    approvals.insert(approvals.end(), decided.begin(), decided.end());
  }
  replyJson(res, {{"approvals", std::move(approvals)}});
}

Answer decideLocked(Store& store, const Caller& caller, const std::string& approvalId, const ApprovalDecision& asked) {
  std::string approvalRecordId = idIdentity(json(approvalId));
  auto record = findRecordLocked(store, caller.shop, "procurementApprovals", approvalRecordId);
  if (!record || record->deleted || !record->body.is_object()) return refusal(404, "Approval not found.");
  std::string type = text(record->body, "document_type"), documentId = text(record->body, "document_id");
  auto list = listOfType(type);
  std::string documentRecordIdText = list ? documentRecordId(*list, documentId) : "";
  auto stored = list ? findRecordLocked(store, caller.shop, "procurement", documentRecordIdText) : std::nullopt;
  bool documentStored = stored && !stored->deleted && stored->body.is_object();
  const json& document = documentStored ? stored->body : field(record->body, "snapshot");
  if (auto refused = decisionRefusal(record->body, document, caller.role, caller.username))
    return refusal(refused->status, refused->message);

  ApprovalDecision decision{approvalId, asked.status, asked.reason};
  std::string now = isoUtcNow();
  // The record first, at the version read: a decision made meanwhile is a conflict.
  std::vector<RecordChange> changes = {{"procurementApprovals", approvalRecordId, ChangeOp::Put,
                                        decidedRecord(record->body, decision, caller.username, now), record->version,
                                        0, 0, {}}};
  json decided;
  if (documentStored) {
    decided = decidedDocument(stored->body, decision, caller.username, now);
    changes.push_back({"procurement", documentRecordIdText, ChangeOp::Put, decided, stored->version, 0, 0, {}});
  }
  if (auto refused = writeLocked(store, caller.shop, changes)) return refusal(409, *refused);
  return {200,
          {{"ok", true},
           {"documentType", type},
           {"documentId", documentId},
           {"status", decision.status},
           {"reason", decision.reason},
           {"records", documentStored ? documentRecords(caller.role, documentRecordIdText, decided) : json::array()}}};
}

void postDecision(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (req.body.size() > decisionBodyLimit) return replyError(res, 413, "The request is too large.");
  json body = req.body.empty() ? json::object() : parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the decision as a JSON object.");
  if (body.contains("reason") && !body["reason"].is_string() && !body["reason"].is_null())
    return replyError(res, 400, "The reason must be text.");
  ApprovalDecision asked{req.matches[1], *decisionStatus(std::string(req.matches[2])), trim(text(body, "reason"))};
  if (asked.reason.size() > reasonLimit)
    return replyError(res, 400, "The reason holds at most " + std::to_string(reasonLimit) + " characters.");
  if (asked.status != "APPROVED" && asked.reason.empty())
    return replyError(res, 400, "Give a reason for returning or rejecting this document.");
  Answer answer;
  {
    std::lock_guard lock(store.mutex);
    Transaction transaction(store);
    answer = decideLocked(store, *caller, asked.approvalId, asked);
    if (answer.status == 200) transaction.commit();
  }
  replyJson(res, answer.body, answer.status);
}

}  // namespace

void registerApprovalRoutes(httplib::Server& server, Store& store) {
  const char* inbox = "/api/procurement/approvals";
  server.Post(inbox, [&store](const httplib::Request& req, httplib::Response& res) { postSubmission(store, req, res); });
  server.Get(inbox, [&store](const httplib::Request& req, httplib::Response& res) { getInbox(store, req, res); });
  refuseOtherMethods(server, inbox, {"GET", "POST"});
  // Ids are the server's random identifiers; nothing else reaches the store.
  const char* decision = R"(/api/procurement/approvals/([A-Za-z0-9_-]{1,100})/(approve|return|reject))";
  server.Post(decision, [&store](const httplib::Request& req, httplib::Response& res) { postDecision(store, req, res); });
  refuseOtherMethods(server, decision, {"POST"});
}
