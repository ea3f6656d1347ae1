// server/invoice_match.cpp: see invoice_match.h. The order's notes and
// invoices, an invoice's entry and its bill are found through indexes made
// for them (server/migrations.cpp), so a match costs the same in a shop with
// years of journal as in a new one.
#include "server/invoice_match.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "catalogue/products.h"
#include "core/access_policy.h"
#include "core/records.h"
#include "procurement/invoices.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// Matches one stored supplier invoice against its order and the goods received, and posts it to
// the books when it matches. runInvoiceMatch first answers a repeated key from the kept reply;
// otherwise it gathers the order's documents, works out the quantities still open to invoice, runs
// the match and collects the resulting changes in one list. That list is applied and the reply
// kept before the single commit, so the changes and the kept answer are stored together. The
// helpers run under the lock and transaction it holds.
struct OrderDocuments {
  json grns = json::array(), invoices = json::array();
};

// The order's goods received notes and supplier invoices, in the order
// they were added. Sorted here: asked to sort, SQLite walks every
// procurement record in order instead of using the order's index.
OrderDocuments documentsOfOrder(Store& store, const std::string& shop, const std::string& poId) {
  // The CAST lets a poId stored as the number 7 and one stored as the text "7" both match. It and
  // the literal collection name must stay as in the index records_procurement_order, or SQLite
  // cannot use that index.
  auto statement = prepare(store,
                           "SELECT position, record_id, body FROM records WHERE shop_id = ?1 "
                           "AND collection = 'procurement' AND CAST(json_extract(body, '$.poId') AS TEXT) = ?2");
  bindText(statement.get(), 1, shop);
  bindText(statement.get(), 2, poId);
  std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
  while (stepRow(store, statement.get()))
    rows.emplace_back(sqlite3_column_int64(statement.get(), 0), textColumn(statement.get(), 1).value_or(""),
                      textColumn(statement.get(), 2).value_or(""));
  std::sort(rows.begin(), rows.end());
  OrderDocuments documents;
  for (const auto& [position, recordId, text] : rows) {
    json body = parseJson(text);
    if (!body.is_object()) continue;
    if (recordId.starts_with("d:grns/")) documents.grns.push_back(std::move(body));
    else if (recordId.starts_with("d:invoices/")) documents.invoices.push_back(std::move(body));
  }
  return documents;
}

// Whether a record of `collection` (the journal: a matched-invoice entry)
// names the invoice.
bool invoiceLinked(Store& store, const std::string& shop, const char* collection, const std::string& invoiceId) {
  // Two whole statements, since a bound collection name would not show SQLite that the partial
  // index applies. Any name but "journal" asks the supplier bills.
  const char* sql =
      std::string_view(collection) == "journal"
          ? "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = 'journal' "
            "AND CAST(json_extract(body, '$.invoiceId') AS TEXT) = ?2 "
            "AND json_extract(body, '$.event') = 'SUPPLIER_INVOICE_MATCHED' LIMIT 1"
          : "SELECT 1 FROM records WHERE shop_id = ?1 AND collection = 'supplierBills' "
            "AND CAST(json_extract(body, '$.invoiceId') AS TEXT) = ?2 LIMIT 1";
  auto statement = prepare(store, sql);
  bindText(statement.get(), 1, shop);
  bindText(statement.get(), 2, invoiceId);
  return stepRow(store, statement.get());
}

// The invoice's own flag is read first, so the journal is queried only when the flag does not
// settle it.
bool posted(Store& store, const std::string& shop, const json& invoice) {
  return invoicePosted(invoice) || invoiceLinked(store, shop, "journal", keyText(field(invoice, "id")));
}

// A missing or deleted setting leaves the object empty, and priceTolerance then decides without a
// stored value.
double shopTolerance(Store& store, const std::string& shop) {
  json settings = json::object();
  if (auto stored = findRecordLocked(store, shop, "settings", "m:purchasePriceTolerance"); stored && !stored->deleted)
    settings["purchasePriceTolerance"] = stored->body;
  return priceTolerance(settings);
}

void keep(Store& store, const InvoiceMatchCall& call, const std::string& payload, const json& reply,
          const std::string& at) {
  auto insert = prepare(store,
                        "INSERT INTO invoice_matches (shop_id, idempotency_key, invoice_id, payload, reply, username, "
                        "recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  const std::string replyText = reply.dump();  // bound, not copied: must outlive the insert
  bindText(insert.get(), 1, call.shop);
  bindText(insert.get(), 2, call.key);
  bindText(insert.get(), 3, call.invoiceId);
  bindText(insert.get(), 4, payload);
  bindText(insert.get(), 5, replyText);
  bindText(insert.get(), 6, call.username);
  bindText(insert.get(), 7, at);
  execute(store, insert.get());
}

}  // namespace

