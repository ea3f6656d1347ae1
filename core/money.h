// core/money.h: the one rounding of money to cents and the one way an
// amount is shown. Amounts are stored as computed; wherever a rule rounds, it
// rounds here: ×100, halves up (towards plus infinity, so -1.005 gives
// -1.00), ÷100. Binary fractions are taken at the decimal value they stand
// for: 1.005 is stored as 1.00499999999999989… yet means a half cent, so it
// gives 1.01.
#pragma once

#include <string>

#include "core/json.h"

double roundMoney(double value);

// The shop's currency text: settings `currency`, default "KSh".
std::string cur(const json& settings);
// The amount as shown everywhere: the currency, one space, the amount
// rounded to cents with digit grouping and no trailing zeros ("KSh 1,234.5",
// "KSh 60"); never a minus zero.
std::string money(double amount, const json& settings);
// An invoice number as shown: the settings `invoicePrefix` (default empty)
// followed directly by the number ("INV-1001").
std::string invoiceRef(const json& settings, long long invoice);
