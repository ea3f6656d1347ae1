// The Assets subview and the registers area: the register as drawn for a
// role that operates it and one that reads it, the registers under the other
// subviews, asset numbers past every one stored, registering (the asset, its
// entry and the counter in one batch; the form's and the role's refusals
// storing nothing), depreciation and disposal through the shop server (and
// nothing without it), and the printed asset journal.
#include "accounting/assets_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "accounting/accounts.h"
#include "accounting/assets.h"
#include "core/changes.h"
#include "core/dates.h"
#include "tests/accounting/accounts_page.h"
#include "tests/core/text_checks.h"

namespace {

// Joins titles and bodies in drawing order, so a test can search both at once and compare
// positions to check the order of rows.
std::string markup(const std::vector<TitledCard>& cards) {
  std::string all;
  for (const auto& card : cards) all += card.title + "\n" + card.card.str() + "\n";
  return all;
}

// An asset 3 months into its 12: 300 of 1200 is depreciated at 100 a month, which leaves 900. The
// angle brackets in the name let the page tests check that it is escaped.
json fridge(const char* id = "a1", const char* status = "ACTIVE") {
  return {{"id", id},
          {"assetNo", "AST-00001"},
          {"name", "Fridge <2 door>"},
          {"category", "Furniture & fittings"},
          {"acquisitionDate", "2027-01-10"},
          {"cost", 1200},
          {"residualValue", 0},
          {"usefulLifeMonths", 12},
          {"assetAccount", "1200"},
          {"creditAccount", "1000"},
          {"accumulatedDepreciation", 300},
          {"status", status}};
}

// Runs the page with the Assets subview open and a scripted shop server, so tests press buttons
// and then read the dialog, the stored data and what was sent.
struct AssetsPageTest : AccountsPageTest {
  void SetUp() override {
    // The base set-up goes first, so the subview and the empty register below are laid over the
    // page it prepares.
    AccountsPageTest::SetUp();
    accountsScreen().subview = "assets";
    DB()["assets"] = json::array();
  }
  // Forms, confirmations and message boxes are all read from this one root, so the text found
  // belongs to whichever was opened last.
  std::string dialog() { return nativehost::html("modalRoot"); }
  // Answers the open confirmation or message box.
  void answerYes() { act("submit", "box-ok", json::object()); }
  // The asset of the shop server's answer to a command, as the server makes it.
  void serverAnswers(const std::string& path, const AssetPosting& posting, const json& extra) {
    // Dereferenced without a check, so the posting given must balance.
    json entry = *journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, "srv-1");
    json reply = extra;
    reply["ok"] = true;
    // The journal entry is added, while the asset is put whole in place of the stored one. The
    // asset's id is fixed, so this reply suits only asset "a1".
    reply["records"] = json::array({{{"collection", "journal"}, {"id", "i:srv-1"}, {"op", "add"}, {"body", entry}},
                                    {{"collection", "assets"}, {"id", "i:a1"}, {"op", "put"}, {"body", posting.asset}}});
    server.replies[path] = {200, reply.dump()};
  }
};

TEST_F(AssetsPageTest, TheRegisterShowsFiguresRowsAndOperationsOnlyToAdminAndAccountant) {
  // The second asset differs in status, number and a later date, so one state covers the badges,
  // the order of rows and the buttons.
  json disposed = fridge("a2", "DISPOSED");
  disposed["assetNo"] = "AST-00002";
  disposed["acquisitionDate"] = "2027-02-01";
  json state = {{"assets", json::array({fridge(), disposed})}, {"settings", json::object()}};

  struct Case {
    const char* role;
    bool operates;
  };
  for (auto c : {Case{"Admin", true}, Case{"Accountant", true}, Case{"Manager", false},
                 Case{"Payment Authorizer", false}}) {
    SCOPED_TRACE(c.role);
    signIn(c.role);
    std::string view = markup(renderAssetsRegistry(state, accountsScreen()));
    // Both assets count in cost, 1200 + 1200, and in depreciation, 300 + 300. Only the active one
    // adds its 900 to the carrying value.
    EXPECT_TRUE(contains(view, "Gross cost</span> <strong>KSh 2,400</strong>"));
    EXPECT_TRUE(contains(view, "Accumulated depreciation</span> <strong>KSh 600</strong>"));
    EXPECT_TRUE(contains(view, "Carrying value</span> <strong>KSh 900</strong>")) << "the disposed asset counts nothing";
    EXPECT_LT(view.find("AST-00002"), view.find("AST-00001")) << "newest acquisition first";
    EXPECT_TRUE(contains(view, "Fridge &lt;2 door&gt;"));
    EXPECT_TRUE(contains(view, "<span class=\"badge badge-green\">ACTIVE</span>"));
    EXPECT_TRUE(contains(view, "<span class=\"badge badge-amber\">DISPOSED</span>"));
    // The journal button stands on both rows for each of these roles, since reading an asset's
    // entries is not limited to those who operate the register.
    EXPECT_EQ(count(view, ">Journal</button>"), 2u);
    EXPECT_EQ(contains(view, "+ Register asset"), c.operates);
    EXPECT_EQ(count(view, ">Depreciate</button>"), c.operates ? 1u : 0u) << "active assets only";
    EXPECT_EQ(count(view, ">Dispose</button>"), c.operates ? 1u : 0u);

    // The action checks the role itself and does not rely on the button being left out.
    act("click", "asset-open", json::object());
    EXPECT_EQ(contains(dialog(), "Only Admin or Accountant can manage assets."), !c.operates);
    // Clears the dialog so that the next role's check does not read this one's text.
    closeModal();
  }
  // A state with no "assets" key draws the empty register instead of failing.
  EXPECT_TRUE(contains(markup(renderAssetsRegistry(json::object(), accountsScreen())), "No assets recorded yet."));
  // A status that is neither ACTIVE nor DISPOSED is still shown, with a yellow badge.
  EXPECT_EQ(assetStatus("PENDING").str(), "<span class=\"badge badge-yellow\">PENDING</span>");
}

