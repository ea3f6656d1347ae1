// selling/payment.h: the rules of taking payment at the till, apart from the
// screen: the amount tendered and the change line, and the credit limit.
// Pure; money is compared within half a cent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

struct ChangeLine {
  std::string text;  // empty when the field holds no number
  bool short_ = false;
};
// "Change due: {amount}", or "Short by {amount}" when the cash is short.
ChangeLine changeLine(std::string_view tenderedField, double total, const json& settings);

// What a cash payment settles: an empty or unreadable field pays exactly the
// total. Refused with "Amount tendered is less than the total due." when
// more than half a cent short.
struct CashPayment {
  double tendered = 0, change = 0;
};
Result<CashPayment> cashPayment(std::string_view tenderedField, double total);

// What the customer owes on credit: the totals of the customer's credit
// invoices (each invoice once, its lines repeat the total).
double creditOutstanding(const json& sales, const json& customerId);

// The four-line refusal when this sale takes the customer past a credit
// limit above 0 (by more than half a cent); none when it may go ahead.
std::optional<std::string> creditLimitRefusal(const json& customer, double outstanding, double total,
                                              const json& settings);
