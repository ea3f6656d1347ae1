// tests/server/onboarding_test.cpp: registering a shop and walking its
// onboarding cycle against the real tavoni-server, with the bodies the page
// builds (admin/onboarding.h, admin/onboarding_finance.h); and the pure
// checks and chart overlay of server/onboarding.h in-process.
#include "accounting/accounts.h"
#include "admin/onboarding.h"
#include "admin/onboarding_finance.h"
#include "server/onboarding.h"
#include "tests/server/selling_shop.h"

namespace {

// Drives shop registration and the onboarding steps over HTTP, then reads the results back through
// the API or straight from the database. Registration and sign-in give a token that the fixture
// keeps, call() sends it with each request, and ok() turns an answer into its body after checking
// for a 2xx status. Refusal tests start from a valid body and spoil one thing at a time, so the
// status can be put down to that change. The last test needs no server: it calls the chart overlay
// directly with small hand-made charts.
const json registrationForm = {{"shopName", "Mama Jane's Bakery"}, {"businessType", "bakery"},
                               {"username", "jane"},                {"password", "correct horse"},
                               {"phone", "0712345678"},             {"email", "Jane@Example.COM"}};

class Onboarding : public SellingShop {
 protected:
  // Shared by call() and journal(). A test sets it through registerAndSignIn() or by assigning one
  // of the seeded tokens, and must do so before using either method.
  std::string token;

  httplib::Headers bearerOf(const std::string& value) { return {{"Authorization", "Bearer " + value}}; }

  // Sends the body as given and without a token, so a test can alter any field of it first.
  httplib::Result registerShop(json body) {
    return client().Post("/api/auth/register", body.dump(), "application/json");
  }

  // Registers "bakery1" as the page would and signs its owner in.
  json registerAndSignIn() {
    auto registered = registerShop(registrationBody(registrationForm, "bakery1"));
    // EXPECT is used here because gtest's fatal ASSERT macros work only in functions returning
    // void, and this one returns the sign-in answer.
    EXPECT_TRUE(registered && registered->status == 201) << (registered ? registered->body : "no answer");
    auto signedIn = client().Post("/api/auth/login",
                                  json{{"shop", "bakery1"}, {"username", "jane"}, {"password", "correct horse"}}.dump(),
                                  "application/json");
    EXPECT_TRUE(signedIn && signedIn->status == 200);
    json answer = bodyOf(signedIn);
    token = text(answer, "token");
    return answer;
  }

  // A method other than GET or PUT goes out as POST. GET drops the body, so callers may pass one
  // for any route.
  httplib::Result call(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto headers = bearerOf(token);
    if (method == "GET") return client().Get(path.c_str(), headers);
    if (method == "PUT") return client().Put(path.c_str(), headers, body.dump(), "application/json");
    return client().Post(path.c_str(), headers, body.dump(), "application/json");
  }

  // Without an answer the expectation fails and a null json is returned, so the caller can go on
  // indexing the result instead of dereferencing an empty one.
  json ok(httplib::Result result) {
    EXPECT_TRUE(result && result->status >= 200 && result->status < 300) << (result ? result->body : "no answer");
    return result ? bodyOf(result) : json();
  }

  // Builds a card that is complete for its channel: a bank has an account number, a paybill and a
  // till have "N/A" there and carry their own numbers instead. Refusal tests take such a card and
  // damage one field.
  json bankCard(const std::string& channel, const std::string& type, double opening) {
    json card = emptyBankCard();
    card.update({{"bank_name", "Equity"}, {"account_name", "Main " + channel}, {"channel_type", channel},
                 {"account_type", type}, {"opening_balance", opening}});
    if (channel == "bank") card["account_number"] = "0123456789";
    else card["account_number"] = "N/A";
    if (channel == "paybill") card.update({{"paybill_number", "400200"}, {"paybill_account_number", "SHOP1"}});
    if (channel == "till") card["till_number"] = "567890";
    return card;
  }

