// selling/invoice_numbers.h: the invoice numbers this till may print. The
// shop server issues each device its own block of numbers (POST
// /api/counters/reserve), kept in the device store under
// "tavoni:{shop}:invoice-block" ({"next", "last", "spareFirst", "spareLast"}),
// so two tills never print the same number, even offline. When half of the
// block is used the next one is asked for and kept as the spare, taken up
// when the block runs out, so no number is skipped;
// a till that never had one (the server never reached) numbers from the
// shop's `nextInvoice`, as a shop with one till always did.
#pragma once

#include <optional>

#include "core/async.h"
#include "core/json.h"

// A device's block, as stored.
struct InvoiceBlock {
  long long next = 0, last = 0;
  long long spareFirst = 0, spareLast = -1;  // the block after this one; empty when first > last
  bool hasSpare() const { return spareFirst <= spareLast; }
};

// The next number to print and the block after taking it: from the block
// while it holds one, else the settings' `nextInvoice` (at least 1001).
// Pure, so the rule is tested without a till.
struct TakenInvoice {
  long long invoice = 0;
  std::optional<InvoiceBlock> block;  // the block after the take; none when the settings gave it
};
TakenInvoice takeInvoice(const std::optional<InvoiceBlock>& block, const json& settings);

// Takes the next number and keeps the block on the device.
long long takeInvoiceNumber(const json& settings);
// Gives `invoice` back when it is the last number taken from the block.
void returnInvoiceNumber(long long invoice);

// Asks the server for a new block when the device has none, or has used half
// of its block and holds no spare; a failure leaves the block as it was
// (logged), to be asked again.
Task<void> refillInvoiceBlock();
