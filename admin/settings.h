// admin/settings.h: the pure side of the Settings tab: the business profile
// and receipt details read from the form by their rules, the M-Pesa
// readiness and Daraja result lines, the eTIMS status lines and the shop
// link. admin/settings_view.h draws and sends them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// What "Save settings" stores: the members whose value changed, or the
// words to show at each field that refuses its value.
struct SettingsSave {
  json changes = json::object();
  std::map<std::string, std::string> problems;  // member → why
};

// The form's values (named after the members) read by the field rules:
// texts trimmed, an empty name "My Shop" and an empty currency "KSh", the
// tax rate a number from 0 to 100, the logo `pendingLogo` when one was
// chosen (empty: the stored one stays). Only members that differ from
// `settings` are changes.
SettingsSave settingsFromForm(const json& form, const json& settings, const std::string& pendingLogo);

// Lines of a status box, green when `good`.
struct StatusLines {
  bool good = false;
  std::vector<std::string> lines;
};

inline constexpr const char* mpesaCallbackPath = "/api/mpesa/callback";

// "Sandbox" or "Production" for the server's environment word.
std::string environmentLabel(const std::string& environment);

// The readiness box of a GET /api/mpesa/config answer.
StatusLines mpesaReadinessLines(const json& status);

// The Daraja form's body for PUT /api/mpesa/config, or "Enter all four
// Daraja values before saving." when a key, secret, passkey or shortcode is
// empty.
Result<json> darajaConfigBody(const json& form);

// The lines after a saved configuration (`sentEnvironment` when the answer
// names none) and after a connection test.
StatusLines darajaSavedLines(const json& reply, const std::string& sentEnvironment);
StatusLines darajaTestLines(const json& reply);

// The eTIMS box of a GET /api/etims/config answer.
std::vector<std::string> etimsStatusLines(const json& reply);

// The address every device of the shop opens: the running page's, except
// inside the desktop shell (a tavoni: address no other device can reach),
// where it is the shop server's page with `?shop={shopId}`.
std::string shopLinkAddress(const std::string& pageAddress, const std::string& serverAddress,
                            const std::string& shopId);
