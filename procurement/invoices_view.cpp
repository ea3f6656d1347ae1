// procurement/invoices_view.cpp: see invoices_view.h. The dialog offers on
// each order line what is still open to invoice, as the server will check
// it; the invoice is numbered only once it is valid, saved with its counter,
// and only a saved invoice is sent to be matched.
#include "procurement/invoices_view.h"

#include <algorithm>
#include <cstdio>

#include "catalogue/products.h"
#include "contacts/suppliers.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/view_parts.h"
#include "procurement/invoices.h"

namespace {

// Shown by requestThreeWayMatch in two cases: before any call when kvAvailable() is false, and
// after a call whose reply has status 0.
constexpr const char* kNeedsServer = "Matching needs a connection to the shop server.";
// Caps the rows of supplierInvoiceRegister only; the two Procurement subviews take their row count
// from screen.shownRows instead.
constexpr std::size_t kRegisterRows = 50;

// Ids are looked up through keyText, so the lookup goes by the id's text form. An invoice whose
// supplier has no record still gets a readable cell, the plain word "Supplier".
std::string supplierName(const json& state, const json& supplierId) {
  const json* supplier = procDocument(state, "suppliers", keyText(supplierId));
  return supplier ? text(*supplier, "name") : std::string("Supplier");
}

// Gives an empty string when the order is not on record, so rows are still drawn, just without an
// order number.
std::string orderNumber(const json& procurement, const json& poId) {
  const json* order = procDocument(procurement, "purchaseOrders", keyText(poId));
  return order ? text(*order, "number") : std::string();
}

// "USD 120.00": a foreign amount in its own currency.
std::string foreignAmount(const std::string& currency, double amount) {
  // snprintf writes at most 47 characters and the terminator here, so a longer figure is cut short
  // rather than written past the buffer.
  char written[48];
  std::snprintf(written, sizeof written, "%.2f", amount);
  return currency + " " + written;
}

// The match result wins over the document status, and `fallback` shows only when both are empty.
// An invoice with status "DRAFT" and no matchStatus therefore shows "DRAFT", even where the caller
// passes "PENDING_MATCH".
std::string matchBadge(const json& invoice, const char* fallback) {
  std::string status = text(invoice, "matchStatus");
  if (status.empty()) status = text(invoice, "status");
  return status.empty() ? fallback : status;
}

// The data-id set here is what the "proc-invoice-match" handler reads back as action.data "id" and
// hands to requestThreeWayMatch, so both names must stay in step with registerInvoiceActions.
Html matchButton(const char* label, const json& invoice) {
  return button({{"data-action", "proc-invoice-match"}, {"data-id", keyText(field(invoice, "id"))}}, {label});
}

// `deed` completes the sentence after "may not", so callers pass a bare verb phrase. It is taken
// by value so that the coroutine holds its own copy while the message box is open.
Task<void> refuse(std::string deed) { co_await messageBox("Your role (" + activeRole() + ") may not " + deed + "."); }

// The dialog's fields: the invoice's heading values, then per order line
// what is open to invoice at the accepted (else ordered) unit cost.
std::vector<Html> invoiceFields(const json& order, const AcceptedLines& accepted, const OpenQuantities& open,
                                const json& settings) {
  // Read once, so that the invoice date and the due date 30 days later start from the same day.
  std::string today = procToday();
  std::vector<std::pair<std::string, std::string>> currencies;
  for (std::string_view currency : INVOICE_CURRENCIES) currencies.push_back({std::string(currency), std::string(currency)});
  std::vector<Html> fields = {
      paragraph({}, {"Only quantities from approved and accepted GRNs can be invoiced. The invoice will be three-way "
                     "matched against the PO and accepted GRN before Accounts Payable is updated."}),
      labelledField("Supplier invoice number", input({{"name", "supplierInvoiceNo"}})),
      labelledField("Invoice date", input({{"name", "date"}, {"type", "date"}, {"value", today}})),
      labelledField("Due date", input({{"name", "dueDate"}, {"type", "date"}, {"value", procDaysAfter(today, 30)}})),
      labelledField("Invoice currency", selectOf({{"name", "currency"}}, currencies, "KSh")),
      labelledField("FX rate to " + cur(settings) + " (1 foreign = base)",
                    input({{"name", "fxRate"}, {"type", "number"}, {"min", "0.000001"}, {"step", "any"}, {"value", "1"}})),
      labelledField("VAT", procNumberInput("tax", "0")),
      labelledField("Discount", procNumberInput("discount", "0"))};
  // Each line's fields are named by its index in the order's items, for example qty-0 and price-0
  // for the first, and supplierInvoiceFromForm reads them by that same index. Skipping or
  // reordering lines here would pair quantities and prices with the wrong products.
  const json& lines = field(order, "items");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string n = std::to_string(i), product = keyText(field(lines[i], "productId"));
    // A product with no entry among the open quantities has nothing accepted to invoice, so its
    // line is still shown, with 0.
    auto openQty = open.find(product);
    std::string qty = procQuantityText(openQty == open.end() ? 0 : openQty->second);
    auto acceptedLine = accepted.find(product);
    // A unitCost of 0 is the default of AcceptedLine and means that no accepted note gave a cost,
    // so it must not be offered as a price. With 0 accepted cost and 120 on the order line the
    // field starts at 120; with 115 accepted it starts at 115.
    double cost = acceptedLine != accepted.end() && acceptedLine->second.unitCost > 0 ? acceptedLine->second.unitCost
                                                                                     : num(lines[i], "unitCost");
    fields.push_back(div({{"class", "proc-line"}},
                         {labelledField(text(lines[i], "name") + " accepted qty", procNumberInput("qty-" + n, qty, qty)),
                          labelledField("Unit price", procNumberInput("price-" + n, procQuantityText(cost)))}));
  }
  return fields;
}

