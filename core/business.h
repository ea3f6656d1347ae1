// core/business.h: the business type presets (item words, capability
// profiles, product categories and their icons) and the module switch that
// narrows each role's tabs. Pure: every function takes the shop's settings
// (and the activated `services`) as parameters.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

struct BusinessType {
  std::string key, label, item, itemSingular;
};

// BUSINESS_TYPES in picker order.
const std::vector<BusinessType>& businessTypes();

// The row of settings' businessType by exact key; unknown or missing gives
// "supermarket".
const BusinessType& bizType(const json& settings);
std::string itemLabel(const json& settings);
std::string itemLabelSingular(const json& settings);

// The module ids of the type's profile: the type lower-cased, missing counts
// as "other", unknown gets the "other" profile.
const std::set<std::string>& businessCapabilities(const json& settings);
bool isHospitalityBusiness(const json& settings);

// The categories offered by exact key; types without a list get "other"'s.
const std::vector<std::string>& categoriesForType(const json& settings);
std::string categoryIcon(std::string_view category);

// Whether the module (a tab id) is switched on for this shop, whatever the
// role. `services` is the shop state's `services` member (or null).
bool moduleEnabled(std::string_view id, const json& settings, const json& services);
// In the role's tab list and switched on; never for an empty role.
bool roleTabAllowed(std::string_view role, std::string_view id, const json& settings, const json& services);
// The tab a workspace opens when asked for `wanted`: `wanted` when allowed,
// else the role's first allowed tab, else empty (no tab at all).
std::string tabToOpen(std::string_view role, std::string_view wanted, const json& settings, const json& services);
