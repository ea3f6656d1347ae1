// selling/receipt_view.cpp: the receipt modal (see receipt_view.h). Every
// amount goes through `money`, every shop- and user-supplied text through
// the escaping builders.
#include "selling/receipt_view.h"

#include <algorithm>
#include <optional>

#include "catalogue/barcode.h"
#include "catalogue/products.h"
#include "core/actions.h"
#include "core/launch.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/money.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "platform/host.h"

namespace {

Html centred(const std::string& content, const char* extraClass = "") {
  return div({{"class", std::string("receipt-centre ") + extraClass}}, {content});
}
Html twoColumns(const std::string& label, const std::string& value, const char* extraClass = "") {
  return div({{"class", std::string("receipt-pair ") + extraClass}}, {span({}, {label}), span({}, {value})});
}
Html rule() { return div({{"class", "receipt-rule"}}); }

// Any value other than the two named ones, an empty category included, prints as "Standard".
// receiptSnapshot fills in "standard" for an empty category too, so the slip and the published
// copy agree.
std::string vatLabel(const std::string& category) {
  if (category == "zero-rated") return "Zero-rated";
  if (category == "exempt") return "Exempt";
  return "Standard";
}

}  // namespace

// Worked out anew at each call and not stored, so it has to give the same answer each time: the
// slip, the snapshot and the publish request each ask for it separately. A sale dated
// 2025-01-31T09:15:02.123Z with invoice 1042 and no serial of its own gives
// "ETIMS-20250131-1042-A7F9".
std::string receiptSerial(const InvoiceGroup& group) {
  if (!group.serialNo.empty()) return group.serialNo;
  std::string day;
  // Starting at position 0, substr takes what there is of a short or empty date and does not
  // throw; the day part is then short or empty.
  for (char c : group.date.substr(0, 10))
    if (c != '-') day += c;
  return "ETIMS-" + day + "-" + std::to_string(group.invoice) + "-A7F9";
}

