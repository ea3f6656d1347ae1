// server/public_orders.cpp: see public_orders.h. The memo holds, per shop,
// the menu built at the versions of its three collections; a change to any
// of them (never a live order, which the menu does not read) builds it anew
// on the next request.
#include "server/public_orders.h"

#include <array>
#include <cstdio>
#include <functional>
#include <mutex>

#include <httplib.h>

#include "catalogue/products.h"
#include "core/business.h"
#include "core/collections.h"
#include "core/html.h"
#include "core/records.h"
#include "hospitality/public_order.h"
#include "server/http.h"
#include "server/record_store.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// The order here is also the order of MemoEntry::versions: publicMenu puts the version of name i
// in slot i, and two sets of versions are compared slot by slot. A collection that buildMenu reads
// must be listed here, or a change to it would leave the old menu being served.
constexpr std::array<const char*, 3> kMenuCollections = {"settings", "products", "orderLocations"};
constexpr std::size_t kMemoisedShops = 256;

struct MemoEntry {
  std::array<std::int64_t, 3> versions{};
  // Shared ownership lets a request go on using its menu after the entry has been replaced or the
  // whole memo cleared.
  std::shared_ptr<const PublicMenu> menu;
};
struct Memo {
  std::mutex mutex;
  std::map<std::string, MemoEntry> shops;
};
Memo& memo() {
  static Memo instance;
  return instance;
}

// The fallback stands in both for a collection that was never written and for stored text that
// does not parse. The name must be one findCollection knows, because its result is dereferenced
// directly.
json collectionValue(Store& store, const std::string& shopId, const char* name, json fallback) {
  auto stored = readCollectionText(store, shopId, *findCollection(name));
  if (!stored) return fallback;
  json value = parseJson(stored->text);
  return value.is_discarded() ? fallback : value;
}

// The type and base64 data of an inline raster picture; nothing for any
// other address (an SVG could carry script under this server's origin).
std::optional<std::pair<std::string, std::string_view>> inlinePicture(std::string_view address) {
  constexpr std::string_view marker = ";base64,";
  if (!address.starts_with("data:image/")) return std::nullopt;
  // For "data:image/png;base64,AAAA" the marker is found at 14, so the type is the 9 characters
  // from 5, "image/png", and the data starts at 14 + 8 = 22.
  auto comma = address.find(marker);
  if (comma == std::string_view::npos) return std::nullopt;
  std::string type(address.substr(5, comma - 5));
  // The match is exact: "image/svg+xml" is turned away, and so is a type with a parameter, such as
  // "image/png;charset=x".
  if (type != "image/png" && type != "image/jpeg" && type != "image/webp" && type != "image/gif") return std::nullopt;
  // The data is a view into `address`, so the caller has to keep that string alive for as long as
  // it reads the view.
  return std::make_pair(type, address.substr(comma + marker.size()));
}

// buildMenu puts this tag in a picture's address and publicMenuPicture computes it again from the
// stored picture, so an address stops matching once the picture changes. std::hash promises equal
// results only within one run of the program, so a tag is not a value to store.
std::string pictureTag(std::string_view address) {
  // Sixteen hex digits, padded with zeros, and the terminating null.
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016zx", std::hash<std::string_view>{}(address));
  return tag;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // Both the standard and the URL form of the alphabet are read: '+' and '-' are 62, '/' and '_'
  // are 63.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = value(c);
    // One foreign character, a space or line break included, refuses the whole text rather than
    // giving a damaged picture.
    if (v < 0) return std::nullopt;
    // For "TWFu" the values are 19, 22, 5 and 46. After 19 and 22 there are 12 bits, 1238; shifted
    // right by 4 they give 77, 'M', and 4 bits wait for the next character. High bits that
    // overflow the unsigned buffer belong to bytes already written out.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return bytes;
}

