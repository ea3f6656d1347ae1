// tests/core/records_test.cpp: collections as records (identities, exact round
// trips), the rules every change is judged by, and the field merge.
#include <set>

#include <gtest/gtest.h>

#include "core/records.h"

namespace {

// Checks the path of a collection through the record layer: splitting a JSON value into records
// with identities, judging a proposed change to one record, and merging two edits of the same
// record. splitCollection and assembleCollection must be exact inverses. decideChange takes the
// collection's definition, a role, the change and the stored record, or null if there is none, and
// returns a verdict with the body to store. mergeRecord works field by field from a common base.
// The tests need no host or clock, only values. This helper dereferences the lookup directly, so
// it must be given a name that exists.
const CollectionDef& def(std::string_view name) { return *findCollection(name); }

// Keeps the order of the records, which the tests compare position by position.
std::vector<std::string> idsOf(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const Record& record : records) ids.push_back(record.id);
  return ids;
}

TEST(Records, SplitGivesEveryRecordOneIdentityAndAssemblesBackExactly) {
  struct Case {
    const char* name;
    const char* collection;
    const char* value;
    std::vector<std::string> ids;
  };
  // The prefix tells where an identity comes from: i: an id, u: a uid, n: a user name, m: a member
  // of an object, d: an entry in a member's list, c: the content. A uid goes before an id, so the
  // third product is u:u1. The fourth repeats id 1 and falls back to its content, since i:1 is
  // already taken. In procurement each list has its own m: record, which is how the empty grns
  // list survives the round trip.
  const Case cases[] = {
      {"ids, a uid, a repeated id", "products",
       R"([{"id":1,"name":"Soda"},{"id":"SKU-2"},{"uid":"u1","id":3},{"id":1,"name":"Copy"}])",
       {"i:1", "i:SKU-2", "u:u1", "c:"}},
      {"equal records without ids get occurrence numbers", "stockLog", R"([{"qty":1},{"qty":1},{"qty":2}])",
       {"c:", "c:", "c:"}},
      {"users by lower-cased name", "users", R"([{"username":"Amina","role":"Admin"}])", {"n:amina"}},
      {"settings members", "settings", R"({"taxRate":16,"nextInvoice":1001})", {"m:nextInvoice", "m:taxRate"}},
      {"an object of lists keeps empty lists", "procurement", R"({"grns":[],"purchaseOrders":[{"id":"PO-1"}]})",
       {"m:grns", "m:purchaseOrders", "d:purchaseOrders/i:PO-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json value = json::parse(c.value);
    auto records = splitCollection(def(c.collection), value);
    ASSERT_TRUE(records) << records.error().message;
    auto ids = idsOf(*records);
    ASSERT_EQ(ids.size(), c.ids.size());
    // Only the beginning is compared, because content identities continue with a part that the
    // table does not spell out.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(ids[i].starts_with(c.ids[i])) << ids[i];
    // A set drops duplicates, so equal sizes prove that no two records share an identity, even the
    // two equal {"qty":1} entries.
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    // The comparison covers the order of list entries too, so assembling must put the records back
    // in their original places.
    EXPECT_EQ(assembleCollection(def(c.collection), *records), value);
  }
}

TEST(Records, ContentIdentitiesAreStableAcrossSplits) {
  json log = json::parse(R"([{"qty":1},{"qty":1}])");
  auto first = splitCollection(def("stockLog"), log);
  // Appending an entry must leave the identities of the two equal ones before it as they were;
  // otherwise an unchanged record would look new after each addition to the log.
  log.push_back({{"qty", 3}});
  auto second = splitCollection(def("stockLog"), log);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)[0].id, (*second)[0].id);
  EXPECT_EQ((*first)[1].id, (*second)[1].id);
}

TEST(Records, SplitRefusesTheWrongShape) {
  EXPECT_FALSE(splitCollection(def("products"), json::object()));
  EXPECT_FALSE(splitCollection(def("settings"), json::array()));
}

