// accounting/detailed_records.cpp: see detailed_records.h.
#include "accounting/detailed_records.h"

#include <algorithm>
#include <cmath>

#include "accounting/accounts.h"
#include "core/changes.h"
#include "core/document_numbers.h"
#include "core/launch.h"
#include "core/number_blocks.h"
#include "core/shop_state.h"

namespace {

// Whether `records` hold `number` under any of the counter's prefixes.
bool holdsNumber(const json& records, const DocumentCounter& counter, long long number) {
  // Anything but a list holds no numbers, so every number counts as free.
  if (!records.is_array()) return false;
  for (std::string_view prefix : counter.prefixes) {
    if (prefix.empty()) continue;
    // Compared as finished text, prefix and padding included, so each prefix needs its own written
    // form.
    std::string written = documentNumber(prefix, number, counter.digits);
    for (const json& record : records)
      if (record.is_object() && record.value(std::string(counter.field), std::string()) == written) return true;
  }
  return false;
}

}  // namespace

// Brings DB() to the shape the detailed records rely on. Reading a missing key with [] creates a
// null, which fails the type test and is replaced; values of the right type are kept.
void ensureDetailedState() {
  json& state = DB();
  for (const char* name : {"messageDrafts", "hrShifts", "hrLeave", "hrAdjustments", "employeeDocuments", "notes",
                           "employees", "assets", "attendance", "payrollRuns"})
    if (!state[name].is_array()) state[name] = json::array();
  if (!state["supplierAccess"].is_object()) state["supplierAccess"] = json::object();
  // An empty rule list is replaced as well as a missing one, unlike the plain lists above, which
  // may stay empty.
  if (!state["payrollRules"].is_array() || state["payrollRules"].empty())
    state["payrollRules"] = *collectionFromStored("payrollRules", std::nullopt);
  // Must come before the counters, which are written into this object.
  if (!state["settings"].is_object()) state["settings"] = *collectionFromStored("settings", std::nullopt);
  json& settings = state["settings"];
  for (const DocumentCounter& counter : documentCounters()) {
    std::string key(counter.counter);
    // A counter stored as numeric text ("7") keeps its value.
    if (!settings[key].is_number() || !std::isfinite(settings[key].get<double>()))
      settings[key] = counterValue(settings, key);
  }
}

// Takes the next number from this device's block, passes over numbers already used, raises the
// stored counter and starts a refill.
std::string detailedNextNo(const std::string& key, std::string_view prefix) {
  json& state = DB();
  const DocumentCounter* numbered = findDocumentCounter(key);
  static const json none = json::array();
  const json& records = numbered ? numberedRecords(state, *numbered) : none;
  long long fallback = counterValue(state["settings"], key);
  // With a counter of 7 and a highest used number of 9, the fallback becomes 10.
  if (numbered) fallback = std::max(fallback, highestDocumentNumber(records, *numbered) + 1);

  BlockCounter counter{key, "tavoni:" + shopId() + ":" + key + "-block", 10};
  // A number from the block may already be in use, so up to 100 more are tried before settling for
  // the fallback, which lies above the highest one found.
  long long number = takeNumber(counter, fallback);
  for (int tries = 0; numbered && tries < 100 && holdsNumber(records, *numbered, number); ++tries)
    number = takeNumber(counter, fallback);
  if (numbered && holdsNumber(records, *numbered, number)) number = fallback;
  // The counter only rises: with 10 stored, number 12 makes it 13, while number 8 leaves it alone.
  if (number + 1 > counterValue(state["settings"], key)) setMember("settings", key, number + 1);
  spawn(refillBlock(counter, std::max(fallback, number + 1)));
  return documentNumber(prefix, number, numbered ? numbered->digits : 5);
}

// The default comes first and is left out of the rest: "1100" gives five choices, "1000" four. An
// unknown code serves as its own name.
std::vector<std::pair<std::string, std::string>> settlementAccounts(const std::string& defaultCode) {
  std::string defaultName = defaultCode == "1100"   ? "Accounts receivable"
                            : defaultCode == "2200" ? "Accounts payable"
                            : builtInAccount(defaultCode) ? std::string(builtInAccount(defaultCode)->name)
                                                          : defaultCode;
  std::vector<std::pair<std::string, std::string>> accounts{{defaultCode, defaultCode + " · " + defaultName}};
  for (auto [code, name] : {std::pair{"1000", "Cash on hand"}, {"1010", "M-Pesa wallet"}, {"1020", "Bank account"},
                            {"1030", "Petty cash"}})
    if (code != defaultCode) accounts.push_back({code, std::string(code) + " · " + name});
  return accounts;
}

// The id doubles as the field name, so a form reads the choice under `elementId`.
Html settlementOptions(const std::string& elementId, const std::string& defaultCode) {
  return selectOf({{"id", elementId}, {"name", elementId}}, settlementAccounts(defaultCode), defaultCode);
}
