// server/main.cpp: tavoni-server's start-up and shutdown. Runs an operator
// command (commands.h) when the first argument names one; otherwise reads
// the command line, opens the data folder's database, registers the route
// families and serves until SIGTERM or SIGINT. Both signals stay blocked in
// every thread and one watcher thread takes them with sigwait, so no code
// runs inside a signal handler; the watcher stops the server, which finishes
// the requests in progress, then main closes the database and exits 0.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server/auth.h"
#include "server/commands.h"
#include "server/connection_guard.h"
#include "server/credentials.h"
#include "server/etims.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/store.h"

namespace {

constexpr const char* usage =
    "usage: tavoni-server --port PORT --data DIR [--host HOST] [--allow-origin ORIGIN]...\n"
    "                     [--public-url URL] [--mpesa simulator|daraja] [--daraja-url URL]\n"
    "                     [--mpesa-delay-ms MS] [--mpesa-query-after-ms MS]\n"
    "  --port PORT            TCP port to listen on (1-65535)\n"
    "  --data DIR             data folder, created if missing; holds tavoni.db\n"
    "  --host HOST            address to listen on (default 127.0.0.1)\n"
    "  --allow-origin ORIGIN  origin whose pages may call the API with credentials;\n"
    "                         repeatable, replaces the default (tavoni://app)\n"
    "  --public-url URL       this server as M-Pesa reaches it, for payment callbacks\n"
    "                         (default http://HOST:PORT)\n"
    "  --mpesa MODE           simulator (default; no network) or daraja (the shops' own\n"
    "                         Daraja accounts, set with set-mpesa-config)\n"
    "  --daraja-url URL       Daraja's base address (default Safaricom's sandbox)\n"
    "  --mpesa-delay-ms MS    how long the simulator takes to decide a prompt (default 3000)\n"
    "  --mpesa-query-after-ms MS  how long after a prompt without callback the status\n"
    "                         request asks Daraja itself (default 10000)\n"
    "Operator commands: tavoni-server create-shop | add-user | list-shops | unlock-user |\n"
    "                   reset-password | set-mpesa-config | etims-config ...\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::filesystem::path data;
  std::vector<std::string> allowedOrigins;
  std::string publicUrl;
  bool publicUrlSet = false;
  bool mpesaSimulated = true;
  std::string darajaUrl = "https://sandbox.safaricom.co.ke";
  std::chrono::milliseconds mpesaDelay{3000};
  std::chrono::milliseconds mpesaQueryAfter{10000};
};

std::optional<int> portNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int port = std::stoi(text);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::optional<std::chrono::milliseconds> milliseconds(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::chrono::milliseconds(std::stol(text));
}

// Refuses unknown flags, flags without a value, a bad port and a missing
// --port or --data.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return std::nullopt;
    const std::string &flag = arguments[i], &value = arguments[i + 1];
    if (flag == "--port") {
      auto port = portNumber(value);
      if (!port) return std::nullopt;
      options.port = *port;
    } else if (flag == "--data") {
      options.data = value;
    } else if (flag == "--host") {
      options.host = value;
    } else if (flag == "--allow-origin") {
      options.allowedOrigins.push_back(value);
    } else if (flag == "--public-url") {
      options.publicUrl = value;
      options.publicUrlSet = true;
      while (options.publicUrl.ends_with('/')) options.publicUrl.pop_back();
    } else if (flag == "--mpesa") {
      if (value != "simulator" && value != "daraja") return std::nullopt;
      options.mpesaSimulated = value == "simulator";
    } else if (flag == "--daraja-url") {
      options.darajaUrl = value;
    } else if (flag == "--mpesa-delay-ms" || flag == "--mpesa-query-after-ms") {
      auto delay = milliseconds(value);
      if (!delay) return std::nullopt;
      (flag == "--mpesa-delay-ms" ? options.mpesaDelay : options.mpesaQueryAfter) = *delay;
    } else {
      return std::nullopt;
    }
  }
  if (options.port == 0 || options.data.empty()) return std::nullopt;
  if (options.allowedOrigins.empty()) options.allowedOrigins = defaultAllowedOrigins;
  if (options.publicUrl.empty()) {
    // Listening on every address: the callbacks reach it on this machine.
    bool anyAddress = options.host == "0.0.0.0" || options.host == "::";
    std::string host = anyAddress ? "127.0.0.1" : options.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    options.publicUrl = "http://" + host + ":" + std::to_string(options.port);
  }
  return options;
}

// Enough for a shop's tills and every guest's phone. Only whole requests
// reach the workers (the connection guard holds the slow and silent ones),
// and an idle kept-alive connection gives its worker back within seconds.
constexpr std::size_t connectionWorkers = 512;

