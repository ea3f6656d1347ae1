// selling/checkout.cpp: the payment section, checkout and recording (see
// selling/checkout.h). The sale is sent first and recorded whatever the
// answer; an unconfirmed sale is queued on the device before anything else
// happens, so closing the window after the receipt opens loses nothing. The
// exception is a credit sale to a customer with a limit: what is owed comes
// from the shop server (GET /api/customers/{id}/credit) and only its checkout
// may record the sale.
#include "selling/checkout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "accounting/journal.h"
#include "catalogue/products.h"
#include "contacts/customers.h"
#include "core/access_policy.h"
#include "core/actions.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "platform/host.h"
#include "selling/invoice_numbers.h"
#include "selling/mpesa.h"
#include "selling/payment.h"
#include "selling/pending_sales.h"
#include "selling/pos_view.h"
#include "selling/receipt_view.h"

namespace {

// A server that never answers must not hold the till: past this the sale is
// treated as unsent, recorded "pending" and queued.
constexpr int kCheckoutTimeoutMs = 15000;

// True from a successful startSale until finishSale. Other actions can run while a sale waits for
// the server, so this flag is what keeps a second sale out; a path that starts a sale and never
// reaches finishSale would leave the till refusing every later one.
bool saleInFlight = false;

// True only when the context is enabled and lists at least one branch. branchField and startSale
// rely on this before they read the branches or the chosen one.
bool branchAccountingActive() {
  const json& context = DB()["branchContext"];
  return truthy(context, "enabled") && context.contains("branches") && context["branches"].is_array() &&
         !context["branches"].empty();
}

// The first branch marked as main is preselected. With none marked, `main` stays empty and no
// branch id is passed as the selection.
Html branchField() {
  std::vector<std::pair<std::string, std::string>> options;
  std::string main;
  for (const json& branch : DB()["branchContext"]["branches"]) {
    options.push_back({text(branch, "id"), text(branch, "branch_name") + " · " + text(branch, "branch_code")});
    if (main.empty() && truthy(branch, "is_main_branch")) main = text(branch, "id");
  }
  return fragment({labelledField("Branch", selectOf({{"id", "saleBranch"}}, options, main)),
                   paragraph({{"class", "muted small"}},
                             {"Branch accounting is active. This sale will be posted to the selected branch."})});
}

// The first option has an empty value, which checkout reads as no customer chosen. The exposure
// line starts empty and is filled by showCreditExposure when the choice changes.
Html creditField(const json& settings) {
  const json& customers = DB()["customers"];
  if (!customers.is_array() || customers.empty())
    return paragraph({{"class", "muted small"}}, {"No customers yet — add one from Customers first."});
  std::vector<std::pair<std::string, std::string>> options{{"", "— Select customer —"}};
  for (const json& customer : customers) {
    std::string caption = text(customer, "name");
    if (num(customer, "creditLimit") > 0) caption += " (limit " + money(num(customer, "creditLimit"), settings) + ")";
    options.push_back({text(customer, "id"), caption});
  }
  return fragment({labelledField("Customer", selectOf({{"id", "creditCustomer"}, {"data-on-change", "credit-customer-change"}},
                                                     options, "")),
                   paragraph({{"id", "creditExposure"}, {"class", "small"}, {"aria-live", "polite"}})});
}

std::string twoDecimals(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Takes the first four hex digits of a UUID in capitals, skipping its dashes: "3f9a1c20-…" gives
// "3F9A". A missing or short UUID is filled up with pseudo-random digits, so the result is always
// four long.
std::string randomHex4() {
  std::string uuid = host::randomUuid();
  std::string hex;
  for (char c : uuid)
    if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 4)
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (hex.size() < 4) hex += "0123456789ABCDEF"[std::rand() % 16];
  return hex;
}

// Ids are compared as text because the choice comes back from a select field as text. An id that
// is no longer in the list gives null.
const json* customerById(const std::string& id) {
  for (const json& customer : DB()["customers"])
    if (text(customer, "id") == id) return &customer;
  return nullptr;
}

constexpr const char* kLimitUnchecked = "The credit limit cannot be checked while the shop server is unreachable.";

// What the customer owes, as the shop server counts it over the shop's
// records (customerAgeing): a Cashier's copy holds neither the sales of
// other tills nor the payments. None when the server gives no answer.
Task<std::optional<double>> loadCustomerOutstanding(json customerId) {
  // A timeout, an error status and a reply without the "outstanding" field all come back as none,
  // so a failed lookup can never be read as a customer who owes 0.
  ApiRequest request;
  request.path = "/api/customers/" + urlEncode(keyText(customerId)) + "/credit";
  request.token = session().token;
  std::optional<ApiReply> reply = co_await withTimeout(callServer(request), kCheckoutTimeoutMs);
  if (!reply || !reply->ok() || !reply->body.contains("outstanding")) co_return std::nullopt;
  co_return num(reply->body, "outstanding");
}

// The exposure line under the chosen customer: the limit against what the
// server says is owed.
Task<void> showCreditExposure() {
  std::string chosen = trim(host::inputValue("creditCustomer"));
  const json* customer = chosen.empty() ? nullptr : customerById(chosen);
  if (!customer) {
    host::setHtml("creditExposure", "");
    co_return;
  }
  // A copy, because the customers list may change while the server is being asked.
  json picked = *customer;
  // Starts at 0 rather than none: a customer without a limit skips the request and still gets a
  // status line, while none is kept for a lookup that failed.
  std::optional<double> outstanding = 0.0;
  if (num(picked, "creditLimit") > 0) {
    Task<std::optional<double>> loading = loadCustomerOutstanding(picked.value("id", json()));
    outstanding = co_await loading;
  }
  if (trim(host::inputValue("creditCustomer")) != chosen) co_return;  // another customer was chosen meanwhile
  if (!outstanding) {
    host::setHtml("creditExposure", escapeHtml(kLimitUnchecked));
    host::setAttribute("creditExposure", "class", "small badge-red");
    co_return;
  }
  CreditStatus status = customerCreditStatus(picked, *outstanding, DB()["settings"]);
  host::setHtml("creditExposure", escapeHtml(status.text));
  host::setAttribute("creditExposure", "class", "small " + std::string(badgeClass(status.color)));
}

// Settles everything that can stop the sale before startSale takes an invoice number: an empty
// cart, a declined zero total, too little cash, no customer or a refused credit limit. These exits
// therefore have nothing to undo. After startSale, sendAndRecordSale carries the sale to its end.
Task<void> checkout() {
  CartTotals totals = currentCartTotals();
  if (totals.lines.empty()) co_return;  // a cart of deleted products sells nothing
  std::string pay = host::inputValue("payMethod");
  if (pay.empty()) pay = "Cash";
  // M-Pesa leaves for its own flow here, so the checks below are not applied to it.
  if (pay == "M-Pesa") {
    co_await mpesaCheckout();
    co_return;
  }
  // An early answer, before the cashier is asked anything. startSale tests the flag again, since
  // another sale may start while a dialog or the credit request below is waiting.
  if (saleInFlight) {
    co_await messageBox("Another sale is still being completed. Wait a moment and try again.");
    co_return;
  }
  // Compared in whole cents, so a tiny fraction left in the double does not hide a zero total. A
  // 100% discount is one way to get here.
  if (toCents(totals.total) == 0) {
    Task<bool> asked = confirmBox("This sale comes to " + money(0, DB()["settings"]) + ". Record it anyway?");
    bool confirmed = co_await asked;
    if (!confirmed) co_return;
  }

  // Stands for payment methods other than Cash: the exact total is tendered and no change is due.
  CashPayment cash{totals.total, 0};
  json customerId = nullptr;
  Queueing queueing = Queueing::WhenUnconfirmed;
  if (pay == "Cash") {
    Result<CashPayment> paid = cashPayment(host::inputValue("amountTendered"), totals.total);
    if (!paid) {
      co_await messageBox(paid.error().message);
      co_return;
    }
    cash = *paid;
  } else if (pay == "Credit") {
    std::string chosen = trim(host::inputValue("creditCustomer"));
    const json* customer = chosen.empty() ? nullptr : customerById(chosen);
    if (!customer) {
      co_await messageBox("Select a customer for this credit sale.");
      co_return;
    }
    customerId = customer->value("id", json());
    // A limit above 0 makes the server's answer compulsory and forbids queueing, as a sale sent
    // later could not be checked against the limit now. A limit of 0 or none skips the check, and
    // the sale may be queued like a cash one.
    if (num(*customer, "creditLimit") > 0) {
      queueing = Queueing::Never;
      std::optional<double> outstanding = co_await loadCustomerOutstanding(customerId);
      if (!outstanding) {
        co_await messageBox(kLimitUnchecked);
        co_return;
      }
      if (auto refusal = creditLimitRefusal(*customer, *outstanding, totals.total, DB()["settings"])) {
        co_await messageBox(*refusal);
        co_return;
      }
    }
  }

  Result<SaleFacts> facts = startSale(pay);
  if (!facts) {
    co_await messageBox(facts.error().message);
    co_return;
  }
  facts->tendered = cash.tendered;
  facts->change = cash.change;
  facts->customerId = customerId;
  co_await sendAndRecordSale(std::move(*facts), queueing);
}

}  // namespace