  // Step 3 as saveCycleFinance sends it: each card, the profile, the step.
  void saveStepThree(const json& cards) {
    for (const json& card : cards) ok(call("POST", "/api/onboarding/banks", card));
    FinanceChoices choices;
    choices.coaTemplate = "hospitality";
    choices.openingBalanceMode = "now";
    choices.paymentTypes = {"cash", "mpesa"};
    choices.receivingTypes = {"sales"};
    // Built once from the same cards and sent twice, to the finance profile and inside the step's
    // data, so the two copies agree.
    json profile = financeProfileBody(choices, cards);
    ok(call("PUT", "/api/onboarding/finance-profile", profile));
    ok(call("POST", "/api/onboarding/cycle",
            {{"step", 3}, {"data", {{"bankSaved", true}, {"bankAccountCount", cards.size()}, {"financeProfile", profile}}}}));
  }

  // The key-value route returns the collection as a string of JSON, which needs a second parse. A
  // journal not yet written has no string value and reads as an empty array.
  json journal() {
    auto read = client().Get("/api/kv?shop=bakery1&key=tavoni:journal", bearerOf(token));
    json body = bodyOf(read);
    return body["value"].is_string() ? json::parse(body["value"].get<std::string>()) : json::array();
  }
};

TEST_F(Onboarding, ARegisteredShopWalksSevenStepsToSetupCompleted) {
  start();
  json signedIn = registerAndSignIn();
  EXPECT_EQ(signedIn["role"], "Admin");
  EXPECT_EQ(signedIn["onboardingStatus"], "IN_PROGRESS");
  EXPECT_EQ(signedIn["usersSetupRequired"], true);

  json cycle = ok(call("GET", "/api/onboarding/cycle"));
  EXPECT_EQ(cycle["currentStep"], 1);
  json identity = ok(call("GET", "/api/onboarding/profile"));
  EXPECT_EQ(identity["profile"]["shop_name"], "Mama Jane's Bakery");
  EXPECT_EQ(identity["recovery"]["email"], "jane@example.com");

  ok(call("POST", "/api/onboarding/cycle", {{"step", 1}, {"data", {{"name", "Mama Jane's Bakery"}, {"type", "bakery"}}}}));
  // Step 2 has no call to the cycle route: business-setup completes it, which is why currentStep
  // is 3 straight afterwards.
  json afterSetup = ok(call("POST", "/api/onboarding/business-setup",
                            {{"shop_name", "Mama Jane's Bakery"}, {"business_type", "bakery"},
                             {"trading_name", "Jane's"}, {"kra_pin", "a123456789z"},
                             {"vat_registration_status", "vat_registered"}, {"branch_mode", "NONE"}}));
  EXPECT_EQ(afterSetup["currentStep"], 3);
  saveStepThree(json::array({bankCard("bank", "Current", 0)}));
  ok(call("POST", "/api/onboarding/cycle", {{"step", 4}, {"data", {{"method", "manual"}}}}));
  ok(call("POST", "/api/onboarding/cycle", {{"step", 5}, {"data", {{"approvals", "no"}}}}));
  json services = ok(call("PUT", "/api/onboarding/services", {{"services", cycleServices(true, true)}}));
  EXPECT_EQ(services["services"].size(), 9u);
  ok(call("POST", "/api/onboarding/cycle", {{"step", 6}, {"data", {{"services", cycleServices(true, true)}}}}));
  json last = ok(call("POST", "/api/onboarding/cycle", {{"step", 7}, {"data", {{"ownerReady", true}}}}));
  // currentStep points one past the last completed step, so after step 7 it is 8.
  EXPECT_EQ(last["currentStep"], 8);
  // Step 2 is in the list although it was never posted to the cycle route.
  EXPECT_EQ(last["completedSteps"], json({1, 2, 3, 4, 5, 6, 7}));

  // The onboarding status is part of the sign-in answer, so the owner signs in again to see the
  // change from IN_PROGRESS.
  auto again = client().Post("/api/auth/login",
                             json{{"shop", "bakery1"}, {"username", "jane"}, {"password", "correct horse"}}.dump(),
                             "application/json");
  json answer = bodyOf(again);
  EXPECT_EQ(answer["onboardingStatus"], "SETUP_COMPLETED");
  EXPECT_EQ(answer["usersSetupRequired"], false) << "the users step stands for the users setup";
  json state = ok(call("GET", "/api/onboarding/state"));
  EXPECT_EQ(state["migrationMode"], "OPTIONAL");
  // Step data is kept under the step number written as a string.
  EXPECT_EQ(state["data"]["5"]["approvals"], "no");
}

TEST_F(Onboarding, RegistrationMakesAnAdminWhateverTheBodySaysAndRefusesATakenShop) {
  start();
  json body = registrationBody(registrationForm, "bakery1");
  // The page's body is given a role the client has no say in; the database column read below shows
  // what was stored.
  body["role"] = "Cashier";
  auto first = registerShop(body);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 201);
  EXPECT_EQ(column("SELECT role FROM users WHERE shop_id = 'bakery1'"), std::vector<std::string>{"Admin"});
  EXPECT_EQ(column("SELECT email FROM users WHERE shop_id = 'bakery1'"), std::vector<std::string>{"jane@example.com"});