// Turns the server's answer into the sentence shown. The posting refusal is tested first because
// an invoice can match and still fail to post; testing matchStatus first would report such an
// invoice as ready and hide the refusal.
std::string matchMessage(const json& reply) {
  if (std::string refusal = text(reply, "postingRefusal"); !refusal.empty()) return refusal;
  if (text(reply, "matchStatus") == "MATCHED") return "MATCHED: invoice is ready for approval.";
  std::string reasons = text(reply, "matchReason");
  // Puts each reason on its own line. The two characters "; " become one newline at `at`, so the
  // search goes on from at + 1: in "qty; price" the separator at 3 is replaced and the next search
  // starts at 4, on "price".
  for (std::size_t at = reasons.find("; "); at != std::string::npos; at = reasons.find("; ", at + 1))
    reasons.replace(at, 2, "\n");
  return "MATCH FAILED: " + reasons;
}

}  // namespace

// All three collections must be writable, because a match that posts writes a journal entry and a
// supplier bill besides the invoice. The views use this to hide buttons, and the dialog, save and
// match functions ask it again on their own.
bool mayCaptureInvoices(const std::string& role) {
  for (const char* collection : {"procurement", "journal", "supplierBills"})
    if (!roleCanWriteKey(role, collection)) return false;
  return true;
}

// `role` decides only whether rows carry a Match button; the invoices listed are the same for
// everyone.
std::vector<TitledCard> supplierInvoicesView(const json& state, const ProcurementScreen& screen,
                                             const std::string& role) {
  const json& settings = field(state, "settings");
  const json& procurement = field(state, "procurement");
  const json& list = field(procurement, "invoices");
  bool matches = mayCaptureInvoices(role);
  std::vector<Html> rows;
  for (const json* invoice : procNewestFirst(list, screen.shownRows)) {
    std::string detail = "PO " + orderNumber(procurement, field(*invoice, "poId")) + " · ";
    std::string currency = text(*invoice, "currency");
    // The foreign amount is added only when the invoice names a currency other than the shop's. A
    // USD invoice in a KSh shop reads "USD 120.00" followed by the KSh total, while a KSh invoice
    // shows its total once.
    if (!currency.empty() && currency != cur(settings))
      detail += foreignAmount(currency, num(*invoice, "foreignTotal")) + " · ";
    detail += money(num(*invoice, "total"), settings) + " · " + shopDay(settings, text(*invoice, "date"));
    if (invoicePosted(*invoice)) detail += " · Accounting posted";
    std::vector<Html> actions;
    if (matches) actions.push_back(matchButton("Match", *invoice));
    rows.push_back(procDocumentRow(text(*invoice, "number") + " · Supplier invoice " + text(*invoice, "supplierInvoiceNo"),
                                   detail, matchBadge(*invoice, ""), actions));
  }
  return {{"Supplier invoices", procListCard(list, rows, "No supplier invoices yet.")}};
}

