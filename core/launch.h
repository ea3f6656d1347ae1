// core/launch.h: which shop this page serves and which launch mode its
// address asks for, fixed once per page load (resolveLaunch) and read by
// every feature through launch(). The shop identifier comes from the address,
// else from the device ("tavoni:shopId"), else is made afresh and written
// into the address. The pure rules are separate from the host reads so that
// they are tested without a page.
#pragma once

#include <string>
#include <string_view>

struct Launch {
  std::string shopId;         // SHOP_ID: 1-40 of [A-Za-z0-9_-]
  bool isNewShop = false;     // IS_NEW_SHOP
  bool publicLanding = false;  // PUBLIC_LANDING_MODE
  bool publicOrder = false;   // PUBLIC_ORDER_MODE
  std::string orderLocationToken;  // ORDER_LOCATION_TOKEN, trimmed
  std::string identity = "business_owner";
  bool addressHasShop = false;  // the address carried a usable `shop`
  bool registerFlag = false;    // the address's `register` is "1"
};

// Keeps ASCII letters, digits, "_" and "-", then the first 40 characters.
std::string cleanShopId(std::string_view raw);
// A new identifier: the random UUID's 32 hex digits cut to 14 (the 13th is
// the version digit 4); with no UUID, base-36 time and random digits.
std::string newShopId(std::string_view uuid, double nowMs, double random);

// Resolves the launch from the page address and the device-local store and
// runs once. An identifier made here is written into the address but not
// remembered on the device: only a registration that succeeds keeps it, so
// a till that joins an existing shop never keeps a phantom one.
const Launch& resolveLaunch();
const Launch& launch();
const std::string& shopId();
// Makes `id` this page's shop, as when the sign-in card names another shop.
void setShopId(const std::string& id);
