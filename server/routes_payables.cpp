// server/routes_payables.cpp: payment vouchers, prepared by one person and
// decided by another.
//   GET  /api/payables/vouchers                        every voucher of the shop, newest first
//   POST /api/payables/vouchers                        a new DRAFT, numbered PV-00001 on
//   POST /api/payables/vouchers/{id}/submit            DRAFT → SUBMITTED
//   POST /api/payables/vouchers/{id}/{decision}        SUBMITTED → APPROVED, RETURNED or REJECTED, with {reason}
// Vouchers are records of `paymentVouchers` and their trail the append-only
// `paymentVoucherEvents`, written only here (core/records.h refuses a
// device's change to either). Each step is one transaction with the store
// locked: the voucher is put at the version read, with its audit event, so a
// second decision finds the first one's status and gets 409. Who may take a
// step is accounting/payables.h's rule, checked here against the role the
// user table gives; prepared_by and approved_by are the session's user.
// Another shop's voucher answers 404. Nothing is paid or posted.
#include "accounting/payables.h"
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

constexpr std::size_t createBodyLimit = 64u << 10;  // 20 attachments' metadata and the texts
constexpr std::size_t decisionBodyLimit = 16u << 10;
constexpr std::size_t reasonLimit = 1000;

bool readsVouchers(const std::string& role) {
  return role == "Admin" || role == "Manager" || role == "Accountant" || role == "Payment Authorizer";
}

// What a route answers: a reply, or a refusal with its status; nothing written on a refusal.
struct Answer {
  int status = 200;
  json body;
};
Answer refusal(int status, std::string message) { return {status, {{"error", std::move(message)}}}; }

