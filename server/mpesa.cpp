// server/mpesa.cpp: the Daraja clients and M-Pesa's pure pieces (see
// mpesa.h). The real client speaks Daraja's JSON: every request carries a
// bearer token from /oauth/v1/generate (Basic auth with the consumer key and
// secret); the STK query answers a prompt still waiting with the error code
// 500.001.1001 rather than a result. Nothing here logs a secret, a token or
// a password. The simulator keeps its prompts in memory; losing them on a
// restart only leaves those prompts pending, as an unanswered real one.
#include "server/mpesa.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text.h"
#include "server/mpesa_store.h"

namespace {

// Daraja's answer to a query about a prompt the customer has not yet answered.
constexpr std::string_view stillProcessing = "500.001.1001";

// Split because httplib::Client takes the origin when it is built and the path with each request.
struct Url {
  std::string origin, path;  // "https://host:port", "/prefix" (may be empty)
};

// The search for the path starts after "://", so the scheme's own slashes are not taken for it.
// Without a scheme it starts at 0: "host/a/" gives "host" and "/a".
Url splitUrl(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return {url, ""};
  // Trailing slashes go, so that an endpoint beginning with '/' can be appended without doubling
  // it; a bare "/" becomes empty.
  std::string path = url.substr(slash);
  while (path.ends_with('/')) path.pop_back();
  return {url.substr(0, slash), path};
}

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating zero: 3 bytes need 4 characters, so the buffer is 5
  // and shrinks to 4 below.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

// randombytes_uniform picks each index without modulo bias. The alphabet must not be empty, as
// even index 0 would then be out of range.
std::string randomText(std::size_t length, std::string_view alphabet) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[randombytes_uniform(std::uint32_t(alphabet.size()))];
  return text;
}

// For a call that got no HTTP response at all; a response with an unwelcome status goes to
// refusal() instead.
std::string unreachable(const httplib::Result& answer) {
  return "Could not reach M-Pesa (" + httplib::to_string(answer.error()) + ").";
}

// Daraja's own words on a refused call, else the HTTP status.
std::string refusal(int status, const json& body) {
  // The order is the priority: the first field with any text is quoted, so errorMessage wins over
  // a ResultDesc beside it.
  for (const char* field : {"errorMessage", "ResponseDescription", "ResultDesc"})
    if (!text(body, field).empty()) return "M-Pesa refused the request: " + text(body, field);
  return "M-Pesa refused the request (HTTP " + std::to_string(status) + ").";
}

// Keeps no token and no connection between calls. Each operation loads the shop's configuration
// afresh, so one instance serves many shops and a changed configuration counts from the next call.
class DarajaHttp {
 public:
  DarajaHttp(std::string baseUrl, MpesaConfigLoader config) : url_(splitUrl(baseUrl)), config_(std::move(config)) {}

  // Returns the CheckoutRequestID that query() later asks about. Success means only that Daraja
  // accepted the prompt, not that the customer paid.
  Result<std::string> push(const StkPush& prompt) const {
    auto config = config_(prompt.shop);
    if (!config) return config.error();
    // Taken once and used twice: the password encodes this timestamp, so it must match the
    // Timestamp field sent beside it.
    auto timestamp = darajaTimestamp(std::chrono::system_clock::now());
    json body = {{"BusinessShortCode", config->shortcode},
                 {"Password", darajaPassword(config->shortcode, config->passkey, timestamp)},
                 {"Timestamp", timestamp},
                 {"TransactionType", config->transactionType},
                 {"Amount", prompt.amount},
                 {"PartyA", prompt.phone},
                 {"PartyB", config->shortcode},
                 {"PhoneNumber", prompt.phone},
                 {"CallBackURL", prompt.callbackUrl},
                 {"AccountReference", prompt.accountReference},
                 {"TransactionDesc", prompt.description}};
    auto answer = post(*config, "/mpesa/stkpush/v1/processrequest", body);
    if (!answer) return answer.error();
    // HTTP 200 alone is not enough: the body must also carry ResponseCode 0 and an id, without
    // which the prompt could never be queried.
    if (answer->status != 200 || text(answer->body, "ResponseCode") != "0" ||
        text(answer->body, "CheckoutRequestID").empty())
      return Error{refusal(answer->status, answer->body)};
    return text(answer->body, "CheckoutRequestID");
  }