// Builds the slip from top to bottom as a list of blocks, leaving out header fields that are
// empty. `group.lines` holds positions in `sales`, so `sales` must be the very array the group was
// made from. With a subtotal of 1,000, 16% VAT and a 10% discount the total is 1,044 and the tax
// 144; the discount row then shows 900 - 1,000 = -100, the part before VAT, and the rows 1,000 -
// 100 + 144 come to the total.
Html receiptMarkup(const json& sales, const InvoiceGroup& group, const ReturnIndex& returns,
                          const json& settings) {
  std::vector<Html> parts;
  std::string logo = text(settings, "logo");
  // A logo address that fails the check is left out and the slip starts with the header lines.
  if (isSafeImageAddress(logo))
    parts.push_back(div({{"class", "receipt-centre"}}, {voidElement("img", {{"src", logo}, {"alt", ""}, {"class", "receipt-logo"}})}));
  if (!text(settings, "headerLine1").empty()) parts.push_back(centred(text(settings, "headerLine1"), "bold"));
  if (!text(settings, "headerLine2").empty()) parts.push_back(centred(text(settings, "headerLine2")));
  std::string shopName = text(settings, "shopName");
  parts.push_back(centred(shopName.empty() ? "My Shop" : shopName, "receipt-title"));
  for (const char* key : {"businessAddress", "businessPhone"})
    if (!text(settings, key).empty()) parts.push_back(centred(text(settings, key)));
  if (!text(settings, "taxPin").empty()) parts.push_back(centred("Seller PIN: " + text(settings, "taxPin"), "bold"));
  // The type is tested first because the PIN may be null, and get<std::string>() throws on
  // anything but a string.
  if (group.buyerPin.is_string() && !group.buyerPin.get<std::string>().empty())
    parts.push_back(centred("Buyer PIN: " + group.buyerPin.get<std::string>()));
  std::string serial = receiptSerial(group);
  parts.push_back(rule());
  parts.push_back(twoColumns("Serial No", serial, "small bold"));
  parts.push_back(twoColumns("Invoice", "#" + invoiceRef(settings, group.invoice)));
  parts.push_back(twoColumns("Date", shopDateTime(settings, group.date)));
  parts.push_back(twoColumns("Cashier", group.cashier));
  parts.push_back(rule());
  for (std::size_t position : group.lines) {
    const json& line = sales[position];
    long long returned = returnedQtyForLine(returns, group.invoice, line.value("productId", json()));
    parts.push_back(div({{"class", "receipt-pair"}},
                        {span({}, {text(line, "productName") + " x" + std::to_string(static_cast<long long>(num(line, "qty"))),
                                   returned > 0 ? span({{"class", "receipt-returned"}}, {" (-" + std::to_string(returned) + " returned)"})
                                                : Html(),
                                   span({{"class", "receipt-vat"}}, {" [" + vatLabel(text(line, "vatCategory")) + "]"})}),
                         span({}, {money(num(line, "lineTotal"), settings)})}));
  }
  parts.push_back(rule());
  std::string rate = groupThousands(std::to_string(static_cast<long long>(num(settings, "taxRate"))));
  parts.push_back(twoColumns("Standard-rated (" + rate + "%)", money(group.standardSales, settings)));
  parts.push_back(twoColumns("Zero-rated (0%)", money(group.zeroRatedSales, settings)));
  parts.push_back(twoColumns("Exempt", money(group.exemptSales, settings)));
  // The discount comes off the price before VAT, so the rows add up to the total.
  if (group.discount > 0)
    parts.push_back(twoColumns("Discount", money(roundMoney(group.total - group.tax) - group.subtotal, settings)));
  parts.push_back(twoColumns("VAT charged", money(group.tax, settings)));
  parts.push_back(rule());
  parts.push_back(twoColumns("GRAND TOTAL", money(group.total, settings), "bold"));
  parts.push_back(twoColumns("Payment", group.pay));
  // Tendered and change are shown for cash alone, and only when an amount was entered; a sale
  // stored with 0 tendered prints neither row.
  if (group.pay == "Cash" && group.amountTendered > 0) {
    parts.push_back(twoColumns("Tendered", money(group.amountTendered, settings)));
    parts.push_back(twoColumns("Change", money(group.changeDue, settings)));
  }
  // M-Pesa moves whole shillings and confirms with a code: both are facts
  // the customer may be asked about.
  const json& first = sales[group.lines.front()];
  // The payment facts are written alike on each line of a sale (saleLine in sale_recording.cpp),
  // so the first line speaks for the invoice. `amountCharged` is absent when nothing above the
  // total was charged, and the row is then left out.
  if (first.contains("amountCharged") && first["amountCharged"].is_number())
    parts.push_back(twoColumns("Paid (" + group.pay + ")", money(num(first, "amountCharged"), settings)));
  if (!text(first, "mpesaReceipt").empty())
    parts.push_back(centred("M-Pesa confirmation code " + text(first, "mpesaReceipt"), "small"));
  parts.push_back(rule());
  // When no bars can be made from the serial the slip goes without them; the serial is still
  // printed as text just below. The SVG is put in as markup, since escaping it would print its
  // source.
  if (auto bars = code128Svg(serial, BarcodeLook{35, 0, 4, 1}))
    parts.push_back(div({{"class", "receipt-centre receipt-barcode"}}, {Html::trusted(*bars)}));
  parts.push_back(centred("Internal ref: " + serial, "small muted"));
  parts.push_back(div({{"class", "receipt-note"}}, {div({}, {"eTIMS status: NOT YET SUBMITTED TO KRA"}),
                                                    div({}, {"This is an internal receipt, not a KRA-verified fiscal document."})}));
  if (!text(settings, "receiptFooter").empty()) parts.push_back(centred(text(settings, "receiptFooter")));
  // Anything that is neither "paid" nor "refunded" is shown as a partial refund, so a new status
  // added to invoiceStatus would print that banner until it is handled here.
  std::string status = invoiceStatus(group, sales, returns);
  if (status != "paid")
    parts.push_back(centred(status == "refunded" ? "FULLY REFUNDED" : "PARTIALLY REFUNDED", "bold receipt-returned"));
  return element("div", {{"class", "receipt-paper"}, {"id", "receiptPaper"}}, parts);
}

