// core/launch.cpp: resolving the shop and the launch mode (core/launch.h).
#include "core/launch.h"

#include <cctype>
#include <optional>
#include <random>

#include "core/address.h"
#include "core/text.h"
#include "platform/host.h"

namespace {

// Decides which shop and launch mode the page runs with, and keeps the answer in one static Launch
// that launch() and shopId() read. resolveLaunch has to run first: until then they give the
// defaults, with an empty shop id. It tries the address, then the device store, then makes an id,
// stopping at the first usable one. setShopId changes the same object, so references handed out
// earlier see the new shop.
Launch& current() {
  static Launch value;
  return value;
}

bool isShopIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string base36(unsigned long long value) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // Testing after the first pass makes zero give "0", not empty text; newShopId needs that, or a
  // zero digit would never lengthen its id.
  do {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  } while (value);
  return out;
}

}  // namespace

std::string cleanShopId(std::string_view raw) {
  std::string id;
  for (char c : raw)
    if (isShopIdCharacter(c) && id.size() < 40) id += c;
  return id;
}

std::string newShopId(std::string_view uuid, double nowMs, double random) {
  std::string hex;
  for (char c : uuid)
    if (c != '-') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (hex.size() == 32) return hex.substr(0, 14);
  // No random source: the time in base 36, then the fraction digits of a
  // random number in base 36.
  std::string id = base36(static_cast<unsigned long long>(nowMs));
  double fraction = random;
  while (id.size() < 14) {
    fraction *= 36;
    // Each pass takes one base-36 digit: 0.5 times 36 is 18, which adds "i" and leaves 0, so the
    // remaining digits are "0". The random number must be below 1 for a digit to stay under 36.
    int digit = static_cast<int>(fraction);
    fraction -= digit;
    id += base36(static_cast<unsigned long long>(digit));
  }
  return id.substr(0, 14);
}

const Launch& resolveLaunch() {
  Launch& launch = current();
  launch = Launch{};
  std::string address = host::pageAddress();
  auto flag = [&address](const char* name) { return queryParameter(address, name) == std::string("1"); };
  launch.registerFlag = flag("register");
  launch.publicLanding = flag("landing");
  launch.publicOrder = flag("order");
  launch.orderLocationToken = trim(queryParameter(address, "loc").value_or(""));
  std::string identity = queryParameter(address, "identity").value_or("");
  if (!identity.empty()) launch.identity = identity;

  // Store failures are ignored throughout: the identifier still resolves.
  std::string fromAddress = cleanShopId(queryParameter(address, "shop").value_or(""));
  if (!fromAddress.empty()) {
    launch.shopId = fromAddress;
    launch.isNewShop = launch.registerFlag;
    launch.addressHasShop = true;
    host::localSet("tavoni:shopId", fromAddress, nullptr);
    return launch;
  }
  std::string remembered = cleanShopId(host::localGet("tavoni:shopId").value_or(""));
  if (!remembered.empty()) {
    // A remembered shop is not a new one, even when the address says register=1.
    launch.shopId = remembered;
    return launch;
  }
  static std::mt19937_64 generator{std::random_device{}()};
  launch.shopId = newShopId(host::randomUuid(), host::nowMs(), std::uniform_real_distribution<double>(0, 1)(generator));
  launch.isNewShop = launch.registerFlag;
  // addressHasShop stays false for this load, although the address now carries the id.
  host::replacePageAddress(withQueryParameter(address, "shop", launch.shopId));
  return launch;
}

const Launch& launch() { return current(); }
const std::string& shopId() { return current().shopId; }

void setShopId(const std::string& id) {
  // Changes memory only: neither the address nor the device store follows.
  current().shopId = id;
  current().addressHasShop = true;
}