// The key identifies one sale across resends, so it must differ between sales. Without a UUID from
// the host it is built from the clock in milliseconds and a pseudo-random fraction.
std::string newIdempotencyKey() {
  std::string key = host::randomUuid();
  if (!key.empty()) return key;
  char fraction[32];
  std::snprintf(fraction, sizeof fraction, "%.16g", static_cast<double>(std::rand()) / RAND_MAX);
  return std::to_string(static_cast<long long>(host::nowMs())) + fraction;
}

// Cash is the method preselected, so the M-Pesa and credit blocks start hidden to match;
// onPayMethodChange switches them afterwards by the same element ids. Checkout is disabled for an
// empty cart and while a sale is in progress.
Html paymentSection(const CartTotals& totals, bool cartHasContent) {
  const json& settings = DB()["settings"];
  std::vector<std::pair<std::string, std::string>> methods;
  for (std::string_view method : PAY_METHODS) methods.push_back({std::string(method), std::string(method)});
  Attributes checkoutAttributes{{"id", "checkoutBtn"}, {"class", "primary checkout-button"}, {"data-action", "checkout"}};
  if (!cartHasContent || saleInProgress()) checkoutAttributes.push_back({"disabled", ""});
  return div(
      {{"class", "payment-section"}},
      {branchAccountingActive() ? branchField() : Html{},
       labelledField("Payment method",
                     selectOf({{"id", "payMethod"}, {"data-on-change", "pay-method-change"}}, methods, "Cash")),
       div({{"id", "mpesaDestinationFields"}, {"hidden", ""}}, {mpesaDestinationField(settings)}),
       element("label", {{"class", "field"}},
               {span({}, {"Buyer KRA PIN ", span({{"class", "muted"}}, {"(optional)"})}),
                input({{"id", "buyerPin"}, {"placeholder", "e.g. A012345678Z"}, {"class", "uppercase"},
                       {"autocomplete", "off"}})}),
       div({{"id", "cashFields"}},
           {labelledField("Amount tendered",
                          input({{"id", "amountTendered"}, {"type", "number"}, {"step", "0.01"}, {"min", "0"},
                                 {"placeholder", twoDecimals(totals.total)}, {"data-on-input", "update-change-due"}})),
            paragraph({{"id", "changeLine"}, {"class", "muted small"}})}),
       div({{"id", "mpesaNumberFields"}, {"hidden", ""}}, {mpesaNumberField(totals.total, settings)}),
       div({{"id", "creditFields"}, {"hidden", ""}}, {creditField(settings)}),
       button(checkoutAttributes, {"Checkout"})});
}