// Lists the same invoices as supplierInvoicesView, but with the reasons of the last match as the
// detail, and "Not matched" where none is recorded.
std::vector<TitledCard> threeWayMatchingView(const json& state, const ProcurementScreen& screen,
                                             const std::string& role) {
  const json& settings = field(state, "settings");
  const json& list = field(field(state, "procurement"), "invoices");
  bool matches = mayCaptureInvoices(role);
  std::vector<Html> rows;
  for (const json* invoice : procNewestFirst(list, screen.shownRows)) {
    std::string reason = text(*invoice, "matchReason");
    std::vector<Html> actions;
    if (matches) actions.push_back(matchButton("Run match", *invoice));
    rows.push_back(procDocumentRow(text(*invoice, "number") + " · " + text(*invoice, "supplierInvoiceNo"),
                                   reason.empty() ? "Not matched" : reason, matchBadge(*invoice, "PENDING_MATCH"),
                                   actions));
  }
  // The value comes from priceTolerance, so a shop that never set one sees the default of 2 rather
  // than an empty field. A change runs the "proc-tolerance" action.
  Attributes toleranceField = {{"name", "purchasePriceTolerance"}, {"type", "number"}, {"step", "0.1"}, {"min", "0"},
                                {"value", procQuantityText(priceTolerance(settings))},
                                {"data-on-change", "proc-tolerance"}};
  // The shop's settings beyond its counters are the Admin's and Manager's to change.
  if (role != "Admin" && role != "Manager") toleranceField.push_back({"disabled", ""});
  Html tolerance = labelledField("Price tolerance %", input(toleranceField));
  return {{"Three-way matching",
           card({paragraph({}, {"Invoices are checked against the PO supplier, products, ordered quantities, accepted "
                                "GRN quantities, unit prices, tax, discount, and total. Quantity tolerance is 0%; price "
                                "tolerance is configurable below."}),
                 tolerance})},
          {"Invoices to match", procListCard(list, rows, "No invoices awaiting matching.")}};
}

// Unlike the two subviews this table has no match button and does not grow by pages.
Html supplierInvoiceRegister(const json& state, bool preparesVouchers) {
  const json& settings = field(state, "settings");
  const json& procurement = field(state, "procurement");
  const json& invoices = field(procurement, "invoices");
  std::vector<Html> rows;
  for (const json* invoice : procNewestFirst(invoices, kRegisterRows)) {
    std::vector<Html> cells = {cell(text(*invoice, "number")), cell(text(*invoice, "supplierInvoiceNo")),
                               cell(supplierName(state, field(*invoice, "supplierId"))),
                               cell(orderNumber(procurement, field(*invoice, "poId"))),
                               cell(money(num(*invoice, "total"), settings), "amount"),
                               cell(procStatus(matchBadge(*invoice, "PENDING_MATCH"))),
                               cell(invoicePosted(*invoice) ? "Posted" : "Not posted")};
    // This extra cell and the blank heading added below hang on the same flag; changing one
    // without the other would put the columns out of line.
    if (preparesVouchers)
      cells.push_back(cell(button({{"data-action", "voucher-from-invoice"}, {"data-id", keyText(field(*invoice, "id"))}},
                                  {"Prepare voucher"})));
    rows.push_back(element("tr", {}, cells));
  }
  if (rows.empty()) return muted("Supplier invoices appear here once they are captured and matched to accepted goods.");
  std::vector<std::string> headings = {"Invoice", "Supplier invoice", "Supplier", "PO", "Total", "Match", "Accounting"};
  if (preparesVouchers) headings.push_back("");
  Html table = tableOf(headings, rows);
  // The note is added only when some invoices were left out: with 120 invoices the table holds 50
  // and the note says "The newest 50 of 120", while with 50 or fewer the table stands alone.
  if (invoices.size() <= rows.size()) return table;
  return fragment({table, muted("The newest " + std::to_string(rows.size()) + " of " + std::to_string(invoices.size()) +
                                " invoices; the Procurement tab lists them all.")});
}

