// selling/mpesa.cpp: M-Pesa payments at the till (see selling/mpesa.h). The
// empty number and the missing Pochi number are checked before the sale is
// started, so a stopped checkout uses no invoice number; after startSale
// every path ends the sale, so the till is never left with a sale in flight.
// The status line is found by id at each write: after a redraw during the
// wait, the next message lands in the freshly drawn line.
#include "selling/mpesa.h"

#include <cctype>

#include "core/actions.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/sync.h"
#include "core/text.h"
#include "platform/host.h"
#include "selling/checkout.h"
#include "selling/pos_view.h"
#include "selling/sale_recording.h"

namespace {

constexpr int kPollIntervalMs = 3000;
constexpr int kPollRounds = 20;
// A request to the shop server that takes longer than this counts as failed,
// so a server that never answers cannot hold the till.
constexpr int kRequestLimitMs = 15000;

const char* const kDestinationTypes[] = {"till", "paybill", "pochi"};

const char* const kNoConfirmation = "No confirmation received. Ask the customer to check their phone, or try again.";
const char* const kStillUndecided =
    "No confirmation of the M-Pesa payment yet: the customer may still pay. Keep waiting, or cancel the prompt "
    "if the customer will pay another way (a payment that still arrives is then refunded, not sold).";

const json& destinationOf(const json& settings, const std::string& type) {
  return field(field(settings, "paymentDestinations"), type);
}

std::string upperCased(std::string value) {
  for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value;
}

enum class Tone { Muted, Ok, Error };

std::string statusClass(Tone tone) {
  return std::string("mpesa-status small ") + (tone == Tone::Ok ? "ok" : tone == Tone::Error ? "error" : "muted");
}

// The status line of the prompt being followed, so a redraw of the screen
// during the wait draws it again rather than a blank line.
struct FollowedStatus {
  std::string message;
  Tone tone = Tone::Muted;
};
FollowedStatus followed;

void showStatus(const std::string& message, Tone tone) {
  followed = {message, tone};
  host::setHtml("mpesaStatus", escapeHtml(message));
  host::setAttribute("mpesaStatus", "class", statusClass(tone));
}

// The host can set an attribute but not take one away, so Checkout comes
// back by drawing the screen anew (no sale in flight: drawn enabled). What
// the cashier has typed in the payment fields is put back, so that a retry
// or another method is one press away.
void redrawKeepingPaymentFields() {
  std::vector<std::pair<std::string, std::string>> typed;
  for (const char* id : {"payMethod", "mpesaDestination", "mpesaPhone", "buyerPin", "saleBranch"})
    typed.push_back({id, host::inputValue(id)});
  renderPOS();
  for (const auto& [id, value] : typed)
    if (!value.empty()) host::setInputValue(id, value);
  onPayMethodChange();
}

// A prompt refused, failed or never answered: nothing is recorded. The
// invoice number goes back only when the prompt is known not to be paid: one
// that may still be paid later (no answer in time) is recorded by the shop
// server under this number, so no other sale may take it.
enum class Number { GiveBack, KeepTaken };
void endUnpaid(const SaleFacts& facts, const std::string& message, Number number = Number::GiveBack) {
  finishSale(facts, number == Number::KeepTaken);
  redrawKeepingPaymentFields();
  showStatus(message, Tone::Error);
  followed = {};  // shown until the next drawing; no prompt is followed now
}

Task<void> payByPochi(SaleFacts facts, std::string label, std::string number) {
  double paid = facts.amountCharged.value_or(facts.totals.total);
  std::string question = "Confirm that the customer has paid " + money(paid, DB()["settings"]) +
                         " to " + label + " (" + number + ").";
  Task<bool> confirming = confirmBox(std::move(question));
  bool confirmed = co_await confirming;
  if (!confirmed) {
    finishSale(facts, false);
    co_return;
  }
  // Sent like any settled sale, so the shop server holds it even for a role
  // whose own saves of the sales are refused.
  Task<void> recording = sendAndRecordSale(std::move(facts), Queueing::WhenUnconfirmed);
  co_await recording;
}

// Up to kPollRounds questions, one at a time, each 3 s after the previous
// answer: a slow server stretches the wait rather than piling up requests.
// The first decision, or Undecided.
Task<MpesaPoll> pollRounds(std::string requestId) {
  for (int round = 0; round < kPollRounds; ++round) {
    co_await delay(kPollIntervalMs);
    ApiRequest ask;
    ask.path = "/api/mpesa/status?checkoutRequestId=" + urlEncode(requestId);
    ask.token = session().token;
    ask.noCache = true;
    std::optional<ApiReply> answer = co_await withTimeout(callServer(std::move(ask)), kRequestLimitMs);
    if (!answer) continue;  // no answer in time uses up the round, like an error
    MpesaPoll poll = mpesaPollOutcome(*answer);
    if (poll.decision != MpesaDecision::Undecided) co_return poll;
  }
  co_return MpesaPoll{};
}

// Tells the shop server the cashier gives up on the prompt: its decision
// (a payment that completed meanwhile, a failure, or cancelled), or nothing
// when it could not be had.
Task<std::optional<MpesaPoll>> cancelPrompt(std::string requestId) {
  ApiRequest cancel = jsonRequest("POST", "/api/mpesa/cancel", {{"checkoutRequestId", requestId}}, session().token);
  std::optional<ApiReply> answer = co_await withTimeout(callServer(std::move(cancel)), kRequestLimitMs);
  if (!answer) co_return std::nullopt;
  MpesaPoll poll = mpesaPollOutcome(*answer);
  if (poll.decision == MpesaDecision::Undecided) co_return std::nullopt;
  co_return poll;
}

Task<void> payByPrompt(SaleFacts facts, std::string phone) {
  host::setAttribute("checkoutBtn", "disabled", "disabled");
  showStatus("Sending payment prompt...", Tone::Muted);

  // The whole sale travels with the prompt, so the shop server can record it
  // itself once the payment completes. Built before the co_await (g++ 12).
  json body = checkoutPayload(facts, shopId());
  body["phone"] = phone;
  body["amount"] = facts.totals.total;  // the total; amount_charged says the whole shillings asked
  body["cart"] = body["lines"];
  body["destination_type"] = facts.destination;
  ApiRequest push = jsonRequest("POST", "/api/mpesa/stkpush", body, session().token);
  std::optional<ApiReply> answered = co_await withTimeout(callServer(std::move(push)), kRequestLimitMs);
  if (!answered) {
    // It may have reached the server and prompted the customer all the same.
    endUnpaid(facts, "Network error sending M-Pesa prompt.", Number::KeepTaken);
    co_return;
  }
  const ApiReply& pushed = *answered;
  if (pushed.status == 0) {
    endUnpaid(facts, "Network error sending M-Pesa prompt.");
    co_return;
  }
  std::string requestId = text(pushed.body, "checkoutRequestId");
  if (!pushed.ok() || !truthy(pushed.body, "ok") || requestId.empty()) {
    endUnpaid(facts, pushed.errorOr("Could not send M-Pesa prompt."));
    co_return;
  }

  // Undecided after the rounds, the cart stays bound to the prompt: the
  // customer may still pay, so the till asks the cashier rather than letting
  // the sale be taken again another way. Only the shop server's word (failed,
  // or cancelled at the cashier's request) frees it.
  for (;;) {
    showStatus("Waiting for customer to enter M-Pesa PIN...", Tone::Muted);
    Task<MpesaPoll> waiting = pollRounds(requestId);
    MpesaPoll poll = co_await waiting;
    if (poll.decision == MpesaDecision::Undecided) showStatus(kNoConfirmation, Tone::Error);
    std::string question = kStillUndecided;
    while (poll.decision == MpesaDecision::Undecided) {
      Task<bool> asking = confirmBox(question, "Cancel the prompt", "Keep waiting");
      if (!co_await asking) break;
      Task<std::optional<MpesaPoll>> cancelling = cancelPrompt(requestId);
      std::optional<MpesaPoll> answer = co_await cancelling;
      if (answer) poll = *answer;
      question = "The shop server could not be reached to cancel the prompt. " + std::string(kStillUndecided);
    }
    if (poll.decision == MpesaDecision::Completed) {
      showStatus(poll.message, Tone::Ok);
      followed = {};
      // The sale takes the serial the server recorded it under (a server that
      // did not say gets a local one) and M-Pesa's code, for the receipt.
      if (!poll.serialNo.empty()) facts.serialNo = poll.serialNo;
      facts.syncStatus = "synced";
      facts.mpesaReceipt = poll.receipt;
      finalizeLocalSale(std::move(facts));
      co_return;
    }
    if (poll.decision != MpesaDecision::Undecided) {
      endUnpaid(facts, poll.message);
      co_return;
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> mpesaDestinations(const json& settings) {
  std::vector<std::pair<std::string, std::string>> offered;
  for (const char* type : kDestinationTypes) {
    const json& destination = destinationOf(settings, type);
    std::string number = trim(text(destination, "number"));
    if (!truthy(destination, "enabled") || number.empty()) continue;
    std::string label = text(destination, "label");
    offered.push_back({type, (label.empty() ? upperCased(type) : label) + " · " + number});
  }
  if (offered.empty()) offered.push_back({"configured", "Configured Daraja account"});
  return offered;
}

Html mpesaDestinationField(const json& settings) {
  const json& destinations = field(settings, "paymentDestinations");
  return fragment(
      {labelledField("M-Pesa destination", selectOf({{"id", "mpesaDestination"}}, mpesaDestinations(settings),
                                                    text(destinations, "defaultType"))),
       paragraph({{"class", "muted small"}},
                 {"The customer pays the shop destination shown here. The actual STK merchant account is "
                  "controlled by the shop’s server-side Daraja configuration."})});
}

std::string mpesaChargeNote(double total, const json& settings) {
  std::optional<long long> charged = chargedShillings(total);
  if (!charged) return {};
  if (*charged * 100 == toCents(total)) return "M-Pesa will ask the customer for " + money(total, settings) + ".";
  return "M-Pesa takes whole shillings: it will ask the customer for " + money(static_cast<double>(*charged), settings) +
         " (the total is " + money(total, settings) + ").";
}

Html mpesaNumberField(double total, const json& settings) {
  return fragment(
      {labelledField("Customer M-Pesa number",
                     input({{"id", "mpesaPhone"}, {"type", "tel"}, {"inputmode", "tel"}, {"autocomplete", "off"},
                            {"placeholder", "07XXXXXXXX or 2547XXXXXXXX"}})),
       paragraph({{"id", "mpesaCharge"}, {"class", "muted small"}}, {mpesaChargeNote(total, settings)}),
       paragraph({{"id", "mpesaStatus"}, {"class", statusClass(followed.tone)}, {"role", "status"},
                  {"aria-live", "polite"}},
                 {followed.message})});
}

MpesaPoll mpesaPollOutcome(const ApiReply& reply) {
  if (!reply.ok()) return {};
  std::string status = text(reply.body, "status");
  if (status == "completed") {
    std::string receipt = text(reply.body, "mpesa_receipt");
    return {MpesaDecision::Completed, "Payment confirmed (" + receipt + ")", receipt, text(reply.body, "serial_no")};
  }
  if (status == "failed") {
    std::string reason = text(reply.body, "result_desc");
    return {MpesaDecision::Failed, "Payment failed: " + (reason.empty() ? "declined or cancelled" : reason)};
  }
  if (status == "cancelled")
    return {MpesaDecision::Cancelled, "M-Pesa prompt cancelled. A payment that still arrives is refunded."};
  return {};
}

Task<void> mpesaCheckout() {
  std::string phone = trim(host::inputValue("mpesaPhone"));
  std::string destination = host::inputValue("mpesaDestination");
  if (phone.empty()) {
    co_await messageBox("Enter the customer's M-Pesa phone number.");
    co_return;
  }
  const json& pochi = destinationOf(DB()["settings"], "pochi");
  std::string pochiNumber = trim(text(pochi, "number"));
  std::string pochiLabel = text(pochi, "label");
  if (destination == "pochi" && pochiNumber.empty()) {
    co_await messageBox("Configure the shop Pochi la Biashara number in Settings first.");
    co_return;
  }

  Result<SaleFacts> started = startSale("M-Pesa");
  if (!started) {
    co_await messageBox(started.error().message);
    co_return;
  }
  SaleFacts facts = std::move(*started);
  facts.destination = destination;
  facts.tendered = facts.totals.total;
  facts.change = 0;
  // M-Pesa moves whole shillings, prompted or sent to Pochi by hand alike.
  if (auto charged = chargedShillings(facts.totals.total); charged && *charged * 100 > toCents(facts.totals.total))
    facts.amountCharged = static_cast<double>(*charged);
  if (pochiLabel.empty()) pochiLabel = "Pochi la Biashara";
  // Tasks named, their arguments built beforehand: g++ 12 destroys
  // temporaries of a co_await expression twice.
  Task<void> paying =
      destination == "pochi" ? payByPochi(std::move(facts), pochiLabel, pochiNumber) : payByPrompt(std::move(facts), phone);
  co_await paying;
}

Html mpesaRefundsMarkup(const json& refunds, const json& settings) {
  Html rows;
  if (refunds.is_array())
    for (const json& refund : refunds) {
      if (text(refund, "status") != "refund_due") continue;
      std::string receipt = text(refund, "mpesa_receipt");
      rows += element(
          "li", {{"class", "refund-row"}},
          {element("strong", {}, {money(num(refund, "amount"), settings)}),
           span({}, {" to " + text(refund, "phone") + (receipt.empty() ? "" : " · receipt " + receipt) + " · paid " +
                     shopDateTime(settings, text(refund, "paid_at")) + " · prompt sent by " + text(refund, "cashier")}),
           button({{"data-action", "mpesa-refunded"}, {"data-id", text(refund, "checkoutRequestId")},
                   {"data-amount", money(num(refund, "amount"), settings)}, {"data-phone", text(refund, "phone")}},
                  {"Mark refunded"})});
    }
  if (rows.str().empty()) return {};
  return div({{"class", "card refunds"}},
             {element("h3", {}, {"M-Pesa payments to refund"}),
              paragraph({{"class", "muted small"}},
                        {"These customers paid an M-Pesa prompt after the cashier had cancelled it. The money is "
                         "held under Other liabilities (2400): send it back, then mark it refunded."}),
              element("ul", {{"class", "refund-list"}}, {rows})});
}

Task<void> showMpesaRefunds() {
  if (session().role != "Admin") co_return;
  ApiRequest ask;
  ask.path = "/api/mpesa/refunds";
  ask.token = session().token;
  ask.noCache = true;
  std::optional<ApiReply> answer = co_await withTimeout(callServer(std::move(ask)), kRequestLimitMs);
  if (!answer || !answer->ok()) {
    host::log(host::LogLevel::Warning,
              "M-Pesa refunds not loaded: " + (answer ? answer->errorOr("no list") : std::string("no answer in time")));
    co_return;
  }
  host::setHtml("posRefunds", mpesaRefundsMarkup(field(answer->body, "refunds"), DB()["settings"]).str());
}

void registerMpesaActions() {
  registerAction("mpesa-refunded", [](Action action) -> Task<void> {
    std::string id = text(action.data, "id");
    Task<bool> asking = confirmBox("Mark " + text(action.data, "amount") + " to " + text(action.data, "phone") +
                                       " as refunded? Send the money back by M-Pesa first.",
                                   "Mark refunded", "Cancel");
    if (!co_await asking) co_return;
    ApiRequest mark = jsonRequest("POST", "/api/mpesa/refunds/refunded", {{"checkoutRequestId", id}}, session().token);
    std::optional<ApiReply> answer = co_await withTimeout(callServer(std::move(mark)), kRequestLimitMs);
    if (!answer || !answer->ok()) {
      Task<void> telling =
          messageBox(answer ? answer->errorOr("Could not mark the payment refunded.") : "Could not mark the payment refunded.");
      co_await telling;
      co_return;
    }
    syncSoon();  // the reversing journal entry
    Task<void> showing = showMpesaRefunds();
    co_await showing;
  });
}

