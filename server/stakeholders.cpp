// server/stakeholders.cpp: the invitation request's checks and the
// invitation store (see stakeholders.h). Each function that reads or changes
// states first marks the shop's overdue PENDING invitations EXPIRED inside
// the same transaction, so a list and a revocation never disagree about
// expiry.
#include "server/stakeholders.h"

#include <cmath>
#include <set>

#include <sodium.h>

#include "core/money.h"
#include "core/text.h"
#include "server/credentials.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// Counted in code points and applied to both the display name and the relationship label; the
// limit on the credit text below counts bytes.
constexpr std::size_t nameLimit = 120;
constexpr int creditTermsLimit = 3650;
constexpr std::size_t creditLimitTextLimit = 32;

// Times are compared as text, so `now` and the stored expiry must share one format whose text
// order is time order. An expiry equal to `now` counts as overdue. The caller holds the mutex and
// commits, and no audit row is written for an expiry.
void expireOverdueLocked(Store& store, const std::string& shopId, const std::string& now) {
  auto expire = prepare(store,
                        "UPDATE stakeholder_invitations SET status = 'EXPIRED' "
                        "WHERE shop_id = ?1 AND status = 'PENDING' AND expires_at <= ?2");
  bindText(expire.get(), 1, shopId);
  bindText(expire.get(), 2, now);
  execute(store, expire.get());
}

// Runs inside the caller's transaction, so the audit row and the change it describes are committed
// or rolled back together.
void auditLocked(Store& store, const std::string& shopId, const std::string& id, const char* action,
                 const std::string& username, const std::string& at) {
  auto insert = prepare(store,
                        "INSERT INTO stakeholder_audit (shop_id, invitation_id, action, username, at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
  bindText(insert.get(), 1, shopId);
  bindText(insert.get(), 2, id);
  bindText(insert.get(), 3, action);
  bindText(insert.get(), 4, username);
  bindText(insert.get(), 5, at);
  execute(store, insert.get());
}

// The JSON type follows what SQLite stored, so a credit limit that was never given reaches the
// caller as null and not as 0.
json columnOrNull(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return nullptr;
  if (sqlite3_column_type(statement, column) == SQLITE_TEXT) return textColumn(statement, column).value_or("");
  if (sqlite3_column_type(statement, column) == SQLITE_INTEGER) return sqlite3_column_int64(statement, column);
  return sqlite3_column_double(statement, column);
}

// The columns invitationRow reads, in its order.
constexpr const char* selectInvitation =
    "SELECT id, display_name, stakeholder_type, relationship_label, status, invite_email, invite_phone, expires_at, "
    "credit_terms_days, credit_limit, created_at FROM stakeholder_invitations WHERE shop_id = ?1 AND id = ?2";
// The rowid settles ties: of two invitations with the same created_at, the one inserted later
// normally comes first. The columns must match selectInvitation's, since invitationRow reads both
// by position.
constexpr const char* selectInvitations =
    "SELECT id, display_name, stakeholder_type, relationship_label, status, invite_email, invite_phone, expires_at, "
    "credit_terms_days, credit_limit, created_at FROM stakeholder_invitations WHERE shop_id = ?1 "
    "ORDER BY created_at DESC, rowid DESC";

json invitationRow(sqlite3_stmt* statement) {
  static const char* names[] = {"id",           "display_name", "stakeholder_type", "relationship_label",
                                "status",       "invite_email", "invite_phone",     "expires_at",
                                "credit_terms_days", "credit_limit", "created_at"};
  json row = json::object();
  // Names and columns are paired by index, so a column added or moved must change in both SELECTs,
  // in `names` and in this bound.
  for (int column = 0; column < 11; ++column) row[names[column]] = columnOrNull(statement, column);
  return row;
}

}  // namespace