// Amounts go out as plain numbers with the currency beside them, not as text made by `money`, so
// whoever shows the snapshot does the formatting. It takes no ReturnIndex and so says nothing of
// units returned, unlike receiptMarkup. As there, `group` must have been made from this same
// `sales`.
json receiptSnapshot(const json& sales, const InvoiceGroup& group, const json& settings) {
  json lines = json::array();
  for (std::size_t position : group.lines) {
    const json& line = sales[position];
    std::string category = text(line, "vatCategory");
    lines.push_back({{"name", text(line, "productName")}, {"qty", num(line, "qty")}, {"price", num(line, "unitPrice")},
                     {"lineTotal", num(line, "lineTotal")}, {"vatCategory", category.empty() ? "standard" : category}});
  }
  std::string shopName = text(settings, "shopName");
  return {{"businessName", shopName.empty() ? "My Shop" : shopName},
          {"headerLine1", text(settings, "headerLine1")},
          {"headerLine2", text(settings, "headerLine2")},
          {"businessAddress", text(settings, "businessAddress")},
          {"businessPhone", text(settings, "businessPhone")},
          {"sellerPin", text(settings, "taxPin")},
          {"buyerPin", group.buyerPin.is_string() ? group.buyerPin : json("")},
          {"invoice", group.invoice},
          {"serial", receiptSerial(group)},
          {"date", group.date},
          {"payMethod", group.pay},
          {"currency", cur(settings)},
          {"subtotal", group.subtotal},
          {"tax", group.tax},
          {"total", group.total},
          {"etimsSubmitted", false},
          {"footer", text(settings, "receiptFooter")},
          {"lines", std::move(lines)}};
}

namespace {

// What went wrong with a step of the send, in the status line's words; none
// when the server did it. No answer, or one that is not JSON, is the network's.
std::optional<std::string> sendRefusal(const ApiReply& reply, const char* refused) {
  // This test comes first so that the body is looked into only once it is known to be JSON.
  if (reply.status == 0 || !reply.readable) return "Network error sending receipt.";
  // Both the HTTP status and the body's own "ok" must agree: a 200 reply whose body lacks a true
  // "ok" is still a refusal.
  if (!reply.ok() || !truthy(reply.body, "ok")) return reply.errorOr(refused);
  return std::nullopt;
}

// Replaces the content of the `waStatus` element that openReceiptModal creates, so the receipt
// must be open first. `colour` becomes part of a class name: "grey" gives "wa-grey".
void whatsAppStatus(const std::string& message, const char* colour) {
  host::setHtml("waStatus", span({{"class", std::string("wa-") + colour}}, {message}).str());
}

// Both ids are compared as keyText gives them, not as raw JSON values. No customer, or one no
// longer in the list, gives an empty string, and the input box then opens with nothing filled in.
std::string customerPhone(const json& customerId) {
  if (customerId.is_null()) return "";
  for (const json& customer : DB()["customers"])
    if (keyText(customer.value("id", json())) == keyText(customerId)) return text(customer, "phone");
  return "";
}

// A match without a name is passed over, so the message still has the word "Customer" to greet
// with.
std::string customerName(const json& customerId) {
  if (customerId.is_null()) return "Customer";
  for (const json& customer : DB()["customers"])
    if (keyText(customer.value("id", json())) == keyText(customerId) && !text(customer, "name").empty())
      return text(customer, "name");
  return "Customer";
}

}  // namespace

