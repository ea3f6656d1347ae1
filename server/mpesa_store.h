// server/mpesa_store.h: what the store keeps of M-Pesa (tables mpesa_config
// and mpesa_prompts). A shop's consumer secret and passkey arrive already
// sealed (mpesa.h) and are kept so. A prompt is reserved before it is sent,
// so one sale key never has two live prompts, and holds the sale it pays
// for; its callback path's secret is kept only as a SHA-256, like session
// tokens. A prompt leaves "pending" once, to "completed" (with its sale
// registered in the same transaction) or "failed", whichever of the
// callback and the status query gets there first, or to "cancelled" when the
// cashier gives up on it; a cancelled prompt paid later is money to refund
// ("refund_due", Dr 1010 Cr 2400), until an Admin marks it "refunded" (the
// entry reversed). Each of these moves writes its journal entry in the same
// transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "server/sales_register.h"
#include "server/store.h"

struct SealedMpesaConfig {
  std::string environment, shortcode, transactionType, consumerKey;
  std::string sealedConsumerSecret, sealedPasskey;
};

// Inserts or replaces the shop's configuration.
void saveMpesaConfig(Store& store, const std::string& shopId, const SealedMpesaConfig& config, const std::string& at);

std::optional<SealedMpesaConfig> findMpesaConfig(Store& store, const std::string& shopId);

struct NewMpesaPrompt {
  std::string shop, idempotencyKey;
  std::string payload;  // canonical JSON of the prompt request
  std::string username, role;
  std::string phone;  // 254XXXXXXXXX
  long long amountCharged = 0;
  std::string callbackSecret;
  std::int64_t pushedAtMs = 0;
};

// The new prompt's number; nothing, and nothing changes, when the sale key
// is already in the register or held by a prompt waiting or paid.
std::optional<std::int64_t> reserveMpesaPrompt(Store& store, const NewMpesaPrompt& prompt);

// Once Daraja has taken the prompt: its CheckoutRequestID.
void attachCheckoutRequest(Store& store, std::int64_t promptId, const std::string& checkoutRequestId);

// A prompt that Daraja refused or never got.
void dropMpesaPrompt(Store& store, std::int64_t promptId);

struct MpesaPrompt {
  std::string shop, checkoutRequestId, idempotencyKey, payload, username, role;
  std::string status;  // "pending", "completed" or "failed"
  std::string receipt, resultDesc;
  std::int64_t pushedAtMs = 0;
  long long amountCharged = 0;  // whole shillings, as Daraja was asked
};

std::optional<MpesaPrompt> findMpesaPrompt(Store& store, const std::string& checkoutRequestId);
std::optional<MpesaPrompt> findMpesaPromptByCallback(Store& store, const std::string& callbackSecret);

// Whether the caller may ask Daraja about a pending prompt now: pushed at
// or before `pushedBeforeMs`, and not asked since `queriedBeforeMs`. Taking
// the turn notes `nowMs`, so concurrent callers get it once.
bool claimMpesaQuery(Store& store, const std::string& checkoutRequestId, std::int64_t nowMs,
                     std::int64_t pushedBeforeMs, std::int64_t queriedBeforeMs);

// pending → failed with Daraja's reason; false when no longer pending.
bool failMpesaPrompt(Store& store, const std::string& checkoutRequestId, const std::string& resultDesc);

// pending → completed, and the sale registered (registerSale's rules), in one
// transaction. Nothing when the prompt was no longer pending; refused, with
// nothing changed, when `apply` refuses.
Result<std::optional<RegisteredSale>> completeMpesaPrompt(Store& store, const std::string& checkoutRequestId,
                                                          const std::string& receipt, const std::string& resultDesc,
                                                          const SaleEntry& sale, const SaleApplication& apply);

// pending → cancelled; false when no longer pending.
bool cancelMpesaPrompt(Store& store, const std::string& checkoutRequestId);

// cancelled → refund_due with its receipt and moment, `entry` (a journal
// record) added; false, and nothing written, when not cancelled.
bool recordLatePayment(Store& store, const std::string& shopId, const std::string& checkoutRequestId,
                       const std::string& receipt, const std::string& paidAt, const json& entry);

// refund_due → refunded by `by` at `at`, `entry` (the reversal) added; false,
// and nothing written, when the shop has no such payment waiting.
bool markLatePaymentRefunded(Store& store, const std::string& shopId, const std::string& checkoutRequestId,
                             const std::string& by, const std::string& at, const json& entry);

struct LatePayment {
  std::string checkoutRequestId, receipt, phone, cashier;
  long long amount = 0;  // whole shillings
  std::string status;    // "refund_due" or "refunded"
  std::string paidAt, refundedAt, refundedBy;
};

// The shop's late payments, those to refund first, newest first, at most `limit`.
std::vector<LatePayment> listLatePayments(Store& store, const std::string& shopId, int limit);
