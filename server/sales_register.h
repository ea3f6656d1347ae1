// server/sales_register.h: the sales the shop server has recorded (table
// sale_register), once per (shop, idempotency key) however often the till
// retries; the payload first sent is kept as canonical JSON and a retry
// must match it. Each new sale gets the serial "SRV-" and six digits of the
// shop's own sequence. When the seller's role may not write the shop's
// sales (a Cashier), the register is the only record that reaches the shop,
// so the sale is also written into the shop's collections in the same
// transaction, with the page's own pure recordSale (selling/
// sale_recording.h). Checkout and M-Pesa routes both record through here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "selling/sale_recording.h"
#include "server/store.h"

// Longest idempotency key accepted; the page's are UUIDs.
constexpr std::size_t idempotencyKeyLimit = 128;

enum class Registration { Recorded, Repeated, KeyReused };

struct RegisteredSale {
  Registration outcome = Registration::Recorded;
  std::string serialNo;  // the key's serial; empty when KeyReused
};

struct SaleEntry {
  std::string shop, idempotencyKey;
  std::string payload;  // canonical JSON of the request
  std::string username, role;
  std::string source;  // "checkout" or "mpesa"
  std::string recordedAt;
};

// Stored values of the shop's collections by key ("tavoni:sales"); nothing
// for a key never written.
using ShopCollections = std::map<std::string, std::optional<std::string>>;
// New values to store, by key.
using CollectionWrites = std::map<std::string, std::string>;

// Runs inside the registration's transaction, with the store locked (so it
// must not call the store): given the serial just issued and the stored
// values of saleCollectionKeys(), the values to write back. A refusal rolls
// the whole registration back.
using SaleApplication = std::function<Result<CollectionWrites>(const std::string& serialNo, const ShopCollections&)>;

// A new (shop, key) is recorded with the next serial and, when `apply` is
// given, written into the collections, each key's version bumped as a
// key-value write bumps it. The same key with the same payload is Repeated:
// its first serial, nothing applied again. Another payload under a used key
// is KeyReused and changes nothing. Refused (nothing changes) only when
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

// Whether the role sells at the till: its tabs include "pos".
bool roleSells(std::string_view role);

// Whether the server writes the sale into the collections itself: the
// seller's page may not save the sales collection.
bool serverAppliesSale(std::string_view role);

// products, sales, stockLog, settings and journal, as "tavoni:" keys.
const std::vector<std::string>& saleCollectionKeys();

// The collections after the sale (facts.serialNo already set): recordSale's
// changes, and its postings appended to the journal as entries with ids from
// `newId` (a posting journalEntry refuses is left out, as the page's
// postJournal leaves it). A key never written, or holding null, starts from
// [] or {}; one that does not parse or has another shape is refused, so a
// damaged collection is never overwritten.
Result<CollectionWrites> saleWrites(const ShopCollections& stored, const SaleFacts& facts, std::string_view hex4,
                                    const std::function<std::string()>& newId);

// The SaleApplication of a sale recorded by the server: the facts with the
// issued serial and "synced", the local-reference digits and journal ids
// drawn from libsodium.
SaleApplication applyingSale(SaleFacts facts);
