// core/json.cpp: the depth-limited parse and the lenient reads of
// core/json.h. The depth is measured by one flat scan of the text, brackets
// inside strings skipped, so no recursion ever meets unbounded input.
#include "core/json.h"

#include <cmath>
#include <cstdlib>

namespace {
const json* member(const json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}
// Whether no array or object of `text` opens deeper than maxJsonDepth.
// Malformed text may pass; the parser refuses it.
bool nestingWithinLimit(std::string_view text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}
}  // namespace

json parseJson(std::string_view text) {
  if (!nestingWithinLimit(text)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

const json& field(const json& record, std::string_view key) {
  static const json absent;
  const json* value = member(record, key);
  return value ? *value : absent;
}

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
