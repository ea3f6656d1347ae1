// admin/sign_in_view.cpp: markup of the screens before sign-in. The shop's
// name and slug are shop-supplied text and are only placed escaped.
#include "admin/sign_in_view.h"

#include "core/password_fields.h"
#include "core/text.h"
#include "platform/host.h"

namespace {

constexpr const char* kSignInTitle = "TAVONI POS — POS, Stock & Accounting for Kenyan Businesses";
// Set whenever one of the auth screens is drawn and cleared only by hideSignInScreen(), so it
// follows these calls rather than the page itself.
bool authShown = false;

Html wordmark() { return div({{"class", "wordmark"}}, {"TAVONI ", span({{"class", "accent"}}, {"POS"})}); }

// The one path by which the three screens below appear. It replaces the whole content, so anything
// typed in an earlier card is lost, and it hides onboarding and the workspace so that only one of
// the three areas shows.
void showAuthScreen(const Html& content) {
  host::setHtml("authScreen", content.str());
  host::setHidden("authScreen", false);
  host::setHidden("onboardingScreen", true);
  host::setHidden("workspace", true);
  host::setTitle(kSignInTitle);
  authShown = true;
}

// The left half of the owner's screen. It has its own "start-registration" button, which is why
// the card beside it leaves its own out.
Html ownerPanel(const std::string& displayName, const std::string& slug) {
  auto tick = [](const char* line) { return element("li", {}, {line}); };
  return element(
      "section", {{"class", "owner-panel"}},
      {div({{"class", "owner-brand"}},
           {voidElement("img", {{"src", "./tavoni-pos-logo-mark.svg"}, {"alt", ""}, {"width", "36"}, {"height", "36"}}),
            span({{"class", "wordmark-small"}}, {"TAVONI POS"})}),
       paragraph({{"class", "kicker"}}, {"PRIVATE BUSINESS WORKSPACE"}),
       element("h1", {}, {"Welcome back to " + displayName,
                          element("span", {{"class", "owner-phrase accent"}, {"id", "ownerPhrase"}}, {"Sell smarter"})}),
       paragraph({{"class", "muted"}}, {slug}),
       paragraph({}, {"One secure workspace for sales, stock, accounts, teams, and the daily decisions that keep "
                      "your business moving."}),
       element("ul", {{"class", "ticks"}},
               {tick("Open the tools assigned to your role."), tick("Keep your shop records private and organized."),
                tick("Continue from any device using this shop link.")}),
       button({{"data-action", "start-registration"}}, {"Create a new shop →"}),
       paragraph({{"class", "muted small"}}, {"TAVONI POS · Clearer operations for Kenyan businesses"})});
}

}  // namespace

// Takes the first usable name, the remembered one before the shop's. "My Tavoni" counts as no
// name: ("My Tavoni", " Duka ") gives "Duka", and two empty names give "Your shop".
std::string ownerDisplayName(const std::string& rememberedName, const std::string& shopName) {
  for (const std::string& candidate : {trim(rememberedName), trim(shopName)})
    if (!candidate.empty() && candidate != "My Tavoni") return candidate;
  return "Your shop";
}

// Shared by all three screens. The field names are what the login action reads, and the ids are
// used from outside: "loginMessage" for messages, "login-username" for focus and for the name
// filled in after a recovery. Only one card may be on the page at a time, or those ids would
// clash.
Html signInCard(const std::string& displayName, bool ownerMode) {
  auto field = [](const char* label, Html control) {
    return element("label", {{"class", "field"}}, {span({}, {label}), control});
  };
  Html newOwner = ownerMode ? Html() : div({{"class", "new-owner"}},
                                           {span({{"class", "muted small"}}, {"New business owner?"}),
                                            button({{"data-action", "start-registration"}}, {"Create shop"})});
  Html card = element(
      "form", {{"class", "card sign-in-card"}, {"id", "loginCard"}, {"data-action", "login"}},
      {div({{"id", "loginLogo"}, {"class", "login-logo"}}), wordmark(),
       div({{"class", "muted small"}, {"id", "loginShopName"}}, {displayName}),
       element("label", {{"class", "field"}},
               {span({}, {"Shop ID or shop link"}),
                input({{"name", "shop"}, {"id", "login-shop"}, {"type", "text"}, {"autocomplete", "off"},
                       {"placeholder", "Leave empty for this shop"}})}),
       field("Username", input({{"name", "username"}, {"id", "login-username"}, {"type", "text"},
                                {"autocomplete", "username"}})),
       passwordField("Password", "login-password", "password", "current-password"),
       paragraph({{"class", "form-error"}, {"id", "loginMessage"}, {"role", "status"}}),
       button({{"type", "submit"}, {"class", "primary"}}, {"Log in"}),
       paragraph({{"class", "muted small"}},
                 {"Forgot your password? Verify your registered phone or email and set a new one."}),
       button({{"data-action", "open-password-recovery"}}, {"Reset password"}), newOwner});
  // Only the owner's screen gets the frame and its captions; the other callers place the bare card
  // in their own layout.
  if (!ownerMode) return card;
  return div({{"class", "sign-in-frame"}},
             {paragraph({{"class", "kicker"}}, {"SECURE SHOP SIGN-IN"}), card,
              paragraph({{"class", "muted small"}},
                        {"Use your shop credentials to open the workspace assigned to your role."})});
}

// Focus comes after drawing, because the username box does not exist until the card's HTML is in
// place.
void showOwnerSignInScreen(const std::string& displayName, const std::string& slug) {
  showAuthScreen(div({{"class", "auth-layout owner-mode"}}, {ownerPanel(displayName, slug), signInCard(displayName, true)}));
  host::focusElement("login-username");
}

// The sign-in card is drawn at once but inside a hidden "loginPanel", so "Continue to sign in"
// only has to swap the two panels. The card gets no shop name here.
void showWelcomePanel() {
  showAuthScreen(div(
      {{"class", "auth-layout"}},
      {element("section", {{"class", "card welcome-panel"}, {"id", "welcomePanel"}},
               {paragraph({{"class", "kicker"}}, {"Private shop workspace"}), element("h1", {}, {"Sign in to continue"}),
                paragraph({}, {"This shop link is private. The workspace opens only after authentication."}),
                button({{"class", "primary"}, {"data-action", "show-login"}}, {"Continue to sign in"})}),
       div({{"id", "loginPanel"}, {"hidden", ""}}, {signInCard("", false)})}));
}

// Shows the card straight away with no step before it. The shop name is left empty, and the card
// keeps its "Create shop" button because ownerMode is false.
void showLandingPage() {
  showAuthScreen(div(
      {{"class", "auth-layout landing"}},
      {element("section", {{"class", "landing-hero"}},
               {wordmark(), element("h1", {}, {"Run your whole business from one till."}),
                paragraph({{"class", "muted"}}, {"Point of sale, M-Pesa payments, stock, accounting, procurement, HR, QR "
                                                 "ordering, and owner visibility for Kenyan businesses."})}),
       signInCard("", false)}));
}

bool signInScreenShown() { return authShown; }

// Hides the area but leaves its markup there until the next screen is drawn. Showing the workspace
// or onboarding is left to the caller.
void hideSignInScreen() {
  host::setHidden("authScreen", true);
  authShown = false;
}

// Works on the two panels that showWelcomePanel() draws. The login panel is revealed before the
// focus call because a hidden field cannot take focus.
void showLoginPanel() {
  host::setHidden("loginPanel", false);
  host::setHidden("welcomePanel", true);
  host::focusElement("login-username");
}
