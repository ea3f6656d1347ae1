// server/routes_procurement.cpp: POST /api/procurement/grns/{id}/accept, a
// goods received note accepted by the server against the note, its order
// and its products as stored. In one transaction with the store locked (so
// two devices accepting one note are decided one after the other) the
// page's own acceptGrn (procurement/procurement.h) decides, and the stock
// changes, "IN" movements, the order, the accepted note and the
// "GRN_ACCEPTED" entry are written through the record store's rules as the
// server's own changes: no device may write that entry or accept a note
// itself. The reply is kept under the request's idempotency key (table
// grn_acceptances, one acceptance per note) and gives back the records the
// caller's role may read: a Procurement Officer's entry is written for it,
// never returned.
//
// POST /api/procurement/invoices/{id}/match runs server/invoice_match.h for
// the roles that capture supplier invoices (Admin, Manager, Accountant).
#include "accounting/accounts.h"
#include "core/access_policy.h"
#include "procurement/procurement.h"
#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/invoice_match.h"
#include "server/record_store.h"
#include "server/routes.h"
#include "server/sales_register.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

constexpr std::size_t acceptanceBodyLimit = 4 * 1024;

bool mayWriteAll(const std::string& role, std::initializer_list<const char*> collections) {
  for (const char* collection : collections)
    if (!roleCanWriteKey(role, collection)) return false;
  return true;
}

bool mayAccept(const std::string& role) { return mayWriteAll(role, {"procurement", "products", "stockLog", "journal"}); }
// A match posts the entry and the bill besides the invoice.
bool mayMatch(const std::string& role) { return mayWriteAll(role, {"procurement", "journal", "supplierBills"}); }

struct AcceptanceCall {
  std::string shop, key, grnId, payload, username, role;
};

// The answer kept under the key, or the sentence refusing the acceptance
// with the status to send; nothing written.
struct Refusal {
  int status;
  std::string message;
};
struct Answer {
  json reply;
  std::optional<Refusal> refusal;
};

void keep(Store& store, const AcceptanceCall& call, const json& reply, const std::string& at) {
  auto insert = prepare(store,
                        "INSERT INTO grn_acceptances (shop_id, idempotency_key, grn_id, payload, reply, username, "
                        "recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  const std::string replyText = reply.dump();  // bound, not copied: must outlive the insert
  bindText(insert.get(), 1, call.shop);
  bindText(insert.get(), 2, call.key);
  bindText(insert.get(), 3, call.grnId);
  bindText(insert.get(), 4, call.payload);
  bindText(insert.get(), 5, replyText);
  bindText(insert.get(), 6, call.username);
  bindText(insert.get(), 7, at);
  execute(store, insert.get());
}

std::optional<json> storedBody(Store& store, const std::string& shop, const std::string& collection,
                               const std::string& id) {
  auto stored = findRecordLocked(store, shop, collection, id);
  if (!stored || stored->deleted || !stored->body.is_object()) return std::nullopt;
  return stored->body;
}

// The changes an acceptance makes, the note and the order put over the
// versions they were read at.
std::vector<RecordChange> acceptanceChanges(const GrnAcceptance& accepted, const std::string& grnRecord,
                                            std::int64_t grnVersion, const std::string& orderRecord,
                                            std::int64_t orderVersion) {
  std::vector<RecordChange> changes;
  for (const StockChange& change : accepted.stock)
    changes.push_back({"products", idIdentity(change.productId), ChangeOp::Stock, nullptr, 0, change.quantity, 0, {}});
  for (const json& movement : accepted.movements)
    changes.push_back({"stockLog", "u:" + text(movement, "uid"), ChangeOp::Add, movement, 0, 0, 0, {}});
  changes.push_back({"procurement", orderRecord, ChangeOp::Put, accepted.order, orderVersion, 0, 0, {}});
  changes.push_back({"procurement", grnRecord, ChangeOp::Put, accepted.grn, grnVersion, 0, 0, {}});
  return changes;
}

Answer acceptOnce(Store& store, const AcceptanceCall& call) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto existing = prepare(store, "SELECT payload, reply FROM grn_acceptances WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, call.shop);
  bindText(existing.get(), 2, call.key);
  if (stepRow(store, existing.get())) {
    if (textColumn(existing.get(), 0) != call.payload)
      return {nullptr, Refusal{409, "This acceptance key was already used for another goods received note."}};
    return {parseJson(textColumn(existing.get(), 1).value_or("")), std::nullopt};
  }

  std::string grnRecord = "d:grns/" + idIdentity(json(call.grnId));
  auto grn = findRecordLocked(store, call.shop, "procurement", grnRecord);
  if (!grn || grn->deleted || !grn->body.is_object()) return {nullptr, Refusal{404, "GRN not found."}};
  std::string orderRecord = "d:purchaseOrders/" + idIdentity(field(grn->body, "poId"));
  auto order = findRecordLocked(store, call.shop, "procurement", orderRecord);
  if (!order || order->deleted || !order->body.is_object())
    return {nullptr, Refusal{409, "The purchase order of this GRN is not on record."}};
  json products = json::array();
  for (const json& line : field(grn->body, "items"))
    if (auto product = storedBody(store, call.shop, "products", idIdentity(field(line, "productId"))))
      products.push_back(std::move(*product));

  std::string now = isoUtcNow();
  AcceptanceStamp stamp{now, call.username, {}};
  for (std::size_t i = 0; i < field(grn->body, "items").size(); ++i) stamp.movementIds.push_back(randomIdentifier());
  auto accepted = acceptGrn(grn->body, order->body, products, stamp);
  if (!accepted) return {nullptr, Refusal{409, accepted.error().message}};

  std::vector<RecordChange> changes = acceptanceChanges(*accepted, grnRecord, grn->version, orderRecord, order->version);
  if (accepted->entry) {
    const GrnPosting& posting = *accepted->entry;
    auto entry = journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, randomIdentifier());
    if (!entry) return {nullptr, Refusal{409, entry.error().message}};
    changes.push_back({"journal", idIdentity((*entry)["id"]), ChangeOp::Add, *entry, 0, 0, 0, {}});
  }
  // The server's own changes (no author): only they may accept a note and post its entry.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, call.shop, "Admin", changes))
    if (outcome.verdict != Verdict::Apply)
      return {nullptr, Refusal{409, "The goods could not be accepted: " +
                                        (outcome.reason.empty() ? std::string("a record changed meanwhile.") : outcome.reason)}};

  json records = json::array();
  for (const RecordChange& change : changes)
    if (roleCanReadKey(call.role, change.collection)) records.push_back(changeAsRecord(change));
  json reply = {{"ok", true}, {"grnId", call.grnId}, {"cost", accepted->cost}, {"records", std::move(records)}};
  keep(store, call, reply, now);
  transaction.commit();
  return {std::move(reply), std::nullopt};
}

