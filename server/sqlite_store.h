// server/sqlite_store.h: the inside of the SQLite store, shared by the files
// that implement store functions (store.cpp, sales_register.cpp,
// mpesa_store.cpp) and by nothing else: routes see only the free functions
// of store.h and its neighbours. Every function here expects its caller to
// hold store.mutex; a multi-statement change runs inside a Transaction.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "server/store.h"

// One caller's work waiting in runGrouped.
struct GroupedWrite {
  const std::function<bool()>* work;
  std::exception_ptr failure;
  bool finished = false;
};

struct Store {
  sqlite3* db = nullptr;
  std::mutex mutex;
  // Prepared statements not in use, by their SQL text: a checkout runs a
  // dozen statements, and preparing each anew cost more than running it.
  std::unordered_map<std::string, sqlite3_stmt*> idleStatements;
  // Works waiting for runGrouped's next commit, and whether one is under way.
  struct {
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<GroupedWrite*> waiting;
    bool committing = false;
  } grouped;
};

namespace sqlite_store {

// Gives a statement back to its store, reset and unbound, for the next
// prepare of the same SQL (one kept per text; a second is finalised).
struct StatementReturn {
  Store* store;
  void operator()(sqlite3_stmt* statement) const noexcept;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementReturn>;

// The store's idle statement of this SQL, or a newly prepared one.
Statement prepare(Store& store, const char* sql);

// SQLITE_ROW or SQLITE_DONE; anything else is a failure of the database.
bool stepRow(Store& store, sqlite3_stmt* statement);

// SQLITE_STATIC: every caller's text outlives its statement, so a value of
// tens of megabytes is not copied again.
void bindText(sqlite3_stmt* statement, int index, std::string_view text);
void bindOptional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text);
// Bytes, as a BLOB.
void bindBlob(sqlite3_stmt* statement, int index, std::string_view bytes);

// Runs a statement that returns no rows; the number of rows it changed.
int execute(Store& store, sqlite3_stmt* statement);
void executeSql(Store& store, const char* sql);

std::optional<std::string> textColumn(sqlite3_stmt* statement, int column);
std::string blobColumn(sqlite3_stmt* statement, int column);

std::string hex(const unsigned char* bytes, std::size_t length);
std::string sha256Hex(const std::string& text);

// readValue and writeValue of store.h, for a caller that holds the mutex
// (inside a transaction when several keys change together).
std::optional<StoredValue> readValueLocked(Store& store, const std::string& shopId, const std::string& key);
std::int64_t writeValueLocked(Store& store, const std::string& shopId, const std::string& key, std::string_view value);

// A write transaction for the caller that holds the mutex: rolled back unless
// committed, so an early return or a throw leaves nothing half done.
class Transaction {
 public:
  explicit Transaction(Store& store) : store_(store) { executeSql(store_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!committed_) sqlite3_exec(store_.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    executeSql(store_, "COMMIT");
    committed_ = true;
  }

 private:
  Store& store_;
  bool committed_ = false;
};

// Runs `work` (with the mutex held) in a savepoint of a transaction that it
// shares with the works other threads hand in meanwhile, so one wait for
// the disk commits them all: with synchronous=FULL that wait, not the work,
// bounds how many checkouts several tills record per second. `work` answers
// whether its changes stand; one that does not, or throws, is rolled back
// alone. Returns once the transaction holding the work is committed; when
// the commit fails, every work of the group fails with it, none written.
void runGrouped(Store& store, const std::function<bool()>& work);

}  // namespace sqlite_store