// A random UUID (version 4) for a voucher's id and an event's uid.
std::string randomUuid() {
  std::string hex = randomIdentifier().substr(0, 32);
  hex[12] = '4';
  hex[16] = "89ab"[hex[16] % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Writes `changes` as the server's own; a refusal's sentence when any is not applied.
std::optional<std::string> writeLocked(Store& store, const std::string& shop, const std::vector<RecordChange>& changes) {
  for (const ChangeOutcome& outcome : applyChangesLocked(store, shop, "Admin", changes))
    if (outcome.verdict != Verdict::Apply)
      return outcome.reason.empty() ? std::string("The voucher changed meanwhile: reload and try again.") : outcome.reason;
  return std::nullopt;
}

std::vector<RecordChange> stepChanges(const json& voucher, std::int64_t baseVersion, const json& event) {
  return {{"paymentVouchers", idIdentity(field(voucher, "id")), baseVersion ? ChangeOp::Put : ChangeOp::Add, voucher,
           baseVersion, 0, 0, {}},
          {"paymentVoucherEvents", "u:" + text(event, "uid"), ChangeOp::Add, event, 0, 0, 0, {}}};
}

// The active Payment Authorizer of the shop called `username` (any case),
// as the user table spells the name; nothing when there is none.
std::optional<std::string> activeAuthorizerLocked(Store& store, const std::string& shop, const std::string& username) {
  auto statement = prepare(store,
                           "SELECT username FROM users WHERE shop_id = ?1 AND lower(username) = lower(?2) "
                           "AND role = 'Payment Authorizer' AND active = 1");
  bindText(statement.get(), 1, shop);
  bindText(statement.get(), 2, username);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return textColumn(statement.get(), 0);
}

// Whether the supplier already has a voucher for this document number that
// was neither returned nor rejected: one invoice, one payment.
bool sourceTakenLocked(Store& store, const std::string& shop, const json& supplierId, const std::string& number) {
  auto statement = prepare(store,
                           "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = 'paymentVouchers' "
                           "AND body IS NOT NULL "
                           "AND CAST(json_extract(body, '$.supplier_id') AS TEXT) = ?2 "
                           "AND lower(json_extract(body, '$.source_document_number')) = lower(?3) "
                           "AND json_extract(body, '$.status') NOT IN ('RETURNED', 'REJECTED') LIMIT 1");
  std::string supplier = supplierId.is_string() ? supplierId.get<std::string>() : supplierId.dump();
  bindText(statement.get(), 1, shop);
  bindText(statement.get(), 2, supplier);
  bindText(statement.get(), 3, number);
  return stepRow(store, statement.get());
}

Answer createLocked(Store& store, const Caller& caller, const json& request) {
  auto draft = draftVoucher(request, {randomUuid(), "", caller.username, isoUtcNow()});
  if (!draft) return refusal(400, draft.error().message);
  json voucher = std::move(*draft);

  auto supplier = findRecordLocked(store, caller.shop, "suppliers", idIdentity(voucher["supplier_id"]));
  if (!supplier || supplier->deleted || !supplier->body.is_object())
    return refusal(400, "The supplier of this voucher is not one of the shop's suppliers.");
  if (text(supplier->body, "status") == "BLOCKED")
    return refusal(400, "The supplier " + text(supplier->body, "name") + " is BLOCKED: no voucher can be prepared for it.");
  voucher["supplier_id"] = field(supplier->body, "id");  // as the shop stores it, so one supplier reads as one

  if (std::string assigned = text(voucher, "assigned_to"); !assigned.empty()) {
    auto authorizer = activeAuthorizerLocked(store, caller.shop, assigned);
    if (!authorizer) return refusal(400, "Assign the voucher to an active Payment Authorizer of the shop, or to nobody.");
    voucher["assigned_to"] = *authorizer;
  }
  std::string source = text(voucher, "source_document_number");
  if (!source.empty() && sourceTakenLocked(store, caller.shop, voucher["supplier_id"], source))
    return refusal(409, "A payment voucher for " + source + " of this supplier is already open: one invoice, one payment.");

  // Drawn last, inside the transaction: a refused voucher takes no number.
  voucher["voucher_number"] =
      voucherNumber(reserveCounterBlockLocked(store, caller.shop, "nextVoucherNo", "server", 1, 1));
  json event = voucherEvent(randomUuid(), voucher, "", caller.username, text(voucher, "created_at"), "");
  if (auto refused = writeLocked(store, caller.shop, stepChanges(voucher, 0, event))) return refusal(409, *refused);
  return {200,
          {{"ok", true}, {"id", voucher["id"]}, {"voucherNumber", voucher["voucher_number"]}, {"voucher", voucher}}};
}

void postVoucher(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (!canPreparePayables(caller->role))
    return replyError(res, 403, "Your role (" + caller->role + ") may not prepare payment vouchers.");
  if (req.body.size() > createBodyLimit) return replyError(res, 413, "The request is too large.");
  json body = parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the payment voucher as a JSON object.");
  Answer answer;
  {
    std::lock_guard lock(store.mutex);
    Transaction transaction(store);
    answer = createLocked(store, *caller, body);
    if (answer.status == 200) transaction.commit();
  }
  replyJson(res, answer.body, answer.status);
}

void getVouchers(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (!readsVouchers(caller->role))
    return replyError(res, 403, "Your role (" + caller->role + ") may not read payment vouchers.");
  json vouchers = json::array();
  {
    std::lock_guard lock(store.mutex);
    auto statement = prepare(store,
                             "SELECT body FROM records WHERE shop_id = ?1 AND collection = 'paymentVouchers' "
                             "AND body IS NOT NULL ORDER BY position DESC");
    bindText(statement.get(), 1, caller->shop);
    while (stepRow(store, statement.get())) vouchers.push_back(parseJson(textColumn(statement.get(), 0).value_or("")));
  }
  replyJson(res, {{"vouchers", std::move(vouchers)}});
}

// One step on the stored voucher `id`: `refusalOf` says whether the caller
// may take it, `next` makes the voucher after it.
template <class Refusal, class Next>
Answer stepLocked(Store& store, const Caller& caller, const std::string& id, const std::string& reason,
                  Refusal refusalOf, Next next) {
  std::string recordId = idIdentity(json(id));
  auto stored = findRecordLocked(store, caller.shop, "paymentVouchers", recordId);
  if (!stored || stored->deleted || !stored->body.is_object()) return refusal(404, "Payment voucher not found.");
  if (auto refused = refusalOf(stored->body)) return refusal(refused->status, refused->message);
  std::string now = isoUtcNow();
  json voucher = next(stored->body, now);
  json event = voucherEvent(randomUuid(), voucher, text(stored->body, "status"), caller.username, now, reason);
  if (auto refused = writeLocked(store, caller.shop, stepChanges(voucher, stored->version, event)))
    return refusal(409, *refused);
  return {200, {{"ok", true}, {"voucher", voucher}}};
}

void replyStep(Store& store, httplib::Response& res, const std::function<Answer()>& step) {
  Answer answer;
  {
    std::lock_guard lock(store.mutex);
    Transaction transaction(store);
    answer = step();
    if (answer.status == 200) transaction.commit();
  }
  replyJson(res, answer.body, answer.status);
}

void postSubmit(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (req.body.size() > decisionBodyLimit) return replyError(res, 413, "The request is too large.");
  std::string id = req.matches[1];
  replyStep(store, res, [&] {
    return stepLocked(
        store, *caller, id, "", [&](const json& voucher) { return submitRefusal(voucher, caller->role, caller->username); },
        [](const json& voucher, const std::string& now) { return submittedVoucher(voucher, now); });
  });
}

void postDecision(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (req.body.size() > decisionBodyLimit) return replyError(res, 413, "The request is too large.");
  json body = req.body.empty() ? json::object() : parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the decision as a JSON object.");
  if (body.contains("reason") && !body["reason"].is_string() && !body["reason"].is_null())
    return replyError(res, 400, "The reason must be text.");
  std::string status = *decisionStatus(std::string(req.matches[2])), reason = trim(text(body, "reason"));
  if (codePointCount(reason) > reasonLimit)
    return replyError(res, 400, "The reason holds at most " + std::to_string(reasonLimit) + " characters.");
  if (status != "APPROVED" && reason.empty())
    return replyError(res, 400, "Give a reason for returning or rejecting this voucher.");
  std::string id = req.matches[1];
  replyStep(store, res, [&] {
    return stepLocked(
        store, *caller, id, reason,
        [&](const json& voucher) { return voucherDecisionRefusal(voucher, caller->role, caller->username); },
        [&](const json& voucher, const std::string& now) {
          return decidedVoucher(voucher, status, reason, caller->username, now);
        });
  });
}

}  // namespace

void registerPayablesRoutes(httplib::Server& server, Store& store) {
  const char* vouchers = "/api/payables/vouchers";
  server.Get(vouchers, [&store](const httplib::Request& req, httplib::Response& res) { getVouchers(store, req, res); });
  server.Post(vouchers, [&store](const httplib::Request& req, httplib::Response& res) { postVoucher(store, req, res); });
  refuseOtherMethods(server, vouchers, {"GET", "POST"});
  // Ids are the server's UUIDs; nothing else reaches the store.
  const char* submit = R"(/api/payables/vouchers/([A-Za-z0-9_-]{1,100})/submit)";
  server.Post(submit, [&store](const httplib::Request& req, httplib::Response& res) { postSubmit(store, req, res); });
  refuseOtherMethods(server, submit, {"POST"});
  const char* decision = R"(/api/payables/vouchers/([A-Za-z0-9_-]{1,100})/(approve|return|reject))";
  server.Post(decision, [&store](const httplib::Request& req, httplib::Response& res) { postDecision(store, req, res); });
  refuseOtherMethods(server, decision, {"POST"});
}
