// core/json.h: JSON records and JavaScript-like reads over them, in one
// place. Records stay nlohmann::json objects so unknown fields survive a
// round trip; reads never throw: a missing or mistyped member reads as the
// empty text, zero or false. Every text from outside (request bodies, stored
// values, answers of other servers) is parsed by parseJson, which refuses
// nesting deeper than maxJsonDepth before the recursive parser, dump,
// comparison or destruction could exhaust the stack.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

using json = nlohmann::json;

// Deepest nesting of arrays and objects that parseJson accepts; no record of
// this system comes near it.
constexpr int maxJsonDepth = 64;

// The parsed value, or a discarded value (is_discarded()) for malformed text
// and for text nested deeper than maxJsonDepth.
json parseJson(std::string_view text);

// The member as text: strings as they are, numbers and booleans written out,
// anything else (missing, null, objects) empty.
std::string text(const json& record, std::string_view key);
// The member itself; null when the record is no object or lacks it.
const json& field(const json& record, std::string_view key);
// The member as a number: numbers, numeric strings; anything else 0.
double num(const json& record, std::string_view key);
// JavaScript truthiness of the member.
bool truthy(const json& record, std::string_view key);
bool truthy(const json& value);