void updateChangeDue() {
  ChangeLine line = changeLine(host::inputValue("amountTendered"), currentCartTotals().total, DB()["settings"]);
  host::setHtml("changeLine", escapeHtml(line.text));
  host::setAttribute("changeLine", "class", line.short_ ? "small short" : "muted small");
}

void onPayMethodChange() {
  std::string pay = host::inputValue("payMethod");
  host::setHidden("mpesaDestinationFields", pay != "M-Pesa");
  host::setHidden("mpesaNumberFields", pay != "M-Pesa");
  // An empty method keeps the cash fields visible because checkout treats it as Cash.
  host::setHidden("cashFields", pay != "Cash" && !pay.empty());
  host::setHidden("creditFields", pay != "Credit");
  updateChangeDue();
}

bool saleInProgress() { return saleInFlight; }

// Freezes what the sale consists of: number, time, key, totals, buyer PIN, branch and cashier.
// Nothing in it waits, so no other sale can slip in between testing the flag and setting it. Each
// success must be followed by finishSale.
Result<SaleFacts> startSale(const std::string& pay) {
  if (saleInFlight) return Error{"Another sale is still being completed. Wait a moment and try again."};
  json& settings = DB()["settings"];
  SaleFacts facts;
  facts.pay = pay;
  // The counter is only ever moved forward here: taking number 120 with the counter at 120 makes
  // it 121, while a counter already at 130 stays there.
  facts.invoice = takeInvoiceNumber(settings);
  // Reserved now, so a sale started meanwhile takes the next one.
  settings["nextInvoice"] = std::max<long long>(static_cast<long long>(num(settings, "nextInvoice")), facts.invoice + 1);
  facts.date = nowIso();
  facts.idempotencyKey = newIdempotencyKey();
  facts.totals = currentCartTotals();
  // A default for callers that have no cash figures; checkout overwrites it with what was
  // tendered.
  facts.tendered = facts.totals.total;
  std::string pin = trim(host::inputValue("buyerPin"));
  for (char& c : pin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!pin.empty()) facts.buyerPin = pin;
  if (branchAccountingActive()) {
    std::string branch = host::inputValue("saleBranch");
    if (!branch.empty()) facts.branchId = branch;
  }
  facts.cashier = session().username;
  saleInFlight = true;
  return facts;
}

