// tests/admin/settings_test.cpp: the Settings tab. The field rules, the
// M-Pesa readiness lines, the Daraja form and result lines, the eTIMS lines
// and the shop link as tables; then the tab on the native host against the
// fake shop server: a save sends only the members that changed, a refused
// field shows its words and saves nothing, and the Daraja form sends nothing
// until all four values are there.
#include <set>

#include <gtest/gtest.h>

#include "admin/settings.h"
#include "admin/settings_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "platform/native/native_host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Builds a complete profile form, with its values held as text, that agrees with the stored
// settings below, so a test names only the fields it alters. update overwrites the members found
// in change and keeps the rest: {{"taxRate", "8"}} gives the same form with one new rate.
json profileForm(json change) {
  json form = {{"shopName", "Duka"},        {"businessType", "supermarket"}, {"currency", "KSh"},
               {"taxRate", "16"},           {"receiptHeaderLine1", ""},      {"receiptHeaderLine2", ""},
               {"businessAddress", ""},     {"businessPhone", ""},           {"taxPin", ""},
               {"invoicePrefix", ""},       {"receiptFooter", "Thanks"}};
  // An empty {} argument arrives as a null json, not as an empty object, and update throws when
  // given a null, so that case must leave the form as it is.
  if (change.is_object()) form.update(change);
  return form;
}

// What the forms are compared with. taxRate is a number here but the text "16" in the form, so an
// untouched rate has to be converted before it can count as unchanged. logo and nextInvoice have
// no member in profileForm; the exact comparisons below fail if either turns up among the changes
// without cause.
const json stored = {{"shopName", "Duka"},    {"businessType", "supermarket"}, {"currency", "KSh"},
                     {"taxRate", 16},         {"receiptHeaderLine1", ""},      {"receiptHeaderLine2", ""},
                     {"businessAddress", ""}, {"businessPhone", ""},           {"taxPin", ""},
                     {"invoicePrefix", ""},   {"receiptFooter", "Thanks"},     {"logo", "data:image/png;base64,AAAA"},
                     {"nextInvoice", 1042}};

// The field rules come first and the comparison with the stored values second. A blank currency
// becomes KSh, equals the stored KSh and drops out, while a blank name becomes My Shop, differs
// from Duka and is sent. An empty footer has no such default: it differs from Thanks and goes out
// as empty text.
TEST(SettingsFromForm, AppliesTheFieldRulesAndSendsOnlyWhatChanged) {
  // logo is passed beside the form, as a data URL. Empty means that no new picture was chosen, and
  // then the stored logo must not be listed as a change.
  struct Case { const char* name; json form; std::string logo; json changes; };
  for (const auto& c : {
           Case{"nothing changed: nothing to send, the stored logo kept", profileForm({}), "", json::object()},
           Case{"an empty name is My Shop; an empty currency is KSh, as stored, so no change",
                profileForm({{"shopName", "  "}, {"currency", ""}}), "", {{"shopName", "My Shop"}}},
           Case{"a decimal tax rate, texts trimmed", profileForm({{"taxRate", " 16.5 "}, {"invoicePrefix", " MJ- "}}),
                "", {{"taxRate", 16.5}, {"invoicePrefix", "MJ-"}}},
           Case{"an empty footer is stored empty", profileForm({{"receiptFooter", "   "}}), "", {{"receiptFooter", ""}}},
           Case{"a chosen logo replaces the stored one", profileForm({}), "data:image/jpeg;base64,BBBB",
                {{"logo", "data:image/jpeg;base64,BBBB"}}},
       }) {
    SCOPED_TRACE(c.name);
    SettingsSave save = settingsFromForm(c.form, stored, c.logo);
    EXPECT_TRUE(save.problems.empty());
    // Whole objects are compared, so a superfluous member fails as surely as a missing one. The
    // kind of value counts too: the rate typed as " 16.5 " must come back as the number 16.5, not
    // as text.
    EXPECT_EQ(save.changes, c.changes);
  }
}

