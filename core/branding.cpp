// core/branding.cpp: public branding (core/branding.h).
#include "core/branding.h"

#include "core/launch.h"
#include "core/server_client.h"
#include "core/shop_state.h"
#include "admin/sign_in_view.h"
#include "core/html.h"
#include "platform/host.h"

// Merges the shop's public profile into the settings before sign-in and puts the resulting name
// and logo on the page. loadPublicShopBranding only changes the settings, so applyBranding has to
// run afterwards to show them. A profile without a name is ignored as a whole; slug and logo
// overwrite what is stored whenever the profile has them.
void applyPublicShopProfile(json& settings, const json& profile) {
  if (!profile.is_object() || !profile.contains("name") || profile["name"].is_null()) return;
  std::string shopName = text(settings, "shopName");
  if (shopName.empty() || shopName == "My Tavoni") settings["shopName"] = profile["name"];
  std::string businessType = text(settings, "businessType");
  if (profile.contains("businessType") && !profile["businessType"].is_null() &&
      (businessType.empty() || businessType == "supermarket"))
    settings["businessType"] = profile["businessType"];
  if (profile.contains("slug") && !profile["slug"].is_null()) settings["shopSlug"] = profile["slug"];
  if (profile.contains("logo") && !profile["logo"].is_null()) settings["logo"] = profile["logo"];
}

std::string displayName(const json& settings) {
  std::string name = text(settings, "shopName");
  return name.empty() ? "My Shop" : name;
}

void applyBranding() {
  const json& settings = DB()["settings"];
  if (!settings.is_object()) return;
  std::string name = displayName(settings);
  // The window title is left alone while the sign-in screen shows; the word marks below change
  // either way.
  if (!signInScreenShown()) host::setTitle("TAVONI POS — " + name);
  host::setHtml("loginShopName", escapeHtml(name));
  std::string logo = text(settings, "logo");
  // An address that fails the check empties the element, so no earlier logo lingers.
  host::setHtml("loginLogo", isSafeImageAddress(logo)
                                 ? voidElement("img", {{"src", logo}, {"alt", ""}, {"class", "shop-logo"}}).str()
                                 : std::string());
}

Task<bool> loadPublicShopBranding() {
  ApiRequest request;
  request.path = "/api/public-shop?shop=" + urlEncode(shopId());
  request.noCache = true;
  ApiReply reply = co_await callServer(request);
  if (reply.ok()) applyPublicShopProfile(DB()["settings"], reply.body);
  // An error status still counts as reached; only status 0 gives false.
  co_return reply.status != 0;
}
