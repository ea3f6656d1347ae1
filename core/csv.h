// core/csv.h: writing the cells of the CSV files the page exports. Every
// cell is enclosed in double quotes, each inner one doubled; a text that a
// spreadsheet would take for a formula is kept as text by a leading single
// quote; a number is written as the shortest decimal that reads back as the
// same double, never in exponent form and never "-0".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

inline std::string csvField(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

inline std::string csvText(std::string_view value) {
  bool formula = !value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
  return formula ? csvField("'" + std::string(value)) : csvField(value);
}

inline std::string numberText(double value) {
  value += 0.0;
  char digits[400];
  // Nearly every amount is in whole cents: two decimals less their trailing zeros.
  std::snprintf(digits, sizeof digits, "%.2f", value);
  if (std::strtod(digits, nullptr) == value) {
    std::string shortest = digits;
    while (shortest.back() == '0') shortest.pop_back();
    if (shortest.back() == '.') shortest.pop_back();
    return shortest;
  }
  for (int decimals = 3; decimals <= 17; ++decimals) {
    std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
    if (std::strtod(digits, nullptr) == value) break;
  }
  return digits;
}

inline std::string csvNumber(double value) { return csvField(numberText(value)); }
