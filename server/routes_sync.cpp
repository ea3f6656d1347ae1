// server/routes_sync.cpp: the record protocol. GET /api/sync?shop=S&since=N
// answers the records changed after sequence N, in sequence order, paged
// (`limit`, at most 2000), with the sequence to ask from next and the shop's
// latest (`head`); a role sees only the collections it may read. POST
// /api/sync applies a batch of changes once per idempotency key, each judged
// alone by the records' rules (core/records.h); a change based on a sequence
// (`base_seq`) is a conflict when its record changed after it. POST
// /api/counters/reserve issues a block of document numbers to one device,
// so two tills never print the same number, even offline.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/access_policy.h"
#include "core/collections.h"
#include "core/document_numbers.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/record_store.h"
#include "server/routes.h"
#include "server/sales_register.h"
#include "server/supplier_access.h"

namespace {

constexpr int changesPageLimit = 2000;
constexpr std::size_t batchLimit = 5000;
constexpr std::size_t recordIdLimit = 300;
constexpr std::int64_t blockLimit = 1000;

// The signed-in caller of the shop the body names, or nothing after answering.
std::optional<Caller> admitBody(Store& store, const httplib::Request& req, httplib::Response& res, const json& body) {
  if (!body.is_object()) {
    replyError(res, 400, "Send a JSON object.");
    return std::nullopt;
  }
  std::string shop = text(body, "shop");
  if (!isShopId(shop)) {
    replyError(res, 400, "Name the shop: the shop is missing or not a shop identifier.");
    return std::nullopt;
  }
  auto caller = requireSession(store, req, res);
  if (caller && caller->shop != shop) {
    replyError(res, 403, "This session belongs to another shop.");
    return std::nullopt;
  }
  return caller;
}

std::optional<ChangeOp> opNamed(const std::string& name) {
  if (name == "add") return ChangeOp::Add;
  if (name == "put") return ChangeOp::Put;
  if (name == "delete") return ChangeOp::Delete;
  if (name == "stock") return ChangeOp::Stock;
  return std::nullopt;
}

// The batch's changes, or the sentence refusing the whole batch.
Result<std::vector<RecordChange>> readChanges(const json& body) {
  auto list = body.find("changes");
  if (list == body.end() || !list->is_array()) return Error{"Send the changes as a list."};
  if (list->size() > batchLimit)
    return Error{"A batch holds at most " + std::to_string(batchLimit) + " changes; send the rest in another."};
  std::vector<RecordChange> changes;
  for (const json& item : *list) {
    if (!item.is_object()) return Error{"Each change must be a JSON object."};
    auto op = opNamed(text(item, "op"));
    if (!op) return Error{"A change's op must be add, put, delete or stock."};
    RecordChange change{text(item, "collection"), text(item, "id"), *op, item.value("body", json()), 0, 0};
    if (change.id.empty() || change.id.size() > recordIdLimit)
      return Error{"A change must name its record (at most " + std::to_string(recordIdLimit) + " characters)."};
    if (item.contains("base_version") && !item["base_version"].is_number_integer())
      return Error{"A change's base_version must be a whole number."};
    change.baseVersion = item.value("base_version", std::int64_t{0});
    if (item.contains("base_seq") && (!item["base_seq"].is_number_integer() || item["base_seq"].get<std::int64_t>() < 0))
      return Error{"A change's base_seq must be a sequence number."};
    change.baseSeq = item.value("base_seq", std::int64_t{0});
    if (*op == ChangeOp::Stock) {
      if (!item.contains("quantity") || !item["quantity"].is_number())
        return Error{"A stock change must carry its quantity."};
      change.quantity = item["quantity"].get<double>();
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Apply: return "applied";
    case Verdict::Unchanged: return "unchanged";
    case Verdict::Refused: return "refused";
    case Verdict::Conflict: return "conflict";
  }
  return "refused";
}

json rowJson(const RecordRow& row) {
  json change = {{"collection", row.collection}, {"id", row.id}, {"version", row.record.version}, {"seq", row.record.seq}};
  if (row.record.deleted) {
    change["deleted"] = true;
  } else {
    change["body"] = row.record.body;
  }
  return change;
}

void getChanges(Store& store, const httplib::Request& req, httplib::Response& res) {
  std::string sinceText = req.get_param_value("since");
  if (sinceText.size() > 18 || sinceText.find_first_not_of("0123456789") != std::string::npos)
    return replyError(res, 400, "The since parameter must be a sequence number.");
  auto caller = requireSession(store, req, res);
  if (!caller) return;
  if (!req.has_param("shop")) return replyError(res, 400, "Name the shop: the shop parameter is missing.");
  std::string limitText = req.get_param_value("limit");
  if (limitText.size() > 4 || limitText.find_first_not_of("0123456789") != std::string::npos)
    return replyError(res, 400, "The limit parameter must be a number of changes.");
  int limit = limitText.empty() ? changesPageLimit : std::min(std::stoi(limitText), changesPageLimit);
  std::int64_t since = sinceText.empty() ? 0 : std::stoll(sinceText);
  // Read before the page: a change meanwhile is then in the next pull, never skipped.
  std::int64_t head = shopSequence(store, caller->shop);
  auto page = changesSince(store, caller->shop, since, limit, [&caller](const std::string& collection) {
    return roleCanReadKey(caller->role, "tavoni:" + collection);
  });
  auto filter = supplierReadFilter(store, caller->shop, caller->role, caller->username);
  json changes = json::array();
  for (const RecordRow& row : page.rows)
    if (!filter || filter->allows(row.collection, row.id, row.record.body)) changes.push_back(rowJson(row));
  replyJson(res, {{"changes", std::move(changes)}, {"next", page.next}, {"more", page.more}, {"head", head}});
}

void postChanges(Store& store, const httplib::Request& req, httplib::Response& res) {
  json body = parseJson(req.body);
  auto caller = admitBody(store, req, res, body);
  if (!caller) return;
  std::string key = text(body, "idempotency_key");
  if (key.empty() || key.size() > idempotencyKeyLimit)
    return replyError(res, 400, "A batch needs an idempotency key of at most 128 characters.");
  auto changes = readChanges(body);
  if (!changes) return replyError(res, 400, changes.error().message);
  // A change the role may not make is refused alone; the rules judge the rest.
  std::vector<RecordChange> allowed;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < changes->size(); ++i) {
    if (roleCanWriteKey(caller->role, "tavoni:" + (*changes)[i].collection)) {
      allowed.push_back((*changes)[i]);
      allowed.back().author = caller->username;
      positions.push_back(i);
    }
  }
  auto reply = applyBatchOnce(store, caller->shop, key, caller->role, allowed,
                              [&](const std::vector<ChangeOutcome>& outcomes) {
                                json results = json::array();
                                for (std::size_t i = 0, next = 0; i < changes->size(); ++i) {
                                  const RecordChange& change = (*changes)[i];
                                  json result = {{"collection", change.collection}, {"id", change.id}};
                                  if (next < positions.size() && positions[next] == i) {
                                    const ChangeOutcome& outcome = outcomes[next++];
                                    result["status"] = verdictName(outcome.verdict);
                                    result["version"] = outcome.version;
                                    result["seq"] = outcome.seq;
                                    if (outcome.verdict == Verdict::Refused) result["reason"] = outcome.reason;
                                    if (outcome.verdict == Verdict::Conflict) result["current"] = outcome.current;
                                  } else {
                                    result["status"] = "refused";
                                    result["reason"] = "Your role may not change this collection.";
                                  }
                                  results.push_back(std::move(result));
                                }
                                return json{{"ok", true}, {"results", std::move(results)}}.dump();
                              });
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(reply, "application/json");
}

// The collections whose record ids a counter issues.
const std::map<std::string, std::string>& idCounters() {
  static const std::map<std::string, std::string> counters = {{"nextProductId", "products"},
                                                              {"nextCustomerId", "customers"},
                                                              {"nextCustomerPaymentId", "customerPayments"},
                                                              {"nextSupplierId", "suppliers"},
                                                              {"nextSupplierPaymentId", "supplierPayments"}};
  return counters;
}

// Who may take numbers of a counter: invoice numbers are the tills', record
// ids are for a role that writes their collection, any other counter is for
// a role that writes the settings.
bool mayReserve(const Caller& caller, const std::string& counter) {
  if (counter == "nextInvoice") return roleSells(caller.role);
  if (auto ids = idCounters().find(counter); ids != idCounters().end())
    return roleCanWriteKey(caller.role, "tavoni:" + ids->second);
  if (const DocumentCounter* numbered = findDocumentCounter(counter))
    return roleCanWriteKey(caller.role, "tavoni:" + std::string(numbered->collection));
  return roleCanWriteKey(caller.role, "tavoni:settings");
}

// Where a counter's first block starts: invoices at 1001; record ids past
// every id their collection holds (a removed product's id too: its identity
// stays taken, and it is remembered in the settings; a removed customer's is
// below the settings' own counter); document numbers past every number
// stored and the settings' counter; others at 1.
std::int64_t counterFloor(Store& store, const std::string& shop, const std::string& counter) {
  if (counter == "nextInvoice") return 1001;
  if (const DocumentCounter* numbered = findDocumentCounter(counter)) {
    json records = json::array(), settings = json::object();
    // A list of an object of lists (the procurement documents) is its "d:{list}/" records.
    std::string listPrefix = "d:" + std::string(numbered->list) + "/";
    for (const RecordRow& row : readCollection(store, shop, std::string(numbered->collection)))
      if (numbered->list.empty() || row.id.starts_with(listPrefix)) records.push_back(row.record.body);
    for (const RecordRow& row : readCollection(store, shop, "settings"))
      if (row.id == "m:" + counter) settings[counter] = row.record.body;
    return std::max<std::int64_t>(highestDocumentNumber(records, *numbered) + 1, counterValue(settings, counter));
  }
  auto ids = idCounters().find(counter);
  if (ids == idCounters().end()) return 1;
  if (counter != "nextProductId") return highestRecordId(store, shop, ids->second) + 1;
  return highestProductId(store, shop) + 1;
}

void reserveCounter(Store& store, const httplib::Request& req, httplib::Response& res) {
  json body = parseJson(req.body);
  auto caller = admitBody(store, req, res, body);
  if (!caller) return;
  std::string counter = text(body, "counter"), device = text(body, "device_id");
  bool counterName = counter.size() > 4 && counter.size() <= 40 && counter.starts_with("next") &&
                     std::all_of(counter.begin(), counter.end(), [](char c) { return std::isalpha((unsigned char)c); });
  if (!counterName) return replyError(res, 400, "Name the counter (such as nextInvoice).");
  if (device.empty() || device.size() > 128) return replyError(res, 400, "Name this device (at most 128 characters).");
  double size = num(body, "block_size");
  if (size < 1 || size > blockLimit || std::floor(size) != size)
    return replyError(res, 400, "A block holds 1 to " + std::to_string(blockLimit) + " numbers.");
  if (!mayReserve(*caller, counter)) return replyError(res, 403, "Your role may not take numbers of this counter.");
  std::int64_t first =
      reserveCounterBlock(store, caller->shop, counter, device, std::int64_t(size), counterFloor(store, caller->shop, counter));
  replyJson(res, {{"ok", true}, {"first", first}, {"last", first + std::int64_t(size) - 1}});
}

}  // namespace

void registerSyncRoutes(httplib::Server& server, Store& store) {
  server.Get("/api/sync", [&store](const httplib::Request& req, httplib::Response& res) { getChanges(store, req, res); });
  server.Post("/api/sync",
              [&store](const httplib::Request& req, httplib::Response& res) { postChanges(store, req, res); });
  refuseOtherMethods(server, "/api/sync", {"GET", "POST"});
  server.Post("/api/counters/reserve",
              [&store](const httplib::Request& req, httplib::Response& res) { reserveCounter(store, req, res); });
  refuseOtherMethods(server, "/api/counters/reserve", {"POST"});
}
