// core/business.cpp: the preset tables and the module switch.
#include "core/business.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/access_policy.h"
#include "core/text.h"

namespace {

// Capability profiles by lower-case business type, the first of the filters that decide which tabs
// a shop gets. businessCapabilities picks a set from here, moduleEnabled narrows it by the
// activated services, and roleTabAllowed and tabToOpen combine that with the role's tab list. The
// "other" row has to stay, because unknown types are looked up with at("other"), which throws when
// the key is absent.
const std::map<std::string, std::set<std::string>>& profiles() {
  using Set = std::set<std::string>;
  const Set retail = {"pos", "sales", "products", "stock", "contacts", "suppliers", "accounts", "expenses", "settings"};
  const Set hospitality = {"pos", "sales", "products", "orders", "kitchen", "contacts", "suppliers", "accounts",
                           "people", "settings"};
  // Both helpers take the set by value and return the changed copy, so the shared retail and
  // hospitality bases stay intact for the rows that follow.
  auto without = [](Set set, const char* id) { set.erase(id); return set; };
  auto plus = [](Set set, std::initializer_list<const char*> ids) { set.insert(ids.begin(), ids.end()); return set; };
  static const std::map<std::string, Set> table = {
      {"supermarket", retail},
      {"bookshop", without(retail, "suppliers")},
      {"hotel", hospitality},
      {"club", hospitality},
      {"restaurant", hospitality},
      {"cafe", hospitality},
      {"bakery", plus(without(hospitality, "people"), {"stock"})},
      {"bar", hospitality},
      {"kitchen", without(hospitality, "people")},
      {"grocery", retail},
      {"wholesale", plus(retail, {"procurement"})},
      {"salon", {"pos", "sales", "products", "contacts", "accounts", "expenses", "people", "settings"}},
      {"hardware", plus(retail, {"procurement"})},
      {"clothing", without(retail, "suppliers")},
      {"electronics", retail},
      {"pharmacy", retail},
      {"other", retail},
  };
  return table;
}

// Only some types have a row. The rest, such as "cafe", fall back to "other" in categoriesForType,
// so that row must not be removed.
const std::map<std::string, std::vector<std::string>>& categories() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"supermarket", {"Beverages", "Groceries", "Bakery", "Dairy", "Household", "Snacks", "Personal Care", "Other"}},
      {"bookshop", {"Fiction", "Non-fiction", "Children", "Textbooks", "Stationery", "Magazines", "Other"}},
      {"hotel", {"Standard Room", "Deluxe Room", "Suite", "Conference Room", "Extra Services", "Other"}},
      {"restaurant", {"Starters", "Main Course", "Beverages", "Desserts", "Snacks", "Specials", "Other"}},
      {"pharmacy", {"Prescription", "Over-the-counter", "Supplements", "Personal Care", "Medical Supplies", "Other"}},
      {"electronics", {"Phones", "Accessories", "Computers", "Appliances", "Audio", "Other"}},
      {"other", {"General", "Other"}},
  };
  return table;
}

// The type exactly as stored. Callers that compare without regard to case lower it themselves, the
// others need an exact match.
std::string typeKey(const json& settings) { return text(settings, "businessType"); }

}  // namespace

const std::vector<BusinessType>& businessTypes() {
  static const std::vector<BusinessType> types = {
      {"supermarket", "Supermarket / Retail", "Products", "Product"},
      {"bookshop", "Bookshop", "Books", "Book"},
      {"hotel", "Hotel / Lodging", "Rooms", "Room"},
      {"club", "Club / Hospitality Venue", "Menu Items", "Menu Item"},
      {"restaurant", "Restaurant", "Menu Items", "Menu Item"},
      {"cafe", "Café", "Menu Items", "Menu Item"},
      {"bakery", "Bakery", "Baked Items", "Baked Item"},
      {"bar", "Bar / Lounge", "Menu Items", "Menu Item"},
      {"kitchen", "Kitchen / Catering", "Menu Items", "Menu Item"},
      {"grocery", "Grocery / Convenience", "Products", "Product"},
      {"wholesale", "Wholesale", "Products", "Product"},
      {"salon", "Salon / Barbershop", "Services", "Service"},
      {"hardware", "Hardware", "Products", "Product"},
      {"clothing", "Clothing / Fashion", "Products", "Product"},
      {"electronics", "Electronics Shop", "Products", "Product"},
      {"pharmacy", "Pharmacy", "Medicines", "Medicine"},
      {"other", "Other", "Products", "Product"},
  };
  return types;
}

// The match is case-sensitive, unlike businessCapabilities: a stored "Hotel" gets the supermarket
// words here but the hotel profile there. The reference points into a static table and stays
// valid.
const BusinessType& bizType(const json& settings) {
  std::string key = typeKey(settings);
  for (const auto& type : businessTypes())
    if (type.key == key) return type;
  // The fallback is whichever row comes first, so reordering businessTypes() changes the default
  // as well as the picker.
  return businessTypes().front();
}

std::string itemLabel(const json& settings) { return bizType(settings).item; }
std::string itemLabelSingular(const json& settings) { return bizType(settings).itemSingular; }

const std::set<std::string>& businessCapabilities(const json& settings) {
  std::string key = lowerCased(typeKey(settings));
  // A missing type becomes "other" before the lookup, and an unknown one such as "florist" reaches
  // the same profile through the fallback below.
  auto found = profiles().find(key.empty() ? "other" : key);
  return found == profiles().end() ? profiles().at("other") : found->second;
}

