// tests/server/mpesa_test.cpp: M-Pesa payment prompts. The pure pieces
// (Daraja's password and timestamp, sealed secrets and the operator command
// that stores them); the real binary with its simulator (a prompt completed
// and its sale recorded with the whole shillings charged, a push shaped as
// the till's API describes it, a cancelled one, the refusals, unknown
// callback paths); and the real Daraja client against a fake Daraja
// on loopback: the fields it sends, and callbacks believed only as far as
// the STK query confirms them.
#include <sys/stat.h>

#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/commands.h"
#include "server/http.h"
#include "server/mpesa.h"
#include "server/mpesa_store.h"
#include "tests/server/selling_shop.h"

namespace {

TEST(DarajaPassword, IsBase64OfShortcodePasskeyAndTheNairobiTimestamp) {
  // 22:30:05 UTC on New Year's Eve is already 01:30:05 on 1 January in Nairobi.
  auto moment = std::chrono::system_clock::from_time_t(1735684205);
  EXPECT_EQ(darajaTimestamp(moment), "20250101013005");
  EXPECT_EQ(darajaPassword("174379", "test-passkey-not-real", "20250101013005"),
            "MTc0Mzc5dGVzdC1wYXNza2V5LW5vdC1yZWFsMjAyNTAxMDEwMTMwMDU=");
}

TEST(MpesaSecrets, OpenOnlyUnderTheirOwnKeyAndUnaltered) {
  auto folder = fs::temp_directory_path() / ("tavoni-secrets-" + std::to_string(getpid()));
  fs::create_directories(folder);
  auto file = mpesaKeyFile(folder);
  EXPECT_FALSE(loadSecretKey(file, false)) << "no key file is made without asking";
  auto key = loadSecretKey(file, true);
  ASSERT_TRUE(key) << key.error().message;
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(fs::file_size(file), 32u);
  auto again = loadSecretKey(file, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *key) << "the first key stays";

  auto sealed = sealSecret(*key, "consumer-secret-1");
  EXPECT_EQ(sealed.find("consumer-secret-1"), std::string::npos);
  EXPECT_NE(sealSecret(*key, "consumer-secret-1"), sealed) << "a fresh nonce each time";
  EXPECT_EQ(openSecret(*key, sealed), "consumer-secret-1");
  SecretKey otherKey = *key;
  otherKey[0] ^= 1;
  EXPECT_EQ(openSecret(otherKey, sealed), std::nullopt);
  auto altered = sealed;
  altered.back() ^= 1;
  EXPECT_EQ(openSecret(*key, altered), std::nullopt);
  fs::remove_all(folder);
}

TEST(SetMpesaConfig, RefusesSecretsFromATerminalOrIncompleteAndStoresNothing) {
  auto folder = fs::temp_directory_path() / ("tavoni-mpesa-config-" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    auto store = openStore((folder / "tavoni.db").string());
    ASSERT_TRUE(store);
    ASSERT_TRUE(createShop(**store, {"duka", "Duka", std::nullopt}, seededUser("duka", "admin", "Admin")));
  }
  struct Case { const char* name; std::string shop, input; bool terminal; int code; };
  for (const auto& c : {Case{"at a terminal", "duka", "secret\npasskey\n", true, 1},
                        Case{"no passkey line", "duka", "secret\n", false, 1},
                        Case{"an unknown shop", "nowhere", "secret\npasskey\n", false, 1},
                        Case{"a shortcode with letters", "duka", "secret\npasskey\n", false, 2}}) {
    SCOPED_TRACE(c.name);
    std::istringstream input(c.input);
    std::ostringstream output, errors;
    std::string shortcode = c.code == 2 ? "17437A" : "174379";
    auto code = runOperatorCommand({"set-mpesa-config", "--data", folder.string(), "--shop", c.shop, "--shortcode",
                                    shortcode, "--consumer-key", "consumer-key-1"},
                                   {input, c.terminal, output, errors});
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(errors.str().empty());
  }
  auto store = openStore((folder / "tavoni.db").string());
  EXPECT_FALSE(findMpesaConfig(**store, "duka"));
  EXPECT_FALSE(fs::exists(mpesaKeyFile(folder))) << "no key is made for a refused configuration";
  fs::remove_all(folder);
}

// A sale paid by M-Pesa as the till asks for its prompt.
json promptFor(json sale, const std::string& phone) {
  sale["phone"] = phone;
  sale["amount"] = sale["invoice_total"];
  sale["cart"] = sale["lines"];
  sale["destination_type"] = "till";
  return sale;
}

class Mpesa : public SellingShop {
 protected:
  httplib::Result push(const std::string& who, const json& body) { return post("/api/mpesa/stkpush", who, body); }

