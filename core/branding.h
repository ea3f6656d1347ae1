// core/branding.h: the shop's public branding (name, business type, slug,
// logo) taken from the shop server before anyone signs in. Shop-supplied
// texts are only ever shown as text.
#pragma once

#include "core/async.h"
#include "core/json.h"

#include <string>

// Applies a public profile reply to the settings: the name only over an
// empty or placeholder name, the type only over an empty or default type.
void applyPublicShopProfile(json& settings, const json& profile);
// The shop's name as shown: `shopName`, or "My Shop" when empty.
std::string displayName(const json& settings);
// Puts the shop's name and logo into the window title and the word marks.
void applyBranding();

// Asks the shop server (no token, no cache) and applies the answer; any
// failure changes nothing. False when the server could not be reached.
Task<bool> loadPublicShopBranding();
