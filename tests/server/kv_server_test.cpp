// tests/server/kv_server_test.cpp: the key-value store and its session check,
// against the real binary. SetUp seeds two shops, a user and a live session
// in each, and an expired session, through the store functions into the
// database file that the server then opens.
#include <algorithm>
#include <cctype>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

// The answer for a key without a value. The first write gets version 1, so version 0 also proves
// that no write was counted.
const json neverWritten = {{"value", nullptr}, {"version", 0}};

// Both parts are encoded, so a key such as "a b&c=d" stays one parameter instead of splitting the
// query.
std::string kvPath(const std::string& shop, const std::string& key) {
  return "/api/kv?shop=" + httplib::detail::encode_query_param(shop) +
         "&key=" + httplib::detail::encode_query_param(key);
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Tests compare the whole body with this, so an extra field in an error answer fails them too.
json errorOf(const char* message) { return {{"error", message}}; }

// Every file under `root`, so a test can tell that requests created none.
std::set<fs::path> filesUnder(const fs::path& root) {
  // Collects paths and not contents, so a database file may grow without upsetting the comparison.
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) files.insert(entry.path());
  return files;
}

// Two shops with one admin each let a test tell a missing session from a session of the wrong
// shop.
class KvServer : public ShopServer {
protected:
  std::string amina, baraka, expired;  // tokens: duka_a's admin, duka_b's admin, duka_a's ended session

  // The seeding stands in an inner block, so the store handle is gone before start() lets the
  // server open the same file.
  void SetUp() override {
    ShopServer::SetUp();
    fs::create_directories(data);
    {
      auto store = openStore((data / "tavoni.db").string());
      ASSERT_TRUE(store) << store.error().message;
      ASSERT_TRUE(createUser(**store, seededUser("duka_a", "amina", "Admin")));
      ASSERT_TRUE(createUser(**store, seededUser("duka_b", "baraka", "Admin")));
      // Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
      // returns a string. On failure the token is empty.
      auto session = [&](const char* shop, const char* username, const char* expiresAt) {
        auto token = createSession(**store, shop, username, expiresAt);
        EXPECT_TRUE(token) << token.error().message;
        return token ? *token : std::string();
      };
      amina = session("duka_a", "amina", "2999-01-01T00:00:00.000Z");
      baraka = session("duka_b", "baraka", "2999-01-01T00:00:00.000Z");
      // The same user as amina's live session, so only the end date can be why it is refused.
      expired = session("duka_a", "amina", "2001-01-01T00:00:00.000Z");
    }
    start();
  }

  // Paths are encoded by kvPath, exactly as the page encodes them.
  httplib::Client http() {
    auto http = client();
    // Without this the client would encode the "%" signs that kvPath has written.
    http.set_url_encode(false);
    return http;
  }

  httplib::Result get(const std::string& path, const httplib::Headers& headers) { return http().Get(path, headers); }

  // A content provider, because httplib would otherwise declare text/plain
  // for a body that has no content type.
  httplib::Result put(const std::string& path, const httplib::Headers& headers, const std::string& body,
                      const std::string& contentType = "") {
    // The body is captured by reference, which holds because Put returns only after the request is
    // finished. httplib may ask for the body in pieces, each given by its offset and length.
    return http().Put(
        path, headers, body.size(),
        [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body.data() + offset, length);
        },
        contentType);
  }
};

