// tests/server/integrity_test.cpp: the integrity rules of collection writes
// as pure functions over the stored and the new text: the multiset
// comparison, the append-only journal and its blind append, counters-only
// settings and add-only sales and stock movements.
#include <gtest/gtest.h>

#include "server/integrity.h"

using nlohmann::json;

namespace {

// Three records that differ in id and in content. They are kept as text, the form in which
// decideGuardedWrite receives both the stored and the sent collection.
const std::string e1 = R"({"id":"j1","account":"1000","debit":500,"credit":0})";
const std::string e2 = R"({"id":"j2","account":"4000","debit":0,"credit":500})";
const std::string e3 = R"({"id":"j3","account":"1000","debit":80,"credit":0})";

// The comma goes in once the text is longer than the opening bracket, so there is none before the
// first record, and an empty list gives "[]". Records are pasted in unparsed, keeping their key
// order and duplicates as written.
std::string list(std::initializer_list<std::string> records) {
  std::string text = "[";
  for (const auto& record : records) text += (text.size() > 1 ? "," : "") + record;
  return text + "]";
}

}  // namespace

TEST(KeepsEveryRecord, ComparesRecordsByValueAsAMultiset) {
  // The one field that the last two cases allow to differ.
  constexpr std::string_view sync[] = {"syncStatus"};
  struct Case { const char* name; std::string stored, incoming; bool kept; bool ignoringSync = false; };
  // Every stored record must find a partner of its own among the sent ones. With e1 stored twice
  // and [e1, e2] sent, the first e1 is matched and the second finds nothing left, so the result is
  // false although both lists have two records.
  for (const auto& c : {
           Case{"same list", list({e1, e2}), list({e1, e2}), true},
           Case{"reordered and extended", list({e1, e2}), list({e3, e2, e1}), true},
           Case{"keys in another order", list({e1}), R"([{"credit":0,"debit":500,"account":"1000","id":"j1"}])",
                true},
           Case{"one removed", list({e1, e2}), list({e1, e3}), false},
           Case{"one changed", list({e1}), R"([{"id":"j1","account":"1000","debit":501,"credit":0}])", false},
           Case{"stored twice, sent once", list({e1, e1}), list({e1, e2}), false},
           Case{"nothing stored", "[]", list({e1}), true},
           Case{"only a mutable field changed", R"([{"id":"s1","syncStatus":"pending"}])",
                R"([{"id":"s1","syncStatus":"synced"}])", true, true},
           Case{"a mutable field does not hide another change", R"([{"id":"s1","total":5,"syncStatus":"pending"}])",
                R"([{"id":"s1","total":6,"syncStatus":"synced"}])", false, true},
       }) {
    SCOPED_TRACE(c.name);
    // An empty span means that no field is exempt and records must be equal in full.
    auto mutableFields = c.ignoringSync ? std::span<const std::string_view>(sync) : std::span<const std::string_view>();
    EXPECT_EQ(keepsEveryRecord(json::parse(c.stored), json::parse(c.incoming), mutableFields), c.kept);
  }
}

TEST(AppendRecordsNotHeld, AddsOnlyWhatTheStoredListLacksAndRemovesNothing) {
  // The stored e2 takes up the sent e2, and neither e3 has a stored equal, so both are added: a
  // record sent twice is stored twice. Stored records keep their places and the new ones follow in
  // the order sent.
  auto merged = appendRecordsNotHeld(json::parse(list({e1, e2})), json::parse(list({e2, e3, e3})));
  EXPECT_EQ(merged, json::parse(list({e1, e2, e3, e3}))) << "each stored record absorbs one equal sent record";
  // Sending an empty list is not a deletion here: the stored list comes back unchanged.
  EXPECT_EQ(appendRecordsNotHeld(json::parse(list({e1})), json::array()), json::parse(list({e1})));
}

TEST(WriteIsGuarded, JournalForEveryoneOtherRulesForRolesBelowManager) {
  struct Case { const char* role; const char* key; bool guarded; };
  // The journal is guarded even for an Admin, with or without the "tavoni:" prefix on its key.
  // Settings, sales and stock movements are guarded for the lower roles only, and expenses have no
  // such rule even for an Accountant.
  for (const auto& c : {
           Case{"Admin", "tavoni:journal", true},
           Case{"Manager", "journal", true},
           Case{"Admin", "tavoni:settings", false},
           Case{"Manager", "tavoni:sales", false},
           Case{"Accountant", "tavoni:settings", true},
           Case{"Stock", "tavoni:stockLog", true},
           Case{"Cashier", "tavoni:sales", true},
           Case{"Accountant", "tavoni:expenses", false},
       }) {
    SCOPED_TRACE(std::string(c.role) + " " + c.key);
    EXPECT_EQ(writeIsGuarded(c.role, c.key), c.guarded);
  }
}

