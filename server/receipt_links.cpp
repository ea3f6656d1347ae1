// server/receipt_links.cpp: publishReceipt and publishedReceipt (see
// receipt_links.h). The invoice check and the upsert run in one
// transaction with the store locked.
#include "server/receipt_links.h"

#include <algorithm>

#include <sodium.h>

#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

std::optional<std::string> publishReceipt(Store& store, const std::string& shopId, long long invoice,
                                          const std::string& payload, const std::string& publishedAt) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  json lines = invoiceLinesLocked(store, shopId, invoice);
  // At least one line must be something other than a return. An invoice with no lines, or with
  // returns only, gets no link.
  if (!std::any_of(lines.begin(), lines.end(), [](const json& line) { return text(line, "kind") != "return"; }))
    return std::nullopt;
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  // A token is drawn on every call, before it is known whether the invoice already has one: 16
  // random bytes, written as 32 hex digits.
  const std::string fresh = hex(raw, sizeof raw);
  // On a conflict the token column is not among the updated ones, so RETURNING gives back the
  // first token and the fresh one is dropped. Links already handed out therefore keep working and
  // show the new payload.
  auto upsert = prepare(store,
                        "INSERT INTO receipt_links (shop_id, invoice, token, payload, published_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (shop_id, invoice) DO UPDATE SET "
                        "payload = excluded.payload, published_at = excluded.published_at RETURNING token");
  bindText(upsert.get(), 1, shopId);
  sqlite3_bind_int64(upsert.get(), 2, invoice);
  bindText(upsert.get(), 3, fresh);
  bindText(upsert.get(), 4, payload);
  bindText(upsert.get(), 5, publishedAt);
  stepRow(store, upsert.get());
  std::string token = textColumn(upsert.get(), 0).value_or(fresh);
  // The statement is ended before the commit, since SQLite refuses to commit while a writing
  // statement is still in progress.
  upsert.reset();
  transaction.commit();
  return token;
}

std::optional<PublishedReceipt> publishedReceipt(Store& store, const std::string& token) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store, "SELECT shop_id, payload FROM receipt_links WHERE token = ?1");
  bindText(statement.get(), 1, token);
  if (!stepRow(store, statement.get())) return std::nullopt;
  return PublishedReceipt{textColumn(statement.get(), 0).value_or(""),
                          parseJson(textColumn(statement.get(), 1).value_or(""))};
}