TEST_F(AssetsPageTest, TheRegistersStandUnderOtherSubviewsOnly) {
  signIn("Admin");
  // Only loans are given, so the other two registers each show their empty text, which is the
  // count of 2 below.
  json state = {{"loans", json::array({{{"lender", "KCB <Bank>"}, {"principal", 50000},
                                        {"createdAt", "2027-01-02T06:00:00.000Z"}}})}};
  std::string registers = markup(renderAccountingRegisters(state));
  EXPECT_EQ(count(registers, "No records yet."), 2u);
  // With no description the lender serves as the title too, and with no account the loan falls
  // back to 2300. The time is shown three hours ahead of the stored UTC, 06:00 as 09:00.
  EXPECT_TRUE(contains(registers, "<strong>KCB &lt;Bank&gt;</strong> <span>KSh 50,000</span>"
                                  "<div class=\"muted small\">KCB &lt;Bank&gt; · 2300 · 2027-01-02 09:00</div>"));

  // "ledger" shows the registers and "ledgers" does not, so the subview has to match as a whole
  // word.
  for (auto [subview, shown] : {std::pair{"trial", true}, {"ledger", true}, {"assets", false}, {"ledgers", false},
                                {"customers", false}}) {
    SCOPED_TRACE(subview);
    AccountsScreen screen;
    screen.subview = subview;
    EXPECT_EQ(contains(accountsMarkup(state, screen).str(), "Loan register"), shown);
  }
}

TEST_F(AssetsPageTest, AssetNumbersStartPastEveryNumberStored) {
  EXPECT_EQ(nextAssetNo(), "AST-00001");
  loadFreshPage("http://h/?shop=abc");
  // The highest number comes first and there are two assets, so neither the last number nor the
  // count would give the right answer.
  DB()["assets"] = json::array({{{"assetNo", "AST-00007"}}, {{"assetNo", "AST-00003"}}});
  EXPECT_EQ(nextAssetNo(), "AST-00008");
  // Asking for a number also takes it: 8 was handed out, so the counter now points to 9.
  EXPECT_EQ(DB()["settings"]["nextAssetNo"], 9);
}

