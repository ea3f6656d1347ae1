// server/kv_view.cpp: planCollectionPut (see kv_view.h). One hash map over
// the stored records, so a journal of 150,000 entries plans in one pass.
#include "server/kv_view.h"

#include <unordered_map>
#include <unordered_set>

// Looks each sent record up among the stored ones to plan an add, a change or nothing, then walks
// the stored records for those the body left out. Planning goes on after a conflict, so the caller
// must check the conflict flag before applying the changes.
CollectionPutPlan planCollectionPut(const CollectionDef& def, const std::vector<RecordRow>& stored,
                                    const std::vector<Record>& incoming, std::optional<std::int64_t> ifMatch,
                                    std::int64_t currentVersion, bool writerReads) {
  const std::string collection(def.name);
  const bool appendOnly = def.kind == CollectionKind::AppendOnly;
  if (!writerReads) ifMatch.reset();
  const bool exact = ifMatch && *ifMatch >= currentVersion;
  std::unordered_map<std::string_view, const RecordRow*> byId;
  for (const RecordRow& row : stored) byId.emplace(row.id, &row);

  CollectionPutPlan plan;
  std::unordered_set<std::string_view> sent;
  for (const Record& record : incoming) {
    sent.insert(record.id);
    auto found = byId.find(record.id);
    // A deleted record that is sent again is planned as an add, like one never stored.
    if (found == byId.end() || found->second->record.deleted) {
      plan.changes.push_back({collection, record.id, ChangeOp::Add, record.body, 0, 0});
      continue;
    }
    const RecordRow& row = *found->second;
    if (row.record.body == record.body) continue;
    // Without a version the writer's copy may be stale, so it counts as changed; read at 40, a
    // record with seq 42 is changed and one with seq 38 is not.
    bool changedMeanwhile = !ifMatch || row.record.seq > *ifMatch;
    if (appendOnly) {
      if (!changedMeanwhile) plan.changes.push_back({collection, record.id, ChangeOp::Put, record.body, row.record.version, 0});
      continue;
    }
    if (ifMatch && changedMeanwhile) {
      plan.conflict = true;
      continue;
    }
    plan.changes.push_back({collection, record.id, ChangeOp::Put, record.body, row.record.version, 0});
  }
  if (!ifMatch || appendOnly) return plan;
  for (const RecordRow& row : stored) {
    if (row.record.deleted || sent.count(row.id)) continue;
    // A missing record newer than the writer's version stays, since the writer may never have seen
    // it.
    if (exact || row.record.seq <= *ifMatch)
      plan.changes.push_back({collection, row.id, ChangeOp::Delete, nullptr, row.record.version, 0});
  }
  return plan;
}
