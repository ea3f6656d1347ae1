// catalogue/products.cpp: the product record's logic (catalogue/products.h).
// Reads are lenient (core/json.h): records brought by imports or the shop
// server may hold numbers as text, or lack fields, and still work.
#include "catalogue/products.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/access_policy.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// A whole text read as a number, as a catalogue id may be stored as text.
std::optional<double> numberIn(const json& value) {
  // Anything that is neither a number nor text gives nothing, which callers can tell apart from a
  // real 0.
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  return decimalIn(value.get_ref<const std::string&>());
}

std::string formText(const json& form, std::string_view field) { return trim(text(form, field)); }

// As the browser reads a typed number: its leading number, else 0.
double decimalField(const json& form, std::string_view field) {
  std::string written = formText(form, field);
  char* end = nullptr;
  // strtod leaves `end` at the start when it read nothing, so "abc" and "" give 0 while "12 kg"
  // gives 12. An overflow such as "1e400" becomes infinite and is turned into 0 as well. The sign
  // is kept, so range checks are left to the caller.
  double parsed = std::strtod(written.c_str(), &end);
  return end == written.c_str() || !std::isfinite(parsed) ? 0 : parsed;
}

// Cut towards zero, and kept within what a long long holds (a converted
// 1e300 is undefined).
long long wholeField(const json& form, std::string_view field) {
  // 2.7 gives 2, -2.7 gives -2 and 1e300 gives 9.0e15. That bound is below 2^53, so whole numbers
  // up to it are exact in a double.
  return static_cast<long long>(std::clamp(std::trunc(decimalField(form, field)), -9.0e15, 9.0e15));
}

// The comparison is exact, case included: "Exempt" is not "exempt" and gives `otherwise`.
std::string oneOf(std::string value, std::initializer_list<const char*> allowed, const char* otherwise) {
  for (const char* candidate : allowed)
    if (value == candidate) return value;
  return otherwise;
}

// The lower-case letter of an upper-case one in the scripts a shop's
// catalogue is written in (Latin with its accented letters, Greek,
// Cyrillic); any other code point as it is.
char32_t lowerLetter(char32_t c) {
  // 0xD7 is the multiplication sign, which sits among the capitals and has no lower case. 0xC9 (É)
  // becomes 0xE9 (é).
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;  // ASCII, Latin-1
  // Must come before the pair rule below, which covers 0x130 too and would turn it into the
  // dotless i, 0x131.
  if (c == 0x130) return 'i';  // capital I with dot
  if (c == 0x178) return 0xFF;
  // Latin Extended-A pairs each capital with the small letter after it.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c % 2 == 0 ? c + 1 : c;
  // In these two stretches the capitals are the odd code points: 0x139 becomes 0x13A, and 0x13A
  // stays. 0x138 and 0x149 have no partner here and fall outside both pair rules.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c == 0x3C2) return 0x3C3;  // a word's final sigma matches a sigma typed inside it
  if (c == 0x386) return 0x3AC;
  // The accented Greek capitals lie apart from the plain ones, so each group has its own distance:
  // 0x388 becomes 0x3AD here, and 0x38E becomes 0x3CD below.
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;  // Cyrillic
  // These capitals stand before the main alphabet and their small letters after it, hence the
  // larger step: 0x401 (Ё) becomes 0x451 (ё).
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// `text` appended to `to` with its letters lower-cased (lowerLetter). Only
// two-byte UTF-8 sequences hold letters that change; every other byte,
// malformed ones included, is copied as it is.
void appendFolded(std::string& to, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      to += static_cast<char>(lowerLetter(lead));
      continue;
    }
    // At the end of the text this is 0, which is not a continuation byte, so a cut-off sequence is
    // copied as it stands without reading past the end.
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // Longer sequences come through here byte by byte: the lead fails the first test, and so does
    // each following byte when its turn comes.
    if ((lead & 0xE0) != 0xC0 || (next & 0xC0) != 0x80) {
      to += static_cast<char>(lead);
      continue;
    }
    // É is C3 89: (0x03 << 6) | 0x09 is 0xC9, folded to 0xE9 and written back as C3 A9.
    char32_t folded = lowerLetter(static_cast<char32_t>(((lead & 0x1F) << 6) | (next & 0x3F)));
    if (folded < 0x80) {
      to += static_cast<char>(folded);
    } else {
      to += static_cast<char>(0xC0 | (folded >> 6));
      to += static_cast<char>(0x80 | (folded & 0x3F));
    }
    // Steps over the second byte, which has been used; without this it would be copied again after
    // the folded letter.
    ++i;
  }
}

// Fields are separated by a character no query holds, so a match never
// spans two of them.
constexpr char kFieldBreak = '\n';

