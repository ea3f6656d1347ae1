// server/returns_register.h: returns recorded by the shop server (table
// return_register), once per (shop, idempotency key). In one transaction
// the invoice's lines are read from the shop's records, the return number
// is drawn from the `nextReturnNo` counter as counter blocks are drawn (so
// two tills never share one), and the page's own recordReturn decides the
// refund against every till's earlier returns; its records are written
// through the record store's rules. The answer is kept and given again to
// a retry with the same request; another request under the key is refused.
#pragma once

#include <string>

#include "core/result.h"
#include "selling/sale_recording.h"
#include "server/store.h"

struct ReturnRequest {
  std::string shop, idempotencyKey;
  std::string payload;  // canonical JSON of the request
  std::string username, recordedAt;
  ReturnFacts facts;  // returnNo is drawn here
};

enum class ReturnOutcome { Recorded, Repeated, KeyReused, InvoiceUnknown };

struct RegisteredReturn {
  ReturnOutcome outcome = ReturnOutcome::Recorded;
  // Recorded or Repeated: {ok, return_ref, refund_total, records}, records
  // being the changes made ({collection, id, op, body} or a stock quantity).
  json reply;
};

// Refused with recordReturn's sentence (nothing changes) when the return
// asks for more than is left or is otherwise not a return of the invoice.
// InvoiceUnknown: the server has no line of that invoice (a sale still on
// its till), and nothing changes.
Result<RegisteredReturn> registerReturn(Store& store, const ReturnRequest& request);
