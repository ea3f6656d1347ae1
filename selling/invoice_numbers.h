// selling/invoice_numbers.h: the invoice numbers this till may print, from
// the device's block of the shop's "nextInvoice" counter (core/number_blocks.h),
// kept under "tavoni:{shop}:invoice-block" in blocks of 50: a till that sells
// 50 sales offline still prints numbers no other till holds. A till that
// never had a block numbers from the shop's `nextInvoice`.
#pragma once

#include "core/async.h"
#include "core/json.h"

// Takes the next number (the settings' `nextInvoice`, at least 1001, when
// the till has no block) and keeps the block on the device.
long long takeInvoiceNumber(const json& settings);
// Gives `invoice` back when it is the last number taken from the block.
void returnInvoiceNumber(long long invoice);
// Asks for a new block when it is due (refillBlock), for a role that sells.
Task<void> refillInvoiceBlock();
