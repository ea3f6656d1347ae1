// The product file: writing fields and files, reading CSV text, the header,
// the limits, the shared row checks and the duplicate review's defaults.
#include <gtest/gtest.h>

#include "catalogue/product_csv.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Text starting with =, +, -, @ or a tab gets an apostrophe in front, so a spreadsheet does not
// run it as a formula; numbers are left alone, so -3 stays -3 while "-5 off" is guarded. The guard
// goes on before the quoting: =1,2 becomes '=1,2 and then, for its comma, is wrapped in double
// quotes. Text that already begins with an apostrophe and a formula sign gets a second one, so
// that a reader can take exactly one off again.
TEST(CsvEscape, QuotesOnlyWhatWouldBreakTheRecordAndGuardsFormulas) {
  struct Case { const char* name; json value; const char* out; };
  for (const auto& c : {
           Case{"plain text", "Soda", "Soda"},
           Case{"missing", nullptr, ""},
           Case{"whole number", 60, "60"},
           Case{"fraction in shortest form", 40.5, "40.5"},
           Case{"whole double", 60.0, "60"},
           Case{"comma", "Soda, 500ml", "\"Soda, 500ml\""},
           Case{"double quote doubled", "12\" pipe", "\"12\"\" pipe\""},
           Case{"line feed", "a\nb", "\"a\nb\""},
           Case{"carriage return quoted too", "a\rb", "\"a\rb\""},
           Case{"formula", "=SUM(A1)", "'=SUM(A1)"},
           Case{"plus", "+254", "'+254"},
           Case{"minus text", "-5 off", "'-5 off"},
           Case{"at sign", "@home", "'@home"},
           Case{"leading tab", "\tx", "'\tx"},
           Case{"apostrophe before a formula", "'=x", "''=x"},
           Case{"a negative number is no text", -3, "-3"},
           Case{"guarded and quoted", "=1,2", "\"'=1,2\""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csvEscape(c.value), c.out);
  }
}

// A line with nothing but spaces is dropped, but one comma is enough to make a record, even with
// every field empty. A quote in the middle of a field opens a quoted stretch, so ab"c,d"e is the
// single field abc,de.
TEST(ParseCsv, ReadsQuotesLineEndsAndTheLastRecord) {
  struct Case { const char* name; const char* text; Rows rows; };
  for (const auto& c : {
           Case{"LF", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
           Case{"CRLF gives no empty records", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
           Case{"bare CR", "a\rb", {{"a"}, {"b"}}},
           Case{"quoted comma and line break", "\"x, y\nz\",1", {{"x, y\nz", "1"}}},
           Case{"doubled quotes", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
           Case{"quote mid-field keeps earlier characters", "ab\"c,d\"e,f", {{"abc,de", "f"}}},
           Case{"blank lines dropped", "a\n\n   \nb", {{"a"}, {"b"}}},
           Case{"trailing empty field forms a record", "a,", {{"a", ""}}},
           Case{"bare commas are a record", ",,", {{"", "", ""}}},
           Case{"fields not trimmed", " a , b ", {{" a ", " b "}}},
           Case{"empty text", "", {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseCSV(c.text), c.rows);
  }
}

// A row number counts records, with blank ones included, and not lines of text. The blank line
// takes row 2, so Soda is row 3. The quoted field with a line break spans two lines but is one
// record, row 4, and Tea is row 5 although it stands on the sixth line.
TEST(ParseCsv, CountsRowsAsTheFileNumbersThemBlankOnesIncluded) {
  auto records = parseCsvRecords("name,price\n\nSoda,60\n\"two\nlines\",1\nTea,5");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].row, 3u);
  EXPECT_EQ(records[2].row, 4u);
  EXPECT_EQ(records[3].row, 5u);
}

// Writing and reading must be exact opposites, or an import would rename products. The names cover
// quoting, both kinds of line break and the formula guard. The hardest is '=quoted, which already
// has an apostrophe: it is written with two and must come back with one.
TEST(ProductFile, AnExportedFileGivesBackEveryNameExactly) {
  json products = json::array();
  for (const char* name : {"Plain", "Say \"hi\"", "Soda, 500ml", "Two\nlines", "Carriage\rreturn", "=HYPERLINK(x)",
                           "-40% off", "'=quoted", "@handle", "+254"})
    products.push_back({{"id", products.size() + 1}, {"name", name}});
  auto read = importRecordsOf(parseCsvRecords(productsCsv(products)));
  ASSERT_TRUE(read) << read.error().message;
  // The sizes must agree before the loop, which indexes both lists by the same position.
  ASSERT_EQ(read->size(), products.size());
  for (std::size_t i = 0; i < products.size(); ++i) EXPECT_EQ((*read)[i]["name"], products[i]["name"]);
}

// The product mixes two spellings of its keys and leaves some fields empty or out, so each column
// shows which source is used and what stands in when there is none.
TEST(ProductFile, ExportValuesFallBackForEmptyFields) {
  json product = {{"id", 7},          {"name", "Soda"},        {"stock", 0},      {"price", 60},
                  {"cost", 40.5},     {"barcode", "P00007"},  {"wholesale_price", 55},
                  {"minStock", 3},    {"vatCategory", ""},    {"image", "data:image/png;base64,AA"},
                  {"variantName", "Red"}, {"trackMode", "BATCH"}};
  std::vector<json> values = productExportValues(product);
  ASSERT_EQ(values.size(), kProductColumns.size());
  // Finds a value by the place of its column name, which relies on the size check above. The name
  // must be one of kProductColumns, since an unknown one would read past the end of the values.
  auto at = [&](std::string_view column) {
    return values[std::find(kProductColumns.begin(), kProductColumns.end(), column) - kProductColumns.begin()];
  };
  EXPECT_EQ(at("external_id"), "product-7");
  EXPECT_EQ(at("product_code"), "P00007") << "the barcode stands in";
  EXPECT_EQ(at("unit"), "pcs");
  // A stock of 0 is a real value and must not be taken for an empty field.
  EXPECT_EQ(at("stock"), 0);
  EXPECT_EQ(at("cost"), 40.5);
  EXPECT_EQ(at("wholesale_price"), 55) << "the snake-case spelling is read second";
  EXPECT_EQ(at("min_stock"), 3);
  EXPECT_EQ(at("vat_category"), "standard");
  EXPECT_EQ(at("image_url"), "data:image/png;base64,AA");
  EXPECT_EQ(csvEscape(at("price")), "60");
  // The variant name and the track mode have no column, so neither may turn up in the file. The
  // text also ends without a line break after the last record.
  std::string line = productsCsv(json::array({product}));
  EXPECT_EQ(line.find("Red"), std::string::npos);
  EXPECT_EQ(line.find("BATCH"), std::string::npos);
  EXPECT_NE(line.back(), '\n');
}

TEST(ProductFile, AnExportedRowImportedAgainChangesOnlyWhatWasEdited) {
  json product = {{"id", 4},         {"name", "Flour"}, {"price", 200},         {"cost", 150.5}, {"stock", 5},
                  {"barcode", "P00004"}, {"vatCategory", "exempt"}, {"supplierId", 3}, {"expiryDate", "2027-01-31"}};
  auto read = importRecordsOf(parseCsvRecords(productsCsv(json::array({product}))));
  ASSERT_TRUE(read);
  ImportValidation checked = validateImportRecords(*read);
  ASSERT_EQ(checked.rows.size(), 1u);
  EXPECT_EQ(changedImportFields(product, checked.rows[0].fields), json::object());
  (*read)[0]["price"] = "210";
  (*read)[0]["unit"] = "kg";
  EXPECT_EQ(changedImportFields(product, validateImportRecords(*read).rows[0].fields),
            json({{"price", 210.0}, {"unit", "kg"}}));
}

TEST(ProductFile, TemplateAndExportFileNames) {
  EXPECT_EQ(productTemplateCsv(),
            "external_id,product_code,barcode,sku,name,brand,unit,category,cost,price,wholesale_price,stock,reorder,"
            "min_stock,max_stock,supplier_id,batch_no,expiry_date,vat_category,kra_item_code,kra_item_class_code,"
            "image_url\nproduct-001,P00001,P00001,SODA-500,Sample Product - 500ml Soda,Tavoni,bottle,Beverages,40,60,"
            "55,100,10,0,0,,,,standard,,,");
  struct Case { const char* shop; const char* items; const char* file; };
  // Letters become lower case and other characters turn into hyphens. The "!" leaves a hyphen at
  // the end of the shop part, and the joining hyphen follows it, hence the double one. An empty
  // shop name falls back to "products".
  for (const auto& c : {Case{"Mama's Shop!", "Menu Items", "mama-s-shop--menu-items.csv"},
                        Case{"", "Products", "products-products.csv"}, Case{"Duka 24", "Items", "duka-24-items.csv"}}) {
    SCOPED_TRACE(c.shop);
    EXPECT_EQ(productExportFileName(c.shop, c.items), c.file);
  }
}

// A header cell becomes lower case, loses a leading byte order mark, and has each run of other
// characters turned into one underscore, with none kept at the ends. "Wholesale Price (KSh)" thus
// gives wholesale_price_ksh.
TEST(ImportHeader, NormalisesNamesAndRecognisesAProductHeader) {
  struct Case { const char* cell; const char* name; };
  for (const auto& c : {Case{"Product Code", "product_code"}, Case{"Wholesale Price (KSh)", "wholesale_price_ksh"},
                        Case{"\xEF\xBB\xBFname", "name"}, Case{"  SKU  ", "sku"}, Case{"__x__", "x"}}) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(normaliseHeader(c.cell), c.name);
  }
  struct File { const char* name; const char* text; const char* externalId; const char* productCode; };
  // Without both a name and a price column the first line is taken as a product, and its cells are
  // read in the template's column order. "Selling Price" becomes selling_price, which is not
  // price, so that line too is data at row 1.
  for (const auto& c : {File{"no header: template columns", "SODA,Soda 500ml,60", "SODA", "Soda 500ml"},
                        File{"price alone is missing", "Name,Selling Price\nTea,5", "Name", "Selling Price"}}) {
    SCOPED_TRACE(c.name);
    auto read = importRecordsOf(parseCsvRecords(c.text));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[0]["external_id"], c.externalId);
    EXPECT_EQ((*read)[0]["product_code"], c.productCode);
    EXPECT_EQ((*read)[0]["_row"], 1);
  }
  auto read = importRecordsOf(parseCsvRecords("Name,Price,Price\n Tea , 5 ,6"));
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0], json({{"name", "Tea"}, {"price", "6"}, {"_row", 2}})) << "trimmed; the later equal name wins";
}