int fail(const std::string& message) {
  std::cerr << "tavoni-server: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (auto code = runOperatorCommand(arguments, {std::cin, isatty(STDIN_FILENO) != 0, std::cout, std::cerr}))
    return *code;
  auto options = parseOptions(arguments);
  if (!options) {
    std::cerr << usage;
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(options->data, error);
  if (error) return fail("cannot create the data folder " + options->data.string() + ": " + error.message() + ".");

  // Blocked before any thread starts, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up mid-reply must not kill the server.
  std::signal(SIGPIPE, SIG_IGN);

  auto store = openStore((options->data / "tavoni.db").string());
  if (!store) return fail(store.error().message);

  httplib::Server server;
  // httplib gives each connection a worker from its first byte to its close,
  // so slow and idle clients must not be able to take them all: hundreds of
  // workers (one waiting costs a little stack), each read bounded, and idle
  // keep-alive connections closed after a few seconds.
  server.new_task_queue = [] { return new httplib::ThreadPool(connectionWorkers); };
  server.set_read_timeout(std::chrono::seconds(5));
  server.set_write_timeout(std::chrono::seconds(5));
  server.set_keep_alive_timeout(3);
  server.set_payload_max_length(payloadLimit);
  // Replies go out as headers then body; without this, a kept-alive
  // connection waits for the client's delayed acknowledgement (40 ms) between
  // the two.
  server.set_tcp_nodelay(true);
  installCommonHandlers(server, options->allowedOrigins, [&store](const httplib::Request& req) {
    auto token = bearerToken(req);
    return token && findSession(**store, *token, isoUtcNow());
  });
  registerPublicRoutes(server, **store);
  registerPublicOrderRoutes(server, **store);
  registerAuthRoutes(server, **store, options->data / "outbox.log");
  registerUserRoutes(server, **store);
  registerOnboardingRoutes(server, **store);
  registerKvRoutes(server, **store);
  registerSyncRoutes(server, **store);
  registerAccountingRoutes(server, **store);
  registerProductRoutes(server, **store, localEtimsRecorder(**store));
  auto etims = etimsSimulator();
  registerImportRoutes(server, **store);
  registerCheckoutRoutes(server, **store);
  registerCustomerRoutes(server, **store);
  registerReturnRoutes(server, **store);
  registerHrRoutes(server, **store);
  registerAssetRoutes(server, **store);
  registerProcurementRoutes(server, **store);
  registerApprovalRoutes(server, **store);
  registerPayablesRoutes(server, **store);
  registerReceiptRoutes(server, **store, options->publicUrl, localWhatsAppOutbox(**store));
  registerStakeholderRoutes(server, **store, options->publicUrl);
  auto daraja = options->mpesaSimulated
                    ? mpesaSimulator(options->mpesaDelay)
                    : darajaHttpClient(options->darajaUrl, storedMpesaConfig(**store, mpesaKeyFile(options->data)));
  registerMpesaRoutes(server, **store, daraja,
                      {options->publicUrl, options->publicUrlSet, mpesaKeyFile(options->data), options->mpesaQueryAfter});
  registerEtimsRoutes(server, **store, etims);
  registerDocumentRoutes(server, serverDocuments(), serverPageDocuments());

  // httplib serves on loopback only, behind the connection guard, which
  // owns the public port. httplib's default sets SO_REUSEPORT, which would
  // let another process share its port.
  socket_t upstreamSocket = INVALID_SOCKET;
  server.set_socket_options([&upstreamSocket](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    upstreamSocket = socket;
  });
  int upstreamPort = server.bind_to_any_port("127.0.0.1");
  if (upstreamPort <= 0) return fail("cannot listen on 127.0.0.1 behind the connection guard.");
  // httplib listens with a backlog of 5: under a burst of connections the
  // kernel drops further ones and an honest till waits a second to retry.
  // Linux takes a second listen() as the new backlog.
  ::listen(upstreamSocket, SOMAXCONN);
  int listening = openListeningSocket(options->host, options->port);
  if (listening < 0) return fail("cannot listen on " + options->host + ":" + std::to_string(options->port) + ".");
  std::string guardSecret = randomIdentifier();
  trustConnectionGuard(guardSecret);
  std::atomic<bool> guardStop = false;
  std::thread guard([&] {
    if (runConnectionGuard(listening, upstreamPort, guardSecret, GuardLimits{}, guardStop)) return;
    logEvent({{"event", "connection guard failure"}, {"error", "the event loop could not start"}});
    ::kill(::getpid(), SIGTERM);
  });

  std::atomic<bool> listenEnded = false;
  std::thread watcher([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    // stop() ignores a server whose accept loop has not started yet.
    while (!server.is_running() && !listenEnded) std::this_thread::yield();
    server.stop();
  });
  logEvent({{"event", "listening"}, {"host", options->host}, {"port", options->port},
            {"data", options->data.string()}, {"schemaVersion", schemaVersion(**store)},
            {"mpesa", options->mpesaSimulated ? "simulator" : options->darajaUrl}});
  bool served = server.listen_after_bind();
  listenEnded = true;
  guardStop = true;
  guard.join();
  ::close(listening);
  // Wakes the watcher if the accept loop ended by itself.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  store->reset();  // closes the database: WAL checkpointed, files released
  logEvent({{"event", "stopped"}});
  return served ? 0 : 1;
}
