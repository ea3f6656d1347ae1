// tests/server/migrations_test.cpp: the schema history. A fresh database gets
// every step, a failing step leaves the steps before it and nothing of its
// own, a database from a newer program is refused untouched, and opening an
// existing database applies nothing twice.
#include <filesystem>

#include <gtest/gtest.h>

#include "server/migrations.h"
#include "server/store.h"

namespace {

struct MemoryDatabase {
  sqlite3* db = nullptr;
  MemoryDatabase() { sqlite3_open(":memory:", &db); }
  ~MemoryDatabase() { sqlite3_close(db); }

  int userVersion() {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    sqlite3_step(statement);
    int version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return version;
  }
  bool hasTable(const char* name) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
    bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
  }
};

}  // namespace

TEST(Migrations, FreshDatabaseGetsEveryStepAndTheShopsTable) {
  MemoryDatabase database;
  ASSERT_TRUE(migrate(database.db, schemaMigrations()));
  EXPECT_EQ(database.userVersion(), int(schemaMigrations().size()));
  EXPECT_TRUE(database.hasTable("shops"));
  EXPECT_TRUE(migrate(database.db, schemaMigrations())) << "a second run must apply nothing";
}

TEST(Migrations, UsersAndSessionsOfAnEarlierSchemaSurviveTheSignInStep) {
  MemoryDatabase database;
  auto steps = schemaMigrations();
  ASSERT_TRUE(migrate(database.db, steps.first(3)));
  sqlite3_exec(database.db,
               "INSERT INTO users (shop_id, username, role) VALUES ('duka_a', 'amina', 'Admin');"
               "INSERT INTO sessions (token_hash, shop_id, username, expires_at) "
               "VALUES ('h', 'duka_a', 'amina', '2999-01-01T00:00:00.000Z');",
               nullptr, nullptr, nullptr);
  ASSERT_TRUE(migrate(database.db, steps.first(4)));
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(database.db,
                     "SELECT password_hash, active, failed_attempts, must_change_password, "
                     "(SELECT count(*) FROM sessions) FROM users",
                     -1, &statement, nullptr);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "") << "no password: cannot sign in";
  EXPECT_EQ(sqlite3_column_int(statement, 1), 1);
  EXPECT_EQ(sqlite3_column_int(statement, 2), 0);
  EXPECT_EQ(sqlite3_column_int(statement, 3), 0);
  EXPECT_EQ(sqlite3_column_int(statement, 4), 1);
  sqlite3_finalize(statement);
}

TEST(Migrations, FailingStepIsRolledBackAndTheNextRunResumesThere) {
  MemoryDatabase database;
  const char* broken[] = {"CREATE TABLE a (x);", "CREATE TABLE b (x); THIS IS NOT SQL;"};
  auto migrated = migrate(database.db, broken);
  ASSERT_FALSE(migrated);
  EXPECT_TRUE(migrated.error().message.starts_with("Schema migration 2 failed: ")) << migrated.error().message;
  EXPECT_EQ(database.userVersion(), 1);
  EXPECT_TRUE(database.hasTable("a"));
  EXPECT_FALSE(database.hasTable("b"));

  const char* fixed[] = {"CREATE TABLE a (x);", "CREATE TABLE b (x);"};
  EXPECT_TRUE(migrate(database.db, fixed));
  EXPECT_EQ(database.userVersion(), 2);
  EXPECT_TRUE(database.hasTable("b"));
}

TEST(Migrations, DatabaseFromANewerProgramIsRefusedUntouched) {
  MemoryDatabase database;
  sqlite3_exec(database.db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
  const char* steps[] = {"CREATE TABLE a (x);"};
  auto migrated = migrate(database.db, steps);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().message,
            "This database was written by a newer tavoni-server (schema version 7; this program knows up to 1).");
  EXPECT_EQ(database.userVersion(), 7);
  EXPECT_FALSE(database.hasTable("a"));
}

TEST(Store, ReopeningAnExistingDatabaseKeepsItsSchemaVersion) {
  auto folder = std::filesystem::temp_directory_path() / ("tavoni-store-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  auto path = (folder / "tavoni.db").string();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto store = openStore(path);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(schemaVersion(**store), int(schemaMigrations().size()));
    EXPECT_FALSE(findPublicShop(**store, "unknown").has_value());
  }
  std::filesystem::remove_all(folder);
}

TEST(Store, UnopenableDatabaseIsReportedWithItsPath) {
  auto store = openStore("/nonexistent-folder/tavoni.db");
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().message.starts_with("Cannot open the database /nonexistent-folder/tavoni.db: "))
      << store.error().message;
}
