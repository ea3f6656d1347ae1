// core/collections.cpp: the rows of the collection table (see collections.h).
// Lists whose records carry an `id` are identified by it; a record without
// one (made before ids, or by a Part that gives none) falls back to its
// `uid` or its content, so every record has an identity.
#include "core/collections.h"

#include <array>

#include "core/dates.h"

namespace {

constexpr std::array<std::string_view, 3> saleSyncFields{"syncStatus", "serialNo", "serverSerialNo"};

using K = CollectionKind;
using I = Identity;

constexpr std::array<CollectionDef, 37> table{{
    {"users", K::List, I::Username, {}},
    {"products", K::List, I::Id, {}},
    {"sales", K::AppendOnly, I::Content, saleSyncFields},
    {"stockLog", K::AppendOnly, I::Content, {}},
    {"settings", K::Object, I::Id, {}},
    {"services", K::Object, I::Id, {}},
    {"customAccounts", K::List, I::Id, {}},
    {"journal", K::AppendOnly, I::Id, {}},
    {"expenses", K::AppendOnly, I::Id, {}},
    {"customers", K::List, I::Id, {}},
    {"suppliers", K::List, I::Id, {}},
    {"customerPayments", K::AppendOnly, I::Id, {}},
    {"messageDrafts", K::List, I::Id, {}},
    {"supplierBills", K::List, I::Id, {}},
    {"supplierPayments", K::AppendOnly, I::Id, {}},
    {"assets", K::List, I::Id, {}},
    {"employees", K::List, I::Id, {}},
    {"notes", K::AppendOnly, I::Id, {}},
    {"equity", K::List, I::Id, {}},
    {"liabilities", K::List, I::Id, {}},
    {"loans", K::List, I::Id, {}},
    {"procurement", K::ObjectOfLists, I::Id, {}},
    {"cashbooks", K::AppendOnly, I::Id, {}},
    {"orderLocations", K::List, I::Id, {}},
    {"attendance", K::AppendOnly, I::Id, {}},
    {"hrShifts", K::AppendOnly, I::Id, {}},
    {"hrLeave", K::AppendOnly, I::Id, {}},
    {"hrAdjustments", K::AppendOnly, I::Id, {}},
    {"employeeDocuments", K::AppendOnly, I::Id, {}},
    {"payrollRules", K::List, I::Id, {}},
    {"payrollRuns", K::AppendOnly, I::Id, {}},
    {"supplierAccess", K::Object, I::Id, {}},
    {"kitchen", K::ObjectOfLists, I::Id, {}, false},
    // Reviews of procurement documents, read through the approval inbox.
    {"procurementApprovals", K::List, I::Id, {}, false},
    // Payment vouchers and their audit trail, read through the voucher routes.
    {"paymentVouchers", K::List, I::Id, {}, false},
    {"paymentVoucherEvents", K::AppendOnly, I::Content, {}, false},
    // Orders on the live-order board, written by the shop server's order routes alone.
    {"liveOrders", K::List, I::OrderNo, {}, false},
}};

}  // namespace

std::span<const CollectionDef> collectionTable() { return table; }

const CollectionDef* findCollection(std::string_view name) {
  constexpr std::string_view prefix = "tavoni:";
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  for (const CollectionDef& def : table)
    if (def.name == name) return &def;
  return nullptr;
}

json baseSettings(const std::string& shopName, const std::string& businessType) {
  return {{"shopName", shopName}, {"businessType", businessType}, {"currency", "KSh"}, {"taxRate", 16},
          {"nextInvoice", 1001},  {"nextProductId", 2},           {"timeZone", kDefaultTimeZone}};
}