// Ends what startSale began. An unrecorded sale gives its number back, and the counter steps back
// only if nothing has moved it since: for number 120 a counter of 121 returns to 120, but 122 is
// left alone so that 121 is not handed out twice.
void finishSale(const SaleFacts& facts, bool recorded) {
  saleInFlight = false;
  json& settings = DB()["settings"];
  if (!recorded) {
    returnInvoiceNumber(facts.invoice);
    if (static_cast<long long>(num(settings, "nextInvoice")) == facts.invoice + 1) settings["nextInvoice"] = facts.invoice;
    return;
  }
  // Started without waiting, so the next customer is not held up by it.
  spawn(refillInvoiceBlock());
}

// Sends a sale made by startSale and ends in one of three ways: confirmed by the server, kept on
// the device as pending, or, under Queueing::Never, dropped with a message. The first two go on to
// finalizeLocalSale.
Task<void> sendAndRecordSale(SaleFacts facts, Queueing queueing) {
  json payload = checkoutPayload(facts, shopId());
  ApiRequest request = jsonRequest("POST", "/api/checkout", payload, session().token);
  request.withCookies = true;
  std::optional<ApiReply> reply = co_await withTimeout(callServer(request), kCheckoutTimeoutMs);

  // A successful reply marked "queued" means the sale was only accepted for later, so it is not
  // yet a confirmed one.
  bool recordedByServer = reply && reply->ok();
  bool queuedOnDevice = recordedByServer && truthy(reply->body, "queued");
  // Under Queueing::Never only a direct confirmation counts. The number and the flag are released
  // before the message waits for the cashier, and the cart is left as it was so the sale can be
  // tried again.
  if (queueing == Queueing::Never && (!recordedByServer || queuedOnDevice)) {
    finishSale(facts, false);
    // A 4xx status is the server's own refusal and is shown in its words. A timeout, a 5xx or a
    // queued answer says only that the limit could not be checked.
    bool refused = reply && reply->status >= 400 && reply->status < 500;
    std::string message = refused ? reply->errorOr("The sale was not recorded.") : std::string(kLimitUnchecked);
    co_await messageBox(std::move(message));
    co_return;
  }
  // Without a serial number in the reply, serialNo stays unset and finalizeLocalSale makes a local
  // reference.
  if (recordedByServer && !queuedOnDevice) {
    if (std::string serial = text(reply->body, "serial_no"); !serial.empty()) facts.serialNo = serial;
    facts.syncStatus = confirmedSyncStatus(facts.pay);
  } else {
    // Queued by us too when an intermediary took it: the server's idempotency
    // makes the second send harmless, and our replay is what clears "pending".
    facts.syncStatus = "pending";
    Result<void> queued = co_await queuePendingSale(facts.invoice, facts.idempotencyKey, payload);
    // A failed save does not stop the sale: it is still recorded on screen below, which is why the
    // cashier is told to write it down.
    if (!queued)
      co_await messageBox("This sale could not be kept on this device for sending later (" + queued.error().message +
                          "). It is recorded on this screen only: do not close this window, and note the sale on "
                          "paper.");
  }
  finalizeLocalSale(std::move(facts));
  // Only a confirmed sale has server records to fetch, so a pending one does not ask for a sync.
  if (recordedByServer && !queuedOnDevice) syncSoon();
}

