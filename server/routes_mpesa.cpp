// server/routes_mpesa.cpp: M-Pesa prompts for the till. POST
// /api/mpesa/stkpush reserves a prompt for the sale key, then sends it
// through the DarajaClient. POST /api/mpesa/callback/{secret} is open to
// anyone, so only the unguessable per-prompt path is accepted and its body is
// never believed: it makes the server ask Daraja (the STK query), whose answer
// alone decides. GET /api/mpesa/status answers for the prompt's shop (with the
// sale's serial once it is recorded) and, when no callback came a while after
// the push, asks Daraja itself, at most once per few seconds. A completed
// prompt registers its sale (source "mpesa") in the same transaction and
// writes it into the collections as checkout does, with what Daraja charged
// (whole shillings) as the sale's amount_charged.
// A push may leave out `pay_method` (it is "M-Pesa") and send `cart` for
// `lines`. POST /api/mpesa/cancel ends a prompt the cashier gave up on;
// GET /api/mpesa/refunds and POST /api/mpesa/refunds/refunded are the
// Admin's list of such prompts paid late, and the mark that one was paid back.
// The Admin alone saves the shop's own Daraja account (PUT /api/mpesa/config,
// the secrets sealed at once and never answered, logged or read back), sees
// which of its values are present (GET) and has Daraja check the keys with an
// OAuth token request (POST /api/mpesa/test-connection).
#include <algorithm>
#include <cctype>
#include <cmath>

#include "accounting/accounts.h"
#include "core/access_policy.h"
#include "core/money.h"
#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/mpesa_store.h"
#include "server/record_store.h"
#include "server/routes.h"

namespace {

using nlohmann::json;

// Daraja's limits on the two texts shown in the customer's prompt.
constexpr std::size_t accountReferenceLimit = 12;
constexpr std::size_t descriptionLimit = 13;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* statusWord(const MpesaPrompt& prompt) {
  if (prompt.status == "completed") return "completed";
  if (prompt.status == "failed") return "failed";
  if (prompt.status == "pending") return "pending";
  return "cancelled";  // whatever became of it since is no sale
}

// A completed prompt's sale carries the register's serial, so the till's
// receipt and its copy of the sale show the number the server filed it under.
json statusReply(Store& store, const MpesaPrompt& prompt) {
  json reply = {{"status", statusWord(prompt)}, {"mpesa_receipt", prompt.receipt}, {"result_desc", prompt.resultDesc}};
  if (prompt.status == "completed")
    if (auto sale = findRegisteredSale(store, prompt.shop, prompt.idempotencyKey)) reply["serial_no"] = sale->serialNo;
  return reply;
}

// The journal record of money held for a customer: Dr 1010 Cr 2400 when a
// cancelled prompt is paid, the reverse when it is refunded.
json lateEntry(const std::string& id, const std::string& ref, long long amount, bool refund,
               const std::string& checkoutRequestId) {
  long long in = refund ? 0 : amount, out = refund ? amount : 0;
  json wallet = {{"account", "1010"}, {"debit", in}, {"credit", out}};
  json owed = {{"account", "2400"}, {"debit", out}, {"credit", in}};
  auto entry = journalEntry(isoUtcNow(), ref, refund ? json::array({owed, wallet}) : json::array({wallet, owed}),
                            {{"source", "mpesa"}, {"checkoutRequestId", checkoutRequestId}}, id);
  return entry ? *entry : json();  // balanced by construction
}

json latePaymentJson(const LatePayment& payment) {
  return {{"checkoutRequestId", payment.checkoutRequestId}, {"mpesa_receipt", payment.receipt},
          {"phone", payment.phone},                          {"amount", payment.amount},
          {"cashier", payment.cashier},                      {"status", payment.status},
          {"paid_at", payment.paidAt},                       {"refunded_at", payment.refundedAt},
          {"refunded_by", payment.refundedBy}};
}

constexpr int latePaymentsShown = 200;

// Where Daraja's callbacks arrive; each prompt's own path lies beneath it.
constexpr const char* callbackPath = "/api/mpesa/callback";

// The M-Pesa receipt a Daraja callback carries; empty when it has none of
// the expected shape (letters and digits).
std::string receiptOf(const json& callback) {
  const json metadata = callback.value("CallbackMetadata", json::object());
  const json items = metadata.is_object() ? metadata.value("Item", json::array()) : json();
  if (!items.is_array()) return "";
  for (const json& item : items) {
    if (!item.is_object() || text(item, "Name") != "MpesaReceiptNumber") continue;
    std::string receipt = text(item, "Value");
    bool plain = !receipt.empty() && receipt.size() <= 20 &&
                 std::all_of(receipt.begin(), receipt.end(), [](unsigned char c) { return std::isalnum(c); });
    return plain ? receipt : "";
  }
  return "";
}

// The invoice as the customer's phone shows it: the shop's prefix and number.
std::string accountReference(Store& store, const std::string& shop, long long invoice) {
  auto stored = readCollectionText(store, shop, *findCollection("settings"));
  json settings = stored ? parseJson(stored->text) : json::object();
  if (!settings.is_object()) settings = json::object();
  return invoiceRef(settings, invoice).substr(0, accountReferenceLimit);
}

class MpesaRoutes {
 public:
  MpesaRoutes(Store& store, DarajaClient daraja, MpesaSettings settings)
      : store_(store), daraja_(std::move(daraja)), settings_(std::move(settings)) {}

