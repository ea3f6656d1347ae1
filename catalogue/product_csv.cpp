// catalogue/product_csv.cpp: the product file of catalogue/product_csv.h.
// Each column is stated once (kColumns): its product fields, its fallback on
// export and how an import cell is checked and stored.
#include "catalogue/product_csv.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "catalogue/products.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// Carries products to CSV text and back through one column table. Writing takes a product's fields
// through exportValue and csvEscape into lines under the header. Reading runs in order:
// parseCsvRecords splits the text, importRecordsOf keys the cells by header name, and
// validateImportRecords turns them into typed product fields or row errors. changedImportFields
// then compares those fields with what the export would show, so both directions must agree on
// each column. The last functions read saved decisions about import rows and pick the action to
// preselect. Nothing is kept between calls.
enum class Cell { Text, Amount, Count, VatCategory, Date, Picture, Supplier };
// What the export writes when both source fields of a column are empty; an import does not apply
// it.
enum class Fallback { Empty, ExternalId, Pcs, Zero, Standard };

// The file's name for a column and the product's field may differ: wholesale_price fills
// wholesalePrice. The views must point at text that outlives the table, as the literals below do.
struct Column {
  std::string_view name;       // the file's column
  std::string_view field;      // the product field an import fills
  std::string_view readFirst;  // the field the export reads first ...
  std::string_view readElse;   // ... and then, when that one is empty
  Fallback fallback;
  Cell cell;
  std::string_view caption;  // as an import error names it
};

// The order and names must match kProductColumns: the header line is written from that list and
// the values from this one, so a difference would put values under the wrong heading. The sample
// row of productTemplateCsv follows the same order.
constexpr std::array<Column, 22> kColumns{{
    {"external_id", "external_id", "external_id", "externalId", Fallback::ExternalId, Cell::Text, "External id"},
    {"product_code", "product_code", "product_code", "barcode", Fallback::Empty, Cell::Text, "Product code"},
    {"barcode", "barcode", "barcode", "", Fallback::Empty, Cell::Text, "Barcode"},
    {"sku", "sku", "sku", "", Fallback::Empty, Cell::Text, "SKU"},
    {"name", "name", "name", "", Fallback::Empty, Cell::Text, "Name"},
    {"brand", "brand", "brand", "", Fallback::Empty, Cell::Text, "Brand"},
    {"unit", "unit", "unit", "", Fallback::Pcs, Cell::Text, "Unit"},
    {"category", "category", "category", "", Fallback::Empty, Cell::Text, "Category"},
    {"cost", "cost", "cost", "", Fallback::Zero, Cell::Amount, "Cost"},
    {"price", "price", "price", "", Fallback::Zero, Cell::Amount, "Price"},
    {"wholesale_price", "wholesalePrice", "wholesalePrice", "wholesale_price", Fallback::Zero, Cell::Amount,
     "Wholesale price"},
    {"stock", "stock", "stock", "", Fallback::Zero, Cell::Count, "Stock"},
    {"reorder", "reorder", "reorder", "", Fallback::Zero, Cell::Count, "Reorder level"},
    {"min_stock", "minStock", "minStock", "min_stock", Fallback::Zero, Cell::Count, "Minimum stock"},
    {"max_stock", "maxStock", "maxStock", "max_stock", Fallback::Zero, Cell::Count, "Maximum stock"},
    {"supplier_id", "supplierId", "supplierId", "supplier_id", Fallback::Empty, Cell::Supplier, "Supplier id"},
    {"batch_no", "batchNo", "batchNo", "batch_no", Fallback::Empty, Cell::Text, "Batch number"},
    {"expiry_date", "expiryDate", "expiryDate", "expiry_date", Fallback::Empty, Cell::Date, "Expiry date"},
    {"vat_category", "vatCategory", "vatCategory", "vat_category", Fallback::Standard, Cell::VatCategory,
     "VAT category"},
    {"kra_item_code", "kraItemCode", "kraItemCode", "kra_item_code", Fallback::Empty, Cell::Text, "KRA item code"},
    {"kra_item_class_code", "kraItemClassCode", "kraItemClassCode", "kra_item_class_code", Fallback::Empty,
     Cell::Text, "KRA item class code"},
    {"image_url", "image", "image", "image_url", Fallback::Empty, Cell::Picture, "Image"},
}};

