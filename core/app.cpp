// core/app.cpp: start-up. Shows the first screen at once, then asks the shop
// server for the shop's public profile and shows its name on the sign-in
// card. Nothing here waits on the network before the first screen is drawn.
#include "core/app.h"

#include "admin/sign_in_view.h"
#include "core/server_client.h"
#include "platform/host.h"

namespace {

// The value of `name` in the page address's query, undecoded; empty when absent.
std::string addressParameter(const std::string& address, const std::string& name) {
  auto query = address.find('?');
  if (query == std::string::npos) return {};
  std::string rest = address.substr(query + 1, address.find('#') - query - 1);
  for (std::size_t start = 0; start <= rest.size();) {
    auto end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return {};
}

}  // namespace

void startApplication() { spawn(init()); }

// FIXME: the shop identifier comes from the address only; resolving and
// remembering it on the device, launch modes and remembered sign-in are
// still to come.
Task<void> init() {
  showSignInScreen("");
  std::string shop = addressParameter(host::pageAddress(), "shop");
  if (shop.empty()) co_return;
  ApiRequest request;
  request.path = "/api/public-shop?shop=" + urlEncode(shop);
  request.noCache = true;
  ApiReply reply = co_await callServer(request);
  std::string name = text(reply.body, "name");
  if (reply.ok() && !name.empty()) host::setHtml("loginShopName", escapeHtml(name));
}