  void push(const httplib::Request& req, httplib::Response& res) const {
    auto sale = admitSale(store_, req, res, "M-Pesa");
    if (!sale) return;
    const Caller& caller = sale->caller;
    const SaleFacts& facts = sale->facts;
    const json& body = sale->body;
    auto phone = normalisePhone(text(body, "phone"));
    if (!phone) return replyError(res, 400, "Enter a Kenyan mobile number, e.g. 0712345678.");
    const json amount = body.value("amount", json());
    if (!amount.is_number() || !std::isfinite(amount.get<double>()))
      return replyError(res, 400, "Send the amount to charge as a number.");
    if (std::fabs(amount.get<double>() - facts.totals.total) > 0.005)
      return replyError(res, 400, "The amount to charge is not the sale's total.");
    auto charged = chargedShillings(amount.get<double>());
    if (!charged) return replyError(res, 400, "The amount to charge must be more than 0.");
    auto destination = text(body, "destination_type");
    if (destination == "pochi")
      return replyError(res, 400, "Pochi la Biashara payments are confirmed at the till, not prompted.");
    if (!destination.empty() && destination != "till" && destination != "paybill" && destination != "configured")
      return replyError(res, 400, "Unknown M-Pesa destination: " + destination + ".");
    // The customer is charged before the sale is recorded: what recording
    // would refuse is refused before the prompt.
    if (auto checked = checkSale(store_, caller.shop, facts); !checked)
      return replyError(res, 400, checked.error().message);

    auto secret = randomIdentifier();
    NewMpesaPrompt prompt{caller.shop,  facts.idempotencyKey, body.dump(), caller.username, caller.role,
                          *phone,        *charged,              secret,      nowMs()};
    auto reserved = reserveMpesaPrompt(store_, prompt);
    if (!reserved)
      return replyError(res, 409, "This sale is already paid by M-Pesa, or waiting for its payment.");
    auto reference = accountReference(store_, caller.shop, facts.invoice);
    StkPush request{caller.shop, *phone, *charged, reference, ("Sale " + reference).substr(0, descriptionLimit),
                    settings_.publicUrl + callbackPath + "/" + secret};
    auto sent = daraja_.push(request);
    if (!sent) {
      dropMpesaPrompt(store_, *reserved);
      return replyError(res, 502, sent.error().message);
    }
    attachCheckoutRequest(store_, *reserved, *sent);
    logEvent({{"event", "mpesa prompt sent"}, {"shop", caller.shop}, {"checkoutRequestId", *sent},
              {"amount", *charged}});
    replyJson(res, {{"ok", true}, {"checkoutRequestId", *sent}, {"amount_charged", *charged}});
  }

