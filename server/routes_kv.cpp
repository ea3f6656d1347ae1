// server/routes_kv.cpp: the key-value view, GET and PUT
// /api/kv?shop=S&key=K, for signed-in users of shop S only, each within the
// role table of core/access_policy.h. A key naming a collection
// ("tavoni:products") is a view of that collection's records: GET assembles
// it in the order its records were first added, at the version of its last
// change; PUT compares the body with the stored records and applies the
// difference as one all-or-nothing batch under the records' rules
// (server/kv_view.h says what If-Match does). Any other key is an opaque
// value kept byte for byte. Values must be UTF-8 text; a key is at most 256
// bytes and only ever travels as a bound SQL value. A key never written
// reads as null at version 0 and never as 404, which would make the page
// give up on this server for good.
#include <algorithm>

#include "core/access_policy.h"
#include "core/collections.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/kv_view.h"
#include "server/record_store.h"
#include "server/routes.h"
#include "server/supplier_access.h"

namespace {

constexpr std::size_t keyLimit = 256;

// A collection write that keeps losing the race to other writers of the
// same records gives up after this many tries.
constexpr int collectionWriteTries = 5;

struct KvTarget {
  std::string shop, key, role, username;
};

enum class Access { Read, Write };

// The shop and key of a request from a signed-in user of that shop whose role
// may make it, or nothing after answering 400, 401 or 403.
std::optional<KvTarget> admit(Store& store, const httplib::Request& req, httplib::Response& res, Access access) {
  auto refuse = [&res](const std::string& message) {
    replyError(res, 400, message);
    return std::optional<KvTarget>();
  };
  KvTarget target{req.get_param_value("shop"), req.get_param_value("key"), "", ""};
  if (target.shop.empty()) return refuse("Name the shop: the shop parameter is missing.");
  if (!isShopId(target.shop))
    return refuse("The shop parameter is not a shop identifier (1-40 letters, digits, _ or -).");
  if (target.key.empty()) return refuse("Name the key: the key parameter is missing.");
  if (target.key.size() > keyLimit)
    return refuse("A key may be at most " + std::to_string(keyLimit) + " bytes long; this one has " +
                  std::to_string(target.key.size()) + ".");
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  if (access == Access::Read && !roleCanReadKey(caller->role, target.key)) {
    replyError(res, 403, "Your role may not read this collection.");
    return std::nullopt;
  }
  if (access == Access::Write && !roleCanWriteKey(caller->role, target.key)) {
    replyError(res, 403, "Your role may not change this collection.");
    return std::nullopt;
  }
  target.role = std::move(caller->role);
  target.username = std::move(caller->username);
  return target;
}

// The If-Match header as a collection version; nothing when absent or not
// a number (a quoted entity tag is read without its quotes).
std::optional<std::int64_t> ifMatchVersion(const httplib::Request& req) {
  std::string tag = req.get_header_value("If-Match");
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  if (tag.empty() || tag.size() > 18 || tag.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(tag);
}

void replyCollection(Store& store, const KvTarget& target, const CollectionDef& def, httplib::Response& res,
                     int status) {
  auto stored = readCollectionText(store, target.shop, def);
  if (!stored) return replyJson(res, {{"value", nullptr}, {"version", 0}}, status);
  if (auto filter = supplierReadFilter(store, target.shop, target.role, target.username))
    stored->text = filterCollectionValue(*filter, def.name, parseJson(stored->text)).dump();
  json body = {{"value", std::move(stored->text)}, {"version", stored->version}};
  if (status != 200) body["error"] = "The collection was changed on another device meanwhile. Load it again.";
  replyJson(res, body, status);
}

void writeCollection(Store& store, const KvTarget& target, const CollectionDef& def, const json& value,
                     std::optional<std::int64_t> ifMatch, httplib::Response& res) {
  auto incoming = splitCollection(def, value);
  if (!incoming) return replyError(res, 400, incoming.error().message);
  const std::string collection(def.name);
  bool writerReads = roleCanReadKey(target.role, target.key);
  for (int attempt = 0; attempt < collectionWriteTries; ++attempt) {
    auto version = collectionVersion(store, target.shop, collection);
    auto plan = planCollectionPut(def, readCollection(store, target.shop, collection), *incoming, ifMatch, version,
                                  writerReads);
    if (plan.conflict) return replyCollection(store, target, def, res, 409);
    for (RecordChange& change : plan.changes) change.author = target.username;
    auto outcomes = writeCollection(store, target.shop, target.role, collection, plan.changes);
    auto refused = std::find_if(outcomes.begin(), outcomes.end(),
                                [](const ChangeOutcome& outcome) { return outcome.verdict == Verdict::Refused; });
    if (refused != outcomes.end()) return replyError(res, refused->status, refused->reason);
    bool raced = std::any_of(outcomes.begin(), outcomes.end(),
                             [](const ChangeOutcome& outcome) { return outcome.verdict == Verdict::Conflict; });
    if (!raced)
      return replyJson(res, {{"ok", true}, {"version", collectionVersion(store, target.shop, collection)}});
  }
  replyError(res, 409, "The collection changed while it was being saved. Try again.");
}

// The whole body, read before any refusal: a reply sent while the body is
// still unread would leave it on the connection, to be read as the client's
// next request. Nothing after httplib answered 400 or 413 itself.
std::optional<std::string> readBody(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
  if (req.is_multipart_form_data()) {
    // httplib splits a form into its parts and the raw bytes are lost.
    reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, std::size_t) { return true; });
    replyError(res, 415, "Send the value as the raw request body, not as a form.");
    return std::nullopt;
  }
  std::string body;
  body.reserve(std::min<std::uint64_t>(req.get_header_value<std::uint64_t>("Content-Length"), payloadLimit));
  bool read = reader([&body](const char* data, std::size_t length) {
    body.append(data, length);
    return true;
  });
  if (!read) return std::nullopt;
  return body;
}

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isUtf8(std::string_view text) {
  auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

void registerKvRoutes(httplib::Server& server, Store& store) {
  server.Get("/api/kv", [&store](const httplib::Request& req, httplib::Response& res) {
    auto target = admit(store, req, res, Access::Read);
    if (!target) return;
    const CollectionDef* def = target->key.starts_with("tavoni:") ? findCollection(target->key) : nullptr;
    if (def && collectionVersion(store, target->shop, std::string(def->name)) > 0)
      return replyCollection(store, *target, *def, res, 200);
    // Other keys, and a collection whose stored text was null or unreadable.
    auto stored = readValue(store, target->shop, target->key);
    if (!stored) return replyJson(res, {{"value", nullptr}, {"version", 0}});
    replyJson(res, {{"value", std::move(stored->value)}, {"version", stored->version}});
  });
  server.Put("/api/kv", [&store](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
    auto body = readBody(req, res, reader);
    if (!body) return;
    auto target = admit(store, req, res, Access::Write);
    if (!target) return;
    if (!isUtf8(*body)) return replyError(res, 400, "The value must be UTF-8 text.");
    if (const CollectionDef* def = target->key.starts_with("tavoni:") ? findCollection(target->key) : nullptr) {
      json value = parseJson(*body);
      if (value.is_discarded())
        return replyError(res, 400, "The " + std::string(def->name) + " collection must be sent as JSON.");
      return writeCollection(store, *target, *def, value, ifMatchVersion(req), res);
    }
    replyJson(res, {{"ok", true}, {"version", writeValue(store, target->shop, target->key, *body)}});
  });
  refuseOtherMethods(server, "/api/kv", {"GET", "PUT"});
}
