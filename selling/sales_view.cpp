// selling/sales_view.cpp: the Sales screen and the return dialog (see
// selling/sales_view.h). The figures come from sales_history.h and
// recordReturn; this file draws them, reads the dialog's form and talks
// to the shop server. A row opens the invoice's receipt (receipt_view.h).
#include "selling/sales_view.h"

#include <algorithm>
#include <set>

#include "core/access_policy.h"
#include "core/actions.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "selling/checkout.h"
#include "selling/receipt_view.h"
#include "selling/sale_recording.h"
#include "selling/sales_history.h"

namespace {

// Draws the invoice list and carries a return from its dialog to the shop server. Every reading
// path first asks readsSales: a role with that right works on DB() directly, another on the
// server's recent lines merged with the device's own. openReturnModal numbers the quantity fields
// by line and draws the return key; submitReturn rebuilds the same lines, tries the return on a
// scratch copy, posts it and then redraws. registerSalesActions ties the buttons to these steps.
// The variables here live as long as the page, so the number of invoices shown survives a redraw.
std::size_t shownInvoices = kSalesPageSize;
// The server's sale and return lines of the last 30 days, for a role that
// may not read `sales` (the Cashier); refreshed each time the screen opens.
json recentSales = json::array();
// The open dialog's return key: sending the same dialog again is the same return.
std::string returnKey;

// The strings are those invoiceStatus returns. Anything else falls through to PAID, so a new
// status there needs its own branch here.
Html statusBadge(const std::string& status) {
  if (status == "refunded") return span({{"class", "badge badge-red"}}, {"REFUNDED"});
  if (status == "partial") return span({{"class", "badge badge-amber"}}, {"PARTIAL REFUND"});
  return span({{"class", "badge badge-green"}}, {"PAID"});
}

Html invoiceRow(const InvoiceGroup& group, const std::string& status, const json& settings) {
  // The row shows invoiceRef's form of the number but carries the plain one in data-invoice,
  // because the click handler parses it with wholeOrZero.
  return button({{"class", "sale-row"}, {"data-action", "sales-open"}, {"data-invoice", std::to_string(group.invoice)}},
                {div({}, {element("strong", {}, {"Invoice #" + invoiceRef(settings, group.invoice)}),
                          div({{"class", "muted small"}},
                              {shopDateTime(settings, group.date) + " · " + group.cashier + " · " + group.pay})}),
                 statusBadge(status), span({{"class", "num"}}, {money(group.total, settings)})});
}

// The invoice's sale and return lines alone: what recordReturn needs, read
// without copying a large shop's whole history.
json invoiceState(const json& sales, const json& settings, long long invoice) {
  json lines = json::array();
  // Lines are picked by `invoice`, while indexReturns counts by `returnOf`: a return line must
  // carry both to lower what is left.
  for (const json& line : sales)
    if (static_cast<long long>(num(line, "invoice")) == invoice) lines.push_back(line);
  // A copy that recordReturn may change freely without touching DB(). Products stay empty because
  // the trial needs no stock.
  return {{"sales", std::move(lines)}, {"products", json::array()}, {"settings", settings}};
}

// The whole text must be a number: "3" gives 3, while "2.5", "3x", an empty string and null
// (dumped as "null") give 0. Negative numbers pass through, so callers test the sign where it
// matters.
long long wholeOrZero(const json& value) {
  std::string typed = value.is_string() ? value.get<std::string>() : value.dump();
  char* end = nullptr;
  long long qty = std::strtoll(typed.c_str(), &end, 10);
  return end && *end == '\0' && !typed.empty() ? qty : 0;
}

}  // namespace

