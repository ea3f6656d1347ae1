// core/shop_state.cpp: the collection table, loading, reconciliation and
// saving of core/shop_state.h.
#include "core/shop_state.h"

#include <map>

#include "core/access_policy.h"
#include "core/changes.h"
#include "core/collections.h"
#include "core/dates.h"
#include "core/launch.h"
#include "core/records.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/storage.h"
#include "core/sync.h"
#include "core/text.h"
#include "people/payroll_rules.h"
#include "platform/host.h"

namespace {

constexpr int kReadLimitMs = 2500;

// A default-built holder is the state as at page load, which is why resetStateForTests can simply
// assign a new one.
struct StateHolder {
  json state = initialState();
  std::set<std::string> notLoaded;
  bool loaded = false;
};
// Built on first use rather than at program start, because its initial state calls into other
// files whose statics might not be ready yet. For the same reason initialState must not reach
// DB(): that would re-enter this initialisation.
StateHolder& holder() {
  static StateHolder instance;
  return instance;
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

json paymentDestinationDefault(const char* label) {
  return {{"enabled", false}, {"label", label}, {"number", ""}};
}

json defaultPaymentDestinations() {
  return {{"till", paymentDestinationDefault("M-Pesa Till")},
          {"paybill", paymentDestinationDefault("M-Pesa Paybill")},
          {"pochi", paymentDestinationDefault("Pochi la Biashara")},
          {"defaultType", "till"}};
}

// Missing or malformed destinations get their defaults; what is there stays.
void repairPaymentDestinations(json& settings) {
  // Indexing adds a null member when the key is absent, so the one `is_object` test below covers
  // both missing and malformed destinations. The loop over the three types relies on the same
  // effect.
  json& destinations = settings["paymentDestinations"];
  if (!destinations.is_object()) {
    destinations = defaultPaymentDestinations();
    return;
  }
  struct Destination { const char* type; const char* label; };
  for (auto [type, label] : {Destination{"till", "M-Pesa Till"}, Destination{"paybill", "M-Pesa Paybill"},
                             Destination{"pochi", "Pochi la Biashara"}}) {
    json& entry = destinations[type];
    if (!entry.is_object()) {
      entry = paymentDestinationDefault(label);
      continue;
    }
    // Only absent fields are filled; a field that is present keeps its value, whatever its type.
    if (!entry.contains("label")) entry["label"] = label;
    if (!entry.contains("number")) entry["number"] = "";
    if (!entry.contains("enabled")) entry["enabled"] = false;
  }
  if (text(destinations, "defaultType").empty()) destinations["defaultType"] = "till";
}

// Keys a loaded settings object gains when they are undefined; a key holding
// null keeps it.
void fillSettingsDefaults(json& settings) {
  const json defaults = {{"businessAddress", ""}, {"businessPhone", ""}, {"taxPin", ""},
                         {"invoicePrefix", ""}, {"receiptHeaderLine1", ""}, {"receiptHeaderLine2", ""},
                         {"receiptFooter", "Thank you for shopping with us!"}, {"nextReturnNo", 1},
                         {"businessType", "supermarket"}, {"logo", nullptr}, {"nextCustomerId", 1},
                         {"nextSupplierId", 1}, {"nextCustomerPaymentId", 1}, {"nextSupplierBillId", 1},
                         {"nextSupplierPaymentId", 1}};
  for (const auto& [key, value] : defaults.items())
    if (!settings.contains(key)) settings[key] = value;
}

json emptyProcurement() {
  json procurement = json::object();
  for (const char* list : {"requisitions", "purchaseOrders", "grns", "rfqs", "quotations", "invoices"})
    procurement[list] = json::array();
  return procurement;
}

// Each user is rebuilt from two fields, so whatever else a stored user record holds does not enter
// the state. Entries that are not objects are dropped.
json usersNamesAndRoles(const json& users) {
  json kept = json::array();
  for (const auto& user : users)
    if (user.is_object()) kept.push_back({{"username", text(user, "username")}, {"role", text(user, "role")}});
  return kept;
}

ApiRequest authenticatedRead(const std::string& path) {
  ApiRequest request;
  request.path = path;
  request.token = session().token;
  request.noCache = true;
  return request;
}

}  // namespace

// The order is fixed once built, and loadState depends on it: its read number i belongs to name
// number i.
const std::vector<std::string>& collectionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> loaded;
    for (const CollectionDef& def : collectionTable())
      if (def.loaded) loaded.emplace_back(def.name);
    return loaded;
  }();
  return names;
}

