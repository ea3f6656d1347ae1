// core/collections.h: the table of the shop state's collections, shared by
// the page and the shop server. Per collection: its name, its kind (how its
// records may change), how a record is identified, and which fields of an
// otherwise unchangeable record may still change. The access policy
// (core/access_policy.h) says who reads and writes a collection; this table
// says what a write may do to its records (core/records.h applies it).
// A new collection is a new row here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

enum class CollectionKind {
  List,          // records added, changed and removed
  AppendOnly,    // records only added: journal, sales, stock movements, cashbooks, expenses, HR records, logs
  Object,        // one object; each member is a record named by the member
  ObjectOfLists  // one object of lists; each list's documents are records
};

enum class Identity {
  Id,        // the record's `id`
  Username,  // the lower-cased `username`
  Content,   // no id of its own: its `uid`, else derived from its content
  OrderNo    // the live order's `order_no`, given by the shop server
};

struct CollectionDef {
  std::string_view name;
  CollectionKind kind;
  Identity identity;
  // Of an append-only record: the fields a later write may still set (a sale
  // line's sync marks, set when the till hears back from the server).
  std::span<const std::string_view> mutableFields;
  bool loaded = true;  // read with the shop state at sign-in (the kitchen is kept by its own screens)
};

// Whether the collection's value is a list of records (not an object).
inline bool isList(const CollectionDef& def) {
  return def.kind == CollectionKind::List || def.kind == CollectionKind::AppendOnly;
}

// Every collection of the shop state, in loading order.
std::span<const CollectionDef> collectionTable();

// The row of `name` (with or without the "tavoni:" prefix); nothing for a key
// that is not a collection (such keys stay opaque values on the server).
const CollectionDef* findCollection(std::string_view name);

// The settings a shop starts with whatever its devices hold: the members the
// page never fills in by itself (VAT rate, currency, counters), so a shop's
// first sale on any till charges the shop's VAT.
json baseSettings(const std::string& shopName, const std::string& businessType);