// A refusal returns before keep and commit, so it is not remembered: a retry under the same key is
// decided afresh.
InvoiceMatchAnswer runInvoiceMatch(Store& store, const InvoiceMatchCall& call) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // For invoice "12" this is {"invoice":"12"}. Kept rows are compared with it as text, so a change
  // of its shape would refuse retries of keys already used.
  const std::string payload = json{{"invoice", call.invoiceId}}.dump();
  auto existing = prepare(store, "SELECT payload, reply FROM invoice_matches WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, call.shop);
  bindText(existing.get(), 2, call.key);
  // Looked up before the invoice is read, so a retry gets the first answer even if the invoice has
  // changed since.
  if (stepRow(store, existing.get())) {
    if (textColumn(existing.get(), 0) != payload)
      return {nullptr, InvoiceMatchRefusal{409, "This match key was already used for another supplier invoice."}};
    return {parseJson(textColumn(existing.get(), 1).value_or("")), std::nullopt};
  }

  const std::string invoiceRecord = "d:invoices/" + idIdentity(json(call.invoiceId));
  auto stored = findRecordLocked(store, call.shop, "procurement", invoiceRecord);
  if (!stored || stored->deleted || !stored->body.is_object())
    return {nullptr, InvoiceMatchRefusal{404, "Supplier invoice not found."}};
  // A copy: stored->body must stay as read for the posted check below.
  json invoice = stored->body;
  const std::string poId = keyText(field(invoice, "poId"));
  std::optional<StoredRecord> order;
  if (!poId.empty()) order = findRecordLocked(store, call.shop, "procurement", "d:purchaseOrders/" + idIdentity(json(poId)));
  // Points into order, which must outlive it. Null when the invoice names no order or the order is
  // absent, deleted or not an object; nothing is posted then.
  const json* orderBody = order && !order->deleted && order->body.is_object() ? &order->body : nullptr;

  OrderDocuments documents = poId.empty() ? OrderDocuments{} : documentsOfOrder(store, call.shop, poId);
  // An invoice whose entry the journal holds counts as posted, whatever it says.
  for (json& other : documents.invoices)
    if (posted(store, call.shop, other)) other["accountingPosted"] = true;
  OpenQuantities open =
      openToInvoice(acceptedGrnLinesForPO(documents.grns, field(invoice, "poId")), documents.invoices,
                    field(invoice, "poId"), call.invoiceId);
  MatchOutcome outcome = runThreeWayMatch(invoice, orderBody, open, shopTolerance(store, call.shop));
  invoice["matchStatus"] = outcome.status;
  invoice["status"] = outcome.status;
  invoice["matchReason"] = outcome.reason;

  const std::string now = isoUtcNow();
  std::vector<RecordChange> changes;
  std::string postingRefusal;
  // An invoice already posted can be matched again, but then only its match state is stored and no
  // second entry is made.
  if (outcome.status == "MATCHED" && orderBody && !posted(store, call.shop, stored->body)) {
    auto posting = postMatchedInvoiceAccounting(invoice, *orderBody, documents.grns, {now, randomIdentifier()});
    if (!posting) {
      // This does not end the run: the match state is still stored, and the reply says posted
      // false and gives the reason.
      postingRefusal = posting.error().message;
    } else {
      invoice = std::move(posting->invoice);
      changes.push_back({"journal", idIdentity(posting->entry["id"]), ChangeOp::Add, posting->entry, 0, 0, 0, {}});
      if (!invoiceLinked(store, call.shop, "supplierBills", call.invoiceId)) {
        const char* counter = "nextSupplierBillId";
        // Until the counter has issued a number, bills already stored set the floor: with 41 as
        // the highest id, it is 42. Afterwards the counter itself keeps count and 1 is enough.
        std::int64_t floor = counterIssuedLocked(store, call.shop, counter)
                                 ? 1
                                 : highestRecordIdLocked(store, call.shop, "supplierBills") + 1;
        std::int64_t billId = reserveCounterBlockLocked(store, call.shop, counter, "server", 1, floor);
        posting->bill["id"] = billId;
        changes.push_back({"supplierBills", idIdentity(json(billId)), ChangeOp::Add, posting->bill, 0, 0, 0, {}});
      }
    }
  }
  // Added last because posting may have replaced invoice, but placed first so that it is applied
  // ahead of the entry and the bill. It carries the version read above.
  changes.insert(changes.begin(), {"procurement", invoiceRecord, ChangeOp::Put, invoice, stored->version, 0, 0, {}});
  // The server's own changes (no author): only they may post the entry and add the bill.
  for (const ChangeOutcome& result : applyChangesLocked(store, call.shop, "Admin", changes))
    if (result.verdict == Verdict::Refused || result.verdict == Verdict::Conflict)
      return {nullptr, InvoiceMatchRefusal{409, "The invoice could not be matched: " +
                                                    (result.reason.empty() ? std::string("it changed meanwhile.")
                                                                           : result.reason)}};

  json records = json::array();
  for (const RecordChange& change : changes)
    if (roleCanReadKey(call.role, change.collection)) records.push_back(changeAsRecord(change));
  // The invoice's own change is always in the list, so one change means nothing was posted; two
  // (entry) or three (entry and bill) mean it was.
  json reply = {{"ok", true},
                {"invoiceId", call.invoiceId},
                {"matchStatus", outcome.status},
                {"matchReason", outcome.reason},
                {"posted", changes.size() > 1},
                {"records", std::move(records)}};
  if (!postingRefusal.empty()) reply["postingRefusal"] = postingRefusal;
  // Must come before the commit, and before reply is moved into the answer.
  keep(store, call, payload, reply, now);
  transaction.commit();
  return {std::move(reply), std::nullopt};
}
