// core/document_numbers.cpp: see document_numbers.h.
#include "core/document_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Ties each document counter to the records it numbers and reads back how far the numbering has
// got. numberedRecords finds the array a table row points to, highestDocumentNumber scans such an
// array through numberAfter, and counterValue reads the counter kept in the settings.
// documentNumber does the reverse and writes a number as text. None of them advances or stores a
// counter.
constexpr std::array<DocumentCounter, 10> counters{{
    {"nextEmployeeNo", "employees", "", "employeeNo", {"EMP-", ""}},
    {"nextAssetNo", "assets", "", "assetNo", {"AST-", ""}},
    {"nextNoteNo", "notes", "", "number", {"CN-", "DN-"}},
    {"nextPayrollNo", "payrollRuns", "", "runNo", {"PAY-", ""}},
    // Procurement documents: four digits. `nextInvoiceNo` numbers supplier
    // invoices (PINV-), not the till's `nextInvoice`.
    {"nextReqNo", "procurement", "requisitions", "number", {"REQ-", ""}, 4},
    {"nextRFQNo", "procurement", "rfqs", "number", {"RFQ-", ""}, 4},
    {"nextQuotationNo", "procurement", "quotations", "number", {"QUO-", ""}, 4},
    {"nextPONo", "procurement", "purchaseOrders", "number", {"PO-", ""}, 4},
    {"nextGRNNo", "procurement", "grns", "number", {"GRN-", ""}, 4},
    {"nextInvoiceNo", "procurement", "invoices", "number", {"PINV-", ""}, 4},
}};

// The number after `prefix` in `text`, when all that follows is digits.
long long numberAfter(std::string_view text, std::string_view prefix) {
  // An empty prefix marks an unused second slot; without this test, bare digits would count as a
  // number.
  if (prefix.empty() || !text.starts_with(prefix)) return 0;
  std::string_view digits = text.substr(prefix.size());
  // Fifteen digits at most keep the sum far from overflow. After "EMP-", "00012" gives 12, while
  // "12A" gives 0.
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

// The pointer leads into the constant table, so it stays valid; an unknown name gives null.
const DocumentCounter* findDocumentCounter(std::string_view counter) {
  for (const DocumentCounter& def : counters)
    if (def.counter == counter) return &def;
  return nullptr;
}

std::string documentNumber(std::string_view prefix, long long number, int digits) {
  char written[32];
  // The width is a minimum: with 4 digits, 7 becomes "0007" and 12345 is written whole.
  std::snprintf(written, sizeof written, "%0*lld", digits, number);
  return std::string(prefix) + written;
}

const json& numberedRecords(const json& state, const DocumentCounter& counter) {
  // Static because a reference to it is returned and must outlive the call.
  static const json none = json::array();
  const json& collection = field(state, counter.collection);
  const json& records = counter.list.empty() ? collection : field(collection, counter.list);
  return records.is_array() ? records : none;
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
    // Text must be numeric to its end: "7a" becomes 0 here, and so 1 below.
    if (text.empty() || *end != '\0') value = 0;
  }
  // Tested before the cast, which is undefined for NaN or a value out of range. 2.9 passes and is
  // floored to 2.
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
    // Kinds that share a counter share one maximum: CN-00003 and DN-00005 give 5.
    for (std::string_view prefix : counter.prefixes)
      highest = std::max(highest, numberAfter(value->get_ref<const std::string&>(), prefix));
  }
  return highest;
}
