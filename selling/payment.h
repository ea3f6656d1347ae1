// selling/payment.h: the rules of taking payment at the till, apart from the
// screen: the amount tendered and the change line, and the credit limit.
// Pure; money is compared in whole cents, so a tendered 69.595 against a
// total of 69.60 is exact payment, never "Short by KSh 0".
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
// "Change due: {amount}", or "Short by {amount}" when the cash is short; an
// amount no shop means (a barcode scanned into the field) gives the refusal,
// shown as short.
ChangeLine changeLine(std::string_view tenderedField, double total, const json& settings);

// What a cash payment settles, in cents: an empty or unreadable field pays
// exactly the total. Refused with "Amount tendered is less than the total
// due." when short by a cent or more, and in words when the amount is below
// zero or above kMaxAmount.
struct CashPayment {
  double tendered = 0, change = 0;
};
Result<CashPayment> cashPayment(std::string_view tenderedField, double total);

// The four-line refusal when this sale takes the customer past a credit
// limit above 0 (by a cent or more); none when it may go ahead. What the
// customer owes comes from customerAgeing (contacts/customers.h).
std::optional<std::string> creditLimitRefusal(const json& customer, double outstanding, double total,
                                              const json& settings);
