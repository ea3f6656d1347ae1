// tests/server/shop_server_test.cpp: the real tavoni-server binary, started
// on a free loopback port with a temporary data folder and driven over HTTP:
// documents, API errors, CORS, the public shop profile, the database across
// a restart, the request log and shutdown by signal.
#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/server/server_process.h"

namespace {

// Runs the server as a child process, sends it requests and compares status, headers and body, and
// in some tests reads its database or log once the process has ended. The ShopServer fixture
// provides start(), stop() and client() along with the port, data folder and log path. runSql and
// userVersion open the database file directly, so they are used between a stop() and the next
// start(), or after the last stop(). The last two tests also launch processes through spawnServer,
// to examine refusals to start and their exit codes.
bool hasCorsHeaders(const httplib::Response& response) {
  for (const auto& [name, value] : response.headers)
    if (name.starts_with("Access-Control-")) return true;
  return false;
}

// Runs one statement with bound text values against the server's database
// while the server is stopped.
void runSql(const fs::path& database, const char* sql, const std::vector<const char*>& values) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // SQLite numbers parameters from 1, hence i + 1. A null entry is skipped, and an unbound
  // parameter counts as NULL, which is how the shop below gets no logo.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i]) sqlite3_bind_text(statement, int(i + 1), values[i], -1, SQLITE_TRANSIENT);
  // SQLITE_DONE on the first step means the statement returned no rows, so this helper suits an
  // INSERT or UPDATE but not a SELECT.
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Reads the integer that SQLite keeps in the file header for the application's use. Opening
// read-only keeps a missing file from being created, and any failure comes out as -1.
int userVersion(const fs::path& database) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  int version = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

TEST_F(ShopServer, ServesThePageWithItsBaseAddressAtThisServer) {
  start();
  auto http = client();
  for (const char* path : {"/", "/index.html", "/pos"}) {
    SCOPED_TRACE(path);
    auto result = http.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-cache");
    // The first check finds the root-relative base, the second makes sure that no absolute one is
    // in the page beside it.
    EXPECT_NE(result->body.find(R"(<base href="/">)"), std::string::npos);
    EXPECT_EQ(result->body.find("<base href=\"http"), std::string::npos);
  }
}

TEST_F(ShopServer, ServesTheLogoAndItsOwnDocuments) {
  start();
  auto http = client();
  // The excerpt is text expected in that particular document, so a wrong document served under the
  // right content type still fails.
  struct Case { const char* path; const char* contentType; const char* excerpt; };
  for (const auto& c : {
           Case{"/tavoni-pos-logo-mark.svg", "image/svg+xml", "<svg"},
           Case{"/offline-sync.js", "text/javascript; charset=utf-8", "syncBadge"},
           Case{"/sw.js", "text/javascript; charset=utf-8", "skipWaiting"},
           Case{"/manifest.json", "application/json", "\"TAVONI POS\""},
       }) {
    SCOPED_TRACE(c.path);
    auto result = http.Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), c.contentType);
    EXPECT_NE(result->body.find(c.excerpt), std::string::npos);
  }
  auto manifest = bodyOf(http.Get("/manifest.json"));
  EXPECT_EQ(manifest["start_url"], "/");
  EXPECT_EQ(manifest["display"], "standalone");
  EXPECT_EQ(manifest["icons"][0]["src"], "/tavoni-pos-logo-mark.svg");
}

TEST_F(ShopServer, UnknownPathsAndWrongMethodsAnswerJsonErrors) {
  start();
  auto http = client();
  struct Case { const char* name; std::string method, path; int status; };
  for (const auto& c : {
           Case{"unknown API path", "GET", "/api/no-such-thing", 404},
           Case{"unknown API path, other method", "DELETE", "/api/no-such-thing", 404},
           Case{"wrong method on a known API path", "POST", "/api/public-shop", 405},
           Case{"wrong method on a document", "PUT", "/pos", 405},
       }) {
    SCOPED_TRACE(c.name);
    // The request is built by hand because the method is part of the case.
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    if (c.method != "GET") request.body = "{}";
    auto result = http.send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    auto body = bodyOf(result);
    ASSERT_TRUE(body.is_object() && body["error"].is_string()) << result->body;
    // The 404 text is fixed exactly; for 405 only the shape is required, an object with a string
    // under "error".
    if (c.status == 404) {
      EXPECT_EQ(body, json({{"error", "Not found"}}));
    }
  }
}

