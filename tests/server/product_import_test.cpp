// tests/server/product_import_test.cpp: the catalogue import against the real
// binary, the rows read by the page's own code from CSV text as a shop
// writes it: validate → duplicates → decisions → commit. Row errors at their
// file rows; no commit while a possible duplicate is undecided; an exported
// catalogue re-imported updates rather than duplicates; a stock cell is a
// signed change from the stock at the commit, so a till's sale meanwhile
// still counts; a second commit changes nothing; only the shop's own
// catalogue writers reach a batch.
#include <gtest/gtest.h>

#include "catalogue/product_csv.h"
#include "tests/server/selling_shop.h"

namespace {

// Tests follow the import's steps through call(): validate returns a batch id, and the later steps
// refer to the rows by that id alone. The catalogue is read back over HTTP to see what a commit
// changed.
class CatalogueImport : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"manager", "Manager"}});
    start();
  }

  // Runs the CSV through the parser and then the import's own row reader, so tests send what the
  // page would send. On a failure it reports the error and returns no rows.
  static json recordsOf(const std::string& csv) {
    auto records = importRecordsOf(parseCsvRecords(csv));
    EXPECT_TRUE(records) << records.error().message;
    return records ? *records : json::array();
  }

  // The expected status is checked here and the body returned in either case, so a caller can read
  // the message of a refusal. Callers that care only about the status ignore the result.
  json call(const std::string& step, const json& body, const std::string& who = "Admin", int status = 200) {
    auto answer = post("/api/onboarding/import/" + step, who, body);
    EXPECT_TRUE(answer);
    if (!answer) return json();
    EXPECT_EQ(answer->status, status) << step << ": " << answer->body;
    return bodyOf(answer);
  }

  // A batch of the CSV's rows, validated without errors.
  std::string validBatch(const std::string& csv) {
    json validated = call("validate", {{"dataType", "products"}, {"rows", recordsOf(csv)}});
    EXPECT_EQ(validated["errors"], json::array());
    EXPECT_EQ(validated["canCommit"], true);
    return validated.value("batchId", "");
  }

  json catalogue() { return bodyOf(client().Get("/api/products", bearer("Admin")))["products"]; }

  // The pointer leads into the caller's products, so that value must outlive it; passing a
  // temporary would leave it dangling. Names must match exactly, and a missing one gives null.
  const json* productNamed(const json& products, const std::string& name) {
    for (const json& product : products)
      if (product["name"] == name) return &product;
    return nullptr;
  }
};

TEST_F(CatalogueImport, RowErrorsComeBackAtTheirFileRows) {
  json validated = call("validate", {{"dataType", "products"},
                                     {"rows", recordsOf("name,price,stock,sku\n"
                                                        "Tea,5,3,T1\n"
                                                        "\n"
                                                        ",7,,\n"
                                                        "Milk,-2,1.5,T1\n"
                                                        "Bread,40,2,B1")}});
  EXPECT_EQ(validated["canCommit"], false);
  // With errors present no batch is made, so there is nothing a commit could name. The two valid
  // records are Tea and Bread.
  EXPECT_TRUE(validated["batchId"].is_null());
  EXPECT_EQ(validated["validRecords"], 2);
  // A row reports all its errors and not just the first: Milk fails on price, stock and SKU
  // together. The list is compared in order, by row and then by field.
  EXPECT_EQ(validated["errors"], json::parse(R"([
    {"row_number": 4, "error_message": "Enter a product name."},
    {"row_number": 5, "error_message": "Price cannot be below zero."},
    {"row_number": 5, "error_message": "Stock must be a whole number of at most 1,000,000."},
    {"row_number": 5, "error_message": "SKU T1 is already in row 2."}])"));
  EXPECT_EQ(call("validate", {{"dataType", "customers"}, {"rows", json::array()}}, "Admin", 400)["error"],
            "Only products can be imported here.");
}

