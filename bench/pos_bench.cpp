// bench/pos_bench.cpp: the Point of Sale screen on a 10,000-product
// catalogue, through the page's own code on the native host: a scan into a
// 50-line cart (lookup through the cached index, the cart updated, the cart
// panel drawn as the glue would ask), cartTotals of that cart, and for
// scale the whole screen with its full grid. Prints medians over repeated
// runs, the markup a scan writes, and whether a scan left the grid alone.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/large_shop.h"
#include "catalogue/products.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/money.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "platform/native/native_host.h"
#include "selling/cart.h"
#include "selling/pos_view.h"

namespace {

void scan(const std::string& code) {
  dispatchAction("submit", "pos-scan", "{}", json{{"code", code}}.dump());
  nativehost::runUntilIdle();
}

}  // namespace

int main() {
  nativehost::reset();
  resetStateForTests();
  session() = Session{"token", "cashier", "Cashier", ""};
  registerDialogActions();
  registerPosActions();
  DB()["products"] = largeProducts();
  const json& products = DB()["products"];
  std::printf("Point of Sale (%zu products)\n", products.size());

  double whole = medianOf(5, [] { renderPOS(); });
  std::printf("  draw the screen, whole:     %8.3f ms (grid markup %zu KB)\n", whole,
              nativehost::html("posGrid").size() / 1024);

  // A cart of 49 lines spread over the catalogue; the scans make it 50.
  for (int id = 200; id < 200 + 49 * 200; id += 200) cart().push_back(CartLine{id, 1});
  renderPOS();
  const std::string sentinel = "grid left alone";
  host::setHtml("posGrid", sentinel);
  scan("P110000");  // the last product: its line is the 50th
  std::printf("  scan into a 50-line cart:   %8.3f ms (cart panel markup %zu KB)\n",
              medianOf(50, [] { scan("P110000"); }), nativehost::html("posCart").size() / 1024);
  std::printf("  grid redrawn by the scans:  %s\n", nativehost::html("posGrid") == sentinel ? "no" : "YES");

  ProductIndex index = indexProducts(products);
  std::printf("  indexProducts, once:        %8.3f ms\n", medianOf(10, [&] { index = indexProducts(products); }));
  CartTotals totals;
  std::printf("  cartTotals, %zu lines:       %8.4f ms\n", cart().size(),
              medianOf(200, [&] { totals = cartTotals(cart(), products, index, DB()["settings"], 5); }));
  std::printf("  (total %s over %zu priced lines)\n", money(totals.total, DB()["settings"]).c_str(), totals.lines.size());
}