TEST_F(ShopServer, CorsIsGrantedOnlyToTheDesktopShellsOrigin) {
  start();
  auto http = client();
  // A browser sends these two headers, together with Origin, in the OPTIONS request that comes
  // before a cross-origin call.
  httplib::Headers preflight = {{"Access-Control-Request-Method", "PUT"},
                                {"Access-Control-Request-Headers", "authorization, idempotency-key"}};

  preflight.emplace("Origin", "tavoni://app");
  auto granted = http.Options("/api/kv/products", preflight);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->status, 204);
  EXPECT_EQ(granted->get_header_value("Access-Control-Allow-Origin"), "tavoni://app");
  EXPECT_EQ(granted->get_header_value("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(granted->get_header_value("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(granted->get_header_value("Access-Control-Allow-Headers"), "Authorization, Content-Type, Idempotency-Key, If-Match");
  // Tells caches that the reply depends on Origin, so that one origin's grant is not served to
  // another.
  EXPECT_EQ(granted->get_header_value("Vary"), "Origin");

  // httplib::Headers can hold several entries of one name, so a second emplace would add another
  // Origin. The existing entry is changed instead.
  preflight.find("Origin")->second = "http://evil.example";
  auto refused = http.Options("/api/kv/products", preflight);
  ASSERT_TRUE(refused);
  // A refusal has the same 204 status as a grant. It consists in the missing Access-Control
  // headers, without which the browser blocks the call.
  EXPECT_EQ(refused->status, 204);
  EXPECT_FALSE(hasCorsHeaders(*refused));

  // Replies, errors included, carry the grant so the page can read them.
  for (const char* path : {"/api/public-shop?shop=x", "/api/no-such-thing"}) {
    SCOPED_TRACE(path);
    auto fromShell = http.Get(path, {{"Origin", "tavoni://app"}});
    ASSERT_TRUE(fromShell);
    EXPECT_EQ(fromShell->get_header_value("Access-Control-Allow-Origin"), "tavoni://app");
    // Browsers reject a reply that carries this header twice, so handling it in two places would
    // break the page even with the right value.
    EXPECT_EQ(fromShell->get_header_value_count("Access-Control-Allow-Origin"), 1u);
    auto fromElsewhere = http.Get(path, {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(fromElsewhere);
    EXPECT_FALSE(hasCorsHeaders(*fromElsewhere));
  }
}

TEST_F(ShopServer, AllowOriginOptionReplacesTheDefaultOrigins) {
  start({"--allow-origin", "http://till.local:8080", "--allow-origin", "http://till2.local"});
  auto http = client();
  struct Case { const char* origin; bool granted; };
  for (const auto& c : {Case{"http://till.local:8080", true}, Case{"http://till2.local", true},
                        Case{"tavoni://app", false}}) {
    SCOPED_TRACE(c.origin);
    auto result = http.Options("/api/public-shop", {{"Origin", c.origin}, {"Access-Control-Request-Method", "GET"}});
    ASSERT_TRUE(result);
    // get_header_value gives an empty string for an absent header, which is what the refused case
    // compares with.
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), c.granted ? c.origin : "");
  }
}

TEST_F(ShopServer, PublicShopOfAnUnknownOrMalformedIdIsAnEmptyObject) {
  start();
  auto http = client();
  // No id, an empty one, an unknown one, an encoded "../etc", an encoded quote with SQL after it,
  // and one of 41 characters. All get the same reply, so a caller cannot tell a malformed id from
  // an unknown one.
  for (const char* query : {"", "?shop=", "?shop=unknown-shop", "?shop=..%2Fetc", "?shop=a%27%20OR%201%3D1",
                            "?shop=0123456789012345678901234567890123456789x"}) {
    SCOPED_TRACE(query);
    auto result = http.Get(std::string("/api/public-shop") + query);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(result->body, "{}");
  }
}

TEST_F(ShopServer, KnownShopAndSchemaSurviveRestarts) {
  start();
  // The first run serves only to have the server create its database. It must end before runSql
  // writes to the file, and its exit code shows that SIGINT is a normal shutdown, as SIGTERM is
  // below.
  EXPECT_EQ(stop(SIGINT), 0);
  fs::path database = data / "tavoni.db";
  int version = userVersion(database);
  // Rejects both the -1 of a failed read and the 0 that SQLite gives a file whose version was
  // never set.
  ASSERT_GE(version, 1);
  runSql(database,
         "INSERT INTO shops (id, name, business_type, slug, logo, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
         {"shop_1", "Mama Njeri's Duka", "grocery", "mama-njeri", nullptr, "2024-05-01T09:30:00.000Z"});

  start();
  auto result = client().Get("/api/public-shop?shop=shop_1");
  ASSERT_TRUE(result);
  // Compared as a whole: the NULL logo has to be left out of the reply, not sent as null or empty
  // text.
  EXPECT_EQ(bodyOf(result), json({{"name", "Mama Njeri's Duka"}, {"businessType", "grocery"}, {"slug", "mama-njeri"}}));
  EXPECT_EQ(stop(SIGTERM), 0);
  EXPECT_EQ(userVersion(database), version);
}

TEST_F(ShopServer, LogsOneJsonLinePerRequestWithoutQueryOrHeaders) {
  start();
  auto http = client();
  ASSERT_TRUE(http.Get("/api/public-shop?shop=query-secret",
                       {{"Authorization", "Bearer token-secret"}, {"Cookie", "session=cookie-secret"}}));
  // The log is read only after the process has exited, so no line is still being written.
  ASSERT_EQ(stop(), 0);

  std::string text = readFile(log);
  // The first three stand for the query, the Authorization header and the cookie; "shop=" would
  // also catch a query logged with its value masked.
  for (const char* secret : {"query-secret", "token-secret", "cookie-secret", "shop="}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(text.find(secret), std::string::npos);
  }
  std::vector<json> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // With exceptions turned off, a line that does not parse gives a discarded value. That is not
    // an object, so the next check fails and prints the line.
    lines.push_back(json::parse(line, nullptr, false));
    ASSERT_TRUE(lines.back().is_object()) << "not a JSON line: " << line;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["port"], port);
  EXPECT_EQ(lines.front()["data"], data.string());

  // Searches from the end, so the latest matching request is found. The defaults in value() let
  // lines without a path or method, such as a start-up line, be passed over without an exception.
  auto request = std::find_if(lines.rbegin(), lines.rend(), [](const json& line) {
    return line.value("path", "") == "/api/public-shop" && line.value("method", "") == "GET";
  });
  ASSERT_NE(request, lines.rend()) << text;
  EXPECT_EQ((*request)["status"], 200);
  EXPECT_TRUE((*request)["durationMs"].is_number());
  EXPECT_EQ((*request)["remote"], "127.0.0.1");
  std::string time = (*request)["time"];
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << time;
}

