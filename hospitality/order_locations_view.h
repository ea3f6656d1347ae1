// hospitality/order_locations_view.h: the Admin's scan-to-order part of
// Settings: the form of order locations and M-Pesa payment destinations,
// and one tile per location with its QR code, "Copy link" and "Print QR".
// The Settings tab (admin/settings_view.cpp) places them in its
// "Scan-to-order & M-Pesa destinations" card around the M-Pesa readiness
// lines. Saving sends the dropped locations, then the added ones, with the
// destinations, as changes of `orderLocations` and `settings`. The QR codes
// are drawn by the bundled "qrcode" facility after the tab is drawn.
#pragma once

#include <string>

#include "core/async.h"
#include "core/html.h"
#include "core/json.h"

// The form: the locations' text box, the three destinations, the default
// destination and "Save QR links & payment destinations", then its note.
Html orderLocationsForm(const json& settings, const json& locations);
// One tile per location (its QR placeholder "QR", its link, the buttons), or
// "Save a location to generate its QR code."
Html orderLocationTiles(const json& locations, const std::function<std::string(const json&)>& linkOf);

// The public link of a stored location, reachable from guests' phones.
std::string orderLocationLink(const json& location);

// The printable QR sheet of `location` whose link is `link`, its QR image
// `qrImage` (a data address), for the shop `shopName`.
std::string orderLocationQrSheet(const std::string& shopName, const json& location, const std::string& link,
                                 const std::string& qrImage, const std::string& logoAddress);

Task<void> saveOrderAndPaymentSettings(json form);
// Draws every location's QR code into its tile; the tiles keep "QR" when the
// facility cannot be loaded.
Task<void> renderOrderLocationQrs();
Task<void> copyOrderLocationLink(std::string locationId);
Task<void> printOrderLocationQr(std::string locationId);

void registerOrderLocationActions();
