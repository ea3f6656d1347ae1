// selling/mpesa.h: paying by M-Pesa at the till: the destination picker, the
// payment prompt on the customer's phone through the shop server, and the
// Pochi la Biashara confirmation by hand.
#pragma once

#include "core/async.h"
#include "core/html.h"
#include "core/json.h"

// The fields of the payment section shown for M-Pesa: destination, the
// customer's number and the status line (id "mpesaStatus").
Html mpesaFields(const json& settings);

// Checkout's hand-over for the method "M-Pesa".
Task<void> mpesaCheckout();