  void callback(const httplib::Request& req, httplib::Response& res) const {
    auto prompt = findMpesaPromptByCallback(store_, req.matches[1]);
    if (!prompt) return replyError(res, 404, "Not found");
    // Daraja only needs to hear that the callback arrived; what it said is
    // settled below, or not at all.
    const json accepted = {{"ResultCode", 0}, {"ResultDesc", "Accepted"}};
    json body = parseJson(req.body);
    json callback = body.is_object() ? body.value("Body", json::object()) : json::object();
    callback = callback.is_object() ? callback.value("stkCallback", json::object()) : json::object();
    if (!callback.is_object()) callback = json::object();
    bool open = prompt->status == "pending" || prompt->status == "cancelled";
    if (!open || prompt->checkoutRequestId.empty() ||
        text(callback, "CheckoutRequestID") != prompt->checkoutRequestId)
      return replyJson(res, accepted);
    auto result = daraja_.query(prompt->shop, prompt->checkoutRequestId);
    if (!result) {
      logEvent({{"event", "mpesa query failed"}, {"checkoutRequestId", prompt->checkoutRequestId},
                {"error", result.error().message}});
      return replyJson(res, accepted);
    }
    bool callbackSaysPaid = text(callback, "ResultCode") == "0";
    settle(*prompt, *result, callbackSaysPaid && result->status == PromptStatus::Completed ? receiptOf(callback) : "");
    replyJson(res, accepted);
  }

  void status(const httplib::Request& req, httplib::Response& res) const {
    auto caller = requireSession(store_, req, res);
    if (!caller) return;
    auto id = req.get_param_value("checkoutRequestId");
    if (id.empty()) return replyError(res, 400, "Name the prompt: the checkoutRequestId parameter is missing.");
    auto prompt = findMpesaPrompt(store_, id);
    if (!prompt || prompt->shop != caller->shop) return replyError(res, 404, "There is no such M-Pesa prompt.");
    auto now = nowMs();
    if (prompt->status == "pending" &&
        claimMpesaQuery(store_, id, now, now - settings_.queryAfter.count(), now - settings_.queryGap.count())) {
      auto result = daraja_.query(prompt->shop, id);
      if (result) {
        settle(*prompt, *result, "");
        prompt = findMpesaPrompt(store_, id);
      } else {
        logEvent({{"event", "mpesa query failed"}, {"checkoutRequestId", id}, {"error", result.error().message}});
      }
    }
    replyJson(res, statusReply(store_, *prompt));
  }

  // The cashier gives up on an undecided prompt. Daraja is asked once more
  // first, so a payment that completed meanwhile is the sale (the till shows
  // its receipt) and never sold again; one still undecided is cancelled, and
  // if it is paid later the money is held to be refunded, not sold.
  void cancel(const httplib::Request& req, httplib::Response& res) const {
    auto caller = requireSession(store_, req, res);
    if (!caller) return;
    if (!roleSells(caller->role))
      return replyError(res, 403, "Your role (" + caller->role + ") does not sell at the till.");
    auto id = text(parseJson(req.body), "checkoutRequestId");
    if (id.empty()) return replyError(res, 400, "Name the prompt: its checkoutRequestId is missing.");
    auto prompt = findMpesaPrompt(store_, id);
    if (!prompt || prompt->shop != caller->shop) return replyError(res, 404, "There is no such M-Pesa prompt.");
    if (prompt->status == "pending") {
      if (auto result = daraja_.query(prompt->shop, id))
        settle(*prompt, *result, "");
      else
        logEvent({{"event", "mpesa query failed"}, {"checkoutRequestId", id}, {"error", result.error().message}});
      if (cancelMpesaPrompt(store_, id))
        logEvent({{"event", "mpesa prompt cancelled"}, {"shop", caller->shop}, {"checkoutRequestId", id},
                  {"by", caller->username}});
      prompt = findMpesaPrompt(store_, id);
    }
    replyJson(res, statusReply(store_, *prompt));
  }

  // Late payments of cancelled prompts, for the Admin who refunds them.
  void refunds(const httplib::Request& req, httplib::Response& res) const {
    auto caller = requireAdmin(req, res);
    if (!caller) return;
    json list = json::array();
    for (const LatePayment& payment : listLatePayments(store_, caller->shop, latePaymentsShown))
      list.push_back(latePaymentJson(payment));
    replyJson(res, {{"refunds", list}});
  }

  void config(const httplib::Request& req, httplib::Response& res) const {
    auto caller = requireAdmin(req, res, configOnlyForAdmin);
    if (!caller) return;
    auto stored = findMpesaConfig(store_, caller->shop);
    json required = {{"consumerKey", stored && !stored->consumerKey.empty()},
                     {"consumerSecret", stored && !stored->sealedConsumerSecret.empty()},
                     {"shortcode", stored && !stored->shortcode.empty()},
                     {"passkey", stored && !stored->sealedPasskey.empty()},
                     {"callbackUrl", settings_.publicUrlSet}};
    bool configured = std::all_of(required.begin(), required.end(), [](const json& present) { return present == true; });
    replyJson(res, {{"configured", configured},
                    {"required", required},
                    {"callbackPath", callbackPath},
                    {"environment", stored ? stored->environment : "sandbox"},
                    {"transactionType", stored ? stored->transactionType : ""}});
  }

