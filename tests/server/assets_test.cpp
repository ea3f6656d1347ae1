// tests/server/assets_test.cpp: fixed assets against the real binary. An
// Accountant registers an asset (the asset and its acquisition entry in one
// batch, as the page sends them), the server depreciates it and disposes of
// it, holding three entries that carry the asset's id; a repeated key
// answers the first result. A disposed asset is final: a depreciation from a
// second device posts nothing, and no role changes or removes it; a Payment
// Authorizer changes no asset and posts nothing.
#include <gtest/gtest.h>

#include "accounting/accounts.h"
#include "accounting/assets.h"
#include "tests/server/selling_shop.h"

namespace {

// The fixture brings up one shop with three more users and offers the steps the tests are built
// from. Registration goes through /api/sync as generic changes, while depreciation and disposal
// are commands under /api/assets. Tests judge the outcome by reading the stored collections back,
// so a refusal counts when the data is unchanged too.
class Assets : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"books", "Accountant"}, {"manager", "Manager"}, {"approver", "Payment Authorizer"}});
    start();
  }

  // The asset and its acquisition entry as the page makes them.
  AssetPosting acquisition() {
    // Cost 1200, residual value 0 and 12 months give (1200 - 0) / 12 = 100 a month, the amount the
    // tests expect. The asset account is also "1200", so that string names an account in one place
    // and the cost in another.
    json form = {{"name", "Display fridge"}, {"category", "Furniture & fittings"}, {"acquisitionDate", "2027-01-10"},
                 {"cost", "1200"}, {"residualValue", "0"}, {"usefulLifeMonths", "12"}, {"assetAccount", "1200"},
                 {"creditAccount", "1020"}};
    return assetAcquisition(*assetFromForm(form, "2027-01-10"), "a1", "AST-00001", "books");
  }

  // Builds one entry for a sync batch. A base of 0 leaves base_version out and a null body leaves
  // body out, so an add carries just its body and a delete just the version it was based on.
  json change(const char* collection, const char* op, const json& body, const std::string& id, std::int64_t base = 0) {
    json made = {{"collection", collection}, {"id", id}, {"op", op}};
    if (base) made["base_version"] = base;
    if (!body.is_null()) made["body"] = body;
    return made;
  }

  // Sends the changes as one batch and gives back a status per result. A missing answer yields an
  // empty list, so the caller's comparison fails instead of reading through a null result.
  std::vector<std::string> statuses(const std::string& who, const std::string& key, const std::vector<json>& changes) {
    auto answer = post("/api/sync", who, {{"shop", "duka"}, {"idempotency_key", key}, {"changes", json(changes)}});
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    std::vector<std::string> found;
    if (!answer) return found;
    for (const json& result : bodyOf(answer).value("results", json::array())) found.push_back(result.value("status", ""));
    return found;
  }

  // The sync ids are "i:a1" and "i:je-1", while the asset's own id, the one the commands put in
  // their path, is "a1". A failed ASSERT here leaves this helper but not the test that called it.
  void registerTheAsset() {
    AssetPosting posting = acquisition();
    json entry = *journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, "je-1");
    ASSERT_EQ(statuses("Accountant", "register", {change("assets", "add", posting.asset, "i:a1"),
                                                  change("journal", "add", entry, "i:je-1")}),
              (std::vector<std::string>{"applied", "applied"}));
  }

  // Takes the values by copy, because the shop and the key are written into them and the shared
  // disposal must stay as it is.
  httplib::Result command(const std::string& who, const std::string& what, const std::string& key,
                          json values = json::object(), const std::string& asset = "a1") {
    values["shop"] = "duka";
    values["idempotency_key"] = key;
    return post("/api/assets/" + asset + "/" + what, who, values);
  }

  const json disposal = {{"disposalDate", "2027-03-01"}, {"proceeds", 1000}, {"settlementAccount", "1010"},
                         {"reference", "Sold to Juma"}};

  // Returns a copy, so a test can keep it and compare it with a later read. at(0) throws on an
  // empty list, which fails the test.
  json storedAsset() { return collection("tavoni:assets").first.at(0); }
};

TEST_F(Assets, AnAccountantRegistersDepreciatesAndDisposesOfAnAsset) {
  registerTheAsset();
  auto depreciated = command("Accountant", "depreciate", "dep-1");
  ASSERT_TRUE(depreciated && depreciated->status == 200) << (depreciated ? depreciated->body : "no answer");
  json reply = bodyOf(depreciated);
  EXPECT_EQ(reply["amount"], 100);
  // Checked before records[1] is read; the second record is the asset with its new total.
  ASSERT_EQ(reply["records"].size(), 2u);
  EXPECT_EQ(reply["records"][1]["body"]["accumulatedDepreciation"], 100);
  EXPECT_EQ(storedAsset()["accumulatedDepreciation"], 100);

  // Were the repeat posted again, the total would be 200.
  auto repeated = command("Accountant", "depreciate", "dep-1");
  ASSERT_TRUE(repeated && repeated->status == 200);
  EXPECT_EQ(bodyOf(repeated), reply) << "a repeated key answers the first result";
  EXPECT_EQ(storedAsset()["accumulatedDepreciation"], 100) << "and posts nothing again";

  auto disposed = command("Accountant", "dispose", "disp-1", disposal);
  ASSERT_TRUE(disposed && disposed->status == 200) << (disposed ? disposed->body : "no answer");
  // The book value is 1200 - 100 = 1100, and proceeds of 1000 leave a loss of 100.
  EXPECT_EQ(bodyOf(disposed)["gainLoss"], -100);

  json journal = collection("tavoni:journal").first;
  ASSERT_EQ(journal.size(), 3u);
  std::vector<std::string> events;
  for (const json& entry : journal) {
    EXPECT_EQ(entry["assetId"], "a1");
    EXPECT_EQ(entry["source"], "asset");
    events.push_back(entry["event"]);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"ASSET_ACQUISITION", "ASSET_DEPRECIATION", "ASSET_DISPOSAL"}));
  EXPECT_EQ(journal[2]["ref"], "Sold to Juma");
  EXPECT_EQ(journal[2]["date"], "2027-03-01T00:00:00.000Z");
  // The entry balances: debits of 1000 proceeds, 100 accumulated depreciation and 100 loss equal
  // the credit of 1200 that takes the cost off the books.
  EXPECT_EQ(journal[2]["lines"], json::parse(R"([{"account":"1010","debit":1000,"credit":0},
    {"account":"1210","debit":100,"credit":0},{"account":"1200","debit":0,"credit":1200},
    {"account":"5410","debit":100,"credit":0}])"));
  json asset = storedAsset();
  EXPECT_EQ(asset["status"], "DISPOSED");
  EXPECT_EQ(asset["disposalProceeds"], 1000);
  EXPECT_EQ(asset["disposalGainLoss"], -100);
  EXPECT_EQ(asset["disposalAccount"], "1010");

  // The key and the command are those of the disposal above but the values differ, so the first
  // result is not repeated.
  auto reused = command("Accountant", "dispose", "disp-1", {{"proceeds", 5}});
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 409) << "another posting under a used key";
}

