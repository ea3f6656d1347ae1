// server/sales_register.h: the sales the shop server has recorded (table
// sale_register), once per (shop, idempotency key) however often the till
// retries; the payload first sent is kept as canonical JSON and a retry
// must match it. Each new sale gets the serial "SRV-" and six digits of the
// shop's own sequence. Whoever sells, the server writes the sale into the
// shop's records in the same transaction, with the page's own pure
// recordSale (selling/sale_recording.h), so every device receives it as
// records. Checkout and M-Pesa routes both record through here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "selling/sale_recording.h"
#include "server/record_store.h"
#include "server/store.h"

// Longest idempotency key accepted; the page's are UUIDs.
constexpr std::size_t idempotencyKeyLimit = 128;

enum class Registration { Recorded, Repeated, KeyReused, InvoiceTaken };

struct RegisteredSale {
  Registration outcome = Registration::Recorded;
  std::string serialNo;  // the key's serial; empty when KeyReused or InvoiceTaken
};

struct SaleEntry {
  std::string shop, idempotencyKey;
  std::string payload;  // canonical JSON of the request
  std::string username, role;
  std::string source;  // "checkout" or "mpesa"
  std::string recordedAt;
};

// A stored record as the sale application reads it, inside the transaction.
using RecordLookup =
    std::function<std::optional<StoredRecord>(const std::string& collection, const std::string& id)>;

// Runs inside the registration's transaction, with the store locked (so it
// must not call the store but through `find`): given the serial just issued,
// the record changes the sale makes. A refusal rolls the whole registration
// back.
using SaleApplication =
    std::function<Result<std::vector<RecordChange>>(const std::string& serialNo, const RecordLookup& find)>;

// A new (shop, key) is recorded with the next serial and, when `apply` is
// given, its records are written through the record store's rules. A sale
// whose invoice number another sale of the shop already has is refused. The same key with the same payload is Repeated:
// its first serial, nothing applied again. Another payload under a used key
// is KeyReused and changes nothing, as does InvoiceTaken. Refused (nothing changes) only when
// `apply` refuses.
Result<RegisteredSale> registerSale(Store& store, const SaleEntry& entry, const SaleApplication& apply);

// registerSale's work for a store function that registers a sale inside its
// own transaction (mpesa_store.cpp); the caller holds the mutex.
Result<RegisteredSale> registerSaleLocked(Store& store, const SaleEntry& entry, const SaleApplication& apply);

struct RegisterRecord {
  std::string serialNo, payload, username, role, source, recordedAt;
};

std::optional<RegisterRecord> findRegisteredSale(Store& store, const std::string& shopId,
                                                 const std::string& idempotencyKey);

// "SRV-000042" for the 42nd sale of a shop; more digits past 999999.
std::string serialNumber(std::int64_t sequence);

// The record changes of a sale (facts.serialNo already set): its sale lines
// and stock movements added, each product's stock lowered by a signed
// change, the invoice counter moved on, and its journal entries. Identities
// come from the sale's idempotency key, so a device that recorded the same
// sale writes the same records. A line whose product the shop no longer
// has keeps no line and moves no stock, as on the page.
Result<std::vector<RecordChange>> saleChanges(const SaleFacts& facts, std::string_view hex4, const RecordLookup& find);

// The SaleApplication of a sale recorded by the server: the facts with the
// issued serial and "synced", the local-reference digits drawn from libsodium.
SaleApplication applyingSale(SaleFacts facts);