json sampleProduct() {
  return {{"id", 1}, {"barcode", "P00001"}, {"name", "Sample Product - 500ml Soda"}, {"category", "Beverages"},
          {"cost", 40}, {"price", 60}, {"stock", 100}, {"reorder", 10}, {"image", nullptr},
          {"vatCategory", "standard"}};
}

json defaultSettings() {
  json settings = baseSettings("My Tavoni", "supermarket");
  settings["logo"] = nullptr;
  fillSettingsDefaults(settings);
  settings["paymentDestinations"] = defaultPaymentDestinations();
  return settings;
}

json initialState() {
  json state = json::object();
  // Passing nothing as the stored value gives each collection the same default as a load that
  // finds it absent. `services` yields nothing and so gets no member.
  for (const auto& name : collectionNames())
    if (auto member = collectionFromStored(name, std::nullopt)) state[name] = *member;
  // From here the initial settings part from defaultSettings(): the two receipt header lines are
  // removed and the five document counters are set to 1.
  json& settings = state["settings"];
  settings.erase("receiptHeaderLine1");
  settings.erase("receiptHeaderLine2");
  for (const char* counter : {"nextReqNo", "nextPONo", "nextGRNNo", "nextRFQNo", "nextInvoiceNo"}) settings[counter] = 1;
  state["kitchen"] = {{"orders", json::array()}, {"menu", json::array()}};
  return state;
}

// The one place that turns a stored value into a state member, shared by initialState, loadState
// and reloadCollection. It cannot tell "absent" from "could not be read"; callers must track that
// themselves, as loadState does with `notLoaded`.
std::optional<json> collectionFromStored(const std::string& name, const std::optional<json>& storedValue) {
  // Stored null counts as absent.
  std::optional<json> stored = storedValue && !storedValue->is_null() ? storedValue : std::nullopt;
  bool present = stored && truthy(*stored);

  // For these lists a stored value of the wrong type is replaced by an empty array. Collections
  // that reach the last line of this function instead keep any truthy value as it is.
  if (isOneOf(name, {"customAccounts", "messageDrafts", "attendance", "hrShifts", "hrLeave", "hrAdjustments",
                     "employeeDocuments", "payrollRuns", "orderLocations"}))
    return stored && stored->is_array() ? *stored : json::array();
  if (name == "supplierAccess") return stored && stored->is_object() ? *stored : json::object();
  if (name == "services") return present ? stored : std::nullopt;
  if (name == "products") return present ? *stored : json::array({sampleProduct()});
  // A stored empty array counts as having no rules and gets the defaults too.
  if (name == "payrollRules")
    return present && !(stored->is_array() && stored->empty()) ? *stored : defaultPayrollRules();
  if (name == "users") return present && stored->is_array() ? usersNamesAndRoles(*stored) : json::array();
  if (name == "settings") {
    if (!present || !stored->is_object()) return defaultSettings();
    json settings = *stored;
    fillSettingsDefaults(settings);
    repairPaymentDestinations(settings);
    return settings;
  }
  if (name == "procurement") {
    // Stored members win and only missing lists are added: a stored object holding just `grns`
    // keeps it and gains the other five as empty arrays.
    json procurement = emptyProcurement();
    if (present && stored->is_object()) {
      json merged = *stored;
      for (const auto& [list, empty] : procurement.items())
        if (!merged.contains(list)) merged[list] = empty;
      return merged;
    }
    return procurement;
  }
  return present ? *stored : json::array();
}