  json status(const std::string& who, const std::string& id) {
    auto answer = client().Get(("/api/mpesa/status?checkoutRequestId=" + id).c_str(), bearer(who));
    return answer ? bodyOf(answer) : json();
  }

  // The status once decided, or the last pending one after 5 s.
  json decided(const std::string& id) {
    json answer;
    for (int i = 0; i < 100; ++i) {
      answer = status("Cashier", id);
      if (answer.value("status", "") != "pending") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answer;
  }
};

class MpesaSimulated : public Mpesa {
 protected:
  void SetUp() override {
    Mpesa::SetUp();
    seed();
    start({"--mpesa-delay-ms", "200"});
  }
};

TEST_F(MpesaSimulated, ACompletedPromptRecordsTheCashiersSaleOnce) {
  auto sent = push("Cashier", promptFor(sale("mpesa-1", "M-Pesa"), "0712345678"));
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  json answer = bodyOf(sent);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["amount_charged"], 285) << "284.4 rounded up: M-Pesa takes no cents";
  std::string id = answer["checkoutRequestId"];

  json outcome = decided(id);
  EXPECT_EQ(outcome["status"], "completed");
  EXPECT_EQ(outcome["serial_no"], "SRV-000001") << "the till's receipt shows the serial the sale is filed under";
  EXPECT_TRUE(outcome["mpesa_receipt"].get<std::string>().starts_with("SIM"));
  EXPECT_EQ(outcome["mpesa_receipt"].get<std::string>().size(), 10u);

  auto record = registered("mpesa-1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "mpesa");
  EXPECT_EQ(record->serialNo, "SRV-000001");
  auto sales = collection("tavoni:sales").first;
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0]["pay"], "M-Pesa");
  EXPECT_EQ(sales[0]["serialNo"], "SRV-000001");
  EXPECT_EQ(sales[0]["amountCharged"], 285);
  EXPECT_EQ(sales[0]["invoiceTotal"], 284.4);
  // 1010 receives the 285 charged; the 0.6 above the total is revenue beside
  // the 270 net of the 14.4 VAT (16 × 284.4 ÷ 316).
  EXPECT_EQ(collection("tavoni:journal").first[0]["lines"],
            json::parse(R"([{"account": "1010", "debit": 285.0, "credit": 0},
                            {"account": "4000", "debit": 0, "credit": 270.6},
                            {"account": "2100", "debit": 0, "credit": 14.4}])"));

  auto twice = push("Cashier", promptFor(sale("mpesa-1", "M-Pesa"), "0712345678"));
  EXPECT_EQ(twice->status, 409) << "a paid sale is never prompted again";
  EXPECT_EQ(status("other Admin", id), json({{"error", "There is no such M-Pesa prompt."}}));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
}

TEST_F(MpesaSimulated, APushWithoutPayMethodAndWithCartForLinesIsTheSale) {
  json body = promptFor(sale("mpesa-3", "M-Pesa"), "0712345678");
  body.erase("pay_method");
  body.erase("lines");
  body.erase("date");
  body.erase("invoice");
  std::string before = isoUtcNow();
  auto sent = push("Cashier", body);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  EXPECT_EQ(decided(bodyOf(sent)["checkoutRequestId"])["status"], "completed");
  auto sales = collection("tavoni:sales").first;
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0]["pay"], "M-Pesa");
  EXPECT_EQ(sales[0]["invoice"], 1001) << "the shop's next number";
  EXPECT_GE(sales[0]["date"].get<std::string>(), before) << "the server's clock";
}

