// server/mpesa_store.cpp: the SQLite side of mpesa_store.h. A live prompt
// per sale key is the partial unique index mpesa_prompts_live_key; every
// change of a prompt's state is one conditional UPDATE on status =
// 'pending', so of a callback and a status query racing, one changes it and
// the other changes nothing.
#include "server/mpesa_store.h"

#include <array>

#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// The trailing space lets findMpesaPrompt and findMpesaPromptByCallback append their WHERE clause
// directly. promptRow reads these columns by position, so their order is a contract with it. The
// three coalesced columns are not set when the row is inserted and read as empty text until a
// later change fills them.
constexpr const char* promptColumns =
    "SELECT shop_id, coalesce(checkout_request_id, ''), idempotency_key, payload, username, role, status, "
    "coalesce(mpesa_receipt, ''), coalesce(result_desc, ''), pushed_at_ms, amount_charged FROM mpesa_prompts ";

std::optional<MpesaPrompt> promptRow(Store& store, sqlite3_stmt* statement) {
  if (!stepRow(store, statement)) return std::nullopt;
  MpesaPrompt prompt;
  // Listed in the order of columns 0 to 8 of promptColumns. A column added or moved there must be
  // added or moved here, and the positions 9 and 10 below shifted with it.
  std::string* fields[] = {&prompt.shop,     &prompt.checkoutRequestId, &prompt.idempotencyKey,
                           &prompt.payload,  &prompt.username,          &prompt.role,
                           &prompt.status,   &prompt.receipt,           &prompt.resultDesc};
  for (int column = 0; column < 9; ++column) *fields[column] = textColumn(statement, column).value_or("");
  prompt.pushedAtMs = sqlite3_column_int64(statement, 9);
  prompt.amountCharged = sqlite3_column_int64(statement, 10);
  return prompt;
}

}  // namespace

// The conflict on shop_id turns a second save into an update of the same row, so a shop has at
// most one configuration. A column left out of the update list would keep its old value on that
// second save.
void saveMpesaConfig(Store& store, const std::string& shopId, const SealedMpesaConfig& config, const std::string& at) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "INSERT INTO mpesa_config (shop_id, environment, shortcode, transaction_type, consumer_key, "
                           "consumer_secret, passkey, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                           "ON CONFLICT (shop_id) DO UPDATE SET environment = excluded.environment, "
                           "shortcode = excluded.shortcode, transaction_type = excluded.transaction_type, "
                           "consumer_key = excluded.consumer_key, consumer_secret = excluded.consumer_secret, "
                           "passkey = excluded.passkey, updated_at = excluded.updated_at");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, config.environment);
  bindText(statement.get(), 3, config.shortcode);
  bindText(statement.get(), 4, config.transactionType);
  bindText(statement.get(), 5, config.consumerKey);
  // Sealed values are a random nonce followed by ciphertext and can hold arbitrary bytes, so they
  // are stored as blobs, and findMpesaConfig reads them back as blobs.
  bindBlob(statement.get(), 6, config.sealedConsumerSecret);
  bindBlob(statement.get(), 7, config.sealedPasskey);
  bindText(statement.get(), 8, at);
  execute(store, statement.get());
}

std::optional<SealedMpesaConfig> findMpesaConfig(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT environment, shortcode, transaction_type, consumer_key, consumer_secret, passkey "
                           "FROM mpesa_config WHERE shop_id = ?1");
  bindText(statement.get(), 1, shopId);
  if (!stepRow(store, statement.get())) return std::nullopt;
  // The members are filled by position, so the SELECT must keep the order in which
  // SealedMpesaConfig declares them.
  return SealedMpesaConfig{textColumn(statement.get(), 0).value_or(""), textColumn(statement.get(), 1).value_or(""),
                           textColumn(statement.get(), 2).value_or(""), textColumn(statement.get(), 3).value_or(""),
                           blobColumn(statement.get(), 4), blobColumn(statement.get(), 5)};
}

// The insert itself decides whether the sale key is free, so two requests with one key cannot both
// pass a check and then both insert. A key in sale_register selects no row, and a key held by a
// pending or completed prompt hits the conflict; both end as zero rows. A key whose last prompt
// failed or was cancelled can be reserved again, since neither status is in the conflict's list.
std::optional<std::int64_t> reserveMpesaPrompt(Store& store, const NewMpesaPrompt& prompt) {
  auto callbackHash = sha256Hex(prompt.callbackSecret);
  std::lock_guard lock(store.mutex);
  // SQLite needs the WHERE in the conflict target to match this clause to the partial unique
  // index. The insert names neither status nor CheckoutRequestID: the first comes from the table's
  // default, the second from attachCheckoutRequest.
  auto statement = prepare(store,
                           "INSERT INTO mpesa_prompts (shop_id, idempotency_key, payload, username, role, phone, "
                           "amount_charged, callback_hash, pushed_at_ms) "
                           "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 WHERE NOT EXISTS (SELECT 1 FROM sale_register "
                           "WHERE shop_id = ?1 AND idempotency_key = ?2) "
                           "ON CONFLICT (shop_id, idempotency_key) WHERE status IN ('pending', 'completed') DO NOTHING");
  bindText(statement.get(), 1, prompt.shop);
  bindText(statement.get(), 2, prompt.idempotencyKey);
  bindText(statement.get(), 3, prompt.payload);
  bindText(statement.get(), 4, prompt.username);
  bindText(statement.get(), 5, prompt.role);
  bindText(statement.get(), 6, prompt.phone);
  sqlite3_bind_int64(statement.get(), 7, prompt.amountCharged);
  bindText(statement.get(), 8, callbackHash);
  sqlite3_bind_int64(statement.get(), 9, prompt.pushedAtMs);
  if (execute(store, statement.get()) == 0) return std::nullopt;
  // SQLite keeps the last row number per connection, so it is read while the mutex still holds off
  // other inserts.
  return sqlite3_last_insert_rowid(store.db);
}