// Whether the value reads as `wanted` under keyText, without building text
// for the usual cases (text, whole numbers).
bool keyEquals(const json& value, std::string_view wanted) {
  if (value.is_string()) return value.get_ref<const std::string&>() == wanted;
  if (value.is_number_integer()) {
    // A long long needs at most 20 characters with its sign, so to_chars has room for any value
    // and its error code need not be checked.
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, value.get<long long>());
    return std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)) == wanted;
  }
  // Fractional types go through keyText, so a stored 7.0 equals "7". Null and other types are
  // unequal even to an empty key.
  return value.is_number() && keyText(value) == wanted;
}

const json& member(const json& product, const char* field) {
  // Static, so the reference returned for an absent field stays valid after the call. It is shared
  // by all callers and const for that reason.
  static const json none;
  auto found = product.find(field);
  return found == product.end() ? none : *found;
}

std::optional<json> textOrNull(const json& product, std::string_view field) {
  std::string value = trim(text(product, field));
  return value.empty() ? std::nullopt : std::optional<json>(value);
}

}  // namespace

std::string keyText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number()) {
    double number = value.get<double>();
    // Ids may arrive as floating numbers: 7.0 has to give "7" to match the id 7, while 7.5 keeps
    // its fraction. The size limit keeps the conversion to long long defined.
    if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15)
      return std::to_string(static_cast<long long>(number));
    return value.dump();
  }
  return {};
}

// --- Ids and barcodes -------------------------------------------------------

long long numericId(const json& product) {
  if (!product.is_object() || !product.contains("id")) return 0;
  auto id = numberIn(product["id"]);
  // Text is accepted and fractions are cut: "12" gives 12 and 7.9 gives 7. Zero, negative and
  // unreadable ids all give 0, so they do not raise the maximum in nextProductId.
  return id && *id > 0 ? static_cast<long long>(std::floor(*id)) : 0;
}

long long nextProductId(const json& products, const json& settings) {
  // With 9 remembered in the settings and 7 the highest id in the catalogue, the next id is 10, so
  // the ids of removed products 8 and 9 stay retired. Nothing is stored here; recording the new id
  // is rememberProductId's work.
  long long highest = std::max<long long>(0, static_cast<long long>(std::floor(num(settings, "highestProductId"))));
  if (products.is_array())
    for (const auto& product : products) highest = std::max(highest, numericId(product));
  return highest + 1;
}

std::string productBarcode(long long id) {
  std::string digits = std::to_string(id);
  // 42 gives "P00042" and 123456 gives "P123456". The size test also keeps the unsigned
  // subtraction from wrapping.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return "P" + digits;
}

bool rememberProductId(json& settings, long long id) {
  // An id equal to the remembered one is no change, so the result tells the caller whether the
  // settings were altered.
  if (!settings.is_object() || id <= num(settings, "highestProductId")) return false;
  settings["highestProductId"] = id;
  return true;
}

// --- The product form -------------------------------------------------------

Result<json> productFieldsFromForm(const json& form, ProductFormFor purpose) {
  // Checks run from name to prices to stock and the first refusal is returned, so one problem is
  // reported at a time. The second part of each Error is the form field it belongs to.
  std::string name = formText(form, "name");
  if (name.empty()) return Error{"Enter a product name.", "name"};
  for (auto [field, caption] : {std::pair{"cost", "Cost / purchase price"}, {"price", "Selling price"},
                                {"wholesalePrice", "Wholesale price"}})
    if (auto refused = amountRefusal(decimalField(form, field), caption)) return Error{*refused, field};
  long long stock = wholeField(form, "stock");
  // The limits hold for a new product alone. When editing, the entered stock is still put into the
  // result, and updateProduct is what leaves it out.
  if (purpose == ProductFormFor::Adding && stock < 0) return Error{"Stock qty cannot be below zero.", "stock"};
  if (purpose == ProductFormFor::Adding && stock > kMaxQuantity)
    return Error{"Stock qty cannot be more than " + groupThousands(std::to_string(kMaxQuantity)) + ".", "stock"};
  std::string unit = formText(form, "unit");
  std::string supplier = formText(form, "supplierId");
  json supplierId = nullptr;
  if (!supplier.empty()) {
    // Blank and unreadable suppliers both stay null, so a record without a supplier does not point
    // at id 0.
    if (auto id = numberIn(json(supplier))) supplierId = static_cast<long long>(std::trunc(*id));
  }
  // The result has no id, barcode or image: newProduct adds them, and updateProduct relies on
  // their absence to leave the id and barcode alone.
  return json{
      {"name", name},
      {"sku", formText(form, "sku")},
      {"brand", formText(form, "brand")},
      {"unit", unit.empty() ? "pcs" : unit},
      {"category", text(form, "category")},
      {"cost", decimalField(form, "cost")},
      {"price", decimalField(form, "price")},
      {"wholesalePrice", decimalField(form, "wholesalePrice")},
      {"stock", stock},
      {"reorder", wholeField(form, "reorder")},
      {"minStock", wholeField(form, "minStock")},
      {"maxStock", wholeField(form, "maxStock")},
      {"supplierId", supplierId},
      {"batchNo", formText(form, "batchNo")},
      {"expiryDate", text(form, "expiryDate")},
      {"variantName", formText(form, "variantName")},
      {"trackMode", oneOf(text(form, "trackMode"), {"NONE", "BATCH", "SERIAL"}, "NONE")},
      {"vatCategory", oneOf(text(form, "vatCategory"), {"standard", "zero-rated", "exempt"}, "standard")},
      {"kraItemCode", formText(form, "kraItemCode")},
      {"kraItemClassCode", formText(form, "kraItemClassCode")},
  };
}