std::string salesMarkup(const json& state, std::size_t shown) {
  // Static because `member` returns a reference: a temporary fallback would be gone before it is
  // read. The explicit return type of the lambda matters too, as without it the whole sales
  // history would be copied.
  static const json none = json::array(), noSettings = json::object();
  auto member = [&state](const char* key, const json& fallback) -> const json& {
    auto found = state.is_object() ? state.find(key) : state.end();
    return found == state.end() ? fallback : *found;
  };
  const json& sales = member("sales", none);
  const json& settings = member("settings", noSettings);
  std::vector<InvoiceGroup> groups = invoiceGroups(sales, settings);
  std::vector<Html> rows;
  if (groups.empty())
    rows.push_back(paragraph({{"class", "muted"}},
                             {"No sales yet — completed sales will show up here with a reprintable receipt."}));
  // Indexed once for all rows; the status is then worked out only for the rows drawn.
  ReturnIndex returns = indexReturns(sales);
  for (std::size_t i = 0; i < groups.size() && i < shown; ++i)
    rows.push_back(invoiceRow(groups[i], invoiceStatus(groups[i], sales, returns), settings));
  if (groups.size() > shown) rows.push_back(button({{"data-action", "sales-more"}}, {"Show more"}));
  return div({{"class", "card"}}, {element("h2", {}, {"Sales"}), element("div", {{"id", "salesList"}}, rows)}).str();
}

namespace {

bool readsSales() { return roleCanReadKey(session().role, "sales"); }

// The lines the screen lists: the shop's, or for a Cashier the server's
// recent ones with this device's own (unsent sales among them) added.
json listedState() {
  // This copies the full history, which is why callers test readsSales() themselves and come here
  // only for the other case.
  if (readsSales()) return {{"sales", DB()["sales"]}, {"settings", DB()["settings"]}};
  json sales = recentSales;
  // A sale recorded by both the page and the server bears the same uid, so the device's copy is
  // dropped when the server's is there. Were both kept, the invoice would hold each line twice and
  // show double the quantities sold. The server's lines come first, so an invoice known to both
  // takes its facts from them.
  std::set<std::string> known;
  for (const json& line : recentSales) known.insert(text(line, "uid"));
  // A line without a uid cannot be matched and is added.
  for (const json& line : DB()["sales"])
    if (text(line, "uid").empty() || !known.contains(text(line, "uid"))) sales.push_back(line);
  return {{"sales", std::move(sales)}, {"settings", DB()["settings"]}};
}

void drawSales() {
  // Not a conditional expression: its copy of a large shop would cost more than the drawing.
  if (readsSales()) return host::setHtml("view-sales", salesMarkup(DB(), shownInvoices));
  host::setHtml("view-sales", salesMarkup(listedState(), shownInvoices));
}

Task<void> refreshRecentSales() {
  ApiRequest request;
  request.path = "/api/sales?shop=" + urlEncode(shopId());
  request.token = session().token;
  request.noCache = true;
  ApiReply reply = co_await callServer(std::move(request));
  // Offline the screen keeps what it has: the device's own sales at least.
  if (!reply.ok() || !reply.body.value("sales", json()).is_array()) co_return;
  // Replaces the earlier reply rather than adding to it, so lines the server no longer lists drop
  // out.
  recentSales = reply.body["sales"];
  // drawSales, not renderSales: the latter would start another refresh, and each reply would lead
  // to the next request.
  drawSales();
}

// The invoice's lines among those the screen lists, as recordReturn reads them.
json listedInvoice(long long invoice) {
  const json& settings = DB()["settings"];
  if (readsSales()) return invoiceState(DB()["sales"], settings, invoice);
  // The temporary state lives until the call returns, and invoiceState copies the lines it picks,
  // so nothing refers to it afterwards.
  return invoiceState(listedState()["sales"], settings, invoice);
}

}  // namespace

void renderSales() {
  // Draws at once from what is at hand; for a role that may not read sales, the refresh draws
  // again when its reply arrives.
  drawSales();
  if (!readsSales()) spawn(refreshRecentSales());
}