// Addressed by the row number from reserveMpesaPrompt, since the CheckoutRequestID is not known
// until the push is answered. Until this runs, lookups by CheckoutRequestID cannot match the
// prompt, but findMpesaPromptByCallback can, and then gives an empty checkoutRequestId.
void attachCheckoutRequest(Store& store, std::int64_t promptId, const std::string& checkoutRequestId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "UPDATE mpesa_prompts SET checkout_request_id = ?2 WHERE id = ?1");
  sqlite3_bind_int64(statement.get(), 1, promptId);
  bindText(statement.get(), 2, checkoutRequestId);
  execute(store, statement.get());
}

// Deleting the row frees its sale key, so the same sale can be prompted again at once. The status
// is not looked at: the caller must know that this prompt never went out.
void dropMpesaPrompt(Store& store, std::int64_t promptId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "DELETE FROM mpesa_prompts WHERE id = ?1");
  sqlite3_bind_int64(statement.get(), 1, promptId);
  execute(store, statement.get());
}

std::optional<MpesaPrompt> findMpesaPrompt(Store& store, const std::string& checkoutRequestId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, (std::string(promptColumns) + "WHERE checkout_request_id = ?1").c_str());
  bindText(statement.get(), 1, checkoutRequestId);
  return promptRow(store, statement.get());
}

// The secret is matched by its hash, the form reserveMpesaPrompt stored. The status is not part of
// the condition, so the caller must look at it before acting.
std::optional<MpesaPrompt> findMpesaPromptByCallback(Store& store, const std::string& callbackSecret) {
  auto callbackHash = sha256Hex(callbackSecret);
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, (std::string(promptColumns) + "WHERE callback_hash = ?1").c_str());
  bindText(statement.get(), 1, callbackHash);
  return promptRow(store, statement.get());
}

// With nowMs 100000, pushedBeforeMs 90000 and queriedBeforeMs 95000, a prompt pushed at 80000 and
// not yet queried is claimed and marked 100000. A second call at 101000 with queriedBeforeMs 96000
// finds 100000 above its bound, changes no row and returns false.
bool claimMpesaQuery(Store& store, const std::string& checkoutRequestId, std::int64_t nowMs,
                     std::int64_t pushedBeforeMs, std::int64_t queriedBeforeMs) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "UPDATE mpesa_prompts SET queried_at_ms = ?2 WHERE checkout_request_id = ?1 "
                           "AND status = 'pending' AND pushed_at_ms <= ?3 "
                           "AND (queried_at_ms IS NULL OR queried_at_ms <= ?4)");
  bindText(statement.get(), 1, checkoutRequestId);
  sqlite3_bind_int64(statement.get(), 2, nowMs);
  sqlite3_bind_int64(statement.get(), 3, pushedBeforeMs);
  sqlite3_bind_int64(statement.get(), 4, queriedBeforeMs);
  return execute(store, statement.get()) > 0;
}

bool failMpesaPrompt(Store& store, const std::string& checkoutRequestId, const std::string& resultDesc) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "UPDATE mpesa_prompts SET status = 'failed', result_desc = ?2 "
                           "WHERE checkout_request_id = ?1 AND status = 'pending'");
  bindText(statement.get(), 1, checkoutRequestId);
  bindText(statement.get(), 2, resultDesc);
  return execute(store, statement.get()) > 0;
}

// The status change comes first and acts as the gate: a caller that finds the prompt no longer
// pending leaves before registerSaleLocked. Callers must tell three outcomes apart: an error when
// the sale is refused, a success holding nothing when the prompt had already moved on, and a
// success holding the sale.
Result<std::optional<RegisteredSale>> completeMpesaPrompt(Store& store, const std::string& checkoutRequestId,
                                                          const std::string& receipt, const std::string& resultDesc,
                                                          const SaleEntry& sale, const SaleApplication& apply) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto statement = prepare(store,
                           "UPDATE mpesa_prompts SET status = 'completed', mpesa_receipt = ?2, result_desc = ?3 "
                           "WHERE checkout_request_id = ?1 AND status = 'pending'");
  bindText(statement.get(), 1, checkoutRequestId);
  bindText(statement.get(), 2, receipt);
  bindText(statement.get(), 3, resultDesc);
  if (execute(store, statement.get()) == 0) return std::optional<RegisteredSale>();
  auto registered = registerSaleLocked(store, sale, apply);
  // Returning before the commit also gives up the move to completed, so the prompt is still
  // pending afterwards.
  if (!registered) return registered.error();
  transaction.commit();
  return std::optional<RegisteredSale>(*registered);
}

