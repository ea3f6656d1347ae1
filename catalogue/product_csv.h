// catalogue/product_csv.h: the product file, the catalogue as a CSV
// spreadsheet: its 22 columns, how a file is written (the export, the
// template) and read (parseCSV, the header, the limits, the import records),
// and the checks a row must pass before it may become a product. Pure and
// shared: the page writes and reads files with it; the shop server
// (server/product_import.h) validates the import records with the same
// rules. The conversation with the server lives in
// catalogue/product_import_view.cpp.
//
// A text cell that a spreadsheet would run as a formula (starting with =, +,
// -, @, tab or carriage return) is written after an apostrophe, which reading
// strips again, so a name round-trips exactly and never runs.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// The file's columns, in order: the template, the export, and the columns
// assumed for a file without a header row.
inline constexpr std::array<std::string_view, 22> kProductColumns{
    "external_id", "product_code", "barcode",     "sku",          "name",          "brand",
    "unit",        "category",     "cost",        "price",        "wholesale_price", "stock",
    "reorder",     "min_stock",    "max_stock",   "supplier_id",  "batch_no",      "expiry_date",
    "vat_category", "kra_item_code", "kra_item_class_code", "image_url"};

inline constexpr std::size_t kImportFileLimit = 15u * 1024 * 1024;  // bytes
inline constexpr std::size_t kImportRowLimit = 5000;                // data rows per file

// The member of an import record holding its file row number (the header
// being row 1). Header normalisation never yields a name starting with "_".
inline constexpr std::string_view kImportRowKey = "_row";

// --- Writing ----------------------------------------------------------------

// One CSV field: text as it is (formula-guarded), numbers in their shortest
// form, booleans as true or false, anything else empty; enclosed in double
// quotes, each inner one doubled, when it holds a double quote, a comma, a
// line feed or a carriage return.
std::string csvEscape(const json& value);

// The export's value of each column for `product`, a field counting as empty
// when missing, empty text, 0 or false (the column's fallback then).
std::vector<json> productExportValues(const json& product);
// The header line and one line per product in catalogue order, separated by
// line feeds, with none after the last.
std::string productsCsv(const json& products);
// The template: the header and one sample row.
std::string productTemplateCsv();
inline constexpr std::string_view kProductTemplateFileName = "tavoni-products-template.csv";
// "{shop}-{items}.csv": the shop name (or "products") in lower case, each
// run of other characters than a–z and 0–9 one hyphen; the item word lower-
// cased, each run of blanks one hyphen. "Mama's Shop!" selling "Menu Items"
// gives "mama-s-shop--menu-items.csv".
std::string productExportFileName(std::string_view shopName, std::string_view itemsWord);

// --- Reading ----------------------------------------------------------------

// A record of the file and its row number, counting every record the text
// holds (the blank ones dropped included), the first being row 1.
struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t row = 0;
};
// The records of `text`: commas separate fields; LF, CR or CRLF end a
// record; a double quote outside quotes starts a quoted stretch, even in
// the middle of a field, in which "" is one quote and commas and line
// breaks are ordinary; a last field with characters, or a record with
// fields, still counts at the end. Records of one blank field are dropped;
// fields are not trimmed.
std::vector<CsvRecord> parseCsvRecords(std::string_view text);
// The same records' fields alone.
std::vector<std::vector<std::string>> parseCSV(std::string_view text);

// Trimmed, lower-cased, each run of characters other than a–z and 0–9 one
// underscore, one underscore at each end removed: "Wholesale Price (KSh)"
// gives "wholesale_price_ksh".
std::string normaliseHeader(std::string_view cell);
// Whether normalised names form a header: name and at least one of price,
// product_code, barcode, sku.
bool isProductHeader(const std::vector<std::string>& names);

// The import records of a parsed file: one object per data row, keyed by the
// normalised header (the template columns when the first record is no
// header), each cell trimmed and unguarded as text, with its row number
// under kImportRowKey; rows whose cells are all blank are left out. Refuses
// an empty file, more than kImportRowLimit data rows (counted before blank
// ones are left out) and a file with no data row, in the words shown.
Result<json> importRecordsOf(const std::vector<CsvRecord>& records);

// --- Validation (the shop server's rules) -----------------------------------

// One row's error, reported at its file row.
struct ImportRowError {
  long long row = 0;
  std::string message;
};
// A row that passed: the product fields its non-empty cells give (field
// names as the product record spells them; external_id and product_code
// kept), numbers as numbers.
struct ImportRow {
  long long row = 0;
  json fields;
};
struct ImportValidation {
  std::vector<ImportRow> rows;
  std::vector<ImportRowError> errors;
};
// Checks each record: a name; cost, price and wholesale price empty or
// amounts of 0 or more; stock, reorder, minimum and maximum empty or whole
// numbers; a known VAT category; an expiry date written YYYY-MM-DD; a picture
// that is an http(s) address or an image data URL; no external_id, barcode
// or SKU that an earlier row holds. Unknown columns are ignored. A record
// without a usable row number takes its position + 2.
ImportValidation validateImportRecords(const json& records);

// The fields of an import row that would change `product`: those whose
// value differs from what the product's export shows in their column, so
// an exported catalogue imported again changes nothing. The stock is left
// out: it changes by a signed quantity.
json changedImportFields(const json& product, const json& fields);

// --- Duplicate decisions ------------------------------------------------------

inline constexpr std::array<std::string_view, 3> kImportActions{"CREATE_NEW", "MATCH_EXISTING", "SKIP"};
// The caption of an action ("Create / update from this row" ...).
std::string_view importActionCaption(std::string_view action);
// The row number of a decision or candidate (`rowNumber` or `row_number`);
// 0 when it names none.
long long decisionRow(const json& decision);
// The action chosen earlier for each row number (upper-cased), from saved
// decisions; later ones win.
std::vector<std::pair<long long, std::string>> savedActionsByRow(const json& savedDecisions);
// The action preselected for a candidate: the earlier decision of its row
// when it is a known action, else "CREATE_NEW".
std::string preselectedAction(const std::vector<std::pair<long long, std::string>>& saved, long long row);
