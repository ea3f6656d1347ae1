// selling/mpesa.h: paying by M-Pesa at the till: the destination picker, the
// payment prompt on the customer's phone through the shop server (sent,
// then asked about every 3 s, 20 times a turn, until it is decided or the
// cashier cancels it), and the Pochi la Biashara
// payment that the cashier confirms by hand. The sale's facts are fixed when
// Checkout is pressed and the wait runs beside the screen; the sale is
// recorded only once M-Pesa (or the cashier, for Pochi) confirms it, with
// the whole shillings charged as its amount_charged.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/server_client.h"

// The fields of the payment section shown for M-Pesa: the destination with
// its note, and (below the buyer's PIN) the customer's number, what M-Pesa
// will charge for `total`, and the status line (id "mpesaStatus").
Html mpesaDestinationField(const json& settings);
Html mpesaNumberField(double total, const json& settings);

// What the customer will be asked for, told before the prompt: M-Pesa takes
// whole shillings, so a total with cents is charged the next shilling up.
// Empty when there is nothing to charge.
std::string mpesaChargeNote(double total, const json& settings);

// The destinations offered at the till as (type, caption): those of the
// settings `paymentDestinations` that are enabled and have a number, in the
// order till, paybill, pochi, captioned "{label} · {number}" (the type in
// capitals when the label is empty). With none offered, the one entry
// ("configured", "Configured Daraja account"): the shop server's own account.
std::vector<std::pair<std::string, std::string>> mpesaDestinations(const json& settings);

enum class MpesaDecision { Undecided, Completed, Failed, Cancelled };
struct MpesaPoll {
  MpesaDecision decision = MpesaDecision::Undecided;
  std::string message;   // the status line of a decision
  std::string receipt;   // M-Pesa's confirmation code of a completed payment
  std::string serialNo;  // of a completed prompt: the serial the server recorded the sale under
};
// What one answer of GET /api/mpesa/status (or POST /api/mpesa/cancel) says.
// An error status, a network failure, an unreadable body or any status word
// but "completed", "failed" and "cancelled" decides nothing: the round is
// used up and the wait goes on.
MpesaPoll mpesaPollOutcome(const ApiReply& reply);

// Checkout's hand-over for the method "M-Pesa". Refused with a message box,
// using no invoice number, when the customer's number is empty or the Pochi
// destination has no number. Every sale it starts ends: recorded when paid,
// else the reason in the status line and, when the prompt is known unpaid,
// its invoice number given back (one whose prompt was never answered may
// still be paid and recorded by the shop server under that number, so it
// stays taken). A prompt still undecided after the rounds keeps the sale in
// flight and asks the cashier: keep waiting (more rounds), or cancel the
// prompt through the shop server, which answers a payment that completed
// meanwhile as the sale.
Task<void> mpesaCheckout();

// --- Late payments to refund ---------------------------------------------
// A prompt the cashier cancelled and the customer paid all the same is money
// the shop holds for the customer (account 2400), listed by the shop server
// for the Admin (GET /api/mpesa/refunds), who sends it back and marks it
// refunded (POST /api/mpesa/refunds/refunded).

// The card of payments waiting for a refund, each with its amount, number,
// receipt, moment and cashier and a "Mark refunded" button; empty markup when
// none waits.
Html mpesaRefundsMarkup(const json& refunds, const json& settings);

// For an Admin: asks the shop server for the list and draws it into
// "posRefunds" (nothing for other roles; a failure is logged and the
// card left as it was).
Task<void> showMpesaRefunds();

// Registers "mpesa-refunded"; called at start-up.
void registerMpesaActions();

