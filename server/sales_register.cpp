// server/sales_register.cpp: the sale register and the server's own
// recording of a sale (see sales_register.h). One transaction decides a key:
// the lookup, the serial (the shop's highest sequence + 1) and the insert run
// under BEGIN IMMEDIATE with the store locked, and the primary key on (shop,
// idempotency key) refuses any second row, so two concurrent requests with
// one key can never both record. Checkouts that arrive together share one
// commit, each in its own savepoint (runGrouped).
#include "server/sales_register.h"

#include <algorithm>
#include <cstdio>

#include <sodium.h>

#include "accounting/accounts.h"
#include "contacts/customers.h"
#include "core/access_policy.h"
#include "selling/payment.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// Each random byte becomes two hex digits, so the call with 2 gives the four characters that
// saleChanges takes as `hex4`.
std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

}  // namespace

std::string serialNumber(std::int64_t sequence) {
  // The width in %06lld pads but never cuts: 42 gives SRV-000042 and 1000000 gives SRV-1000000.
  // The longest 64-bit number takes 20 characters, so prefix, number and terminator need at most
  // 25 of the 32.
  char text[32];
  std::snprintf(text, sizeof text, "SRV-%06lld", static_cast<long long>(sequence));
  return text;
}

Result<std::vector<RecordChange>> saleChanges(const SaleFacts& facts, std::string_view hex4, const SaleReads& reads) {
  // recordSale works on a state holding just what this sale touches.
  json state = {{"products", json::array()}, {"sales", json::array()}, {"stockLog", json::array()},
                {"settings", json::object()}};
  // When products were never written here there is no catalogue to check against, so an unknown
  // product then passes instead of being refused.
  bool catalogueHere = reads.written("products");
  for (const PricedLine& line : facts.totals.lines) {
    auto product = reads.find("products", idIdentity(line.productId));
    if (!product && catalogueHere) return Error{"The product " + line.productId.dump() + " is not in this shop's catalogue."};
    // A product left out of `state` does not stop the sale: `facts` still carries its line, and
    // recordSale simply finds no such product in the state.
    if (product && !product->deleted && product->body.is_object()) state["products"].push_back(product->body);
  }
  // The "m:" identities read here are the form under which the moved-on counter is written back
  // below. A setting that is absent or deleted stays out of `state`.
  for (const char* member : {"nextInvoice", "invoicePrefix", "currency"})
    if (auto setting = reads.find("settings", std::string("m:") + member); setting && !setting->deleted)
      state["settings"][member] = setting->body;
  if (!facts.customerId.is_null()) {
    auto customer = reads.find("customers", idIdentity(facts.customerId));
    if (!customer && reads.written("customers"))
      return Error{"The customer " + facts.customerId.dump() + " is not among this shop's customers."};
    // Only a credit sale is measured against the limit. What is owed comes from the customer's own
    // account records, aged to the sale's date, because `state` holds no earlier sales.
    if (customer && !customer->deleted && facts.pay == "Credit") {
      json account = reads.customerAccount(facts.customerId);
      double outstanding =
          customerAgeing(customer->body, customerRecords(account, facts.customerId), account["settings"], facts.date)
              .totalOutstanding;
      if (auto refusal = creditLimitRefusal(customer->body, outstanding, facts.totals.total, state["settings"]))
        return Error{*refusal};
    }
  }

  std::vector<RecordChange> changes;
  auto add = [&changes](const char* collection, const json& record, const std::string& id) {
    changes.push_back({collection, id, ChangeOp::Add, record, 0, 0});
  };
  // recordSale writes its results into `state`. The sales and stockLog arrays started empty, so
  // whatever they hold afterwards belongs to this sale and can be added wholesale.
  std::vector<JournalPosting> postings = recordSale(state, facts, hex4);
  for (const json& line : state["sales"]) add("sales", line, "u:" + text(line, "uid"));
  for (const json& movement : state["stockLog"]) {
    add("stockLog", movement, "u:" + text(movement, "uid"));
    // The product gets a signed difference, not a new stock figure: a movement with qty 3 becomes
    // a change of -3. The body is therefore null, and two movements of one product give two
    // changes that add up.
    changes.push_back({"products", idIdentity(movement["productId"]), ChangeOp::Stock, nullptr, 0,
                       -num(movement, "qty")});
  }
  changes.push_back({"settings", "m:nextInvoice", ChangeOp::Put, state["settings"]["nextInvoice"], 0, 0});
  for (const JournalPosting& posting : postings) {
    // A posting for which journalEntry yields nothing is skipped without failing the sale.
    auto entry = journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, posting.id);
    if (entry) add("journal", *entry, idIdentity(posting.id));
  }
  return changes;
}

