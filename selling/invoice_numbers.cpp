// selling/invoice_numbers.cpp: the till's invoice block (see invoice_numbers.h).
#include "selling/invoice_numbers.h"

#include "core/access_policy.h"
#include "core/launch.h"
#include "core/number_blocks.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "selling/sale_recording.h"

namespace {

// Built anew on each call so the storage key follows the current shopId(); taking, returning and
// refilling must share this one definition to work on the same block.
BlockCounter invoiceCounter() { return {"nextInvoice", "tavoni:" + shopId() + ":invoice-block", 50}; }

}  // namespace

long long takeInvoiceNumber(const json& settings) { return takeNumber(invoiceCounter(), nextInvoiceNumber(settings)); }

void returnInvoiceNumber(long long invoice) { returnNumber(invoiceCounter(), invoice); }

Task<void> refillInvoiceBlock() {
  // A role that does not sell leaves here, before any block is asked for.
  if (!roleSells(activeRole())) co_return;
  Task<void> refilling = refillBlock(invoiceCounter(), static_cast<long long>(num(DB()["settings"], "nextInvoice")));
  co_await refilling;
}