TEST_F(ShopServer, SecondServerOnTheSamePortRefusesToStart) {
  start();
  // The second server has its own log and data folder, which leaves the port as the only thing the
  // two share.
  auto secondLog = folder / "second.log";
  pid_t second = spawnServer({"--port", std::to_string(port), "--data", (folder / "other").string()}, secondLog);
  ASSERT_GT(second, 0);
  // Exit code 1 is for a failure to start with well-formed arguments; malformed ones end with 2,
  // as tested below.
  EXPECT_EQ(waitForExit(second), 1);
  EXPECT_NE(readFile(secondLog).find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(ShopServerArguments, BadArgumentsPrintUsageAndExitWith2) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  auto folder = fs::temp_directory_path() / ("tavoni-arguments-" + std::to_string(getpid()));
  fs::create_directories(folder);
  struct Case { const char* name; std::vector<std::string> arguments; };
  // The folder exists and the other values are usable, so each case has just the fault in its
  // name. 65536 is one above the highest port number.
  for (const auto& c : {
           Case{"nothing", {}},
           Case{"no data folder", {"--port", "8080"}},
           Case{"no port", {"--data", folder.string()}},
           Case{"port not a number", {"--port", "eighty", "--data", folder.string()}},
           Case{"port out of range", {"--port", "65536", "--data", folder.string()}},
           Case{"flag without value", {"--data", folder.string(), "--port"}},
           Case{"unknown flag", {"--port", "8080", "--data", folder.string(), "--verbose", "yes"}},
       }) {
    SCOPED_TRACE(c.name);
    auto log = folder / "stderr.txt";
    // Removed before each case, so that usage text left by the previous one cannot satisfy the
    // check.
    fs::remove(log);
    pid_t pid = spawnServer(c.arguments, log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitForExit(pid), 2);
    EXPECT_TRUE(readFile(log).starts_with("usage: tavoni-server")) << readFile(log);
  }
  fs::remove_all(folder);
}

}  // namespace