json newProduct(long long id, const json& fields, const std::optional<std::string>& image) {
  json product = fields;
  product["id"] = id;
  product["barcode"] = productBarcode(id);
  product["image"] = image ? json(*image) : json();
  return product;
}

void updateProduct(json& product, const json& fields, const std::optional<std::string>& image) {
  for (const auto& [field, value] : fields.items())
    if (field != "stock") product[field] = value;
  if (image) product["image"] = *image;
}

std::optional<std::size_t> productPosition(const json& products, std::string_view id) {
  // An empty id is refused because keyText gives an empty text for a product without an id, which
  // would then match.
  if (!products.is_array() || id.empty()) return std::nullopt;
  for (std::size_t i = 0; i < products.size(); ++i)
    if (products[i].is_object() && keyText(products[i].value("id", json())) == id) return i;
  return std::nullopt;
}

// --- Lookup -----------------------------------------------------------------

const json* findProduct(const json& products, const json& key) {
  std::string wanted = keyText(key);
  if (wanted.empty() || !products.is_array()) return nullptr;
  for (const auto& product : products) {
    if (!product.is_object()) continue;
    // Catalogue order decides before the kind of key does: for "7", an earlier product with the
    // SKU "7" wins over a later one whose id is 7. The pointer returned leads into `products` and
    // ends with any change to that array.
    if (keyEquals(member(product, "id"), wanted) || keyEquals(member(product, "barcode"), wanted)) return &product;
    const json& sku = member(product, "sku");
    if (sku.is_string() && !sku.get_ref<const std::string&>().empty() && keyEquals(sku, wanted)) return &product;
  }
  return nullptr;
}

ProductIndex indexProducts(const json& products) {
  ProductIndex index;
  if (!products.is_array()) return index;
  // Room for three keys per product, so filling the map does not rehash.
  index.firstPosition.reserve(products.size() * 3);
  for (std::size_t i = 0; i < products.size(); ++i) {
    const json& product = products[i];
    if (!product.is_object()) continue;
    for (const char* field : {"id", "barcode", "sku"}) {
      std::string key = keyText(member(product, field));
      // emplace leaves an existing key untouched, which gives the first match in catalogue order
      // as the scanning findProduct does. Assigning instead would let the last product win.
      if (!key.empty()) index.firstPosition.emplace(std::move(key), i);  // the earliest product keeps the key
    }
  }
  return index;
}

const json* findProduct(const json& products, const ProductIndex& index, const json& key) {
  auto found = index.firstPosition.find(keyText(key));
  // Empty keys are not indexed, so an empty key finds nothing. The size test prevents reading past
  // a catalogue that has shrunk, but cannot notice one whose products changed places; pass the
  // array the index was built from.
  if (found == index.firstPosition.end() || !products.is_array() || found->second >= products.size()) return nullptr;
  return &products[found->second];
}

// --- Stock status -----------------------------------------------------------

StockStatus stockStatus(const json& product) {
  double stock = num(product, "stock");
  if (stock <= 0) return StockStatus::Out;
  auto minimum = product.is_object() ? product.find("minStock") : product.end();
  // An empty text is how a minimum left blank may be stored, and it counts as no minimum.
  bool hasMinimum = product.is_object() && minimum != product.end() &&
                    !(minimum->is_string() && minimum->get_ref<const std::string&>().empty());
  if (hasMinimum && stock <= num(product, "minStock")) return StockStatus::Low;
  // The reorder level applies even when a minimum exists: stock 5 with minimum 3 and reorder level
  // 10 passes the first test and is low by this one.
  if (stock <= num(product, "reorder")) return StockStatus::Low;
  return StockStatus::Ok;
}