TEST_F(AssetsPageTest, AnAccountantRegistersAnAssetWithItsEntryInOneBatch) {
  signIn("Accountant");
  act("click", "asset-open", json::object());
  EXPECT_TRUE(contains(dialog(), "Register asset"));
  EXPECT_TRUE(contains(dialog(), "<option value=\"1030\">1030 · Petty cash</option>"));
  act("submit", "asset-save", json::object(),
      {{"name", "Laptop"}, {"category", "Computer equipment"}, {"acquisitionDate", "2027-01-10"}, {"cost", "90000"},
       {"residualValue", "0"}, {"usefulLifeMonths", "36"}, {"assetAccount", "1200"}, {"creditAccount", "1020"}});
  EXPECT_TRUE(contains(dialog(), "AST-00001 saved and posted."));
  // ASSERT stops the test here, because the lines below index the first asset and entry.
  ASSERT_EQ(DB()["assets"].size(), 1u);
  ASSERT_EQ(DB()["journal"].size(), 1u);
  const json& asset = DB()["assets"][0];
  const json& entry = DB()["journal"][0];
  EXPECT_EQ(asset["assetNo"], "AST-00001");
  EXPECT_EQ(asset["createdBy"], "amina");
  EXPECT_EQ(entry["ref"], "AST-00001 acquisition");
  // This id links the entry to its asset. It lies directly on the entry, as does the event,
  // although the posting carried both as metadata.
  EXPECT_EQ(entry["assetId"], asset["id"]);
  EXPECT_EQ(entry["event"], "ASSET_ACQUISITION");

  ASSERT_EQ(server.syncBatches.size(), 1u) << "one batch";
  // Keeps the collection and the first two characters of the id, since the rest of a new record's
  // id is not known beforehand.
  std::vector<std::string> sent;
  for (const json& change : server.syncBatches[0]["changes"])
    sent.push_back(change["collection"].get<std::string>() + " " + change["id"].get<std::string>().substr(0, 2));
  // Sorted because the test asks what the batch holds, not in which order.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"assets i:", "journal i:", "settings m:"}))
      << "the asset, its entry and the moved counter";
  // Compared as parsed JSON, so the spacing of the stored text does not matter.
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:assets"}]), DB()["assets"]);
  // The page behind the dialog was redrawn with the new asset, without a reload.
  EXPECT_TRUE(contains(nativehost::html("view-accounts"), "Laptop"));
}

