// The Cashbooks subview: the figures and movement rows as drawn, paging,
// who is offered the dialog, and the dialog's save: an entry stored as its
// record and its journal entry, the form's and the role's refusals, and a
// refusal by the shop server that leaves nothing listed.
#include <gtest/gtest.h>

#include "accounting/cashbooks_view.h"
#include "core/dates.h"
#include "tests/accounting/accounts_page.h"
#include "tests/core/text_checks.h"

namespace {

std::string markup(const json& state, const AccountsScreen& screen = {}) {
  std::string all;
  for (const auto& card : renderCashbooks(state, screen)) all += card.title + "\n" + card.card.str() + "\n";
  return all;
}

json line(const char* account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

TEST(CashbooksView, ShowsTheFourBooksAndEachMovementWithItsBadge) {
  nativehost::reset();
  session() = Session{"token-1", "amina", "Admin", ""};
  std::string empty = markup(json::object());
  EXPECT_TRUE(contains(empty, "No cashbook entries yet."));
  for (const char* name : {"Cash on hand", "M-Pesa wallet", "Bank account", "Petty cash"})
    EXPECT_TRUE(contains(empty, std::string("<span class=\"muted small\">") + name + "</span> <strong>KSh 0</strong>"))
        << name;

  // 23:30 UTC is the next day in Nairobi.
  json state = {{"settings", {{"currency", "KES"}}},
                {"journal", json::array({{{"date", "2027-01-05T23:30:00.000Z"}, {"ref", "PC <1>"},
                                          {"description", "Cleaning"},
                                          {"lines", json::array({line("5400", 500, 0), line("1030", 0, 500)})}},
                                         {{"date", "2027-01-06T08:00:00.000Z"}, {"ref", "Invoice #1001"},
                                          {"lines", json::array({line("1010", 1234.5, 0), line("4000", 0, 1234.5)})}}})}};
  std::string view = markup(state);
  EXPECT_FALSE(contains(view, "No cashbook entries yet."));
  EXPECT_TRUE(contains(view, "Petty cash</span> <strong>KES -500</strong>"));
  EXPECT_TRUE(contains(view, "<strong>Petty cash · PC &lt;1&gt;</strong><div class=\"muted small\">2027-01-06 · "
                             "Cleaning · KES 500</div></div><span class=\"badge badge-amber\">OUT</span>"));
  EXPECT_TRUE(contains(view, "<strong>M-Pesa wallet · Invoice #1001</strong><div class=\"muted small\">2027-01-06 · "
                             "KES 1,234.5</div></div><span class=\"badge badge-green\">IN</span>"))
      << "a sale has no description, and none is shown";
  EXPECT_LT(view.find("Invoice #1001"), view.find("PC &lt;1&gt;")) << "newest first";
  EXPECT_FALSE(contains(view, "Show more"));
  session() = Session{};
}

TEST(CashbooksView, ShowsAHundredMovementsAndMoreOnRequest) {
  nativehost::reset();
  json journal = json::array();
  for (int i = 0; i < 150; ++i)
    journal.push_back({{"date", "2027-01-05T09:00:00.000Z"}, {"ref", "R" + std::to_string(i) + "#"},
                       {"lines", json::array({line("1000", 1, 0), line("4000", 0, 1)})}});
  AccountsScreen screen;
  std::string view = markup({{"journal", journal}}, screen);
  EXPECT_EQ(count(view, "class=\"movement-row\""), 100u);
  EXPECT_TRUE(contains(view, "data-action=\"cashbooks-more\">Show more</button>"));
  screen.cashbookMovementsShown += kCashbookPage;
  view = markup({{"journal", journal}}, screen);
  EXPECT_EQ(count(view, "class=\"movement-row\""), 150u);
  EXPECT_FALSE(contains(view, "Show more"));
}

struct CashbookActionsTest : AccountsPageTest {
  void SetUp() override {
    AccountsPageTest::SetUp();
    accountsScreen().subview = "cashbooks";
    DB()["cashbooks"] = json::array();
  }
  static json pettyCashOut(const char* amount = "500") {
    return {{"book", "1030"}, {"direction", "OUT"}, {"amount", amount}, {"offset", "5400"}, {"reference", "PC-1"},
            {"description", "Cleaning"}};
  }
};

TEST_F(CashbookActionsTest, OnlyRolesWritingCashbooksAndJournalAreOfferedTheDialog) {
  struct Case { const char* role; bool offered; };
  for (auto c : {Case{"Admin", true}, Case{"Manager", true}, Case{"Accountant", true},
                 Case{"Payment Authorizer", false}, Case{"Stock", false}}) {
    SCOPED_TRACE(c.role);
    signIn(c.role);
    EXPECT_EQ(contains(markup(DB()), "+ New entry"), c.offered);
    act("click", "cashbook-entry-open", json::object());
    std::string dialog = nativehost::html("modalRoot");
    EXPECT_EQ(contains(dialog, "New cashbook entry"), c.offered);
    EXPECT_EQ(contains(dialog, std::string("Your role (") + c.role + ") may not post cashbook entries."), !c.offered);
    closeModal();
  }
  // A submit that skips the dialog is refused just the same, and nothing is written.
  signIn("Payment Authorizer");
  act("submit", "cashbook-entry-save", json::object(), pettyCashOut());
  EXPECT_EQ(nativehost::html("dialogError"), "Your role (Payment Authorizer) may not post cashbook entries.");
  EXPECT_TRUE(DB()["cashbooks"].empty());
  EXPECT_TRUE(DB()["journal"].empty());
  EXPECT_TRUE(server.syncBatches.empty());
}

TEST_F(CashbookActionsTest, AnAccountantsEntryIsStoredOnceAsRecordAndJournalEntry) {
  signIn("Accountant");
  act("click", "cashbook-entry-open", json::object());
  std::string dialog = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(dialog, "<option value=\"1000\">1000 - Cash on hand</option>"));
  EXPECT_FALSE(contains(dialog, "1030 - Petty cash"));
  EXPECT_TRUE(contains(dialog, "<option value=\"OUT\">Money out</option>"));

  std::string submittedAt = nowIso();
  act("submit", "cashbook-entry-save", json::object(), pettyCashOut());
  ASSERT_EQ(DB()["cashbooks"].size(), 1u);
  ASSERT_EQ(DB()["journal"].size(), 1u);
  const json& record = DB()["cashbooks"][0];
  const json& posted = DB()["journal"][0];
  EXPECT_EQ(record["bookName"], "Petty cash");
  EXPECT_EQ(record["date"], submittedAt) << "dated at the moment of posting";
  EXPECT_EQ(posted["date"], record["date"]);
  EXPECT_EQ(posted["ref"], "PC-1");
  EXPECT_EQ(posted["lines"], json::array({line("5400", 500, 0), line("1030", 0, 500)}));
  EXPECT_EQ(posted["cashbookId"], record["id"]);
  EXPECT_EQ(posted["cashbookCode"], "1030");
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:cashbooks"}]), DB()["cashbooks"]);
  EXPECT_EQ(parseJson(server.kv[{"abc", "tavoni:journal"}]), DB()["journal"]);

  EXPECT_FALSE(modalOpen());
  std::string view = nativehost::html("view-accounts");
  EXPECT_TRUE(contains(view, "Petty cash</span> <strong>KSh -500</strong>"));
  EXPECT_EQ(count(view, "Petty cash · PC-1"), 1u) << "listed once, from the journal";
}

TEST_F(CashbookActionsTest, AnAmountThatIsNotAboveZeroKeepsTheDialogAndWritesNothing) {
  signIn("Admin");
  act("click", "cashbook-entry-open", json::object());
  act("submit", "cashbook-entry-save", json::object(), pettyCashOut(""));
  EXPECT_EQ(nativehost::html("dialogError"), "Enter an amount.");
  EXPECT_TRUE(modalOpen());
  EXPECT_TRUE(DB()["cashbooks"].empty());
  EXPECT_TRUE(server.syncBatches.empty());
}

TEST_F(CashbookActionsTest, AnEntryTheServerRefusesIsShownInWordsAndNotListed) {
  signIn("Manager");
  nativehost::setHttpHandler(
      [this](const host::HttpRequest& request) {
        if (request.method != "POST" || !request.url.starts_with("/api/sync")) return server.answer(request);
        json batch = parseJson(request.body), results = json::array();
        for (const json& change : batch["changes"])
          results.push_back({{"collection", change["collection"]}, {"id", change["id"]}, {"status", "refused"},
                             {"reason", "This shop's books are closed."}});
        return host::HttpResponse{200, json{{"ok", true}, {"results", results}}.dump()};
      },
      10);
  renderAccounts();
  act("click", "cashbook-entry-open", json::object());
  act("submit", "cashbook-entry-save", json::object(), pettyCashOut());
  EXPECT_EQ(nativehost::html("dialogError"), "Not saved (cashbooks): This shop's books are closed.");
  EXPECT_TRUE(modalOpen()) << "what was typed stays";
  EXPECT_TRUE(DB()["cashbooks"].empty());
  EXPECT_TRUE(DB()["journal"].empty()) << "the entry of a refused record is never posted";
  EXPECT_FALSE(contains(nativehost::html("view-accounts"), "PC-1"));
}

}  // namespace
