// selling/checkout.h: the payment section of the Point of Sale screen,
// `checkout` and `finalizeLocalSale`, which records a settled sale in the
// shop state and hands over to the receipt.
//
// One sale is in flight per till at a time (a checkout waiting for the
// server, an M-Pesa prompt waiting for the customer), and its invoice number
// is reserved the moment it is taken, so no two sales ever share a number.
#pragma once

#include <string>

#include "core/async.h"
#include "core/html.h"
#include "core/result.h"
#include "selling/cart.h"
#include "selling/sale_recording.h"

// The payment fields and the Checkout button (id "checkoutBtn"), drawn below
// the cart totals; Checkout is disabled while the cart has no content.
Html paymentSection(const CartTotals& totals, bool cartHasContent);
// Shows the fields of the chosen method and refreshes the change line; the
// POS screen calls it after every redraw.
void onPayMethodChange();

// Fixes the facts of a new sale paid by `pay`: the invoice number (reserved
// at once), the moment, a new idempotency key, the cart totals, the buyer
// PIN, the branch and the cashier. Refused, in the words to show, while
// another sale is in flight. Every started sale ends with finishSale.
Result<SaleFacts> startSale(const std::string& pay);
// Ends the sale in flight; a sale not recorded gives its invoice number back
// when no later sale has taken one.
void finishSale(const SaleFacts& facts, bool recorded);
// Whether a sale is in flight (Checkout is then drawn disabled).
bool saleInProgress();

// Whether a sale the server did not confirm waits on the device: a credit
// sale to a customer with a limit never does, since only the server's
// checkout can decide the limit.
enum class Queueing { WhenUnconfirmed, Never };

// Sends the checkout payload and records the sale: "synced" with the
// server's serial number, or, queueing WhenUnconfirmed, "pending" and queued
// on the device when the server refused it, could not be reached or took
// longer than 15 s. Never queueing, such a sale is not recorded and the
// refusal (or that the limit cannot be checked) is shown. Ends the sale
// (finishSale).
Task<void> sendAndRecordSale(SaleFacts facts, Queueing queueing);

// Records a settled sale in the shop state (sale lines, stock, stock
// movements, both journal postings, the invoice counter) as the server
// records it, empties the cart, redraws the screen and opens the receipt.
void finalizeLocalSale(SaleFacts facts);

// A fresh key for a server command (a sale, a return): a UUID, or the clock
// and a random fraction where the host has no random source.
std::string newIdempotencyKey();

void registerCheckoutActions();