  // Tests the consumer key and secret by fetching a token and dropping it. The shortcode and
  // passkey are not sent, so a mistake in them shows only at a push or query.
  Result<void> connect(const std::string& shop) const {
    auto config = config_(shop);
    if (!config) return config.error();
    auto bearer = token(*config);
    if (!bearer) return bearer.error();
    return {};
  }

  // An Error means the state of the prompt is unknown (no configuration, no connection, a refused
  // call); PromptStatus::Failed means Daraja reported a final result other than 0.
  Result<PromptResult> query(const std::string& shop, const std::string& checkoutRequestId) const {
    auto config = config_(shop);
    if (!config) return config.error();
    auto timestamp = darajaTimestamp(std::chrono::system_clock::now());
    json body = {{"BusinessShortCode", config->shortcode},
                 {"Password", darajaPassword(config->shortcode, config->passkey, timestamp)},
                 {"Timestamp", timestamp},
                 {"CheckoutRequestID", checkoutRequestId}};
    auto answer = post(*config, "/mpesa/stkpushquery/v1/query", body);
    if (!answer) return answer.error();
    // Must come before the check below, which would turn a waiting prompt's answer, having no
    // ResultCode, into an error.
    if (text(answer->body, "errorCode") == stillProcessing) return PromptResult{PromptStatus::Pending, ""};
    auto resultCode = text(answer->body, "ResultCode");
    if (answer->status != 200 || resultCode.empty()) return Error{refusal(answer->status, answer->body)};
    return PromptResult{resultCode == "0" ? PromptStatus::Completed : PromptStatus::Failed,
                        text(answer->body, "ResultDesc")};
  }

 private:
  // Any HTTP response, whatever its status; the callers judge it.
  struct Answer {
    int status = 0;
    json body;
  };

  // A new client for each request, so concurrent calls share no connection. The timeouts are in
  // seconds and apply to each request, and a push or query makes two: token, then call.
  httplib::Client client() const {
    httplib::Client client(url_.origin);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    return client;
  }

  Result<std::string> token(const MpesaConfig& config) const {
    httplib::Headers headers = {
        {"Authorization", "Basic " + base64(config.consumerKey + ":" + config.consumerSecret)}};
    auto answer = client().Get(url_.path + "/oauth/v1/generate?grant_type=client_credentials", headers);
    if (!answer) return Error{unreachable(answer)};
    if (answer->status != 200) return Error{refusal(answer->status, parseJson(answer->body))};
    auto accessToken = text(parseJson(answer->body), "access_token");
    if (accessToken.empty()) return Error{"M-Pesa gave no access token."};
    return accessToken;
  }

  // Fetches a token first and passes its failure on unchanged. A status other than 200 is not an
  // error here, because query() has to read the error code in such a body.
  Result<Answer> post(const MpesaConfig& config, const std::string& path, const json& body) const {
    auto bearer = token(config);
    if (!bearer) return bearer.error();
    auto answer = client().Post(url_.path + path, {{"Authorization", "Bearer " + *bearer}}, body.dump(),
                                "application/json");
    if (!answer) return Error{unreachable(answer)};
    return Answer{answer->status, parseJson(answer->body)};
  }

  Url url_;
  MpesaConfigLoader config_;
};

// The simulator's prompts and the worker that posts their callbacks.
class Simulator {
 public:
  explicit Simulator(std::chrono::milliseconds delay) : delay_(delay), worker_([this] { deliverDueCallbacks(); }) {}
  // The flag is set under the lock so the worker cannot miss it between testing it and going to
  // sleep. join() waits for a callback being posted; prompts not yet due are dropped.
  ~Simulator() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  // The worker thread holds `this`, so the object has to stay where it was built.
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  Result<std::string> push(const StkPush& request) {
    auto id = "ws_CO_SIM_" + randomText(20, "0123456789abcdef");
    // An empty phone number counts as ending in 0, which is a paying customer.
    Prompt prompt{request, Clock::now() + delay_, request.phone.empty() ? '0' : request.phone.back(),
                  "SIM" + randomText(7, "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"), false};
    {
      std::lock_guard lock(mutex_);
      // Done at each push, as no timer does it; the lock must already be held.
      forgetOldPrompts();
      prompts_.emplace(id, std::move(prompt));
    }
    // The worker may be sleeping with no deadline because nothing was left to deliver; without
    // this it would not notice the new prompt.
    wake_.notify_all();
    return id;
  }

