// core/text.h: small text helpers shared by every feature.
#pragma once

#include <string>
#include <string_view>

// Without leading and trailing blanks (space, tab, CR, LF).
inline std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}