TEST_F(Assets, ADisposedAssetIsFinal) {
  registerTheAsset();
  ASSERT_EQ(command("Admin", "dispose", "disp-1", disposal)->status, 200);
  json disposedAsset = storedAsset();

  // A second device that still holds the asset as ACTIVE.
  auto late = command("Accountant", "depreciate", "dep-late");
  ASSERT_TRUE(late);
  // The command sends just the shop and the key, so it is the stored status that decides, not what
  // the device believed.
  EXPECT_EQ(late->status, 409);
  EXPECT_EQ(bodyOf(late)["error"], "Only an active asset is depreciated.");
  EXPECT_EQ(command("Admin", "dispose", "disp-2", disposal)->status, 409);
  // The two entries are the acquisition and the one disposal that went through.
  EXPECT_EQ(collection("tavoni:journal").first.size(), 2u) << "nothing posted";

  json revived = disposedAsset;
  revived["status"] = "ACTIVE";
  // Gives each role its own key, k1 to k3, so no role is answered with the result of the one
  // before.
  int batch = 0;
  for (const char* role : {"Admin", "Manager", "Accountant"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(statuses(role, "k" + std::to_string(++batch), {change("assets", "put", revived, "i:a1", 2),
                                                            change("assets", "delete", nullptr, "i:a1", 2)}),
              (std::vector<std::string>{"refused", "refused"}));
    // The whole-collection protocol: a changed list, then an empty one.
    for (const json& list : {json::array({revived}), json::array()})
      client().Put("/api/kv?shop=duka&key=tavoni:assets", bearer(role), list.dump(), "application/json");
  }
  // The answers to the whole-collection writes are not looked at; what counts is that the asset
  // equals the copy taken right after its disposal.
  EXPECT_EQ(storedAsset(), disposedAsset);
}

TEST_F(Assets, APaymentAuthorizerChangesNoAssetAndPostsNothing) {
  registerTheAsset();
  json renamed = storedAsset();
  renamed["name"] = "Borrowed fridge";
  EXPECT_EQ(statuses("Payment Authorizer", "pa", {change("assets", "put", renamed, "i:a1", 1)}),
            std::vector<std::string>{"refused"});
  for (const char* what : {"depreciate", "dispose"}) {
    SCOPED_TRACE(what);
    // Both commands get the full disposal values, so the 403 is about the role and not about a
    // missing field.
    auto refused = command("Payment Authorizer", what, std::string("pa-") + what, disposal);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
  }
  EXPECT_EQ(bodyOf(command("Manager", "depreciate", "m-1"))["error"], "Only Admin or Accountant can depreciate assets.");
  EXPECT_EQ(command("Accountant", "depreciate", "x-1", json::object(), "unknown")->status, 404);
  EXPECT_EQ(storedAsset()["name"], "Display fridge");
  EXPECT_EQ(collection("tavoni:journal").first.size(), 1u);
}

TEST_F(Assets, AnAssetThatCannotBePostedIsRefused) {
  // Taken from the posting without sending it, so nothing is stored yet. A residual value of 5000
  // exceeds the cost of 1200, and the other asset's name is a single blank.
  json bad = acquisition().asset;
  bad["residualValue"] = 5000;
  json noName = acquisition().asset;
  noName["name"] = " ";
  EXPECT_EQ(statuses("Accountant", "bad", {change("assets", "add", bad, "i:a1"), change("assets", "add", noName, "i:a1")}),
            (std::vector<std::string>{"refused", "refused"}));
  // Uses the same id "i:a1" as the two refused adds, which shows that they left nothing behind to
  // collide with.
  registerTheAsset();
  // Twelve postings of 100 use up the whole 1200. Each press needs its own key, as a repeated one
  // would answer the first result and post nothing.
  for (int press = 1; press <= 12; ++press)
    ASSERT_EQ(command("Accountant", "depreciate", "dep-" + std::to_string(press))->status, 200) << press;
  auto thirteenth = command("Accountant", "depreciate", "dep-13");
  EXPECT_EQ(bodyOf(thirteenth)["error"], "This asset is fully depreciated to its residual value.");
  EXPECT_EQ(storedAsset()["accumulatedDepreciation"], 1200);
}

}  // namespace
