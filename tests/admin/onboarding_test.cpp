// tests/admin/onboarding_test.cpp: creating a shop and the onboarding
// cycle. The rules as tables (registration checks and body, cycle state and
// the business setup's merge, the sample catalogue, modules, template
// proposal, filled cards, opening-balance ledgers); then the handlers on the
// native host against the fake shop server: registration refused before any
// request, the new registration's address, step 3's local checks before its
// first request, and the cycle drawn from the server's answer.
#include <gtest/gtest.h>

#include "admin/onboarding.h"
#include "admin/onboarding_finance.h"
#include "admin/onboarding_finance_view.h"
#include "admin/onboarding_view.h"
#include "core/actions.h"
#include "core/address.h"
#include "core/dialogs.h"
#include "platform/host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Checks the steps that lead from a registration form to a shop ready for its first sale. The
// first tests call plain functions with small tables: form checks, request bodies, cycle state,
// sample products, modules, account templates and ledgers. The later ones dispatch the page's own
// actions on the native host and look at the message box, the sent requests and the loaded pages.
// This form passes the checks as it stands, and refusal tests change a copy. Its untidy spaces and
// capitals are there for the body test, which shows what is cleaned and what is kept.
const json filledForm = {{"shopName", " Duka La Mama "}, {"businessType", ""},     {"identityType", ""},
                         {"username", " jane "},          {"password", " secret1 "}, {"phone", " 0712 345678 "},
                         {"email", " Jane@Example.COM "}};

TEST(Registration, RefusesInTheOrderTheOwnerReadsThem) {
  struct Case {
    const char* name;
    json change;
    const char* error;
  };
  // The first case breaks two rules at once, so it fixes the order: the missing name is reported
  // before the missing password.
  for (const Case& c : {Case{"no name, no password", {{"shopName", " "}, {"password", ""}}, "Enter your business name."},
                        Case{"no username", {{"username", " "}}, "Choose an admin username and password."},
                        Case{"7 characters", {{"password", "1234567"}}, "Use a password with at least 8 characters."}}) {
    SCOPED_TRACE(c.name);
    json form = filledForm;
    form.update(c.change);
    // An accepted form gives an empty string here, which matches no expected message, so a missing
    // refusal fails the case.
    EXPECT_EQ(registrationProblem(form).value_or(""), c.error);
  }
  // The password has 7 letters and digits and a space on either side. It passes the minimum of 8
  // only because the spaces count.
  EXPECT_FALSE(registrationProblem(filledForm));
}

TEST(Registration, BodyTrimsLowerCasesTheEmailAndAlwaysAsksForAnAdmin) {
  json body = registrationBody(filledForm, "abc123");
  // Compares the whole object, so an extra field fails too. The empty business and identity types
  // take defaults, the password is sent untouched, and the space inside the phone number stays.
  // The role is not in the form at all.
  EXPECT_EQ(body, json({{"shop", "abc123"},
                        {"shopName", "Duka La Mama"},
                        {"businessType", "supermarket"},
                        {"identityType", "business_owner"},
                        {"username", "jane"},
                        {"password", " secret1 "},
                        {"phone", "0712 345678"},
                        {"email", "jane@example.com"},
                        {"role", "Admin"}}));
}

TEST(Registration, ReloadsAtThePagesOwnOriginNeverTheDocumentBase) {
  struct Case {
    const char* page;
    const char* address;
  };
  // The scheme, host and port are kept, while the file name, the old query and the fragment are
  // dropped. The old shop id must not survive beside the new one.
  for (const Case& c : {Case{"tavoni://app/index.html?shop=old#top", "tavoni://app/?shop=n1&register=1&mode=business"},
                        Case{"http://10.0.0.5:8080/?shop=old&landing=1",
                             "http://10.0.0.5:8080/?shop=n1&register=1&mode=business"}}) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(registrationAddress(c.page, "n1"), c.address);
  }
}