TEST_F(CatalogueImport, PossibleDuplicatesWaitForADecisionEach) {
  // Soda and the flour match stored products by name, ignoring letter case and outer spaces. Tea
  // matches nothing and needs no decision.
  std::string batch = validBatch("external_id,name,price,sku\n"
                                 "EXT-S,Soda,55,\n"
                                 ",  maize FLOUR ,210,\n"
                                 ",Tea,5,TEA-1");
  json found = call("duplicates", {{"batchId", batch}});
  EXPECT_EQ(found["requiresReview"], true);
  ASSERT_EQ(found["candidates"].size(), 2u);
  EXPECT_EQ(found["candidates"][0]["row_number"], 2);
  EXPECT_EQ(found["candidates"][0]["match_reason"], "Same name");
  EXPECT_EQ(found["candidates"][0]["existing"]["name"], "Soda");
  EXPECT_EQ(found["candidates"][1]["incoming"]["name"], "maize FLOUR");

  json refused = call("commit", {{"batchId", batch}}, "Admin", 409);
  EXPECT_EQ(refused["duplicateReviewRequired"], true);
  EXPECT_EQ(refused["candidates"].size(), 2u);
  EXPECT_EQ(catalogue().size(), 2u) << "nothing changes before the decisions";

  // One decision is not enough. The commit is refused again and lists both candidates, the decided
  // one included.
  call("decisions", {{"batchId", batch}, {"decisions", {{{"rowNumber", 2}, {"action", "MATCH_EXISTING"}}}}});
  EXPECT_EQ(call("commit", {{"batchId", batch}}, "Admin", 409)["candidates"].size(), 2u) << "row 3 is undecided";
  // The row may be given as rowNumber or row_number. This call adds to the decision saved before
  // and does not replace it.
  call("decisions", {{"batchId", batch}, {"decisions", {{{"row_number", 3}, {"action", "CREATE_NEW"}}}}});
  EXPECT_EQ(call("duplicates", {{"batchId", batch}})["savedDecisions"],
            json::parse(R"([{"rowNumber": 2, "action": "MATCH_EXISTING"}, {"rowNumber": 3, "action": "CREATE_NEW"}])"));
  // The file's rows run from 2 to 4, so a decision for 9 is refused.
  EXPECT_EQ(call("decisions", {{"batchId", batch}, {"decisions", {{{"rowNumber", 9}, {"action", "SKIP"}}}}}, "Admin",
                 400)["error"],
            "Row 9 is not in this import.");

  json committed = call("commit", {{"batchId", batch}});
  // Soda is the update; the flour, by its CREATE_NEW decision, and Tea are added, which brings the
  // catalogue from 2 products to 4.
  EXPECT_EQ(committed["counts"], json({{"added", 2}, {"updated", 1}}));
  json products = catalogue();
  ASSERT_EQ(products.size(), 4u);
  EXPECT_EQ(products[0]["external_id"], "EXT-S") << "the kept product takes the row's external id";
  // The row asked for 55, but matching an existing product keeps the shop's price.
  EXPECT_EQ(products[0]["price"], 50) << "and nothing else";
  const json* tea = productNamed(products, "Tea");
  ASSERT_TRUE(tea);
  // The seeded products hold ids 1 and 2. The file has no barcode column, so the new product's
  // barcode is derived from its id.
  EXPECT_GT((*tea)["id"].get<long long>(), 2);
  EXPECT_EQ((*tea)["barcode"], productBarcode((*tea)["id"].get<long long>()));

  EXPECT_EQ(call("commit", {{"batchId", batch}})["counts"], committed["counts"]) << "a second commit answers the same";
  EXPECT_EQ(catalogue(), products) << "and changes nothing";
}