Task<bool> reloadCollection(std::string name) {
  std::optional<StorageRead> read = co_await withTimeout(storageGet("tavoni:" + name), kReadLimitMs);
  std::optional<json> stored;
  if (read && read->certain && read->value) {
    json parsed = parseJson(*read->value);
    if (!parsed.is_discarded()) stored = std::move(parsed);
  }
  // Three cases stop here: the read timed out, its answer was not certain, or text came back that
  // did not parse. A certain read with no value is no failure; it goes on and gives the collection
  // its default.
  if (!read || !read->certain || (read->value && !stored)) {
    host::log(host::LogLevel::Warning, "Collection " + name + " not reloaded: it could not be read");
    co_return false;
  }
  if (auto member = collectionFromStored(name, stored)) DB()[name] = std::move(*member);
  co_return true;
}

Task<LoadedState> loadState() {
  std::vector<Task<std::optional<StorageRead>>> reads;
  // Each read has its own limit and all are awaited together, so one slow collection does not add
  // its wait to the others.
  for (const auto& name : collectionNames()) reads.push_back(withTimeout(storageGet("tavoni:" + name), kReadLimitMs));
  auto results = co_await whenAll(std::move(reads));

  LoadedState loaded{json::object(), {}, {}};
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string& name = collectionNames()[i];
    std::optional<json> stored;
    bool read = results[i].has_value() && results[i]->certain;
    if (read && results[i]->value) {
      json parsed = parseJson(*results[i]->value);
      if (parsed.is_discarded()) read = false;
      else stored = std::move(parsed);
    }
    // A collection that could not be read still gets its default in the state below. This set is
    // the only thing that tells such a default from real data, and save() consults it before
    // overwriting a stored copy.
    if (!read) loaded.notLoaded.insert(name);
    // Absence must be proven: the read succeeded and found nothing or a JSON null. A failed read
    // goes into `notLoaded` and not into `defaulted`.
    bool storedNowhere = read && (!stored || stored->is_null());
    if (auto member = collectionFromStored(name, stored)) {
      // Only defaults that contain records are listed, such as the sample product; an empty array
      // or an object like the settings is not.
      if (storedNowhere && member->is_array() && !member->empty()) loaded.defaulted.insert(name);
      loaded.state[name] = std::move(*member);
    }
  }
  co_return loaded;
}

// replaceState assigns into this same object, so a reference to the whole state outlives a reload.
// References to members inside it do not and must be fetched again, above all after a `co_await`.
json& DB() { return holder().state; }
std::set<std::string>& notLoadedCollections() { return holder().notLoaded; }
bool stateLoaded() { return holder().loaded; }

namespace {

// "[r0,...,rN" (no closing bracket) for the first `count` records, and the
// last record's text to notice a list replaced or cut short.
struct AppendedText {
  std::size_t count = 0;
  std::string text;
  std::string last;
};
std::map<std::string, AppendedText>& appendedTexts() {
  static std::map<std::string, AppendedText> texts;
  return texts;
}

// A key belongs here only if its records are not edited in place, or if every such edit is
// followed by collectionEdited.
bool onlyAppended(const std::string& key) { return key == "journal" || key == "stockLog" || key == "sales"; }

}  // namespace

void appendCollectionText(std::string& out, const std::string& key) {
  const json& state = DB();
  auto member = state.find(key);
  // A missing member is written as null, which collectionFromStored reads back as absent.
  if (member == state.end()) {
    out += "null";
    return;
  }
  if (!onlyAppended(key) || !member->is_array()) {
    out += member->dump();
    return;
  }
  const json& records = *member;
  AppendedText& kept = appendedTexts()[key];
  // Drops the kept text when the list became shorter or the last kept record now reads
  // differently. An edit to an earlier record passes this test unnoticed, which is why it has to
  // be announced through collectionEdited.
  if (kept.count > records.size() || (kept.count > 0 && records[kept.count - 1].dump() != kept.last)) kept = {};
  // With two records kept as "[a,b" and a third appended, the loop runs once for i = 2 and makes
  // the text "[a,b,c"; the bracket is closed only in `out`, so the kept text can go on growing.
  for (std::size_t i = kept.count; i < records.size(); ++i) {
    kept.last = records[i].dump();
    kept.text += i == 0 ? "[" : ",";
    kept.text += kept.last;
  }
  kept.count = records.size();
  // An empty list never entered the loop and has no opening bracket, so it is supplied here to
  // give "[]".
  out += kept.count == 0 ? "[" : kept.text;
  out += "]";
}

