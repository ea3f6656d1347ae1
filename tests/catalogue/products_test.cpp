// The product record's logic: id and barcode allocation without reuse,
// reading the form, lookup, stock status, search and the eTIMS mapping.
#include <gtest/gtest.h>

#include "catalogue/products.h"

namespace {

json catalogueWithIds(std::initializer_list<json> ids) {
  json products = json::array();
  for (const auto& id : ids) products.push_back({{"id", id}, {"name", "p"}});
  return products;
}

TEST(ProductIds, OneMoreThanTheHighestIdAndTheRememberedFloor) {
  struct Case { const char* name; json products; json settings; long long id; const char* barcode; };
  // The next id is one more than the larger of the catalogue's highest id and the remembered
  // highestProductId: ids 1, 2 and 7 give 8, and a catalogue ending at 3 with a floor of 9 gives
  // 10. Gaps are not filled.
  for (const auto& c : {
           Case{"empty catalogue", json::array(), json::object(), 1, "P00001"},
           Case{"gaps do not matter", catalogueWithIds({1, 2, 7}), json::object(), 8, "P00008"},
           Case{"a non-numeric id counts as 0", catalogueWithIds({"abc", 3}), json::object(), 4, "P00004"},
           Case{"an id stored as text is a number", catalogueWithIds({"12", 3}), json::object(), 13, "P00013"},
           Case{"the floor wins over a lower catalogue", catalogueWithIds({3}), json{{"highestProductId", 9}}, 10,
                "P00010"},
           Case{"the catalogue wins over a lower floor", catalogueWithIds({30}), json{{"highestProductId", 9}}, 31,
                "P00031"},
           Case{"long ids are not cut", catalogueWithIds({123455}), json::object(), 123456, "P123456"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextProductId(c.products, c.settings), c.id);
    // The barcode is P and the id padded with zeros to five digits. Five is the least width, not a
    // limit: 123456 keeps its six digits, so two long ids cannot end up with one barcode.
    EXPECT_EQ(productBarcode(c.id), c.barcode);
  }
}

TEST(ProductIds, DeletingTheNewestProductNeverFreesItsIdOrBarcode) {
  json products = json::array();
  json settings = json::object();
  json fields = *productFieldsFromForm({{"name", "Soda"}}, ProductFormFor::Adding);
  products.push_back(newProduct(nextProductId(products, settings), fields, std::nullopt));
  products.push_back(newProduct(nextProductId(products, settings), fields, std::nullopt));
  EXPECT_EQ(products[1]["id"], 2);

  // The id has to be remembered while the product is still there to read it from. The answer is
  // true here, where settings held no floor before.
  EXPECT_TRUE(rememberProductId(settings, numericId(products[1])));
  products.erase(1);
  // The catalogue now ends at 1 and would give 2 again; the floor of 2 lifts the next id to 3.
  json next = newProduct(nextProductId(products, settings), fields, std::nullopt);
  EXPECT_EQ(next["id"], 3);
  EXPECT_EQ(next["barcode"], "P00003");

  // A product the catalogue started with (not allocated here) is covered too.
  json sample = catalogueWithIds({1});
  json fresh = json::object();
  rememberProductId(fresh, numericId(sample[0]));
  sample.erase(0);
  EXPECT_EQ(nextProductId(sample, fresh), 2);
}

// The form arrives as text and leaves as typed fields: surrounding spaces go, amounts become
// numbers, and a price that cannot be read falls back to 0 instead of refusing the form.
TEST(ProductForm, FieldsAreCleanedAsTheRecordStoresThem) {
  json form = {{"name", "  Soda 500ml "}, {"sku", " 6161 "}, {"unit", "  "}, {"cost", "12.50"}, {"price", "abc"},
               {"wholesalePrice", ""}, {"stock", "2.7"}, {"reorder", "-2.7"}, {"minStock", ""}, {"maxStock", "40"},
               {"supplierId", "3"}, {"batchNo", " B1 "}, {"expiryDate", "2027-05-01"}, {"vatCategory", "bogus"},
               {"kraItemCode", " KE1 "}, {"category", "Beverages"}};
  json fields = *productFieldsFromForm(form, ProductFormFor::Adding);
  EXPECT_EQ(fields["name"], "Soda 500ml");
  EXPECT_EQ(fields["sku"], "6161");
  EXPECT_EQ(fields["unit"], "pcs");
  EXPECT_EQ(fields["cost"], 12.5);
  EXPECT_EQ(fields["price"], 0.0);
  EXPECT_EQ(fields["wholesalePrice"], 0.0);
  EXPECT_EQ(fields["stock"], 2);
  // Whole numbers are cut towards zero, so 2.7 becomes 2 and -2.7 becomes -2, where rounding down
  // would give -3. A reorder level may be negative, although the stock of a new product may not.
  EXPECT_EQ(fields["reorder"], -2);
  EXPECT_EQ(fields["minStock"], 0);
  EXPECT_EQ(fields["maxStock"], 40);
  EXPECT_EQ(fields["supplierId"], 3);
  EXPECT_EQ(fields["batchNo"], "B1");
  EXPECT_EQ(fields["trackMode"], "NONE");
  EXPECT_EQ(fields["vatCategory"], "standard");
  EXPECT_EQ(fields["kraItemCode"], "KE1");
  EXPECT_EQ(fields["kraItemClassCode"], "");

  // A blank supplier is stored as null, not as 0, which would read as the id of a supplier.
  EXPECT_TRUE(productFieldsFromForm({{"name", "x"}, {"supplierId", ""}}, ProductFormFor::Adding)->at("supplierId").is_null());
  // Spaces alone and a missing key must be refused alike.
  for (const json& blank : {json{{"name", "   "}}, json::object()}) {
    auto refused = productFieldsFromForm(blank, ProductFormFor::Adding);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Enter a product name.");
  }
}

TEST(ProductForm, RefusesAmountsAndStockNoShopMeansNamingTheField) {
  struct Case { const char* name; json form; ProductFormFor purpose; const char* refusal; };
  // The purpose matters for stock: it is checked when adding, while the editing test below passes
  // -100 unhindered. Price limits are tried under both purposes.
  for (const auto& c : {
           Case{"a negative price", {{"price", "-5"}}, ProductFormFor::Adding, "Selling price cannot be below zero."},
           Case{"a negative cost", {{"cost", "-0.01"}}, ProductFormFor::Editing,
                "Cost / purchase price cannot be below zero."},
           Case{"a price beyond what a shop holds", {{"price", "999999999999999999"}}, ProductFormFor::Adding,
                "Selling price cannot be more than 1,000,000,000."},
           Case{"a wholesale price beyond it", {{"wholesalePrice", "1e300"}}, ProductFormFor::Editing,
                "Wholesale price cannot be more than 1,000,000,000."},
           Case{"negative stock for a new product", {{"stock", "-3"}}, ProductFormFor::Adding,
                "Stock qty cannot be below zero."},
           Case{"a barcode scanned into the stock", {{"stock", "6001234567890"}}, ProductFormFor::Adding,
                "Stock qty cannot be more than 1,000,000."},
       }) {
    SCOPED_TRACE(c.name);
    json form = c.form;
    form["name"] = "Soda";
    auto refused = productFieldsFromForm(form, c.purpose);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.refusal);
  }
  // Both limits are inclusive: a price of exactly 1,000,000,000 and a stock of exactly 1,000,000
  // are accepted.
  auto largest = productFieldsFromForm({{"name", "Car"}, {"price", "1000000000"}, {"stock", "1000000"}},
                                       ProductFormFor::Adding);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->at("price"), 1e9);
}