// Sends each set of headers with a read and a write: 401 means that no live session was
// recognised, 403 that the session is live but belongs to another shop.
TEST_F(KvServer, EveryRequestNeedsALiveSessionOfTheNamedShop) {
  const char* signIn = "Sign in to continue.";
  auto capitals = amina;
  // The parameter is an unsigned char because toupper is undefined for negative values, which a
  // plain char may hold.
  std::transform(capitals.begin(), capitals.end(), capitals.begin(), [](unsigned char c) { return std::toupper(c); });
  // A null error marks the cases that are accepted, whose bodies are not compared here.
  struct Case { const char* name; httplib::Headers headers; int status; const char* error; };
  for (const auto& c : {
           Case{"the shop's own session", bearer(amina), 200, nullptr},
           Case{"scheme in lower case", {{"Authorization", "bearer " + amina}}, 200, nullptr},
           Case{"no Authorization header", {}, 401, signIn},
           Case{"another scheme", {{"Authorization", "Basic " + amina}}, 401, signIn},
           Case{"scheme without token", {{"Authorization", "Bearer "}}, 401, signIn},
           Case{"token longer than issued", bearer(amina + "0"), 401, signIn},
           Case{"token in capitals", bearer(capitals), 401, signIn},
           Case{"unknown token", bearer(std::string(64, 'a')), 401, signIn},
           Case{"expired session", bearer(expired), 401, signIn},
           Case{"session of another shop", bearer(baraka), 403, "This session belongs to another shop."},
       }) {
    SCOPED_TRACE(c.name);
    auto path = kvPath("duka_a", "tavoni:products");
    // Both requests are sent before either is checked, so each case tests reading and writing with
    // the same headers.
    for (const auto& result : {get(path, c.headers), put(path, c.headers, "[]", "application/json")}) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, c.status);
      if (c.error) {
        EXPECT_EQ(bodyOf(result), errorOf(c.error));
      }
    }
  }
  // Only the accepted writes reached the store: an empty list, written once.
  EXPECT_EQ(bodyOf(get(kvPath("duka_a", "tavoni:products"), bearer(amina)))["value"], "[]");
  // The tokens have all been used by now, so a log that recorded request headers would contain
  // them.
  auto logged = readFile(log);
  for (const auto& token : {amina, baraka, expired}) EXPECT_EQ(logged.find(token), std::string::npos);
}

// A key without a value is not an error: the answer is 200 with a null value, so a caller need not
// treat 404 as a special case.
TEST_F(KvServer, KeyNeverWrittenIsNullAtVersionZero) {
  auto result = get(kvPath("duka_a", "tavoni:journal"), bearer(amina));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(bodyOf(result), neverWritten);
}

// All cases write one key in turn, so each value replaces the last and the version rises by one
// per case, from 1 to 6.
TEST_F(KvServer, PutOfAKeyThatIsNoCollectionKeepsTheBodyByteForByteAndCountsVersions) {
  std::string large;
  // Adds items until the text has at least 20,000,000 bytes. It ends in a comma and is not valid
  // JSON, which does no harm because this key is no collection and its text is not parsed.
  for (int i = 0; large.size() < 20'000'000; ++i)
    large += R"({"id":"p-)" + std::to_string(i) + R"(","name":"Unga \"Pembe\" 2kg – ночь","price":185.5},)";
  // 5 + 70,000 bytes in the shape of a form field; the server must keep it as raw text and not
  // take it apart as a form.
  std::string form = "note=" + std::string(70'000, 'x');
  struct Case { const char* name; std::string body, contentType; };
  int version = 0;
  // The control-byte case gives its length, 5, because a string built from the literal alone would
  // end at the NUL after the first letter.
  for (const auto& c : {
           Case{"JSON without a content type", R"({"products":[{"id":"p1","price":120.5}]})", ""},
           Case{"quotes, newlines and non-ASCII", "Mama \"Njeri\"\nline two\r\n\tback\\slash ✓ ключ 😀",
                "text/plain"},
           Case{"empty value", "", "application/json"},
           Case{"NUL and control bytes", std::string("a\0b\x01\x1f", 5), "application/octet-stream"},
           Case{"a form body larger than httplib's form limit", form, "application/x-www-form-urlencoded"},
           Case{"about 20 MB", large, "text/plain;charset=UTF-8"},
       }) {
    SCOPED_TRACE(c.name);
    ++version;
    auto written = put(kvPath("duka_a", "device:draft"), bearer(amina), c.body, c.contentType);
    ASSERT_TRUE(written);
    // The later versions depend on this write being counted, so a failure ends the test here.
    ASSERT_EQ(written->status, 200) << written->body;
    EXPECT_EQ(bodyOf(written), json({{"ok", true}, {"version", version}}));

    auto read = get(kvPath("duka_a", "device:draft"), bearer(amina));
    ASSERT_TRUE(read);
    auto body = bodyOf(read);
    // An empty value must come back as an empty string and not as null, which is the mark of a key
    // never written. Only the first 200 bytes are printed on failure.
    ASSERT_TRUE(body["value"].is_string()) << read->body.substr(0, 200);
    // Compares with == inside EXPECT_TRUE so that a failure prints the two sizes and not some 20
    // MB of text.
    EXPECT_TRUE(body["value"].get<std::string>() == c.body) << "read back " << body["value"].get<std::string>().size()
                                                             << " bytes of " << c.body.size();
    EXPECT_EQ(body["version"], version);
  }
}

