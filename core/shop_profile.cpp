// core/shop_profile.cpp: see shop_profile.h.
#include "core/shop_profile.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/business.h"

namespace {

// A logo is scaled to about 50 KB before it is held; its data address is a
// third longer. Twice that leaves room for a host that scales less well.
constexpr std::size_t logoLimit = 140'000;

}  // namespace

const std::vector<ProfileText>& profileTexts() {
  // Built once on the first call, so the returned reference stays valid. profileSettingRefusal
  // takes label and limit from these rows, so a new text setting needs only a row here to be
  // checked.
  static const std::vector<ProfileText> texts = {
      {"shopName", "Business name", 80},
      {"currency", "Currency symbol", 8},
      {"receiptHeaderLine1", "Custom receipt header line 1", 80},
      {"receiptHeaderLine2", "Custom receipt header line 2", 80},
      {"businessAddress", "Address", 160},
      {"businessPhone", "Phone", 30},
      {"taxPin", "Tax PIN", 20},
      {"invoicePrefix", "Invoice number prefix", 12},
      {"receiptFooter", "Receipt footer message", 160},
  };
  return texts;
}

std::optional<std::string> profileSettingRefusal(std::string_view member, const json& value) {
  if (member == "taxRate") {
    // The type test must come first, since `get<double>` throws on a string; "16" as text is
    // therefore refused, while 0, 16.5 and 100 pass.
    bool rate = value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= 0 &&
                value.get<double>() <= 100;
    if (!rate) return "Tax rate % must be a number from 0 to 100.";
    return std::nullopt;
  }
  if (member == "businessType") {
    const auto& types = businessTypes();
    bool known = value.is_string() && std::any_of(types.begin(), types.end(), [&value](const BusinessType& type) {
                   return type.key == value.get<std::string>();
                 });
    if (!known) return "Choose a business type from the list.";
    return std::nullopt;
  }
  if (member == "logo") {
    // An empty string passes as well as a picture. The limit applies to the data address, not the
    // picture: base64 turns 3 bytes into 4 characters, so 100 KB (102,400 bytes) becomes about
    // 136,500 characters and still fits in 140,000.
    bool picture = value.is_string() && (value.get<std::string>().empty() ||
                                         (value.get<std::string>().starts_with("data:image/") &&
                                          value.get<std::string>().size() <= logoLimit));
    if (!picture) return "The logo must be a picture (PNG, JPEG or WebP) of at most 100 KB.";
    return std::nullopt;
  }
  for (const ProfileText& text : profileTexts()) {
    if (member != text.member) continue;
    if (!value.is_string()) return std::string(text.label) + " must be text.";
    // The limit is inclusive: a plain 12-letter invoice prefix passes and a 13-letter one is
    // refused.
    if (value.get<std::string>().size() > text.maxLength)
      return std::string(text.label) + " is at most " + std::to_string(text.maxLength) + " characters.";
    return std::nullopt;
  }
  // Reached by members that are no profile setting, such as `nextReturnNo`, so a caller may pass
  // any settings member without filtering first.
  return std::nullopt;
}