// Each case spoils one field of an otherwise acceptable form. The values sit outside the limits:
// 160 is over the highest rate of 100, and the prefix has 13 letters where 12 are allowed. An
// empty rate is refused as well, unlike an empty name or currency, which get a default.
TEST(SettingsFromForm, RefusesWhatNoShopMeansAtTheFieldAndSendsNothing) {
  struct Case { const char* name; json form; const char* member; const char* words; };
  for (const auto& c : {
           Case{"letters for a tax rate (once silently 0: no VAT on any till)", profileForm({{"taxRate", "abc"}}),
                "taxRate", "Tax rate % must be a number from 0 to 100."},
           Case{"an empty tax rate", profileForm({{"taxRate", ""}}), "taxRate", "Tax rate % must be a number from 0 to 100."},
           Case{"a rate above 100", profileForm({{"taxRate", "160"}}), "taxRate", "Tax rate % must be a number from 0 to 100."},
           Case{"a type that is no preset", profileForm({{"businessType", "casino"}}), "businessType",
                "Choose a business type from the list."},
           Case{"a prefix too long to print", profileForm({{"invoicePrefix", "ABCDEFGHIJKLM"}}), "invoicePrefix",
                "Invoice number prefix is at most 12 characters."},
       }) {
    SCOPED_TRACE(c.name);
    SettingsSave save = settingsFromForm(c.form, stored, "");
    // problems maps a form member to the words shown at its field. Comparing the whole map also
    // proves that the untouched fields raise no complaint of their own.
    EXPECT_EQ(save.problems, (std::map<std::string, std::string>{{c.member, c.words}}));
    EXPECT_EQ(save.changes, json::object()) << "nothing is half-saved";
  }
}

// Being good takes two things: configured must be true and the callback path must be exactly the
// expected one. The second case has every value present and still fails on its path, which adds a
// line naming the right one. A silent status falls back to Sandbox, "destination default" and "not
// set".
TEST(MpesaReadiness, ReadyOnlyWhenConfiguredOnTheExpectedPath) {
  json allPresent = {{"consumerKey", true}, {"consumerSecret", true}, {"shortcode", true}, {"passkey", true},
                     {"callbackUrl", true}};
  // lines is compared in order. In the last case the missing names follow the alphabetical order
  // of their keys (callbackUrl, passkey, tillNumber), not the order in which the status lists
  // them. shortcode and consumerSecret are absent from required there and are not reported; a
  // value counts as missing when it is listed as false.
  struct Case { const char* name; json status; bool good; std::vector<std::string> lines; };
  for (const auto& c : {
           Case{"the exact path",
                {{"configured", true}, {"required", allPresent}, {"callbackPath", "/api/mpesa/callback"},
                 {"environment", "production"}, {"transactionType", "CustomerBuyGoodsOnline"}},
                true,
                {"Ready for a controlled STK test", "Environment: Production", "Transaction type: CustomerBuyGoodsOnline",
                 "Callback path: /api/mpesa/callback"}},
           Case{"configured on another path",
                {{"configured", true}, {"required", allPresent}, {"callbackPath", "/mpesa/cb"}},
                false,
                {"Not ready for live STK", "Environment: Sandbox", "Transaction type: destination default",
                 "Callback path: /mpesa/cb", "Expected callback path: /api/mpesa/callback"}},
           Case{"missing values by their names, unknown keys unchanged",
                {{"configured", false},
                 {"required", {{"consumerKey", true}, {"passkey", false}, {"callbackUrl", false}, {"tillNumber", false}}}},
                false,
                {"Not ready for live STK", "Environment: Sandbox", "Transaction type: destination default",
                 "Callback path: not set", "Missing Worker values: callback URL, passkey, tillNumber"}},
       }) {
    SCOPED_TRACE(c.name);
    StatusLines box = mpesaReadinessLines(c.status);
    EXPECT_EQ(box.good, c.good);
    EXPECT_EQ(box.lines, c.lines);
  }
}

