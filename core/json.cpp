// core/json.cpp: the lenient reads of core/json.h.
#include "core/json.h"

#include <cmath>
#include <cstdlib>

namespace {
const json* member(const json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}
}  // namespace

std::string text(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_number_integer()) return std::to_string(value->get<long long>());
  if (value->is_number()) return value->dump();
  return {};
}

double num(const json& record, std::string_view key) {
  const json* value = member(record, key);
  if (!value) return 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    const std::string& s = value->get_ref<const std::string&>();
    char* end = nullptr;
    double parsed = std::strtod(s.c_str(), &end);
    if (end != s.c_str() && std::isfinite(parsed)) return parsed;
  }
  return 0;
}

bool truthy(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    double number = value.get<double>();
    return number != 0 && !std::isnan(number);
  }
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return value.is_object() || value.is_array();
}

bool truthy(const json& record, std::string_view key) {
  const json* value = member(record, key);
  return value && truthy(*value);
}
