// selling/sale_recording.h: turning a settled sale into the shop's records:
// one sale line per product, stock taken off, one "OUT" stock movement per
// line, the invoice counter advanced, and the two journal postings (revenue
// with VAT, cost of sale). Pure, so the page (finalizeLocalSale) and the shop
// server (recording a Cashier's checkout into the shop's collections) run
// the very same code. Also the checkout payload both of them speak, and its
// check: the server trusts no figure of it but the lines and the discount
// percentage, from which it prices the sale again with cartTotals' code.
//
// The VAT posted is the VAT contained in what was charged (each line's
// vatCharged); revenue is the rest. M-Pesa takes whole shillings: what it
// charged above the total (under a shilling) is revenue too. A return
// (recordReturn) reverses, line by line, what the sale charged and posted.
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
  long long invoice = 0;  // 0: none given, the shop's next number is taken when recorded
  std::string date;  // the recording moment, ISO UTC with milliseconds
  CartTotals totals;
  double tendered = 0, change = 0;
  // M-Pesa's whole shillings, when they are more than the total.
  std::optional<double> amountCharged;
  std::optional<std::string> serialNo;  // the server's; none: a local reference is made
  json customerId = nullptr;            // credit sales only
  json buyerPin = nullptr;              // upper case, null when blank
  json branchId = nullptr;
  std::string destination;  // M-Pesa destination type, empty otherwise
  std::string mpesaReceipt;  // M-Pesa's confirmation code of a prompted payment, when known
  std::string syncStatus = "synced";  // "synced", "pending" or "manual" (confirmedSyncStatus)
  std::string cashier;
  std::string idempotencyKey;  // the sale's key at the shop server
};

// "ETIMS-" YYYYMMDD "-" invoice "-" four upper-case hex digits, the date
// being the shop's day at the recording moment `isoDate` (a sale at 00:30 in
// Nairobi is on that day, not on the UTC day before).
std::string localReference(const json& settings, std::string_view isoDate, long long invoice, std::string_view hex4);

// The sync status of a sale the shop server accepted through checkout:
// "manual" for M-Pesa, which reaches checkout only as a Pochi payment the
// cashier confirmed by hand (a prompted payment is recorded from the
// prompt, confirmed by M-Pesa); "synced" for every other method.
std::string confirmedSyncStatus(std::string_view pay);

// The shop's next invoice number: settings `nextInvoice`, 1001 when unset.
long long nextInvoiceNumber(const json& settings);

// What M-Pesa charges for a sale total: whole shillings, the cents rounded
// up (M-Pesa takes no cents), at least 1. Nothing for a total that is not a
// finite number above 0.
std::optional<long long> chargedShillings(double total);

// The largest invoice number a shop reaches: beyond it a number is a
// mistake, and would throw `nextInvoice` far ahead.
inline constexpr long long kMaxInvoice = 100'000'000;
// How far past the server's clock a sale's date may lie (tills' clocks drift).
inline constexpr double kDateLeewayMs = 5 * 60 * 1000;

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
// only when the cost of sale is a cent or more. The settlement account is
// debited with what was paid (M-Pesa's amountCharged, else the total); 2100
// is credited with the VAT charged and 4000 with the rest. A sale without an
// invoice number takes the shop's next one. Sale lines and movements carry a
// `uid`, and postings an id, made from the idempotency key, so the page and
// the server recording one sale make the very same records. `hex4` makes the
// local reference when the facts carry no serial number.
std::vector<JournalPosting> recordSale(json& state, const SaleFacts& facts, std::string_view hex4);

// The body of POST /api/checkout: shop, idempotency_key, lines, pay_method,
// cashier, amount_tendered, change_due, customer_id, branch_id, and the
// fields the server needs to record the sale itself: invoice, date,
// buyer_pin, invoice_discount_pct, payment_destination, amount_charged
// (M-Pesa only); and the figures the till showed, kept with the register:
// invoice_subtotal, invoice_tax (the VAT charged), invoice_discount,
// invoice_total.
json checkoutPayload(const SaleFacts& facts, std::string_view shop);

// The sale a checkout payload describes, priced from its lines (`cart` is
// read when `lines` is absent) and discount percentage. Refused, with the
// sentence the client is shown, unless: each line has a whole quantity from
// 1 to kMaxQuantity, a price from 0 to kMaxAmount, a VAT rate from 0 to 100
// and a known VAT category; the sale comes to at most kMaxAmount; the
// payment method is known (`impliedPay` when none is named); the invoice
// number, when given, is a whole number from 1 to kMaxInvoice; the date,
// when given, is a stored timestamp no later than kDateLeewayMs past
// `nowMs` (older dates are fine: a till may sell offline for days); a
// missing one is `nowMs`. An M-Pesa `amount_charged` must be the total or up
// to a shilling more. The serial number and sync status are left for the
// caller to set.
Result<SaleFacts> saleFactsFromPayload(const json& payload, double nowMs, std::string_view impliedPay = {});

// The reasons and refund methods the return dialog offers.
inline constexpr std::array<std::string_view, 5> RETURN_REASONS{"Customer changed mind", "Wrong item",
                                                               "Faulty / damaged", "Price correction", "Other"};
inline constexpr std::array<std::string_view, 4> REFUND_METHODS{"Cash", "M-Pesa", "Card", "Credit"};

struct ReturnItem {
  json productId;
  long long qty = 0;  // 0 or less: not returned
};

struct ReturnFacts {
  long long invoice = 0;
  std::vector<ReturnItem> items;
  std::string reason, refundMethod, cashier;
  std::string date;  // the return moment, ISO UTC
  long long returnNo = 0;  // 0: the shop's nextReturnNo
  std::string idempotencyKey;  // gives the records' identities
};

struct RecordedReturn {
  std::string returnRef;  // "RET-{invoice ref}-{number}"
  double refundTotal = 0;
  std::vector<JournalPosting> postings;  // the reversal, then the cost reversal when a cent or more
};

// Applies a return of `facts.invoice` to `state` (products, sales, stockLog,
// settings): one return line per product (negative qty and lineTotal, its
// refundTotal and refundVat), stock put back to products that still exist,
// an "IN" movement each, nextReturnNo moved on. Each line refunds at its own
// vatRate and bears the invoice discount: total = price × qty × (1 + rate)
// × invoice total ÷ (subtotal + tax), VAT likewise on price × qty × rate;
// older lines without vatRate keep the invoice's VAT ratio (the shop's rate
// when the invoice has none). The return that brings every unit back
// refunds what the earlier returns left of the invoice total and tax, so a
// full return reverses the sale to the cent. The refund credits the
// refund method's book (settlementAccount). Refused all or nothing, state
// unchanged: an unknown invoice, no reason, an unknown method, Credit
// without a customer, a product not on the invoice, more than is left,
// nothing to return.
Result<RecordedReturn> recordReturn(json& state, const ReturnFacts& facts);