// The checks run in order and the first failure is the one reported, so a body with several
// mistakes is corrected one sentence at a time.
Result<InvitationRequest> readInvitationRequest(const json& body) {
  static const std::set<std::string> types = {"SUPPLIER", "CUSTOMER", "BANK", "FINANCE_PARTNER", "SERVICE_PROVIDER"};
  InvitationRequest request;
  request.stakeholderType = text(body, "stakeholderType");
  if (!types.contains(request.stakeholderType))
    return Error{"Choose a stakeholder type: supplier, customer, bank, finance partner or service provider."};
  request.displayName = trim(text(body, "displayName"));
  // The name is trimmed first, so one made of blanks counts as empty. A letter that takes two
  // bytes in UTF-8 counts as one character.
  if (request.displayName.empty() || codePointCount(request.displayName) > nameLimit)
    return Error{"Enter a display name of 1 to 120 characters."};
  const std::string email = trim(text(body, "email")), phone = trim(text(body, "phone"));
  // The two tests are equal both when neither contact is given and when both are, so this one
  // comparison refuses either case.
  if (email.empty() == phone.empty()) return Error{"Give one contact: an e-mail address or a Kenyan mobile number."};
  // The assignment inside the condition stores the normal form and tests it at once. The contact
  // that was not given stays unset.
  if (!email.empty() && !(request.email = normaliseEmail(email))) return Error{"Enter a valid e-mail address."};
  if (!phone.empty() && !(request.phone = normalisePhone(phone)))
    return Error{"Enter a Kenyan mobile number, such as 0712 345 678."};
  request.relationshipLabel = trim(text(body, "relationshipLabel"));
  if (codePointCount(request.relationshipLabel) > nameLimit)
    return Error{"Keep the relationship label to 120 characters."};
  const json terms = body.value("creditTermsDays", json(0));
  // The number is tested as a double before it becomes an int: 30.0 passes as 30, 30.5 fails the
  // floor test, and 1e12 is refused here, before a conversion it would not fit.
  if (!terms.is_number() || !std::isfinite(terms.get<double>()) || terms.get<double>() != std::floor(terms.get<double>()) ||
      terms.get<double>() < 0 || terms.get<double>() > creditTermsLimit)
    return Error{"Enter credit terms as a whole number of days from 0 to 3650."};
  request.creditTermsDays = terms.get<int>();
  const json limit = body.value("creditLimit", json(""));
  if (!limit.is_string()) return Error{"Send the credit limit as text."};
  const std::string limitText = trim(limit.get<std::string>());
  if (!limitText.empty()) {
    // Text longer than 32 bytes is never parsed and gets the same answer as text that is no
    // number. An entry of "0" sets a limit of zero, whereas empty text leaves the limit unset.
    auto amount = limitText.size() <= creditLimitTextLimit ? decimalIn(limitText) : std::nullopt;
    if (!amount || *amount < 0) return Error{"Enter the credit limit as an amount of 0 or more, or leave it empty."};
    request.creditLimit = roundMoney(*amount);
  }
  return request;
}

CreatedInvitation createInvitation(Store& store, const std::string& shopId, const std::string& username,
                                   const InvitationRequest& request, const std::string& now,
                                   const std::string& expiresAt) {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // The 32 random bytes become 64 hex digits, and this text is what the link carries.
  CreatedInvitation created{json(), hex(raw, sizeof raw)};
  // The id is drawn separately from the token because it appears in lists and audit rows, where
  // the token must not.
  const std::string id = randomIdentifier().substr(0, 32);
  // The lock is declared before the transaction, so on a throw the rollback runs first and the
  // mutex is released after it.
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto insert = prepare(store,
                        "INSERT INTO stakeholder_invitations (shop_id, id, token_hash, stakeholder_type, display_name, "
                        "relationship_label, invite_email, invite_phone, credit_terms_days, credit_limit, status, "
                        "created_by, created_at, expires_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'PENDING', ?11, ?12, ?13)");
  bindText(insert.get(), 1, shopId);
  bindText(insert.get(), 2, id);
  // The hash is taken over the hex text, not the raw bytes, because invitationByToken hashes the
  // text it receives. It has a name of its own since bindText keeps only a reference until the
  // insert has run.
  const std::string tokenHash = sha256Hex(created.token);
  bindText(insert.get(), 3, tokenHash);
  bindText(insert.get(), 4, request.stakeholderType);
  bindText(insert.get(), 5, request.displayName);
  bindText(insert.get(), 6, request.relationshipLabel);
  bindOptional(insert.get(), 7, request.email);
  bindOptional(insert.get(), 8, request.phone);
  sqlite3_bind_int(insert.get(), 9, request.creditTermsDays);
  // A parameter left unbound is NULL in SQLite, so an absent limit is stored as NULL and stays
  // distinct from a limit of 0.
  if (request.creditLimit) sqlite3_bind_double(insert.get(), 10, *request.creditLimit);
  bindText(insert.get(), 11, username);
  bindText(insert.get(), 12, now);
  bindText(insert.get(), 13, expiresAt);
  execute(store, insert.get());
  insert.reset();
  auditLocked(store, shopId, id, "CREATED", username, now);
  // The row is read back instead of being built from `request`, so the answer has the same members
  // and types as an entry of listInvitations.
  auto select = prepare(store, selectInvitation);
  bindText(select.get(), 1, shopId);
  bindText(select.get(), 2, id);
  stepRow(store, select.get());
  created.invitation = invitationRow(select.get());
  // The SELECT was stepped to its row but not to its end, so it is handed back before the COMMIT
  // and does not hold a read open across it.
  select.reset();
  transaction.commit();
  return created;
}

