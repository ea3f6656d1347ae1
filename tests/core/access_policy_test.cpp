// The access policy: every role against every collection, read and write,
// and the tabs a role gets in a given kind of business.
#include <gtest/gtest.h>

#include "core/access_policy.h"
#include "core/business.h"
#include "core/shop_state.h"

namespace {

// One row per role: the collections it reads and writes, besides `users`
// and `services`, which every role reads.
struct RoleRow {
  // The name is passed to the policy as is, so spelling and case must match the policy's own role
  // names.
  std::string role;
  std::set<std::string> reads, writes;
  // Replaces full lists for a role that reads every key. Its writes are full too, apart from the
  // two exceptions worked into the expected value in the loop below: `users`, and `supplierAccess`
  // for Manager.
  bool everything = false;
};

const std::set<std::string> kHr = {"employees", "attendance", "hrShifts", "hrLeave",
                                   "hrAdjustments", "employeeDocuments", "payrollRules", "payrollRuns"};
// Takes the set by value, so the shared constant passed in stays as it was and only the returned
// copy grows. A name already present is not added twice.
std::set<std::string> plus(std::set<std::string> set, std::initializer_list<const char*> more) {
  set.insert(more.begin(), more.end());
  return set;
}
// Shared by Accountant and Payment Authorizer: the two read the same collections and differ only
// in that the second writes none.
const std::set<std::string> kAccountantReads = {
    "settings", "journal", "expenses", "cashbooks", "supplierBills", "supplierPayments", "customAccounts", "equity",
    "liabilities", "loans", "assets", "suppliers", "customers", "customerPayments", "messageDrafts", "notes",
    "procurement", "sales", "products"};

// `kitchen` is appended by hand, so its access is checked beside the keys that collectionNames()
// gives.
std::vector<std::string> everyKey() {
  std::vector<std::string> keys = collectionNames();
  keys.push_back("kitchen");
  return keys;
}

// Builds the expected answer for each role and key from the table and compares it with the policy.
// A new collection name is picked up by everyKey(), and every role without `everything` is then
// expected to be refused it until its row lists it.
TEST(AccessPolicy, EveryRoleAgainstEveryCollection) {
  const std::vector<RoleRow> rows = {
      {"Admin", {}, {}, true},
      {"Manager", {}, {}, true},
      {"Accountant", kAccountantReads,
       {"journal", "expenses", "cashbooks", "supplierBills", "supplierPayments", "customAccounts", "equity",
        "liabilities", "loans", "assets", "customers", "customerPayments", "messageDrafts", "notes", "settings",
        "suppliers", "procurement"}},
      {"Payment Authorizer", kAccountantReads, {}},
      {"Procurement Officer",
       {"settings", "products", "stockLog", "suppliers", "supplierBills", "supplierPayments", "supplierAccess",
        "procurement"},
       {"products", "stockLog", "procurement", "journal", "settings"}},
      {"HR", plus(kHr, {"settings"}), plus(kHr, {"settings"})},
      {"Cashier", {"settings", "products", "customers"}, {}},
      {"Stock", {"settings", "products", "stockLog", "suppliers"}, {"products", "stockLog", "journal"}},
      {"Waiter/Waitress", {"settings", "products", "orderLocations", "kitchen"}, {}},
      {"Kitchen", {"settings", "products", "orderLocations", "kitchen"}, {}},
      {"Staff", {}, {}},
  };
  for (const auto& row : rows) {
    for (const auto& key : everyKey()) {
      SCOPED_TRACE(row.role + " / " + key);
      bool reads = row.everything || row.reads.count(key) || key == "users" || key == "services";
      // `users` is writable by no signed-in role, not even Admin. `supplierAccess` is the one key
      // that separates the two `everything` rows: Admin writes it, Manager only reads it. For the
      // other roles the row's own list decides.
      bool writes = key != "users" &&
                    ((row.everything && (key != "supplierAccess" || row.role == "Admin")) || row.writes.count(key));
      EXPECT_EQ(roleCanReadKey(row.role, "tavoni:" + key), reads);
      EXPECT_EQ(roleCanWriteKey(row.role, "tavoni:" + key), writes);
      EXPECT_EQ(roleCanReadKey(row.role, key), reads);  // with or without the prefix
    }
  }
  // An empty role is granted all keys, including writing `users`, which every named role above is
  // refused. Tabs go the other way: the table further down expects an empty role to be refused
  // `pos`.
  for (const auto& key : everyKey()) {  // nobody signed in: start-up and onboarding
    EXPECT_TRUE(roleCanReadKey("", key));
    EXPECT_TRUE(roleCanWriteKey("", key));
  }
}

TEST(AccessPolicy, ScreenGatesNameWhoMayAndWhatOthersAreTold) {
  EXPECT_TRUE(roleMay("Accountant", Operation::PostLedgerEntries));
  // Manager may write the `journal` collection according to the table above and is still refused
  // here, so a screen gate is decided apart from collection access.
  EXPECT_FALSE(roleMay("Manager", Operation::PostLedgerEntries));
  EXPECT_EQ(refusalMessage(Operation::PostLedgerEntries), "Only Admin or Accountant can post ledger entries.");
  EXPECT_FALSE(roleMay("Manager", Operation::OwnerControlCentre));
  EXPECT_TRUE(roleMay("Payment Authorizer", Operation::DecideApprovals));
  // An operation can have no refusal text; the lookup then gives an empty string.
  EXPECT_EQ(refusalMessage(Operation::SendEtimsItemCodes), "");
}

json settingsOf(const char* type) { return {{"businessType", type}}; }

TEST(BusinessPresets, ItemWordsCategoriesAndIcons) {
  EXPECT_EQ(itemLabel(settingsOf("pharmacy")), "Medicines");
  EXPECT_EQ(itemLabelSingular(settingsOf("salon")), "Service");
  // Item words and categories match the type by its exact key, so a capital R falls back to
  // "Products" and to General and Other. The capability checks in the next test accept the same
  // spelling.
  EXPECT_EQ(itemLabel(settingsOf("Restaurant")), "Products");  // exact key only
  EXPECT_EQ(itemLabel(json::object()), "Products");
  EXPECT_EQ(categoriesForType(settingsOf("Restaurant")), (std::vector<std::string>{"General", "Other"}));
  EXPECT_EQ(categoriesForType(settingsOf("grocery")), (std::vector<std::string>{"General", "Other"}));
  EXPECT_EQ(categoriesForType(settingsOf("bookshop")).front(), "Fiction");
  EXPECT_EQ(categoryIcon("Snacks"), "\U0001F36A");
  EXPECT_EQ(categoryIcon("Tools"), "\u25A6");
  // Pins the size of the list, so adding or removing a business type means changing this number as
  // well.
  EXPECT_EQ(businessTypes().size(), 17u);
}

TEST(BusinessPresets, CapabilityProfilesAndHospitality) {
  EXPECT_TRUE(isHospitalityBusiness(settingsOf("Restaurant")));  // lower-cased here
  EXPECT_TRUE(businessCapabilities(settingsOf("Restaurant")).count("kitchen"));
  EXPECT_FALSE(isHospitalityBusiness(settingsOf("bakery")));
  EXPECT_TRUE(businessCapabilities(settingsOf("bakery")).count("stock"));
  EXPECT_FALSE(businessCapabilities(settingsOf("salon")).count("stock"));
  // A type that is not known gets the capabilities of `other` instead of an empty set or an error.
  EXPECT_EQ(businessCapabilities(settingsOf("unknown")), businessCapabilities(settingsOf("other")));
}

// A tab opens only if both the role and the shop's modules allow it. Cashier is refused `products`
// in a supermarket because of the role, while Admin is refused `procurement` there because of the
// business type.
TEST(Tabs, ModulesNarrowEachRolesTabs) {
  // A null value means no modules were activated, which leaves the narrowing to the business type.
  // With `pos` and `inventory` activated, a hardware shop keeps `products` and loses `suppliers`.
  json none;
  struct Case { const char* name; const char* type; json services; const char* role; const char* tab; bool allowed; };
  for (const auto& c : std::vector<Case>{
           {"supermarket has no procurement", "supermarket", none, "Admin", "procurement", false},
           {"supermarket has no orders", "supermarket", none, "Admin", "orders", false},
           {"supermarket has no HR", "supermarket", none, "Admin", "people", false},
           {"bakery lists orders but is not hospitality", "bakery", none, "Admin", "orders", false},
           {"bakery has no kitchen either", "bakery", none, "Admin", "kitchen", false},
           {"restaurant has the kitchen", "restaurant", none, "Cashier", "kitchen", true},
           {"activated modules switch suppliers off", "hardware", json{{"services", {"pos", "inventory"}}}, "Admin",
            "suppliers", false},
           {"activated modules keep products", "hardware", json{{"services", {"pos", "inventory"}}}, "Admin",
            "products", true},
           {"users stays on whatever is activated", "hardware", json{{"services", {"pos"}}}, "Admin", "users", true},
           {"dashboard is outside the profiles", "salon", none, "Admin", "dashboard", true},
           {"a Cashier never opens products", "supermarket", none, "Cashier", "products", false},
           {"nobody signed in opens nothing", "supermarket", none, "", "pos", false},
           {"an unknown role opens nothing", "supermarket", none, "Staff", "pos", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roleTabAllowed(c.role, c.tab, settingsOf(c.type), c.services), c.allowed);
  }
}

// Each case asks for `dashboard`. Admin and Accountant get it, while the others are sent to a tab
// they may open, such as `products` for Stock. An empty result means the role has no tab in that
// business: Kitchen gets `kitchen` in a restaurant but nothing in a supermarket.
TEST(Tabs, FirstViewPerRole) {
  json none;
  struct Case { const char* role; const char* type; const char* first; };
  for (auto c : {Case{"Admin", "supermarket", "dashboard"}, Case{"Accountant", "supermarket", "dashboard"},
                 Case{"Stock", "supermarket", "products"}, Case{"Procurement Officer", "hardware", "products"},
                 Case{"Cashier", "supermarket", "pos"}, Case{"Waiter/Waitress", "restaurant", "my-orders"},
                 Case{"Kitchen", "restaurant", "kitchen"}, Case{"Kitchen", "supermarket", ""},
                 Case{"HR", "hotel", "people"}, Case{"HR", "supermarket", ""}}) {
    SCOPED_TRACE(std::string(c.role) + " in " + c.type);
    EXPECT_EQ(tabToOpen(c.role, "dashboard", settingsOf(c.type), none), c.first);
  }
}

}  // namespace
