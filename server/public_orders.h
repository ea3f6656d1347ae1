// server/public_orders.h: what a guest's phone gets from the shop server
// without signing in, the location token being the only credential. The
// public menu of a shop (its name, currency, VAT rate, listed products,
// payment destinations and enabled locations) is built from the records of
// `settings`, `products` and `orderLocations` and memoised until one of the
// three changes, so a busy evening of orders never rebuilds it. Only a
// product's id, name, price, category, VAT category and picture leave the
// server; an inline picture is replaced by its own address, served by
// publicMenuPicture. Orders are recorded by runPublicOrder as live orders,
// once per (shop, idempotency key) (table public_orders).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "server/store.h"

struct PublicLocation {
  std::string name, type;
};

struct PublicMenu {
  bool takesOrders = false;  // a hospitality business: only a shop with an Orders board takes orders
  std::string shopName;
  std::string sharedMembers;  // the JSON members every location's answer shares, written once
  std::map<std::string, PublicLocation> locations;  // enabled locations by token
  std::map<std::string, std::string> pictureTags;    // product id -> tag of its inline picture
};

// The shop's public menu; nothing for a shop with no enabled location
// (unknown shops included, which are never memoised).
std::shared_ptr<const PublicMenu> publicMenu(Store& store, const std::string& shopId);

// The catalogue answer for the location `token`: {ok, name, currency,
// taxRate, location {name, type}, products, paymentDestinations}.
std::string publicCatalogueText(const PublicMenu& menu, const PublicLocation& location);

// The address of a product's inline picture within the catalogue family.
std::string publicPictureAddress(const std::string& shopId, const std::string& productId, const std::string& tag);

// A listed product's inline picture as bytes and its type; nothing when the
// product is not listed, has no inline picture or `tag` is not its current one.
struct PublicPicture {
  std::string type, bytes;
};
std::optional<PublicPicture> publicMenuPicture(Store& store, const std::string& shopId, const std::string& productId,
                                               const std::string& tag);

// An order from a guest at the location `token`, as readGuestOrder read it.
struct PublicOrderCall {
  std::string shop, token, locationName;
  json body;  // the request's JSON object
};
// The reply {ok, orderNo, location}, or a refusal with its status: an order
// refused by its content (400), a key used for another order (409). The
// order is priced from the shop's products as stored now and recorded with
// its number from the shop's `nextQrOrderNo` counter in one transaction; a
// replay of the same key and order gets the first reply and records nothing.
struct PublicOrderAnswer {
  int status = 200;
  json reply;
};
PublicOrderAnswer runPublicOrder(Store& store, const PublicOrderCall& call);