// Looks through leading apostrophes by calling itself on the rest: "'=A1" counts as a formula
// start, "'tis" does not.
bool startsFormula(std::string_view text) {
  if (text.empty()) return false;
  char first = text.front();
  if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') return true;
  // An apostrophe before such a text is guarded too, so stripping one on
  // reading gives back exactly what was written.
  return first == '\'' && startsFormula(text.substr(1));
}

std::string guarded(std::string text) { return startsFormula(text) ? "'" + text : text; }

// Removes one apostrophe, and only where guarded would have put one: "''=A1" becomes "'=A1", while
// "'tis" stays as it is.
std::string unguarded(std::string text) {
  if (text.size() > 1 && text.front() == '\'' && startsFormula(std::string_view(text).substr(1))) text.erase(0, 1);
  return text;
}

// Missing, empty text, 0 or false.
bool isEmptyField(const json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_number()) return value.get<double>() == 0;
  if (value.is_boolean()) return !value.get<bool>();
  return false;
}

// The result refers into `record`, or to a shared null when the name is empty, the member is
// missing or `record` is no object. It must not outlive the record.
const json& member(const json& record, std::string_view name) {
  static const json none;
  if (name.empty() || !record.is_object()) return none;
  auto found = record.find(name);
  return found == record.end() ? none : *found;
}

// A column without a second field has an empty readElse, for which member returns null, so the
// fallback applies. An empty product_code shows the barcode instead; an empty unit shows "pcs".
json exportValue(const json& product, const Column& column) {
  const json* value = &member(product, column.readFirst);
  if (isEmptyField(*value)) value = &member(product, column.readElse);
  if (!isEmptyField(*value)) return *value;
  switch (column.fallback) {
    case Fallback::ExternalId: return "product-" + keyText(member(product, "id"));
    case Fallback::Pcs: return "pcs";
    case Fallback::Zero: return 0;
    case Fallback::Standard: return "standard";
    case Fallback::Empty: break;
  }
  return "";
}

std::string csvLine(const std::vector<json>& values) {
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) line += ',';
    line += csvEscape(values[i]);
  }
  return line;
}

std::string headerLine() {
  std::vector<json> names;
  for (std::string_view name : kProductColumns) names.emplace_back(std::string(name));
  return csvLine(names);
}

// Capitals are refused, so callers lower-case the text first; otherwise each run of capitals would
// turn into a joiner.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Runs of characters `keep` refuses become one `joiner`.
std::string joinRuns(std::string_view text, bool (*keep)(char), char joiner) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (keep(c)) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      // Only the first refused character of a run writes the joiner: "price (ksh)" with an
      // underscore gives "price_ksh_".
      out += joiner;
      inRun = true;
    }
  }
  return out;
}

// Searches by the file's column name, not the product field, and returns null for an unknown name,
// kImportRowKey included.
const Column* columnNamed(std::string_view name) {
  for (const Column& column : kColumns)
    if (column.name == name) return &column;
  return nullptr;
}