  // The body is the one just accepted, so the taken shop ID is what earns the 409.
  auto again = registerShop(body);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);

  struct Case {
    const char* name;
    json change;
    const char* error;
  };
  // Each change is laid over a valid body for the unused ID bakery2, so the 400 comes from that
  // field. With the two calls above this makes seven registrations, below the ten that the limit
  // on registrations lets through.
  for (const Case& c : {Case{"a shop id with a space", {{"shop", "my shop"}}, "The shop ID must be 1-40 letters"},
                        Case{"no business name", {{"shopName", "  "}}, "Enter your business name."},
                        Case{"a 7-character password", {{"password", "1234567"}},
                             "Use a password with at least 8 characters."},
                        Case{"no username", {{"username", ""}}, "Choose an admin username and password."},
                        Case{"an unknown business type", {{"businessType", "casino"}}, "Choose a business type"}}) {
    SCOPED_TRACE(c.name);
    json refused = registrationBody(registrationForm, "bakery2");
    refused.update(c.change);
    auto answer = registerShop(refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    // rfind with position 0 can match at the start only, so this checks that the message begins
    // with the expected text.
    EXPECT_EQ(text(bodyOf(answer), "error").rfind(c.error, 0), 0u) << answer->body;
  }
  EXPECT_TRUE(column("SELECT id FROM shops WHERE id = 'bakery2'").empty());
}

