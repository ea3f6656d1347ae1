// bench/products_bench.cpp: the Products screen on a 10,000-product
// catalogue, through the page's own code on the native host: drawing the
// screen, each key press of a search (the list redrawn as the glue would ask),
// a scanned barcode, and product lookup by key with and without the index.
// Prints medians over repeated runs and the markup each key press writes; a
// second pass gives every tenth product a 40 KB picture.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/large_shop.h"
#include "catalogue/products.h"
#include "catalogue/products_view.h"
#include "core/actions.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"

namespace {

void search(const std::string& query) {
  dispatchAction("input", "products-search", json{{"value", query}}.dump(), "{}");
  nativehost::runUntilIdle();
}

void measureScreen(const char* label) {
  std::printf("%s (%zu products)\n", label, DB()["products"].size());
  std::printf("  draw the screen:            %8.3f ms\n", medianOf(20, [] { renderProducts(); }));
  const std::string typed = "Product 12";
  double worst = 0;
  std::size_t markup = 0;
  for (std::size_t length = 1; length <= typed.size(); ++length) {
    std::string query = typed.substr(0, length);
    worst = std::max(worst, medianOf(20, [&query] { search(query); }));
    markup = std::max(markup, nativehost::html("productList").size());
  }
  std::printf("  key press, slowest of %zu:   %8.3f ms (list markup up to %zu KB)\n", typed.size(), worst, markup / 1024);
  std::printf("  scanned barcode P109999:    %8.3f ms\n", medianOf(20, [] { search("P109999"); }));
  search("");
}

}  // namespace

int main() {
  nativehost::reset();
  resetStateForTests();
  session() = Session{"token", "owner", "Admin", ""};
  registerProductActions();
  DB()["products"] = largeProducts();
  measureScreen("Products screen");

  const json& products = DB()["products"];
  json lastBarcode = "P110000";
  std::printf("lookup by key (last product)\n");
  std::printf("  findProduct, scan:          %8.3f ms\n", medianOf(50, [&] { (void)findProduct(products, lastBarcode); }));
  ProductIndex index;
  std::printf("  indexProducts, once:        %8.3f ms\n", medianOf(10, [&] { index = indexProducts(products); }));
  std::printf("  findProduct, indexed:       %8.5f ms\n",
              medianOf(50, [&] { (void)findProduct(products, index, lastBarcode); }));

  std::string picture = "data:image/jpeg;base64," + std::string(40 * 1024 * 4 / 3, 'A');
  for (std::size_t i = 0; i < DB()["products"].size(); i += 10) DB()["products"][i]["image"] = picture;
  measureScreen("Products screen, every tenth product with a 40 KB picture");
}