// Spaces around the shortcode and the consumer key are dropped, but the consumer secret and the
// passkey must pass through untouched, since a space may belong to a secret: " s e " keeps all
// three of its spaces.
TEST(DarajaForm, NeedsAllFourValuesAndTrimsOnlyWhatIsNotSecret) {
  json form = {{"environment", "production"}, {"shortcode", " 174379 "},   {"consumerKey", " key "},
               {"consumerSecret", " s e "},   {"passkey", "pass "},        {"transactionType", "CustomerPayBillOnline"}};
  auto body = darajaConfigBody(form);
  // The body is dereferenced on the next line, so a refusal has to end the test here.
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, json({{"environment", "production"}, {"shortcode", "174379"}, {"consumerKey", "key"},
                         {"consumerSecret", " s e "}, {"passkey", "pass "}, {"transactionType", "CustomerPayBillOnline"}}));
  for (const char* missing : {"shortcode", "consumerKey", "consumerSecret", "passkey"}) {
    SCOPED_TRACE(missing);
    json without = form;
    // The two trimmed fields are blanked with spaces, which proves that trimming happens before
    // the check for emptiness. The secrets are not trimmed, so they are blanked with truly empty
    // text. The std::string on one side makes == compare the characters and not the pointers.
    without[missing] = missing == std::string("consumerKey") || missing == std::string("shortcode") ? "   " : "";
    auto refused = darajaConfigBody(without);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Enter all four Daraja values before saving.");
  }
}

// The second argument of darajaSavedLines is the environment to show when the answer names none. A
// name from the answer wins and is shown as received: "sandbox" stays in lower case and replaces
// "Production".
TEST(DarajaResults, SavedAndTestedLinesFallBackWhereTheAnswerIsSilent) {
  EXPECT_EQ(darajaSavedLines({{"status", {{"environment", "sandbox"}, {"shortcodeLast4", "4379"}}}}, "Production").lines,
            (std::vector<std::string>{"Shop Daraja configuration saved securely.", "Environment: sandbox",
                                      "Shortcode ending: 4379", "The secret fields were cleared from this page."}));
  EXPECT_EQ(darajaSavedLines(json::object(), "Production").lines[1], "Environment: Production");
  StatusLines silent = darajaTestLines(json::object());
  // An answer without connected counts as a failed test, although its first line still says that
  // the test was completed; the good flag carries the verdict.
  EXPECT_FALSE(silent.good);
  EXPECT_EQ(silent.lines, (std::vector<std::string>{"Connection test completed.", "Environment: Sandbox",
                                                    "Callback path: not set"}));
  EXPECT_TRUE(darajaTestLines({{"connected", true}}).good);
}