  void saveConfig(const httplib::Request& req, httplib::Response& res) const {
    auto caller = requireAdmin(req, res, configOnlyForAdmin);
    if (!caller) return;
    json body = parseJson(req.body);
    if (!body.is_object()) return replyError(res, 400, "Send the Daraja configuration as a JSON object.");
    auto config = checkedMpesaConfig({text(body, "environment"), text(body, "shortcode"), text(body, "transactionType"),
                                      text(body, "consumerKey"), text(body, "consumerSecret"), text(body, "passkey")});
    if (!config) return replyError(res, 400, config.error().message);
    auto key = loadSecretKey(settings_.keyFile, true);
    if (!key) {
      logEvent({{"event", "mpesa config not saved"}, {"shop", caller->shop}, {"error", key.error().message}});
      return replyError(res, 500, "The server could not seal the Daraja keys. Ask the operator to check its data folder.");
    }
    saveMpesaConfig(store_, caller->shop, sealMpesaConfig(*key, *config), isoUtcNow());
    auto ending = shortcodeEnding(config->shortcode);
    logEvent({{"event", "mpesa config saved"}, {"shop", caller->shop}, {"by", caller->username},
              {"environment", config->environment}, {"shortcodeLast4", ending}});
    replyJson(res, {{"ok", true}, {"status", {{"environment", config->environment}, {"shortcodeLast4", ending}}}});
  }

  void testConnection(const httplib::Request& req, httplib::Response& res) const {
    auto caller = requireAdmin(req, res, configOnlyForAdmin);
    if (!caller) return;
    auto stored = findMpesaConfig(store_, caller->shop);
    json status = {{"environment", stored ? stored->environment : "sandbox"}, {"callbackPath", callbackPath}};
    if (!stored)
      return replyJson(res, {{"connected", false},
                             {"message", "Save this shop's Daraja configuration before testing it."},
                             {"status", status}});
    auto connected = daraja_.connect(caller->shop);
    logEvent({{"event", "mpesa connection tested"}, {"shop", caller->shop}, {"connected", bool(connected)}});
    replyJson(res, {{"connected", bool(connected)},
                    {"message", connected ? std::string("Daraja accepted this shop's keys and issued a token.")
                                          : connected.error().message},
                    {"status", status}});
  }

  void markRefunded(const httplib::Request& req, httplib::Response& res) const {
    auto caller = requireAdmin(req, res);
    if (!caller) return;
    auto id = text(parseJson(req.body), "checkoutRequestId");
    auto prompt = id.empty() ? std::nullopt : findMpesaPrompt(store_, id);
    if (!prompt || prompt->shop != caller->shop || prompt->status != "refund_due")
      return replyError(res, 409, "This M-Pesa payment is not waiting for a refund.");
    auto entry = lateEntry("refund-" + id, "Refund of late M-Pesa payment " + prompt->receipt,
                           prompt->amountCharged, true, id);
    if (!markLatePaymentRefunded(store_, caller->shop, id, caller->username, isoUtcNow(), entry))
      return replyError(res, 409, "This M-Pesa payment is not waiting for a refund.");
    logEvent({{"event", "mpesa late payment refunded"}, {"shop", caller->shop}, {"checkoutRequestId", id},
              {"by", caller->username}});
    replyJson(res, {{"ok", true}});
  }