  // Answers from the clock, not from whether the callback went out, so the final result can be
  // seen here before the callback arrives. An unknown or forgotten id is an error, not Pending.
  Result<PromptResult> query(const std::string& checkoutRequestId) {
    std::lock_guard lock(mutex_);
    auto found = prompts_.find(checkoutRequestId);
    if (found == prompts_.end()) return Error{"The simulator knows no prompt " + checkoutRequestId + "."};
    return resultOf(found->second);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The outcome is not stored: resultOf() derives it from due and lastDigit each time.
  struct Prompt {
    StkPush request;
    Clock::time_point due;
    // Chooses the outcome: 1 is cancelled, 2 is never answered, anything else is paid.
    char lastDigit;
    std::string receipt;
    // Set before the callback is posted, so it means attempted, not received.
    bool delivered;
  };

  // With a delay of 3000 ms, a number ending in 1 is Pending at 2000 ms and Failed from 3000 ms
  // on; one ending in 2 stays Pending.
  PromptResult resultOf(const Prompt& prompt) const {
    if (Clock::now() < prompt.due || prompt.lastDigit == '2') return {PromptStatus::Pending, ""};
    if (prompt.lastDigit == '1') return {PromptStatus::Failed, "Request cancelled by user"};
    return {PromptStatus::Completed, "The service request is processed successfully."};
  }

  // The id must have at least 8 characters, since its last 8 make the MerchantRequestID; those
  // from push() do. Only a completed payment carries CallbackMetadata, so a reader must not expect
  // a receipt on a cancelled one.
  static json callbackBody(const std::string& id, const Prompt& prompt, const PromptResult& result) {
    json callback = {{"MerchantRequestID", "SIM-" + id.substr(id.size() - 8)},
                     {"CheckoutRequestID", id},
                     {"ResultCode", result.status == PromptStatus::Completed ? 0 : 1032},
                     {"ResultDesc", result.resultDesc}};
    if (result.status == PromptStatus::Completed)
      callback["CallbackMetadata"] = {
          {"Item",
           json::array({{{"Name", "Amount"}, {"Value", prompt.request.amount}},
                        {{"Name", "MpesaReceiptNumber"}, {"Value", prompt.receipt}},
                        {{"Name", "PhoneNumber"}, {"Value", prompt.request.phone}}})}};
    return {{"Body", {{"stkCallback", callback}}}};
  }

  // A day is far longer than any till waits for a prompt.
  void forgetOldPrompts() {
    // Age counts from the due time, not from the push, so a prompt not yet delivered is not
    // dropped while it waits for its moment.
    auto horizon = Clock::now() - std::chrono::hours(24);
    std::erase_if(prompts_, [horizon](const auto& entry) { return entry.second.due < horizon; });
  }

  // The worker's loop: pick the next prompt, sleep until it is due, post its callback. The mutex
  // is held except while sleeping and posting. Callbacks go out one at a time, so a slow receiver
  // delays those behind it.
  void deliverDueCallbacks() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // false sorts before true, so prompts still to be delivered come first, the earliest due
      // leading. One due at 5 and undelivered, key (false, 5), beats one delivered at 1, key
      // (true, 1).
      auto next = std::min_element(prompts_.begin(), prompts_.end(), [](const auto& a, const auto& b) {
        auto key = [](const Prompt& p) { return std::pair(p.delivered || p.lastDigit == '2', p.due); };
        return key(a.second) < key(b.second);
      });
      // If even the smallest key is delivered or never answered, nothing is left to do until
      // push() or the destructor wakes the worker.
      if (next == prompts_.end() || next->second.delivered || next->second.lastDigit == '2') {
        wake_.wait(lock);
        continue;
      }
      // After the wait the choice is made again from the start: the lock was released meanwhile,
      // so prompts may have been added or erased and stopping_ set.
      if (Clock::now() < next->second.due) {
        wake_.wait_until(lock, next->second.due);
        continue;
      }
      // Marked whatever the post's outcome, so each prompt gets one attempt; otherwise the loop
      // would pick the same one again at once.
      next->second.delivered = true;
      auto url = splitUrl(next->second.request.callbackUrl);
      auto body = callbackBody(next->first, next->second, resultOf(next->second)).dump();
      // url and body are copies, so `next` is not touched after this point, when push() may erase
      // entries. Posting without the lock also lets push() and query() go on, even from the code
      // handling the callback.
      lock.unlock();
      httplib::Client client(url.origin);
      // Short limits, because the destructor waits for a post in progress.
      client.set_connection_timeout(5);
      client.set_read_timeout(5);
      // A callback that does not arrive is what the status query's fallback is for.
      client.Post(url.path, body, "application/json");
      lock.lock();
    }
  }

  std::chrono::milliseconds delay_;
  // Guards prompts_ and stopping_; delay_ does not change after construction.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Prompt> prompts_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once everything it reads exists
};

}  // namespace