// Narrower than the profiles that list orders and kitchen: "bakery" is not in this set, so
// moduleEnabled keeps both tabs off for it.
bool isHospitalityBusiness(const json& settings) {
  static const std::set<std::string> hospitality = {"hotel", "club", "restaurant", "cafe", "bar", "kitchen"};
  return hospitality.count(lowerCased(typeKey(settings))) > 0;
}

const std::vector<std::string>& categoriesForType(const json& settings) {
  auto found = categories().find(typeKey(settings));
  return found == categories().end() ? categories().at("other") : found->second;
}

// Category names match exactly, including case. One without an entry gets a plain square symbol,
// so the result is never empty.
std::string categoryIcon(std::string_view category) {
  static const std::map<std::string_view, const char*> icons = {
      {"Beverages", "\U0001F964"}, {"Groceries", "\U0001F6D2"}, {"Bakery", "\U0001F35E"},
      {"Dairy", "\U0001F95B"}, {"Household", "\U0001F9FA"}, {"Snacks", "\U0001F36A"},
      {"Personal Care", "\U0001F9F4"}, {"Fiction", "\U0001F4D6"}, {"Non-fiction", "\U0001F4D8"},
      {"Children", "\U0001F9F8"}, {"Textbooks", "\U0001F4DA"}, {"Stationery", "\u270F\uFE0F"},
      {"Magazines", "\U0001F4F0"}, {"Standard Room", "\U0001F6CF\uFE0F"}, {"Deluxe Room", "\U0001F6CC"},
      {"Suite", "\U0001F3E8"}, {"Conference Room", "\U0001F9D1\u200D\U0001F4BC"},
      {"Extra Services", "\U0001F6CE\uFE0F"}, {"Starters", "\U0001F957"}, {"Main Course", "\U0001F35B"},
      {"Desserts", "\U0001F370"}, {"Specials", "\u2B50"}, {"Prescription", "\U0001F48A"},
      {"Over-the-counter", "\U0001FA79"}, {"Supplements", "\U0001F489"}, {"Medical Supplies", "\U0001FA7A"},
      {"Phones", "\U0001F4F1"}, {"Accessories", "\U0001F3A7"}, {"Computers", "\U0001F4BB"},
      {"Appliances", "\U0001F50C"}, {"Audio", "\U0001F50A"}, {"General", "\U0001F3F7\uFE0F"},
      {"Other", "\U0001F3F7\uFE0F"}};
  auto found = icons.find(category);
  return found == icons.end() ? "\u25A6" : found->second;
}

// Settles a tab in steps: the type's profile first, then the hospitality rule, then the activated
// services. A later step can only switch off what the profile allows.
bool moduleEnabled(std::string_view id, const json& settings, const json& services) {
  static const std::set<std::string_view> outsideProfiles = {"dashboard", "owner-centre", "stakeholders", "users",
                                                             "my-orders"};
  // The ids in outsideProfiles appear in no profile, so without this exemption they would be off
  // for every shop.
  if (!outsideProfiles.count(id) && !businessCapabilities(settings).count(std::string(id))) return false;
  bool hospitalityModule = id == "orders" || id == "kitchen";
  // For orders and kitchen the business type decides alone; the activated services are not
  // consulted.
  if (hospitalityModule) return isHospitalityBusiness(settings);

  // The list sits one level down, under the key "services" of the object passed in. The is_object
  // test comes first because value() throws on a null or other non-object.
  json activated = services.is_object() ? services.value("services", json()) : json();
  // No list, or an empty one, means no narrowing: everything the profile allows stays on.
  if (!activated.is_array() || activated.empty()) return true;
  static const std::map<std::string_view, std::string_view> moduleOf = {
      {"pos", "pos"}, {"sales", "pos"}, {"orders", "pos"}, {"products", "inventory"}, {"stock", "inventory"},
      {"suppliers", "suppliers"}, {"procurement", "suppliers"}, {"accounts", "accounting"},
      {"people", "accounting"}, {"kitchen", "kitchen"}};
  auto mapped = moduleOf.find(id);
  // Tabs tied to no service, such as "contacts", "expenses" or "dashboard", cannot be switched off
  // by the list.
  if (mapped == moduleOf.end()) return true;
  // With ["pos"] activated, "sales" maps to "pos" and is on, while "stock" maps to "inventory" and
  // is off. Entries that are not strings are skipped, since get<std::string>() would throw on
  // them.
  return std::any_of(activated.begin(), activated.end(),
                     [&](const json& name) { return name.is_string() && name.get<std::string>() == mapped->second; });
}

// Both conditions must hold: a tab in the role's list is still refused when its module is off, and
// an enabled module is refused to a role that does not list it.
bool roleTabAllowed(std::string_view role, std::string_view id, const json& settings, const json& services) {
  if (role.empty()) return false;
  const auto& tabs = roleTabs(role);
  bool listed = std::any_of(tabs.begin(), tabs.end(), [&](const TabDef& tab) { return tab.id == id; });
  return listed && moduleEnabled(id, settings, services);
}

std::string tabToOpen(std::string_view role, std::string_view wanted, const json& settings, const json& services) {
  if (roleTabAllowed(role, wanted, settings, services)) return std::string(wanted);
  // These tabs come from the role's own list, so only the module switch is left to test. List
  // order decides: asking for "kitchen" in a supermarket, whose profile lacks it, opens the role's
  // first enabled tab instead.
  for (const auto& tab : roleTabs(role))
    if (moduleEnabled(tab.id, settings, services)) return tab.id;
  return {};
}
