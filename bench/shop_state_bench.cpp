// bench/shop_state_bench.cpp: loading and saving a large shop through the
// page's own storage code, on the native host with an in-memory shop server.
// Prints the time of a full load and of each save, and the bytes each save
// writes (to the device mirror and to the server).
#include <cstdio>
#include <string>

#include "bench/large_shop.h"
#include "core/shop_state.h"

int main() {
  InMemoryShopServer server;
  serveLargeShop(server);
  double loadMs = millisecondsOf(loadShopState);
  std::printf("load: %.1f ms for %zu products, %zu sale lines, %zu journal entries\n", loadMs, DB()["products"].size(),
              DB()["sales"].size(), DB()["journal"].size());

  for (const char* collection : {"products", "sales", "journal", "settings"}) {
    server.bytesPut = 0;
    double saveMs = millisecondsOf([collection] {
      spawn([](std::string key) -> Task<void> { (void)co_await save(key); }(collection));
      nativehost::runUntilIdle();
    });
    std::printf("save %-9s %8.1f ms, %9zu bytes to the server (and as many to the device)\n", collection, saveMs,
                server.bytesPut);
  }
}
