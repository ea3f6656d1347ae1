// tests/server/kv_view_test.cpp: what a whole-collection write becomes as
// record changes, for each If-Match case, on a small stored collection.
#include <gtest/gtest.h>

#include "server/kv_view.h"

namespace {

const CollectionDef& def(std::string_view name) { return *findCollection(name); }

// Three products stored at sequences 2, 5 and 8; the collection is at 8.
std::vector<RecordRow> storedProducts() {
  return {{"products", "i:1", {{{"id", 1}, {"name", "Soda"}}, 1, false, 2}},
          {"products", "i:2", {{{"id", 2}, {"name", "Flour"}}, 2, false, 5}},
          {"products", "i:3", {{{"id", 3}, {"name", "Milk"}}, 1, false, 8}}};
}

std::string summary(const CollectionPutPlan& plan) {
  std::string text = plan.conflict ? "conflict " : "";
  for (const RecordChange& change : plan.changes) {
    const char* op = change.op == ChangeOp::Add ? "add" : change.op == ChangeOp::Put ? "put" : "delete";
    text += std::string(op) + " " + change.id + "; ";
  }
  return text;
}

TEST(KvView, AWholeCollectionWriteBecomesTheChangesItsVersionAllows) {
  // The body renames product 1, drops products 2 and 3, and adds product 4.
  std::vector<Record> incoming = {{"i:1", {{"id", 1}, {"name", "Cola"}}}, {"i:4", {{"id", 4}, {"name", "Tea"}}}};
  struct Case {
    const char* name;
    std::optional<std::int64_t> ifMatch;
    bool writerReads;
    const char* expected;
  };
  const Case cases[] = {
      {"current version: replaced exactly", 8, true, "put i:1; add i:4; delete i:2; delete i:3; "},
      {"older version: deletes only what is unchanged since", 6, true, "put i:1; add i:4; delete i:2; "},
      {"older than a changed record it changes: conflict", 1, true, "conflict add i:4; "},
      {"no If-Match: nothing deleted", std::nullopt, true, "put i:1; add i:4; "},
      {"a writer who cannot read: only adds and changes", 8, false, "put i:1; add i:4; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(planCollectionPut(def("products"), storedProducts(), incoming, c.ifMatch, 8, c.writerReads)),
              c.expected);
  }
}

TEST(KvView, AnAppendOnlyCollectionOnlyGains) {
  std::vector<RecordRow> stored = {{"sales", "u:a", {{{"invoice", 1}, {"syncStatus", "synced"}}, 2, false, 4}}};
  std::vector<Record> stale = {{"u:a", {{"invoice", 1}, {"syncStatus", "pending"}}}, {"u:b", {{"invoice", 2}}}};
  EXPECT_EQ(summary(planCollectionPut(def("sales"), stored, stale, 3, 4, true)), "add u:b; ")
      << "a record changed since the writer read it is kept";
  EXPECT_EQ(summary(planCollectionPut(def("sales"), stored, {}, 4, 4, true)), "") << "nothing is ever deleted";
  EXPECT_EQ(summary(planCollectionPut(def("sales"), stored, stale, 4, 4, true)), "put u:a; add u:b; ");
}

}  // namespace