// The caller of a command on one document, checked: a session of the shop
// the body names, a role `allowed` admits and an idempotency key. Nothing
// (the reply sent) when any fails.
struct CommandCaller {
  Caller user;
  std::string key;
};
std::optional<CommandCaller> commandCaller(Store& store, const httplib::Request& req, httplib::Response& res,
                                           bool (*allowed)(const std::string&), const std::string& deed) {
  if (req.body.size() > acceptanceBodyLimit) return replyError(res, 413, "The request is too large."), std::nullopt;
  json body = parseJson(req.body);
  if (!body.is_object()) return replyError(res, 400, "Send the request as a JSON object."), std::nullopt;
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  std::string shop = text(body, "shop");
  if (!isShopId(shop))
    return replyError(res, 400, "Name the shop: the shop is missing or not a shop identifier."), std::nullopt;
  if (shop != caller->shop) return replyError(res, 403, "This session belongs to another shop."), std::nullopt;
  if (!allowed(caller->role))
    return replyError(res, 403, "Your role (" + caller->role + ") may not " + deed + "."), std::nullopt;
  std::string key = text(body, "idempotency_key");
  if (key.empty() || key.size() > idempotencyKeyLimit)
    return replyError(res, 400, "The request needs an idempotency key of at most 128 characters."), std::nullopt;
  return CommandCaller{*caller, key};
}

void postAcceptance(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = commandCaller(store, req, res, mayAccept, "accept goods received notes");
  if (!caller) return;
  std::string grnId = req.matches[1];
  AcceptanceCall call{caller->user.shop, caller->key, grnId, json{{"grn", grnId}}.dump(), caller->user.username,
                      caller->user.role};
  Answer answer = acceptOnce(store, call);
  if (answer.refusal) return replyError(res, answer.refusal->status, answer.refusal->message);
  replyJson(res, answer.reply);
}

void postMatch(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = commandCaller(store, req, res, mayMatch, "match supplier invoices");
  if (!caller) return;
  InvoiceMatchCall call{caller->user.shop, caller->key, req.matches[1], caller->user.username, caller->user.role};
  InvoiceMatchAnswer answer = runInvoiceMatch(store, call);
  if (answer.refusal) return replyError(res, answer.refusal->status, answer.refusal->message);
  replyJson(res, answer.reply);
}

}  // namespace

void registerProcurementRoutes(httplib::Server& server, Store& store) {
  // Ids are the page's UUIDs or times in milliseconds; nothing else reaches the store.
  const char* path = R"(/api/procurement/grns/([A-Za-z0-9_-]{1,100})/accept)";
  server.Post(path, [&store](const httplib::Request& req, httplib::Response& res) { postAcceptance(store, req, res); });
  refuseOtherMethods(server, path, {"POST"});
  const char* matchPath = R"(/api/procurement/invoices/([A-Za-z0-9_-]{1,100})/match)";
  server.Post(matchPath, [&store](const httplib::Request& req, httplib::Response& res) { postMatch(store, req, res); });
  refuseOtherMethods(server, matchPath, {"POST"});
}
