// server/sales_register.cpp: the sale register and the server's own
// recording of a sale (see sales_register.h). One transaction decides a key:
// the lookup, the serial (the shop's highest sequence + 1) and the insert run
// under BEGIN IMMEDIATE with the store locked, and the primary key on (shop,
// idempotency key) refuses any second row, so two concurrent requests with
// one key can never both record.
#include "server/sales_register.h"

#include <algorithm>
#include <cstdio>

#include <sodium.h>

#include "accounting/accounts.h"
#include "core/access_policy.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

struct CollectionShape {
  const char* key;
  const char* member;  // in the state recordSale works on
  const char* name;    // in a refusal
  bool isList;
  // A sale only adds records at the end: the stored text is extended, never
  // parsed, so a sale costs the same however long the shop's history.
  bool onlyAppended;
};

constexpr CollectionShape collections[] = {
    {"tavoni:products", "products", "products", true, false}, {"tavoni:sales", "sales", "sales", true, true},
    {"tavoni:stockLog", "stockLog", "stock log", true, true},  {"tavoni:settings", "settings", "settings", false, false},
    {"tavoni:journal", "journal", "journal", true, true},
};

std::string dumpValue(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The stored JSON list with `added` after its records; none when the stored
// text is not a list.
std::optional<std::string> withAppended(std::string_view stored, const json& added) {
  auto first = stored.find_first_not_of(" \t\r\n");
  auto last = stored.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos || stored.substr(first, last - first + 1) == "null") return dumpValue(added);
  if (stored[first] != '[' || stored[last] != ']') return std::nullopt;
  std::string_view records = stored.substr(first + 1, last - first - 1);
  bool empty = records.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (added.empty()) return std::string(stored);
  std::string text = dumpValue(added);  // "[a,b]"
  return "[" + (empty ? std::string() : std::string(records) + ",") + text.substr(1);
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// A random (version 4) UUID, as the page's records carry.
std::string randomUuid() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  auto text = hex(bytes, sizeof bytes);
  return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
         text.substr(20);
}

}  // namespace

std::string serialNumber(std::int64_t sequence) {
  char text[32];
  std::snprintf(text, sizeof text, "SRV-%06lld", static_cast<long long>(sequence));
  return text;
}

bool roleSells(std::string_view role) {
  const auto& tabs = roleTabs(role);
  return std::any_of(tabs.begin(), tabs.end(), [](const TabDef& tab) { return tab.id == "pos"; });
}

bool serverAppliesSale(std::string_view role) { return !roleCanWriteKey(role, "tavoni:sales"); }

const std::vector<std::string>& saleCollectionKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> list;
    for (const auto& shape : collections) list.push_back(shape.key);
    return list;
  }();
  return keys;
}

Result<CollectionWrites> saleWrites(const ShopCollections& stored, const SaleFacts& facts, std::string_view hex4,
                                    const std::function<std::string()>& newId) {
  auto refusal = [](const CollectionShape& shape) {
    return Error{std::string("The shop's stored ") + shape.name +
                 " cannot be read, so the sale was not recorded. Ask the operator to repair it."};
  };
  json state = json::object();
  for (const auto& shape : collections) {
    json value = shape.isList ? json::array() : json::object();
    auto found = stored.find(shape.key);
    if (found != stored.end() && found->second && !shape.onlyAppended) {
      json parsed = parseJson(*found->second);
      if (parsed.is_discarded() || !(parsed.is_null() || (shape.isList ? parsed.is_array() : parsed.is_object())))
        return refusal(shape);
      if (!parsed.is_null()) value = std::move(parsed);
    }
    state[shape.member] = std::move(value);
  }
  for (const JournalPosting& posting : recordSale(state, facts, hex4)) {
    auto entry = journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, newId());
    if (entry) state["journal"].push_back(std::move(*entry));
  }
  CollectionWrites writes;
  for (const auto& shape : collections) {
    if (!shape.onlyAppended) {
      writes[shape.key] = dumpValue(state[shape.member]);
      continue;
    }
    auto found = stored.find(shape.key);
    std::string_view before = found != stored.end() && found->second ? std::string_view(*found->second) : "[]";
    auto after = withAppended(before, state[shape.member]);
    if (!after) return refusal(shape);
    writes[shape.key] = std::move(*after);
  }
  return writes;
}