// Checks the role, finds the order and works out what is accepted and open before showing the
// form. Nothing is stored until the form is submitted to saveSupplierInvoice.
Task<void> openInvoiceModal(std::string orderId) {
  if (!mayCaptureInvoices(activeRole())) co_return co_await refuse("capture supplier invoices");
  const json& procurement = procState();
  const json* order = procDocument(procurement, "purchaseOrders", orderId);
  if (!order) co_return;
  AcceptedLines accepted = acceptedGrnLinesForPO(field(procurement, "grns"), field(*order, "id"));
  // none_of is true for an empty map, so an order without accepted notes is turned away here too.
  // The test is on accepted, not open, quantities: an order already invoiced in full still opens
  // its dialog, with 0 on its lines.
  if (std::none_of(accepted.begin(), accepted.end(), [](const auto& line) { return line.second.qty > 0; }))
    co_return co_await messageBox(
        "First approve and accept at least one GRN for this PO. Supplier invoices are matched only to accepted goods.");
  // Only posted invoices reduce what is open. With 10 accepted and 4 on a posted invoice the line
  // offers 6; an invoice captured but not posted takes nothing off.
  OpenQuantities open = openToInvoice(accepted, field(procurement, "invoices"), field(*order, "id"), "");
  const json& state = DB();
  // orderId travels with the form and comes back to saveSupplierInvoice as action.data "id", which
  // there means the purchase order and not the invoice.
  openModal(procDialogForm("proc-invoice-save", orderId,
                           "Supplier invoice · " + supplierName(state, field(*order, "supplierId")),
                           invoiceFields(*order, accepted, open, field(state, "settings")),
                           "Save and three-way match"));
}

// Repeats the role check, the order lookup and the open quantities instead of relying on what the
// dialog was built from, since the state can change while it is open. Failures go to
// showDialogError, which leaves the dialog and its entries in place.
Task<void> saveSupplierInvoice(Action action) {
  if (!mayCaptureInvoices(activeRole()))
    co_return showDialogError("Your role (" + activeRole() + ") may not capture supplier invoices.");
  json& procurement = procState();
  const json* order = procDocument(procurement, "purchaseOrders", text(action.data, "id"));
  if (!order) co_return showDialogError("This purchase order no longer exists.");
  OpenQuantities open = openToInvoice(acceptedGrnLinesForPO(procurement["grns"], field(*order, "id")),
                                      procurement["invoices"], field(*order, "id"), "");
  // The stamp keeps the new invoice's id, which is still needed for the match request after the
  // invoice itself has been moved into putDocument.
  DocumentStamp stamp{newRecordId(), "", nowIso(), session().username};
  Result<json> invoice =
      supplierInvoiceFromForm(action.form, *order, open, procurement["invoices"], DB()["settings"], stamp);
  // This must come before the number is drawn below, so that a refused form uses up no invoice
  // number.
  if (!invoice) co_return showDialogError(invoice.error().message);
  (*invoice)["number"] = procNext("nextInvoiceNo", "PINV-");
  // The invoice is moved from here and must not be read afterwards.
  putDocument("procurement", "invoices", std::move(*invoice));
  Result<void> saved = co_await save("procurement");
  // The settings are saved only when the procurement save succeeded, and `saved` then holds
  // whichever error came first. Either failure ends before the match request, so the server is not
  // asked about an invoice it may not hold.
  if (saved) saved = co_await save("settings");
  if (!saved) co_return showDialogError(saved.error().message + " The invoice was not matched.");
  closeModal();
  co_await requestThreeWayMatch(stamp.id);
}