TEST_F(KvServer, KeysAreOpaqueDataNeverPaths) {
  // Taken after the server has started, so its own files are already there and only a file created
  // by the requests would show up.
  auto before = filesUnder(folder);
  std::string longest;
  while (longest.size() < 256) longest += "ключ";  // 256 bytes, 128 letters
  // "/" and "%2F" differ only if the server decodes once, and the trailing space keeps
  // "tavoni:products " apart from the real collection. The text written is not JSON, so treating
  // one of these keys as a collection would show.
  const std::vector<std::string> keys = {"../../etc/passwd", "a b&c=d", "ключ", "/", "%2F", "tavoni:unknown",
                                         "tavoni:products ", longest};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    auto written = put(kvPath("duka_a", key), bearer(amina), "value of " + key);
    ASSERT_TRUE(written);
    // Version 1 for each key shows that no two of them were taken for the same one.
    EXPECT_EQ(bodyOf(written), json({{"ok", true}, {"version", 1}}));
  }
  // Reads only after all the writes, so a key that overwrote another would be caught by the wrong
  // value.
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(bodyOf(get(kvPath("duka_a", key), bearer(amina))), json({{"value", "value of " + key}, {"version", 1}}));
  }
  EXPECT_EQ(filesUnder(folder), before);
}

TEST_F(KvServer, ShopsWithTheSameKeyStayApart) {
  // This only checks that an answer arrived; whether the value was stored is shown by the reads
  // below.
  ASSERT_TRUE(put(kvPath("duka_a", "tavoni:products"), bearer(amina), R"(["sukari"])"));
  ASSERT_TRUE(put(kvPath("duka_b", "tavoni:products"), bearer(baraka), R"(["mafuta"])"));
  EXPECT_EQ(bodyOf(get(kvPath("duka_a", "tavoni:products"), bearer(amina)))["value"], R"(["sukari"])");
  EXPECT_EQ(bodyOf(get(kvPath("duka_b", "tavoni:products"), bearer(baraka)))["value"], R"(["mafuta"])");
}

