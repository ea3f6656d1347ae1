// selling/pending_sales.h: the device's queue of sales the shop server has
// not confirmed ("tavoni:{shop}:pending-sales-v1"), and the sync badge that
// tells the cashier about it.
#pragma once

#include <string>

#include "core/json.h"

std::string pendingSalesKey();  // "tavoni:{shop}:pending-sales-v1"
// The queue as stored; an empty list when missing or unreadable.
json readPendingSales();

// Sets the sync badge's text and kind ("online", "pending", "error"); does
// nothing where the page has no badge.
void setOfflineSyncLabel(const std::string& text, const std::string& kind);