// A cell of an import record as text: records hold text, but a number sent
// by another client reads as it is written.
std::string cellText(const json& value) {
  if (value.is_string()) return trim(value.get_ref<const std::string&>());
  if (value.is_number()) return keyText(value);
  return "";
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isCalendarDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // The digit checks come before std::stoi, which throws on text without a number and would accept
  // a sign or leading blanks.
  if (!isDigits(text.substr(0, 4)) || !isDigits(text.substr(5, 2)) || !isDigits(text.substr(8, 2))) return false;
  int year = std::stoi(std::string(text.substr(0, 4))), month = std::stoi(std::string(text.substr(5, 2)));
  int day = std::stoi(std::string(text.substr(8, 2)));
  // February is given 29 days here and the leap year test below settles the 29th: 2000-02-29
  // passes, 1900-02-29 does not. The month is checked before it indexes the table.
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

bool isPicture(std::string_view text) {
  // 11 characters is the length of "data:image/", the longest prefix tested, so a long data URL is
  // not lower-cased whole.
  std::string start = lowerCased(text.substr(0, 11));
  return start.starts_with("http://") || start.starts_with("https://") || start.starts_with("data:image/");
}

// The stored value of a non-empty cell, or the sentence refusing it.
Result<json> cellValue(const Column& column, const std::string& cell) {
  std::string caption(column.caption);
  switch (column.cell) {
    case Cell::Text: return json(cell);
    case Cell::Amount: {
      auto amount = decimalIn(cell);
      // decimalIn may give no number, so reading *amount below depends on amountRefusal refusing
      // that case.
      if (auto refused = amountRefusal(amount, caption)) return Error{*refused};
      return json(*amount);
    }
    case Cell::Count: {
      // The size is tested on the double before the cast, because casting a value that long long
      // cannot hold is undefined. Negative whole numbers pass.
      auto count = decimalIn(cell);
      if (!count || *count != std::floor(*count) || std::fabs(*count) > static_cast<double>(kMaxQuantity))
        return Error{caption + " must be a whole number of at most " + groupThousands(std::to_string(kMaxQuantity)) +
                     "."};
      return json(static_cast<long long>(*count));
    }
    case Cell::VatCategory:
      if (cell != "standard" && cell != "zero-rated" && cell != "exempt")
        return Error{"VAT category must be standard, zero-rated or exempt."};
      return json(cell);
    case Cell::Date:
      if (!isCalendarDate(cell)) return Error{"Expiry date must be a date written YYYY-MM-DD."};
      return json(cell);
    case Cell::Picture:
      if (!isPicture(cell)) return Error{"Image must be an http(s) address or an image data URL."};
      return json(cell);
    case Cell::Supplier: {
      // The product form keeps a supplier's id as a whole number.
      auto id = decimalIn(cell);
      // Below 9.0e15 a double still holds every whole number exactly, so the cast loses no digit.
      // Larger ids and ids that are no whole number stay text.
      if (id && *id == std::floor(*id) && std::fabs(*id) < 9.0e15) return json(static_cast<long long>(*id));
      return json(cell);
    }
  }
  return json(cell);
}

long long rowNumberOf(const json& record, std::size_t position) {
  const json& row = member(record, kImportRowKey);
  if (row.is_number_integer() && row.get<long long>() > 0) return row.get<long long>();
  // Positions count from 0 and the header is row 1, so the first record is taken as row 2.
  return static_cast<long long>(position) + 2;
}

}  // namespace

// --- Writing ------------------------------------------------------------------