Task<void> openReturnModal(long long invoice) {
  const json& settings = DB()["settings"];
  json scoped = listedInvoice(invoice);
  // `scoped` holds a single invoice, so there is one group or none. The group's line positions
  // refer to scoped["sales"], not to the shop's list.
  std::vector<InvoiceGroup> groups = invoiceGroups(scoped["sales"], settings);
  if (groups.empty()) {
    co_await messageBox("Receipt not found.");
    co_return;
  }
  const InvoiceGroup& group = groups.front();
  ReturnIndex returns = indexReturns(scoped["sales"]);
  std::vector<Html> rows;
  // `i` names the field qty-i, and submitReturn reads it back by the same count. Lines with
  // nothing left are skipped without renumbering, so both sides must walk the same lines in the
  // same order.
  for (std::size_t i = 0; i < group.lines.size(); ++i) {
    const json& line = scoped["sales"][group.lines[i]];
    long long left = static_cast<long long>(num(line, "qty")) -
                     returnedQtyForLine(returns, invoice, line.value("productId", json()));
    if (left <= 0) continue;
    rows.push_back(div({{"class", "return-row"}},
                       {div({}, {element("strong", {}, {text(line, "productName")}),
                                 div({{"class", "muted small"}},
                                     {money(num(line, "unitPrice"), settings) + " each · " + std::to_string(left) +
                                      " returnable"})}),
                        input({{"type", "number"}, {"name", "qty-" + std::to_string(i)}, {"min", "0"},
                               {"max", std::to_string(left)}, {"value", "0"}})}));
  }
  if (rows.empty()) rows.push_back(paragraph({{"class", "muted"}}, {"Nothing left to return on this invoice."}));
  // The first choice has an empty value, so submitReturn can tell that no reason was picked.
  std::vector<std::pair<std::string, std::string>> reasons{{"", "Choose a reason…"}};
  for (std::string_view reason : RETURN_REASONS) reasons.push_back({std::string(reason), std::string(reason)});
  std::vector<std::pair<std::string, std::string>> methods;
  // Credit needs a customer to credit, and recordReturn refuses it without one.
  for (std::string_view method : REFUND_METHODS)
    if (method != "Credit" || !group.customerId.is_null()) methods.push_back({std::string(method), std::string(method)});
  // The sale's own method is preselected when it is on offer. A Bank sale falls back to Cash, as
  // REFUND_METHODS has no Bank; so does a Credit sale without a customer.
  bool ownMethod = std::any_of(methods.begin(), methods.end(), [&](const auto& m) { return m.first == group.pay; });
  // Drawn on opening, not on sending: a key made in submitReturn would turn each repeated send
  // into a new return.
  returnKey = newIdempotencyKey();
  openModal(element("form", {{"class", "return-dialog"}, {"id", "returnForm"}},
                    {element("h3", {}, {"Return / refund — Invoice #" + invoiceRef(settings, invoice)}),
                     fragment(rows),
                     labelledField("Reason for return", selectOf({{"name", "reason"}}, reasons, "")),
                     labelledField("Refund via", selectOf({{"name", "refundMethod"}}, methods, ownMethod ? group.pay : "Cash")),
                     div({{"class", "modal-actions"}},
                         {button({{"data-action", "box-cancel"}}, {"Cancel"}),
                          button({{"data-action", "return-submit"}, {"data-invoice", std::to_string(invoice)},
                                  {"id", "returnSubmit"}},
                                 {"Process return"})})}));
}