TEST(DecideGuardedWrite, RefusesWhatBreaksTheCollectionsRules) {
  // Named once because several cases expect exactly these sentences.
  const char* counters = "Your role may change only the document counters (the settings starting with \"next\").";
  const char* salesOnlyAdded =
      "Your role may only add sales; a recorded sale may change only its sync status and server serial number.";
  const std::string sale = R"({"id":"s1","total":150,"syncStatus":"pending"})";
  // One counter among two ordinary settings, so a case can move the counter alone or touch
  // something beside it.
  const std::string settings = R"({"vatRate":16,"shopName":"Duka","nextInvoiceNo":7})";
  // An empty stored value means the collection was never written, which is not the same as a
  // stored "[]". The error is left empty for the cases that are allowed.
  struct Case {
    const char* name;
    const char* role;
    const char* key;
    std::optional<std::string> stored;
    std::string body;
    int status;
    const char* error = "";
  };
  // The status tells the kind of refusal: 400 when the body has the wrong shape, 409 when a
  // journal entry would change or vanish, 403 when the role may not make the change. Damaged text
  // is judged by side: a stored journal that does not parse counts as empty and the write goes
  // through, while a sent one is refused. HR may move nextInvoiceNo from 7 to 8 and even add
  // nextReceiptNo, but dropping shopName is refused as much as changing it.
  for (const auto& c : {
           Case{"Admin appends to the journal", "Admin", "tavoni:journal", list({e1}), list({e1, e2}), 200},
           Case{"Admin removes a journal entry", "Admin", "tavoni:journal", list({e1, e2}), list({e2}), 409,
                "Journal entries cannot be changed or removed."},
           Case{"Accountant edits a journal entry", "Accountant", "tavoni:journal", list({e1}),
                R"([{"id":"j1","account":"1000","debit":5,"credit":0}])", 409,
                "Journal entries cannot be changed or removed."},
           Case{"a journal never written", "Accountant", "tavoni:journal", std::nullopt, list({e1}), 200},
           Case{"a stored journal that does not parse counts as empty", "Admin", "tavoni:journal", "[{broken",
                list({e1}), 200},
           Case{"journal that does not parse", "Admin", "tavoni:journal", list({e1}), "[{\"id\":", 400,
                "The journal collection must be sent as a JSON list."},
           Case{"journal sent as an object", "Admin", "tavoni:journal", std::nullopt, "{}", 400,
                "The journal collection must be sent as a JSON list."},
           Case{"HR moves a counter", "HR", "tavoni:settings", settings,
                R"({"vatRate":16,"shopName":"Duka","nextInvoiceNo":8,"nextReceiptNo":1})", 200},
           Case{"HR changes the VAT rate", "HR", "tavoni:settings", settings,
                R"({"vatRate":8,"shopName":"Duka","nextInvoiceNo":8})", 403, counters},
           Case{"HR adds a setting", "HR", "tavoni:settings", settings,
                R"({"vatRate":16,"shopName":"Duka","nextInvoiceNo":7,"logo":"x"})", 403, counters},
           Case{"HR drops a setting", "HR", "tavoni:settings", settings, R"({"vatRate":16,"nextInvoiceNo":7})", 403,
                counters},
           Case{"HR writes settings never written", "HR", "tavoni:settings", std::nullopt, R"({"vatRate":16})", 403,
                counters},
           Case{"settings sent as a list", "HR", "tavoni:settings", settings, "[]", 400,
                "The settings collection must be sent as a JSON object."},
           Case{"Manager changes any setting", "Manager", "tavoni:settings", settings, R"({"vatRate":0})", 200},
           Case{"a sale is marked synced", "Cashier", "tavoni:sales", list({sale}),
                list({R"({"id":"s1","total":150,"syncStatus":"synced","serverSerialNo":"S-0001"})",
                      R"({"id":"s2","total":90})"}),
                200},
           Case{"a sale's total changes", "Cashier", "tavoni:sales", list({sale}),
                list({R"({"id":"s1","total":100,"syncStatus":"pending"})"}), 403, salesOnlyAdded},
           Case{"a sale is removed", "Cashier", "tavoni:sales", list({sale}), "[]", 403, salesOnlyAdded},
           Case{"a stock movement is added", "Stock", "tavoni:stockLog", list({e1}), list({e1, e2}), 200},
           Case{"a stock movement is removed", "Procurement Officer", "tavoni:stockLog", list({e1, e2}), list({e2}),
                403, "Your role may only add stock movements, never change or remove one."},
       }) {
    SCOPED_TRACE(c.name);
    auto decision = decideGuardedWrite(c.role, c.key, c.stored, c.body);
    EXPECT_EQ(decision.status, c.status);
    EXPECT_EQ(decision.error, c.error);
    // Without a replacement the body stands as it was sent. This holds for all the cases above,
    // the refused ones included.
    EXPECT_FALSE(decision.replacement) << "only a blind journal write is rewritten";
  }
}

TEST(DecideGuardedWrite, ARoleThatCannotReadTheJournalAppendsWhatTheServerLacks) {
  // The same request from a role held to the ordinary journal rule would be refused with 409,
  // because e1 is not in it. These two roles send a list that may lack entries they were never
  // shown, so theirs is merged instead.
  for (const char* role : {"Stock", "Procurement Officer"}) {
    SCOPED_TRACE(role);
    // The role's own list holds an entry already stored and a new one; the
    // entries it never saw are kept.
    auto decision = decideGuardedWrite(role, "tavoni:journal", list({e1, e2}), list({e2, e3}));
    // Both are ASSERTs because the replacement is dereferenced below, and reading an empty
    // optional is undefined.
    ASSERT_FALSE(decision.refused());
    ASSERT_TRUE(decision.replacement);
    // Stored [e1, e2] and sent [e2, e3] give [e1, e2, e3]: e2 is not doubled and e1 is not lost.
    // It is this text, not the sent body, that must be written. Parsing both sides keeps spacing
    // and key order out of the comparison.
    EXPECT_EQ(json::parse(*decision.replacement), json::parse(list({e1, e2, e3})));

    // Merging does not loosen the check on the body: text that is not a JSON list is still
    // refused, not treated as an empty list with nothing to add.
    auto malformed = decideGuardedWrite(role, "tavoni:journal", list({e1}), "not json");
    EXPECT_EQ(malformed.status, 400);
  }
}