std::shared_ptr<const PublicMenu> buildMenu(Store& store, const std::string& shopId) {
  auto menu = std::make_shared<PublicMenu>();
  json locations = collectionValue(store, shopId, "orderLocations", json::array());
  if (locations.is_array())
    for (const json& location : locations)
      if (location.is_object() && field(location, "enabled") == true && !text(location, "token").empty())
        menu->locations[text(location, "token")] = {text(location, "name"), text(location, "type")};
  // Tested before the settings and products are read, so a shop without an enabled location costs
  // one collection read.
  if (menu->locations.empty()) return nullptr;

  json settings = collectionValue(store, shopId, "settings", json::object());
  menu->takesOrders = isHospitalityBusiness(settings);
  menu->shopName = text(settings, "shopName");
  // A shop whose settings hold no name takes the one of its public shop entry; if that is missing
  // too, the answer below says "Shop".
  if (menu->shopName.empty())
    if (auto shop = findPublicShop(store, shopId); shop && shop->name) menu->shopName = *shop->name;

  json products = json::array();
  json stored = collectionValue(store, shopId, "products", json::array());
  if (stored.is_array())
    for (const json& product : stored) {
      if (!publiclyListed(product)) continue;
      std::string id = keyText(field(product, "id"));
      if (id.empty()) continue;
      json listed = {{"id", field(product, "id")}, {"name", text(product, "name")}, {"price", num(product, "price")},
                     {"category", text(product, "category")}, {"vatCategory", vatCategoryOf(product)}};
      std::string image = text(product, "image");
      // An inline picture would swell every menu answer, so only its address is listed. A web
      // address is passed on as it is, and any other image text leaves the product without an
      // "image" member.
      if (inlinePicture(image)) {
        std::string tag = pictureTag(image);
        listed["image"] = publicPictureAddress(shopId, id, tag);
        menu->pictureTags[id] = tag;
      } else if (isWebAddress(image)) {
        listed["image"] = image;
      }
      products.push_back(std::move(listed));
    }

  json destinations = json::array();
  const json& saved = field(settings, "paymentDestinations");
  for (const char* type : {"till", "paybill", "pochi"}) {
    const json& destination = field(saved, type);
    if (field(destination, "enabled") == true && !text(destination, "number").empty())
      destinations.push_back({{"label", text(destination, "label")}, {"number", text(destination, "number")}});
  }
  // Text that is not valid UTF-8 is written with replacement characters; the default handler of
  // dump would throw and the shop would have no menu at all.
  std::string shared = json{{"name", menu->shopName.empty() ? "Shop" : menu->shopName},
                            {"currency", settings.contains("currency") ? text(settings, "currency") : "KSh"},
                            {"taxRate", num(settings, "taxRate")},
                            {"products", std::move(products)},
                            {"paymentDestinations", std::move(destinations)}}
                           .dump(-1, ' ', false, json::error_handler_t::replace);
  // For example {"name":"A","taxRate":16} becomes "name":"A","taxRate":16, ready for
  // publicCatalogueText to place after its own members.
  menu->sharedMembers = shared.substr(1, shared.size() - 2);  // without its braces
  return menu;
}

}  // namespace

std::shared_ptr<const PublicMenu> publicMenu(Store& store, const std::string& shopId) {
  std::array<std::int64_t, 3> versions{};
  // The versions are read before the menu is built. A change in between gives a newer menu filed
  // under older versions, which the next request finds unequal and builds again.
  for (std::size_t i = 0; i < kMenuCollections.size(); ++i)
    versions[i] = collectionVersion(store, shopId, kMenuCollections[i]);
  {
    std::lock_guard lock(memo().mutex);
    auto found = memo().shops.find(shopId);
    if (found != memo().shops.end() && found->second.versions == versions) return found->second.menu;
  }
  // Built outside the memo's lock: another shop's guests need not wait. Two
  // requests building one shop's menu at once both give the same answer.
  auto menu = buildMenu(store, shopId);
  if (!menu) return nullptr;
  std::lock_guard lock(memo().mutex);
  // When the limit is reached the whole memo is emptied: with 256 shops held, storing the next
  // leaves only that one, and the others are rebuilt as they are asked for.
  if (memo().shops.size() >= kMemoisedShops) memo().shops.clear();
  memo().shops[shopId] = {versions, menu};
  return menu;
}

std::string publicCatalogueText(const PublicMenu& menu, const PublicLocation& location) {
  json head = {{"ok", true}, {"location", {{"name", location.name}, {"type", location.type}}}};
  std::string text = head.dump(-1, ' ', false, json::error_handler_t::replace);
  // The closing brace is taken off so that the shared members can follow: {"ok":true,...} turns
  // into {"ok":true,...,"name":...}. The comma is right because buildMenu always writes shared
  // members.
  text.pop_back();
  return text + "," + menu.sharedMembers + "}";
}

std::string publicPictureAddress(const std::string& shopId, const std::string& productId, const std::string& tag) {
  using httplib::detail::encode_query_param;
  // The ids may hold characters with a meaning in a query and are encoded; the tag is only hex
  // digits from pictureTag and goes in as it is.
  return "/api/public-order-catalog/picture?shop=" + encode_query_param(shopId) + "&product=" + encode_query_param(productId) +
         "&v=" + tag;
}

