// accounting/payables_view.cpp: see payables_view.h. Every step is a call
// to the shop server followed by a reload of the lists; a refusal reaches
// the user in the server's words, else the step's own, and changes nothing
// on the page.
#include "accounting/payables_view.h"

#include <algorithm>

#include "accounting/payables.h"
#include "catalogue/products.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "platform/host.h"
#include "procurement/approvals.h"
#include "procurement/procurement_view.h"

namespace {

// Draws the payables cards and runs the voucher steps from the page. A button's data-action
// reaches a handler registered at the end, which checks the role, calls the shop server and then
// has loadPayablesData read the lists again. The vouchers live in the one PayablesData that
// payablesData() returns: readVouchers replaces them, and the cards and the print step read them.
// The markup functions build from their arguments, while renderPayables supplies the shared data
// and the session.
constexpr const char* kVouchersPath = "/api/payables/vouchers";

// Falls back in steps: the supplier's name, then the identity when the supplier is unknown or
// unnamed, then the word "Supplier" when there is no identity either.
std::string supplierName(const json& suppliers, const json& supplierId) {
  std::string id = keyText(supplierId);
  for (const json& supplier : suppliers)
    if (!id.empty() && keyText(field(supplier, "id")) == id) {
      std::string name = text(supplier, "name");
      if (!name.empty()) return name;
    }
  return id.empty() ? std::string("Supplier") : id;
}

// The pointer leads into the shared list, which readVouchers replaces as a whole. Use it before
// the next co_await and do not keep it.
const json* voucherById(const std::string& id) {
  for (const json& voucher : payablesData().vouchers)
    if (text(voucher, "id") == id) return &voucher;
  return nullptr;
}

// Joins the list path, the encoded identity and the step, as in
// "/api/payables/vouchers/ID/submit". The identity is encoded so that a character such as "/" in
// it cannot change the path.
std::string voucherPath(const std::string& id, const std::string& step) {
  return std::string(kVouchersPath) + "/" + urlEncode(id) + "/" + step;
}

// A read may finish after the user has moved to another tab; the test keeps it from drawing the
// Accounts workspace over that tab.
void redrawPayables() {
  if (activeTab() == "accounts") renderAccounts();
}

// `decision` is given only for the three decision buttons, which share one action and are told
// apart by data-decision. Approve alone gets the primary style.
Html voucherButton(const char* label, const char* action, const json& voucher, const char* decision = nullptr) {
  Attributes attributes = {{"data-action", action}, {"data-id", text(voucher, "id")}};
  if (decision) attributes.push_back({"data-decision", decision});
  if (decision && std::string_view(decision) == "approve") attributes.push_back({"class", "primary"});
  return button(attributes, {label});
}

Html voucherRow(const json& voucher, const json& suppliers, const std::string& role, const std::string& username) {
  std::string line = voucherSourceLabel(text(voucher, "source_document_type"));
  if (std::string number = text(voucher, "source_document_number"); !number.empty()) line += " " + number;
  line += " · " + text(voucher, "payment_method") + " · prepared by " + text(voucher, "prepared_by");
  if (std::string assigned = text(voucher, "assigned_to"); !assigned.empty()) line += " · assigned to " + assigned;
  // The size of a JSON value that is not a list says nothing about attachments, so the count is
  // used only when the member is an array.
  if (std::size_t n = field(voucher, "attachments").size(); field(voucher, "attachments").is_array() && n > 0)
    line += " · " + std::to_string(n) + " metadata attachment(s)";

  std::vector<Html> actions = {voucherButton("Print", "voucher-print", voucher)};
  // The same rules that refuse a step choose the buttons, so a preparer sees no decision buttons
  // on their own voucher.
  VoucherButtons offered = voucherButtons(voucher, role, username);
  if (offered.submit) actions.push_back(voucherButton("Submit for approval", "voucher-submit", voucher));
  if (offered.decide) {
    actions.push_back(voucherButton("Approve", "voucher-decide", voucher, "approve"));
    actions.push_back(voucherButton("Return", "voucher-decide", voucher, "return"));
    actions.push_back(voucherButton("Reject", "voucher-decide", voucher, "reject"));
  }
  return div({{"class", "list-row voucher-row"}},
             {span({}, {element("strong", {}, {text(voucher, "voucher_number") + " · " +
                                               supplierName(suppliers, field(voucher, "supplier_id"))}),
                        voidElement("br", {}), span({{"class", "muted small"}}, {line})}),
              element("strong", {{"class", "amount"}}, {voucherAmountText(voucher)}),
              payablesStatus(text(voucher, "status")), element("div", {{"class", "card-actions"}}, actions)});
}

// The dialog's fields, filled from `values`.
std::vector<Html> voucherFields(const json& values, const json& state) {
  // A lookup that gives empty text for a member not supplied, so the same fields serve a blank
  // voucher and one started from an invoice.
  auto value = [&](const char* key) { return text(values, key); };
  // The first entry has an empty value, so a form where no supplier was picked sends an empty
  // supplierId, which draftVoucher refuses.
  std::vector<std::pair<std::string, std::string>> suppliers = {{"", "Select supplier"}};
  for (const json& supplier : field(state, "suppliers"))
    if (supplier.is_object() && text(supplier, "status") != "BLOCKED")
      suppliers.push_back({keyText(field(supplier, "id")), text(supplier, "name")});
  std::vector<std::pair<std::string, std::string>> types, methods;
  for (const auto& [type, label] : VOUCHER_SOURCE_TYPES) types.push_back({std::string(type), std::string(label)});
  for (std::string_view method : VOUCHER_PAYMENT_METHODS) methods.push_back({std::string(method), std::string(method)});
  // The shop's own currency is only a starting value: one brought from an invoice takes
  // precedence, and the user can overwrite either.
  std::string currency = value("currency").empty() ? cur(field(state, "settings")) : value("currency");
  auto textField = [&](const char* label, const char* name, const char* hint) {
    return labelledField(label, input({{"name", name}, {"value", value(name)}, {"placeholder", hint}}));
  };
  return {
      labelledField("Supplier", selectOf({{"name", "supplierId"}}, suppliers, value("supplierId"))),
      labelledField("Source document type",
                    selectOf({{"name", "sourceDocumentType"}}, types,
                             value("sourceDocumentType").empty() ? "SUPPLIER_INVOICE" : value("sourceDocumentType"))),
      textField("Source document number", "sourceDocumentNumber", "e.g. PINV-0001"),
      labelledField("Amount", input({{"name", "amount"}, {"type", "number"}, {"min", "0.01"}, {"step", "0.01"},
                                     {"value", value("amount")}})),
      labelledField("Currency", input({{"name", "currency"}, {"value", currency}})),
      labelledField("Payment method", selectOf({{"name", "paymentMethod"}}, methods,
                                               value("paymentMethod").empty() ? "Bank" : value("paymentMethod"))),
      textField("Payee reference", "payeeReference", "Account or payment reference"),
      textField("Assign to Payment Authorizer (optional)", "assignedTo", "Username exactly as created in Users"),
      labelledField("Narrative", element("textarea", {{"name", "narrative"}, {"placeholder", "Reason and supporting context"}},
                                         {value("narrative")})),
      labelledField("Supporting-document metadata only",
                    element("textarea", {{"name", "attachments"}, {"rows", "4"}}, {value("attachments")})),
      paragraph({{"class", "muted small"}},
                {"Phase A records filenames, types, sizes, dates, and optional hashes. It does not upload or store the "
                 "underlying files."})};
}

// A read of the vouchers: empty when read, else the error.
Task<std::string> readVouchers() {
  ApiRequest request;
  request.path = kVouchersPath;
  request.token = session().token;
  // The list is read again straight after each step, and a cached answer could still show the
  // voucher in its earlier status.
  request.noCache = true;
  ApiReply reply = co_await callServer(request);
  // The shared list is replaced only by a successful reply that really holds a list. After any
  // other reply the vouchers read earlier stay on the page.
  if (reply.ok() && field(reply.body, "vouchers").is_array()) {
    payablesData().vouchers = reply.body["vouchers"];
    co_return "";
  }
  host::log(host::LogLevel::Warning, "Payment vouchers not read (status " + std::to_string(reply.status) + ")");
  co_return reply.errorOr("Could not load payment vouchers");
}

// A voucher step with no body of its own: POST to `path`, then the lists again.
Task<void> sendStep(std::string path, json body, std::string failed) {
  ApiRequest request = jsonRequest("POST", std::move(path), body, session().token);
  ApiReply reply = co_await callServer(std::move(request));
  // A refused step ends here with the server's message or `failed`, and the lists are not read
  // again.
  if (!reply.ok()) co_return co_await messageBox(reply.errorOr(failed));
  // The page does not work out the voucher's new status itself; it shows what the server returns
  // for the list.
  co_await loadPayablesData();
}

}  // namespace