TEST(OnboardingCycle, StepsAdvanceToTheLowestUnfinishedAndBusinessSetupMerges) {
  CycleState state = cycleStateFrom(json::object());
  EXPECT_EQ(state.currentStep, 1) << "1 when missing";
  state = completeCycleStep(state, 1, {{"name", "Duka"}});
  // Step 3 is finished before step 2, so the current step falls back to the gap at 2 instead of
  // moving on to 4.
  state = completeCycleStep(state, 3, {{"bankSaved", false}});
  EXPECT_EQ(state.currentStep, 2);
  EXPECT_EQ(state.completedSteps, (std::vector<int>{1, 3}));
  // The second completion adds no step but does replace the stored answer, false with true.
  state = completeCycleStep(state, 3, {{"bankSaved", true}});
  EXPECT_EQ(state.completedSteps.size(), 2u) << "a step completed again counts once";
  EXPECT_EQ(state.data["3"]["bankSaved"], true);

  CycleState merged = state;
  // The answer's steps replace the local ones, while its data is merged by step: step 2 is added
  // and step 1 stays.
  EXPECT_TRUE(mergeCycleAnswer(merged, {{"currentStep", 4}, {"completedSteps", {1, 2, 3}}, {"data", {{"2", {{"a", 1}}}}}}));
  EXPECT_EQ(merged.currentStep, 4);
  EXPECT_EQ(merged.completedSteps, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(merged.data["1"]["name"], "Duka") << "existing data kept";
  EXPECT_EQ(merged.data["2"]["a"], 1);
  CycleState untouched = state;
  // False tells the caller that the answer held nothing to merge, and the state must be left as it
  // was.
  EXPECT_FALSE(mergeCycleAnswer(untouched, {{"ok", true}})) << "no step fields: the cycle is reloaded";
  EXPECT_EQ(untouched.currentStep, state.currentStep);

  // With steps 2 to 7 added to step 1, the current step becomes 8, one past the last, which marks
  // the cycle as finished.
  for (int step = 2; step <= 7; ++step) state = completeCycleStep(state, step, json::object());
  EXPECT_EQ(state.currentStep, 8);
}

TEST(SampleCatalogue, SeedingTwiceLeavesOneSampleAndARealP00001IsKept) {
  json settings = json::object();
  json products = json::array();
  json first = seedSampleProduct(products, settings);
  // The second call must return the sample already in the list: the same id, and no new row.
  json second = seedSampleProduct(products, settings);
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0]["barcode"], "P00001");
  EXPECT_EQ(first["id"], second["id"]);
  EXPECT_EQ(products[0]["price"], 60);

  // A real product holds both id 1 and the sample's usual barcode, so the sample takes the next
  // id, 2, and the barcode P00002.
  json real = json::array({{{"id", 1}, {"name", "Rice 2kg"}, {"barcode", "P00001"}, {"price", 250}}});
  json sample = seedSampleProduct(real, settings);
  ASSERT_EQ(real.size(), 2u);
  EXPECT_EQ(real[0]["name"], "Rice 2kg") << "a real product is never overwritten";
  EXPECT_EQ(sample["id"], 2);
  EXPECT_EQ(sample["barcode"], "P00002") << "the barcode its own id gives";
  // The sample must be recognised under its other barcode too, or each further call would add one
  // more.
  seedSampleProduct(real, settings);
  EXPECT_EQ(real.size(), 2u);
}

TEST(Modules, EachTickAddsItsModule) {
  std::vector<std::string> everyday = {"pos", "inventory", "accounting", "customers", "suppliers", "expenses", "payments"};
  struct Case {
    bool kitchen, hr;
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{false, false, {}}, Case{true, false, {"kitchen"}}, Case{false, true, {"hr"}},
                        Case{true, true, {"kitchen", "hr"}}}) {
    std::vector<std::string> expected = everyday;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    // The comparison covers the order as well: the everyday modules first, then kitchen, then hr.
    EXPECT_EQ(cycleServices(c.kitchen, c.hr), expected);
  }
  EXPECT_FALSE(isCycleService("whatsapp"));
}

