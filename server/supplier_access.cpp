// server/supplier_access.cpp: see supplier_access.h.
#include "server/supplier_access.h"

#include <algorithm>
#include <cctype>

#include "catalogue/products.h"
#include "server/record_store.h"

namespace {

// Compares names without regard to case. tolower is undefined for a negative char, so each byte
// goes in as unsigned char.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool ledgerCollection(std::string_view collection) {
  return collection == "supplierBills" || collection == "supplierPayments";
}

}  // namespace

bool SupplierReadFilter::allows(std::string_view collection, const std::string& id, const json& body) const {
  // Matched by id alone, the body unread: for "m:ann" a record stored as "M:Ann" is allowed and
  // "m:ben" is not.
  if (collection == "supplierAccess") return lowered(id) == accessId;
  if (!ledgerCollection(collection)) return true;
  // The is_object test must come first, since value() throws on anything else.
  return body.is_object() && suppliers.count(keyText(body.value("supplierId", json()))) > 0;
}

std::optional<SupplierReadFilter> supplierReadFilter(Store& store, const std::string& shop, const std::string& role,
                                                     const std::string& username) {
  if (role != "Procurement Officer") return std::nullopt;
  SupplierReadFilter filter{"m:" + lowered(username), {}};
  // With no matching record the supplier set stays empty. Several ids that differ only in case add
  // their suppliers together.
  for (const RecordRow& row : readCollection(store, shop, "supplierAccess")) {
    if (row.record.deleted || lowered(row.id) != filter.accessId || !row.record.body.is_array()) continue;
    for (const json& id : row.record.body) filter.suppliers.insert(keyText(id));
  }
  return filter;
}

json filterCollectionValue(const SupplierReadFilter& filter, std::string_view collection, const json& value) {
  if (collection == "supplierAccess" && value.is_object()) {
    json own = json::object();
    // The map's keys are bare user names while allows expects record ids, hence the "m:" put in
    // front for the test only.
    for (const auto& [member, assigned] : value.items())
      if (filter.allows(collection, "m:" + member, assigned)) own[member] = assigned;
    return own;
  }
  if (!ledgerCollection(collection) || !value.is_array()) return value;
  // The test below passes an empty id because ledger records are judged by their supplierId alone.
  json kept = json::array();
  for (const json& record : value)
    if (filter.allows(collection, "", record)) kept.push_back(record);
  return kept;
}