SaleApplication applyingSale(SaleFacts facts) {
  // The closure owns its copy of the facts and is mutable because the serial is known only once
  // registerSaleLocked has issued it.
  return [facts = std::move(facts)](const std::string& serialNo, const SaleReads& reads) mutable {
    facts.serialNo = serialNo;
    std::string hex4 = randomHex(2);
    // Only the letters a to f are changed, so "3fa0" becomes "3FA0".
    std::transform(hex4.begin(), hex4.end(), hex4.begin(), [](char c) { return c >= 'a' ? char(c - 'a' + 'A') : c; });
    return saleChanges(facts, hex4, reads);
  };
}

namespace {

// The three readers keep a reference to the store and call functions that expect the mutex to be
// held already. They must therefore be used only while the caller holds the lock and the store
// exists.
SaleReads saleReadsLocked(Store& store, const std::string& shopId) {
  return {[&store, shopId](const std::string& collection, const std::string& id) {
            return findRecordLocked(store, shopId, collection, id);
          },
          [&store, shopId](const std::string& collection) {
            return collectionVersionLocked(store, shopId, collection) > 0;
          },
          [&store, shopId](const json& customerId) { return customerAccountLocked(store, shopId, customerId); }};
}

}  // namespace

Result<void> checkSale(Store& store, const std::string& shopId, const SaleFacts& facts) {
  std::lock_guard lock(store.mutex);
  // The list of changes is built only to see whether it is refused and is then dropped, so the
  // fixed digits "0000" reach no record.
  auto changes = saleChanges(facts, "0000", saleReadsLocked(store, shopId));
  if (!changes) return changes.error();
  return {};
}

// The register row is inserted before `apply` runs, so an error or InvoiceTaken can return with
// that row already in the open transaction. A caller must roll back unless the outcome is
// Recorded, as registerSale does by answering false.
Result<RegisteredSale> registerSaleLocked(Store& store, const SaleEntry& entry, const SaleApplication& apply) {
  auto existing =
      prepare(store, "SELECT payload, serial_no FROM sale_register WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, entry.shop);
  bindText(existing.get(), 2, entry.idempotencyKey);
  if (stepRow(store, existing.get())) {
    // Payloads are compared as exact text, which is why they must be canonical: the same request
    // with its members in another order would count as KeyReused.
    if (textColumn(existing.get(), 0) != entry.payload) return RegisteredSale{Registration::KeyReused, ""};
    return RegisteredSale{Registration::Repeated, textColumn(existing.get(), 1).value_or("")};
  }

  // The aggregate returns one row even for a shop without sales, where coalesce turns the null
  // into 0 and the first sequence is 1. With 41 as the highest, the next is 42.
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
  // bindText does not copy, so the serial is bound from `registered`, which outlives the
  // statement, and not from a temporary.
  bindText(insert.get(), 5, registered.serialNo);
  bindText(insert.get(), 6, entry.username);
  bindText(insert.get(), 7, entry.role);
  bindText(insert.get(), 8, entry.source);
  bindText(insert.get(), 9, entry.recordedAt);
  execute(store, insert.get());

  if (!apply) return registered;
  auto changes = apply(registered.serialNo, saleReadsLocked(store, entry.shop));
  if (!changes) return changes.error();
  // The invoice number is taken from the first sales change and checked before applyChangesLocked
  // writes the lines. A sale without sales changes skips the check.
  auto line = std::find_if(changes->begin(), changes->end(),
                           [](const RecordChange& change) { return change.collection == "sales"; });
  if (line != changes->end() &&
      invoiceTakenLocked(store, entry.shop, static_cast<long long>(num(line->body, "invoice")), entry.idempotencyKey))
    return RegisteredSale{Registration::InvoiceTaken, ""};
  // The changes are applied under the role "Admin" whatever role the entry names. A single Refused
  // or Conflict fails the whole sale, and the caller's rollback undoes the changes that did go in.
  for (const ChangeOutcome& outcome : applyChangesLocked(store, entry.shop, "Admin", *changes))
    if (outcome.verdict == Verdict::Refused || outcome.verdict == Verdict::Conflict)
      return Error{"The sale could not be recorded: " + (outcome.reason.empty() ? "a record changed meanwhile." : outcome.reason)};
  return registered;
}

Result<RegisteredSale> registerSale(Store& store, const SaleEntry& entry, const SaleApplication& apply) {
  Result<RegisteredSale> registered = Error{"The sale was not recorded."};
  runGrouped(store, [&] {
    registered = registerSaleLocked(store, entry, apply);
    // Only Recorded asks for the savepoint to stand. For the other outcomes it is rolled back,
    // which removes the row left by InvoiceTaken or a refusal, while `registered` still carries
    // the answer out.
    return registered && registered->outcome == Registration::Recorded;
  });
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
  // The fields stand in the order of the SELECT's columns. A new column has to be added to the
  // query, to this array and to the loop's bound together.
  std::string* fields[] = {&record.serialNo, &record.payload, &record.username,
                           &record.role,     &record.source,  &record.recordedAt};
  for (int column = 0; column < 6; ++column) *fields[column] = textColumn(statement.get(), column).value_or("");
  return record;
}