// A reply without config gives one line and no status. With a config, an empty status reads
// NOT_CONFIGURED, and the last message gets a line only when it has text: the last case sends an
// empty last_error and expects two lines.
TEST(EtimsStatusLines, TellTheOwnersConfigurationAsItStands) {
  struct Case { const char* name; json reply; std::vector<std::string> lines; };
  for (const auto& c : {
           Case{"not configured", json::object(), {"eTIMS sandbox has not yet been configured by the system owner."}},
           Case{"not initialised, no message: two lines", {{"config", {{"status", ""}, {"initialized", false}}}},
                {"Status: NOT_CONFIGURED", "Initialized: No"}},
           Case{"with KRA's last message", {{"config", {{"status", "INIT_FAILED"}, {"initialized", false},
                                                        {"last_error", "Device not registered"}}}},
                {"Status: INIT_FAILED", "Initialized: No", "Last message: Device not registered"}},
           Case{"initialised", {{"config", {{"status", "INITIALIZED"}, {"initialized", true}, {"last_error", ""}}}},
                {"Status: INITIALIZED", "Initialized: Yes"}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(etimsStatusLines(c.reply), c.lines);
  }
}

// The arguments are the page's address, the server's address and the shop's id. Inside the shell
// the page has an address of its own scheme, which another device could not open, so the link is
// put together from the server's address and the id, and index.html must not survive in it.
TEST(ShopLink, IsThePagesAddressExceptInsideTheDesktopShell) {
  EXPECT_EQ(shopLinkAddress("http://192.168.1.5:8080/?shop=duka", "http://192.168.1.5:8080/", "duka"),
            "http://192.168.1.5:8080/?shop=duka");
  EXPECT_EQ(shopLinkAddress("tavoni://app/index.html?shop=duka", "http://192.168.1.5:8080/", "duka"),
            "http://192.168.1.5:8080/?shop=duka");
}

// The session and the database are reached through global functions, so SetUp fills them anew for
// each test and TearDown signs out and closes the box. The fake server is a member and therefore
// starts with no recorded batches. Seeding the settings gives the save something to compare the
// form with.
struct SettingsTab : ::testing::Test {
  FakeShopServer server;
  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Admin", ""});
    server.install();
    closeModal();
    resetSettingsForTests();
    registerDialogActions();
    registerSettingsActions();
    DB()["settings"] = stored;
  }
  void TearDown() override {
    closeModal();
    session() = Session{};
  }
  // Submits a form through the action dispatcher, then lets the host run until idle, so that
  // requests and their answers are settled before a test looks at the result.
  void submit(const std::string& name, const json& form) {
    dispatchAction("submit", name, "{}", form.dump());
    nativehost::runUntilIdle();
  }
};

// The stored counter stands at 1042. If a save sent it along, it could overwrite a higher number
// reached on another till.
TEST_F(SettingsTab, ASaveSendsOnlyTheChangedMembersSoAnotherTillsCounterStands) {
  renderSettings();
  nativehost::runUntilIdle();
  submit("settings-save", profileForm({{"taxRate", "8"}, {"invoicePrefix", "MJ-"}}));
  ASSERT_FALSE(server.syncBatches.empty());
  // A set joins the changes of all batches, so the check does not depend on how they were split or
  // ordered. A member is sent under its own id, "m:" and its name, which lets one setting change
  // without the others.
  std::set<std::string> sent;
  for (const json& batch : server.syncBatches)
    for (const json& change : batch["changes"]) sent.insert(text(change, "collection") + " " + text(change, "id"));
  EXPECT_EQ(sent, (std::set<std::string>{"settings m:taxRate", "settings m:invoicePrefix"}));
  EXPECT_EQ(DB()["settings"]["taxRate"], 8);
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Settings saved."));
}

// The form pairs a bad rate with a valid new shop name. One refused field must hold back the whole
// save, so the name stays Duka, and the words appear at the field and not in a message box.
TEST_F(SettingsTab, ARefusedFieldShowsItsWordsAndNothingIsSaved) {
  renderSettings();
  nativehost::runUntilIdle();
  submit("settings-save", profileForm({{"taxRate", "abc"}, {"shopName", "New name"}}));
  EXPECT_EQ(nativehost::html("settingsError-taxRate"), "Tax rate % must be a number from 0 to 100.");
  EXPECT_TRUE(server.syncBatches.empty());
  EXPECT_EQ(DB()["settings"]["shopName"], "Duka");
  EXPECT_FALSE(modalOpen());
}

TEST_F(SettingsTab, TheDarajaFormSendsNothingUntilAllFourValuesAreThere) {
  renderSettings();
  nativehost::runUntilIdle();
  // Drawing the tab may send requests of its own, so the test compares counts before and after
  // instead of expecting none at all.
  std::size_t before = nativehost::sentRequests().size();
  submit("daraja-save", {{"shortcode", "174379"}, {"consumerKey", "k"}, {"consumerSecret", "s"}, {"passkey", ""}});
  EXPECT_TRUE(contains(nativehost::html("darajaStatus"), "Enter all four Daraja values before saving."));
  EXPECT_EQ(nativehost::sentRequests().size(), before);
}

}  // namespace
