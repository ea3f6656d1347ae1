// tests/server/settings_test.cpp: what the Settings tab asks of the real
// binary. The Admin's Daraja account: saved, reported as presence flags and
// the shortcode's last four digits only, its passkey in no reply, log line or
// data file, refused to a Manager and for a bad shortcode, tested through the
// simulator. eTIMS: status only, before and after the operator command, and
// classifications for any signed-in user. The shop's profile as saved in its
// settings is what the public profile answers; a profile value no shop means
// is refused; a tax rate saved while a till sells leaves the till's counter.
#include <gtest/gtest.h>

#include <sstream>

#include "server/commands.h"
#include "tests/server/selling_shop.h"

namespace {

// Sends requests to a running server as Admin, Manager and Cashier, and checks what the settings
// calls store, answer and refuse. The fixture builds on SellingShop; its small helpers add a
// user's bearer token to each request and wrap the sync call. The Daraja tests save values that
// include this constant, then look for it in places where it must not appear. The eTIMS test
// writes through runOperatorCommand inside the test process and reads the result back over HTTP.
// Profile and tax changes go through /api/sync, which needs the shop's current head first, as
// base_seq.
const char* const passkey = "bfb279f9aa9bdbcf158e97dd71a467cd2e0c893059b10f78e6b72ada1ed2c919";

class Settings : public SellingShop {
 protected:
  // The override replaces the base SetUp, so it has to call it, and first. The Manager is added
  // before the server starts.
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"boss", "Manager"}});
    start({"--public-url", "https://shop.example.co.ke"});
  }

  // Only the shortcode can be varied, so a refused body differs from the accepted one in that
  // single value.
  json darajaValues(const std::string& shortcode = "174379") {
    return {{"environment", "sandbox"}, {"shortcode", shortcode},        {"consumerKey", "consumer-key-1"},
            {"consumerSecret", "consumer-secret-1"}, {"passkey", passkey}, {"transactionType", "CustomerBuyGoodsOnline"}};
  }
  httplib::Result get(const std::string& path, const std::string& who) { return client().Get(path.c_str(), bearer(who)); }
  httplib::Result putConfig(const std::string& who, const json& body) {
    return client().Put("/api/mpesa/config", bearer(who), body.dump(), "application/json");
  }
  // Returns the server's results, one per change and in the same order, or a null value when there
  // was no answer. `key` is the idempotency key, so separate changes within a test need separate
  // keys. EXPECT is used because ASSERT cannot be used in a function that returns a value.
  json syncSettings(const std::string& key, const json& changes) {
    auto answer = post("/api/sync", "Admin", {{"shop", "duka"}, {"idempotency_key", key}, {"changes", changes}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return answer ? bodyOf(answer)["results"] : json();
  }
};

TEST_F(Settings, TheDarajaAccountIsSavedButNeverReadBack) {
  json before = bodyOf(get("/api/mpesa/config", "Admin"));
  EXPECT_EQ(before["configured"], false);
  // callbackUrl is already true with nothing saved: it is not among the values that the Admin
  // enters in darajaValues().
  EXPECT_EQ(before["required"], json({{"consumerKey", false}, {"consumerSecret", false}, {"shortcode", false},
                                       {"passkey", false}, {"callbackUrl", true}}));

  auto saved = putConfig("Admin", darajaValues());
  ASSERT_EQ(saved->status, 200) << saved->body;
  // 174379 is reported as 4379, its last four digits. Comparing the whole object means that any
  // additional field in the reply would fail.
  EXPECT_EQ(bodyOf(saved), json({{"ok", true}, {"status", {{"environment", "sandbox"}, {"shortcodeLast4", "4379"}}}}));

  json after = bodyOf(get("/api/mpesa/config", "Admin"));
  // Again an exact comparison. Reading the account back gives flags, and not even the four digits
  // that the saving reply showed.
  EXPECT_EQ(after, json({{"configured", true},
                         {"required", {{"consumerKey", true}, {"consumerSecret", true}, {"shortcode", true},
                                       {"passkey", true}, {"callbackUrl", true}}},
                         {"callbackPath", "/api/mpesa/callback"},
                         {"environment", "sandbox"},
                         {"transactionType", "CustomerBuyGoodsOnline"}}));

  // Nowhere to be read: not in the shop's records, the log or the data folder.
  std::string everything = get("/api/sync?shop=duka&since=0", "Admin")->body;
  // The account could be filed under any of several keys, so each reply is added to the text
  // searched below.
  for (const char* key : {"tavoni:settings", "tavoni:mpesa", "mpesa", "tavoni:mpesaConfig"})
    everything += get(std::string("/api/kv?shop=duka&key=") + key, "Admin")->body;
  EXPECT_EQ(everything.find(passkey), std::string::npos);
  EXPECT_EQ(everything.find("consumer-secret-1"), std::string::npos);
  EXPECT_EQ(readFile(log).find(passkey), std::string::npos);
  // Searches the raw bytes of every regular file, so a journal or write-ahead log that SQLite
  // keeps beside the database is covered as well as the database itself.
  for (const auto& file : fs::recursive_directory_iterator(data)) {
    if (!file.is_regular_file()) continue;
    std::string bytes = readFile(file.path());
    EXPECT_EQ(bytes.find(passkey), std::string::npos) << file.path();
    EXPECT_EQ(bytes.find("consumer-secret-1"), std::string::npos) << file.path();
  }
}

TEST_F(Settings, OnlyTheAdminSetsUpDarajaAndOnlyWithAShortcodeOfDigits) {
  for (const auto& [method, path] : {std::pair{"GET", "/api/mpesa/config"}, std::pair{"PUT", "/api/mpesa/config"},
                                     std::pair{"POST", "/api/mpesa/test-connection"}}) {
    SCOPED_TRACE(path);
    // The PUT carries values that the Admin may save, so the 403 comes from the Manager's role and
    // not from the body.
    auto answer = std::string(method) == "GET"   ? get(path, "Manager")
                  : std::string(method) == "PUT" ? putConfig("Manager", darajaValues())
                                                 : post(path, "Manager", json::object());
    EXPECT_EQ(answer->status, 403);
  }
  // Without a bearer token the answer is 401, unlike the 403 for a known user who lacks the right.
  EXPECT_EQ(client().Get("/api/mpesa/config")->status, 401);
  auto refused = putConfig("Admin", darajaValues("12a"));
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(bodyOf(refused)["error"], "The shortcode must be the till or paybill number: 1 to 10 digits.");
  // Read back separately, because a 400 alone would not show that the other, valid values were
  // left unsaved.
  EXPECT_EQ(bodyOf(get("/api/mpesa/config", "Admin"))["configured"], false) << "nothing was stored";
}

TEST_F(Settings, TheConnectionTestAnswersThroughTheSimulator) {
  // Asked before anything is saved, so that the later "connected" can be put down to the saved
  // account and not to a fixed answer.
  json untested = bodyOf(post("/api/mpesa/test-connection", "Admin", json::object()));
  EXPECT_EQ(untested["connected"], false);
  ASSERT_EQ(putConfig("Admin", darajaValues())->status, 200);
  json tested = bodyOf(post("/api/mpesa/test-connection", "Admin", json::object()));
  EXPECT_EQ(tested["connected"], true);
  EXPECT_EQ(tested["status"], json({{"environment", "sandbox"}, {"callbackPath", "/api/mpesa/callback"}}));
  EXPECT_EQ(tested.dump().find(passkey), std::string::npos);
}

TEST_F(Settings, EtimsIsStatusOnlyAndSetByTheOperator) {
  EXPECT_EQ(bodyOf(get("/api/etims/config", "Admin")), json::object());
  EXPECT_EQ(get("/api/etims/config", "Manager")->status, 403);

  std::istringstream input;
  std::ostringstream output, errors;
  // "p05123" differs from the accepted PIN below in its lower-case letter and its length. The
  // command reports the refusal as exit code 2 and success as 0.
  ASSERT_EQ(runOperatorCommand({"etims-config", "--data", data.string(), "--shop", "duka", "--pin", "p05123",
                                "--branch", "00", "--device", "KRACU0100000001"},
                               {input, false, output, errors}),
            2)
      << "a malformed PIN is refused before anything is stored";
  // The command writes to the data folder that the running server is using, and the next request
  // must show the new status without a restart.
  ASSERT_EQ(runOperatorCommand({"etims-config", "--data", data.string(), "--shop", "duka", "--pin", "P051234567X",
                                "--branch", "00", "--device", "KRACU0100000001"},
                               {input, false, output, errors}),
            0)
      << errors.str();
  EXPECT_EQ(bodyOf(get("/api/etims/config", "Admin")),
            json({{"config", {{"status", "INITIALIZED"}, {"initialized", true}, {"last_error", ""}}}}));

  json items = bodyOf(get("/api/etims/item-classifications?limit=2", "Cashier"))["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].contains("code") && items[0].contains("code_name"));
  // An unusable limit is answered with 400; it is not quietly replaced by a usable one.
  for (const char* limit : {"0", "1001", "ten"})
    EXPECT_EQ(get(std::string("/api/etims/item-classifications?limit=") + limit, "Cashier")->status, 400) << limit;
  EXPECT_EQ(client().Get("/api/etims/item-classifications")->status, 401);
}

TEST_F(Settings, TheSavedProfileIsThePublicOneAndItsValuesAreChecked) {
  // limit=0 is used because only the head number is wanted here.
  json head = bodyOf(get("/api/sync?shop=duka&since=0&limit=0", "Admin"))["head"];
  json results = syncSettings("rename", {{{"collection", "settings"}, {"id", "m:shopName"}, {"op", "put"},
                                          {"base_seq", head}, {"body", "Mama Njeri's Duka"}},
                                         {{"collection", "settings"}, {"id", "m:businessType"}, {"op", "put"},
                                          {"base_seq", head}, {"body", "pharmacy"}}});
  EXPECT_EQ(results[0]["status"], "applied") << results;
  // Sent without a token. It also stands in for a check of the second change, whose own result is
  // not examined above.
  json profile = bodyOf(client().Get("/api/public-shop?shop=duka"));
  EXPECT_EQ(profile["name"], "Mama Njeri's Duka");
  EXPECT_EQ(profile["businessType"], "pharmacy");

  struct Case { const char* member; json value; };
  // A tax rate that is no number, one above 100 percent, an unknown business type, a script in
  // place of a logo, and a prefix of 40 characters.
  for (const auto& c : {Case{"m:taxRate", "abc"}, Case{"m:taxRate", 101}, Case{"m:businessType", "casino"},
                        Case{"m:logo", "javascript:alert(1)"}, Case{"m:invoicePrefix", std::string(40, 'X')}}) {
    SCOPED_TRACE(c.member);
    // The key includes the value because m:taxRate occurs twice. With the member name alone, the
    // case for 101 would repeat the idempotency key of the case for "abc".
    json refused = syncSettings(std::string("bad-") + c.member + c.value.dump(),
                                {{{"collection", "settings"}, {"id", c.member}, {"op", "put"}, {"base_seq", head},
                                  {"body", c.value}}})[0];
    EXPECT_EQ(refused["status"], "refused");
  }
}

TEST_F(Settings, ATaxRateSavedWhileATillSellsKeepsTheTillsCounter) {
  // The head is read before the sale on purpose: the tax rate is then saved from a base older than
  // the counter's last move.
  json head = bodyOf(get("/api/sync?shop=duka&since=0&limit=0", "Admin"));
  ASSERT_EQ(post("/api/checkout", "Cashier", sale("till-1"))->status, 200);
  json results = syncSettings("rate", {{{"collection", "settings"}, {"id", "m:taxRate"}, {"op", "put"},
                                        {"base_seq", head["head"]}, {"body", 8}}});
  EXPECT_EQ(results[0]["status"], "applied") << results;
  json settings = collection("tavoni:settings").first;
  EXPECT_EQ(settings["taxRate"], 8);
  // The change names only m:taxRate. Writing back the whole settings record as it stood before the
  // sale would return the counter to its old number.
  EXPECT_EQ(settings["nextInvoice"], 1002) << "the till's sale moved the counter and it stays moved";
}

}  // namespace
