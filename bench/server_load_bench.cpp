// bench/server_load_bench.cpp: the real tavoni-server under load, on an
// empty shop (two products). First 8 tills check out as fast as they can for
// a few seconds: checkouts per second. Then 200 hostile connections are held
// open, half idle and half sending one header line a second, each from a
// loopback address of its own, while a till keeps asking for the sign-in page
// and checking out: the slowest and median answer of each, whose budget is
// 200 ms. The binary is TAVONI_SERVER when set (to compare builds), else the
// one built beside this benchmark.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "selling/cart.h"
#include "selling/sale_recording.h"
#include "server/store.h"
#include "tests/server/server_spawn.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const json products = json::parse(R"([
  {"id": 1, "name": "Soda", "price": 50, "cost": 30, "stock": 1000000, "vatCategory": "standard"},
  {"id": 2, "name": "Maize flour", "price": 200, "cost": 150, "stock": 1000000, "vatCategory": "exempt"}])");
const json settings = {{"taxRate", 16}, {"invoicePrefix", "INV-"}, {"nextInvoice", 1001}};

// The shop "duka" with one Cashier session per till; the tokens.
std::vector<std::string> seedShop(const fs::path& database, int tills) {
  auto store = openStore(database.string());
  if (!store) return {};
  if (!createShop(**store, {"duka", "Duka", std::nullopt}, {"duka", "admin", "Admin", "", std::nullopt, std::nullopt}))
    return {};
  std::vector<std::string> tokens;
  for (int i = 0; i < tills; ++i) {
    std::string username = "till" + std::to_string(i);
    if (!createUser(**store, {"duka", username, "Cashier", "", std::nullopt, std::nullopt})) return {};
    tokens.push_back(*createSession(**store, "duka", username, "2999-01-01T00:00:00.000Z"));
  }
  writeValue(**store, "duka", "tavoni:products", products.dump());
  writeValue(**store, "duka", "tavoni:settings", settings.dump());
  return tokens;
}

// Each sale its own invoice number: the shop refuses a number used twice.
std::atomic<long long> nextInvoice = 1001;

std::string saleBody(const std::string& cashier, const std::string& key) {
  std::vector<CartLine> cart = {{1, 2}, {2, 1}};
  SaleFacts facts;
  facts.pay = "Cash";
  facts.invoice = nextInvoice++;
  facts.date = "2025-01-31T09:15:02.123Z";
  facts.totals = cartTotals(cart, products, indexProducts(products), settings, 0);
  facts.tendered = facts.totals.total;
  facts.cashier = cashier;
  facts.idempotencyKey = key;
  return checkoutPayload(facts, "duka").dump();
}

bool checkout(httplib::Client& till, const std::string& token, const std::string& cashier, const std::string& key) {
  auto answer = till.Post("/api/checkout", {{"Authorization", "Bearer " + token}}, saleBody(cashier, key),
                          "application/json");
  return answer && answer->status == 200;
}

// A connection from `source` that says nothing, or one header line at a time.
struct HeldConnection {
  int socket = -1;
  HeldConnection(int port, const std::string& source) : socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::bind(socket, reinterpret_cast<sockaddr*>(&from), sizeof from);
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ~HeldConnection() { ::close(socket); }
  void send(const std::string& text) { ::send(socket, text.data(), text.size(), MSG_NOSIGNAL); }
};

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

void report(const char* what, std::vector<double> times, int failures) {
  std::sort(times.begin(), times.end());
  std::printf("%-44s median %7.1f ms  slowest %7.1f ms  failed %d of %zu  (budget 200 ms)\n", what,
              times[times.size() / 2], times.back(), failures, times.size());
}

}  // namespace

int main() {
  constexpr int tills = 8;
  const char* chosen = std::getenv("TAVONI_SERVER");
  std::string binary = chosen ? chosen : TAVONI_SERVER_BINARY;
  std::string pattern = (fs::temp_directory_path() / "tavoni-load-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path folder = pattern;
  auto tokens = seedShop(folder / "tavoni.db", tills);
  if (tokens.empty()) return 1;

  int port = freeLoopbackPort();
  pid_t pid = spawnProcess(binary, {"--port", std::to_string(port), "--data", folder.string()}, "/dev/null");
  if (pid <= 0) return 1;
  httplib::Client probe("127.0.0.1", port);
  for (int i = 0; i < 500 && !probe.Get("/"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // 8 tills, as fast as they can.
  std::atomic<int> sold = 0, refused = 0;
  auto until = Clock::now() + std::chrono::seconds(5);
  std::vector<std::thread> running;
  for (int t = 0; t < tills; ++t)
    running.emplace_back([&, t] {
      httplib::Client till("127.0.0.1", port);
      for (int n = 0; Clock::now() < until; ++n)
        (checkout(till, tokens[t], "till" + std::to_string(t), "t" + std::to_string(t) + "-" + std::to_string(n))
             ? sold
             : refused)++;
    });
  for (auto& thread : running) thread.join();
  std::printf("%d tills: %.1f checkouts per second (%d refused)\n", tills, sold / 5.0, refused.load());

  // 200 slow or idle connections held open against one till.
  std::vector<std::unique_ptr<HeldConnection>> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<HeldConnection>(port, "127.0.1." + std::to_string(1 + i % 250)));
    if (i % 2) held.back()->send("POST /api/auth/login HTTP/1.1\r\nHost: shop\r\n");
  }
  std::vector<double> pageTimes, checkoutTimes;
  int pageFailures = 0, checkoutFailures = 0;
  httplib::Client till("127.0.0.1", port);
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 1; i < held.size(); i += 2) held[i]->send("X-Slow: 1\r\n");
    auto start = Clock::now();
    auto page = till.Get("/");
    pageTimes.push_back(milliseconds(Clock::now() - start));
    pageFailures += !(page && page->status == 200);
    start = Clock::now();
    checkoutFailures += !checkout(till, tokens[0], "till0", "held-" + std::to_string(round));
    checkoutTimes.push_back(milliseconds(Clock::now() - start));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  report("sign-in page, 200 slow or idle connections", pageTimes, pageFailures);
  report("checkout, 200 slow or idle connections", checkoutTimes, checkoutFailures);

  held.clear();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(folder);
  return 0;
}