// Returns the cleaned configuration, or the first problem found. Only the shortcode and consumer
// key are trimmed; the consumer secret and passkey are kept exactly as given, spaces included.
Result<MpesaConfig> checkedMpesaConfig(MpesaConfig config) {
  // Daraja's keys and passkeys are well under this; anything longer is not one.
  constexpr std::size_t secretLimit = 256;
  config.shortcode = trim(config.shortcode);
  config.consumerKey = trim(config.consumerKey);
  if (config.environment != "sandbox" && config.environment != "production")
    return Error{"The environment is sandbox or production."};
  if (config.transactionType != "CustomerPayBillOnline" && config.transactionType != "CustomerBuyGoodsOnline")
    return Error{"The type is CustomerPayBillOnline (paybill) or CustomerBuyGoodsOnline (till)."};
  const auto& code = config.shortcode;
  // The code stays text, so leading zeros survive. " 123456 " passes once trimmed; "12 34" and an
  // 11-digit number are refused.
  if (code.empty() || code.size() > 10 || code.find_first_not_of("0123456789") != std::string::npos)
    return Error{"The shortcode must be the till or paybill number: 1 to 10 digits."};
  for (const std::string* secret : {&config.consumerKey, &config.consumerSecret, &config.passkey}) {
    if (secret->empty()) return Error{"Enter the consumer key, the consumer secret and the passkey."};
    if (secret->size() > secretLimit)
      return Error{"A Daraja key is at most " + std::to_string(secretLimit) + " characters."};
  }
  return config;
}

// "123456" gives "3456" and "12" stays "12". The min keeps the unsigned subtraction from wrapping
// on codes shorter than 4.
std::string shortcodeEnding(std::string_view shortcode) {
  return std::string(shortcode.substr(shortcode.size() - std::min<std::size_t>(4, shortcode.size())));
}

std::string darajaTimestamp(std::chrono::system_clock::time_point at) {
  // Nairobi is UTC+3 all year, so a fixed shift formatted as UTC gives its local time whatever the
  // server's time zone: 22:30:05 UTC becomes 01:30:05 on the next day.
  std::time_t nairobi = std::chrono::system_clock::to_time_t(at) + 3 * 3600;
  std::tm fields{};
  gmtime_r(&nairobi, &fields);
  // 14 digits and the terminating zero take 15 bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
  return text;
}

// The three parts are joined in this order with no separator. A 6-digit shortcode, a 64-character
// passkey and the 14-digit timestamp make 84 bytes, hence 112 characters.
std::string darajaPassword(std::string_view shortcode, std::string_view passkey, std::string_view timestamp) {
  return base64(std::string(shortcode) + std::string(passkey) + std::string(timestamp));
}

DarajaClient darajaHttpClient(std::string baseUrl, MpesaConfigLoader config) {
  // The three functions share this one object, which lives as long as any copy of them does.
  auto daraja = std::make_shared<const DarajaHttp>(std::move(baseUrl), std::move(config));
  return {[daraja](const std::string& shop) { return daraja->connect(shop); },
          [daraja](const StkPush& prompt) { return daraja->push(prompt); },
          [daraja](const std::string& shop, const std::string& id) { return daraja->query(shop, id); }};
}

DarajaClient mpesaSimulator(std::chrono::milliseconds delay) {
  // When the last copy of the push and query functions goes, the simulator is destroyed and its
  // worker joined.
  auto simulator = std::make_shared<Simulator>(delay);
  // The simulator hands out tokens to any configuration it is asked about.
  return {[](const std::string&) -> Result<void> { return {}; },
          [simulator](const StkPush& prompt) { return simulator->push(prompt); },
          [simulator](const std::string&, const std::string& id) { return simulator->query(id); }};
}

