// tests/server/sessions_test.cpp: the store's users and sessions, in-process
// on a temporary database file that a second, raw connection inspects and
// changes behind the store's back: what a stolen database file reveals, that
// a session always sees its user as they are now, which changes end sessions,
// and the lock-out count at fixed instants.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include "server/auth.h"
#include "server/store.h"
#include "tests/server/seed.h"

namespace {

// Each fixture test gets a new database in its own temporary folder, opened twice: through
// openStore as `store`, and as the plain SQLite handle `raw`. Tests act through the store's
// functions, then read rows with column() or alter them with sql(), so those checks do not rest on
// the store's own reading code. SetUp opens the store first, because sqlite3_open on its own would
// give a file without tables. Instants are passed in as text, which fixes the expiry and lock
// results without any waiting. The SignInWait test at the end uses neither connection.
class Sessions : public ::testing::Test {
protected:
  std::filesystem::path folder;
  StoreHandle store;
  // Stays null until SetUp reaches sqlite3_open. GoogleTest runs TearDown even after a failed
  // SetUp, and sqlite3_close does nothing with a null handle.
  sqlite3* raw = nullptr;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavoni-sessions-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and `pattern` holds
    // the real folder name only after this call.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder = pattern;
    auto opened = openStore((folder / "tavoni.db").string());
    ASSERT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
    ASSERT_EQ(sqlite3_open((folder / "tavoni.db").c_str(), &raw), SQLITE_OK);
    // SQLite sets foreign key enforcement per connection and leaves it off by default. Without
    // this line a DELETE sent through `raw` would skip any foreign key actions.
    sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // Both connections are closed before the folder that holds their file is removed.
    sqlite3_close(raw);
    store.reset();
    std::filesystem::remove_all(folder);
  }

  // The ASSERT returns from this helper only: a failed statement marks the test as failed, but the
  // lines after the call still run.
  void sql(const char* statement) { ASSERT_EQ(sqlite3_exec(raw, statement, nullptr, nullptr, nullptr), SQLITE_OK); }

  // Gives the first column of each row as text, in whatever order SQLite delivers the rows. A
  // caller expecting several rows must compare without regard to order or add an ORDER BY.
  std::vector<std::string> column(const char* query) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, query, -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
      values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return values;
  }
};

// The buffer takes two hex digits per digest byte plus the terminator: 32 bytes need 65
// characters. sodium_bin2hex returns that buffer, which is copied into the returned string before
// the array goes out of scope.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[sizeof digest * 2 + 1];
  return sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
}

// An expiry far beyond the instants used below, for tests in which a session must not end by time.
constexpr const char* later = "2999-01-01T00:00:00.000Z";

}  // namespace

TEST_F(Sessions, DatabaseHoldsOnlyTheSha256OfEachRandomToken) {
  ASSERT_TRUE(createUser(*store, seededUser("duka_a", "amina", "Admin")));
  auto first = createSession(*store, "duka_a", "amina", later);
  auto second = createSession(*store, "duka_a", "amina", later);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& token : {*first, *second}) {
    SCOPED_TRACE(token);
    // 64 lower-case hex digits are 32 bytes written out.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  auto stored = column("SELECT token_hash FROM sessions");
  // Compared as sets because the SELECT has no ORDER BY. A raw token in the column would be an
  // extra or different member and fail the comparison.
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()),
            std::set<std::string>({sha256Hex(*first), sha256Hex(*second)}));
}

TEST_F(Sessions, SessionSeesTheUsersCurrentRoleUntilItExpiresOrTheUserGoes) {
  ASSERT_TRUE(createUser(*store, seededUser("duka_a", "wanjiku", "Cashier")));
  auto token = createSession(*store, "duka_a", "wanjiku", "2024-05-01T18:00:00.000Z");
  ASSERT_TRUE(token);
  auto caller = findSession(*store, *token, "2024-05-01T09:30:00.000Z");
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->shop, "duka_a");
  EXPECT_EQ(caller->username, "wanjiku");
  EXPECT_EQ(caller->role, "Cashier");

  // The session was created while the user was a Cashier. Seeing Manager afterwards, with the same
  // token, shows that the role is taken from the user at lookup and not frozen at sign-in.
  sql("UPDATE users SET role = 'Manager' WHERE username = 'wanjiku'");
  caller = findSession(*store, *token, "2024-05-01T09:31:00.000Z");
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->role, "Manager");

  EXPECT_FALSE(findSession(*store, *token, "2024-05-01T18:00:00.000Z")) << "expiry is exclusive";
  EXPECT_FALSE(findSession(*store, *token, "2024-05-02T08:00:00.000Z"));
  // The presented text is compared by its hash, so a hash copied out of the table is not accepted
  // in place of the token it came from.
  EXPECT_FALSE(findSession(*store, sha256Hex(*token), "2024-05-01T09:30:00.000Z")) << "the stored hash is no token";

  sql("DELETE FROM users WHERE username = 'wanjiku'");
  // 09:32 lies before the 18:00 expiry, so the instant itself is no reason for this refusal.
  EXPECT_FALSE(findSession(*store, *token, "2024-05-01T09:32:00.000Z"));
  EXPECT_TRUE(column("SELECT token_hash FROM sessions").empty());
}

