// server/supplier_access.h: the supplier ledgers a Procurement Officer may
// read. Such a user reads the bills and payments of the suppliers the
// shop's access map assigns to it, and of the map only its own entry; the
// supplier directory stays whole, as the procurement pickers need it. Every
// read of those collections (GET /api/sync, GET /api/kv) passes through
// this filter, so what the page hides is also never sent.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

struct Store;

struct SupplierReadFilter {
  std::string accessId;              // the user's own record of the access map ("m:" + user name)
  std::set<std::string> suppliers;   // the assigned supplier ids, as text
  // Whether a record of `collection` may be read; every other collection's may.
  bool allows(std::string_view collection, const std::string& id, const json& body) const;
};

// The filter of a caller: none for every role but Procurement Officer.
std::optional<SupplierReadFilter> supplierReadFilter(Store& store, const std::string& shop, const std::string& role,
                                                     const std::string& username);

// A collection's assembled value as `filter` lets it be read.
json filterCollectionValue(const SupplierReadFilter& filter, std::string_view collection, const json& value);
