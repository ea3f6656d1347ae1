// core/document_numbers.cpp: see document_numbers.h.
#include "core/document_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::array<DocumentCounter, 4> counters{{
    {"nextEmployeeNo", "employees", "employeeNo", {"EMP-", ""}},
    {"nextAssetNo", "assets", "assetNo", {"AST-", ""}},
    {"nextNoteNo", "notes", "number", {"CN-", "DN-"}},
    {"nextPayrollNo", "payrollRuns", "runNo", {"PAY-", ""}},
}};

// The number after `prefix` in `text`, when all that follows is digits.
long long numberAfter(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || !text.starts_with(prefix)) return 0;
  std::string_view digits = text.substr(prefix.size());
  if (digits.empty() || digits.size() > 15) return 0;
  long long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

std::span<const DocumentCounter> documentCounters() { return counters; }

const DocumentCounter* findDocumentCounter(std::string_view counter) {
  for (const DocumentCounter& def : counters)
    if (def.counter == counter) return &def;
  return nullptr;
}

std::string documentNumber(std::string_view prefix, long long number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%05lld", number);
  return std::string(prefix) + digits;
}

long long counterValue(const json& settings, std::string_view counter) {
  if (!settings.is_object()) return 1;
  auto it = settings.find(counter);
  if (it == settings.end()) return 1;
  double value = 0;
  if (it->is_number()) value = it->get<double>();
  else if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') value = 0;
  }
  if (!std::isfinite(value) || value < 1 || value > 1e15) return 1;
  return static_cast<long long>(std::floor(value));
}

long long highestDocumentNumber(const json& records, const DocumentCounter& counter) {
  long long highest = 0;
  if (!records.is_array()) return highest;
  for (const json& record : records) {
    if (!record.is_object()) continue;
    auto value = record.find(counter.field);
    if (value == record.end() || !value->is_string()) continue;
    for (std::string_view prefix : counter.prefixes)
      highest = std::max(highest, numberAfter(value->get_ref<const std::string&>(), prefix));
  }
  return highest;
}
