// tests/server/server_process.h: the real tavoni-server binary as a test
// fixture: started on a free loopback port with a temporary data folder (made
// by SetUp, created by the server on start unless a test seeds it first),
// its stderr captured in a log file, and killed by TearDown if still running.
// A raw connection to its database beside it (sql, column) plays the clock
// and reads what a stolen file or the operator would see.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "tests/server/server_spawn.h"

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the server binary with `arguments`, its stderr going to `log`.
inline pid_t spawnServer(const std::vector<std::string>& arguments, const fs::path& log) {
  return spawnProcess(TAVONI_SERVER_BINARY, arguments, log);
}

// The exit code, or -1 if the process did not exit normally within 10 s
// (it is then killed).
inline int waitForExit(pid_t pid) {
  if (pid <= 0) return -1;  // never wait on or kill "any process"
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline json bodyOf(const httplib::Result& result) { return json::parse(result->body, nullptr, false); }

class ShopServer : public ::testing::Test {
protected:
  fs::path folder, data, log;
  int port = 0;
  pid_t pid = -1;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavoni-server-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder = pattern;
    data = folder / "data" / "shop";  // missing: the server creates it
    log = folder / "server.log";
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(folder);
  }

  void start(std::vector<std::string> extra = {}) {
    port = freeLoopbackPort();
    std::vector<std::string> arguments = {"--port", std::to_string(port), "--data", data.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid = spawnServer(arguments, log);
    ASSERT_GT(pid, 0);
    httplib::Client probe("127.0.0.1", port);
    for (int i = 0; i < 500; ++i) {
      if (probe.Get("/api/public-shop")) return;
      int status = 0;
      ASSERT_NE(waitpid(pid, &status, WNOHANG), pid) << "server exited at start:\n" << readFile(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "server did not answer:\n" << readFile(log);
  }

  int stop(int signal = SIGTERM) {
    // kill(-1, ...) would signal every process of the user: never without a server.
    if (pid <= 0) return -1;
    kill(pid, signal);
    int code = waitForExit(pid);
    pid = -1;
    return code;
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", port); }

  // Runs SQL on the server's database beside the running server: SQLite's
  // result code and, when it failed, its message.
  std::pair<int, std::string> trySql(const std::string& statement) {
    sqlite3* db = nullptr;
    sqlite3_open((data / "tavoni.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    int code = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
    std::string reason = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    return {code, reason};
  }
  void sql(const std::string& statement) {
    auto [code, message] = trySql(statement);
    EXPECT_EQ(code, SQLITE_OK) << message;
  }
  std::vector<std::string> column(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open((data / "tavoni.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr);
    std::vector<std::string> values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto text = sqlite3_column_text(statement, 0);
      values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
  }
};
