// core/money.h: the one rounding of money to cents, the one way an amount is
// shown, and the largest amount a shop can mean. Every amount is rounded
// here when it is made: ×100, halves up (towards plus infinity, so -1.005
// gives -1.00), ÷100. Binary fractions are taken at the decimal value they
// stand for: 1.005 is stored as 1.00499999999999989… yet means a half cent,
// so it gives 1.01. Amounts are compared in whole cents (toCents), never as
// raw doubles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

double roundMoney(double value);
// The amount in whole cents, rounded as roundMoney rounds; for comparing and
// adding amounts without binary fractions creeping in.
long long toCents(double value);

// The largest amount a shop can mean (a price, a cost, a tendered sum, a
// sale's total); every field where an amount is typed refuses more.
inline constexpr double kMaxAmount = 1'000'000'000;

// Why a typed amount is refused, in words naming the field: not a number,
// below zero, or above kMaxAmount. None when the shop can mean it.
std::optional<std::string> amountRefusal(std::optional<double> amount, std::string_view field);

// The shop's currency text: settings `currency`, default "KSh".
std::string cur(const json& settings);
// The amount as shown everywhere: the currency, one space, the amount
// rounded to cents with digit grouping and no trailing zeros ("KSh 1,234.5",
// "KSh 60"); never a minus zero. Amounts too large for cents (stored before
// the fields refused them) show as whole units, never as garbage.
std::string money(double amount, const json& settings);
// An invoice number as shown: the settings `invoicePrefix` (default empty)
// followed directly by the number ("INV-1001").
std::string invoiceRef(const json& settings, long long invoice);