std::string collectionText(const std::string& key) {
  std::string text;
  appendCollectionText(text, key);
  return text;
}

void collectionEdited(const std::string& key) { appendedTexts().erase(key); }

// The kept texts must be cleared with the state: a newly loaded list could end in the same record
// as the old one yet differ earlier, and the check in appendCollectionText would then reuse stale
// text.
void replaceState(LoadedState loaded) {
  appendedTexts().clear();
  resetChanges();
  for (const std::string& name : loaded.defaulted) keepDefaultsWithFirstChange(name);
  holder().state = std::move(loaded.state);
  holder().notLoaded = std::move(loaded.notLoaded);
  holder().loaded = true;
}

void resetStateForTests() {
  appendedTexts().clear();
  resetChanges();
  holder() = StateHolder{};
}

void mergeServerAccounts(json& customAccounts, const json& serverAccounts) {
  if (!customAccounts.is_array()) customAccounts = json::array();
  std::set<std::string> codes;
  for (const auto& account : customAccounts) codes.insert(trim(text(account, "code")));
  for (const auto& account : serverAccounts) {
    std::string code = trim(text(account, "code"));
    // `codes` also gains each code added in this pass, so a repeated server code is appended once
    // and its first entry wins. With "1000" already held and the server sending " 1000 ", "4010"
    // and "4010", one account is added.
    if (code.empty() || codes.count(code)) continue;
    codes.insert(code);
    std::string type = text(account, "account_type");
    if (type.empty()) type = text(account, "type");
    customAccounts.push_back({{"code", code}, {"name", text(account, "name")}, {"account_type", type},
                              {"normal_balance", text(account, "normal_balance")}});
  }
}

Task<json> hydrateAuthenticatedServerState(json state) {
  if (session().token.empty() || !state.is_object()) co_return state;
  std::vector<Task<ApiReply>> requests;
  // The replies are bound below by position, so a change to the order of these paths must be made
  // in both places.
  for (const char* path : {"/api/products", "/api/accounting/coa", "/api/onboarding/banks",
                           "/api/onboarding/finance-profile", "/api/onboarding/state"})
    requests.push_back(callServer(authenticatedRead(path)));
  auto replies = co_await whenAll(std::move(requests));
  const ApiReply &products = replies[0], &coa = replies[1], &banks = replies[2], &finance = replies[3],
                 &onboarding = replies[4];

  // Status 0 ends the whole hydration, while an error status skips only its own part. If the banks
  // read gets no answer, products and accounts stay applied, and the finance and onboarding
  // replies are ignored even if they arrived.
  auto unavailable = [](const ApiReply& reply) {
    if (reply.status != 0) return false;
    host::log(host::LogLevel::Warning, "Authenticated server hydration unavailable");
    return true;
  };
  if (unavailable(products)) co_return state;
  if (products.ok() && products.body.contains("products") && products.body["products"].is_array())
    state["products"] = products.body["products"];

  if (unavailable(coa)) co_return state;
  if (coa.ok() && coa.body.contains("accounts") && coa.body["accounts"].is_array()) {
    state["activeCoaAccounts"] = coa.body["accounts"];
    state["activeCoaVersion"] = coa.body.contains("version") ? coa.body["version"] : json();
    mergeServerAccounts(state["customAccounts"], coa.body["accounts"]);
  }

  if (unavailable(banks)) co_return state;
  if (banks.ok() && banks.body.contains("bankAccounts") && banks.body["bankAccounts"].is_array())
    state["bankAccounts"] = banks.body["bankAccounts"];

  if (unavailable(finance)) co_return state;
  if (finance.ok() && finance.body.contains("financeProfile"))
    state["onboardingFinanceProfile"] = finance.body["financeProfile"];

  if (unavailable(onboarding)) co_return state;
  if (onboarding.ok()) state["onboardingState"] = onboarding.body;

  // Tested after the server's products were applied, so an empty list from the server also lets
  // the onboarding products step in.
  bool noProducts = !state["products"].is_array() || state["products"].empty();
  json onboardingProducts;
  if (onboarding.ok() && onboarding.body.contains("data") && onboarding.body["data"].is_object() &&
      onboarding.body["data"].contains("4") && onboarding.body["data"]["4"].is_object())
    onboardingProducts = onboarding.body["data"]["4"].value("products", json());
  if (noProducts && onboardingProducts.is_array() && !onboardingProducts.empty()) {
    state["products"] = onboardingProducts;
    // Stored directly rather than through save(), which writes from DB: `state` is this
    // coroutine's own copy and need not be in DB yet. A failed store is only logged, and the
    // products stay in the returned state.
    Stored stored = co_await storageSet("tavoni:products", onboardingProducts.dump());
    if (stored != Stored::OnServer) host::log(host::LogLevel::Warning, "Onboarding products not stored on the server");
  }
  co_return state;
}