TEST(Records, EachKindAndRoleIsJudgedByTheRules) {
  // The members are the body, the version, the deleted mark and, where given, the shop's sequence
  // at the last change. A change is compared with either the version or the sequence.
  const StoredRecord sale{{{"invoice", 1001}, {"syncStatus", "pending"}}, 3, false};
  const StoredRecord product{{{"id", 1}, {"name", "Soda"}, {"stock", 10}}, 2, false};
  const StoredRecord counter{1005, 4, false};
  // A deleted record is kept with a null body and its version, so it differs from a null pointer,
  // which means that nothing was ever stored.
  const StoredRecord deleted{nullptr, 5, true};
  const StoredRecord productAt40{product.body, 2, false, 40};  // last changed at the shop's sequence 40
  // The debit of 100.004 rounds to 100.00 and so matches the credit; the comparison is made in
  // whole cents. The next entry is off by 1 and also leaves out the opposite side of each line.
  const json balanced = {{"id", "e1"}, {"lines", {{{"debit", 100.004}, {"credit", 0}}, {{"debit", 0}, {"credit", 100}}}}};
  const json unbalanced = {{"id", "e2"}, {"lines", {{{"debit", 100}}, {{"credit", 99}}}}};
  struct Case {
    const char* name;
    const char* collection;
    const char* role;
    RecordChange change;
    const StoredRecord* current;
    Verdict verdict;
  };
  // Leaves the collection empty, to be filled in by the loop from the row, so each row names its
  // collection once. The base is the version the change was made on; rows that use a sequence
  // write out the whole change instead.
  auto change = [](const char* id, ChangeOp op, json body, std::int64_t base = 0, double quantity = 0) {
    return RecordChange{"", id, op, std::move(body), base, quantity};
  };
  // Append-only records accept a repeat as Unchanged and a new sync mark, but not another invoice.
  // List records need a matching base: version 1 against a stored 2 is a conflict. With a sequence
  // the base may be equal or later, so 40 and 55 apply to a record last changed at 40 while 39
  // conflicts. A counter stored at 1005 rises to 1010, whereas 1001 is Unchanged rather than an
  // error, so a device that lags behind does no harm.
  const Case cases[] = {
      {"append-only: a new record is added", "sales", "Cashier", change("u:a", ChangeOp::Add, sale.body), nullptr,
       Verdict::Apply},
      {"append-only: the same body again changes nothing", "sales", "Admin", change("u:a", ChangeOp::Add, sale.body),
       &sale, Verdict::Unchanged},
      {"append-only: another body is refused", "sales", "Admin",
       change("u:a", ChangeOp::Add, {{"invoice", 9}, {"syncStatus", "pending"}}), &sale, Verdict::Refused},
      {"append-only: sync marks may change", "sales", "Cashier",
       change("u:a", ChangeOp::Add, {{"invoice", 1001}, {"syncStatus", "synced"}}), &sale, Verdict::Apply},
      {"append-only: never deleted", "journal", "Admin", change("i:e1", ChangeOp::Delete, nullptr, 1), &sale,
       Verdict::Refused},
      {"journal: balanced to the cent", "journal", "Accountant", change("i:e1", ChangeOp::Add, balanced), nullptr,
       Verdict::Apply},
      {"journal: unbalanced is refused", "journal", "Admin", change("i:e2", ChangeOp::Add, unbalanced), nullptr,
       Verdict::Refused},
      {"list: a put on the stored version applies", "products", "Manager",
       change("i:1", ChangeOp::Put, {{"id", 1}, {"name", "Cola"}}, 2), &product, Verdict::Apply},
      {"list: a put on an older version is a conflict", "products", "Admin",
       change("i:1", ChangeOp::Put, {{"id", 1}, {"name", "Cola"}}, 1), &product, Verdict::Conflict},
      {"list: an add over a stored record is a conflict", "products", "Admin",
       change("i:1", ChangeOp::Add, {{"id", 1}, {"name", "Cola"}}), &product, Verdict::Conflict},
      {"list: a delete on an older version is a conflict", "products", "Admin",
       change("i:1", ChangeOp::Delete, nullptr, 1), &product, Verdict::Conflict},
      {"list: a delete on the stored version applies", "products", "Admin",
       change("i:1", ChangeOp::Delete, nullptr, 2), &product, Verdict::Apply},
      {"list: a put based on the sequence of its last change applies", "products", "Admin",
       {"", "i:1", ChangeOp::Put, {{"id", 1}, {"name", "Cola"}}, 0, 0, 40}, &productAt40, Verdict::Apply},
      {"list: a put based on a sequence before its last change is a conflict", "products", "Admin",
       {"", "i:1", ChangeOp::Put, {{"id", 1}, {"name", "Cola"}}, 0, 0, 39}, &productAt40, Verdict::Conflict},
      {"list: a delete based on a later sequence applies", "products", "Admin",
       {"", "i:1", ChangeOp::Delete, nullptr, 0, 0, 55}, &productAt40, Verdict::Apply},
      {"list: a deleted identity may be added again", "products", "Admin",
       change("i:1", ChangeOp::Add, product.body), &deleted, Verdict::Apply},
      {"stock: a signed quantity applies", "products", "Stock", change("i:1", ChangeOp::Stock, nullptr, 0, -3),
       &product, Verdict::Apply},
      {"stock: of a product never stored is refused", "products", "Stock",
       change("i:9", ChangeOp::Stock, nullptr, 0, 1), nullptr, Verdict::Refused},
      {"stock: beyond reason is refused", "products", "Admin", change("i:1", ChangeOp::Stock, nullptr, 0, 1e300),
       &product, Verdict::Refused},
      {"settings: a counter goes up", "settings", "Accountant", change("m:nextInvoice", ChangeOp::Put, 1010), &counter,
       Verdict::Apply},
      {"settings: a counter never goes down", "settings", "Admin", change("m:nextInvoice", ChangeOp::Put, 1001),
       &counter, Verdict::Unchanged},
      {"settings: below Manager only counters", "settings", "Accountant", change("m:taxRate", ChangeOp::Put, 0),
       nullptr, Verdict::Refused},
      {"settings: an Admin changes any member", "settings", "Admin", change("m:taxRate", ChangeOp::Put, 8), nullptr,
       Verdict::Apply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is constant, so the change is copied before its collection is set.
    RecordChange changed = c.change;
    changed.collection = c.collection;
    ChangeDecision decision = decideChange(def(c.collection), c.role, changed, c.current);
    EXPECT_EQ(decision.verdict, c.verdict) << decision.reason;
    // A refusal must carry a reason; the other verdicts may leave it empty.
    if (decision.verdict == Verdict::Refused) EXPECT_FALSE(decision.reason.empty());
  }
}

TEST(Records, CashbookAndExpenseRecordsAreAddedWholeAndNeverChangedOrRemoved) {
  const json cashbook = {{"id", "cb-1"}, {"bookCode", "1030"}, {"bookName", "Petty cash"}, {"direction", "OUT"},
                         {"amount", 500}, {"reference", "PC-1"}, {"description", ""}, {"date", "2027-01-05T09:00:00.000Z"}};
  const json expense = {{"id", "ex-1"}, {"account", "5200"}, {"amount", 15000}, {"desc", "Wages"}, {"payAccount", "1010"}};
  // Returns an altered copy and leaves the base record as it was, because record is taken by
  // value. A null value removes the field, so this helper cannot store a null.
  auto with = [](json record, const char* field, json value) {
    if (value.is_null()) record.erase(field);
    else record[field] = std::move(value);
    return record;
  };
  struct Case { const char* name; const char* collection; json body; bool applies; };
  // The book may be text or a number, but must be one of the cashbooks. An amount of 0.004 rounds
  // to 0.00 and is refused just like 0. Expenses differ in that they may be negative, which is how
  // a reversal is entered, but they too need an account and an amount within bounds.
  const Case adds[] = {
      {"a cashbook entry", "cashbooks", cashbook, true},
      {"its book as a number", "cashbooks", with(cashbook, "bookCode", 1010), true},
      {"a book that is no cashbook", "cashbooks", with(cashbook, "bookCode", "1100"), false},
      {"no book", "cashbooks", with(cashbook, "bookCode", nullptr), false},
      {"a direction other than IN or OUT", "cashbooks", with(cashbook, "direction", "out"), false},
      {"an amount of 0", "cashbooks", with(cashbook, "amount", 0), false},
      {"a negative amount", "cashbooks", with(cashbook, "amount", -5), false},
      {"an amount in text", "cashbooks", with(cashbook, "amount", "500"), false},
      {"an amount under half a cent", "cashbooks", with(cashbook, "amount", 0.004), false},
      {"a cashbook entry that is no object", "cashbooks", json::array(), false},
      {"an expense", "expenses", expense, true},
      {"a negative expense (a reversal)", "expenses", with(expense, "amount", -150), true},
      {"an expense without an account", "expenses", with(expense, "account", ""), false},
      {"an expense without an amount", "expenses", with(expense, "amount", nullptr), false},
      {"an expense beyond any amount", "expenses", with(expense, "amount", 1e300), false},
  };
  for (const Case& c : adds) {
    SCOPED_TRACE(c.name);
    ChangeDecision decision = decideChange(def(c.collection), "Accountant", {c.collection, "u:x", ChangeOp::Add, c.body},
                                           nullptr);
    EXPECT_EQ(decision.verdict, c.applies ? Verdict::Apply : Verdict::Refused) << decision.reason;
    if (!c.applies) {
      // A malformed record is the sender's mistake, hence status 400 in each refused row.
      EXPECT_EQ(decision.status, 400);
    }
  }
  auto cents = decideChange(def("cashbooks"), "Admin",
                            {"cashbooks", "i:cb-1", ChangeOp::Add, with(cashbook, "amount", 0.1 + 0.2)}, nullptr);
  // 0.1 + 0.2 is 0.30000000000000004 in binary floating point. The exact comparison with 0.3
  // passes only if the body to store was rounded to cents.
  EXPECT_EQ(cents.body["amount"], 0.3);

  for (const char* role : {"Admin", "Manager", "Accountant"})
    for (const auto& [collection, body] : {std::pair{"cashbooks", cashbook}, std::pair{"expenses", expense}}) {
      SCOPED_TRACE(std::string(role) + " " + collection);
      // The stored version is 1 and the put and delete below use base 1. The base is therefore
      // current, and the refusal must come from the append-only rule and not from a version
      // conflict.
      const StoredRecord stored{body, 1, false, 3};
      json changed = with(body, "amount", 1);
      EXPECT_EQ(decideChange(def(collection), role, {collection, "i:x", ChangeOp::Put, changed, 1}, &stored).verdict,
                Verdict::Refused);
      // An add over the stored record with another amount is also Refused, where a list collection
      // such as products would answer Conflict.
      EXPECT_EQ(decideChange(def(collection), role, {collection, "i:x", ChangeOp::Add, changed}, &stored).verdict,
                Verdict::Refused);
      EXPECT_EQ(decideChange(def(collection), role, {collection, "i:x", ChangeOp::Delete, nullptr, 1}, &stored).verdict,
                Verdict::Refused);
      // A device that got no answer may send the record again; the identical body is recognised
      // and nothing is stored twice.
      EXPECT_EQ(decideChange(def(collection), role, {collection, "i:x", ChangeOp::Add, body}, &stored).verdict,
                Verdict::Unchanged) << "the same record sent again";
    }
}

TEST(Records, AppliedChangesStoreWholeCentsAndSignedStock) {
  const StoredRecord product{{{"id", 1}, {"stock", 10}}, 2, false};
  // A stock change carries a signed quantity and no body. The decision works out the new body from
  // the stored one: 10 - 2.5 = 7.5.
  auto stock = decideChange(def("products"), "Admin", {"products", "i:1", ChangeOp::Stock, nullptr, 0, -2.5}, &product);
  EXPECT_EQ(stock.body["stock"], 7.5);
  // Rounding also reaches the amounts inside the lines: the debit of 0.30000000000000004 is stored
  // as 0.3 and then balances the credit.
  json entry = {{"lines", {{{"debit", 0.1 + 0.2}, {"credit", 0}}, {{"debit", 0}, {"credit", 0.3}}}}};
  auto posted = decideChange(def("journal"), "Admin", {"journal", "i:e", ChangeOp::Add, entry, 0, 0}, nullptr);
  EXPECT_EQ(posted.body["lines"][0]["debit"], 0.3);
}

TEST(Records, MergeReappliesThisDevicesFieldsOverTheirs) {
  json base = {{"id", 1}, {"name", "Soda"}, {"price", 50}, {"stock", 10}};
  json mine = {{"id", 1}, {"name", "Soda"}, {"price", 55}, {"stock", 9}};
  json theirs = {{"id", 1}, {"name", "Soda 500ml"}, {"price", 50}, {"stock", 7}};
  // Each field is compared with the base. Only they changed the name, so theirs is taken; only
  // this device changed the price, so 55 is kept. Stock went from 10 to 9 here and to 7 there, so
  // 7 stands and the field is listed as a clash.
  MergedRecord merged = mergeRecord(base, mine, theirs);
  EXPECT_EQ(merged.body, json({{"id", 1}, {"name", "Soda 500ml"}, {"price", 55}, {"stock", 7}}));
  EXPECT_EQ(merged.clashes, std::vector<std::string>{"stock"}) << "both changed it: theirs stands";
}

}  // namespace
