// core/access_policy.cpp: the role table of core/access_policy.h.
//
// These lists deliberately differ from a plain "every key except" rule: each
// role reads exactly what its own screens need (a Cashier reads the settings
// so that VAT and invoice numbers are the shop's; HR reads the employees it
// manages) and nothing else (till roles never see pay adjustments or
// employee documents). `supplierAccess` is written by Admin alone.
#include "core/access_policy.h"

#include <algorithm>
#include <map>

namespace {

using Keys = std::vector<std::string_view>;

// HR is given this one list for both reads and writes, so a name added here grants both at once.
const Keys kHrCollections = {"employees", "attendance", "hrShifts", "hrLeave",
                             "hrAdjustments", "employeeDocuments", "payrollRules", "payrollRuns"};

// Shared by two roles: a name added here becomes readable by the Accountant and by the Payment
// Authorizer, who reads the same collections but writes none.
const Keys kAccountantReads = {"settings", "journal", "expenses", "cashbooks", "supplierBills", "supplierPayments",
                               "customAccounts", "equity", "liabilities", "loans", "assets", "suppliers",
                               "customers", "customerPayments", "messageDrafts", "notes", "procurement", "sales",
                               "products"};

// The Accountant writes what it reads except `sales` and `products`. The two lists are kept by
// hand, so a new collection that the role should both see and change must be added to each.
const Keys kAccountantWrites = {"journal", "expenses", "cashbooks", "supplierBills", "supplierPayments",
                                "customAccounts", "equity", "liabilities", "loans", "assets", "customers",
                                "customerPayments", "messageDrafts", "notes", "settings", "suppliers",
                                "procurement"};

// `keys` is taken by value, so the caller's list stays unchanged. Duplicates are kept, which does
// no harm because `listed` only asks whether a name is present.
Keys with(Keys keys, const Keys& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// When `everything` is set the two lists are not consulted, which is why Admin and Manager leave
// them empty. It does not override the special cases that the read and write checks settle before
// they look up a role.
struct Rules {
  bool everything = false;  // Admin and Manager
  Keys reads, writes;
};

// Built on the first call by copying the lists above, so it must not be called from another file's
// static initialiser, which may run before those lists are filled. The map keys are views of
// string literals and stay valid for the whole run.
const std::map<std::string_view, Rules>& rulesByRole() {
  static const std::map<std::string_view, Rules> rules = {
      {"Admin", {true, {}, {}}},
      {"Manager", {true, {}, {}}},
      {"Accountant", {false, kAccountantReads, kAccountantWrites}},
      {"Payment Authorizer", {false, kAccountantReads, {}}},
      {"Procurement Officer",
       {false,
        {"settings", "products", "stockLog", "suppliers", "supplierBills", "supplierPayments", "supplierAccess",
         "procurement"},
        {"products", "stockLog", "procurement", "journal", "settings"}}},
      {"HR", {false, with({"settings"}, kHrCollections), with({"settings"}, kHrCollections)}},
      {"Cashier", {false, {"settings", "products", "customers"}, {}}},
      {"Stock", {false, {"settings", "products", "stockLog", "suppliers"}, {"products", "stockLog", "journal"}}},
      {"Waiter/Waitress", {false, {"settings", "products", "orderLocations", "kitchen"}, {}}},
      {"Kitchen", {false, {"settings", "products", "orderLocations", "kitchen"}, {}}},
  };
  return rules;
}

// Strips one leading prefix: "tavoni:sales" gives "sales", and "sales" comes back as it is. A key
// shorter than the prefix is fine, since `substr` clamps the length. The result is a view into the
// caller's key and must not outlive it.
std::string_view collectionOf(std::string_view key) {
  constexpr std::string_view prefix = "tavoni:";
  return key.substr(0, prefix.size()) == prefix ? key.substr(prefix.size()) : key;
}

// The match is exact and case-sensitive, so "Sales" is not found where "sales" is listed.
bool listed(const Keys& keys, std::string_view collection) {
  return std::find(keys.begin(), keys.end(), collection) != keys.end();
}

}  // namespace

// The rule table and the tab table are keyed by these same spellings. A name added only here would
// read just `users` and `services`, write nothing and get no tabs.
const std::vector<std::string>& roleNames() {
  static const std::vector<std::string> names = {"Admin", "Manager", "Accountant", "Payment Authorizer",
                                                 "Procurement Officer", "HR", "Cashier", "Stock",
                                                 "Waiter/Waitress", "Kitchen"};
  return names;
}

// The order of the checks matters: the empty role and the two shared collections are settled
// before the table lookup, so a role missing from the table still reads `users` and `services`.
bool roleCanReadKey(std::string_view role, std::string_view key) {
  std::string_view collection = collectionOf(key);
  if (role.empty()) return true;
  if (collection == "users" || collection == "services") return true;
  auto found = rulesByRole().find(role);
  if (found == rulesByRole().end()) return false;
  // With `everything` set, a collection named in no list is readable too, so a new one reaches
  // Admin and Manager without a change here.
  return found->second.everything || listed(found->second.reads, collection);
}

// The special cases must stay ahead of the table lookup, because `everything` would otherwise
// grant them. So Admin is refused `users`, while the empty role has already passed.
bool roleCanWriteKey(std::string_view role, std::string_view key) {
  std::string_view collection = collectionOf(key);
  if (role.empty()) return true;
  // The shop server writes `users` with its user table; no signed-in page does.
  if (collection == "users") return false;
  // Manager has `everything` set in the table, so without this line it could write
  // `supplierAccess` as well.
  if (collection == "supplierAccess") return role == "Admin";
  auto found = rulesByRole().find(role);
  if (found == rulesByRole().end()) return false;
  return found->second.everything || listed(found->second.writes, collection);
}

// The returned reference points into a table built once and never changed, so callers may keep it.
const std::vector<TabDef>& roleTabs(std::string_view role) {
  static const std::map<std::string_view, std::vector<TabDef>> tabs = [] {
    const std::map<std::string, std::string> labels = {
        {"dashboard", "Dashboard"}, {"owner-centre", "Owner Centre"}, {"pos", "Point of Sale"},
        {"sales", "Sales"}, {"orders", "Orders"}, {"kitchen", "Kitchen"}, {"products", "Products"},
        {"stock", "Stock"}, {"suppliers", "Suppliers"}, {"procurement", "Procurement"}, {"accounts", "Accounts"},
        {"people", "HR"}, {"stakeholders", "Stakeholders"}, {"users", "Users"}, {"settings", "Settings"},
        {"my-orders", "My Orders"}};
    // `at` throws for an id without a label, so a new tab needs its entry in `labels` first; a
    // missing one makes the first `roleTabs` call fail, whichever role was asked for. The order of
    // the ids is the display order.
    auto list = [&labels](std::initializer_list<const char*> ids) {
      std::vector<TabDef> defs;
      for (const char* id : ids) defs.push_back({id, labels.at(id)});
      return defs;
    };
    return std::map<std::string_view, std::vector<TabDef>>{
        {"Admin", list({"dashboard", "owner-centre", "pos", "sales", "orders", "kitchen", "products", "stock",
                        "suppliers", "procurement", "accounts", "people", "stakeholders", "users", "settings"})},
        {"Manager", list({"dashboard", "pos", "sales", "orders", "kitchen", "products", "stock", "suppliers",
                          "procurement", "accounts"})},
        {"Accountant", list({"dashboard", "accounts"})},
        {"Payment Authorizer", list({"dashboard", "suppliers", "accounts"})},
        {"Procurement Officer", list({"products", "suppliers", "procurement"})},
        {"Stock", list({"products", "stock"})},
        {"Cashier", list({"pos", "sales", "kitchen"})},
        {"Waiter/Waitress", list({"my-orders"})},
        {"Kitchen", list({"kitchen"})},
        {"HR", list({"people"})},
    };
  }();
  // Static so that the reference returned for an unknown role stays valid after the call.
  static const std::vector<TabDef> none;
  auto found = tabs.find(role);
  return found == tabs.end() ? none : found->second;
}

namespace {

// `refusal` is never null: a gate without a message holds "", which `refusalMessage` can turn into
// a string.
struct Gate {
  std::vector<std::string_view> roles;
  const char* refusal;
};

// Each `Operation` needs an entry here. `at` throws `std::out_of_range` for one left out, so add
// the gate together with the enumerator.
const Gate& gateOf(Operation operation) {
  static const std::map<Operation, Gate> gates = {
      {Operation::OwnerControlCentre, {{"Admin"}, "The Owner Control Centre is available only to the shop Admin."}},
      {Operation::AddLedgerAccounts, {{"Admin", "Accountant"}, "Only Admin or Accountant can add ledger accounts."}},
      {Operation::PostLedgerEntries, {{"Admin", "Accountant"}, "Only Admin or Accountant can post ledger entries."}},
      {Operation::ManageAssets, {{"Admin", "Accountant"}, "Only Admin or Accountant can manage assets."}},
      {Operation::DepreciateAssets, {{"Admin", "Accountant"}, "Only Admin or Accountant can depreciate assets."}},
      {Operation::DisposeAssets, {{"Admin", "Accountant"}, "Only Admin or Accountant can dispose of assets."}},
      {Operation::PreparePaymentVouchers, {{"Admin", "Accountant"}, ""}},
      {Operation::DecideApprovals, {{"Admin", "Payment Authorizer"}, ""}},
      {Operation::EditSuppliers, {{"Admin", "Manager", "Accountant"}, ""}},
      {Operation::AssignSupplierAccess, {{"Admin"}, "Only Admin can assign supplier-ledger access."}},
      {Operation::DraftCustomerReminders, {{"Admin", "Manager", "Accountant"}, ""}},
      {Operation::RefreshProcurement, {{"Admin", "Manager", "Procurement Officer"}, ""}},
      {Operation::SendEtimsItemCodes, {{"Admin"}, ""}},
      {Operation::EditKitchenProgress, {{"Kitchen", "Manager", "Admin"}, ""}},
      {Operation::ManageStakeholderInvitations, {{"Admin"}, "Only the Business owner can manage portal invitations."}},
      {Operation::AdminSettingsCards, {{"Admin"}, ""}},
      {Operation::ManageUsers, {{"Admin"}, "Only the shop Admin can manage users."}},
  };
  return gates.at(operation);
}

}  // namespace

// Admin has no implied right here and passes only where a gate names it. Unlike the key checks, an
// empty role is refused, as no gate lists it.
bool roleMay(std::string_view role, Operation operation) {
  const auto& roles = gateOf(operation).roles;
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

std::string refusalMessage(Operation operation) { return gateOf(operation).refusal; }

// Narrower than `roleSells`: Admin and Manager have the "pos" tab too, but are not till roles.
bool isTillRole(std::string_view role) { return role == "Cashier"; }

// Derived from the tab table, so giving a role the "pos" tab also makes it a selling role. At
// present that means Admin, Manager and Cashier.
bool roleSells(std::string_view role) {
  const auto& tabs = roleTabs(role);
  return std::any_of(tabs.begin(), tabs.end(), [](const TabDef& tab) { return tab.id == "pos"; });
}
