// accounting/detailed_records.h: three routines shared by the HR, payroll,
// notes and asset screens: preparing their collections and counters,
// issuing their document numbers, and the picker of the settlement account.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/html.h"

// Gives every collection of those screens its empty (or default) value when
// DB holds none of the right kind, and each of their counters 1 when it is
// not a number. In memory only: nothing here is a change to send.
void ensureDetailedState();

// The next document number of the settings counter `key`, written as
// `prefix` and the counter's digits ("EMP-00001", "REQ-0001"). Taken from this device's
// block of the counter (two devices never give one number, even offline),
// never a number its collection already holds; the settings' counter is moved
// past it in memory, saved by the caller together with the record.
std::string detailedNextNo(const std::string& key, std::string_view prefix);

// The settlement accounts offered for `defaultCode`: the default first, then
// cash, M-Pesa, bank and petty cash, each once; (code, caption) pairs.
std::vector<std::pair<std::string, std::string>> settlementAccounts(const std::string& defaultCode);
// The picker of the settlement account, named and identified `elementId`.
Html settlementOptions(const std::string& elementId, const std::string& defaultCode);