std::optional<PublicPicture> publicMenuPicture(Store& store, const std::string& shopId, const std::string& productId,
                                               const std::string& tag) {
  std::optional<StoredRecord> product;
  {
    // The lock covers the lookup alone; the picture is checked and decoded on this call's own copy
    // of the record.
    std::lock_guard lock(store.mutex);
    product = findRecordLocked(store, shopId, "products", idIdentity(json(productId)));
  }
  if (!product || product->deleted || !publiclyListed(product->body)) return std::nullopt;
  std::string image = text(product->body, "image");
  auto picture = inlinePicture(image);
  // `picture` holds a view into `image`, which is why the text is kept in a local that lasts until
  // the decoding is done.
  if (!picture || pictureTag(image) != tag) return std::nullopt;
  auto bytes = decodeBase64(picture->second);
  if (!bytes) return std::nullopt;
  return PublicPicture{picture->first, std::move(*bytes)};
}

PublicOrderAnswer runPublicOrder(Store& store, const PublicOrderCall& call) {
  auto order = readGuestOrder(call.body);
  if (!order) return {400, {{"ok", false}, {"error", order.error().message}}};
  // What makes two calls the same order: the location token and the fingerprint of the order. It
  // is stored beside the reply, so a key that returns with another table or another cart is told
  // apart from a plain retry.
  const std::string payload = json{{"location", call.token}, {"order", guestOrderFingerprint(*order)}}.dump();

  std::lock_guard lock(store.mutex);
  // Each return before the commit leaves the transaction uncommitted, so a refusal records neither
  // an order nor a used number. The lock is declared first and therefore released last, after the
  // transaction has ended.
  Transaction transaction(store);
  auto existing = prepare(store, "SELECT payload, reply FROM public_orders WHERE shop_id = ?1 AND idempotency_key = ?2");
  bindText(existing.get(), 1, call.shop);
  bindText(existing.get(), 2, order->idempotencyKey);
  if (stepRow(store, existing.get())) {
    if (textColumn(existing.get(), 0) != payload)
      return {409, {{"ok", false}, {"error", "This order key was already used for another order."}}};
    return {200, parseJson(textColumn(existing.get(), 1).value_or(""))};
  }

  // Priced from the products as stored now: a guest's price is never read.
  json products = json::array();
  // A product that is missing or deleted is simply left out of the list, and priceGuestOrder
  // decides what that means for the order.
  for (const GuestCartRow& row : order->items)
    if (auto product = findRecordLocked(store, call.shop, "products", idIdentity(json(row.productId)));
        product && !product->deleted)
      products.push_back(product->body);
  json settings = json::object();
  if (auto rate = findRecordLocked(store, call.shop, "settings", "m:taxRate"); rate && !rate->deleted)
    settings["taxRate"] = rate->body;
  auto totals = priceGuestOrder(*order, products, settings);
  if (!totals) return {400, {{"ok", false}, {"error", totals.error().message}}};

  // A block of one number with a floor of 1: a shop with no stored counter and no earlier block
  // gets 1, then 2.
  std::int64_t number = reserveCounterBlockLocked(store, call.shop, "nextQrOrderNo", "public-orders", 1, 1);
  const std::string orderNo = qrOrderNumber(number), now = isoUtcNow();
  json live = guestLiveOrder(orderNo, call.locationName, *order, *totals, now);
  RecordChange change{"liveOrders", ownIdentity(*findCollection("liveOrders"), live), ChangeOp::Add, live, 0, 0, 0, {}};
  // The server's own change (no author): no device may write a live order.
  auto outcome = applyChangesLocked(store, call.shop, "Admin", {change}).front();
  if (outcome.verdict != Verdict::Apply)
    return {409, {{"ok", false}, {"error", "The order could not be recorded: " + outcome.reason}}};

  json reply = {{"ok", true}, {"orderNo", orderNo}, {"location", call.locationName}};
  const std::string replyText = reply.dump();
  // The key is stored in the same transaction as the live order. Were the two apart, a stop
  // between them could leave an order that a retry records a second time.
  auto insert = prepare(store,
                        "INSERT INTO public_orders (shop_id, idempotency_key, payload, reply, recorded_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
  bindText(insert.get(), 1, call.shop);
  bindText(insert.get(), 2, order->idempotencyKey);
  bindText(insert.get(), 3, payload);
  bindText(insert.get(), 4, replyText);
  bindText(insert.get(), 5, now);
  execute(store, insert.get());
  transaction.commit();
  return {200, std::move(reply)};
}