TEST(CoaTemplates, TheProposalFollowsTheBusinessUnlessTheProfileChoseOne) {
  struct Case {
    const char* type;
    json profile;
    const char* proposed;
  };
  // A choice stored in the profile wins when it is a known one, even import_later, which no type
  // here proposes. An unknown choice is ignored and the salon falls back to services.
  for (const Case& c : {Case{"bakery", json::object(), "hospitality"}, Case{"salon", json::object(), "services"},
                        Case{"pharmacy", json::object(), "retail"},
                        Case{"bakery", {{"coaTemplate", "import_later"}}, "import_later"},
                        Case{"salon", {{"coaTemplate", "nonsense"}}, "services"}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(proposedCoaTemplate(c.profile, c.type), c.proposed);
  }
}

TEST(BankCards, FilledCardsMustBeCompleteAndAnEmptyBankCardIsNone) {
  // The second argument is the card's index and picks the fields that start with card0-.
  json emptyBank = bankCardFromForm(json::object(), 0);
  EXPECT_FALSE(cardFilled(emptyBank)) << "a single empty bank card is no account";
  // Choosing a till is enough to make the card count as filled, so it must then be completed or
  // removed. Its missing account number is stored as N/A.
  json emptyTill = bankCardFromForm({{"card0-channel_type", "till"}}, 0);
  EXPECT_EQ(emptyTill["account_number"], "N/A");
  EXPECT_TRUE(cardFilled(emptyTill));
  EXPECT_FALSE(cardComplete(emptyTill));
  json complete = bankCardFromForm({{"card0-bank_name", " KCB "},
                                    {"card0-account_name", "Main"},
                                    {"card0-account_number", "0123"},
                                    {"card0-opening_balance", "1,000"},
                                    {"card0-use-sales", "1"},
                                    {"card0-method-mpesa", "1"}},
                                   0);
  EXPECT_TRUE(cardComplete(complete));
  EXPECT_EQ(complete["bank_name"], "KCB");
  // The ticked boxes become lists: the end of the field name, sales or mpesa, is the stored value.
  EXPECT_EQ(complete["uses"], json({"sales"}));
  EXPECT_EQ(complete["paymentMethods"], json({"mpesa"}));

  FinanceChoices choices;
  choices.paymentTypes = {"cash"};
  choices.receivingTypes = {"sales"};
  // The first argument says whether the preview was confirmed. The card is complete and the
  // choices are made, so only the missing tick can be refused.
  EXPECT_EQ(financeStepProblem(false, json::array({complete}), choices).value_or(""),
            "Review and confirm the Chart of Accounts preview before saving Step 3.");
  EXPECT_EQ(financeStepProblem(true, json::array({complete, emptyTill}), choices).value_or(""),
            "Complete each account, or remove the empty account card.");
  choices.paymentTypes.clear();
  // The empty bank card is passed over as no account, which lets the check go on to the missing
  // payment method.
  EXPECT_EQ(financeStepProblem(true, json::array({emptyBank}), choices).value_or(""),
            "Select at least one payment method.");
}

TEST(OpeningBalances, EachAccountOpensOnItsLedger) {
  struct Case {
    const char* channel;
    const char* type;
    const char* ledger;
  };
  // A paybill follows its account type, while till, phone and pochi open on 1010 whatever the
  // type. A bank account opens on 1020 unless it is petty cash, which goes to 1030.
  for (const Case& c : {Case{"paybill", "Current", "1020"}, Case{"paybill", "Mobile Money", "1010"},
                        Case{"till", "Current", "1010"}, Case{"phone", "Savings", "1010"},
                        Case{"pochi", "Current", "1010"}, Case{"bank", "Petty Cash", "1030"},
                        Case{"bank", "Savings", "1020"}}) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.type);
    EXPECT_EQ(openingBalanceLedger({{"channel_type", c.channel}, {"account_type", c.type}}), c.ledger);
  }
  // The first account has no name, so its entry is labelled with the bank name. The second opens
  // at 0 and must produce no entry.
  json accounts = json::array({{{"channel_type", "paybill"}, {"account_type", "Current"}, {"bank_name", "Safaricom"},
                                {"account_name", ""}, {"opening_balance", 5000}},
                               {{"channel_type", "bank"}, {"account_type", "Current"}, {"opening_balance", 0}}});
  // The choices are left at their defaults, so the seven accounts checked below come from the
  // default template.
  FinanceChoices choices;
  json profile = financeProfileBody(choices, accounts);
  EXPECT_EQ(profile["openingBalanceEntries"],
            json::array({{{"account", "1020"}, {"amount", 5000}, {"label", "Safaricom"}}}));
  EXPECT_EQ(profile["openingBalanceTotal"], 5000);
  EXPECT_EQ(profile["accounts"].size(), 7u) << "the retail template";
}

// Starts each test signed out on a registration address, with the fake server installed and the
// onboarding state reset. The dialog and the session are shared, so TearDown clears them for the
// tests that follow.
struct OnboardingScreens : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("tavoni://app/index.html?shop=new1&register=1", Session{});
    server.install();
    closeModal();
    resetOnboardingForTests();
    registerDialogActions();
    registerOnboardingActions();
  }
  void TearDown() override {
    closeModal();
    session() = Session{};
  }
  // Takes the form before the data, while dispatchAction takes the data first, so the two are
  // swapped on the way. It then runs the host until idle, so answers and redraws are done when it
  // returns.
  void act(const std::string& kind, const std::string& name, const json& form = json::object(),
           const json& data = json::object()) {
    dispatchAction(kind, name, data.dump(), form.dump());
    nativehost::runUntilIdle();
  }
  // Gives an empty string when no dialog is open, so markup left in modalRoot is not mistaken for
  // a message.
  std::string modal() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
};

TEST_F(OnboardingScreens, ASevenCharacterPasswordIsRefusedBeforeAnyRequest) {
  json form = filledForm;
  form["password"] = "1234567";
  act("submit", "onboarding-register", form);
  EXPECT_TRUE(contains(modal(), "Use a password with at least 8 characters.")) << modal();
  // The whole list must be empty: neither the form nor loading the page may have sent anything.
  EXPECT_TRUE(nativehost::sentRequests().empty());
}