 private:
  // Applies Daraja's answer to a prompt; whichever of the callback and the
  // status query comes second finds it decided and changes nothing.
  void settle(const MpesaPrompt& prompt, const PromptResult& result, const std::string& receipt) const {
    if (result.status == PromptStatus::Pending) return;
    if (result.status == PromptStatus::Failed) {
      failMpesaPrompt(store_, prompt.checkoutRequestId, result.resultDesc);
      return;
    }
    if (prompt.status == "cancelled") {
      auto entry = lateEntry("late-" + prompt.checkoutRequestId, "Late M-Pesa payment " + receipt + " to refund",
                             prompt.amountCharged, false, prompt.checkoutRequestId);
      if (recordLatePayment(store_, prompt.shop, prompt.checkoutRequestId, receipt, isoUtcNow(), entry))
        logEvent({{"event", "mpesa late payment held for refund"}, {"shop", prompt.shop},
                  {"checkoutRequestId", prompt.checkoutRequestId}, {"amount", prompt.amountCharged}});
      return;
    }
    // Checked when the prompt was sent; it cannot be refused now.
    auto facts = saleFactsFromPayload(parseJson(prompt.payload), static_cast<double>(nowMs()), "M-Pesa");
    if (!facts) return;
    facts->pay = "M-Pesa";
    // What Daraja charged, whole shillings: 1010 receives it all.
    if (prompt.amountCharged * 100 > toCents(facts->totals.total))
      facts->amountCharged = static_cast<double>(prompt.amountCharged);
    facts->cashier = prompt.username;
    facts->mpesaReceipt = receipt;
    if (facts->destination.empty()) facts->destination = text(parseJson(prompt.payload), "destination_type");
    SaleEntry sale{prompt.shop, prompt.idempotencyKey, prompt.payload, prompt.username,
                   prompt.role, "mpesa",                isoUtcNow()};
    auto completed = completeMpesaPrompt(store_, prompt.checkoutRequestId, receipt, result.resultDesc, sale,
                                         applyingSale(*facts));
    if (!completed) {
      logEvent({{"event", "mpesa sale not recorded"}, {"checkoutRequestId", prompt.checkoutRequestId},
                {"error", completed.error().message}});
    } else if (*completed && (*completed)->outcome == Registration::KeyReused) {
      logEvent({{"event", "mpesa sale key used by another sale"}, {"checkoutRequestId", prompt.checkoutRequestId}});
    }
  }

  static constexpr const char* refundsOnlyForAdmin = "Only the shop's Admin may see and refund late M-Pesa payments.";
  static constexpr const char* configOnlyForAdmin = "Only the shop's Admin may set up the shop's Daraja account.";

  std::optional<Caller> requireAdmin(const httplib::Request& req, httplib::Response& res,
                                     const char* refusal = refundsOnlyForAdmin) const {
    auto caller = requireSession(store_, req, res);
    if (caller && caller->role != "Admin") {
      replyError(res, 403, refusal);
      return std::nullopt;
    }
    return caller;
  }

  Store& store_;
  DarajaClient daraja_;
  MpesaSettings settings_;
};

}  // namespace

void registerMpesaRoutes(httplib::Server& server, Store& store, DarajaClient daraja, MpesaSettings settings) {
  auto routes = std::make_shared<const MpesaRoutes>(store, std::move(daraja), std::move(settings));
  server.Post("/api/mpesa/stkpush", [routes](const auto& req, auto& res) { routes->push(req, res); });
  refuseOtherMethods(server, "/api/mpesa/stkpush", {"POST"});
  server.Get("/api/mpesa/status", [routes](const auto& req, auto& res) { routes->status(req, res); });
  refuseOtherMethods(server, "/api/mpesa/status", {"GET"});
  server.Post("/api/mpesa/cancel", [routes](const auto& req, auto& res) { routes->cancel(req, res); });
  refuseOtherMethods(server, "/api/mpesa/cancel", {"POST"});
  server.Get("/api/mpesa/refunds", [routes](const auto& req, auto& res) { routes->refunds(req, res); });
  refuseOtherMethods(server, "/api/mpesa/refunds", {"GET"});
  server.Post("/api/mpesa/refunds/refunded", [routes](const auto& req, auto& res) { routes->markRefunded(req, res); });
  refuseOtherMethods(server, "/api/mpesa/refunds/refunded", {"POST"});
  server.Get("/api/mpesa/config", [routes](const auto& req, auto& res) { routes->config(req, res); });
  server.Put("/api/mpesa/config", [routes](const auto& req, auto& res) { routes->saveConfig(req, res); });
  refuseOtherMethods(server, "/api/mpesa/config", {"GET", "PUT"});
  server.Post("/api/mpesa/test-connection", [routes](const auto& req, auto& res) { routes->testConnection(req, res); });
  refuseOtherMethods(server, "/api/mpesa/test-connection", {"POST"});
  server.Post(R"(/api/mpesa/callback/([0-9a-f]{32,128}))",
              [routes](const auto& req, auto& res) { routes->callback(req, res); });
}