// Leaves no line break at the end, so callers start their extra lines with one.
std::string rowsOf(std::size_t count, const std::string& line) {
  std::string text = "name,price";
  for (std::size_t i = 0; i < count; ++i) text += "\n" + line;
  return text;
}

TEST(ImportLimits, RefuseMoreRowsThanABatchAndFilesWithoutProducts) {
  struct Case { const char* name; std::string text; const char* refusal; };
  // The table keeps only a pointer into this string, so it must live as long as the cases.
  std::string limit = "This import is limited to 5,000 products per batch. Split the file and retry.";
  for (const auto& c : {
           // The line with a lone comma is a record, so it brings the count to 5,001 even though
           // it holds no product. The limit is therefore checked before rows of blank cells are
           // dropped.
           Case{"5,001 rows with a line of bare commas", rowsOf(5000, "Tea,5") + "\n,", limit.c_str()},
           Case{"empty file", "\n\n", "That CSV file looks empty."},
           Case{"only blank cells below the header", "name,price\n,\n ,  ", "No product rows were found below the header."},
       }) {
    SCOPED_TRACE(c.name);
    auto read = importRecordsOf(parseCsvRecords(c.text));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.refusal);
  }
  // Exactly 5,000 rows are still accepted.
  auto atLimit = importRecordsOf(parseCsvRecords(rowsOf(5000, "Tea,5") + "\n\n\n"));
  ASSERT_TRUE(atLimit) << "wholly empty lines are not counted";
  EXPECT_EQ(atLimit->size(), 5000u);
}