std::string csvEscape(const json& value) {
  std::string cell;
  // Only text is guarded: a negative number keeps its minus sign without an apostrophe. Null,
  // arrays and objects match no branch and leave the cell empty.
  if (value.is_string()) cell = guarded(value.get<std::string>());
  else if (value.is_boolean()) cell = value.get<bool>() ? "true" : "false";
  else if (value.is_number()) cell = keyText(value);
  if (cell.find_first_of("\",\n\r") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::vector<json> productExportValues(const json& product) {
  std::vector<json> values;
  values.reserve(kColumns.size());
  for (const Column& column : kColumns) values.push_back(exportValue(product, column));
  return values;
}

std::string productsCsv(const json& products) {
  std::string text = headerLine();
  // Anything but an array yields the header line alone.
  if (products.is_array())
    for (const json& product : products) text += '\n' + csvLine(productExportValues(product));
  return text;
}

std::string productTemplateCsv() {
  // One value for each column, in the order of kColumns; csvLine does not check the count.
  std::vector<json> sample{"product-001", "P00001", "P00001", "SODA-500", "Sample Product - 500ml Soda",
                           "Tavoni",      "bottle", "Beverages", 40, 60, 55, 100, 10, 0, 0, "", "", "", "standard",
                           "",            "",       ""};
  return headerLine() + '\n' + csvLine(sample);
}

std::string productExportFileName(std::string_view shopName, std::string_view itemsWord) {
  std::string shop = lowerCased(shopName);
  if (shop.empty()) shop = "products";
  std::string items = joinRuns(lowerCased(itemsWord), [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; }, '-');
  return joinRuns(shop, isAlnum, '-') + "-" + items + ".csv";
}

// --- Reading ------------------------------------------------------------------

std::vector<CsvRecord> parseCsvRecords(std::string_view text) {
  std::vector<CsvRecord> records;
  std::vector<std::string> fields;
  std::string field;
  std::size_t row = 0;
  auto endRecord = [&] {
    fields.push_back(std::move(field));
    field.clear();
    // Counted before the blank test, so a dropped record still uses its number: a header, an empty
    // line and a product give the product row 3. A line break inside quotes does not count, so
    // rows can differ from text lines.
    ++row;
    bool blank = fields.size() == 1 && trim(fields[0]).empty();
    // A record such as ",," has three fields and is kept here; importRecordsOf leaves it out
    // later.
    if (!blank) records.push_back({std::move(fields), row});
    fields.clear();
  };
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') field += c;
      else if (i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
      else quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || c == '\r') {
      endRecord();
      // Skips the line feed of a CRLF pair, which would otherwise end a second, blank record and
      // shift every later row number.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      field += c;
    }
  }
  // Closes a last record that has no line break. After a final line break both are empty, so no
  // extra record is added.
  if (!field.empty() || !fields.empty()) endRecord();
  return records;
}

std::vector<std::vector<std::string>> parseCSV(std::string_view text) {
  std::vector<std::vector<std::string>> fields;
  for (CsvRecord& record : parseCsvRecords(text)) fields.push_back(std::move(record.fields));
  return fields;
}

std::string normaliseHeader(std::string_view cell) {
  // A byte order mark before the first name is a run of refused bytes too, so it becomes an
  // underscore and is removed below.
  std::string name = joinRuns(lowerCased(trim(cell)), isAlnum, '_');
  if (name.starts_with('_')) name.erase(0, 1);
  if (name.ends_with('_')) name.pop_back();
  return name;
}

bool isProductHeader(const std::vector<std::string>& names) {
  auto has = [&names](std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  return has("name") && (has("price") || has("product_code") || has("barcode") || has("sku"));
}

Result<json> importRecordsOf(const std::vector<CsvRecord>& records) {
  if (records.empty()) return Error{"That CSV file looks empty."};
  std::vector<std::string> names;
  for (const std::string& cell : records.front().fields) names.push_back(normaliseHeader(cell));
  bool header = isProductHeader(names);
  if (!header) names.assign(kProductColumns.begin(), kProductColumns.end());
  // Without a header the first record is data and is read too. The subtraction below cannot wrap,
  // since at least one record exists here.
  std::size_t first = header ? 1 : 0;
  if (records.size() - first > kImportRowLimit)
    return Error{"This import is limited to 5,000 products per batch. Split the file and retry."};

  json rows = json::array();
  for (std::size_t r = first; r < records.size(); ++r) {
    json row = json::object();
    bool blank = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Cells under an empty heading are ignored, and do not keep an otherwise blank row.
      if (names[i].empty()) continue;
      // A record shorter than the header reads as empty cells, and cells beyond it are dropped.
      // Trimming comes first because unguarded looks for the apostrophe at the very start.
      std::string cell = i < records[r].fields.size() ? unguarded(trim(records[r].fields[i])) : "";
      if (!cell.empty()) blank = false;
      // When two headings normalise to the same name, the later column's cell replaces the earlier
      // one, even when it is empty.
      row[names[i]] = std::move(cell);
    }
    if (blank) continue;
    // Added after the blank test, with the number from parsing, so rows left out earlier do not
    // shift the numbers that errors report.
    row[std::string(kImportRowKey)] = records[r].row;
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return Error{"No product rows were found below the header."};
  return rows;
}

// --- Validation ---------------------------------------------------------------

ImportValidation validateImportRecords(const json& records) {
  ImportValidation result;
  if (!records.is_array()) return result;
  // The first row holding each external id, barcode and SKU.
  std::array<std::unordered_map<std::string, long long>, 3> seen;
  // These names serve both as column names and as field names, which are the same for these three;
  // columnNamed finds each of them, so its result is used below without a null test.
  constexpr std::array<std::string_view, 3> uniqueColumns{"external_id", "barcode", "sku"};
  for (std::size_t position = 0; position < records.size(); ++position) {
    const json& record = records[position];
    long long row = rowNumberOf(record, position);
    if (!record.is_object()) {
      result.errors.push_back({row, "Send each row as an object of its columns."});
      continue;
    }
    ImportRow imported{row, json::object()};
    // The row is accepted only if this count has not grown by the end, so one row can report
    // several errors and still never reach `rows`.
    std::size_t errorsBefore = result.errors.size();
    for (const auto& [name, value] : record.items()) {
      const Column* column = columnNamed(name);
      std::string cell = cellText(value);
      // An empty cell adds no field, so it means "not given" rather than "clear this". The row
      // number's own key is dropped here as well.
      if (!column || cell.empty()) continue;
      Result<json> stored = cellValue(*column, cell);
      if (!stored) result.errors.push_back({row, stored.error().message});
      else imported.fields[std::string(column->field)] = std::move(*stored);
    }
    if (text(imported.fields, "name").empty()) result.errors.push_back({row, "Enter a product name."});
    for (std::size_t u = 0; u < uniqueColumns.size(); ++u) {
      std::string key = text(imported.fields, uniqueColumns[u]);
      if (key.empty()) continue;
      // emplace keeps the first row: SKU "A1" in rows 2, 5 and 9 makes both 5 and 9 name row 2.
      // Keys are recorded even when their row has other errors, so a refused row still blocks
      // later ones.
      auto [earlier, added] = seen[u].emplace(key, row);
      if (!added)
        result.errors.push_back({row, std::string(columnNamed(uniqueColumns[u])->caption) + " " + key +
                                          " is already in row " + std::to_string(earlier->second) + "."});
    }
    if (result.errors.size() == errorsBefore) result.rows.push_back(std::move(imported));
  }
  return result;
}

json changedImportFields(const json& product, const json& fields) {
  json changed = json::object();
  for (const Column& column : kColumns) {
    auto value = fields.find(std::string(column.field));
    if (column.name == "stock" || value == fields.end()) continue;
    // Both sides are compared as the text a file would show, fallbacks included. A product without
    // a unit exports "pcs", so an imported "pcs" is no change.
    if (csvEscape(*value) != csvEscape(exportValue(product, column))) changed[std::string(column.field)] = *value;
  }
  return changed;
}

// --- Duplicate decisions --------------------------------------------------------

std::string_view importActionCaption(std::string_view action) {
  if (action == "MATCH_EXISTING") return "Keep the existing record";
  if (action == "SKIP") return "Skip this row";
  return "Create / update from this row";
}

// `rowNumber` is tried first; text there that is no number lets `row_number` be tried. Fractions
// are cut off, and a decision that is no object gives 0.
long long decisionRow(const json& decision) {
  for (const char* key : {"rowNumber", "row_number"}) {
    const json& row = member(decision, key);
    if (row.is_number()) return static_cast<long long>(row.get<double>());
    if (row.is_string())
      if (auto number = decimalIn(row.get_ref<const std::string&>())) return static_cast<long long>(*number);
  }
  return 0;
}

std::vector<std::pair<long long, std::string>> savedActionsByRow(const json& savedDecisions) {
  std::vector<std::pair<long long, std::string>> saved;
  if (!savedDecisions.is_array()) return saved;
  for (const json& decision : savedDecisions) {
    std::string action = text(decision, "action");
    std::transform(action.begin(), action.end(), action.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Repeated rows are all kept in their saved order, which preselectedAction relies on when it
    // searches from the end.
    saved.emplace_back(decisionRow(decision), std::move(action));
  }
  return saved;
}

// The last decision for the row settles it: SKIP and then MATCH_EXISTING for row 4 gives
// MATCH_EXISTING. If that last one is unknown, the result is CREATE_NEW and earlier decisions are
// not consulted.
std::string preselectedAction(const std::vector<std::pair<long long, std::string>>& saved, long long row) {
  for (auto decision = saved.rbegin(); decision != saved.rend(); ++decision)
    if (decision->first == row)
      return std::find(kImportActions.begin(), kImportActions.end(), decision->second) != kImportActions.end()
                 ? decision->second
                 : "CREATE_NEW";
  return "CREATE_NEW";
}
