// selling/sale_recording.h: turning a settled sale into the shop's records:
// one sale line per product, stock taken off, one "OUT" stock movement per
// line, the invoice counter advanced, and the two journal postings (revenue
// with VAT, cost of sale). Pure, so the page (finalizeLocalSale) and the shop
// server (recording a Cashier's checkout into the shop's collections) run
// the very same code. Also the checkout payload both of them speak.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "selling/cart.h"

// The payment methods, as the till offers them and sale lines store them.
inline constexpr std::array<std::string_view, 5> PAY_METHODS{"Cash", "M-Pesa", "Bank", "Card", "Credit"};

struct SaleFacts {
  std::string pay;  // "Cash", "M-Pesa", "Bank", "Card" or "Credit"
  long long invoice = 0;
  std::string date;  // the recording moment, ISO UTC with milliseconds
  CartTotals totals;
  double tendered = 0, change = 0;
  std::optional<std::string> serialNo;  // the server's; none: a local reference is made
  json customerId = nullptr;            // credit sales only
  json buyerPin = nullptr;              // upper case, null when blank
  json branchId = nullptr;
  std::string destination;  // M-Pesa destination type, empty otherwise
  std::string syncStatus = "synced";
  std::string cashier;
  std::string idempotencyKey;  // the sale's key at the shop server
};

// "ETIMS-" YYYYMMDD "-" invoice "-" four upper-case hex digits.
std::string localReference(std::string_view isoDate, long long invoice, std::string_view hex4);

// 1100 for credit, 1010 for M-Pesa, 1020 for card and bank, else 1000 (cash).
std::string settlementAccount(std::string_view pay);

struct JournalPosting {
  std::string id;  // from the sale's key; empty without one (a fresh id is drawn)
  std::string date, ref;
  json lines;
  json metadata;  // {branchId}
};

// Applies the sale to `state` (members products, sales, stockLog, settings)
// and returns the journal postings to make, revenue first; the cost posting
// only when the cost of sale is above half a cent. Sale lines and movements
// carry a `uid`, and postings an id, made from the idempotency key, so the
// page and the server recording one sale make the very same records. `hex4` makes the local
// reference when the facts carry no serial number.
std::vector<JournalPosting> recordSale(json& state, const SaleFacts& facts, std::string_view hex4);

// The body of POST /api/checkout: shop, idempotency_key, lines, pay_method,
// cashier, amount_tendered, change_due, customer_id, branch_id, and the
// fields the server needs to record the sale itself: invoice, date,
// buyer_pin, invoice_subtotal, invoice_tax, invoice_discount,
// invoice_discount_pct, invoice_total, payment_destination.
json checkoutPayload(const SaleFacts& facts, std::string_view shop);

// The sale a checkout payload describes, checked: lines with finite numbers,
// a whole quantity of at least 1 and a known VAT category, a known payment
// method, finite totals. The refusal is the sentence the client is shown.
// The serial number and sync status are left for the caller to set.
Result<SaleFacts> saleFactsFromPayload(const json& payload);
