// server/store.h: the shop server's storage, as a narrow set of free functions
// over an opaque Store. The embedded implementation is one SQLite connection
// (store.cpp) guarded by a mutex, so every function may be called from any
// request thread; a server database could sit behind the same functions.
// The schema's history lives in migrations.cpp. Expected outcomes (no such
// shop) are values; a failure of the database itself (disk, corruption)
// throws StoreFailure, which the route's catch answers with a 500. Session
// tokens exist only in the caller's hands: the store keeps their SHA-256;
// passwords and recovery codes arrive already hashed (server/credentials.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct Store;
struct StoreCloser {
  void operator()(Store* store) const noexcept;
};
using StoreHandle = std::unique_ptr<Store, StoreCloser>;

struct StoreFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens the database at `path` (":memory:" for a private in-memory one),
// creating it if missing, and applies the pending schema migrations (and
// initialises libsodium, which the session functions use). Refuses
// a database written by a newer program, leaving it untouched. The error
// names the file and the reason.
Result<StoreHandle> openStore(const std::string& path);

// The number of schema migrations applied to the database.
int schemaVersion(Store& store);

// A shop's public profile: what anyone may see without signing in.
struct PublicShop {
  std::optional<std::string> name, businessType, slug, logo;
};

std::optional<PublicShop> findPublicShop(Store& store, const std::string& shopId);

// A key's stored text and the number of times the key has been written.
struct StoredValue {
  std::string value;
  std::int64_t version = 0;
};

// The value under (shop, key), or nothing if that key was never written.
std::optional<StoredValue> readValue(Store& store, const std::string& shopId, const std::string& key);

// Replaces the value under (shop, key) byte for byte and returns the key's new
// version: 1 for its first write, one more than the last otherwise. One
// statement, so concurrent writers of a key each get a version of their own.
std::int64_t writeValue(Store& store, const std::string& shopId, const std::string& key, std::string_view value);

// As writeValue, but only while the key is still at `expectedVersion` (0: never
// written): the new version, or nothing when another write came first, and
// nothing changes then. Lets a check of the stored value run outside the lock.
std::optional<std::int64_t> writeValueIfVersion(Store& store, const std::string& shopId, const std::string& key,
                                                std::string_view value, std::int64_t expectedVersion);

// A new shop, as the operator or registration creates it.
struct NewShop {
  std::string id, name;
  std::optional<std::string> businessType;
  // Registration's: the new owner is taken through the users setup
  // (server/users.h) before the workspace; the operator's shops are not.
  bool usersSetupRequired = false;
};

// A new user. Phone and e-mail are in their normal forms (server/credentials.h).
struct NewUser {
  std::string shop, username, role;
  std::string passwordHash;  // argon2id string; empty: cannot sign in
  std::optional<std::string> phone, email;
  bool mustChangePassword = false;  // a temporary password: changed at first sign-in
};

// Refuses a username already taken in that shop, whatever its case, and a
// phone number or e-mail address that another user of the shop has (recovery
// must find one person); nothing changes then. The shop's `users` records
// follow in the same transaction (server/users.h).
Result<void> createUser(Store& store, const NewUser& user);

// Creates the shop and its Admin together; refuses an existing shop id, or
// what createUser refuses, and then changes nothing.
Result<void> createShop(Store& store, const NewShop& shop, const NewUser& admin);
// createShop for a caller that holds the mutex inside its own transaction
// (registration starts the onboarding cycle with the shop); a refusal leaves
// the rolling back to the caller.
Result<void> createShopLocked(Store& store, const NewShop& shop, const NewUser& admin);

// Every shop id, in order.
std::vector<std::string> listShops(Store& store);

// What sign-in needs to know of a user.
struct SignInRecord {
  std::string role, passwordHash;
  bool active = false, mustChangePassword = false;
  std::int64_t lockedForMs = 0;  // time left of an Admin's lock at `now`; 0 when not locked
};

std::optional<SignInRecord> findSignIn(Store& store, const std::string& shopId, const std::string& username,
                                       const std::string& now);

// Lifts the lock an Admin set on the user; false when the shop has no such user.
bool unlockUser(Store& store, const std::string& shopId, const std::string& username);

// Attempts that are limited over time, each counted by subject: a failed
// sign-in by "shop, username, client address"; a recovery request by identity
// and by address; a recovery guess by identity and by address; a receipt
// sent by WhatsApp by shop; a shop registered by client address.
enum class AttemptKind {
  FailedSignIn,
  RecoveryByIdentity,
  RecoveryByAddress,
  GuessByIdentity,
  GuessByAddress,
  WhatsAppReceipt,
  PublicCatalogueByAddress,
  PublicCatalogueByLocation,
  PublicOrderByAddress,
  PublicOrderByLocation,
  RegistrationByAddress,
};

struct AttemptCount {
  int count = 0;
  std::string latest;  // instant of the newest counted attempt; empty when none
};

// The attempts of `kind` by `subject` recorded after `since`.
AttemptCount countAttempts(Store& store, AttemptKind kind, const std::string& subject, const std::string& since);

// Records one attempt at `at` and forgets every attempt of any kind recorded
// before `forgetBefore`, so the table holds only what a limit still reads.
void recordAttempt(Store& store, AttemptKind kind, const std::string& subject, const std::string& at,
                   const std::string& forgetBefore);

// Forgets the attempts of `kind` by `subject`: a sign-in that succeeded.
void forgetAttempts(Store& store, AttemptKind kind, const std::string& subject);

// The attempts of `kind` recorded after `since` by each subject that starts
// with `prefix` (every address of one account), by subject.
std::vector<std::pair<std::string, AttemptCount>> countAttemptsByPrefix(Store& store, AttemptKind kind,
                                                                       const std::string& prefix,
                                                                       const std::string& since);

