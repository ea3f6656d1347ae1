// tests/server/notes_test.cpp: credit and debit notes against the real
// binary. An Accountant's note, its journal entry and the moved counter land
// together; a Payment Authorizer's note is refused; a stored note is never
// changed or removed, Admin included; a note with net 0, a gross that
// disagrees or a number already used is refused, and the entry posting it
// with it.
#include <gtest/gtest.h>

#include "tests/server/selling_shop.h"

namespace {

// Runs notes through /api/sync as batches of changes and checks two things: the status list that
// comes back and what the collections hold afterwards. The static builders make the JSON for a
// note, its journal entry and a change, and statuses() sends the batch and flattens the reply.
// Both tests start from postTheFirstNote(), so note n-1, entry j-1 and counter 2 are the baseline
// that later refusals must leave as it was.
class NoteRecords : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"books", "Accountant"}, {"payer", "Payment Authorizer"}});
    start();
  }

  // Gross is computed from net and tax, so a built note agrees with itself: 1000 + 160 = 1160. A
  // test that wants a disagreement has to overwrite gross afterwards.
  static json note(const char* id, const char* number, double net = 1000, double tax = 160) {
    return {{"id", id},          {"number", number},  {"type", "CREDIT_NOTE"},   {"partyType", "customer"},
            {"partyId", "7"},    {"partyName", "Wanjiku"}, {"originalReference", "INV-1001"},
            {"reason", "Overcharged"}, {"net", net}, {"tax", tax}, {"gross", net + tax},
            {"settlementAccount", "1100"}, {"status", "POSTED"}, {"createdAt", "2025-06-01T08:00:00.000Z"},
            {"createdBy", "books"}};
  }
  // The amounts are fixed to suit a note with the default figures: debits of 1000 and 160 balance
  // the credit of 1160.
  static json entry(const char* id, const char* ref, const char* noteId) {
    return {{"id", id},
            {"noteId", noteId},
            {"date", "2025-06-01T08:00:00.000Z"},
            {"ref", ref},
            {"source", "note"},
            {"lines", json::array({{{"account", "4000"}, {"debit", 1000}, {"credit", 0}},
                                   {{"account", "2100"}, {"debit", 160}, {"credit", 0}},
                                   {{"account", "1100"}, {"debit", 0}, {"credit", 1160}}})}};
  }
  static json change(const char* collection, const char* op, const json& body, const std::string& id) {
    json made = {{"collection", collection}, {"id", id}, {"op", op}, {"base_version", 1}};
    // A delete passes nullptr, which becomes a null json, so the change goes out without a body
    // key.
    if (!body.is_null()) made["body"] = body;
    return made;
  }
  // A failed request comes back as a one-item list such as "http 403" or "no answer", so a
  // comparison with the expected statuses fails and shows the cause.
  std::vector<std::string> statuses(const std::string& who, const std::string& key, const std::vector<json>& changes) {
    auto answer = post("/api/sync", who, {{"shop", "duka"}, {"idempotency_key", key}, {"changes", json(changes)}});
    std::vector<std::string> found;
    if (!answer || answer->status != 200) {
      found.push_back(answer ? "http " + std::to_string(answer->status) : "no answer");
      return found;
    }
    for (const json& result : bodyOf(answer).value("results", json::array())) found.push_back(result.value("status", ""));
    return found;
  }
  void postTheFirstNote() {
    ASSERT_EQ(statuses("Accountant", "note-1",
                       {change("notes", "add", note("n-1", "CN-00001"), "i:n-1"),
                        change("journal", "add", entry("j-1", "CN-00001 credit note", "n-1"), "i:j-1"),
                        change("settings", "put", 2, "m:nextNoteNo")}),
              (std::vector<std::string>{"applied", "applied", "applied"}));
  }
};

TEST_F(NoteRecords, AnAccountantsNoteReachesNotesJournalAndCounter) {
  postTheFirstNote();
  EXPECT_EQ(collection("tavoni:notes").first, json::array({note("n-1", "CN-00001")}));
  json journal = collection("tavoni:journal").first;
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["ref"], "CN-00001 credit note");
  EXPECT_EQ(collection("tavoni:settings").first["nextNoteNo"], 2);

  // The refusal may arrive as an HTTP status or as a status for the change; the test rules out
  // "applied" and then counts the stored notes.
  EXPECT_NE(statuses("Payment Authorizer", "payer-note", {change("notes", "add", note("n-2", "CN-00002"), "i:n-2")}),
            std::vector<std::string>{"applied"});
  EXPECT_EQ(collection("tavoni:notes").first.size(), 1u) << "a Payment Authorizer only reads notes";
}

TEST_F(NoteRecords, StoredNotesStandAndBadNotesAreRefused) {
  postTheFirstNote();
  json edited = note("n-1", "CN-00001");
  edited["reason"] = "Changed my mind";
  for (const char* who : {"Accountant", "Admin"}) {
    SCOPED_TRACE(who);
    // The role is part of the idempotency key, so the two batches go out under different keys.
    EXPECT_EQ(statuses(who, std::string("edit-") + who,
                       {change("notes", "put", edited, "i:n-1"), change("notes", "delete", nullptr, "i:n-1")}),
              (std::vector<std::string>{"refused", "refused"}));
  }

  // 1200 against 1000 + 160 = 1160; the other fields stay valid, so the gross alone is wrong.
  json disagreeing = note("n-3", "CN-00003");
  disagreeing["gross"] = 1200;
  json unposted = note("n-4", "CN-00004");
  unposted["status"] = "DRAFT";
  // Each note breaks one rule. The first has gross 0 + 50 = 50, which agrees, so its net of 0 is
  // at fault; n-5 has a fresh id but the number of n-1. The entry j-5 names n-5 and has to fall
  // with it.
  EXPECT_EQ(statuses("Accountant", "bad-notes",
                     {change("notes", "add", note("n-2", "CN-00002", 0, 50), "i:n-2"),
                      change("notes", "add", disagreeing, "i:n-3"), change("notes", "add", unposted, "i:n-4"),
                      change("notes", "add", note("n-5", "CN-00001"), "i:n-5"),
                      change("journal", "add", entry("j-5", "CN-00001 credit note", "n-5"), "i:j-5")}),
            (std::vector<std::string>{"refused", "refused", "refused", "refused", "refused"}))
      << "net 0, gross other than net + tax, not POSTED, a number already used, and the refused note's entry";
  EXPECT_EQ(collection("tavoni:notes").first, json::array({note("n-1", "CN-00001")}));
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
}

}  // namespace