TEST(ProductForm, EditingKeepsStockAndBarcodeAndAPictureUnlessReplaced) {
  json product = {{"id", 4}, {"barcode", "P00004"}, {"stock", 9}, {"image", "data:image/jpeg;base64,AAA"},
                  {"name", "Old"}, {"category", "Tools"}};
  // When editing, the stock in the form is ignored, even one that would be refused for a new
  // product, so a form left open cannot overwrite stock that has moved meanwhile.
  json fields = *productFieldsFromForm({{"name", "New"}, {"stock", "-100"}, {"category", "Tools"}}, ProductFormFor::Editing);
  // No picture given means that the stored one is left alone; a given string replaces it. The
  // picture is passed beside the fields, not among them.
  updateProduct(product, fields, std::nullopt);
  EXPECT_EQ(product["name"], "New");
  EXPECT_EQ(product["stock"], 9);
  EXPECT_EQ(product["barcode"], "P00004");
  EXPECT_EQ(product["category"], "Tools");
  EXPECT_EQ(product["image"], "data:image/jpeg;base64,AAA");
  updateProduct(product, fields, std::string("data:image/jpeg;base64,BBB"));
  EXPECT_EQ(product["image"], "data:image/jpeg;base64,BBB");
}

TEST(FindProduct, EarliestProductMatchingIdBarcodeOrSkuWins) {
  json products = json::array({
      {{"id", 1}, {"barcode", "P00001"}, {"sku", "7"}},
      {{"id", 7}, {"barcode", "P00007"}, {"sku", ""}},
      {{"id", "x9"}, {"barcode", "5901234123457"}, {"sku", "SODA"}},
      {{"id", 3}, {"barcode", 4006381}, {"sku", nullptr}},
  });
  // The index is built once from the finished array. The expected pointers below point into the
  // same array, so products must not grow or change after this.
  ProductIndex index = indexProducts(products);
  struct Case { const char* name; json key; const json* expected; };
  // Catalogue order decides, not the kind of code: key 7 is the SKU of the first product and the
  // id of the second, and the first wins. Numbers and text compare alike, so the stored number
  // 4006381 is found by its digits.
  for (const auto& c : {
           Case{"an SKU that is another product's id finds the earlier product", 7, &products[0]},
           Case{"the id as text", "7", &products[0]},
           Case{"barcode", "P00007", &products[1]},
           Case{"text id", "x9", &products[2]},
           Case{"SKU", "SODA", &products[2]},
           Case{"numeric barcode", "4006381", &products[3]},
           Case{"SKU is exact", "soda", nullptr},
           Case{"an empty key finds nothing, not the empty SKU", "", nullptr},
           Case{"unknown", "P99999", nullptr},
       }) {
    SCOPED_TRACE(c.name);
    // Comparing addresses shows which product was found, not merely an equal one.
    EXPECT_EQ(findProduct(products, c.key), c.expected);
    EXPECT_EQ(findProduct(products, index, c.key), c.expected);
  }
}