// Records the sale in the page's copy, then closes it and resets the till. The sale must be in
// DB()["sales"] before the receipt is opened from there, and the pending sale must already be
// queued for the count in the label to include it.
void finalizeLocalSale(SaleFacts facts) {
  if (!facts.serialNo) facts.serialNo = localReference(DB()["settings"], facts.date, facts.invoice, randomHex4());
  // The server records the sale's lines, movements, stock, postings and
  // counter itself, for every role, under identities made from the sale's
  // key: the page applies the same records to its copy, and the server's
  // come back to it under those identities with the next pull.
  std::vector<JournalPosting> postings = recordSale(DB(), facts, "");
  // The journal is made an empty list when it is absent or of another type, so the entries below
  // can be appended.
  json& journal = DB()["journal"];
  if (!journal.is_array()) journal = json::array();
  // A posting that brings its own id keeps it, so the server's copy of the same entry matches it
  // at the next pull; only one without an id gets a fresh key.
  for (JournalPosting& posting : postings) {
    Result<json> entry = journalEntry(posting.date, posting.ref, posting.lines, posting.metadata,
                                      posting.id.empty() ? newIdempotencyKey() : posting.id);
    if (entry) journal.push_back(std::move(*entry));
  }
  // The discount belongs to this sale alone and must not carry over to the next customer.
  cartDiscountPct() = 0;

  if (facts.syncStatus == "pending")
    setOfflineSyncLabel(pendingSaleLabel(invoiceRef(DB()["settings"], facts.invoice), readPendingSales().size()),
                        "pending");
  // The flag is cleared before the redraw because paymentSection disables Checkout while it is
  // set. The redraw can still use the sold lines after the cart is emptied, as facts holds its own
  // copy.
  finishSale(facts, true);
  emptyCartAfterSale();
  redrawPosAfterSale(facts.totals.lines);
  spawn(openReceiptModal(DB()["sales"], facts.invoice));
}

// These names must match the data-action, data-on-change and data-on-input values written in the
// markup above; a name changed on one side only leaves its control without effect.
void registerCheckoutActions() {
  registerAction("checkout", [](Action) -> Task<void> { co_await checkout(); });
  registerAction("credit-customer-change", [](Action) -> Task<void> { co_await showCreditExposure(); });
  registerAction("pay-method-change", [](Action) -> Task<void> {
    onPayMethodChange();
    co_return;
  });
  registerAction("update-change-due", [](Action) -> Task<void> {
    updateChangeDue();
    co_return;
  });
}
