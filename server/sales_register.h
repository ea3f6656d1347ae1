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

// What the sale application reads of the shop, inside the transaction.
struct SaleReads {
  // A stored record (deleted ones marked); nothing when never stored.
  std::function<std::optional<StoredRecord>(const std::string& collection, const std::string& id)> find;
  // Whether the collection was ever written to the server.
  std::function<bool(const std::string& collection)> written;
  // The customer's account records (customerAccountLocked).
  std::function<json(const json& customerId)> customerAccount;
};

// Runs inside the registration's transaction, with the store locked (so it
// must not call the store but through `reads`): given the serial just
// issued, the record changes the sale makes. A refusal rolls the whole
// registration back.
using SaleApplication =
    std::function<Result<std::vector<RecordChange>>(const std::string& serialNo, const SaleReads& reads)>;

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
// sale writes the same records. A product or customer the shop never had is
// refused (when the shop keeps that collection here at all); one deleted
// since is accepted, the product's line then left out, as on the page. A
// credit sale past the customer's limit is refused with the till's words.
Result<std::vector<RecordChange>> saleChanges(const SaleFacts& facts, std::string_view hex4, const SaleReads& reads);

// What saleChanges would refuse of the sale as the shop stands now, read
// without writing: an M-Pesa prompt is refused before the customer is
// charged. The registration checks again in its own transaction.
Result<void> checkSale(Store& store, const std::string& shopId, const SaleFacts& facts);

// The SaleApplication of a sale recorded by the server: the facts with the
// issued serial and their sync status as the caller set it, the
// local-reference digits drawn from libsodium.
SaleApplication applyingSale(SaleFacts facts);