Task<std::optional<ShopProfile>> hydrateRegisteredShopProfile() {
  ApiRequest request;
  request.path = "/api/public-shop?shop=" + urlEncode(shopId());
  request.noCache = true;
  ApiReply reply = co_await callServer(request);
  ShopProfile profile{trim(text(reply.body, "name")), trim(text(reply.body, "businessType"))};
  // The status is not tested: an unanswered or unreadable reply has an empty object as body, so
  // the missing name ends the call before DB is touched.
  if (profile.name.empty()) co_return std::nullopt;
  // Taken only after the wait, since the state may have been replaced in the meantime and an
  // earlier reference into it would dangle.
  json& settings = DB()["settings"];
  settings["shopName"] = profile.name;
  if (!profile.businessType.empty()) settings["businessType"] = profile.businessType;
  co_return profile;
}

Task<Result<void>> save(std::string key) {
  if (!DB().is_object()) co_return Result<void>{};
  std::string role = activeRole();
  // Checked before anything is sent or written. activeRole() falls back to the pending role, so
  // this also works before the session's `role` is set.
  if (!roleCanWriteKey(role, key)) {
    host::log(host::LogLevel::Error, "Save failed: " + key + " (not allowed for " + role + ")");
    co_return Error{"Your role (" + role + ") may not change " + key + ". Nothing was saved."};
  }
  if (kvAvailable()) {
    // syncNow is not given `key`, so the refusals it reports may concern other collections than
    // the one being saved. Here `key` serves only the role check and the log.
    SyncReport report = co_await syncNow();
    if (!report.refusals.empty()) {
      std::string reasons;
      for (const std::string& refusal : report.refusals) reasons += (reasons.empty() ? "" : " ") + refusal;
      host::log(host::LogLevel::Error, "Save refused: " + reasons);
      co_return Error{reasons};
    }
    if (report.onDeviceOnly) host::log(host::LogLevel::Warning, "Saved on this device only: " + key);
    co_return Result<void>{};
  }
  // Without the shop server's store the device is the store: the collection
  // is kept whole, and there is nobody to send the changes to.
  takeUnsentChanges();
  if (notLoadedCollections().count(key)) {
    // Saving a default over a copy we could not read would destroy it.
    auto reread = co_await withTimeout(storageGet("tavoni:" + key), kReadLimitMs);
    // Only a certain answer that nothing is stored lets the save go on. A timeout, an uncertain
    // answer or an existing value all refuse it, because DB then holds a default and not the
    // stored records.
    if (!reread || !reread->certain || reread->value) {
      host::log(host::LogLevel::Error, "Save refused: " + key + " could not be loaded, so its stored copy is kept");
      co_return Error{"The " + key + " records could not be loaded, so this change was not saved. Reload and try "
                      "again when the shop server can be reached."};
    }
    // Absence is now proven, so later saves of this collection skip the extra read.
    notLoadedCollections().erase(key);
  }
  Stored stored = co_await storageSet("tavoni:" + key, collectionText(key));
  // Any place that took the text counts as success here, on the device or elsewhere.
  if (stored != Stored::Nowhere) co_return Result<void>{};
  host::log(host::LogLevel::Error, "Save failed: " + key);
  co_return Error{"The " + key + " records could not be saved on this device."};
}