// One instance for the life of the page, made on first use, so what was read survives redraws and
// changes of tab.
PayablesData& payablesData() {
  static PayablesData data;
  return data;
}

// DRAFT, SUBMITTED, RETURNED and any status not named here share the yellow badge. The status text
// is shown as stored.
Html payablesStatus(const std::string& status) {
  const char* tone = status == "APPROVED" || status == "PAID" ? "badge badge-green"
                     : status == "REJECTED"                   ? "badge badge-amber"
                                                              : "badge badge-yellow";
  return span({{"class", tone}}, {status});
}

// Takes all it shows as arguments and does not touch the shared data, so the same arguments
// describe the same cards.
std::vector<TitledCard> payablesMarkup(const PayablesData& data, const ApprovalInbox& inbox, const json& state,
                                       const std::string& role, const std::string& username) {
  std::vector<Html> buttons;
  // Only the prepare button depends on the role; Refresh is there for everyone who sees the card.
  if (canPreparePayables(role))
    buttons.push_back(button({{"class", "primary"}, {"data-action", "voucher-new"}}, {"+ Prepare payment voucher"}));
  buttons.push_back(button({{"data-action", "payables-refresh"}}, {"Refresh"}));
  Html failure = data.error.empty() ? Html() : div({{"class", "card card-error"}}, {paragraph({}, {data.error})});
  std::vector<TitledCard> cards = {
      {"Payables & approvals",
       card({failure,
             muted("Accountants prepare vouchers; Payment Authorizers approve, return, or reject them. Approval does "
                   "not execute a payment."),
             element("div", {{"class", "card-actions"}}, buttons)})}};
  // The inbox cards are moved out of the temporary list this loop walks, and land between the
  // heading card and the vouchers.
  for (TitledCard& inboxCard : approvalInboxMarkup(inbox, field(state, "settings"), role, username))
    cards.push_back(std::move(inboxCard));

  std::vector<Html> rows;
  for (const json& voucher : data.vouchers) rows.push_back(voucherRow(voucher, field(state, "suppliers"), role, username));
  // The loading text shows only during a first load with nothing to list. During a later refresh
  // the rows already read stay visible, and an empty list keeps its "No payment vouchers" text.
  Html list = data.loading && !data.loaded && rows.empty() ? muted("Loading payment vouchers…")
              : rows.empty() ? muted("No payment vouchers have been prepared yet.")
                             : element("div", {{"class", "voucher-list"}}, rows);
  cards.push_back({"Payment vouchers", card({list})});
  return cards;
}