Task<void> submitReturn(long long invoice, json form) {
  json scoped = listedInvoice(invoice);
  std::vector<InvoiceGroup> groups = invoiceGroups(scoped["sales"], DB()["settings"]);
  if (groups.empty()) {
    co_await messageBox("Receipt not found.");
    co_return;
  }
  // The values follow the field order of ReturnFacts. Cashier, date and the return number 0 serve
  // only the local trial, as the request body leaves them out.
  ReturnFacts facts{invoice, {}, text(form, "reason"), text(form, "refundMethod"), session().username, nowIso(), 0,
                    returnKey};
  if (facts.reason.empty()) {
    co_await messageBox("Choose a reason for the return.");
    co_return;
  }
  for (std::size_t i = 0; i < groups.front().lines.size(); ++i) {
    const json& line = scoped["sales"][groups.front().lines[i]];
    // A line that had no row has no field; its null becomes 0 and the line is passed over.
    long long qty = wholeOrZero(form.value("qty-" + std::to_string(i), json()));
    if (qty > 0) facts.items.push_back({line.value("productId", json()), qty});
  }
  // The same checks as the server's, so a refusal needs no round trip.
  if (auto checked = recordReturn(scoped, facts); !checked) {
    // Also reached when every quantity is 0, since recordReturn refuses an empty return. The trial
    // has changed `scoped` when it succeeds, so `scoped` must not be read as the invoice's state
    // after this check.
    co_await messageBox(checked.error().message);
    co_return;
  }

  // No amounts are sent: the server works out the refund, and the closing message shows its
  // refund_total rather than the trial's.
  json body = {{"shop", shopId()}, {"idempotency_key", facts.idempotencyKey}, {"invoice", invoice},
               {"items", json::array()}, {"reason", facts.reason}, {"refund_method", facts.refundMethod}};
  for (const ReturnItem& item : facts.items) body["items"].push_back({{"productId", item.productId}, {"qty", item.qty}});
  ApiRequest request = jsonRequest("POST", "/api/returns", body, session().token);
  ApiReply reply = co_await callServer(std::move(request));
  // Status 0 stands for no answer at all. This exit and the next leave returnKey as it was, so
  // sending again carries the same key.
  if (reply.status == 0) {
    co_await messageBox("The shop server cannot be reached. A return is recorded only online: nothing was "
                        "recorded.");
    co_return;
  }
  // Both the HTTP status and the body's `ok` must agree; a successful status alone does not count
  // as recorded.
  if (!reply.ok() || !truthy(reply.body, "ok")) {
    co_await messageBox(reply.errorOr("The return could not be recorded.") + " Nothing was recorded.");
    co_return;
  }
  // Must come before renderSales, so that the redraw can include the new return lines.
  takeServerRecords(reply.body.value("records", json::array()));
  closeModal();
  renderSales();
  co_await messageBox("Return processed — " + money(num(reply.body, "refund_total"), DB()["settings"]) + " refunded.");
}

void registerSalesActions() {
  registerAction("sales-more", [](Action) -> Task<void> {
    // Raised for the life of the page; renderSales then draws the longer list and, for a Cashier,
    // fetches the recent sales again.
    shownInvoices += kSalesPageSize;
    renderSales();
    co_return;
  });
  registerAction("sales-open", [](Action action) -> Task<void> {
    long long invoice = wholeOrZero(action.data.value("invoice", json()));
    // The branches are kept apart to avoid copying a large history. In the second, the temporary
    // lives until the whole co_await expression ends, so the reference stays good while the
    // receipt is opened; a reference to listedState()["sales"] saved in a variable first would
    // dangle.
    if (readsSales()) co_await openReceiptModal(DB()["sales"], invoice);
    else co_await openReceiptModal(listedState()["sales"], invoice);
  });
  registerReceiptActions();
  registerAction("receipt-whatsapp", [](Action action) -> Task<void> {
    long long invoice = wholeOrZero(action.data.value("invoice", json()));
    // Split for the same reasons as in sales-open.
    if (readsSales()) co_await sendReceiptWhatsApp(DB()["sales"], invoice);
    else co_await sendReceiptWhatsApp(listedState()["sales"], invoice);
  });
  registerAction("sales-return", [](Action action) -> Task<void> {
    co_await openReturnModal(wholeOrZero(action.data.value("invoice", json())));
  });
  registerAction("return-submit", [](Action action) -> Task<void> {
    // The invoice number comes from the button's data, the quantities, reason and method from the
    // form's named fields.
    co_await submitReturn(wholeOrZero(action.data.value("invoice", json())), action.form);
  });
}