SaleApplication applyingSale(SaleFacts facts) {
  return [facts = std::move(facts)](const std::string& serialNo, const ShopCollections& stored) mutable {
    facts.serialNo = serialNo;
    facts.syncStatus = "synced";
    std::string hex4 = randomHex(2);
    std::transform(hex4.begin(), hex4.end(), hex4.begin(), [](char c) { return c >= 'a' ? char(c - 'a' + 'A') : c; });
    return saleWrites(stored, facts, hex4, randomUuid);
  };
}

Result<RegisteredSale> registerSaleLocked(Store& store, const SaleEntry& entry, const SaleApplication& apply) {
  auto existing =
      prepare(store, "SELECT payload, serial_no FROM sale_register WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, entry.shop);
  bindText(existing.get(), 2, entry.idempotencyKey);
  if (stepRow(store, existing.get())) {
    if (textColumn(existing.get(), 0) != entry.payload) return RegisteredSale{Registration::KeyReused, ""};
    return RegisteredSale{Registration::Repeated, textColumn(existing.get(), 1).value_or("")};
  }

  auto next = prepare(store, "SELECT coalesce(max(sequence), 0) + 1 FROM sale_register WHERE shop_id = ?1");
  bindText(next.get(), 1, entry.shop);
  stepRow(store, next.get());
  auto sequence = sqlite3_column_int64(next.get(), 0);
  RegisteredSale registered{Registration::Recorded, serialNumber(sequence)};

  auto insert = prepare(store,
                        "INSERT INTO sale_register (shop_id, idempotency_key, payload, sequence, serial_no, username, "
                        "role, source, recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  bindText(insert.get(), 1, entry.shop);
  bindText(insert.get(), 2, entry.idempotencyKey);
  bindText(insert.get(), 3, entry.payload);
  sqlite3_bind_int64(insert.get(), 4, sequence);
  bindText(insert.get(), 5, registered.serialNo);
  bindText(insert.get(), 6, entry.username);
  bindText(insert.get(), 7, entry.role);
  bindText(insert.get(), 8, entry.source);
  bindText(insert.get(), 9, entry.recordedAt);
  execute(store, insert.get());

  if (!apply) return registered;
  ShopCollections stored;
  for (const auto& key : saleCollectionKeys()) {
    auto value = readValueLocked(store, entry.shop, key);
    stored[key] = value ? std::optional<std::string>(std::move(value->value)) : std::nullopt;
  }
  auto writes = apply(registered.serialNo, stored);
  if (!writes) return writes.error();
  for (const auto& [key, value] : *writes) writeValueLocked(store, entry.shop, key, value);
  return registered;
}

Result<RegisteredSale> registerSale(Store& store, const SaleEntry& entry, const SaleApplication& apply) {
  std::lock_guard lock(store.mutex);
  Transaction transaction(store);
  auto registered = registerSaleLocked(store, entry, apply);
  if (registered && registered->outcome == Registration::Recorded) transaction.commit();
  return registered;
}

std::optional<RegisterRecord> findRegisteredSale(Store& store, const std::string& shopId,
                                                 const std::string& idempotencyKey) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT serial_no, payload, username, role, source, recorded_at FROM sale_register "
                           "WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, idempotencyKey);
  if (!stepRow(store, statement.get())) return std::nullopt;
  RegisterRecord record;
  std::string* fields[] = {&record.serialNo, &record.payload, &record.username,
                           &record.role,     &record.source,  &record.recordedAt};
  for (int column = 0; column < 6; ++column) *fields[column] = textColumn(statement.get(), column).value_or("");
  return record;
}