std::vector<TitledCard> renderPayables(const json& state, const AccountsScreen&) {
  return payablesMarkup(payablesData(), approvalInbox(), state, session().role, session().username);
}

// Reads the vouchers and the procurement approvals side by side, then redraws with whatever
// arrived. One failing read does not hold back the other's result.
Task<void> loadPayablesData() {
  PayablesData& data = payablesData();
  // A call made while a load is running returns at once and starts no second read.
  if (data.loading) co_return;
  data.loading = true;
  // Drawn once before the reads, so that the loading text can appear, and again at the end with
  // the result.
  redrawPayables();
  std::vector<Task<std::string>> reads;
  reads.push_back(readVouchers());
  reads.push_back(readProcurementApprovals("Could not load procurement approvals"));
  // Each read gives an empty string for success or a sentence for failure, in the order the reads
  // were added, so the joined message keeps that order too.
  std::vector<std::string> errors = co_await whenAll(std::move(reads));
  // Only failures are joined, with a separator between two. If both reads fail without words from
  // the server, the result is "Could not load payment vouchers · Could not load procurement
  // approvals".
  std::string joined;
  for (const std::string& error : errors)
    if (!error.empty()) joined += (joined.empty() ? "" : " · ") + error;
  data.loading = false;
  // Once true it stays true: a later failed refresh does not turn the page back into one that has
  // never loaded.
  data.loaded = data.loaded || joined.empty();
  // Assigned even when empty, so a good load removes the error card of an earlier failure.
  data.error = joined;
  approvalInbox().error.clear();  // a failed read of the inbox is in the joined error
  redrawPayables();
}

