// server/receipt_links.h: receipts published for customers (table
// receipt_links). One link per (shop, invoice): publishing again keeps the
// token and refreshes the snapshot. A token is 128 random bits in hex, so a
// link cannot be guessed from another; the page behind it is drawn from the
// snapshot with every text escaped (routes_receipts.cpp).
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "server/store.h"

// The token of the invoice's link, made on the first publish; nothing when
// the shop has no sale line of that invoice (nothing is stored then).
std::optional<std::string> publishReceipt(Store& store, const std::string& shopId, long long invoice,
                                          const std::string& payload, const std::string& publishedAt);

struct PublishedReceipt {
  std::string shopId;
  json payload;
};
// The receipt published under `token`; nothing for an unknown token.
std::optional<PublishedReceipt> publishedReceipt(Store& store, const std::string& token);