TEST_F(Onboarding, RegistrationIsLimitedPerClientAddress) {
  start();
  int refused = 0;
  // Eleven attempts against a limit of ten: the first ten are refused for the space in the shop
  // ID, and the eleventh gets 429.
  for (int i = 0; i < 11; ++i) {
    auto answer = registerShop(registrationBody(registrationForm, "my shop"));  // refused at once, but counted
    if (answer && answer->status == 429) ++refused;
  }
  EXPECT_EQ(refused, 1);
  // This body is valid, yet it gets 429 as well: the limit holds whatever the body says.
  auto answer = registerShop(registrationBody(registrationForm, "bakery1"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 429);
}

TEST_F(Onboarding, OnlyTheAdminReachesTheCycleButEveryoneReadsItsState) {
  seed();
  start();
  struct Route {
    const char* method;
    const char* path;
  };
  for (const Route& route : {Route{"GET", "/api/onboarding/profile"}, Route{"GET", "/api/onboarding/cycle"},
                             Route{"POST", "/api/onboarding/cycle"}, Route{"POST", "/api/onboarding/business-setup"},
                             Route{"PUT", "/api/onboarding/services"}, Route{"GET", "/api/onboarding/banks"},
                             Route{"POST", "/api/onboarding/banks"}, Route{"GET", "/api/onboarding/finance-profile"},
                             Route{"PUT", "/api/onboarding/finance-profile"}}) {
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    token = tokens["Cashier"];
    // An empty object is no proper body for the writing routes, so a 403 here shows that the role
    // is judged before the content.
    auto answer = call(route.method, route.path, json::object());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
  }
  token = tokens["Cashier"];
  json state = ok(call("GET", "/api/onboarding/state"));
  EXPECT_EQ(state["migrationMode"], "OPTIONAL");
  // No Authorization header at all: the state is open to every role but not to someone who is not
  // signed in.
  auto anonymous = client().Get("/api/onboarding/state");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  // A shop the operator made was never onboarded: its sign-in is not sent there.
  EXPECT_EQ(onboardingStatus(**openStore((data / "tavoni.db").string()), "duka"), "SETUP_COMPLETED");
}

TEST_F(Onboarding, StepThreeSentTwiceKeepsOneAccountPerCardAndOneBalancedOpeningEntry) {
  start();
  registerAndSignIn();
  // The balances are chosen so that sums show where each card lands: 1000 + 5000 = 6000 on account
  // 1020, 250.5 on 1010, and 6250.5 in all as the credit on 3200.
  json cards = json::array({bankCard("bank", "Current", 1000), bankCard("paybill", "Current", 5000),
                            bankCard("till", "Mobile Money", 250.5)});
  saveStepThree(cards);
  json coa = ok(call("GET", "/api/accounting/coa"));
  EXPECT_EQ(coa["version"], 1);
  // The same three cards go out again. The checks below would see six accounts or a second opening
  // entry if a repeat were taken as new.
  saveStepThree(cards);

  json banks = ok(call("GET", "/api/onboarding/banks"));
  EXPECT_EQ(banks["bankAccounts"].size(), 3u);
  std::vector<json> opening;
  for (const json& entry : journal())
    if (text(entry, "source") == "onboarding") opening.push_back(entry);
  ASSERT_EQ(opening.size(), 1u);
  // Debits and credits are summed per account, so the test holds whether 1020 has one line of 6000
  // or separate lines of 1000 and 5000.
  std::map<std::string, std::pair<double, double>> lines;
  for (const json& line : opening[0]["lines"])
  {
    lines[text(line, "account")].first += num(line, "debit");
    lines[text(line, "account")].second += num(line, "credit");
  }
  EXPECT_EQ(lines["1020"].first, 6000) << "a Paybill of type Current opens on the bank account";
  EXPECT_EQ(lines["1010"].first, 250.5);
  EXPECT_EQ(lines["3200"].second, 6250.5);

  coa = ok(call("GET", "/api/accounting/coa"));
  EXPECT_EQ(coa["version"], 2) << "each save gives the active chart a new version";
  std::map<std::string, json> chart;
  for (const json& account : coa["accounts"]) chart[text(account, "code")] = account;
  EXPECT_EQ(chart["5100"]["name"], "Kitchen and food costs");
  EXPECT_EQ(chart["2300"]["name"], "Customer deposits");
  EXPECT_TRUE(chart.contains("2010")) << "accounts outside the template stay";
  // The map is keyed by code, so this compares the number of distinct codes: the hospitality
  // template renames accounts but leaves that number at the size of the built-in list.
  EXPECT_EQ(chart.size(), ACCOUNTS.size());
}

TEST_F(Onboarding, BusinessSetupReachesTheSettingsThePublicProfileAndTheBranches) {
  start();
  registerAndSignIn();
  json setup = {{"shop_name", "Jane's Kitchen"}, {"business_type", "restaurant"}, {"phone", "0722000000"},
                {"physical_address", "Moi Avenue"}, {"kra_pin", "P051234567Q"}, {"branch_mode", "MULTI"}};
  ok(call("POST", "/api/onboarding/business-setup", setup));
  // Read without a token, as a visitor would, so the new name has reached the public profile and
  // not just the settings.
  EXPECT_EQ(bodyOf(client().Get("/api/public-shop?shop=bakery1"))["name"], "Jane's Kitchen");
  auto settings = client().Get("/api/kv?shop=bakery1&key=tavoni:settings", bearerOf(token));
  json stored = json::parse(bodyOf(settings)["value"].get<std::string>());
  // The settings use other keys than the form: shop_name becomes shopName, kra_pin becomes taxPin
  // and physical_address becomes businessAddress.
  EXPECT_EQ(stored["shopName"], "Jane's Kitchen");
  EXPECT_EQ(stored["businessType"], "restaurant");
  EXPECT_EQ(stored["taxPin"], "P051234567Q");
  EXPECT_EQ(stored["businessAddress"], "Moi Avenue");
  EXPECT_EQ(stored["taxRate"], 16) << "the seeded defaults stay";
  json branches = ok(call("GET", "/api/branches"));
  EXPECT_EQ(branches["enabled"], true);
  // Choosing MULTI turns branches on and leaves the shop with one branch from the start.
  EXPECT_EQ(branches["branches"].size(), 1u);

  // The first element names std::pair so that the list's element type can be deduced; the others
  // are converted to it. Each change is laid over the setup that was accepted above.
  for (auto [change, error] : {std::pair{json{{"kra_pin", "123"}}, "A KRA PIN is a letter"},
                               {json{{"branch_mode", "MANY"}}, "Choose the location model"},
                               {json{{"business_type", "casino"}}, "Choose a business type"}}) {
    json refused = setup;
    refused.update(change);
    auto answer = call("POST", "/api/onboarding/business-setup", refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(text(bodyOf(answer), "error").rfind(error, 0), 0u) << answer->body;
  }
}

TEST_F(Onboarding, RefusesBankAccountsAndModulesOutsideTheirRules) {
  start();
  registerAndSignIn();
  struct Case {
    const char* name;
    json card;
  };
  // Three cards, each valid but for one point: a missing till number, an opening balance below
  // zero, and a channel that does not exist.
  json till = bankCard("till", "Mobile Money", 0);
  till.erase("till_number");
  json negative = bankCard("bank", "Current", -5);
  json unknown = bankCard("bank", "Current", 0);
  unknown["channel_type"] = "cheque";
  for (const Case& c : {Case{"a till without its number", till}, Case{"a negative opening balance", negative},
                        Case{"an unknown channel", unknown}}) {
    SCOPED_TRACE(c.name);
    auto answer = call("POST", "/api/onboarding/banks", c.card);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
  }
  // The refused cards must leave nothing behind, so the shop still has no bank account.
  EXPECT_EQ(ok(call("GET", "/api/onboarding/banks"))["bankAccounts"].size(), 0u);
  // One unknown module gets the whole list refused with 400, even with pos beside it.
  auto modules = call("PUT", "/api/onboarding/services", {{"services", {"pos", "casino"}}});
  ASSERT_TRUE(modules);
  EXPECT_EQ(modules->status, 400);
  // The cycle has seven steps, so step 9 is out of range.
  auto step = call("POST", "/api/onboarding/cycle", {{"step", 9}, {"data", json::object()}});
  ASSERT_TRUE(step);
  EXPECT_EQ(step->status, 400);
}

TEST(OnboardingChart, TheTemplateRenamesAndAddsButNeverRetypesAnAccountInUse) {
  // Each row is code, name, type and normal balance side. 1000 and 4000 are there to be renamed,
  // 9000 and 2300 to show that accounts survive the overlay, and 3200 is left out so that the
  // template has to add it.
  std::vector<ChartAccount> current = {{"1000", "Cash on hand", "Asset", "debit"},
                                       {"2300", "Loans payable", "Liability", "credit"},
                                       {"4000", "Sales revenue", "Income", "credit"},
                                       {"9000", "Suspense", "Asset", "debit"}};
  const CoaTemplate& importLater = *findCoaTemplate("import_later");
  // The last argument lists the codes in use. 4000 is among them and still gets the template's
  // name, because use protects the type and not the name.
  auto chart = chartWithTemplate(current, importLater, {"4000"});
  std::map<std::string, ChartAccount> byCode;
  for (const auto& account : chart) byCode[account.code] = account;
  EXPECT_EQ(byCode["1000"].name, "Cash / till");
  EXPECT_EQ(byCode["3200"].accountType, "Equity") << "a new code is added";
  EXPECT_EQ(byCode["4000"].name, "Revenue");
  EXPECT_TRUE(byCode.contains("9000") && byCode.contains("2300")) << "nothing is removed";

  // The chart has 5400 as a Liability while the template has it as an Expense. Running the same
  // overlay with and without 5400 in use separates the two outcomes.
  std::vector<ChartAccount> retyped = {{"5400", "Other operating expenses", "Liability", "credit"}};
  // Returns an empty string if 5400 is missing from the result, which matches neither expected
  // type.
  auto typeOf5400 = [&](const std::vector<std::string>& used) {
    for (const auto& account : chartWithTemplate(retyped, importLater, used))
      if (account.code == "5400") return account.accountType;
    return std::string();
  };
  EXPECT_EQ(typeOf5400({"5400"}), "Liability");
  EXPECT_EQ(typeOf5400({}), "Expense");
}

}  // namespace
