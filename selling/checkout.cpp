// selling/checkout.cpp: placeholder until checkout lands.
#include "selling/checkout.h"

Html paymentSection(const CartTotals&, bool cartHasContent) {
  Attributes attributes{{"id", "checkoutBtn"}, {"class", "btn primary"}, {"data-action", "checkout"}};
  if (!cartHasContent) attributes.push_back({"disabled", ""});
  return button(attributes, {"Checkout"});
}
void onPayMethodChange() {}
void registerCheckoutActions() {}