// Uses a valid session throughout, so each refusal comes from the request itself, and ends by
// checking that the key is still unwritten.
TEST_F(KvServer, MalformedRequestsAreRefusedWithTheirReasonAndWriteNothing) {
  const char* noShop = "Name the shop: the shop parameter is missing.";
  const char* noKey = "Name the key: the key parameter is missing.";
  struct Case { const char* name; std::string path; const char* error; };
  // The limit counts bytes: 257 is refused here, while the test of opaque keys stores one of
  // exactly 256.
  for (const auto& c : {
           Case{"no shop", "/api/kv?key=k", noShop},
           Case{"empty shop", "/api/kv?shop=&key=k", noShop},
           Case{"shop that is not an identifier", kvPath("../duka_a", "k"),
                "The shop parameter is not a shop identifier (1-40 letters, digits, _ or -)."},
           Case{"no key", "/api/kv?shop=duka_a", noKey},
           Case{"empty key", "/api/kv?shop=duka_a&key=", noKey},
           Case{"key of 257 bytes", kvPath("duka_a", std::string(257, 'k')),
                "A key may be at most 256 bytes long; this one has 257."},
       }) {
    SCOPED_TRACE(c.name);
    for (const auto& result : {get(c.path, bearer(amina)), put(c.path, bearer(amina), "[]")}) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 400);
      EXPECT_EQ(bodyOf(result), errorOf(c.error));
    }
  }

  auto path = kvPath("duka_a", "k");
  // These cases are only written, since the fault lies in the body and a read has none.
  struct BodyCase { const char* name; std::string body, contentType; int status; const char* error; };
  // The byte e9 opens a sequence of several bytes that never follows, and ed a0 80 would be the
  // surrogate U+D800, which UTF-8 does not allow. The form with parts gets 415, because its type
  // and not its text is refused.
  for (const auto& c : {
           BodyCase{"value that is not UTF-8", "caf\xe9", "text/plain", 400, "The value must be UTF-8 text."},
           BodyCase{"surrogate encoded in UTF-8", "\xed\xa0\x80", "", 400, "The value must be UTF-8 text."},
           BodyCase{"value sent as a form with parts",
                    "--b\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n[]\r\n--b--\r\n",
                    "multipart/form-data; boundary=b", 415, "Send the value as the raw request body, not as a form."},
       }) {
    SCOPED_TRACE(c.name);
    auto result = put(path, bearer(amina), c.body, c.contentType);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(bodyOf(result), errorOf(c.error));
  }
  // The path and the session are good, so 405 is about the method alone.
  auto posted = http().Post(path, bearer(amina), "[]", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  // Version 0 shows that none of the refused requests on this key was counted as a write.
  EXPECT_EQ(bodyOf(get(path, bearer(amina))), neverWritten);
}

// 8 writers with 25 writes each make 200 writes to one key, and the versions handed out must be
// exactly 1 to 200.
TEST_F(KvServer, ConcurrentPutsToOneKeyEachGetTheirOwnVersion) {
  constexpr int writers = 8, writesEach = 25;
  // The outer vector has its full size before the threads start, so each thread appends to its own
  // inner vector and needs no lock.
  std::vector<std::vector<int>> versions(writers);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < writesEach; ++i) {
        // Each put makes its own client, so the threads share no connection. The body names the
        // writer and the write, so the last value can be traced.
        auto result = put(kvPath("duka_a", "tavoni:stock"), bearer(amina), json({{"writer", w}, {"write", i}}).dump());
        // A failed write is recorded as -1, which makes the lowest version wrong and the set
        // smaller than 200.
        versions[w].push_back(result && result->status == 200 ? bodyOf(result)["version"].get<int>() : -1);
      }
    });
  for (auto& thread : threads) thread.join();

  std::set<int> seen;
  for (const auto& own : versions) seen.insert(own.begin(), own.end());
  // 200 different numbers with 1 as the lowest and 200 as the highest leave no gap and no repeat.
  EXPECT_EQ(seen.size(), std::size_t(writers * writesEach)) << "versions were handed out twice or writes failed";
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), writers * writesEach);
  // The value kept is the one of the write that got the last version.
  json lastWrite;
  // Exactly one write can hold version 200 if the checks above passed; its writer and number
  // rebuild the value expected.
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < int(versions[w].size()); ++i)
      if (versions[w][i] == writers * writesEach) lastWrite = {{"writer", w}, {"write", i}};
  auto last = bodyOf(get(kvPath("duka_a", "tavoni:stock"), bearer(amina)));
  EXPECT_EQ(last["version"], writers * writesEach);
  // Compared as parsed JSON, so only the content counts. Text that cannot be parsed gives a
  // discarded value and fails without an exception.
  EXPECT_EQ(json::parse(last["value"].get<std::string>(), nullptr, false), lastWrite);
}

}  // namespace
