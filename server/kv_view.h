// server/kv_view.h: a whole-collection write of the key-value protocol as
// record changes. Pure: the route reads the stored records, plans, and
// applies the plan through the record store, whose rules judge each change.
//   - `If-Match` at the collection's current version: the collection is
//     replaced exactly (records missing from the body are deleted);
//   - an older version: records are added and changed, and deleted only when
//     unchanged since that version; a record changed meanwhile that the body
//     changes too is a conflict (the whole write is answered 409);
//   - no `If-Match`: records are added and changed, nothing is deleted, so a
//     stale copy can never erase another device's records.
// Append-only collections only ever gain records here; a stored record the
// body differs on is kept unless only its mutable fields differ and it is
// unchanged since the version the writer read. A role that may not read the
// collection never saw it: its write only adds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/records.h"
#include "server/record_store.h"

struct CollectionPutPlan {
  std::vector<RecordChange> changes;
  bool conflict = false;  // a record the body changes was changed meanwhile
};

CollectionPutPlan planCollectionPut(const CollectionDef& def, const std::vector<RecordRow>& stored,
                                    const std::vector<Record>& incoming, std::optional<std::int64_t> ifMatch,
                                    std::int64_t currentVersion, bool writerReads);