TEST(StockStatus, OutBeforeMinimumBeforeReorderLevel) {
  struct Case { const char* name; json product; StockStatus expected; };
  // Stock of 0 or less is Out before the levels are looked at; otherwise stock 0 with levels of -5
  // would pass as Ok. After that, stock at or below either level is Low: 6 is above a reorder
  // level of 5 but below a minimum of 10.
  for (const auto& c : {
           Case{"below reorder, minimum 0", {{"stock", 3}, {"reorder", 5}, {"minStock", 0}}, StockStatus::Low},
           Case{"above reorder, at or below minimum", {{"stock", 6}, {"reorder", 5}, {"minStock", 10}}, StockStatus::Low},
           Case{"blank minimum counts as none", {{"stock", 6}, {"reorder", 5}, {"minStock", ""}}, StockStatus::Ok},
           Case{"at the reorder level", {{"stock", 5}, {"reorder", 5}}, StockStatus::Low},
           Case{"zero is out whatever the levels", {{"stock", 0}, {"reorder", -5}, {"minStock", -5}}, StockStatus::Out},
           Case{"negative stock is out", {{"stock", -2}}, StockStatus::Out},
           Case{"stock stored as text", {{"stock", "7"}, {"reorder", "5"}}, StockStatus::Ok},
           Case{"no stock at all", json::object(), StockStatus::Out},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stockStatus(c.product), c.expected);
  }
  EXPECT_EQ(stockStatusName(StockStatus::Low), "low");
}

