// server/routes_products.cpp: the catalogue and its eTIMS item mapping.
// GET /api/products serves the value the page keeps under "tavoni:products"
// byte for byte inside {"products": ..., "version": n}, so a catalogue of
// thousands is never parsed into objects; a key never written (or not a
// list) gives null, and the page keeps its own default. Every signed-in role
// gets it: the till, the kitchen and the waiters read the catalogue even
// where their role may not read the key itself.
// PUT /api/etims/items is the Admin's alone; the body is checked field by
// field, the mapping kept per (shop, product key), then handed on to KRA
// through the EtimsForwarder (by default the local outbox of store.h).
#include <cmath>

#include "core/access_policy.h"
#include "core/json.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/record_store.h"
#include "server/routes.h"

namespace {

using nlohmann::json;

constexpr std::size_t codeLimit = 64;
constexpr std::size_t nameLimit = 200;

json etimsItemJson(const EtimsItem& item) {
  auto orNull = [](const std::optional<std::string>& value) { return value ? json(*value) : json(); };
  return {{"local_product_key", item.productKey}, {"item_cd", orNull(item.itemCode)},
          {"item_cls_cd", orNull(item.classCode)}, {"item_name", item.name},
          {"bcd", orNull(item.barcode)},           {"default_price", item.defaultPrice},
          {"tax_ty_cd", orNull(item.taxType)}};
}

std::string trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An optional code: null, or text of at most `codeLimit` characters after
// trimming (blank counts as null).
Result<std::optional<std::string>> optionalCode(const json& body, const char* field) {
  auto found = body.find(field);
  if (found == body.end() || found->is_null()) return std::optional<std::string>();
  std::string value = found->is_string() ? trimmed(found->get<std::string>()) : std::string();
  if (!found->is_string() || value.size() > codeLimit)
    return Error{std::string(field) + " must be text of at most " + std::to_string(codeLimit) +
                 " characters, or null."};
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// The mapping a PUT body describes, or the sentence saying what is wrong.
Result<EtimsItem> etimsItemFromBody(const json& body) {
  if (!body.is_object()) return Error{"Send the mapping as a JSON object."};
  EtimsItem item;
  const json& key = body.value("local_product_key", json());
  item.productKey = key.is_string() ? trimmed(key.get<std::string>()) : "";
  if (item.productKey.empty() || item.productKey.size() > codeLimit)
    return Error{"local_product_key must be the product's id as text (1 to 64 characters)."};
  const json& name = body.value("item_name", json());
  item.name = name.is_string() ? trimmed(name.get<std::string>()) : "";
  if (item.name.empty() || item.name.size() > nameLimit)
    return Error{"item_name must be the product's name (1 to 200 characters)."};
  const json& price = body.value("default_price", json());
  if (!price.is_number() || !std::isfinite(price.get<double>()) || price.get<double>() < 0)
    return Error{"default_price must be a number of 0 or more."};
  item.defaultPrice = price.get<double>();

  struct Code { const char* field; std::optional<std::string>* into; };
  for (auto [field, into] : {Code{"item_cd", &item.itemCode}, Code{"item_cls_cd", &item.classCode},
                             Code{"bcd", &item.barcode}, Code{"tax_ty_cd", &item.taxType}}) {
    auto value = optionalCode(body, field);
    if (!value) return value.error();
    *into = *value;
  }
  if (!item.itemCode && !item.classCode)
    return Error{"Give the KRA item code (item_cd) or the classification code (item_cls_cd)."};
  return item;
}

// The stored catalogue when it is a JSON list, as stored.

}  // namespace

EtimsForwarder localEtimsRecorder(Store& store) {
  return [&store](const std::string& shopId, const EtimsItem& item) -> Result<std::string> {
    auto entry = recordEtimsHandOver(store, shopId, "item", etimsItemJson(item).dump(), isoUtcNow());
    return "outbox-" + std::to_string(entry);
  };
}

void registerProductRoutes(httplib::Server& server, Store& store, EtimsForwarder forward) {
  server.Get("/api/products", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    auto stored = readCollectionText(store, caller->shop, *findCollection("products"));
    std::string body = "{\"products\":";
    body += stored ? stored->text : std::string("null");
    body += ",\"version\":" + std::to_string(stored ? stored->version : 0) + "}";
    replyJsonText(res, std::move(body));
  });
  refuseOtherMethods(server, "/api/products", {"GET"});

  server.Put("/api/etims/items", [&store, forward](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    if (!roleMay(caller->role, Operation::SendEtimsItemCodes))
      return replyError(res, 403, "Only the shop's Admin may map products to eTIMS items.");
    auto item = etimsItemFromBody(parseJson(req.body));
    if (!item) return replyError(res, 400, item.error().message);
    upsertEtimsItem(store, caller->shop, *item, caller->username, isoUtcNow());
    auto handedOver = forward(caller->shop, *item);
    if (!handedOver)
      return replyError(res, 502, "The mapping was saved, but it could not be handed on to KRA: " +
                                      handedOver.error().message);
    replyJson(res, {{"ok", true}, {"item", etimsItemJson(*item)}, {"handOver", *handedOver}});
  });
  refuseOtherMethods(server, "/api/etims/items", {"PUT"});
}
