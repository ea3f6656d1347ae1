// hospitality/public_order_view.h: the public ordering page a guest's phone
// opens from a table or counter QR code (`order` = "1" in the address). It
// is the whole application in that mode: no session, no shop state, no
// branding; the catalogue is asked of the shop server once, the cart lives
// in memory only and nothing is stored on the device. One send runs at a
// time; a retry of an unchanged order keeps its idempotency key, so a reply
// lost on a weak link never puts the order on the board twice. Drawn into
// the sign-in screen's region. The cart's computations are public_order.h's.
#pragma once

#include <string>
#include <vector>

#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "hospitality/public_order.h"

// The page while ordering: the catalogue as the server answered it, the
// cart, the details as last typed, and whether a send is running.
struct PublicOrderScreen {
  json catalogue = json::object();
  std::vector<GuestCartRow> cart;
  GuestDetails details;
  bool sending = false;
  OrderAttempt attempt;
};

// The ordering page, with `message` (a failed send) as its banner when given.
Html publicOrderMarkup(const PublicOrderScreen& screen, const std::string& message);
// The confirmation after a send: `reply` is the server's answer.
Html publicOrderSentMarkup(const json& catalogue, const json& reply);

// Start-up in public ordering mode: asks for the catalogue and draws the page,
// or says why the link cannot be served.
Task<void> initPublicOrderPage();
void renderPublicOrderPage(const std::string& message = "");
// "Add to order" (+1) or "−" (−1) on the catalogue product `productId`.
void publicOrderChange(const std::string& productId, int change);
// "Send order to shop": `form` holds the guest's details as typed.
Task<void> submitPublicOrder(json form);

void registerPublicOrderActions();
// The page as freshly opened, for tests.
void resetPublicOrderPageForTests();
const PublicOrderScreen& publicOrderScreen();