TEST_F(Sessions, RefusesADuplicateUserAndASessionForNobody) {
  ASSERT_TRUE(createUser(*store, seededUser("duka_a", "amina", "Admin")));
  auto duplicate = createUser(*store, seededUser("duka_a", "amina", "Cashier"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "There is already a user named amina in this shop.");
  // One row, still Admin: the refused call neither added a second user nor overwrote the first
  // one's role.
  EXPECT_EQ(column("SELECT role FROM users"), std::vector<std::string>{"Admin"});
  EXPECT_TRUE(createUser(*store, seededUser("duka_b", "amina", "Cashier"))) << "names are per shop";

  // Recovery must find one person by phone or e-mail.
  sql("UPDATE users SET phone = '254712345678', email = 'amina@duka.ke' WHERE shop_id = 'duka_a'");
  // Both cases use the unused name juma, so only the contact can clash. Each sets just one
  // contact, which ties each message to its own field.
  struct Case { NewUser user; const char* error; };
  for (const auto& c : {
           Case{seededUser("duka_a", "juma", "Cashier", "", "254712345678"),
                "Another user of this shop already has the phone number 254712345678."},
           Case{seededUser("duka_a", "juma", "Cashier", "", std::nullopt, "amina@duka.ke"),
                "Another user of this shop already has the e-mail address amina@duka.ke."},
       }) {
    SCOPED_TRACE(c.error);
    auto taken = createUser(*store, c.user);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, c.error);
  }
  EXPECT_TRUE(createUser(*store, seededUser("duka_b", "juma", "Cashier", "", "254712345678", "amina@duka.ke")))
      << "contacts are unique per shop only";

  // There is an amina in duka_a and in duka_b but not in duka_c, so the user must be looked up by
  // shop and name together.
  auto nobody = createSession(*store, "duka_c", "amina", later);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message, "There is no user named amina in this shop.");
  EXPECT_TRUE(column("SELECT token_hash FROM sessions").empty());
}

TEST_F(Sessions, PasswordChangeKeepsOneSessionWhileResetAndDeactivationEndAll) {
  ASSERT_TRUE(createUser(*store, seededUser("duka_a", "amina", "Admin")));
  auto kept = createSession(*store, "duka_a", "amina", later);
  auto other = createSession(*store, "duka_a", "amina", later);
  ASSERT_TRUE(kept && other);
  const char* now = "2024-05-01T09:30:00.000Z";

  // The last argument is the token of the session to keep, as createSession returned it, not its
  // hash.
  setPassword(*store, "duka_a", "amina", "hash-2", *kept);
  EXPECT_TRUE(findSession(*store, *kept, now));
  EXPECT_FALSE(findSession(*store, *other, now));
  EXPECT_EQ(column("SELECT password_hash FROM users"), std::vector<std::string>{"hash-2"});

  setPassword(*store, "duka_a", "amina", "hash-3", "");
  // `kept` outlived the first password change, so its end here is the work of the second one.
  EXPECT_FALSE(findSession(*store, *kept, now));

  auto again = createSession(*store, "duka_a", "amina", later);
  ASSERT_TRUE(again);
  // This update bypasses the store's functions, so ending the session cannot depend on one of them
  // having made the change.
  sql("UPDATE users SET active = 0 WHERE username = 'amina'");
  EXPECT_FALSE(findSession(*store, *again, now));
  EXPECT_TRUE(column("SELECT token_hash FROM sessions").empty()) << "deactivation deletes the sessions themselves";
}

