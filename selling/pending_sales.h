// selling/pending_sales.h: the device's queue of sales the shop server has
// not confirmed ("tavoni:{shop}:pending-sales-v1", oldest first), its replay,
// and the sync badge that tells the cashier about it.
//
// The queue belongs to the device: it is written straight into the
// device-local store whatever the user's role. One replay pass runs at a
// time (a request for another while one runs is served by one more pass
// after it), and a pass stores its outcome by merging into the queue as it
// is then, by idempotency key, so a sale queued meanwhile is never lost.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/json.h"
#include "core/result.h"
#include "core/sync.h"

std::string pendingSalesKey();  // "tavoni:{shop}:pending-sales-v1"
// The queue as stored; an empty list when missing or unreadable.
json readPendingSales();
// Stores the queue; the failure in words when the device could not keep it.
Task<Result<void>> writePendingSales(json queue);
// Adds {invoice, idempotencyKey, payload} with queuedAt now and attempts 0,
// unless a record with that key is queued already, and shows the count.
Task<Result<void>> queuePendingSale(long long invoice, std::string idempotencyKey, json payload);

// Marks this page's sale lines of the invoice as the server confirmed them
// (confirmedSyncStatus: "synced", or "manual" for a Pochi payment confirmed
// by hand), with the server's serial number when given; the server's own
// record of the sale already says so, so nothing is saved.
void markSaleSynced(long long invoice, std::optional<std::string> serialNo);

// Replays the queue to the shop server, oldest first, one request at a time.
Task<void> flushPendingSales();

// The badge after a sale was left pending: "Offline — sale #{ref} pending"
// while it is the only one queued, else "Offline — {queued} sales pending",
// so the cashier sees every sale that waits, not just the latest.
std::string pendingSaleLabel(const std::string& invoiceRef, std::size_t queued);

// At load: "{Online|Offline} — {count} sale{s} pending" when sales wait.
void showPendingSalesOnLoad();
// Replays when the device comes online; badge "Offline — local mode" when it
// goes offline.
void watchConnectivity();
