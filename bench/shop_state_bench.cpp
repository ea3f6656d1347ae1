// bench/shop_state_bench.cpp: loading and saving a large shop through the
// page's own storage code, on the native host with an in-memory shop server.
// Prints the time of a full load and of each save, and the bytes each save
// writes (to the device mirror and to the server).
#include <chrono>
#include <cstdio>
#include <map>

#include "bench/large_shop.h"
#include "core/address.h"
#include "core/launch.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "platform/native/native_host.h"

namespace {

std::map<std::string, std::string> kv;
std::size_t bytesPut = 0;

host::HttpResponse answer(const host::HttpRequest& request) {
  std::string key = queryParameter(request.url, "key").value_or("");
  if (request.method == "PUT") {
    bytesPut += request.body.size();
    kv[key] = request.body;
    return {200, "{}"};
  }
  auto found = kv.find(key);
  return {200, json{{"value", found == kv.end() ? json() : json(found->second)}}.dump()};
}

template <class Work>
double millisecondsOf(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  nativehost::reset();
  nativehost::setPageAddress("http://h/?shop=bench");
  resolveLaunch();
  session() = Session{"token", "owner", "Admin", ""};
  nativehost::setHttpHandler(answer);
  kv["tavoni:products"] = largeProducts().dump();
  kv["tavoni:sales"] = largeSales().dump();
  kv["tavoni:journal"] = largeJournal().dump();

  double loadMs = millisecondsOf([] {
    spawn([]() -> Task<void> { replaceState(co_await loadState()); }());
    nativehost::runUntilIdle();
  });
  std::printf("load: %.1f ms for %zu products, %zu sale lines, %zu journal entries\n", loadMs, DB()["products"].size(),
              DB()["sales"].size(), DB()["journal"].size());

  for (const char* collection : {"products", "sales", "journal", "settings"}) {
    bytesPut = 0;
    double saveMs = millisecondsOf([collection] {
      spawn([](std::string key) -> Task<void> { (void)co_await save(key); }(collection));
      nativehost::runUntilIdle();
    });
    std::printf("save %-9s %8.1f ms, %9zu bytes to the server (and as many to the device)\n", collection, saveMs,
                bytesPut);
  }
}