// Reached from a fresh save and from the Match and Run match buttons alike, which is why it makes
// its own role and connection checks.
Task<void> requestThreeWayMatch(std::string invoiceId) {
  if (!mayCaptureInvoices(activeRole())) co_return co_await refuse("match supplier invoices");
  if (!kvAvailable()) co_return co_await messageBox(kNeedsServer);
  // A new idempotency_key is drawn on each call, so pressing the button twice sends two distinct
  // requests. Posting an invoice once therefore rests on the server, not on this key.
  json body = {{"shop", shopId()}, {"idempotency_key", newRecordId()}};
  ApiReply reply = co_await callServer(
      jsonRequest("POST", "/api/procurement/invoices/" + urlEncode(invoiceId) + "/match", body, session().token));
  // Tested before the general failure below, because that message adds "Nothing was posted.",
  // which the page cannot know when no answer arrived.
  if (reply.status == 0) co_return co_await messageBox(kNeedsServer);
  // Both the HTTP status and the body's own "ok" must hold; an answer that succeeds as HTTP but
  // lacks "ok" is treated as refused, and its records are not taken in.
  if (!reply.ok() || !truthy(reply.body, "ok"))
    co_return co_await messageBox(reply.errorOr("The invoice could not be matched.") + " Nothing was posted.");
  // The records go into the page's state before anything is drawn, so the matching list below
  // already shows the new status. A reply without "records" passes an empty array.
  takeServerRecords(reply.body.value("records", json::array()));
  showProcurementSubview("matching");
  // Captured from a supplier: its ageing now holds the bill.
  if (activeTab() != "procurement") render(activeTab());
  std::string told = matchMessage(reply.body);
  co_await messageBox(std::move(told));
}

// Goes straight to the dialog when there is one order and asks only when there are several. Just
// the order's id is handed on, as text, and openInvoiceModal looks the order up again.
Task<void> openSupplierInvoiceCapture(const json& supplierId) {
  std::vector<const json*> orders = captureEligibleOrders(procState(), supplierId);
  if (orders.empty())
    co_return co_await messageBox("There is no accepted GRN awaiting a supplier invoice for this supplier. Complete the "
                                  "PO approval, GRN approval, and stock acceptance first.");
  if (orders.size() == 1) co_return co_await openInvoiceModal(keyText(field(*orders[0], "id")));
  std::vector<Html> rows;
  for (const json* order : orders)
    rows.push_back(div({{"class", "list-row"}},
                       {span({}, {element("strong", {}, {text(*order, "number")}), voidElement("br", {}),
                                  span({{"class", "muted small"}}, {"Accepted goods ready for invoice capture"})}),
                        button({{"data-action", "proc-invoice-new"}, {"data-id", keyText(field(*order, "id"))}},
                               {"Capture"})}));
  // The chooser has no submit of its own: each Capture button runs "proc-invoice-new" with its
  // order's id.
  openModal(div({{"class", "box"}},
                {element("h2", {}, {"Choose accepted GRN / PO"}),
                 paragraph({}, {"Choose the purchase order whose accepted GRN should be matched to the supplier invoice."}),
                 element("div", {}, rows),
                 div({{"class", "modal-actions"}}, {button({{"data-action", "box-cancel"}}, {"Cancel"})})}));
}

void registerInvoiceActions() {
  registerAction("proc-invoice-new", [](Action action) -> Task<void> {
    // The chooser has to go before the capture dialog opens. The same action can also be run with
    // no dialog open, hence the test.
    if (modalOpen()) closeModal();  // the order chooser
    co_await openInvoiceModal(text(action.data, "id"));
  });
  registerAction("proc-invoice-save", saveSupplierInvoice);
  registerAction("proc-invoice-match",
                 [](Action action) -> Task<void> { co_await requestThreeWayMatch(text(action.data, "id")); });
  registerAction("proc-tolerance", [](Action action) -> Task<void> {
    // A negative entry is held to 0, so -3 is stored as 0, whatever the field's own "min" let
    // through.
    double tolerance = std::max(0.0, num(action.data, "value"));
    setMember("settings", "purchasePriceTolerance", tolerance);
    Result<void> saved = co_await save("settings");
    if (!saved) co_return co_await messageBox(saved.error().message);
    // Redrawn only after a successful save; on failure the message is shown and the surface is
    // left as it was.
    refreshProcurementSurface();
  });
}
