// selling/pos_view.cpp: placeholder until the screen lands.
#include "selling/pos_view.h"

#include "core/shop_state.h"

std::vector<CartLine>& cart() {
  static std::vector<CartLine> lines;
  return lines;
}
double& cartDiscountPct() {
  static double pct = 0;
  return pct;
}
CartTotals currentCartTotals() {
  const json& products = DB()["products"];
  return cartTotals(cart(), products, indexProducts(products), DB()["settings"], cartDiscountPct());
}
void renderPOS() {}
void emptyCartAfterSale() {
  cart().clear();
  cartDiscountPct() = 0;
}
void emptyCartOnSignOut() { cart().clear(); }
void registerPosActions() {}