std::filesystem::path mpesaKeyFile(const std::filesystem::path& dataFolder) {
  return dataFolder / "mpesa-secrets.key";
}

// With `create`, a missing file is made with a new key and an existing one is read as it is.
// Without it a missing file is an error.
Result<SecretKey> loadSecretKey(const std::filesystem::path& file, bool create) {
  // Repeated calls are fine: sodium_init returns 1 when already initialised, and only a negative
  // value is a failure.
  if (sodium_init() < 0) return Error{"Cannot initialise libsodium."};
  SecretKey key;
  if (create) {
    // O_EXCL makes the existence test and the creation one step, so an existing key is never
    // overwritten and of two processes starting together only one writes. Mode 0600 keeps other
    // users out.
    int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made >= 0) {
      crypto_secretbox_keygen(key.data());
      // fsync comes before the key is handed out, so that nothing is sealed with a key not yet
      // flushed to disk.
      bool written = ::write(made, key.data(), key.size()) == ssize_t(key.size()) && ::fsync(made) == 0;
      ::close(made);
      if (!written) return Error{"Cannot write the key file " + file.string() + "."};
      return key;
    }
    // EEXIST is the one failure that goes on, to read the key already there.
    if (errno != EEXIST)
      return Error{"Cannot create the key file " + file.string() + ": " + std::strerror(errno) + "."};
  }
  int existing = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (existing < 0) return Error{"Cannot read the key file " + file.string() + ": " + std::strerror(errno) + "."};
  char extra = 0;
  // The second read must find the end of the file: a 33-byte file fills the key but yields an
  // extra byte, and is rejected.
  bool whole = ::read(existing, key.data(), key.size()) == ssize_t(key.size()) && ::read(existing, &extra, 1) == 0;
  ::close(existing);
  if (!whole) return Error{"The key file " + file.string() + " is damaged: it must hold exactly 32 bytes."};
  return key;
}

// The result is nonce, then authentication tag, then ciphertext: 24 + 16 + n bytes, so a 20-byte
// secret takes 60. It is binary and may contain zero bytes.
std::string sealSecret(const SecretKey& key, std::string_view secret) {
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
  auto bytes = reinterpret_cast<unsigned char*>(sealed.data());
  // A fresh nonce for each call, as one must not be reused with the same key; sealing a secret
  // twice therefore gives different bytes.
  randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                        secret.size(), bytes, key.data());
  return sealed;
}

// Gives nullopt for input that is too short, altered or sealed with another key, without telling
// which. A sealed empty secret opens as an empty string, not nullopt.
std::optional<std::string> openSecret(const SecretKey& key, std::string_view sealed) {
  // Must precede the subtraction below, which would wrap to a huge size on shorter input.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  auto bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string secret(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), bytes + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, bytes, key.data()) != 0)
    return std::nullopt;
  return secret;
}

// Only the consumer secret and the passkey are encrypted; the other fields, the consumer key among
// them, stay readable. Nothing is validated here.
SealedMpesaConfig sealMpesaConfig(const SecretKey& key, const MpesaConfig& config) {
  return {config.environment, config.shortcode,           config.transactionType,
          config.consumerKey, sealSecret(key, config.consumerSecret), sealSecret(key, config.passkey)};
}

// The loader keeps a reference to the store, which must outlive it. It reads the row and the key
// file at each call, so new settings apply without a restart.
MpesaConfigLoader storedMpesaConfig(Store& store, std::filesystem::path keyFile) {
  return [&store, keyFile = std::move(keyFile)](const std::string& shop) -> Result<MpesaConfig> {
    auto sealed = findMpesaConfig(store, shop);
    if (!sealed) return Error{"M-Pesa is not set up for this shop yet. Ask the operator to configure it."};
    // Never creates the key here: a new one could not open secrets sealed earlier.
    auto key = loadSecretKey(keyFile, false);
    if (!key) return key.error();
    auto secret = openSecret(*key, sealed->sealedConsumerSecret);
    auto passkey = openSecret(*key, sealed->sealedPasskey);
    if (!secret || !passkey)
      return Error{"The shop's M-Pesa secrets cannot be opened with this server's key file. Configure them again."};
    return MpesaConfig{sealed->environment, sealed->shortcode, sealed->transactionType,
                       sealed->consumerKey, std::move(*secret), std::move(*passkey)};
  };
}