// Runs in two requests that must stay in this order: the first publishes the snapshot and answers
// with its address, the second sends that address to the phone. A refusal of the first ends the
// task before any message goes out. `sales` is held by reference across each co_await, so the
// caller must keep it alive until the task is done.
Task<void> sendReceiptWhatsApp(const json& sales, long long invoice) {
  const json& settings = DB()["settings"];
  // Grouped from the whole of `sales`, so the positions in `group` fit `sales` when it is handed
  // to receiptSnapshot below. `group` points into this vector, which lives as long as the
  // coroutine does.
  std::vector<InvoiceGroup> groups = invoiceGroups(sales, settings);
  auto group = std::find_if(groups.begin(), groups.end(), [invoice](const InvoiceGroup& g) { return g.invoice == invoice; });
  if (group == groups.end()) co_return;
  // No value means the box was cancelled; a blank answer is treated the same way and nothing is
  // sent.
  std::optional<std::string> phone = co_await inputBox("Customer's WhatsApp number:", customerPhone(group->customerId));
  if (!phone || trim(*phone).empty()) co_return;
  // The input box took the receipt's place: its status line comes back with it.
  co_await openReceiptModal(sales, invoice);
  whatsAppStatus("Preparing receipt link...", "grey");
  json publish = {{"shop", shopId()}, {"invoice", invoice}, {"serial", receiptSerial(*group)},
                  {"payload", receiptSnapshot(sales, *group, settings)}};
  ApiRequest publishRequest = jsonRequest("POST", "/api/receipts/publish", publish, session().token);
  ApiReply published = co_await callServer(std::move(publishRequest));
  if (auto refusal = sendRefusal(published, "Could not prepare receipt link.")) {
    whatsAppStatus(*refusal, "red");
    co_return;
  }
  whatsAppStatus("Sending WhatsApp message...", "grey");
  std::string shopName = text(settings, "shopName");
  json send = {{"phone", *phone}, {"customerName", customerName(group->customerId)},
               {"businessName", shopName.empty() ? "our shop" : shopName}, {"total", money(group->total, settings)},
               {"receiptUrl", text(published.body, "url")}};
  ApiRequest sendRequest = jsonRequest("POST", "/api/whatsapp/send-receipt", send, session().token);
  ApiReply sent = co_await callServer(std::move(sendRequest));
  if (auto refusal = sendRefusal(sent, "WhatsApp send failed.")) {
    whatsAppStatus(*refusal, "red");
    co_return;
  }
  whatsAppStatus("Receipt sent via WhatsApp.", "green");
}

// Copies the invoice's lines into a small array first, so grouping and the return index work on
// this invoice alone. Return lines carry the number of the invoice they belong to (see
// recordReturn), so they come along and the refund status can be told from the copy.
Task<void> openReceiptModal(const json& sales, long long invoice) {
  const json& settings = DB()["settings"];
  json lines = json::array();
  for (const json& line : sales)
    if (static_cast<long long>(num(line, "invoice")) == invoice) lines.push_back(line);
  // The positions in these groups refer to `lines`, which is why the markup and the status below
  // get `lines` and not `sales`.
  std::vector<InvoiceGroup> groups = invoiceGroups(lines, settings);
  if (groups.empty()) {
    co_await messageBox("Receipt not found.");
    co_return;
  }
  ReturnIndex returns = indexReturns(lines);
  // A fully refunded invoice has nothing left to bring back, so its "Return / Refund" button is
  // left out; a partly refunded one keeps it.
  bool refunded = invoiceStatus(groups.front(), lines, returns) == "refunded";
  // The modal is opened but its closing is not awaited: the task ends with the receipt on screen,
  // and sendReceiptWhatsApp depends on that to write its status line straight afterwards.
  openModal(div({{"class", "receipt-modal"}, {"id", "receipt"}},
                {receiptMarkup(lines, groups.front(), returns, settings),
                 div({{"id", "waStatus"}, {"class", "wa-status"}}),
                 div({{"class", "modal-actions"}},
                     {refunded ? Html()
                               : button({{"data-action", "sales-return"}, {"data-invoice", std::to_string(invoice)},
                                         {"id", "receiptReturn"}},
                                        {"Return / Refund"}),
                      button({{"data-action", "receipt-whatsapp"}, {"data-invoice", std::to_string(invoice)}},
                             {"📱 Send via WhatsApp"}),
                      button({{"data-action", "receipt-print"}}, {"🖨 Print / Save PDF"}),
                      button({{"data-action", "box-cancel"}, {"id", "receiptClose"}}, {"Close"})})}));
}

// The handler awaits nothing; the co_return is what makes the lambda a coroutine returning a Task.
void registerReceiptActions() {
  registerAction("receipt-print", [](Action) -> Task<void> {
    host::printMainWindow();
    co_return;
  });
}
