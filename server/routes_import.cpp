// server/routes_import.cpp: POST /api/onboarding/import/validate,
// …/duplicates, …/decisions and …/commit, the catalogue import. Each needs a
// session of the shop whose role may write the catalogue; bodies are JSON of
// at most 40 MB. A batch is reached only by the shop and user that validated
// it: any other caller's id is unknown (404). Row errors are an answer, not
// a failure (200 with `errors`). The rules live in catalogue/product_csv.h
// (rows) and server/product_import.h (batches, matching, commit).
#include <algorithm>
#include <set>
#include <variant>

#include "catalogue/product_csv.h"
#include "core/access_policy.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/product_import.h"
#include "server/record_store.h"
#include "server/routes.h"

namespace {

// 40u << 20 is 41,943,040 bytes; a body of exactly that size still passes, since only a larger one
// is refused.
constexpr std::size_t importBodyLimit = 40u << 20;
constexpr std::size_t batchIdLimit = 128;

// What a handler holds once every shared check has passed. Handlers take the shop, username and
// role from `caller`, never from `body`, so a request cannot name another shop's batch.
struct Admitted {
  Caller caller;
  json body;
};

// The caller and body, or nothing after answering 401, 403, 413 or 400.
std::optional<Admitted> admitImport(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  // An import writes stock movements beside the products, as POST /api/sync would.
  if (!roleCanWriteKey(caller->role, "products") || !roleCanWriteKey(caller->role, "stockLog")) {
    replyError(res, 403, "Your role may not import products.");
    return std::nullopt;
  }
  // Measured before parsing, so an oversized body costs no JSON work.
  if (req.body.size() > importBodyLimit) {
    replyError(res, 413, "The catalogue is too large to import at once; split the file and retry.");
    return std::nullopt;
  }
  json body = parseJson(req.body);
  // Text that is not JSON fails this test as well as a JSON list, number or null, so one answer
  // covers them all and handlers may look up fields freely.
  if (!body.is_object()) {
    replyError(res, 400, "Send a JSON object.");
    return std::nullopt;
  }
  return Admitted{*caller, std::move(body)};
}

// The cutoff for live batches: the negative offset gives the moment one importBatchLifetime ago.
// It is worked out anew at each call, so a batch can expire between two requests, or between two
// store calls of one request.
std::string expiredBefore() { return isoUtcAfter(-std::chrono::duration_cast<std::chrono::milliseconds>(importBatchLifetime)); }

// An id longer than 128 bytes becomes an empty string instead of getting an error of its own, so
// the long text never reaches the store.
std::string batchIdOf(const json& body) {
  std::string id = text(body, "batchId");
  return id.size() > batchIdLimit ? std::string() : id;
}

void replyNoBatch(httplib::Response& res) { replyError(res, 404, "This shop has no such import batch."); }

// The shop's products as they stand now, without deleted records and bodies that are not objects.
// Each body is moved out of its row, which is not used again.
json liveProducts(Store& store, const std::string& shop) {
  json products = json::array();
  for (RecordRow& row : readCollection(store, shop, "products"))
    if (!row.record.deleted && row.record.body.is_object()) products.push_back(std::move(row.record.body));
  return products;
}

// Checks the rows and stores a batch only when all of them pass; the other three routes then work
// from that batch's id, not from rows sent again.
void validate(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto admitted = admitImport(store, req, res);
  if (!admitted) return;
  if (text(admitted->body, "dataType") != "products") return replyError(res, 400, "Only products can be imported here.");
  const json& rows = field(admitted->body, "rows");
  if (!rows.is_array()) return replyError(res, 400, "Send the rows as a list.");
  // The 5,000 in the message is written out by hand, so it has to change together with
  // kImportRowLimit.
  if (rows.size() > kImportRowLimit)
    return replyError(res, 400, "This import is limited to 5,000 products per batch. Split the file and retry.");
  ImportValidation checked = validateImportRecords(rows);
  json errors = json::array();
  for (const ImportRowError& error : checked.errors)
    errors.push_back({{"row_number", error.row}, {"error_message", error.message}});
  // One bad row among ten is enough to withhold the batch, and so is a list that yields no rows at
  // all. In both cases `batchId` stays null in the reply.
  bool canCommit = checked.errors.empty() && !checked.rows.empty();
  json batchId = nullptr;
  if (canCommit)
    batchId = createImportBatch(store, admitted->caller.shop, admitted->caller.username, checked.rows, isoUtcNow(),
                                expiredBefore());
  replyJson(res, {{"ok", true},
                  {"errors", std::move(errors)},
                  {"canCommit", canCommit},
                  {"validRecords", checked.rows.size()},
                  {"batchId", batchId}});
}

// Changes nothing in the catalogue. The candidates are worked out against the current products at
// each call, so they may differ from an earlier answer; the saved decisions go along so that
// earlier choices can be shown again.
void duplicates(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto admitted = admitImport(store, req, res);
  if (!admitted) return;
  const Caller& caller = admitted->caller;
  auto batch = findImportBatch(store, caller.shop, caller.username, batchIdOf(admitted->body), expiredBefore());
  if (!batch) return replyNoBatch(res);
  json candidates = importCandidates(batch->rows, liveProducts(store, caller.shop));
  json saved = json::array();
  for (const auto& [row, action] : batch->decisions) saved.push_back({{"rowNumber", row}, {"action", action}});
  // Taken before `candidates` is moved into the reply.
  bool review = !candidates.empty();
  replyJson(res, {{"ok", true}, {"requiresReview", review}, {"candidates", std::move(candidates)},
                  {"savedDecisions", std::move(saved)}});
}

// The decisions of the body for rows of the batch, or the sentence refusing them.
Result<ImportDecisions> readDecisions(const json& body, const ImportBatch& batch) {
  const json& list = field(body, "decisions");
  if (!list.is_array()) return Error{"Send the decisions as a list."};
  // Counted on the raw list, so repeated rows count towards the limit too.
  if (list.size() > kImportRowLimit) return Error{"Send at most one decision per row."};
  // With batch rows 2, 3 and 5, a decision for row 4 is refused. The first bad entry ends the
  // reading with an error, so no part of such a list is saved.
  std::set<long long> rows;
  for (const ImportRow& row : batch.rows) rows.insert(row.row);
  ImportDecisions decisions;
  for (const json& decision : list) {
    long long row = decisionRow(decision);
    if (!rows.contains(row)) return Error{"Row " + std::to_string(row) + " is not in this import."};
    std::string action = text(decision, "action");
    // The comparison is exact, including upper and lower case.
    if (std::find(kImportActions.begin(), kImportActions.end(), action) == kImportActions.end())
      return Error{"Choose CREATE_NEW, MATCH_EXISTING or SKIP for row " + std::to_string(row) + "."};
    // A later decision for the same row replaces the earlier one: row 3 sent as SKIP and then
    // CREATE_NEW keeps CREATE_NEW and counts once in `saved`.
    decisions[row] = action;
  }
  return decisions;
}

void decisions(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto admitted = admitImport(store, req, res);
  if (!admitted) return;
  const Caller& caller = admitted->caller;
  std::string id = batchIdOf(admitted->body);
  auto batch = findImportBatch(store, caller.shop, caller.username, id, expiredBefore());
  if (!batch) return replyNoBatch(res);
  // Tested before the decisions are read, so a finished import answers 409 whatever the list
  // holds.
  if (batch->committed) return replyError(res, 409, "This import has already been saved.");
  auto chosen = readDecisions(admitted->body, *batch);
  if (!chosen) return replyError(res, 400, chosen.error().message);
  // The batch was found above but may have expired since; a failed save is therefore answered like
  // an unknown id.
  if (!saveImportDecisions(store, caller.shop, caller.username, id, *chosen, expiredBefore())) return replyNoBatch(res);
  replyJson(res, {{"ok", true}, {"saved", chosen->size()}});
}

// Unlike the other handlers it does not look the batch up first: commitImportBatch does the whole
// job, and its outcome alone picks the reply.
void commit(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto admitted = admitImport(store, req, res);
  if (!admitted) return;
  const Caller& caller = admitted->caller;
  ImportCommit outcome = commitImportBatch(store, caller.shop, caller.username, caller.role,
                                           batchIdOf(admitted->body), isoUtcNow(), expiredBefore());
  if (std::holds_alternative<ImportNotFound>(outcome)) return replyNoBatch(res);
  // This 409 carries the candidates, so the page can ask for the open choices without another
  // request; the refusal below carries only a sentence.
  if (auto* review = std::get_if<ImportReviewRequired>(&outcome))
    return replyJson(res,
                     {{"error", "Choose an action for every possible duplicate before importing."},
                      {"duplicateReviewRequired", true},
                      {"candidates", std::move(review->candidates)}},
                     409);
  if (auto* refused = std::get_if<ImportRefused>(&outcome)) return replyError(res, 409, refused->message);
  // Only the counts are left here. A new alternative in ImportCommit needs its own branch above,
  // or std::get throws.
  const ImportCounts& counts = std::get<ImportCounts>(outcome);
  replyJson(res, {{"ok", true}, {"counts", {{"added", counts.added}, {"updated", counts.updated}}}});
}

}  // namespace

void registerImportRoutes(httplib::Server& server, Store& store) {
  struct Route { const char* path; void (*handle)(Store&, const httplib::Request&, httplib::Response&); };
  for (const Route& route : {Route{"/api/onboarding/import/validate", validate},
                             Route{"/api/onboarding/import/duplicates", duplicates},
                             Route{"/api/onboarding/import/decisions", decisions},
                             Route{"/api/onboarding/import/commit", commit}}) {
    // Copied out because `route` refers to an entry of a list that is gone after the loop, while
    // the lambda lives as long as the server. `store` is captured by reference and must outlive
    // the server's handling of requests.
    auto handle = route.handle;
    server.Post(route.path, [&store, handle](const httplib::Request& req, httplib::Response& res) { handle(store, req, res); });
    refuseOtherMethods(server, route.path, {"POST"});
  }
}
