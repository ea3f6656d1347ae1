// The catalogue file on the Stock screen, on the native host against canned
// shop-server answers: export and template downloads, a whole import with
// its confirmation and duplicate review (decisions sent as chosen, the
// catalogue reloaded from the server), and each way an import stops: one
// message, nothing committed, the catalogue as it was.
#include <gtest/gtest.h>

#include "catalogue/product_csv.h"
#include "catalogue/product_import_view.h"
#include "catalogue/stock_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/workspace.h"
#include "platform/host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// The header is row 1, so Tea is row 2 and Soda row 3. Soda has the name of a product already in
// the catalogue, which makes row 3 the natural duplicate.
const char* const kFile = "name,price,stock\nTea,5,3\nSoda,60,1";

// Holds a catalogue of one product, kept as a constant so that a stopped import can be compared
// with it. A test sets the reply of each import step, starts the import with a file, answers the
// dialogs, and then reads the bodies sent to each step.
struct ProductImportViewTest : ::testing::Test {
  FakeShopServer server;
  const json products = json::parse(R"([{"id": 1, "name": "Soda", "price": 50, "stock": 10}])");

  void SetUp() override {
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "juma", "Stock", ""});
    DB()["products"] = products;
    DB()["settings"] = {{"shopName", "Mama's Shop!"}, {"businessType", "restaurant"}};
    DB()["stockLog"] = json::array();
    // Each reply takes 10 ms of the host's clock, so the helpers advance time after every action
    // to let a chain of steps run through.
    server.install(10);
    closeModal();
    registerDialogActions();
    registerWorkspaceActions();
    registerStockActions();
    renderStock();
  }
  void TearDown() override { session() = Session{}; }

  void reply(const std::string& step, int status, const json& body) {
    server.replies["/api/onboarding/import/" + step] = {status, body.dump()};
  }
  // The replies of an import that goes through without a review. A test that needs another outcome
  // calls this first and then replaces one step, since the last reply set for a step is the one
  // used.
  void replyValid() {
    reply("validate", 200, {{"errors", json::array()}, {"canCommit", true}, {"validRecords", 2}, {"batchId", "b1"}});
    reply("duplicates", 200, {{"requiresReview", false}, {"candidates", json::array()}});
    reply("commit", 200, {{"counts", {{"added", 1}, {"updated", 1}}}});
  }
  // The file has to be in place before the click, because the import asks the host for it.
  // Afterwards the import has either stopped with a message or is waiting at the confirmation,
  // unless the replies are slower than the second given here.
  void startImport(const std::string& content = kFile) {
    nativehost::setChosenFile(host::ChosenFile{"catalogue.csv", content});
    dispatchAction("click", "stock-import-products", "{}", "{}");
    nativehost::advance(1000);
  }
  void answer(const char* action, const json& form = json::object()) {
    dispatchAction("submit", action, "{}", form.dump());
    nativehost::advance(1000);
  }
  std::string modal() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
  // The address must end in the step's name, and the parsed bodies come back in the order they
  // were sent.
  std::vector<json> sent(const std::string& step) {
    std::vector<json> bodies;
    for (const host::HttpRequest& request : nativehost::sentRequests())
      if (request.url.ends_with("/api/onboarding/import/" + step)) bodies.push_back(parseJson(request.body));
    return bodies;
  }
};

TEST_F(ProductImportViewTest, ExportAndTemplateAreDownloadedAsCsv) {
  dispatchAction("click", "stock-export-products", "{}", "{}");
  nativehost::runUntilIdle();
  downloadProductTemplate();
  const auto& files = nativehost::downloads();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].fileName, "mama-s-shop--menu-items.csv");
  EXPECT_EQ(files[0].mimeType, "text/csv");
  EXPECT_EQ(files[0].content, productsCsv(products));
  EXPECT_EQ(files[1].fileName, "tavoni-products-template.csv");
  EXPECT_EQ(files[1].content, productTemplateCsv());
}

