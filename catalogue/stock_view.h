// catalogue/stock_view.h: the Stock screen (tab "stock"): its three figures,
// the card for booking in a delivery, the valuation by product and the
// latest movements, and bookIn. The figures come from catalogue/stock.h;
// this file draws them and applies a delivery through the change API: the
// product's stock as a signed change, the "IN" movement and the journal
// entry leave the device as one batch, and a refusal by the shop server is
// undone and shown in its own words.
#pragma once

#include <string>

#include "core/async.h"
#include "core/json.h"

// The Stock screen's markup over the shop's products, stock log and settings.
std::string stockMarkup(const json& products, const json& stockLog, const json& settings);
// Draws the screen into "view-stock".
void renderStock();

// Books in the delivery of the booking form (`product` the product's id,
// `qty`, `paidFor`) and redraws the screen. Nothing happens without a
// product (an empty catalogue); a refused quantity changes nothing.
Task<void> bookIn(json form);

void registerStockActions();