TEST(SearchProducts, MatchesWithoutCaseAndPutsAnExactCodeFirst) {
  json products = json::array({
      {{"id", 1}, {"name", "Soda 500ml"}, {"barcode", "P00001"}, {"category", "Beverages"}},
      {{"id", 2}, {"name", "Bread"}, {"barcode", "P00002"}, {"brand", "Supaloaf"}},
      {{"id", 3}, {"name", "P00001 label roll"}, {"barcode", "P00003"}, {"sku", "ROLL-1"}},
      {{"id", 4}, {"name", "Ñoño ÉCLAIR"}, {"brand", "ŁÓDŹ"}, {"category", "ΚΑΦΕΣ"}},
      {{"id", 5}, {"name", "Чай"}, {"barcode", "P00005"}},
  });
  struct Case { const char* name; const char* query; std::vector<std::size_t> expected; };
  // The expected numbers are positions in the array, not ids. Letter case is folded beyond ASCII,
  // but accents are kept, so nono misses Ñoño. A final sigma needs care: ΚΑΦΕΣ in lower case ends
  // in ς, while the query ends in σ, and the two must still meet.
  for (const auto& c : {
           Case{"blank shows everything", "  ", {0, 1, 2, 3, 4}},
           Case{"name without case", "SODA", {0}},
           Case{"brand", "supa", {1}},
           Case{"category", "bever", {0}},
           Case{"an exact barcode leads, then other matches", "P00001", {0, 2}},
           Case{"an exact SKU leads", "ROLL-1", {2}},
           Case{"an exact id leads", "2", {1}},
           Case{"accented Latin, either case", "ñoño", {3}},
           Case{"accented capitals typed", "ÉCLAIR", {3}},
           Case{"Latin Extended-A", "łódź", {3}},
           Case{"Greek, a final sigma typed inside", "καφεσ", {3}},
           Case{"Cyrillic", "ЧАЙ", {4}},
           Case{"an accent still counts", "nono", {}},
           Case{"nothing", "milk", {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchProducts(indexForSearch(products), c.query), c.expected);
  }
}

TEST(EtimsMapping, SentOnlyByAdminsForProductsWithAKraCode) {
  struct Case { const char* name; const char* role; json product; bool sends; };
  // Two things are needed: the Admin role and at least one code that is not blank. A code of one
  // space counts as blank.
  for (const auto& c : {
           Case{"Admin with an item code", "Admin", {{"kraItemCode", "KE1"}}, true},
           Case{"Admin with a classification code only", "Admin", {{"kraItemClassCode", "14111400"}}, true},
           Case{"Admin without codes", "Admin", {{"kraItemCode", " "}, {"kraItemClassCode", ""}}, false},
           Case{"Manager with codes", "Manager", {{"kraItemCode", "KE1"}}, false},
           Case{"Stock with codes", "Stock", {{"kraItemCode", "KE1"}}, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendsEtimsMapping(c.role, c.product), c.sends);
  }
  json product = {{"id", 12}, {"name", "Soda"}, {"barcode", "P00012"}, {"price", 60}, {"kraItemClassCode", "14111400"}};
  // The key is the id as text, and a missing code is sent as null, not as an empty string. The
  // JSON library compares 60 and 60.0 as equal.
  EXPECT_EQ(etimsMappingBody(product),
            (json{{"local_product_key", "12"}, {"item_cd", nullptr}, {"item_cls_cd", "14111400"}, {"item_name", "Soda"},
                  {"bcd", "P00012"}, {"default_price", 60.0}, {"tax_ty_cd", nullptr}}));
}

}  // namespace