// `values` may be partly filled or lack members; voucherFields supplies the defaults, such as
// SUPPLIER_INVOICE for the type and Bank for the method.
Task<void> openPaymentVoucherModal(json values) {
  if (!canPreparePayables(activeRole()))
    co_return co_await messageBox("Your role (" + activeRole() + ") may not prepare payment vouchers.");
  openModal(procDialogForm("voucher-save", "", "Prepare payment voucher", voucherFields(values, DB()),
                           "Save draft voucher"));
}

// Every refusal is shown inside the dialog, which stays open with what was typed. It closes only
// once the server has answered with a voucher number.
Task<void> savePaymentVoucher(Action action) {
  if (!canPreparePayables(activeRole()))
    co_return showDialogError("Your role (" + activeRole() + ") may not prepare payment vouchers.");
  // On the page only the metadata text can be refused at this point. The other rules are answered
  // in the server's reply.
  Result<json> request = voucherRequest(action.form);
  if (!request) co_return showDialogError(request.error().message);
  ApiReply reply = co_await callServer(jsonRequest("POST", kVouchersPath, *request, session().token));
  // A successful status without a voucher number is treated as a failure too, because the message
  // below has to name the draft.
  if (!reply.ok() || text(reply.body, "voucherNumber").empty())
    co_return showDialogError(reply.errorOr("Could not save payment voucher"));
  closeModal();
  std::string told = "Draft " + text(reply.body, "voucherNumber") +
                     " saved. Submit it when the supporting records are reviewed.";
  // The lists are reloaded before the message is shown, so the page behind it is not left waiting
  // for the user to dismiss it.
  co_await loadPayablesData();
  co_await messageBox(std::move(told));
}

// Nothing is saved here: the invoice only fills the prepare dialog, and the user still has to send
// it.
Task<void> openPaymentVoucherFromInvoice(std::string invoiceId) {
  const json& procurement = procState();
  const json* invoice = procDocument(procurement, "invoices", invoiceId);
  // An unknown invoice is passed on as null, which voucherFromInvoice refuses with the same
  // sentence as an unmatched invoice, so no separate message is needed.
  Result<json> values = voucherFromInvoice(invoice ? *invoice : json(), procurement, DB()["settings"]);
  if (!values) co_return co_await messageBox(values.error().message);
  co_await openPaymentVoucherModal(std::move(*values));
}

Task<void> submitPaymentVoucher(std::string voucherId) {
  // Tests the role alone. Whether this user prepared the voucher and whether it is still a draft
  // is not asked here; a refusal of the server comes back through sendStep.
  if (!canPreparePayables(activeRole()))
    co_return co_await messageBox("Your role (" + activeRole() + ") may not submit payment vouchers.");
  co_await sendStep(voucherPath(voucherId, "submit"), json::object(), "Could not submit voucher");
}

// The decision word, "approve", "return" or "reject", is also the last part of the path, so it
// must stay the same as the button's data-decision.
Task<void> decidePaymentVoucher(std::string voucherId, std::string decision) {
  if (!canApprovePayables(activeRole()))
    co_return co_await messageBox("Your role (" + activeRole() + ") may not decide payment vouchers.");
  // A word that names no decision ends the step silently, before any prompt and before it could
  // become part of a path.
  if (!decisionStatus(decision)) co_return;
  std::string reason;
  if (decision != "approve") {
    std::string prompt = decision == "return" ? "Reason for returning the voucher:" : "Reason for rejecting the voucher:";
    std::optional<std::string> answer = co_await inputBox(std::move(prompt));
    // Cancelling the prompt and answering with nothing but spaces both drop the decision: a return
    // or a rejection is not sent without a reason.
    if (!answer || trim(*answer).empty()) co_return;
    reason = trim(*answer);
  }
  // An approval asks for no reason and sends empty text, so the body has the same shape for all
  // three decisions.
  json body = {{"reason", reason}};
  co_await sendStep(voucherPath(voucherId, decision), std::move(body), "Voucher decision failed");
}