// The unique index does not cover 'cancelled', so the cashier can start another prompt for the
// same sale. The old one may still be paid on the phone, which is what recordLatePayment is for.
bool cancelMpesaPrompt(Store& store, const std::string& checkoutRequestId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "UPDATE mpesa_prompts SET status = 'cancelled' "
                           "WHERE checkout_request_id = ?1 AND status = 'pending'");
  bindText(statement.get(), 1, checkoutRequestId);
  return execute(store, statement.get()) > 0;
}

namespace {

// Moves a prompt from `from` to `to` with the two assignments (?3, ?4), and writes
// its journal entry in the same transaction; false when it was not in `from`.
bool movePromptWithEntry(Store& store, const std::string& shopId, const std::string& checkoutRequestId,
                         const char* from, const char* to, const char* assignments,
                         const std::array<std::string, 2>& values, const json& entry) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  // `assignments` is spliced into the SQL, so it must be constant text beginning with a comma, as
  // in both callers; the values themselves are bound. For recordLatePayment the result starts "SET
  // status = ?5, mpesa_receipt = ?3, paid_at = ?4".
  auto sql = std::string("UPDATE mpesa_prompts SET status = ?5") + assignments +
             " WHERE shop_id = ?1 AND checkout_request_id = ?2 AND status = ?6";
  auto statement = prepare(store, sql.c_str());
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, checkoutRequestId);
  bindText(statement.get(), 3, values[0]);
  bindText(statement.get(), 4, values[1]);
  bindText(statement.get(), 5, to);
  bindText(statement.get(), 6, from);
  if (execute(store, statement.get()) == 0) return false;
  RecordChange change{"journal", idIdentity(entry["id"]), ChangeOp::Add, entry, 0, 0};
  // A refused entry throws instead of returning false, because false already means that the prompt
  // was not in `from`. The exception leaves before the commit, so the status cannot move without
  // its journal entry.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, shopId, "Admin", {change}))
    if (outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict)
      throw StoreFailure("the journal entry of M-Pesa prompt " + checkoutRequestId + " was refused: " + outcome.reason);
  transaction.commit();
  return true;
}

}  // namespace

bool recordLatePayment(Store& store, const std::string& shopId, const std::string& checkoutRequestId,
                       const std::string& receipt, const std::string& paidAt, const json& entry) {
  // A repeated call finds the prompt in refund_due, not cancelled, and returns false, so a payment
  // reported twice is posted once.
  return movePromptWithEntry(store, shopId, checkoutRequestId, "cancelled", "refund_due",
                             ", mpesa_receipt = ?3, paid_at = ?4", {receipt, paidAt}, entry);
}

bool markLatePaymentRefunded(Store& store, const std::string& shopId, const std::string& checkoutRequestId,
                             const std::string& by, const std::string& at, const json& entry) {
  return movePromptWithEntry(store, shopId, checkoutRequestId, "refund_due", "refunded",
                             ", refunded_by = ?3, refunded_at = ?4", {by, at}, entry);
}

std::vector<LatePayment> listLatePayments(Store& store, const std::string& shopId, int limit) {
  std::lock_guard lock(store.mutex);
  // The comparison `status = 'refunded'` is 0 for refund_due and 1 for refunded, which puts money
  // still owed first. paid_at is compared as stored, so the moments must share one format that
  // sorts by time. SQLite takes a negative limit as no limit.
  auto statement = prepare(store,
                           "SELECT checkout_request_id, coalesce(mpesa_receipt, ''), phone, amount_charged, username, "
                           "status, coalesce(paid_at, ''), coalesce(refunded_at, ''), coalesce(refunded_by, '') "
                           "FROM mpesa_prompts WHERE shop_id = ?1 AND status IN ('refund_due', 'refunded') "
                           "ORDER BY status = 'refunded', paid_at DESC LIMIT ?2");
  bindText(statement.get(), 1, shopId);
  sqlite3_bind_int(statement.get(), 2, limit);
  std::vector<LatePayment> payments;
  while (stepRow(store, statement.get())) {
    LatePayment payment;
    payment.checkoutRequestId = textColumn(statement.get(), 0).value_or("");
    payment.receipt = textColumn(statement.get(), 1).value_or("");
    payment.phone = textColumn(statement.get(), 2).value_or("");
    payment.amount = sqlite3_column_int64(statement.get(), 3);
    payment.cashier = textColumn(statement.get(), 4).value_or("");
    payment.status = textColumn(statement.get(), 5).value_or("");
    payment.paidAt = textColumn(statement.get(), 6).value_or("");
    payment.refundedAt = textColumn(statement.get(), 7).value_or("");
    payment.refundedBy = textColumn(statement.get(), 8).value_or("");
    payments.push_back(std::move(payment));
  }
  return payments;
}