TEST_F(OnboardingScreens, ANewRegistrationLoadsTheOwnOriginWithAFreshShop) {
  act("click", "start-registration");
  // ASSERT stops the test here, because reading the first page of an empty list would be
  // undefined.
  ASSERT_EQ(nativehost::loadedPages().size(), 1u);
  std::string address = nativehost::loadedPages()[0];
  EXPECT_TRUE(address.starts_with("tavoni://app/?shop=")) << address;
  EXPECT_TRUE(contains(address, "&register=1&mode=business"));
  // The id is new on each run, so it is read back from the address and checked by its length.
  std::string id = queryParameter(address, "shop").value_or("");
  EXPECT_EQ(id.size(), 14u);
  // The id is already stored locally under the new shop's own key when the page loads, not under
  // the key of the shop being left.
  EXPECT_EQ(host::localGet("shop:" + id + ":tavoni:shopId").value_or(""), id);
}

TEST_F(OnboardingScreens, StepThreeRunsEveryLocalCheckBeforeItsFirstRequest) {
  session() = Session{"token-1", "jane", "Admin", ""};
  // Sets the current step directly without completing the two before it, which is why the page
  // shows 0/7 complete.
  onboardingCentre().cycle.currentStep = 3;
  // The cycle is drawn into the inner element, so it has to exist before the render call.
  host::setHtml("onboardingScreen", "<div id=\"onboardingCycle\"></div>");
  renderOnboardingCycle();
  nativehost::runUntilIdle();
  std::string drawn = nativehost::html("onboardingCycle");
  EXPECT_TRUE(contains(drawn, "Step 3 — Financial setup + Chart of Accounts")) << drawn;
  EXPECT_TRUE(contains(drawn, "0/7 complete"));
  EXPECT_TRUE(contains(drawn, "disabled")) << "the save waits for the preview's tick";

  // Drawing the step may itself send requests, so the check compares with the count at this point
  // rather than with zero.
  std::size_t before = nativehost::sentRequests().size();
  struct Case {
    const char* name;
    json form;
    const char* error;
  };
  // This form passes the local checks, and the others break one rule each. It has no card fields,
  // and the single empty bank card that results is not counted as an account.
  json ticked = {{"coaConfirmed", "1"}, {"payment-cash", "1"}, {"receiving-sales", "1"}};
  json noPayment = ticked;
  noPayment.erase("payment-cash");
  json emptyTill = ticked;
  emptyTill["card0-channel_type"] = "till";
  for (const Case& c : {Case{"no tick", {{"payment-cash", "1"}, {"receiving-sales", "1"}},
                             "Review and confirm the Chart of Accounts preview before saving Step 3."},
                        Case{"an empty till card", emptyTill, "Complete each account, or remove the empty account card."},
                        Case{"no payment method", noPayment, "Select at least one payment method."}}) {
    SCOPED_TRACE(c.name);
    act("submit", "cycle-finance-save", c.form);
    EXPECT_TRUE(contains(modal(), c.error)) << modal();
    // Closes the message before the next case; otherwise the old one could still be open and be
    // read in its place.
    act("click", "box-ok");
  }
  EXPECT_EQ(nativehost::sentRequests().size(), before) << "nothing was sent";
}

TEST_F(OnboardingScreens, TheFinishedCycleOffersTheFirstSale) {
  // Seven finished steps and a current step of 8 are the finished state, for which the markup
  // shows the closing screen instead of a step.
  onboardingCentre().cycle = cycleStateFrom({{"currentStep", 8}, {"completedSteps", {1, 2, 3, 4, 5, 6, 7}}});
  Html drawn = onboardingCycleMarkup(onboardingCentre(), json::object(), Html());
  EXPECT_TRUE(contains(drawn.str(), "YOUR BUSINESS IS READY"));
  EXPECT_TRUE(contains(drawn.str(), "RUN YOUR FIRST SALE →"));

  onboardingCentre().cycle = cycleStateFrom({{"currentStep", 2}, {"completedSteps", {1}}});
  // The settings hold a name but no business type, so the step must say that none is selected. The
  // angle brackets in the name test the escaping.
  std::string stepTwo = onboardingCycleMarkup(onboardingCentre(), {{"shopName", "<Duka>"}}, Html()).str();
  EXPECT_TRUE(contains(stepTwo, "Step 2 — Business setup"));
  EXPECT_TRUE(contains(stepTwo, "&lt;Duka&gt;")) << "the shop's name is escaped";
  EXPECT_TRUE(contains(stepTwo, "Business type not selected"));
  // One finished step and one current step give exactly one segment of each kind; the remaining
  // steps must carry neither class.
  EXPECT_EQ(count(stepTwo, "cycle-segment done"), 1u);
  EXPECT_EQ(count(stepTwo, "cycle-segment current"), 1u);
}

}  // namespace
