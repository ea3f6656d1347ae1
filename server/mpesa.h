// server/mpesa.h: M-Pesa payment prompts (STK push) through Safaricom's
// Daraja interface, behind DarajaClient, a plain record of two functions
// with two implementations: darajaHttpClient, the real one (OAuth token,
// STK push, STK query) at a configurable base address, and mpesaSimulator,
// the default, which needs no network and decides each prompt by the
// phone's last digit. Also the pure pieces of a prompt (amount charged,
// Daraja's timestamp and password) and the sealing of each shop's Daraja
// secrets under the data folder's key file. Prompts and configurations are
// stored by mpesa_store.h; the routes live in routes_mpesa.cpp.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/result.h"
#include "server/mpesa_store.h"
#include "server/store.h"

// A shop's Daraja account, secrets in the clear (only ever in memory).
struct MpesaConfig {
  std::string environment;      // "sandbox" or "production"
  std::string shortcode;        // till or paybill number, digits
  std::string transactionType;  // "CustomerBuyGoodsOnline" or "CustomerPayBillOnline"
  std::string consumerKey, consumerSecret, passkey;
};

// `config` trimmed where the form trims (shortcode, consumer key) and
// checked: environment and transaction type among their values, the
// shortcode 1-10 digits, the three secrets present and bounded.
Result<MpesaConfig> checkedMpesaConfig(MpesaConfig config);

// The last four digits of a shortcode: all that is ever shown of it.
std::string shortcodeEnding(std::string_view shortcode);

// Daraja's Timestamp: the moment in Nairobi time (UTC+3), YYYYMMDDHHMMSS.
std::string darajaTimestamp(std::chrono::system_clock::time_point at);

// Daraja's Password: base64 of shortcode, passkey and timestamp joined.
std::string darajaPassword(std::string_view shortcode, std::string_view passkey, std::string_view timestamp);

struct StkPush {
  std::string shop;
  std::string phone;  // 254XXXXXXXXX
  long long amount = 0;
  std::string accountReference, description, callbackUrl;
};

enum class PromptStatus { Pending, Completed, Failed };

struct PromptResult {
  PromptStatus status = PromptStatus::Pending;
  std::string resultDesc;
};

struct DarajaClient {
  // Asks Daraja for an OAuth token with the shop's configuration: whether
  // its keys are good, or why not (never echoing a secret).
  std::function<Result<void>(const std::string& shop)> connect;
  // Sends the prompt to the customer's phone: Daraja's CheckoutRequestID,
  // or why it was not sent.
  std::function<Result<std::string>(const StkPush&)> push;
  // Daraja's word on a prompt (the STK query), or why it could not be had.
  std::function<Result<PromptResult>(const std::string& shop, const std::string& checkoutRequestId)> query;
};

// The shop's configuration, or why there is none to use.
using MpesaConfigLoader = std::function<Result<MpesaConfig>(const std::string& shop)>;

// The real client at `baseUrl` (scheme, host, optional port and path
// prefix). A fresh OAuth token is asked for each call.
DarajaClient darajaHttpClient(std::string baseUrl, MpesaConfigLoader config);

// The local stand-in: each prompt is decided `delay` after its push by the
// phone's last digit: "1" fails with "Request cancelled by user", "2" never
// decides, any other completes with a receipt "SIM" and 7 characters. The
// decision is posted to the prompt's callback address, as Daraja would,
// from one worker thread that lives as long as the last copy of the client.
DarajaClient mpesaSimulator(std::chrono::milliseconds delay);

using SecretKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// The data folder's key file for M-Pesa secrets.
std::filesystem::path mpesaKeyFile(const std::filesystem::path& dataFolder);

// The key in `file`; with `create`, a missing file is made first (32 random
// bytes, mode 0600). Refuses a missing file without `create`, and a file of
// another size.
Result<SecretKey> loadSecretKey(const std::filesystem::path& file, bool create);

// A random nonce followed by the secretbox of `secret`.
std::string sealSecret(const SecretKey& key, std::string_view secret);

// The secret sealSecret sealed; nothing when `sealed` was not sealed under
// this key or was altered.
std::optional<std::string> openSecret(const SecretKey& key, std::string_view sealed);

// `config` as the store keeps it: both secrets sealed under `key`.
SealedMpesaConfig sealMpesaConfig(const SecretKey& key, const MpesaConfig& config);

// The loader the real client uses: the shop's stored configuration with its
// secrets opened under the key in `keyFile`.
MpesaConfigLoader storedMpesaConfig(Store& store, std::filesystem::path keyFile);
