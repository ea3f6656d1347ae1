// admin/settings_view.h: the Settings tab (tab "settings", the Admin's):
// the business profile and receipt details saved as settings members (only
// the members that changed), the shop's data files, the shop link, the
// scan-to-order card (hospitality/order_locations_view.h), the shop's own Daraja account sent once to the shop server and never read
// back, and the readiness and eTIMS status the server reports. The status
// boxes are drawn into their own elements as their answers arrive, so
// what is being typed in the forms stays.
#pragma once

#include <string>

#include "admin/settings.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/result.h"

// The Daraja and eTIMS cards, which onboarding scrolls to.
inline constexpr const char* kSettingsDarajaCardId = "settingsDarajaCard";
inline constexpr const char* kSettingsEtimsCardId = "settingsEtimsCard";

// The tab as drawn from `settings` and the shop's `orderLocations`:
// `shopLink` in its box, `synced` the storage line's tier, `logo` the
// picker's picture (the pending or stored one).
Html settingsMarkup(const json& settings, const json& orderLocations, const std::string& shopLink, bool synced,
                    const std::string& logo);

void renderSettings();
// Either "Save settings": the form's members by their rules; a refused field
// shows its words beside it and nothing is saved.
Task<void> saveSettings(json form);
// Lets the Admin choose a picture, scaled down, held until "Save settings".
void previewLogo();
Task<void> copyShopLink();

// One M-Pesa or eTIMS request to the shop server with the session's token:
// the answer, or why not (the server's `error`, else "Request failed
// ({status})"; empty when the server was out of reach).
Task<Result<json>> etimsBrowserApi(std::string path, std::string method = "GET", json body = nullptr);

Task<void> loadMpesaConfigStatus();
Task<void> saveShopMpesaConfig(json form);
Task<void> testMpesaConnection();
Task<void> loadEtimsSandboxPanel();
// Fills the product dialog's classification suggestions, when it is open.
Task<void> loadProductEtimsClasses();

void registerSettingsActions();
// Forgets the pending logo, as a page freshly opened would.
void resetSettingsForTests();