json listInvitations(Store& store, const std::string& shopId, const std::string& now) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  expireOverdueLocked(store, shopId, now);
  auto select = prepare(store, selectInvitations);
  bindText(select.get(), 1, shopId);
  json invitations = json::array();
  while (stepRow(store, select.get()))
    invitations.push_back(invitationRow(select.get()));
  select.reset();
  // Listing also writes: without this commit the destructor would roll back the expiry marks that
  // the returned rows already show.
  transaction.commit();
  return invitations;
}

Revocation revokeInvitation(Store& store, const std::string& shopId, const std::string& id,
                            const std::string& username, const std::string& now) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  expireOverdueLocked(store, shopId, now);
  auto select = prepare(store, "SELECT status FROM stakeholder_invitations WHERE shop_id = ?1 AND id = ?2");
  bindText(select.get(), 1, shopId);
  bindText(select.get(), 2, id);
  // The expiry just marked is kept whatever the answer.
  const bool found = stepRow(store, select.get());
  // The status is read only when a row was found, and the answer is kept in a bool because the
  // statement is handed back on the next line.
  const bool pending = found && textColumn(select.get(), 0) == "PENDING";
  select.reset();
  if (!pending) {
    transaction.commit();
    return found ? Revocation::NotPending : Revocation::Unknown;
  }
  // The update needs no status condition of its own, because PENDING was read under the same mutex
  // and in the same write transaction.
  auto update = prepare(store, "UPDATE stakeholder_invitations SET status = 'REVOKED' WHERE shop_id = ?1 AND id = ?2");
  bindText(update.get(), 1, shopId);
  bindText(update.get(), 2, id);
  execute(store, update.get());
  update.reset();
  auditLocked(store, shopId, id, "REVOKED", username, now);
  transaction.commit();
  return Revocation::Revoked;
}

// A link names no shop, so the token's hash alone finds the row, and the shop is part of the
// answer. Nothing is written, so no Transaction is opened.
std::optional<InvitationState> invitationByToken(Store& store, const std::string& token, const std::string& now) {
  std::lock_guard lock(store.mutex);
  const std::string tokenHash = sha256Hex(token);
  auto select = prepare(store,
                        "SELECT shop_id, status, expires_at FROM stakeholder_invitations WHERE token_hash = ?1");
  bindText(select.get(), 1, tokenHash);
  if (!stepRow(store, select.get())) return std::nullopt;
  // Only a PENDING status is tested against the expiry, with the same "equal counts as expired"
  // rule as expireOverdueLocked. A REVOKED invitation past its expiry therefore still answers
  // REVOKED.
  InvitationState state{textColumn(select.get(), 0).value_or(""), textColumn(select.get(), 1).value_or("")};
  // Shown as the list would show it; the list itself marks it when next read.
  if (state.status == "PENDING" && textColumn(select.get(), 2).value_or("") <= now) state.status = "EXPIRED";
  return state;
}