TEST_F(CatalogueImport, AnExportReimportedUpdatesAndItsStockCountsFromTheCommit) {
  // The export is parsed again as if it were an uploaded file. Cells are text, which is why the
  // edits below are strings.
  json records = recordsOf(productsCsv(catalogue()));
  ASSERT_EQ(records.size(), 2u);
  records[0]["stock"] = "20";
  records[0]["price"] = "55";
  records[1]["stock"] = "";  // an empty cell leaves the stock alone
  json validated = call("validate", {{"dataType", "products"}, {"rows", records}});
  std::string batch = validated["batchId"];
  // Exported rows are recognised as the products they came from, so they are not merely possible
  // duplicates and need no decision.
  EXPECT_EQ(call("duplicates", {{"batchId", batch}})["requiresReview"], false);

  // The sale falls between validation and commit. It takes the sodas from 10 to 8 and the flour
  // from 5 to 4.
  EXPECT_EQ(post("/api/checkout", "Cashier", sale("till-1"))->status, 200);  // two sodas sold meanwhile
  // Only the soda row counts as updated, as the flour row changes nothing.
  EXPECT_EQ(call("commit", {{"batchId", batch}})["counts"], json({{"added", 0}, {"updated", 1}}));

  json products = catalogue();
  ASSERT_EQ(products.size(), 2u) << "updated, not duplicated";
  EXPECT_EQ(products[0]["stock"], 20);
  EXPECT_EQ(products[0]["price"], 55);
  EXPECT_EQ(products[1]["stock"], 4) << "the sale's flour";
  json log = collection("tavoni:stockLog").first;
  ASSERT_FALSE(log.empty());
  // The import's movement is the newest, so it is read from the end. It is 20 - 8 = 12; counting
  // from the 10 in stock at validation would have logged 10 and hidden the sale.
  json movement = log.back();
  EXPECT_EQ(movement["type"], "IN");
  EXPECT_EQ(movement["qty"], 12) << "from the 8 left after the sale";
  EXPECT_EQ(movement["balance"], 20);
  EXPECT_EQ(movement["ref"], "Catalogue import");
}

TEST_F(CatalogueImport, ANewProductsOpeningStockIsAMovement) {
  // Neither name is in the catalogue, so the batch can be committed without a duplicates step.
  // Coffee brings its own barcode, which is kept.
  std::string batch = validBatch("name,price,stock,barcode\nTea,5,7,\nCoffee,9,0,6001");
  EXPECT_EQ(call("commit", {{"batchId", batch}})["counts"], json({{"added", 2}, {"updated", 0}}));
  json products = catalogue();
  const json* coffee = productNamed(products, "Coffee");
  ASSERT_TRUE(coffee);
  EXPECT_EQ((*coffee)["barcode"], "6001");
  json log = collection("tavoni:stockLog").first;
  ASSERT_EQ(log.size(), 1u) << "no movement for a stock of 0";
  EXPECT_EQ(log[0]["productName"], "Tea");
  EXPECT_EQ(log[0]["qty"], 7);
}

TEST_F(CatalogueImport, OnlyTheShopsCatalogueWritersReachABatch) {
  // Validated by the Admin of this shop, so it is bound to that user.
  std::string batch = validBatch("name,price\nTea,5");
  json body = {{"batchId", batch}};
  // Another shop's admin is told the batch does not exist, and so is the Manager of this shop
  // below. A role that may not import gets 403 instead, and a caller without a session 401.
  EXPECT_EQ(call("commit", body, "other Admin", 404)["error"], "This shop has no such import batch.");
  call("duplicates", body, "Manager", 404);  // bound to the user who validated it
  EXPECT_EQ(call("validate", {{"dataType", "products"}, {"rows", recordsOf("name,price\nTea,5")}}, "Cashier", 403)["error"],
            "Your role may not import products.");
  call("commit", body, "HR", 403);
  call("commit", body, "nobody", 401);
  // Still the two seeded products, since every attempt was refused before it could write Tea.
  EXPECT_EQ(catalogue().size(), 2u);
}

}  // namespace
