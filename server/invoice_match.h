// server/invoice_match.h: a supplier invoice's three-way match, run by the
// shop server once per (shop, idempotency key) (table invoice_matches). In
// one transaction with the store locked, so that two devices matching one
// invoice are decided one after the other, the stored invoice is matched by
// procurement/invoices.h against its stored order, the order's accepted
// goods and its other posted invoices; its match state is stored and, when
// it matches and was never posted, the "SUPPLIER_INVOICE_MATCHED" entry and
// the supplier bill are written with it, as the server's own changes: no
// device may post that entry or add a bill. An invoice counts as posted when
// it says so or when the journal already holds its entry; a bill is added
// only when none names the invoice. The answer is kept and given again to a
// retry under the same key.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "server/store.h"

struct InvoiceMatchCall {
  std::string shop, key, invoiceId, username, role;
};

// The reply: {ok, invoiceId, matchStatus, matchReason, posted (by this
// run), postingRefusal (when a matched invoice's entry would not balance;
// nothing was posted), records (the changes made that the caller's role may
// read, {collection, id, op, body})}. Or a refusal with its status: an
// invoice not on record (404), a key used for another invoice (409), a
// change refused by the store's rules (409).
struct InvoiceMatchRefusal {
  int status;
  std::string message;
};
struct InvoiceMatchAnswer {
  json reply;
  std::optional<InvoiceMatchRefusal> refusal;
};
InvoiceMatchAnswer runInvoiceMatch(Store& store, const InvoiceMatchCall& call);