TEST_F(AssetsPageTest, ARefusedFormOrRoleStoresNothing) {
  signIn("Admin");
  act("click", "asset-open", json::object());
  // The residual value of 150 is above the cost of 100. The refusal appears inside the open form,
  // not in a message box that would replace it.
  act("submit", "asset-save", json::object(), {{"name", "Till"}, {"cost", "100"}, {"residualValue", "150"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Enter a valid asset name, cost, and residual value.");
  EXPECT_TRUE(modalOpen()) << "what was typed stays";

  // The role changes while the form is still open, so the refusal must come from the save itself.
  signIn("Manager");
  act("submit", "asset-save", json::object(), {{"name", "Till"}, {"cost", "100"}});
  EXPECT_EQ(nativehost::html("dialogError"), "Only Admin or Accountant can manage assets.");
  // There is no asset "a1" here, yet the answer is about the role: the role is checked before the
  // asset is looked up.
  act("click", "asset-depreciate", {{"asset", "a1"}});
  EXPECT_TRUE(contains(dialog(), "Only Admin or Accountant can depreciate assets."));
  act("click", "asset-dispose-open", {{"asset", "a1"}});
  EXPECT_TRUE(contains(dialog(), "Only Admin or Accountant can dispose of assets."));

  EXPECT_TRUE(DB()["assets"].empty());
  EXPECT_TRUE(DB()["journal"].empty());
  EXPECT_TRUE(server.syncBatches.empty());
  // Comes last because the call itself takes a number. Getting 1 shows that the refused saves left
  // the counter where it was.
  EXPECT_EQ(nextAssetNo(), "AST-00001") << "no number was taken";
}

TEST_F(AssetsPageTest, DepreciationIsPostedByTheShopServerAndNothingWithoutIt) {
  signIn("Accountant");
  DB()["assets"] = json::array({fridge()});
  // Made from the same asset as the stored one: 300 + 100 = 400 accumulated, which is the figure
  // expected after the reply is applied.
  auto posting = assetDepreciation(fridge(), "2027-01-31T09:00:00.000Z");
  serverAnswers("/api/assets/a1/depreciate", *posting, {{"amount", 100}});

  // The reply is already in place, so the missing connection alone makes the first attempt fail.
  server.reachable = false;
  act("click", "asset-depreciate", {{"asset", "a1"}});
  EXPECT_TRUE(contains(dialog(), "Post one month of straight-line depreciation for Fridge &lt;2 door&gt;?"));
  answerYes();
  EXPECT_TRUE(contains(dialog(), "Posting needs a connection to the shop server."));
  EXPECT_TRUE(DB()["journal"].empty());
  // Nothing is posted locally in advance, so a failed attempt leaves no change to undo.
  EXPECT_EQ(DB()["assets"][0]["accumulatedDepreciation"], 300);

  server.reachable = true;
  // The failed attempt is not queued: the user presses again and confirms again.
  act("click", "asset-depreciate", {{"asset", "a1"}});
  answerYes();
  EXPECT_TRUE(contains(dialog(), "Depreciation posted: KSh 100"));
  ASSERT_EQ(DB()["journal"].size(), 1u);
  EXPECT_EQ(DB()["journal"][0]["event"], "ASSET_DEPRECIATION");
  // The server's asset has replaced the local one, 300 becoming 400.
  EXPECT_EQ(DB()["assets"][0]["accumulatedDepreciation"], 400);
  EXPECT_FALSE(hasUnsentChanges()) << "the server's records are not sent back";

  act("click", "asset-depreciate", {{"asset", "missing"}});
  EXPECT_TRUE(contains(dialog(), "Asset not found."));
}

TEST_F(AssetsPageTest, DisposalShowsTheCarryingValueAndIsPostedByTheShopServer) {
  signIn("Admin");
  DB()["assets"] = json::array({fridge()});
  act("click", "asset-dispose-open", {{"asset", "a1"}});
  EXPECT_TRUE(contains(dialog(), "Dispose asset · AST-00001"));
  EXPECT_TRUE(contains(dialog(), "Carrying value: KSh 900."));
  EXPECT_TRUE(contains(dialog(), "value=\"AST-00001 disposal\""));

  // Used twice, to make the server's reply and as the submitted form, so that both describe the
  // same disposal.
  json form = {{"disposalDate", "2027-03-01"}, {"proceeds", "1000"}, {"settlementAccount", "1010"}, {"reference", ""}};
  auto posting = assetDisposal(fridge(), *disposalFromForm(form, fridge(), "2027-03-01"));
  // 1000 of proceeds less the 900 carrying value gives the gain of 100.
  serverAnswers("/api/assets/a1/dispose", *posting, {{"gainLoss", 100}});
  // Submitting only opens the confirmation. The command goes to the server once that is answered.
  act("submit", "asset-dispose-save", {{"asset", "a1"}}, form);
  EXPECT_TRUE(contains(dialog(), "Post disposal of AST-00001?"));
  answerYes();
  EXPECT_TRUE(contains(dialog(), "AST-00001 disposed and posted."));
  EXPECT_EQ(DB()["assets"][0]["status"], "DISPOSED");
  EXPECT_EQ(DB()["journal"][0]["gainLoss"], 100);
  // An Admin may dispose of assets, so the button is gone because no active asset is left.
  EXPECT_FALSE(contains(nativehost::html("view-accounts"), ">Dispose</button>"));
}

TEST_F(AssetsPageTest, TheAssetJournalListsEveryLineOfTheAssetsEntries) {
  signIn("Manager");
  json asset = fridge();
  json acquisition = {{"date", "2027-01-10T00:00:00.000Z"}, {"ref", "AST-00001 acquisition"},
                      {"event", "ASSET_ACQUISITION"}, {"assetId", "a1"},
                      {"lines", json::array({{{"account", "1200"}, {"debit", 1200}, {"credit", 0}},
                                             {{"account", "1000"}, {"debit", 0}, {"credit", 1200}}})}};
  json state = {{"assets", json::array({asset})}, {"journal", json::array({acquisition})},
                {"settings", {{"shopName", "Duka & Sons"}}}};
  // Draws from the state passed in, while the button further down works on the stored data. That
  // is why the asset is put into DB() before the click.
  std::string document = assetJournalDocument(state, asset);
  EXPECT_TRUE(contains(document, "<title>Asset journal AST-00001</title>"));
  EXPECT_TRUE(contains(document, "<h1>Duka &amp; Sons</h1><h2>Asset accounting trail · AST-00001</h2>"));
  EXPECT_TRUE(contains(document, "Asset: Fridge &lt;2 door&gt; · Status: ACTIVE · Cost: KSh 1,200 · Accumulated "
                                 "depreciation: KSh 300"));
  // The account is shown by its name, not its code, and the side without an amount stays blank
  // instead of showing KSh 0.
  EXPECT_TRUE(contains(document, "<td>2027-01-10</td><td>AST-00001 acquisition</td><td>ASSET_ACQUISITION</td>"
                                 "<td>Property, plant and equipment</td><td class=\"amount\">KSh 1,200</td>"
                                 "<td class=\"amount\"></td>"));
  // One row for each line, not for each entry: the single acquisition has a debit and a credit
  // line.
  EXPECT_EQ(count(document, "<tr><td>"), 2u);
  state["journal"] = json::array();
  EXPECT_TRUE(contains(assetJournalDocument(state, asset), "No journal entries linked to this asset yet."));

  DB()["assets"] = json::array({asset});
  act("click", "asset-journal", {{"asset", "a1"}});
  // ASSERT guards the index below. A Manager, who cannot operate the register, can still print the
  // journal.
  ASSERT_EQ(nativehost::printedDocuments().size(), 1u);
  EXPECT_TRUE(contains(nativehost::printedDocuments()[0], "Asset journal AST-00001"));
  act("click", "asset-journal", {{"asset", "nope"}});
  EXPECT_TRUE(contains(dialog(), "Asset not found."));
}

}  // namespace