// Forgets the attempts of `kind` by every subject that starts with `prefix`.
void forgetAttemptsByPrefix(Store& store, AttemptKind kind, const std::string& prefix);

// A signed-in user, as the session check sees them.
struct Caller {
  std::string shop, username, role;
  std::string expiresAt;  // of the session the token opened
};

// Opens a session for an existing user until `expiresAt` (ISO-8601 UTC with
// milliseconds, as isoUtcNow writes it) and returns its token: 32 random
// bytes in hex, stored only as its SHA-256. Refuses an unknown user.
Result<std::string> createSession(Store& store, const std::string& shopId, const std::string& username,
                                  const std::string& expiresAt);

// The active user a token signs in, with their role as it is now; nothing for
// an unknown token, an inactive user or a session whose expiry is not after
// `now` (same format as expiresAt, so the two compare as text).
std::optional<Caller> findSession(Store& store, const std::string& token, const std::string& now);

// Moves the expiry of the token's session to `expiresAt`.
void renewSession(Store& store, const std::string& token, const std::string& expiresAt);

// Ends the token's session; an unknown token changes nothing.
void endSession(Store& store, const std::string& token);

// Deletes every session whose expiry is not after `now`.
void endExpiredSessions(Store& store, const std::string& now);

// Sets a user's password hash, clears must-change and ends every session of that user except the one of `keptToken`
// (empty: all of them), in one transaction. An Admin's lock stays: a new
// password is no way around it.
void setPassword(Store& store, const std::string& shopId, const std::string& username,
                 const std::string& passwordHash, const std::string& keptToken);

// The active user of the shop whose phone or e-mail is `identity` (normal form).
std::optional<std::string> findUserByIdentity(Store& store, const std::string& shopId, const std::string& identity);

// A started password recovery. `username` is empty when the identity matched
// nobody: such a reset exists all the same, so that its answer looks alike,
// and no code ever redeems it.
struct NewPasswordReset {
  std::string id, shop;
  std::optional<std::string> username;
  std::string identity, codeHash, expiresAt;
};

// Records the reset and forgets resets that expired before `now`.
void createPasswordReset(Store& store, const NewPasswordReset& reset, const std::string& now);

// A reset as an attempt to redeem it sees it.
struct PasswordResetAttempt {
  std::optional<std::string> username;
  std::string identity, codeHash;
};

// Counts one attempt at the reset `id` of the shop and returns it; nothing for
// a reset that is unknown, used, expired at `now` or already tried
// `maxAttempts` times. One statement, so concurrent guesses all count.
std::optional<PasswordResetAttempt> countPasswordResetAttempt(Store& store, const std::string& shopId,
                                                              const std::string& id, const std::string& now,
                                                              int maxAttempts);

// Marks the reset used and sets the user's password as setPassword does,
// ending all of their sessions, in one transaction. False when the reset was
// used meanwhile; nothing changes then.
bool completePasswordReset(Store& store, const std::string& shopId, const std::string& id,
                           const std::string& username, const std::string& passwordHash);

// Puts a message for `recipient` (a phone number or e-mail address) in the
// outbox, from which a delivery service or the operator takes it; with
// `sentAt`, as already handed on at that instant.
void queueMessage(Store& store, const std::string& shopId, const std::string& recipient, const std::string& message,
                  const std::optional<std::string>& sentAt = std::nullopt);

// A branch of a shop, with the fields the page reads.
struct Branch {
  std::string id, name;
  std::optional<std::string> code;
  bool isMain = false;
};

// The shop's branches, main branch first, then by name.
std::vector<Branch> listBranches(Store& store, const std::string& shopId);

// The chart of accounts a shop has chosen (onboarding's template), in its
// order. `accountType` is one of Asset, Liability, Equity, Income, Expense;
// `normalBalance` is "debit" or "credit".
struct ChartAccount {
  std::string code, name, accountType, normalBalance;
};
struct ActiveChart {
  std::vector<ChartAccount> accounts;
  std::int64_t version = 0;  // 1 for the first chart, one more for each replacement
};

// The shop's chosen chart, or nothing while it runs on the built-in one.
std::optional<ActiveChart> findActiveChart(Store& store, const std::string& shopId);

// Replaces the shop's chart whole, in one transaction, and returns its new
// version. A repeated code, or a type or side outside the words above, is a
// caller's bug: it throws StoreFailure and nothing changes.
std::int64_t replaceActiveChart(Store& store, const std::string& shopId, const std::vector<ChartAccount>& accounts);
// The two for a caller that holds the mutex (inside its own transaction
// for a replacement).
std::optional<ActiveChart> findActiveChartLocked(Store& store, const std::string& shopId);
std::int64_t replaceActiveChartLocked(Store& store, const std::string& shopId,
                                      const std::vector<ChartAccount>& accounts);

// A product's eTIMS item codes, as the shop maps them: one mapping per
// (shop, product key), the product key being the catalogue's product id.
struct EtimsItem {
  std::string productKey, name;
  std::optional<std::string> itemCode, classCode, barcode, taxType;
  double defaultPrice = 0;
};

// Inserts the mapping, or replaces the one of the same product key, noting
// who changed it and when.
void upsertEtimsItem(Store& store, const std::string& shopId, const EtimsItem& item, const std::string& updatedBy,
                     const std::string& at);

std::optional<EtimsItem> findEtimsItem(Store& store, const std::string& shopId, const std::string& productKey);

// The eTIMS outbox: what was handed on for KRA, kept by the local stand-in
// until a real sender takes it. `payload` is the JSON as it would be sent.
// Returns the entry's number.
std::int64_t recordEtimsHandOver(Store& store, const std::string& shopId, const std::string& kind,
                                 const std::string& payload, const std::string& at);
