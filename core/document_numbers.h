// core/document_numbers.h: numbered documents ("EMP-00001", "AST-00007",
// "CN-00003", "REQ-0013"): which settings counter numbers which collection
// (or which list of an object of lists), how a number is written and where a
// counter must start so it never repeats a stored number. Shared by the
// page and the shop server, which issues each device a block of a counter's
// numbers starting above every number stored.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"

struct DocumentCounter {
  std::string_view counter;     // the settings' counter, such as "nextEmployeeNo"
  std::string_view collection;  // the records it numbers
  std::string_view list;        // of an object of lists, the list it numbers; empty otherwise
  std::string_view field;       // the member holding the number
  std::array<std::string_view, 2> prefixes;  // the second is empty unless two kinds share the counter
  int digits = 5;               // the number is zero-filled to at least this many digits
};

std::span<const DocumentCounter> documentCounters();
const DocumentCounter* findDocumentCounter(std::string_view counter);

// `prefix` followed by `number` written with at least `digits` digits.
std::string documentNumber(std::string_view prefix, long long number, int digits = 5);

// The records `counter` numbers in `state` (a shop state, or an object of
// collections as the server reads them); an empty list when there are none.
const json& numberedRecords(const json& state, const DocumentCounter& counter);

// A settings counter as a whole number: numeric text counts ("7" is 7);
// empty, zero, negative or not finite is 1.
long long counterValue(const json& settings, std::string_view counter);

// The highest number written in `counter`'s field of `records` under one of
// its prefixes; 0 when none is.
long long highestDocumentNumber(const json& records, const DocumentCounter& counter);
