// selling/pos_view.h: the Point of Sale screen (tab "pos"): product grid,
// scan box, camera scanner and the cart panel. The cart, its discount and the
// category filter live here, in memory only.
//
// A change of the cart or the discount redraws the cart panel alone; the
// grid is drawn with the whole screen and again when the filter changes, so
// a scan costs the same in a shop of ten products or ten thousand.
#pragma once

#include <string>
#include <vector>

#include "selling/cart.h"

std::vector<CartLine>& cart();
double& cartDiscountPct();
// cartTotals of the present cart and discount over the shop's catalogue.
CartTotals currentCartTotals();
void renderPOS();
// After a recorded sale: the cart empty and the discount back to 0.
void emptyCartAfterSale();
// The screen after a sale: the cart panel and the cards of the products sold
// (their stock changed); the rest of a large grid stays as it is.
void redrawPosAfterSale(const std::vector<PricedLine>& sold);
// Signing out empties the cart (the discount and the filter stay) and lets
// the camera go.
void emptyCartOnSignOut();
void registerPosActions();

// A code held before the camera is decoded on every frame, ten times a
// second. A decoded text counts as a new read unless it is the code that
// last counted, less than kCameraRepeatMs ago, and the camera has seen
// neither another code nor, for kCameraGapMs, any code since.
inline constexpr double kCameraRepeatMs = 1500;
inline constexpr double kCameraGapMs = 500;
struct CameraReads {
  std::string lastCounted;  // the text that last added a unit
  double countedAt = 0;
  std::string lastSeen;  // the text of the last decode, counted or not
  double seenAt = 0;
};
// Whether `text`, decoded at `nowMs`, counts; remembers it either way.
bool countCameraRead(CameraReads& reads, const std::string& text, double nowMs);

// Why the camera did not start, in words a cashier can act on, from the
// reason the browser or the scanner gave ("Error getting userMedia, error =
// NotAllowedError: Permission denied"): refused, missing, busy, not allowed
// on this page, or, for anything else, a plain general sentence.
std::string cameraFailure(std::string_view reason);
