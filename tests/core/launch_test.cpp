// Resolving the shop from the address and the device, and the first screen.
#include <gtest/gtest.h>

#include "core/address.h"
#include "core/app.h"
#include "core/branding.h"
#include "core/launch.h"
#include "core/shop_state.h"
#include "fake_shop_server.h"
#include "platform/native/native_host.h"

// Follows a start of the application from the page address to the first screen. An identifier is
// reduced to its permitted characters, taken from the address, from storage or newly made, and the
// resulting launch decides which screen opens. Address and storage live in the native host, which
// is reset before each launch test, so within one test a later resolve sees what an earlier one
// stored. The last two tests cover merging a public profile into the settings and a complete start
// against a fake server.
TEST(ShopId, KeepsOnlyIdentifierCharactersAndAtMost40) {
  struct Case { const char* name; std::string in, out; };
  for (const auto& c : {Case{"spaces, dollar and slash dropped", "my shop$/1", "myshop1"},
                        Case{"60 characters cut to 40", std::string(60, 'a'), std::string(40, 'a')},
                        Case{"nothing left", "$$ //", ""},
                        Case{"underscore and hyphen kept", "Duka_la-Mama", "Duka_la-Mama"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanShopId(c.in), c.out);
  }
}

TEST(ShopId, NewIdentifierIs14CharactersWithTheVersionDigit) {
  // Hyphens are dropped and the first 14 characters kept: 3f2c1a7e, 9b4d and 4c. Index 12 is
  // therefore the first character of the third group, the version digit of a UUID.
  std::string id = newShopId("3f2c1a7e-9b4d-4c2a-8e1f-0a1b2c3d4e5f", 0, 0);
  EXPECT_EQ(id, "3f2c1a7e9b4d4c");
  EXPECT_EQ(id[12], '4');
  // Without a UUID the identifier is built from the time and the random number. The time fills
  // eight characters, so six more must follow to reach 14.
  std::string fallback = newShopId("", 1798761600000.0, 0.5);
  EXPECT_EQ(fallback.size(), 14u);
  EXPECT_EQ(fallback.substr(0, 8), "myc87pc0");  // the time in base 36
}

TEST(Address, QueryParametersAreDecodedAndRewrittenInPlace) {
  EXPECT_EQ(queryParameter("http://h/?shop=a%20b&x=1#top", "shop"), "a b");
  // A parameter that is present without a value gives an empty string, while an absent one gives
  // nullopt; callers can tell the two apart.
  EXPECT_EQ(queryParameter("http://h/?shop", "shop"), "");
  EXPECT_EQ(queryParameter("http://h/", "shop"), std::nullopt);
  EXPECT_EQ(withQueryParameter("tavoni://app/index.html", "shop", "abc"), "tavoni://app/index.html?shop=abc");
  // The value is replaced where it stands, so a=1 stays in front and the fragment stays at the
  // end. The space is written as %20, not as a plus sign.
  EXPECT_EQ(withQueryParameter("http://h/?a=1&shop=x#f", "shop", "y z"), "http://h/?a=1&shop=y%20z#f");
  EXPECT_EQ(withoutQueryParameter("http://h/?register=1&shop=x#f", "register"), "http://h/?shop=x#f");
}

struct ResolveLaunchTest : ::testing::Test {
  void SetUp() override { nativehost::reset(); }
  // Sets the address first, because resolveLaunch reads it from the host, then runs the queued
  // work so that storage writes are finished before a test looks at them. It returns a reference,
  // not a copy, so finish with one launch before resolving the next.
  const Launch& resolveAt(const std::string& address) {
    nativehost::setPageAddress(address);
    const Launch& launch = resolveLaunch();
    nativehost::runUntilIdle();
    return launch;
  }
};

TEST_F(ResolveLaunchTest, FirstStartMakesAnIdentifierButRemembersItOnlyAfterRegistration) {
  const Launch& launch = resolveAt("tavoni://app/index.html");
  EXPECT_EQ(launch.shopId.size(), 14u);
  EXPECT_FALSE(launch.isNewShop);
  EXPECT_FALSE(host::localGet("tavoni:shopId"));
  // The new identifier is put into the address although nothing is stored yet, so reloading that
  // address names the same shop.
  EXPECT_EQ(host::pageAddress(), "tavoni://app/index.html?shop=" + launch.shopId);
  EXPECT_EQ(chooseFirstScreen(launch, false), FirstScreen::OwnerSignIn);

  host::localSet("tavoni:shopId", "joined", nullptr);  // as a sign-in or registration does
  nativehost::runUntilIdle();
  const Launch& later = resolveAt("tavoni://app/index.html");
  EXPECT_EQ(later.shopId, "joined");
  // A shop found in storage is used without being written into the address, unlike the newly made
  // identifier above.
  EXPECT_EQ(host::pageAddress(), "tavoni://app/index.html");
}

TEST_F(ResolveLaunchTest, AddressShopWinsAndIsRemembered) {
  host::localSet("tavoni:shopId", "older", nullptr);
  // The parameter decodes to "X shop" and then loses its space, so both the launch and the storage
  // hold "Xshop". Together with register=1 a named shop counts as new.
  const Launch& launch = resolveAt("http://h/?shop=X%20shop&register=1");
  EXPECT_EQ(launch.shopId, "Xshop");
  EXPECT_TRUE(launch.isNewShop);
  EXPECT_EQ(host::localGet("tavoni:shopId"), "Xshop");
  EXPECT_EQ(chooseFirstScreen(launch, false), FirstScreen::OnboardingGateway);
}

TEST_F(ResolveLaunchTest, FirstScreenFollowsTheLaunchMode) {
  host::localSet("tavoni:shopId", "remembered", nullptr);
  nativehost::runUntilIdle();
  // shopNamed is handed to chooseFirstScreen as its second argument. It decides between the two
  // rows with the same landing address: true gives the owner sign-in, false the welcome panel.
  struct Case { const char* name; const char* address; bool shopNamed; FirstScreen expected; };
  // The rows share one storage and run in order. The last address decodes to "$$", which leaves no
  // identifier, so it does not replace the "x" remembered from the row before; the checks after
  // the loop depend on that.
  for (auto c : {Case{"register without shop: landing", "http://h/?register=1", false, FirstScreen::Landing},
                 Case{"landing with a known shop", "http://h/?landing=1&shop=x", true, FirstScreen::OwnerSignIn},
                 Case{"landing with an unknown shop", "http://h/?landing=1&shop=x", false, FirstScreen::WelcomePanel},
                 Case{"landing only", "http://h/?landing=1", false, FirstScreen::Landing},
                 Case{"shop link", "http://h/?shop=x", false, FirstScreen::OwnerSignIn},
                 Case{"shop that cleans to nothing", "http://h/?shop=%24%24", false, FirstScreen::OwnerSignIn}}) {
    SCOPED_TRACE(c.name);
    const Launch& launch = resolveAt(c.address);
    EXPECT_EQ(chooseFirstScreen(launch, c.shopNamed), c.expected);
  }
  // Every address above with a usable shop was remembered; register alone
  // takes the remembered shop and does not make it new.
  EXPECT_EQ(resolveAt("http://h/?register=1").shopId, "x");
  EXPECT_FALSE(resolveAt("http://h/?register=1").isNewShop);
}

TEST(Branding, PublicProfileNeverOverwritesTheOwnersChoices) {
  struct Case { const char* name; json settings, profile, expected; };
  // The second profile has no slug, so none is added. The third has a slug but no name, and the
  // slug is not taken over either: without a name the whole profile is ignored.
  for (const auto& c : std::vector<Case>{
           {"placeholder name and default type are replaced", {{"shopName", "My Tavoni"}, {"businessType", "supermarket"}},
            {{"name", "Duka"}, {"businessType", "pharmacy"}, {"slug", "duka"}},
            {{"shopName", "Duka"}, {"businessType", "pharmacy"}, {"shopSlug", "duka"}}},
           {"an owner's name and type stay", {{"shopName", "Mama Mboga"}, {"businessType", "grocery"}},
            {{"name", "Duka"}, {"businessType", "pharmacy"}}, {{"shopName", "Mama Mboga"}, {"businessType", "grocery"}}},
           {"a profile without a name changes nothing", {{"shopName", ""}}, {{"slug", "x"}}, {{"shopName", ""}}},
       }) {
    SCOPED_TRACE(c.name);
    // The profile is merged into its argument in place, so each row works on a copy of its
    // constant settings.
    json settings = c.settings;
    applyPublicShopProfile(settings, c.profile);
    EXPECT_EQ(settings, c.expected);
  }
}

TEST(Startup, ShopLinkShowsTheOwnerSignInWithTheShopsNameAsText) {
  nativehost::reset();
  resetStateForTests();
  FakeShopServer server;
  // The reply must be in place before startApplication, since the shop's name on the sign-in
  // screen comes from it.
  server.replies["/api/public-shop"] = {200, R"({"name":"<b>Duka</b>","businessType":"pharmacy"})"};
  server.install();
  nativehost::setPageAddress("http://h/?shop=duka");
  startApplication();
  nativehost::runUntilIdle();
  // The name arrives with markup in it and must appear as visible text, so the escaped form is
  // searched for.
  EXPECT_NE(nativehost::html("authScreen").find("Welcome back to &lt;b&gt;Duka&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(nativehost::title(), "TAVONI POS — POS, Stock & Accounting for Kenyan Businesses");
  EXPECT_EQ(nativehost::focused(), "login-username");
  // Running the queued work does not write the snapshot; it appears only once the virtual clock
  // has moved on by 800 ms.
  EXPECT_FALSE(nativehost::snapshot("latest"));
  nativehost::advance(800);  // the start-up snapshot
  EXPECT_EQ(parseJson(*nativehost::snapshot("latest"))["shopId"], "duka");
}
