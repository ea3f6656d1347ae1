// hospitality/order_locations.h: the shop's order points (collection
// `orderLocations`) and its M-Pesa payment destinations (settings member
// `paymentDestinations`), as the Admin's scan-to-order card reads them from
// its form, and the public link each location's QR code carries. Pure: the
// random source, the clock and the addresses are parameters. The card and
// its QR tiles live in order_locations_view.cpp; the shop server checks the
// same record rules (orderLocationRefusal, hospitality/public_order.h) on
// every change.
//
// Record: {id (16 characters), name (trimmed), type ("TABLE" | "SHOP"),
// token (32 lower-case hex digits, the link's credential), enabled,
// createdAt}. At most 50 per shop; a token is unique in its shop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

inline constexpr std::size_t kMaxOrderLocations = 50;
inline constexpr std::size_t kMaxOrderLocationName = 80;  // characters

// A fresh order token from 16 random bytes written in hex (the host's
// cryptographic source): the text lower-cased. Nothing unless it is exactly
// 32 hex digits: a token never falls back to the clock, which a guest could
// guess.
std::optional<std::string> orderToken(std::string_view randomHex);

// "TABLE" when the name begins with the word "table" (any case, then the end
// or a character other than a letter, digit or "_"), else "SHOP".
std::string orderLocationType(std::string_view name);

// The text box's lines: split at line feeds (a carriage return before one
// dropped), trimmed, empty ones left out, the first 50 kept.
std::vector<std::string> orderLocationLines(std::string_view text);

// The new list for `lines` over the stored `existing` records: a line that
// names an existing location (compared without case) takes that record
// unchanged, so its link stays; any other line gets a new record with fresh
// id and token from `randomHex` and `createdAt` `nowIso`. Lines are not
// de-duplicated. Refuses "Enter at least one shop or table location." for no
// lines, and, when `randomHex` gives no usable token, "This device has no
// secure random source for order links. Update the browser and try again."
Result<json> orderLocationsFromLines(const std::vector<std::string>& lines, const json& existing,
                                     const std::function<std::string()>& randomHex, const std::string& nowIso);

// The settings member `paymentDestinations` as the card's form gives it:
// for till, paybill and pochi the tick box `{type}Enabled`, the label
// `{type}Label` (trimmed; empty gives the default label) and the number
// `{type}Number` (trimmed); `defaultType` from `defaultType` ("till" unless
// "paybill" or "pochi").
json paymentDestinationsFromForm(const json& form);
// "M-Pesa Till", "M-Pesa Paybill", "Pochi la Biashara".
std::string defaultDestinationLabel(std::string_view type);
inline constexpr const char* kDestinationTypes[] = {"till", "paybill", "pochi"};

// The address a guest's phone opens for the location with `token`: the
// running page's address without its query and fragment, then `shop`,
// `order` = "1" and `loc`, in that order and URL-encoded. Inside the desktop
// shell (a tavoni: page that no phone can reach) the base is the shop
// server's page, `serverAddress` with "/".
std::string orderLocationLink(const std::string& pageAddress, const std::string& serverAddress,
                              const std::string& shopId, const std::string& token);
