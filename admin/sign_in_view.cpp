// admin/sign_in_view.cpp: markup of the sign-in screen. The shop's name is
// shop-supplied text and is only ever placed as escaped text.
#include "admin/sign_in_view.h"

#include "platform/host.h"

Html signInCard(const std::string& displayName) {
  auto field = [](const char* label, const char* name, const char* type, const char* autocomplete) {
    return element("label", {{"class", "field"}},
                   {span({}, {label}), input({{"name", name}, {"type", type}, {"autocomplete", autocomplete}})});
  };
  return element(
      "form", {{"class", "card sign-in-card"}, {"id", "loginCard"}, {"data-action", "login"}},
      {div({{"class", "wordmark"}}, {"TAVONI ", span({{"class", "accent"}}, {"POS"})}),
       div({{"class", "muted small"}, {"id", "loginShopName"}}, {displayName}),
       field("Username", "username", "text", "username"),
       field("Password", "password", "password", "current-password"),
       button({{"type", "submit"}, {"class", "primary"}}, {"Log in"}),
       paragraph({{"class", "muted small"}},
                 {"Forgot your password? Verify your registered phone or email and set a new one."}),
       button({{"data-action", "open-password-recovery"}}, {"Reset password"}),
       div({{"class", "new-owner"}},
           {span({{"class", "muted small"}}, {"New business owner?"}),
            button({{"data-action", "start-registration"}}, {"Create shop"})})});
}

void showSignInScreen(const std::string& displayName) {
  host::setHtml("authScreen", element("div", {{"class", "auth-layout"}}, {signInCard(displayName)}).str());
  host::setHidden("authScreen", false);
  host::setHidden("workspace", true);
  host::setTitle("TAVONI POS — POS, Stock & Accounting for Kenyan Businesses");
}
