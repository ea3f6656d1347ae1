// core/text.h: small text helpers shared by every feature.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Without leading and trailing blanks (space, tab, CR, LF).
inline std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The whole text, blanks around it aside, read as a finite decimal number;
// none for empty text, trailing letters, NaN or infinity.
inline std::optional<double> decimalIn(std::string_view text) {
  std::string written = trim(text);
  if (written.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(written.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The number of characters (UTF-8 code points), for limits stated in characters.
inline std::size_t codePointCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ASCII letters lower-cased; other bytes (UTF-8 included) unchanged.
inline std::string lowerCased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A run of digits with a comma between thousands: "1234567" gives "1,234,567".
inline std::string groupThousands(std::string digits) {
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}
