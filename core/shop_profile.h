// core/shop_profile.h: the settings that describe the shop (name, type,
// logo, currency, tax rate and the receipt's details) and the values each
// may hold. One rule, checked by the Settings form in the words it shows at
// the field and again by the shop server on every change of these settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// A profile setting kept as text: its member, the form's label and its
// longest value.
struct ProfileText {
  const char* member;
  const char* label;
  std::size_t maxLength;
};

// The profile's text settings in the form's order (name and currency, then
// the receipt's details).
const std::vector<ProfileText>& profileTexts();

// Why `value` cannot be the settings member `member`; nothing when it can,
// or when `member` is no profile setting. A tax rate is a number from 0 to
// 100; a business type one of the presets; a logo a picture's data address.
std::optional<std::string> profileSettingRefusal(std::string_view member, const json& value);
