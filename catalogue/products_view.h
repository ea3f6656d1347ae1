// catalogue/products_view.h: the Products screen (view-products) and the
// product form in the modal area: the list with its search, adding,
// editing and deleting products, the picture, the barcode preview and its
// SVG download, and the eTIMS item mapping sent after a save. The record's
// logic is catalogue/products.h; the barcode encoder catalogue/barcode.h.
//
// The list shows one page of matches at a time and a search redraws only
// the list, so a catalogue of thousands stays instant to type into.
#pragma once

#include <optional>
#include <string>

#include "core/async.h"
#include "core/json.h"

// Draws the Products screen into "view-products".
void renderProducts();

// Opens the product form: empty for a new product (nothing), filled for the
// product with this id. Forgets any picture chosen for an earlier form.
void openProductModal(std::optional<std::string> id);

// Lets the user choose a picture for the open form and shows it there; it is
// kept only when the form is saved.
Task<void> chooseProductPicture();

// Saves the open form (`form` holds its values) as the product `id`, or as
// a new product. A blank name is refused in the form, which stays open.
Task<void> saveProduct(std::optional<std::string> id, json form);
// Asks the shop server for this device's next block of product ids when it
// is due (core/number_blocks.h), for a role that may add products.
Task<void> refillProductIds();

// After confirmation, removes the product and saves the catalogue.
Task<void> deleteProduct(std::string id);

// Downloads the product's barcode as "tavoni-barcode-{barcode}.svg".
Task<void> downloadProductBarcode(std::string id);

// The datalist of the form's KRA classification field, which the eTIMS
// settings fill with the codes the shop server knows.
inline constexpr const char* kEtimsClassListId = "productEtimsClasses";

// Registers the screen's and the form's actions; called at start-up.
void registerProductActions();
