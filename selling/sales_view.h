// selling/sales_view.h: the Sales screen (tab "sales") and the return
// dialog. The screen lists invoices newest number first, 100 at a time
// ("Show more" draws the next hundred), each with its refund status; the
// invoices are grouped and the returns indexed once per drawing. A return
// is a server command: the dialog checks it with recordReturn, sends it to
// POST /api/returns under a key kept while the dialog is open (a retry is
// the same return), and takes the records the server answers into the
// shop state; offline, or for a sale the server has not received, nothing
// is recorded and the dialog says so. A Cashier, who may not read `sales`,
// sees the server's last 30 days (GET /api/sales) and this device's own.
#pragma once

#include <cstddef>
#include <string>

#include "core/async.h"
#include "core/json.h"

inline constexpr std::size_t kSalesPageSize = 100;

// The Sales screen's markup over `state`: the first `shown` invoices.
std::string salesMarkup(const json& state, std::size_t shown);
// Draws the screen; for a Cashier also asks the server for recent sales and
// draws again with them.
void renderSales();
// The return dialog of `invoice`; a message box when it is not a sale of the shop.
Task<void> openReturnModal(long long invoice);
// Reads the dialog's form (fields "qty-{n}" per sale line, "reason",
// "refundMethod") and records the return through the shop server.
Task<void> submitReturn(long long invoice, json form);
void registerSalesActions();