TEST_F(Sessions, AnAdminsLockCountsDownUntilItsInstantAndUnlockUserLiftsIt) {
  ASSERT_TRUE(createUser(*store, seededUser("duka_a", "wanjiku", "Cashier")));
  sql("UPDATE users SET locked_until = '2024-05-01T09:45:00.000Z'");
  struct Case { const char* now; std::int64_t lockedForMs; };
  // The remainder is locked_until minus now: 09:45 less 09:30 is 900,000 ms, and 09:44:59.250
  // leaves 750 ms. At the instant itself and after it the answer is 0, never negative.
  for (auto c : {Case{"2024-05-01T09:30:00.000Z", 15 * 60'000}, Case{"2024-05-01T09:44:59.250Z", 750},
                 Case{"2024-05-01T09:45:00.000Z", 0}, Case{"2024-05-02T00:00:00.000Z", 0}}) {
    SCOPED_TRACE(c.now);
    auto user = findSignIn(*store, "duka_a", "wanjiku", c.now);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->lockedForMs, c.lockedForMs);
  }
  EXPECT_TRUE(unlockUser(*store, "duka_a", "wanjiku"));
  EXPECT_EQ(findSignIn(*store, "duka_a", "wanjiku", "2024-05-01T09:30:00.000Z")->lockedForMs, 0);
  EXPECT_FALSE(unlockUser(*store, "nowhere", "nobody"));
}

TEST_F(Sessions, AttemptsCountPerKindAndSubjectSinceAnInstantAndOldOnesAreForgotten) {
  // The last argument of recordAttempt is the instant before which old attempts are dropped.
  // Midnight precedes each attempt recorded here, so this helper keeps them all.
  auto record = [&](AttemptKind kind, const char* subject, const char* at) {
    recordAttempt(*store, kind, subject, at, "2024-05-01T00:00:00.000Z");
  };
  record(AttemptKind::FailedSignIn, "a", "2024-05-01T09:00:00.000Z");
  record(AttemptKind::FailedSignIn, "a", "2024-05-01T09:10:00.000Z");
  record(AttemptKind::FailedSignIn, "b", "2024-05-01T09:20:00.000Z");
  record(AttemptKind::GuessByAddress, "a", "2024-05-01T09:30:00.000Z");
  auto count = countAttempts(*store, AttemptKind::FailedSignIn, "a", "2024-05-01T08:00:00.000Z");
  // Two, because the failure of "b" has another subject and the guess for "a" has another kind.
  EXPECT_EQ(count.count, 2);
  EXPECT_EQ(count.latest, "2024-05-01T09:10:00.000Z");
  // The starting instant is excluded: the attempt at exactly 09:00 is not counted, which leaves
  // the one at 09:10.
  EXPECT_EQ(countAttempts(*store, AttemptKind::FailedSignIn, "a", "2024-05-01T09:00:00.000Z").count, 1);
  EXPECT_EQ(countAttempts(*store, AttemptKind::RecoveryByAddress, "a", "2024-05-01T08:00:00.000Z").latest, "");

  forgetAttempts(*store, AttemptKind::FailedSignIn, "a");
  EXPECT_EQ(countAttempts(*store, AttemptKind::FailedSignIn, "a", "").count, 0);
  EXPECT_EQ(countAttempts(*store, AttemptKind::GuessByAddress, "a", "").count, 1) << "other kinds stay";
  // The cut-off, 09:25 on the next day, is later than the attempts still stored for "a" and "b".
  // Recording "c" therefore clears them too, although their subjects differ and one is of another
  // kind.
  recordAttempt(*store, AttemptKind::FailedSignIn, "c", "2024-05-02T09:30:00.000Z", "2024-05-02T09:25:00.000Z");
  EXPECT_EQ(column("SELECT subject FROM attempts"), std::vector<std::string>{"c"});
}

TEST(SignInWait, NothingForTheFirstFiveFailuresThenDoublingToFifteenMinutes) {
  using std::chrono::milliseconds;
  struct Case { int failures; milliseconds wait; };
  // The fifth failure costs 1 s and each further one doubles it: 6 gives 2 s and 14 gives 2^9 =
  // 512 s. At 15 doubling would give 1024 s, so the 900 s ceiling applies. 1000 checks that the
  // ceiling also holds where repeated doubling would overflow an integer.
  for (auto c : {Case{0, milliseconds(0)}, Case{4, milliseconds(0)}, Case{5, milliseconds(1000)},
                 Case{6, milliseconds(2000)}, Case{14, milliseconds(512'000)}, Case{15, milliseconds(900'000)},
                 Case{1000, milliseconds(900'000)}}) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(signInWait(c.failures), c.wait);
  }
}
