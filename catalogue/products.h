// catalogue/products.h: the product record and the pure logic over the
// catalogue (the `products` collection, an array of JSON records in the order
// they were added): id and barcode allocation, reading the product form,
// lookup by id, barcode or SKU, stock status, search, and the eTIMS item
// mapping. No host, no shop state: the catalogue and the settings are
// parameters. The screen and its actions live in catalogue/products_view.cpp.
//
// Ids are never reused: a new id is one more than the highest id in the
// catalogue and than the settings value `highestProductId`, which remembers
// the highest id ever allocated or deleted. Old sale lines and stock
// movements keep pointing at ids; a reused id would make them someone else's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"

// A JSON value written as text the way the catalogue compares keys: strings
// as they are, whole numbers without a fraction ("7", also for 7.0), other
// numbers in their shortest form; anything else empty.
std::string keyText(const json& value);

// The largest count of one product a stock field or a sale line holds:
// beyond it a number is a mistake (a barcode scanned into a quantity).
inline constexpr long long kMaxQuantity = 1'000'000;

// --- Ids and barcodes -----------------------------------------------------

// The id a new product gets: one more than the highest numeric id in the
// catalogue (a non-numeric id counts as 0) and than `highestProductId` in the
// settings; 1 for an empty catalogue in a new shop.
long long nextProductId(const json& products, const json& settings);
// "P" and the id padded with zeros to five digits; longer ids are not cut.
std::string productBarcode(long long id);
// Raises `highestProductId` to `id`; it never goes down. Whether it changed.
// A removed product's id is remembered so, never given again.
bool rememberProductId(json& settings, long long id);
// The product's id as a whole number; 0 when it is none.
long long numericId(const json& product);

// --- The product form -----------------------------------------------------

// The record's fields as the product form gives them (form values are text):
// texts trimmed, unit blank to "pcs", money fields as decimals (blank or
// unreadable 0), counts as whole numbers cut towards zero (2.7 gives 2),
// supplier a whole number or null, tracking "NONE" when absent, VAT category
// "standard" when absent. `stock` is the entered stock; only a new product
// takes it. Refuses a blank name with "Enter a product name.", and in words
// naming the field a cost or price below zero or above kMaxAmount, and a
// new product's stock below zero or above kMaxQuantity (an edited product's
// stock field is not its to change: sales may have taken it below zero).
enum class ProductFormFor { Adding, Editing };
Result<json> productFieldsFromForm(const json& form, ProductFormFor purpose);

// A new product built from the fields under `id`, with the barcode of that
// id, the entered stock and the picture (null when none).
json newProduct(long long id, const json& fields, const std::optional<std::string>& image);

// Overwrites an existing product with the fields, except its stock and
// barcode, which stay; a picture replaces the old one, none keeps it.
void updateProduct(json& product, const json& fields, const std::optional<std::string>& image);

// The position of the first product whose id reads as `id`.
std::optional<std::size_t> productPosition(const json& products, std::string_view id);

// --- Lookup ---------------------------------------------------------------

// The first product in catalogue order whose id reads as the key, whose
// barcode equals it, or whose non-empty SKU equals it; no precedence between
// the three. The key may be a number or text. Null when none matches.
const json* findProduct(const json& products, const json& key);

// findProduct's answers for every key at once, for a screen that looks up
// many keys (a till scanning, an import). Valid until the catalogue changes.
struct ProductIndex {
  std::unordered_map<std::string, std::size_t> firstPosition;  // key text -> earliest product
};
ProductIndex indexProducts(const json& products);
const json* findProduct(const json& products, const ProductIndex& index, const json& key);

// --- Stock status ---------------------------------------------------------

enum class StockStatus { Out, Low, Ok };

// Out at 0 or less; low at or below a minimum stock the product has (the
// field present and not empty text), or at or below the reorder level; ok
// otherwise. Derived, never stored.
StockStatus stockStatus(const json& product);
std::string_view stockStatusName(StockStatus status);  // "out", "low", "ok"

// --- Search ---------------------------------------------------------------

// The catalogue prepared for searching as the user types: each product's
// searchable text is folded once, so that a key press scans plain text.
// Valid until the catalogue changes (`size` tells a stale one from the
// catalogue it was built from, when the count changed).
struct ProductSearchIndex {
  std::vector<std::string> folded;  // name, barcode, SKU, brand, category; letters lower-cased
  std::vector<std::string> codes;   // id, barcode, SKU as they are
  std::size_t size() const { return folded.size(); }
};
ProductSearchIndex indexForSearch(const json& products);

// Positions of the products whose name, barcode, SKU, brand or category
// contains `query` (letters compared without case, accented Latin, Greek
// and Cyrillic ones too: "ñoño" finds "Ñoño"), in catalogue
// order; a blank query matches every product. The product findProduct
// gives for the query (an exact id, barcode or SKU) comes first, as a
// scanned code should.
std::vector<std::size_t> searchProducts(const ProductSearchIndex& index, std::string_view query);

// --- VAT and eTIMS --------------------------------------------------------

// "standard", "zero-rated" or "exempt"; a missing or unknown value is "standard".
std::string vatCategoryOf(const json& product);
// "Standard", "Zero-rated" or "Exempt".
std::string vatLabel(std::string_view category);
// The VAT percent charged on the product: the settings `taxRate` (0 when
// unset) for standard goods, 0 for zero-rated and exempt ones.
double productVatRate(const json& product, const json& settings);

// Whether saving this product tells the shop server its eTIMS item codes:
// only a role allowed to send them, and only when the product has a KRA item
// or classification code.
bool sendsEtimsMapping(std::string_view role, const json& product);
// The body of PUT /api/etims/items for the product.
json etimsMappingBody(const json& product);