// One sound row and four faulty ones, each carrying the row number of its place in the file. A row
// with any bad cell is left out of the accepted rows, and a cell that is simply absent is no
// error: Tea has no price and is not reported for it.
TEST(ImportValidation, ReportsEachBadCellAtItsFileRow) {
  json records = json::array({
      {{"name", "Soda"}, {"price", "60"}, {"stock", "12"}, {"wholesale_price", "55"}, {"min_stock", "2"},
       {"image_url", "https://x/y.png"}, {"vat_category", "exempt"}, {"expiry_date", "2028-02-29"},
       {"external_id", "E1"}, {"colour", "red"}, {"_row", 2}},
      {{"name", ""}, {"price", "-1"}, {"_row", 4}},
      {{"name", "Tea"}, {"stock", "2.5"}, {"vat_category", "luxury"}, {"_row", 5}},
      {{"name", "Milk"}, {"expiry_date", "2027-02-29"}, {"image_url", "javascript:alert(1)"}, {"_row", 6}},
      {{"name", "Soda again"}, {"external_id", "E1"}, {"cost", "abc"}, {"_row", 7}},
  });
  ImportValidation checked = validateImportRecords(records);
  ASSERT_EQ(checked.rows.size(), 1u);
  EXPECT_EQ(checked.rows[0].row, 2);
  // Accepted cells are renamed to the product's own keys, such as wholesale_price to
  // wholesalePrice, and numbers are no longer text. The unknown column "colour" is dropped, and
  // the row number moves out of the fields. 2028 is a leap year, so its 29 February stands, while
  // the one in 2027 is refused below.
  EXPECT_EQ(checked.rows[0].fields,
            json({{"name", "Soda"}, {"price", 60.0}, {"stock", 12}, {"wholesalePrice", 55.0}, {"minStock", 2},
                  {"image", "https://x/y.png"}, {"vatCategory", "exempt"}, {"expiryDate", "2028-02-29"},
                  {"external_id", "E1"}}));
  std::vector<std::pair<long long, std::string>> errors;
  for (const auto& error : checked.errors) errors.emplace_back(error.row, error.message);
  // One row can report several errors, and their order is part of the check. The repeated external
  // id is blamed on the later row and names the earlier one, even though row 7 has another bad
  // cell.
  EXPECT_EQ(errors, (std::vector<std::pair<long long, std::string>>{
                        {4, "Price cannot be below zero."},
                        {4, "Enter a product name."},
                        {5, "Stock must be a whole number of at most 1,000,000."},
                        {5, "VAT category must be standard, zero-rated or exempt."},
                        {6, "Expiry date must be a date written YYYY-MM-DD."},
                        {6, "Image must be an http(s) address or an image data URL."},
                        {7, "Cost must be a number."},
                        {7, "External id E1 is already in row 2."},
                    }));
}

TEST(DuplicateReview, PreselectsTheSavedActionOrCreateNew) {
  // Saved decisions may spell the row key either way, hold the number as text and write the action
  // in lower case. An action that is not one of the three, like DELETE, ends as CREATE_NEW, the
  // same as a row with nothing saved.
  auto saved = savedActionsByRow(json::array({{{"rowNumber", 3}, {"action", "skip"}},
                                              {{"row_number", "4"}, {"action", "match_existing"}},
                                              {{"rowNumber", 5}, {"action", "DELETE"}}}));
  struct Case { long long row; const char* action; };
  for (const auto& c : {Case{3, "SKIP"}, Case{4, "MATCH_EXISTING"}, Case{5, "CREATE_NEW"}, Case{6, "CREATE_NEW"}}) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(preselectedAction(saved, c.row), c.action);
  }
  EXPECT_EQ(importActionCaption("CREATE_NEW"), "Create / update from this row");
  EXPECT_EQ(importActionCaption("MATCH_EXISTING"), "Keep the existing record");
  EXPECT_EQ(importActionCaption("SKIP"), "Skip this row");
}

}  // namespace