TEST_F(MpesaSimulated, ACancelledPromptRecordsNothingAndFreesTheSaleKey) {
  auto sent = push("Cashier", promptFor(sale("mpesa-2", "M-Pesa"), "0712345671"));
  ASSERT_EQ(sent->status, 200) << sent->body;
  json outcome = decided(bodyOf(sent)["checkoutRequestId"]);
  EXPECT_EQ(outcome, json({{"status", "failed"}, {"mpesa_receipt", ""}, {"result_desc", "Request cancelled by user"}}));
  EXPECT_FALSE(registered("mpesa-2"));
  EXPECT_FALSE(collection("tavoni:sales").first.is_array());

  auto retry = push("Cashier", promptFor(sale("mpesa-2", "M-Pesa"), "0712345678"));
  EXPECT_EQ(retry->status, 200) << "the customer may try again";
}

TEST_F(MpesaSimulated, APromptIsRefusedWithTheReason) {
  struct Case { const char* name; const char* who; const char* field; json value; int status; const char* error; };
  for (const auto& c : {
           Case{"a landline", "Cashier", "phone", "0202345678", 400, "Enter a Kenyan mobile number, e.g. 0712345678."},
           Case{"another amount", "Cashier", "amount", 200, 400, "The amount to charge is not the sale's total."},
           Case{"Pochi", "Cashier", "destination_type", "pochi", 400,
                "Pochi la Biashara payments are confirmed at the till, not prompted."},
           Case{"nobody signed in", "nobody", "phone", "0712345678", 401, "Sign in to continue."},
           Case{"a role without the till", "HR", "phone", "0712345678", 403,
                "Your role (HR) does not sell at the till."},
       }) {
    SCOPED_TRACE(c.name);
    json body = promptFor(sale(std::string("key-") + c.name, "M-Pesa"), "0712345678");
    body[c.field] = c.value;
    auto answer = push(c.who, body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(bodyOf(answer), json({{"error", c.error}}));
  }
}

TEST_F(MpesaSimulated, ACallbackOnAnUnknownPathIsNotFound) {
  const json paid = {{"Body", {{"stkCallback", {{"CheckoutRequestID", "ws_CO_SIM_0"}, {"ResultCode", 0}}}}}};
  for (std::string path : {"/api/mpesa/callback/" + std::string(64, 'a'), std::string("/api/mpesa/callback/x"),
                           std::string("/api/mpesa/callback")}) {
    SCOPED_TRACE(path);
    auto answer = client().Post(path.c_str(), paid.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
}

// Daraja as the real client sees it: a token, a push and a query, whose
// answer a test sets. Every request is kept for the test to read.
class FakeDaraja {
 public:
  enum class Query { Processing, Paid, Cancelled };

  FakeDaraja() {
    server_.Get("/oauth/v1/generate", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      tokenAuthorization_ = req.get_header_value("Authorization");
      res.set_content(R"({"access_token":"fake-token-1","expires_in":"3599"})", "application/json");
    });
    server_.Post("/mpesa/stkpush/v1/processrequest", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      pushAuthorization_ = req.get_header_value("Authorization");
      pushBody_ = json::parse(req.body, nullptr, false);
      res.set_content(json({{"MerchantRequestID", "m-1"}, {"CheckoutRequestID", "ws_CO_fake_1"},
                            {"ResponseCode", "0"}, {"ResponseDescription", "Success. Request accepted for processing"}})
                          .dump(),
                      "application/json");
    });
    server_.Post("/mpesa/stkpushquery/v1/query", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      queries_.push_back(json::parse(req.body, nullptr, false));
      json answer = {{"ResponseCode", "0"}, {"CheckoutRequestID", queries_.back().value("CheckoutRequestID", "")}};
      if (query_ == Query::Processing) {
        res.status = 500;
        answer = {{"requestId", "r-1"}, {"errorCode", "500.001.1001"},
                  {"errorMessage", "The transaction is being processed"}};
      } else if (query_ == Query::Paid) {
        answer.update({{"ResultCode", "0"}, {"ResultDesc", "The service request is processed successfully."}});
      } else {
        answer.update({{"ResultCode", "1032"}, {"ResultDesc", "Request cancelled by user"}});
      }
      res.set_content(answer.dump(), "application/json");
    });
    port_ = freeLoopbackPort();
    thread_ = std::thread([this] { server_.listen("127.0.0.1", port_); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeDaraja() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answerQueries(Query query) {
    std::lock_guard lock(mutex_);
    query_ = query;
  }
  std::string tokenAuthorization() { return locked(tokenAuthorization_); }
  std::string pushAuthorization() { return locked(pushAuthorization_); }
  json pushBody() { return locked(pushBody_); }
  std::vector<json> queries() { return locked(queries_); }

 private:
  template <class T>
  T locked(const T& value) {
    std::lock_guard lock(mutex_);
    return value;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  Query query_ = Query::Processing;
  std::string tokenAuthorization_, pushAuthorization_;
  json pushBody_;
  std::vector<json> queries_;
};

class MpesaDaraja : public Mpesa {
 protected:
  FakeDaraja daraja;

  void SetUp() override {
    Mpesa::SetUp();
    seed();
    std::istringstream secrets("consumer-secret-1\ntest-passkey-not-real\n");
    std::ostringstream output, errors;
    auto code = runOperatorCommand({"set-mpesa-config", "--data", data.string(), "--shop", "duka", "--shortcode",
                                    "174379", "--consumer-key", "consumer-key-1", "--type", "CustomerBuyGoodsOnline"},
                                   {secrets, false, output, errors});
    ASSERT_EQ(code, 0) << errors.str();
    start({"--mpesa", "daraja", "--daraja-url", daraja.url(), "--mpesa-query-after-ms", "400"});
  }

  // Pushes the Cashier's prompt for sale `key`; its checkoutRequestId.
  std::string prompted(const std::string& key) {
    auto sent = push("Cashier", promptFor(sale(key, "M-Pesa"), "+254 712 345 678"));
    EXPECT_TRUE(sent && sent->status == 200) << (sent ? sent->body : "no answer");
    return sent ? bodyOf(sent).value("checkoutRequestId", "") : "";
  }

  httplib::Result callBack(const std::string& url, const std::string& id, int resultCode) {
    json callback = {{"MerchantRequestID", "m-1"}, {"CheckoutRequestID", id}, {"ResultCode", resultCode},
                     {"ResultDesc", "The service request is processed successfully."}};
    if (resultCode == 0)
      callback["CallbackMetadata"] = {{"Item", {{{"Name", "Amount"}, {"Value", 285}},
                                                {{"Name", "MpesaReceiptNumber"}, {"Value", "QWE123RTY9"}}}}};
    auto path = url.substr(url.find("/api/"));
    return client().Post(path.c_str(), json({{"Body", {{"stkCallback", callback}}}}).dump(), "application/json");
  }
};

TEST_F(MpesaDaraja, ThePushCarriesEveryDarajaFieldUnderAFreshToken) {
  auto before = darajaTimestamp(std::chrono::system_clock::now());
  EXPECT_EQ(prompted("mpesa-1"), "ws_CO_fake_1");
  auto after = darajaTimestamp(std::chrono::system_clock::now());

  EXPECT_EQ(daraja.tokenAuthorization(), "Basic Y29uc3VtZXIta2V5LTE6Y29uc3VtZXItc2VjcmV0LTE=");
  EXPECT_EQ(daraja.pushAuthorization(), "Bearer fake-token-1");
  json body = daraja.pushBody();
  std::string timestamp = body["Timestamp"];
  EXPECT_TRUE(before <= timestamp && timestamp <= after) << timestamp;
  EXPECT_EQ(body["Password"], darajaPassword("174379", "test-passkey-not-real", timestamp));
  EXPECT_EQ(body["BusinessShortCode"], "174379");
  EXPECT_EQ(body["PartyB"], "174379");
  EXPECT_EQ(body["TransactionType"], "CustomerBuyGoodsOnline");
  EXPECT_EQ(body["Amount"], 285);
  EXPECT_EQ(body["PartyA"], "254712345678");
  EXPECT_EQ(body["PhoneNumber"], "254712345678");
  EXPECT_EQ(body["AccountReference"], "INV-1001");
  EXPECT_EQ(body["TransactionDesc"], "Sale INV-1001");
  std::string callback = body["CallBackURL"];
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/mpesa/callback/";
  ASSERT_TRUE(callback.starts_with(base)) << callback;
  EXPECT_EQ(callback.size(), base.size() + 64);

  // The secrets were only ever stored sealed.
  for (const auto& entry : fs::directory_iterator(data)) {
    auto bytes = readFile(entry.path());
    EXPECT_EQ(bytes.find("consumer-secret-1"), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find("test-passkey-not-real"), std::string::npos) << entry.path();
  }
}

TEST_F(MpesaDaraja, ACallbackDecidesThePromptOnlyAsTheQueryConfirms) {
  auto id = prompted("mpesa-1");
  auto url = daraja.pushBody()["CallBackURL"].get<std::string>();

  auto forged = callBack(url.substr(0, url.size() - 1) + (url.back() == '0' ? "1" : "0"), id, 0);
  EXPECT_EQ(forged->status, 404) << "a path one digit off is no prompt's";
  auto unconfirmed = callBack(url, id, 0);
  EXPECT_EQ(unconfirmed->status, 200);
  EXPECT_EQ(status("Cashier", id)["status"], "pending") << "Daraja still says the prompt is being processed";
  auto queries = daraja.queries();
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries[0]["CheckoutRequestID"], id);
  std::string timestamp = queries[0]["Timestamp"];
  EXPECT_EQ(queries[0]["Password"], darajaPassword("174379", "test-passkey-not-real", timestamp));

  daraja.answerQueries(FakeDaraja::Query::Paid);
  ASSERT_EQ(callBack(url, id, 0)->status, 200);
  EXPECT_EQ(status("Cashier", id),
            json({{"status", "completed"}, {"mpesa_receipt", "QWE123RTY9"},
                  {"result_desc", "The service request is processed successfully."}, {"serial_no", "SRV-000001"}}));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);

  ASSERT_EQ(callBack(url, id, 0)->status, 200);
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u) << "a repeated callback records nothing more";
  auto secret = url.substr(url.rfind('/') + 1);
  EXPECT_EQ(readFile(log).find(secret), std::string::npos) << "the callback's secret stays out of the log";
}

TEST_F(MpesaDaraja, WithoutACallbackTheStatusRequestAsksDarajaAtMostOncePerFewSeconds) {
  auto id = prompted("mpesa-1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status("Cashier", id)["status"], "pending");
  EXPECT_EQ(daraja.queries().size(), 1u);

  daraja.answerQueries(FakeDaraja::Query::Cancelled);
  json outcome = json::object();
  for (int i = 0; i < 50 && outcome.value("status", "pending") == "pending"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    outcome = status("Cashier", id);
  }
  EXPECT_EQ(outcome, json({{"status", "failed"}, {"mpesa_receipt", ""}, {"result_desc", "Request cancelled by user"}}));
  EXPECT_EQ(daraja.queries().size(), 2u);
  EXPECT_FALSE(registered("mpesa-1"));
}

TEST_F(MpesaDaraja, APromptCancelledUndecidedAndPaidLaterIsHeldForARefundNotSold) {
  auto id = prompted("mpesa-1");
  auto url = daraja.pushBody()["CallBackURL"].get<std::string>();
  auto refused = post("/api/mpesa/cancel", "HR", {{"checkoutRequestId", id}});
  EXPECT_EQ(refused->status, 403);
  auto cancelled = post("/api/mpesa/cancel", "Cashier", {{"checkoutRequestId", id}});
  ASSERT_EQ(cancelled->status, 200) << cancelled->body;
  EXPECT_EQ(bodyOf(cancelled)["status"], "cancelled");
  EXPECT_EQ(daraja.queries().size(), 1u) << "Daraja is asked once more before giving up";

  daraja.answerQueries(FakeDaraja::Query::Paid);
  ASSERT_EQ(callBack(url, id, 0)->status, 200);
  EXPECT_FALSE(registered("mpesa-1")) << "the customer paid after the cashier gave up: no sale";
  EXPECT_FALSE(collection("tavoni:sales").first.is_array());
  json journal = collection("tavoni:journal").first;
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["lines"], json::parse(R"([{"account": "1010", "debit": 285.0, "credit": 0},
                                                 {"account": "2400", "debit": 0, "credit": 285.0}])"));
  ASSERT_EQ(callBack(url, id, 0)->status, 200);
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u) << "held once";

  auto hidden = client().Get("/api/mpesa/refunds", bearer("Cashier"));
  EXPECT_EQ(hidden->status, 403);
  auto listed = client().Get("/api/mpesa/refunds", bearer("Admin"));
  ASSERT_EQ(listed->status, 200);
  json refunds = bodyOf(listed)["refunds"];
  ASSERT_EQ(refunds.size(), 1u);
  EXPECT_EQ(refunds[0]["status"], "refund_due");
  EXPECT_EQ(refunds[0]["amount"], 285);
  EXPECT_EQ(refunds[0]["mpesa_receipt"], "QWE123RTY9");
  EXPECT_EQ(refunds[0]["phone"], "254712345678");
  EXPECT_EQ(refunds[0]["cashier"], "cashier");

  EXPECT_EQ(post("/api/mpesa/refunds/refunded", "Cashier", {{"checkoutRequestId", id}})->status, 403);
  auto refunded = post("/api/mpesa/refunds/refunded", "Admin", {{"checkoutRequestId", id}});
  ASSERT_EQ(refunded->status, 200) << refunded->body;
  EXPECT_EQ(post("/api/mpesa/refunds/refunded", "Admin", {{"checkoutRequestId", id}})->status, 409);
  journal = collection("tavoni:journal").first;
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1]["lines"], json::parse(R"([{"account": "2400", "debit": 285.0, "credit": 0},
                                                 {"account": "1010", "debit": 0, "credit": 285.0}])"));
  refunds = bodyOf(client().Get("/api/mpesa/refunds", bearer("Admin")))["refunds"];
  EXPECT_EQ(refunds[0]["status"], "refunded");
  EXPECT_EQ(refunds[0]["refunded_by"], "admin");
}

TEST_F(MpesaDaraja, ACancelAfterThePaymentCompletedAnswersTheSale) {
  auto id = prompted("mpesa-1");
  daraja.answerQueries(FakeDaraja::Query::Paid);
  auto cancelled = post("/api/mpesa/cancel", "Cashier", {{"checkoutRequestId", id}});
  ASSERT_EQ(cancelled->status, 200) << cancelled->body;
  EXPECT_EQ(bodyOf(cancelled)["status"], "completed");
  EXPECT_TRUE(registered("mpesa-1"));
  EXPECT_EQ(collection("tavoni:sales").first.size(), 2u);
  EXPECT_EQ(bodyOf(client().Get("/api/mpesa/refunds", bearer("Admin")))["refunds"], json::array());
}

}  // namespace