// Follows a whole import: validate, confirm, check for duplicates, send the decisions, commit,
// then load the catalogue again. The server's list gives Tea the id 21, which is not in the file,
// so the final comparison shows that the products come from the reload and not from the imported
// rows.
TEST_F(ProductImportViewTest, AnImportConfirmsReviewsDuplicatesAndReloadsTheCatalogue) {
  replyValid();
  json candidate = {{"row_number", 3}, {"incoming", {{"name", "Soda"}}},
                    {"existing", {{"name", "Soda"}, {"code", "P00001"}}}, {"match_reason", "Same name"}};
  reply("duplicates", 200, {{"requiresReview", true}, {"candidates", json::array({candidate})},
                            {"savedDecisions", json::array({{{"rowNumber", 3}, {"action", "skip"}}})}});
  reply("decisions", 200, {{"ok", true}});
  json reloaded = json::parse(R"([{"id": 1, "name": "Soda", "stock": 1}, {"id": 21, "name": "Tea", "stock": 3}])");
  server.replies["/api/products"] = {200, json{{"products", reloaded}}.dump()};

  startImport();
  ASSERT_EQ(sent("validate").size(), 1u);
  // Cells go to the server as text, with the row number of the file beside them.
  EXPECT_EQ(sent("validate")[0]["rows"][1], json({{"name", "Soda"}, {"price", "60"}, {"stock", "1"}, {"_row", 3}}));
  EXPECT_TRUE(contains(modal(), "Import catalogue?"));
  EXPECT_TRUE(contains(modal(), "Validation passed for 2 products. The validated rows will be added or updated in this shop."));
  EXPECT_EQ(nativehost::focused(), "boxCancel");

  answer("box-ok");
  EXPECT_TRUE(contains(modal(), "Review possible duplicates"));
  EXPECT_TRUE(contains(modal(), "1 imported row matches an existing catalogue item."));
  EXPECT_TRUE(contains(modal(), "Row 3: Soda"));
  EXPECT_TRUE(contains(modal(), "Same name · Existing: Soda (P00001)"));
  EXPECT_TRUE(contains(modal(), R"(<option value="SKIP" selected="">Skip this row</option>)")) << modal();
  EXPECT_EQ(nativehost::focused(), "importAction0");
  // Nothing may be committed while the review is still open.
  EXPECT_TRUE(sent("commit").empty());

  // The field action-0 belongs to the first candidate. The choice made here differs from the
  // preselected SKIP, so the body below shows that the user's answer is sent, not the saved one.
  answer("box-ok", {{"action-0", "MATCH_EXISTING"}});
  ASSERT_EQ(sent("decisions").size(), 1u);
  EXPECT_EQ(sent("decisions")[0],
            json({{"batchId", "b1"}, {"decisions", {{{"rowNumber", 3}, {"action", "MATCH_EXISTING"}}}}}));
  EXPECT_EQ(sent("commit").size(), 1u);
  EXPECT_TRUE(contains(modal(), "Import complete — 1 added, 1 updated."));
  EXPECT_EQ(DB()["products"], reloaded);
  EXPECT_TRUE(contains(nativehost::html("view-stock"), "Tea (3 in stock)"));
}

TEST_F(ProductImportViewTest, EachStopShowsOneMessageAndCommitsNothing) {
  // One byte over the limit, the smallest file that must be refused.
  std::string tooLarge(kImportFileLimit + 1, 'x');
  json tenErrors = json::array();
  // Ten errors for rows 2 to 11. The message gives the full count of 10 but lists only the first
  // eight, so it ends at row 9.
  for (int row = 2; row < 12; ++row) tenErrors.push_back({{"row_number", row}, {"error_message", "Enter a product name."}});
  struct Case {
    const char* name;
    std::string file;
    std::function<void(ProductImportViewTest&)> arrange;
    std::string message;
  };
  std::vector<Case> cases = {
      {"file too large", tooLarge, [](auto&) {}, "Please keep the catalogue file below 15 MB."},
      {"empty file", "\n\n", [](auto&) {}, "That CSV file looks empty."},
      {"validation errors, the first 8 shown", kFile,
       [&](ProductImportViewTest& t) { t.reply("validate", 200, {{"errors", tenErrors}, {"canCommit", false}}); },
       "Catalogue needs correction before import (10 issues).\n\nRow 2: Enter a product name.\nRow 3: Enter a product "
       "name.\nRow 4: Enter a product name.\nRow 5: Enter a product name.\nRow 6: Enter a product name.\nRow 7: Enter a "
       "product name.\nRow 8: Enter a product name.\nRow 9: Enter a product name."},
      {"validation failed without words", kFile, [](ProductImportViewTest& t) { t.reply("validate", 500, json::object()); },
       "Catalogue validation failed (HTTP 500)"},
      {"nothing to commit", kFile,
       [](ProductImportViewTest& t) { t.reply("validate", 200, {{"errors", json::array()}, {"canCommit", false}}); },
       "The catalogue did not contain any valid rows to import."},
      {"duplicate check refused in the server's words", kFile,
       [](ProductImportViewTest& t) {
         t.replyValid();
         t.reply("duplicates", 404, {{"error", "This shop has no such import batch."}});
       },
       "This shop has no such import batch."},
      {"the server too slow", kFile,
       [](ProductImportViewTest& t) {
         // A reply after 31 seconds comes later than the import is willing to wait, so it stops at
         // the first request, before any confirmation.
         t.replyValid();
         t.server.install(31000);
       },
       "The catalogue request timed out. Please retry the import."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies and delay are set anew for each case, so nothing arranged by an earlier one carries
    // over.
    server.replies.clear();
    server.install(10);
    c.arrange(*this);
    startImport(c.file);
    // Just the refused duplicate check gets as far as the confirmation; the other cases stop
    // before it.
    if (contains(modal(), "Import catalogue?")) answer("box-ok");
    // Longer than the slowest reply, so the timeout has certainly struck by the time the dialog is
    // read.
    nativehost::advance(40000);
    EXPECT_TRUE(contains(modal(), escapeHtml(c.message))) << modal();
    // A confirmation has a Cancel button and a message box has none, which tells the two apart.
    EXPECT_FALSE(contains(modal(), "boxCancel")) << "a message box";
    answer("box-ok");
  }
  // The request log runs through the whole loop, so this one check covers every case.
  EXPECT_TRUE(sent("commit").empty());
  EXPECT_EQ(DB()["products"], products);
}

// Validation has already been sent by the time the question appears, so the proof is that the next
// step, the duplicate check, never starts.
TEST_F(ProductImportViewTest, CancellingTheConfirmationChangesNothing) {
  replyValid();
  startImport();
  ASSERT_TRUE(contains(modal(), "Import catalogue?"));
  answer("box-cancel");
  EXPECT_EQ(modal(), "");
  EXPECT_TRUE(sent("duplicates").empty());
  EXPECT_EQ(DB()["products"], products);
}

}  // namespace
