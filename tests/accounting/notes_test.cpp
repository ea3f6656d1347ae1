// Credit and debit notes: the four journal layouts in table order, the
// dialog's checks in order, the shared CN/DN counter, and posting through the
// Accounts workspace (the note, its entry and the counter in one batch; a
// role that may not post reads the register; a refusal told, never posted).
#include "accounting/notes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "accounting/notes_view.h"
#include "core/changes.h"
#include "tests/accounting/accounts_page.h"
#include "tests/core/text_checks.h"

namespace {

// The amounts are stored as floating-point numbers; json compares numbers by value, so 1000.0 here
// equals a whole 1000 in the lines under test.
json line(const char* account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

// The settlement line carries net plus tax on one side, and net and tax stand apart on the other:
// 1000 + 160 gives 1160 against 1100 for a customer's credit note. A debit note to the same
// customer swaps the sides. Debit lines come before credit lines in each layout.
TEST(NoteJournalLines, FollowTheTableForEachPartyAndType) {
  struct Case {
    const char *party, *type;
    double net, tax;
    // The account that takes the gross amount is passed in. The customer debit note uses 1020
    // where the credit note uses 1100, which shows that the caller's choice reaches the entry.
    const char* settlement;
    json lines;
  };
  const Case cases[] = {
      {"customer", "CREDIT_NOTE", 1000, 160, "1100",
       json::array({line("4000", 1000, 0), line("2100", 160, 0), line("1100", 0, 1160)})},
      {"customer", "DEBIT_NOTE", 1000, 160, "1020",
       json::array({line("1020", 1160, 0), line("4000", 0, 1000), line("2100", 0, 160)})},
      {"supplier", "CREDIT_NOTE", 500, 0, "2200", json::array({line("2200", 500, 0), line("5000", 0, 500)})},
      {"supplier", "DEBIT_NOTE", 500, 80, "2200",
       json::array({line("5000", 500, 0), line("1150", 80, 0), line("2200", 0, 580)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.party) + " " + c.type);
    // Json arrays compare element by element, so the order and the number of lines count too. With
    // a tax of 0 the supplier credit note must have two lines, not a third one of zero.
    EXPECT_EQ(noteJournalLines(c.party, c.type, c.net, c.tax, c.settlement), c.lines);
  }
  EXPECT_EQ(noteReference("CN-00001", kCreditNote), "CN-00001 credit note");
  EXPECT_EQ(noteReference("DN-00002", kDebitNote), "DN-00002 debit note");
}

TEST(NoteFromForm, ChecksInOrderAndTakesThePartysName) {
  // Ids are stored both as numbers and as text, and names under different keys, while a form sends
  // text: "7" has to find the customer whose id is the number 7.
  json state = {{"customers", json::array({{{"id", 7}, {"name", "Wanjiku"}}, {{"id", "c2"}, {"customerName", "Otieno"}}})},
                {"suppliers", json::array({{{"id", 3}, {"supplierName", ""}}})}};
  struct Case {
    json form;
    const char* refusal;  // empty: accepted
  };
  // Rows with two faults fix the order of the checks: a blank reason together with a net of 0 must
  // report the reason. Supplier "7" is refused because 7 exists among the customers alone, so the
  // party is looked up in the list of the chosen type. A tax of 50 does not rescue a net of 0.
  // Some rows leave tax out, and the accepted one shows that a missing tax is no fault.
  const Case cases[] = {
      {{{"partyType", "customer"}, {"partyId", ""}, {"reason", "Price"}, {"net", "10"}}, "Choose a customer or supplier."},
      {{{"partyType", "customer"}, {"partyId", "99"}, {"reason", "Price"}, {"net", "10"}},
       "Choose a customer or supplier."},
      {{{"partyType", "supplier"}, {"partyId", "7"}, {"reason", "Price"}, {"net", "10"}},
       "Choose a customer or supplier."},
      {{{"partyType", "customer"}, {"partyId", "7"}, {"reason", "  "}, {"net", "0"}}, "Enter the reason for the note."},
      {{{"partyType", "customer"}, {"partyId", "7"}, {"reason", "Price"}, {"net", "0"}, {"tax", "50"}},
       "Enter valid non-negative amounts."},
      {{{"partyType", "customer"}, {"partyId", "7"}, {"reason", "Price"}, {"net", "10"}, {"tax", "-1"}},
       "Enter valid non-negative amounts."},
      {{{"partyType", "customer"}, {"partyId", "7"}, {"reason", "Price"}, {"net", "abc"}},
       "Enter valid non-negative amounts."},
      {{{"partyType", "customer"}, {"partyId", "7"}, {"reason", "Price"}, {"net", "2e9"}},
       "Enter valid non-negative amounts."},
      {{{"partyType", "customer"}, {"partyId", "7"}, {"reason", " Price "}, {"net", "10.005"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form.dump());
    Result<NoteDraft> draft = noteFromForm(kCreditNote, c.form, state);
    // This looks at the first character of the text, so a row must give an empty string and not a
    // null pointer for an accepted form.
    if (*c.refusal) {
      ASSERT_FALSE(draft);
      EXPECT_EQ(draft.error().message, c.refusal);
    } else {
      ASSERT_TRUE(draft);
      EXPECT_EQ(draft->partyName, "Wanjiku");
      EXPECT_EQ(draft->reason, "Price");
      // The form's 10.005 is a half cent and goes up, so the draft already holds whole cents
      // before a journal line is made from it.
      EXPECT_EQ(draft->net, 10.01);
      // The accepted form names no settlement account, so this value is filled in from the party
      // type.
      EXPECT_EQ(draft->settlementAccount, "1100") << "a customer's default";
    }
  }
  using Parties = std::vector<std::pair<std::string, std::string>>;
  // Ids come back as text even where the state holds a number, and the second name is taken from
  // customerName.
  EXPECT_EQ(noteParties(state, "customer"), (Parties{{"7", "Wanjiku"}, {"c2", "Otieno"}}));
  EXPECT_EQ(noteParties(state, "supplier"), (Parties{{"3", "3"}})) << "a party without a name shows its id";
}

TEST(MatchingSuggestions, NewestFirstMatchingWhatIsTypedAtMostTheLimit) {
  std::vector<InvoiceSuggestion> all;
  // This makes 120 invoices with the oldest first, so newest first means reading the list from its
  // end.
  for (int invoice = 1001; invoice <= 1120; ++invoice)
    all.push_back({"INV-" + std::to_string(invoice), "INV-" + std::to_string(invoice) + " · KSh 10"});
  auto found = matchingSuggestions(all, "");
  // An empty search matches all 120, and the limit cuts them to 50: INV-1120 down to INV-1071.
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.front()->reference, "INV-1120");
  // Small letters find the capital INV. The text fits 1010 to 1019, ten invoices, so the limit
  // plays no part and 1019 leads.
  found = matchingSuggestions(all, "inv-101");
  ASSERT_EQ(found.size(), 10u);
  EXPECT_EQ(found.front()->reference, "INV-1019");
  EXPECT_TRUE(matchingSuggestions(all, "9999").empty());
}

struct NotesPageTest : AccountsPageTest {
  // The base set-up goes first, so that the subview and lists set below replace whatever it leaves
  // behind.
  void SetUp() override {
    AccountsPageTest::SetUp();
    accountsScreen().subview = "documents";
    DB()["notes"] = json::array();
    // The angle brackets are there on purpose: the register must escape them, while the stored
    // note keeps the name as typed.
    DB()["customers"] = json::array({{{"id", 7}, {"name", "Wanjiku <Ltd>"}}});
    DB()["suppliers"] = json::array({{{"id", 3}, {"name", "Bidco"}}});
  }
  std::string dialog() { return nativehost::html("modalRoot"); }
  std::string view() { return nativehost::html("view-accounts"); }
  // Opens the dialog before submitting it, as a user would, and gives both actions the same type.
  // A test that wants to look at the open dialog makes the two calls itself.
  void post(const char* type, json form) {
    act("click", "note-open", {{"type", type}});
    act("submit", "note-save", {{"type", type}}, std::move(form));
  }
};

TEST_F(NotesPageTest, AnAccountantPostsNotesFromTheSharedCounterEachInOneBatch) {
  signIn("Accountant");
  // The text "7" must be read as a number: it gives CN-00007, and the counter is written back as
  // the number 8.
  DB()["settings"]["nextNoteNo"] = "7";  // a counter written as text
  DB()["sales"] = json::array({{{"invoice", 1001}, {"kind", "sale"}, {"lineTotal", 500}, {"date", "2027-01-02"}}});
  act("click", "note-open", {{"type", "CREDIT_NOTE"}});
  EXPECT_TRUE(contains(dialog(), "<option value=\"1001\">1001 · KSh 500</option>")) << "sale invoices suggested";
  EXPECT_TRUE(contains(dialog(), "1100 · Accounts receivable"));
  act("submit", "note-save", {{"type", "CREDIT_NOTE"}},
      {{"partyType", "customer"}, {"partyId", "7"}, {"originalReference", "1001"}, {"reason", "Overcharged"},
       {"net", "1000"}, {"tax", "160"}, {"settlementAccount", "1100"}});
  EXPECT_TRUE(contains(dialog(), "CN-00007 posted with a balanced journal."));
  ASSERT_EQ(DB()["notes"].size(), 1u);
  // Both this reference and the one to the journal entry point into the live data. Read them
  // before the next note is posted, since adding to an array can move its elements.
  const json& note = DB()["notes"][0];
  EXPECT_EQ(note["number"], "CN-00007");
  EXPECT_EQ(note["partyName"], "Wanjiku <Ltd>");
  // The form sends net and tax as text, so a gross of 1160 shows that they were added as numbers
  // and not joined.
  EXPECT_EQ(note["gross"], 1160);
  EXPECT_EQ(note["createdBy"], "amina");
  EXPECT_EQ(DB()["settings"]["nextNoteNo"], 8);
  const json& entry = DB()["journal"][0];
  EXPECT_EQ(entry["ref"], "CN-00007 credit note");
  EXPECT_EQ(entry["source"], "note");
  EXPECT_EQ(entry["reason"], "Overcharged");

  ASSERT_EQ(server.syncBatches.size(), 1u) << "one batch";
  std::vector<std::string> sent;
  for (const json& change : server.syncBatches[0]["changes"]) sent.push_back(change["collection"]);
  // Sorting leaves the order within the batch open. The exact comparison still fixes the content:
  // one change for each of the three collections, with settings there for the counter.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"journal", "notes", "settings"}));

  // Answers the message about the first note before the dialog is opened again.
  act("submit", "box-ok", json::object());
  post("DEBIT_NOTE", {{"partyType", "supplier"}, {"partyId", "3"}, {"reason", "Short delivery"}, {"net", "500"},
                      {"tax", "0"}, {"settlementAccount", "2200"}});
  EXPECT_TRUE(contains(dialog(), "DN-00008 posted with a balanced journal.")) << "one counter for both types";
  act("submit", "box-ok", json::object());
  std::string page = view();
  auto newest = page.find("DN-00008"), older = page.find("CN-00007");
  ASSERT_NE(newest, std::string::npos);
  EXPECT_LT(newest, older) << "newest first";
  EXPECT_TRUE(contains(page, "Customer · Wanjiku &lt;Ltd&gt;")) << "party names escaped";
  EXPECT_TRUE(contains(page, "Supplier · Bidco"));
}

TEST_F(NotesPageTest, RefusalsStoreNothingAndAreNeverReportedAsPosted) {
  signIn("Accountant");
  // With no customers the party list has just its placeholder, so the form below is sent with an
  // empty party id.
  DB()["customers"] = json::array();
  act("click", "note-open", {{"type", "CREDIT_NOTE"}});
  EXPECT_TRUE(contains(dialog(), "selected=\"\">No records yet</option>"));
  act("submit", "note-save", {{"type", "CREDIT_NOTE"}},
      {{"partyType", "customer"}, {"partyId", ""}, {"reason", "x"}, {"net", "5"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Choose a customer or supplier.");

  // The dialog is still open after the refusal. A change of party type passes the form as JSON
  // text, and both the party list and the settlement account must follow it.
  dispatchAction("change", "note-party-type", "{}", json({{"partyType", "supplier"}}).dump());
  EXPECT_TRUE(contains(nativehost::html("notePartyField"), "<option value=\"3\" selected=\"\">Bidco</option>"));
  EXPECT_TRUE(contains(nativehost::html("noteSettlementField"), "<option value=\"2200\" selected=\"\">2200 · Accounts payable"))
      << "the settlement resets to the supplier default";

  // The shop server refuses the note, and so the entry that posts it:
  // nothing stays, and the words say so.
  DB()["customers"] = json::array({{{"id", 7}, {"name", "Wanjiku"}}});
  server.refusals["notes"] = "The note number CN-00001 is already another note's.";
  server.refusals["journal"] = "The note this entry posts is not stored.";
  // Posting needs the customer put back above; without one the form's own check would stop the
  // note before the server could refuse it.
  post("CREDIT_NOTE", {{"partyType", "customer"}, {"partyId", "7"}, {"reason", "Price"}, {"net", "10"}, {"tax", "0"},
                       {"settlementAccount", "1100"}});
  EXPECT_TRUE(contains(nativehost::html("dialogError"), "The note number CN-00001 is already another note's."));
  EXPECT_FALSE(contains(dialog(), "posted with a balanced journal"));
  // The local data is checked here, so neither the note nor its entry may linger after the server
  // has said no.
  EXPECT_TRUE(DB()["notes"].empty());
  EXPECT_TRUE(DB()["journal"].empty());
}

TEST_F(NotesPageTest, APaymentAuthorizerReadsTheRegisterWithoutPosting) {
  DB()["notes"] = json::array({{{"number", "CN-00001"}, {"type", "CREDIT_NOTE"}, {"partyType", "customer"},
                                {"partyName", ""}, {"gross", 1160}, {"status", "POSTED"}}});
  // The order matters: the Payment Authorizer comes last and so is still signed in for the click
  // after the loop.
  for (const char* role : {"Admin", "Manager", "Accountant", "Payment Authorizer"}) {
    SCOPED_TRACE(role);
    signIn(role);
    renderDocuments();
    bool posts = std::string(role) != "Payment Authorizer";
    EXPECT_EQ(contains(view(), "+ Credit note"), posts);
    EXPECT_EQ(contains(view(), "+ Debit note"), posts);
    EXPECT_TRUE(contains(view(), "Customer · —"));
    EXPECT_TRUE(contains(view(), "KSh 1,160"));
  }
  // The button is not drawn for this role, so the action is sent directly: the handler has to
  // refuse by itself and not rely on the hidden button.
  act("click", "note-open", {{"type", "CREDIT_NOTE"}});
  EXPECT_TRUE(contains(dialog(), "may not post credit or debit notes"));
  EXPECT_EQ(DB()["notes"].size(), 1u);
}

}  // namespace