// Builds the whole printable page as text from its arguments. It reads no shared state and sends
// nothing to the printer; printPaymentVoucher does that.
std::string paymentVoucherDocument(const json& voucher, const json& suppliers, const json& settings) {
  std::string shop = trim(text(settings, "shopName"));
  if (shop.empty()) shop = "Tavoni POS";
  std::string number = text(voucher, "voucher_number");
  auto orDash = [](std::string value) { return value.empty() ? std::string("—") : value; };
  // A missing supplier is caught here, because supplierName would answer with the word "Supplier",
  // which on paper could be taken for a name.
  std::string supplier = field(voucher, "supplier_id").is_null() ? "—" : supplierName(suppliers, field(voucher, "supplier_id"));
  // Joins label and number, as in "Supplier invoice PINV-0001". Trimming removes the space left
  // when either is empty, so orDash can recognise a voucher with neither.
  std::string source = trim(voucherSourceLabel(text(voucher, "source_document_type")) + " " +
                            text(voucher, "source_document_number"));
  // Gives a heading cell and its value cell without a row around them, so two pairs fit side by
  // side in one table row.
  auto pair = [](const std::string& label, const std::string& value) {
    return fragment({element("th", {}, {label}), element("td", {}, {value})});
  };
  Html grid = element(
      "table", {},
      {element("tr", {}, {pair("Supplier", supplier), pair("Status", text(voucher, "status"))}),
       element("tr", {}, {pair("Source document", orDash(source)), pair("Payment method", text(voucher, "payment_method"))}),
       element("tr", {}, {pair("Prepared by", text(voucher, "prepared_by")),
                          pair("Approved by", orDash(text(voucher, "approved_by")))})});
  std::vector<Html> attachments;
  for (const json& attachment : field(voucher, "attachments")) {
    std::string name = text(attachment, "name");
    std::string line = name.empty() ? "file" : name;
    if (std::string type = text(attachment, "type"); !type.empty()) line += " · " + type;
    // Tested for null and not for zero, so an empty file's size is still listed.
    if (!field(attachment, "size").is_null()) line += " · " + text(attachment, "size") + " bytes";
    // The paper says only that a digest is held; the 64 digits themselves are not printed.
    if (!text(attachment, "sha256").empty()) line += " · SHA-256 recorded";
    attachments.push_back(element("li", {}, {line}));
  }
  Html body = element(
      "body", {},
      {element("h1", {}, {shop}), element("h2", {}, {"Payment voucher · " + number}), grid,
       paragraph({}, {element("strong", {}, {"Amount: " + voucherAmountText(voucher)})}),
       paragraph({}, {text(voucher, "narrative")}),
       paragraph({}, {"Payee reference: " + orDash(text(voucher, "payee_reference"))}),
       element("h3", {}, {"Supporting-document metadata"}),
       attachments.empty() ? paragraph({}, {"No attachment metadata recorded."}) : element("ul", {}, attachments),
       paragraph({{"class", "muted"}},
                 {"Metadata only in this Phase A build; the underlying files are not stored. Printed for audit "
                  "support and not proof of payment."})});
  return printablePage("Payment voucher " + number, body);
}

// Prints from the list already read, without asking the server, so the paper shows the voucher as
// of the last load.
Task<void> printPaymentVoucher(std::string voucherId) {
  const json* voucher = voucherById(voucherId);
  if (!voucher) co_return co_await messageBox("Payment voucher not found.");
  // The document text is complete before anything is awaited, so the pointer into the shared list
  // is no longer needed if a reload replaces that list.
  Result<void> printed =
      printDocument(paymentVoucherDocument(*voucher, DB()["suppliers"], DB()["settings"]), PrintSize::PaymentVoucher);
  if (!printed) co_await messageBox(printed.error().message);
}

// The names must match the data-action values in the markup above. "voucher-from-invoice" is the
// exception: no button in these payables cards carries it.
void registerPayablesActions() {
  registerAction("payables-refresh", [](Action) -> Task<void> { co_await loadPayablesData(); });
  registerAction("voucher-new", [](Action) -> Task<void> { co_await openPaymentVoucherModal(); });
  registerAction("voucher-save", savePaymentVoucher);
  registerAction("voucher-from-invoice",
                 [](Action action) -> Task<void> { co_await openPaymentVoucherFromInvoice(text(action.data, "id")); });
  registerAction("voucher-submit",
                 [](Action action) -> Task<void> { co_await submitPaymentVoucher(text(action.data, "id")); });
  // One action serves all three decision buttons. Both texts are taken out of the action first and
  // then moved into the step, which keeps its own copies while it waits for the prompt and the
  // server.
  registerAction("voucher-decide", [](Action action) -> Task<void> {
    std::string id = text(action.data, "id"), decision = text(action.data, "decision");
    co_await decidePaymentVoucher(std::move(id), std::move(decision));
  });
  registerAction("voucher-print",
                 [](Action action) -> Task<void> { co_await printPaymentVoucher(text(action.data, "id")); });
}