std::string_view stockStatusName(StockStatus status) {
  switch (status) {
    case StockStatus::Out: return "out";
    case StockStatus::Low: return "low";
    case StockStatus::Ok: return "ok";
  }
  return "ok";
}

// --- Search -----------------------------------------------------------------

ProductSearchIndex indexForSearch(const json& products) {
  ProductSearchIndex index;
  if (!products.is_array()) return index;
  index.folded.reserve(products.size());
  index.codes.reserve(products.size());
  for (const auto& product : products) {
    std::string folded, codes;
    auto append = [&product](std::string& to, const char* field, bool fold) {
      const json& value = member(product, field);
      if (value.is_string()) {
        const auto& written = value.get_ref<const std::string&>();
        if (fold) appendFolded(to, written);
        else to += written;
      } else if (value.is_number()) {
        to += keyText(value);
      }
      // Added for absent fields too, so that each field keeps its place: id 7 with barcode
      // "P00007" and no SKU gives "7\nP00007\n\n".
      to += kFieldBreak;
    };
    if (product.is_object()) {
      for (const char* field : {"name", "barcode", "sku", "brand", "category"}) append(folded, field, true);
      for (const char* field : {"id", "barcode", "sku"}) append(codes, field, false);
    }
    // A record that is not an object still gets two empty texts, since a position in the index has
    // to equal the position in the catalogue.
    index.folded.push_back(std::move(folded));
    index.codes.push_back(std::move(codes));
  }
  return index;
}

std::vector<std::size_t> searchProducts(const ProductSearchIndex& index, std::string_view query) {
  std::string exact = trim(query);
  std::string needle;
  // The query is folded by the same function as the index, or accented letters would not meet. The
  // unfolded text is kept for the exact match, where case counts.
  appendFolded(needle, exact);

  // findProduct's rule on the prepared codes: id, barcode, or a non-empty SKU.
  std::optional<std::size_t> first;
  // A blank query has no exact match. Its empty needle is found in every text below, which is how
  // it lists the whole catalogue.
  if (!exact.empty())
    for (std::size_t i = 0; i < index.size() && !first; ++i) {
      std::string_view codes = index.codes[i];
      for (int field = 0; field < 3; ++field) {
        std::size_t end = codes.find(kFieldBreak);
        if (codes.substr(0, end) == exact) first = i;
        // Cuts off the field just compared together with its break. For the empty text of a
        // non-object record, find gives npos, and npos + 1 wraps to 0, so nothing is removed.
        codes.remove_prefix(end + 1);
      }
    }

  std::vector<std::size_t> positions;
  // Added without looking at the folded text, which does not hold the id: typing "7" brings up
  // product 7 even if no searchable field contains a 7.
  if (first) positions.push_back(*first);
  // The exact match is skipped here so that it is not listed twice. With no exact match `first` is
  // empty and unequal to every position.
  for (std::size_t i = 0; i < index.size(); ++i)
    if (i != first && index.folded[i].find(needle) != std::string::npos) positions.push_back(i);
  return positions;
}

// --- VAT and eTIMS ----------------------------------------------------------

std::string vatCategoryOf(const json& product) {
  return oneOf(text(product, "vatCategory"), {"standard", "zero-rated", "exempt"}, "standard");
}

// Unknown categories read as "Standard", in line with vatCategoryOf, so label and rate agree.
std::string vatLabel(std::string_view category) {
  if (category == "zero-rated") return "Zero-rated";
  if (category == "exempt") return "Exempt";
  return "Standard";
}

double productVatRate(const json& product, const json& settings) {
  // With a taxRate of 16, a product lacking a category is charged 16 and an exempt one 0.
  return vatCategoryOf(product) == "standard" ? num(settings, "taxRate") : 0;
}

bool sendsEtimsMapping(std::string_view role, const json& product) {
  // The role is checked first, so a role without the permission gets false whatever codes the
  // product has. One non-blank code is enough; the other then goes out as null.
  if (!roleMay(role, Operation::SendEtimsItemCodes)) return false;
  return !trim(text(product, "kraItemCode")).empty() || !trim(text(product, "kraItemClassCode")).empty();
}

json etimsMappingBody(const json& product) {
  // Absent or blank texts are sent as JSON null rather than "", while the name stays text even
  // when empty.
  auto orNull = [](std::optional<json> value) { return value ? *value : json(); };
  return {{"local_product_key", keyText(product.value("id", json()))},
          {"item_cd", orNull(textOrNull(product, "kraItemCode"))},
          {"item_cls_cd", orNull(textOrNull(product, "kraItemClassCode"))},
          {"item_name", text(product, "name")},
          {"bcd", orNull(textOrNull(product, "barcode"))},
          {"default_price", num(product, "price")},
          {"tax_ty_cd", nullptr}};
}
