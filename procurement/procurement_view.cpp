// procurement/procurement_view.cpp: the Procurement tab of
// procurement_view.h. A shop keeps thousands of each document, so lists draw
// their newest rows a page at a time, names of suppliers and orders come
// from one index per draw, and PO Audit gathers the journal's procurement
// entries once per journal, not per filter. Handlers check the role, make
// the document, number it only once it is valid, write it and its counter,
// save and only then redraw; a refusal in a dialog shows in the dialog.
#include "procurement/procurement_view.h"

#include <algorithm>
#include <unordered_map>

#include "accounting/accounts.h"
#include "accounting/detailed_records.h"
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
#include "platform/host.h"
#include "procurement/approvals.h"
#include "procurement/approvals_view.h"
#include "procurement/invoices_view.h"
#include "procurement/procurement.h"

namespace {

using Choices = std::vector<std::pair<std::string, std::string>>;

// One tab of the screen. `key` is compared with ProcurementScreen::subview and travels in the
// buttons' `data-subview`, while `label` is what the user reads, so a label can be reworded freely
// but a key has to change everywhere it is compared.
struct Subview {
  const char* key;
  const char* label;
  bool officer;  // offered to a Procurement Officer
};
// The tabs in the order renderProcTabs draws them. Each key needs its own branch in
// procurementMarkup, "overview" excepted: a key without one falls into the last else and draws the
// overview under the wrong tab. Invoices and 3-way Matching are the two entries withheld from a
// Procurement Officer.
constexpr Subview kSubviews[] = {
    {"overview", "Overview", true},         {"requisitions", "Requisitions", true},
    {"rfqs", "RFQs", true},                 {"quotations", "Quotations", true},
    {"orders", "Purchase Orders", true},    {"grns", "Goods Received", true},
    {"invoices", "Invoices", false},        {"matching", "3-way Matching", false},
    {"audit", "PO Audit", true},
};

// The role is matched by its exact spelling, so a renamed role would be treated as any other and
// gain the tabs and the invoice import kept from officers.
bool isOfficer(const std::string& role) { return role == "Procurement Officer"; }

// Whether `role` gets this tab. A key not in kSubviews, the empty string included, yields false,
// which renderProcurement relies on to send an unknown subview back to the overview.
bool offered(const std::string& subview, const std::string& role) {
  for (const Subview& entry : kSubviews)
    if (subview == entry.key) return entry.officer || !isOfficer(role);
  return false;
}

// The check the opening and saving handlers share. They repeat it although the buttons are hidden
// from other roles, because a role can change while a screen or dialog stays open.
bool mayWriteDocuments() { return roleCanWriteKey(activeRole(), "procurement"); }
// Acceptance writes stock, its movements and the journal besides the note.
bool mayAcceptGoods(const std::string& role) {
  // One refused collection is enough to refuse the whole acceptance: a role that writes
  // procurement and products but not the journal does not get the button.
  for (const char* collection : {"procurement", "products", "stockLog", "journal"})
    if (!roleCanWriteKey(role, collection)) return false;
  return true;
}

// keyText of each record's id → the record, for one draw.
std::unordered_map<std::string, const json*> indexById(const json& records) {
  // The map holds pointers into `records`, so it must be dropped before that list is changed; the
  // views build it as a local and let it go at the end of the draw. With two records of one id the
  // first is kept, since emplace does not overwrite.
  std::unordered_map<std::string, const json*> index;
  for (const json& record : records) index.emplace(keyText(field(record, "id")), &record);
  return index;
}

// A blank name is treated like an unknown id: both give `fallback`, so a row heading is not left
// with a hole where the supplier should be.
std::string nameOf(const std::unordered_map<std::string, const json*>& index, const json& id, const char* fallback) {
  auto found = index.find(keyText(id));
  std::string name = found == index.end() ? "" : text(*found->second, "name");
  return name.empty() ? fallback : name;
}

// `action` must equal a name passed to registerAction, and `id` comes back to the handler as
// `data.id`, where byId or the handler itself reads it.
Html actionButton(const char* label, const char* action, const std::string& id, const char* cls = "") {
  return button({{"data-action", action}, {"data-id", id}, {"class", cls}}, {label});
}

// The type travels beside the id because an id alone does not say which list the document is in.
// The strings are the same ones submitProcurementApproval is given, such as REQUISITION or GRN.
Html printButton(const char* type, const std::string& id, const char* label = "Print") {
  return button({{"data-action", "proc-print"}, {"data-type", type}, {"data-id", id}}, {label});
}

std::string itemCount(const json& document) {
  std::size_t count = field(document, "items").size();
  return std::to_string(count) + (count == 1 ? " item" : " items");
}

// --- Subviews ----------------------------------------------------------------

std::vector<TitledCard> overview(const json& state, const std::string& role) {
  // The first three figures come from one pass of counting over the procurement object; the
  // supplier figure is simply the length of the suppliers list, blocked suppliers included.
  ProcurementCounts counts = procurementCounts(field(state, "procurement"));
  Html figures = div({{"class", "figures"}},
                     {figure("Open requisitions", Html(std::to_string(counts.openRequisitions))),
                      figure("Open purchase orders", Html(std::to_string(counts.openOrders))),
                      figure("Pending GRNs", Html(std::to_string(counts.pendingGrns))),
                      figure("Suppliers", Html(std::to_string(field(state, "suppliers").size())))});
  std::vector<Html> actions;
  if (roleCanWriteKey(role, "procurement"))
    actions.push_back(button({{"class", "primary"}, {"data-action", "proc-req-new"}}, {"+ New requisition"}));
  actions.push_back(button({{"data-action", "proc-suppliers"}}, {"Manage suppliers"}));
  return {{"Procurement overview", card({figures})},
          {"Purchase-to-receipt flow",
           card({paragraph({}, {"Create a requisition, submit and approve it, convert it to a purchase order, then record "
                                "and accept a goods receipt. A PO does not increase stock; only an accepted GRN does."}),
                 element("div", {{"class", "card-actions"}}, actions)})}};
}

std::vector<TitledCard> requisitionsView(const json& state, const ProcurementScreen& screen, const std::string& role) {
  const json& settings = field(state, "settings");
  const json& list = field(field(state, "procurement"), "requisitions");
  // Two separate permissions: `writes` opens the buttons that make further documents, `sends` the
  // one that submits for review. A role may hold either without the other, so they are tested
  // apart for each row.
  bool writes = roleCanWriteKey(role, "procurement"), sends = maySendForReview(role);
  std::vector<Html> rows;
  for (const json* requisition : procNewestFirst(list, screen.shownRows)) {
    std::string id = keyText(field(*requisition, "id")), status = text(*requisition, "status");
    std::string purpose = text(*requisition, "purpose");
    std::vector<Html> actions;
    if (sends && readyForReview(*requisition)) actions.push_back(actionButton("Send for review", "proc-req-submit", id));
    if (status == "SUBMITTED") actions.push_back(span({{"class", "muted small"}}, {"Awaiting reviewer"}));
    // RFQ and PO are offered from the APPROVED status alone. Once createPOFromReq has set
    // CONVERTED_TO_PO the two buttons disappear, which keeps a second order from being started
    // here.
    if (writes && status == "APPROVED") {
      actions.push_back(actionButton("Create RFQ", "proc-rfq-new", id));
      actions.push_back(actionButton("Create PO", "proc-po-create", id, "primary"));
    }
    actions.push_back(printButton("REQUISITION", id));
    rows.push_back(procDocumentRow(text(*requisition, "number") + " · " + (purpose.empty() ? "General purchase" : purpose),
                               shopDay(settings, text(*requisition, "date")) + " · " + itemCount(*requisition) + " · " +
                                   money(num(*requisition, "total"), settings),
                               status, actions));
  }
  Html add = writes ? div({{"class", "card-actions"}},
                          {button({{"class", "primary"}, {"data-action", "proc-req-new"}}, {"+ New requisition"})})
                    : Html();
  return {{"Purchase requisitions", fragment({add, procListCard(list, rows, "No requisitions yet.")})}};
}

std::vector<TitledCard> rfqsView(const json& state, const ProcurementScreen& screen, const std::string& role) {
  const json& settings = field(state, "settings");
  const json& list = field(field(state, "procurement"), "rfqs");
  // Built once before the loop, so naming the supplier of a row is one hash lookup instead of a
  // walk through the suppliers for each RFQ.
  auto suppliers = indexById(field(state, "suppliers"));
  bool writes = roleCanWriteKey(role, "procurement");
  std::vector<Html> rows;
  for (const json* rfq : procNewestFirst(list, screen.shownRows)) {
    std::string id = keyText(field(*rfq, "id"));
    std::vector<Html> actions;
    if (writes) actions.push_back(actionButton("Add quotation", "proc-quote-new", id));
    // Comparing is no action of its own: the button switches to the quotations tab, which groups
    // the offers under their RFQ. It carries no id, so the tab opens at its newest RFQs and not at
    // this one.
    actions.push_back(button({{"data-action", "proc-subview"}, {"data-subview", "quotations"}}, {"Compare"}));
    actions.push_back(printButton("RFQ", id, "Print RFQ"));
    if (maySendForReview(role) && readyForReview(*rfq)) actions.push_back(actionButton("Send for review", "proc-rfq-submit", id));
    rows.push_back(procDocumentRow(text(*rfq, "number") + " · " + text(*rfq, "reqNumber"),
                               shopDay(settings, text(*rfq, "date")) + " · " +
                                   nameOf(suppliers, field(*rfq, "supplierId"), "Supplier") + " · closes " +
                                   text(*rfq, "closingDate"),
                               text(*rfq, "status"), actions));
  }
  return {{"Requests for quotation",
           procListCard(list, rows, "Create an RFQ from an approved requisition.")}};
}

std::vector<TitledCard> quotationsView(const json& state, const ProcurementScreen& screen, const std::string& role) {
  const json& settings = field(state, "settings");
  const json& procurement = field(state, "procurement");
  auto suppliers = indexById(field(state, "suppliers"));
  bool writes = roleCanWriteKey(role, "procurement");
  // Quotations are grouped by the key text of their `rfqId` in one pass, so each RFQ below finds
  // its offers without searching the whole list. One whose RFQ is not among those drawn simply
  // stays in the map.
  std::unordered_map<std::string, std::vector<const json*>> byRfq;
  for (const json& quotation : field(procurement, "quotations")) byRfq[keyText(field(quotation, "rfqId"))].push_back(&quotation);

  std::vector<TitledCard> cards;
  for (const json* rfq : procNewestFirst(field(procurement, "rfqs"), screen.shownRows)) {
    std::string rfqId = keyText(field(*rfq, "id"));
    // An RFQ without quotations gets an empty vector here, as operator[] creates the missing
    // entry, and then shows the "none captured" text. The vector is copied, so sorting leaves the
    // grouping as it was.
    std::vector<const json*> quotations = byRfq[rfqId];
    // Cheapest offer first. The sort is stable, so equal totals stay in the order they were
    // captured: 120, 95, 120 becomes 95, then the earlier 120, then the later one.
    std::stable_sort(quotations.begin(), quotations.end(),
                     [](const json* a, const json* b) { return num(*a, "total") < num(*b, "total"); });
    std::vector<Html> rows;
    for (const json* quotation : quotations) {
      std::string id = keyText(field(*quotation, "id")), days = text(*quotation, "deliveryDays");
      std::vector<Html> actions;
      if (writes) actions.push_back(actionButton("Use for PO", "proc-quote-use", id));
      actions.push_back(printButton("QUOTATION", id));
      if (maySendForReview(role) && readyForReview(*quotation))
        actions.push_back(actionButton("Send for review", "proc-quote-submit", id));
      rows.push_back(element("tr", {},
                             {cell(nameOf(suppliers, field(*quotation, "supplierId"), "Supplier")),
                              cell(money(num(*quotation, "total"), settings)), cell(money(num(*quotation, "tax"), settings)),
                              cell(days.empty() ? std::string("—") : days + " days"), cell(text(*quotation, "paymentTerms")),
                              cell(procStatus(text(*quotation, "status"))),
                              cell(element("div", {{"class", "card-actions"}}, actions))}));
    }
    // The card's button passes the RFQ's id, not a quotation's, because openQuotationModal looks
    // its argument up among the RFQs.
    Html add = writes ? div({{"class", "card-actions"}}, {actionButton("+ Add quotation", "proc-quote-new", rfqId)}) : Html();
    std::string title = text(*rfq, "number") + " · " + text(*rfq, "reqNumber");
    cards.push_back({title, card({rows.empty() ? muted("No quotations captured yet.")
                                               : tableOf({"Supplier", "Total", "VAT", "Delivery", "Terms", "Status", ""}, rows),
                                  add})});
  }
  if (cards.empty()) cards.push_back({"Quotations", card({muted("No RFQs yet.")})});
  return cards;
}

std::vector<TitledCard> ordersView(const json& state, const ProcurementScreen& screen, const std::string& role) {
  const json& settings = field(state, "settings");
  const json& list = field(field(state, "procurement"), "purchaseOrders");
  auto suppliers = indexById(field(state, "suppliers"));
  bool writes = roleCanWriteKey(role, "procurement");
  std::vector<Html> rows;
  for (const json* order : procNewestFirst(list, screen.shownRows)) {
    std::string id = keyText(field(*order, "id")), status = text(*order, "status");
    std::string items;
    // Joins the lines into one text with a comma before all but the first: two lines of 2 and 1.5
    // read "A × 2, B × 1.5".
    for (const json& item : field(*order, "items"))
      items += (items.empty() ? "" : ", ") + text(item, "name") + " × " + procQuantityText(num(item, "qty"));
    std::vector<Html> actions;
    if (maySendForReview(role) && readyForReview(*order)) actions.push_back(actionButton("Send for review", "proc-po-submit", id));
    // Receiving needs the right to write documents, capturing an invoice the separate
    // mayCaptureInvoices, so the same three statuses are tested twice. An order still in draft or
    // under review offers neither.
    if (writes && (status == "APPROVED" || status == "PARTIALLY_RECEIVED" || status == "FULLY_RECEIVED"))
      actions.push_back(actionButton("Receive", "proc-grn-new", id, "primary"));
    if (status == "APPROVED" || status == "PARTIALLY_RECEIVED" || status == "FULLY_RECEIVED")
      if (mayCaptureInvoices(role)) actions.push_back(actionButton("Supplier invoice", "proc-invoice-new", id));
    actions.push_back(printButton("PURCHASE_ORDER", id));
    rows.push_back(procDocumentRow(text(*order, "number") + " · " + nameOf(suppliers, field(*order, "supplierId"), "Supplier"),
                               items + " · " + money(num(*order, "total"), settings), status, actions));
  }
  return {{"Purchase orders", procListCard(list, rows, "No purchase orders yet.")}};
}

std::vector<TitledCard> grnsView(const json& state, const ProcurementScreen& screen, const std::string& role) {
  const json& settings = field(state, "settings");
  const json& procurement = field(state, "procurement");
  const json& list = field(procurement, "grns");
  // Goods received notes hold just the order's id, so the order is looked up to print its number.
  // When it is not in the list the heading ends after "PO" with no number.
  auto orders = indexById(field(procurement, "purchaseOrders"));
  bool accepts = mayAcceptGoods(role);
  std::vector<Html> rows;
  for (const json* grn : procNewestFirst(list, screen.shownRows)) {
    std::string id = keyText(field(*grn, "id")), status = text(*grn, "status");
    auto order = orders.find(keyText(field(*grn, "poId")));
    std::string lines;
    for (const json& item : field(*grn, "items"))
      lines += (lines.empty() ? "" : ", ") + text(item, "name") + " accepted " + procQuantityText(num(item, "acceptedQty"));
    std::vector<Html> actions;
    if (maySendForReview(role) && readyForReview(*grn)) actions.push_back(actionButton("Send for review", "proc-grn-submit", id));
    // Shown after approval and to a role that may write all four collections mayAcceptGoods names.
    // acceptGRN repeats both tests, so this condition and that handler have to change together.
    if (accepts && status == "APPROVED") actions.push_back(actionButton("Accept & post stock", "proc-grn-accept", id, "primary"));
    actions.push_back(printButton("GRN", id));
    rows.push_back(procDocumentRow(text(*grn, "number") + " · PO " + (order == orders.end() ? "" : text(*order->second, "number")),
                               shopDay(settings, text(*grn, "date")) + " · " + lines, status, actions));
  }
  return {{"Goods received notes", procListCard(list, rows, "No goods received notes yet.")}};
}

// The positions of the journal's procurement entries, newest first, kept
// while the journal is the same list of the same length (it only grows).
struct AuditCache {
  // Address of the journal's first element when the positions were taken. It is compared and not
  // dereferenced, so it may outlive the array it pointed into.
  const void* data = nullptr;
  std::size_t size = 0;
  std::vector<std::size_t> positions;
  std::vector<std::string> orderNumbers;  // distinct, in the order met
};
// Returns the cached result when address and length both match, and otherwise gathers it anew.
// Filtering and paging leave the journal untouched, so they reuse it. A journal that is not an
// array gives null and 0, which equals the untouched cache and so yields no entries without
// reading anything.
const AuditCache& auditEntries(const json& journal) {
  static AuditCache cache;
  const void* data = journal.is_array() ? journal.get_ref<const json::array_t&>().data() : nullptr;
  std::size_t size = journal.is_array() ? journal.size() : 0;
  if (cache.data == data && cache.size == size) return cache;
  // The new key is stored and both lists emptied before they are filled, so nothing gathered from
  // the former journal can mix with the new entries.
  cache = {data, size, {}, {}};
  std::vector<const json*> entries = procurementEntries(journal);
  for (const json* entry : entries) {
    // The pointer difference is the entry's index, which holds because procurementEntries must
    // return pointers into this very array. Were it to return pointers to copies, the subtraction
    // would be meaningless.
    cache.positions.push_back(static_cast<std::size_t>(entry - journal.get_ref<const json::array_t&>().data()));
    std::string number = text(*entry, "poNumber");
    // Keeps one choice per order for the filter's list: entries for PO-3, PO-1, PO-3 give PO-3,
    // PO-1. Entries without an order number still have a position but add no choice.
    if (!number.empty() && std::find(cache.orderNumbers.begin(), cache.orderNumbers.end(), number) == cache.orderNumbers.end())
      cache.orderNumbers.push_back(number);
  }
  return cache;
}

Html auditEntry(const json& entry, const json& settings) {
  std::string when = shopDateTime(settings, text(entry, "date"));
  if (!text(entry, "poNumber").empty()) when += " · PO " + text(entry, "poNumber");
  if (!text(entry, "event").empty()) when += " · " + text(entry, "event");
  std::vector<Html> lines;
  for (const json& line : field(entry, "lines")) {
    std::string code = text(line, "account");
    // An account that is not built in has no name to look up here, so its code is printed in place
    // of the name.
    const BuiltInAccount* account = builtInAccount(code);
    // Decides the side of the line by its debit: above 0.005 prints "Dr" with the debit, anything
    // else "Cr" with the credit. A debit of 0 and a credit of 50 thus reads as Cr 50, and a
    // rounding remainder in the debit does not turn the line round.
    bool debit = num(line, "debit") > 0.005;
    lines.push_back(div({{"class", "muted small"}},
                        {(account ? std::string(account->name) : code) + " " + (debit ? "Dr " : "Cr ") +
                         money(debit ? num(line, "debit") : num(line, "credit"), settings)}));
  }
  return div({{"class", "list-row proc-audit"}},
             {span({}, {element("strong", {}, {text(entry, "ref")}), voidElement("br", {}),
                        span({{"class", "muted small"}}, {when}), element("div", {}, lines)})});
}

// --- Dialog parts --------------------------------------------------------------

Choices supplierChoices(const json& suppliers, const char* none) {
  // With `none` given, the first choice has an empty value, which is how a form says that no
  // supplier was picked; with null there is no such choice. Blocked suppliers are left out, so a
  // supplier blocked since the requisition was written is not among the options even when its id
  // is preselected.
  Choices choices;
  if (none) choices.push_back({"", none});
  for (const json& supplier : suppliers)
    if (supplier.is_object() && supplierStatus(supplier) != "BLOCKED")
      choices.push_back({keyText(field(supplier, "id")), text(supplier, "name")});
  return choices;
}

// Who, when and under which id, taken afresh for each document. No number is drawn here: that
// waits until the form has been accepted, so a refused form does not use one up.
DocumentStamp newStamp() { return {newRecordId(), "", nowIso(), session().username}; }

// Writes `document` into its list, numbered from `counter` when it is new,
// and saves; the refusal in words, shown in the open dialog.
Task<bool> keepDocument(std::string list, json document, std::string counter, std::string prefix) {
  // The caller must have validated the document already, since this advances the counter. An empty
  // `counter` leaves the number as it is and also skips the settings save below.
  if (!counter.empty()) document["number"] = procNext(counter, prefix);
  putDocument("procurement", list, std::move(document));
  Result<void> saved = co_await save("procurement");
  // The counter lives in the settings, so a numbered document needs both saves. Settings follow
  // only when the document itself was saved, and the first error is the one reported.
  if (saved && !counter.empty()) saved = co_await save("settings");
  if (!saved) showDialogError(saved.error().message);
  // On false the callers return at once, leaving the dialog open with what was typed and the
  // reason shown; closing and redrawing happen on true alone.
  co_return bool(saved);
}

Task<void> refuseRole(std::string deed) {
  co_await messageBox("Your role (" + activeRole() + ") may not " + deed + ".");
}

// The flag is static because each click starts a coroutine of its own: a second click during a
// refresh sees it set and ends without doing anything.
bool& refreshing() {
  static bool running = false;
  return running;
}

Task<void> refreshProcurementData() {
  // Needs a role allowed to refresh, a signed-in session and no refresh under way. The test and
  // the setting of the flag have no co_await between them, so two clicks cannot both get past.
  if (!roleMay(activeRole(), Operation::RefreshProcurement) || session().token.empty() || refreshing()) co_return;
  refreshing() = true;
  bool complete = true;
  for (const char* collection : {"products", "stockLog", "suppliers", "supplierAccess", "procurement", "settings"})
    complete = co_await reloadCollection(collection) && complete;
  // A reload can replace the procurement object, so its lists are ensured again before anything is
  // drawn from it.
  procState();
  // Cleared before the message box is awaited; otherwise the refresh button would stay dead for as
  // long as the message is open.
  refreshing() = false;
  renderProcurement();
  if (!complete) co_await messageBox("Could not refresh procurement data.");
}

}  // namespace

// The shop's calendar day and not the UTC one: near midnight the two differ, and forms should
// propose the date the shop is living in.
std::string procToday() { return shopDay(DB()["settings"], nowIso()); }

std::string procDaysAfter(const std::string& day, int days) {
  // Counts in whole days of 86,400,000 milliseconds from midnight UTC, where no day is longer or
  // shorter for summer time, and cuts the result to its date: 2025-01-28 plus 7 gives 2025-02-04.
  // A day that cannot be read is returned unchanged.
  auto midnight = instantOf(day + "T00:00:00.000Z");
  return midnight ? isoTimestamp(*midnight + days * 86400000.0).substr(0, 10) : day;
}

const json* procDocument(const json& procurement, const char* list, const std::string& id) {
  // An empty id finds nothing, even if a document without an id is in the list. The pointer leads
  // into the list itself, so callers use it up before they write to that list or wait on something
  // that may reload it.
  for (const json& document : field(procurement, list))
    if (!id.empty() && keyText(field(document, "id")) == id) return &document;
  return nullptr;
}

// The newest `count` documents of a list, newest first.
std::vector<const json*> procNewestFirst(const json& list, std::size_t count) {
  std::vector<const json*> rows;
  // Documents are appended, so the end of the list is the newest and walking backwards needs no
  // sort. A list of 45 with a count of 20 gives the 45th down to the 26th; a shorter list gives
  // all it has.
  if (!list.is_array()) return rows;
  for (auto document = list.rbegin(); document != list.rend() && rows.size() < count; ++document)
    rows.push_back(&*document);
  return rows;
}

Html procDocumentRow(const std::string& heading, const std::string& detail, const std::string& status,
                     const std::vector<Html>& actions) {
  return div({{"class", "list-row proc-row"}},
             {span({}, {element("strong", {}, {heading}), voidElement("br", {}), span({{"class", "muted small"}}, {detail})}),
              procStatus(status), element("div", {{"class", "card-actions"}}, actions)});
}

std::string procQuantityText(double qty) {
  // A JSON number made from a double is written with ".0" when it is whole, which nobody wants to
  // read in a quantity: 12.0 becomes "12", while 2.5 stays "2.5". The same text is used as the
  // value of number inputs, so it carries no unit or grouping.
  std::string written = json(qty).dump();
  return written.ends_with(".0") ? written.substr(0, written.size() - 2) : written;
}

// A list's rows with "Show more" while older documents remain.
Html procListCard(const json& list, const std::vector<Html>& rows, const char* empty) {
  // Expects one row for each document drawn: the remainder is the list's length minus the rows, so
  // 45 documents and 20 rows give "Show more (25 older)". Rows left out for another reason would
  // be counted as older ones.
  Html more = list.size() > rows.size()
                  ? button({{"data-action", "proc-more"}}, {"Show more (" + std::to_string(list.size() - rows.size()) + " older)"})
                  : Html();
  return card({rows.empty() ? muted(empty) : element("div", {{"class", "proc-list"}}, rows), more});
}

Html procNumberInput(const std::string& name, const std::string& value, const std::string& max) {
  // `step` is "any" so that fractions such as 1.5 are accepted, and `min` stops negative entries
  // in the browser. An empty `max` leaves the attribute out, meaning no upper bound.
  Attributes attributes = {{"name", name}, {"type", "number"}, {"min", "0"}, {"step", "any"}, {"value", value}};
  if (!max.empty()) attributes.push_back({"max", max});
  return input(attributes);
}

// Frames the caller's fields as a dialog: the title goes before them, the place for a refusal and
// the buttons after. `id` is the document the form starts from, such as the RFQ for a quotation,
// and the saving handler gets it back as `data.id`; a new requisition starts from nothing and
// passes "".
Html procDialogForm(const char* action, const std::string& id, const std::string& title, std::vector<Html> fields,
                    const char* submitLabel) {
  fields.insert(fields.begin(), element("h2", {}, {title}));
  fields.push_back(paragraph({{"class", "form-error"}, {"id", "dialogError"}}));
  fields.push_back(dialogActions(submitLabel));
  return element("form", {{"class", "box"}, {"data-action", action}, {"data-id", id}}, fields);
}

void showProcurementSubview(const std::string& subview) {
  procurementScreen().subview = subview;
  // Back to one page, because a length reached with "Show more" in one list should not make the
  // next tab draw as many rows.
  procurementScreen().shownRows = kProcurementPageRows;
  renderProcurement();
}

ProcurementScreen& procurementScreen() {
  // One state for the whole session: the tab, the rows shown and the audit filter outlive each
  // redraw, which replaces the markup entirely. The reference stays valid, as the object is never
  // destroyed while the program runs.
  static ProcurementScreen screen;
  return screen;
}

// The way to reach the procurement object for reading or writing: the lists are ensured first, so
// a new shop or older data without some of them can be used like any other. The reference is to
// the live object, not a copy.
json& procState() {
  json& procurement = DB()["procurement"];
  ensureProcurementLists(procurement);
  return procurement;
}

// `key` names the counter, such as nextPONo, and `prefix` begins the number. Drawing a number
// moves the counter on, so call it once per document and save the settings afterwards.
std::string procNext(const std::string& key, std::string_view prefix) { return detailedNextNo(key, prefix); }

Html procStatus(const std::string& status) {
  // A document without a status gets no badge at all rather than an empty coloured one.
  if (status.empty()) return Html();
  return span({{"class", "badge badge-" + std::string(statusColour(status))}}, {status});
}

Html renderProcTabs(const ProcurementScreen& screen, const std::string& role) {
  std::vector<Html> buttons;
  for (const Subview& subview : kSubviews) {
    if (!offered(subview.key, role)) continue;
    // The pressed state is given twice, as a class for the eye and as aria-pressed for screen
    // readers; both come from this one comparison.
    bool current = screen.subview == subview.key;
    buttons.push_back(button({{"class", current ? "subview-button active" : "subview-button"},
                              {"aria-pressed", current ? "true" : "false"},
                              {"data-action", "proc-subview"},
                              {"data-subview", subview.key}},
                             {subview.label}));
  }
  return element("nav", {{"class", "subview-row"}, {"aria-label", "Procurement views"}}, buttons);
}

std::vector<TitledCard> renderProcurementAudit(const json& state, const ProcurementScreen& screen,
                                               const std::string& role) {
  // The journal has a read right of its own, so a role that is offered the tab may still not see
  // its content. It gets an explanation instead of an empty list that would look like no history.
  if (!roleCanReadKey(role, "journal"))
    return {{"Procurement audit trail",
             card({muted("The audit trail of purchase orders is kept in the journal, which your role does not read: it "
                         "is in Accounts.")})}};
  const json& journal = field(state, "journal");
  const json& settings = field(state, "settings");
  const AuditCache& cache = auditEntries(journal);
  std::vector<const json*> entries;
  // Positions are turned into pointers for this draw alone, from the journal just checked by
  // auditEntries, so each index is within its bounds.
  for (std::size_t position : cache.positions) entries.push_back(&journal[position]);
  // The filter runs before the page is cut, so `shownRows` counts matching entries: with 30
  // matches and 20 shown, the button offers 10 older ones. The choices still come from the
  // unfiltered cache, so one can change from one order directly to another.
  entries = auditFilter(entries, screen.auditPoNumber);
  Choices orders = {{"", "All purchase orders"}};
  for (const std::string& number : cache.orderNumbers) orders.push_back({number, number});
  std::vector<Html> rows;
  for (std::size_t i = 0; i < entries.size() && i < screen.shownRows; ++i) rows.push_back(auditEntry(*entries[i], settings));
  Html more = entries.size() > rows.size()
                  ? button({{"data-action", "proc-more"}}, {"Show more (" + std::to_string(entries.size() - rows.size()) + " older)"})
                  : Html();
  return {{"Procurement audit trail",
           card({labelledField("Filter by purchase order",
                               selectOf({{"name", "auditPo"}, {"data-on-change", "proc-audit-filter"}}, orders,
                                        screen.auditPoNumber)),
                 rows.empty() ? muted("No procurement journal entries for this filter.") : element("div", {}, rows), more})}};
}

Html procurementMarkup(const json& state, const ProcurementScreen& screen, const std::string& role) {
  std::vector<Html> actions;
  if (roleMay(role, Operation::RefreshProcurement))
    actions.push_back(button({{"data-action", "proc-refresh"}}, {"Refresh data"}));
  actions.push_back(button({{"data-action", "proc-export"}}, {"Export procurement JSON"}));
  // Exporting is offered to whoever sees the tab, importing only to a role that may write
  // procurement, and the supplier-invoice import is further withheld from officers, in line with
  // their missing Invoices tab.
  if (roleCanWriteKey(role, "procurement")) {
    actions.push_back(button({{"data-action", "proc-import"}}, {"Import procurement JSON"}));
    if (!isOfficer(role))
      actions.push_back(button({{"data-action", "proc-invoice-import"}}, {"Import supplier invoice CSV/Excel"}));
  }
  Html header = card({element("h2", {}, {"Procurement"}), element("div", {{"class", "card-actions"}}, actions),
                      renderProcTabs(screen, role)});
  std::vector<TitledCard> cards;
  // The keys here are those of kSubviews. A new tab needs an entry there and a branch here.
  const std::string& subview = screen.subview;
  if (subview == "requisitions") cards = requisitionsView(state, screen, role);
  else if (subview == "rfqs") cards = rfqsView(state, screen, role);
  else if (subview == "quotations") cards = quotationsView(state, screen, role);
  else if (subview == "orders") cards = ordersView(state, screen, role);
  else if (subview == "grns") cards = grnsView(state, screen, role);
  else if (subview == "invoices") cards = supplierInvoicesView(state, screen, role);
  else if (subview == "matching") cards = threeWayMatchingView(state, screen, role);
  else if (subview == "audit") cards = renderProcurementAudit(state, screen, role);
  else cards = overview(state, role);
  return fragment({header, collapsibleCards("procurement", cards)});
}

void renderProcurement() {
  ProcurementScreen& screen = procurementScreen();
  // Done before drawing, because the role can change between draws: an officer signing in after
  // someone who left the Invoices tab open lands on the overview instead. The change is stored, so
  // the tabs mark the right button too.
  if (!offered(screen.subview, session().role)) screen.subview = "overview";
  procState();
  host::setHtml("view-procurement", procurementMarkup(DB(), screen, session().role).str());
}

void refreshProcurementSurface() {
  // For changes that arrive while another tab may be open. Drawing is skipped then, which spares
  // building a long list that nobody sees.
  if (activeTab() == "procurement") renderProcurement();
}

// --- Requisitions --------------------------------------------------------------

Task<void> openRequisitionModal() {
  if (!mayWriteDocuments()) co_return co_await refuseRole("create requisitions");
  const json& settings = DB()["settings"];
  // The product list is built once and reused for each line of the form. The cost is shown beside
  // the name to help fill in the estimate, which itself starts at 0 and is not filled from the
  // product.
  Choices products = {{"", "Select product"}};
  for (const json& product : DB()["products"])
    if (product.is_object())
      products.push_back({keyText(field(product, "id")), text(product, "name") + " · " + money(num(product, "cost"), settings)});
  std::vector<Html> fields = {
      labelledField("Purpose", input({{"name", "purpose"}, {"placeholder", "Why is this purchase needed?"}})),
      labelledField("Required by", input({{"name", "requiredBy"}, {"type", "date"}, {"value", procToday()}})),
      labelledField("Priority", selectOf({{"name", "priority"}}, {{"Normal", "Normal"}, {"High", "High"}, {"Urgent", "Urgent"}},
                                         "Normal")),
      labelledField("Preferred supplier", selectOf({{"name", "supplierId"}}, supplierChoices(DB()["suppliers"], "No preference"), ""))};
  // Lines are numbered from 1 here, so the first is product-1, qty-1 and cost-1, unlike the
  // quotation and goods-received forms, which count from 0. requisitionFromForm has to read the
  // same names. The first line proposes a quantity of 1, the others 0.
  for (int row = 1; row <= kRequisitionRows; ++row) {
    std::string n = std::to_string(row);
    fields.push_back(div({{"class", "proc-line"}},
                         {labelledField("Product " + n, selectOf({{"name", "product-" + n}}, products, "")),
                          labelledField("Qty", procNumberInput("qty-" + n, row == 1 ? "1" : "0")),
                          labelledField("Est. cost", procNumberInput("cost-" + n, "0"))}));
  }
  fields.push_back(labelledField("Notes", element("textarea", {{"name", "notes"}, {"rows", "2"}}, {})));
  openModal(procDialogForm("proc-req-save", "", "New purchase requisition", std::move(fields), "Save draft"));
}

Task<void> saveRequisition(Action action) {
  // Refusals on saving go into the dialog, whereas refuseRole opens a message box, because here a
  // form with the user's entries is open and should stay so.
  if (!mayWriteDocuments()) co_return showDialogError("Your role (" + activeRole() + ") may not create requisitions.");
  Result<json> requisition = requisitionFromForm(action.form, DB()["products"], DB()["suppliers"], newStamp());
  if (!requisition) co_return showDialogError(requisition.error().message);
  // The lists must exist before keepDocument adds to one of them; the other save handlers get this
  // from looking up their source document through procState.
  procState();
  if (!co_await keepDocument("requisitions", std::move(*requisition), "nextReqNo", "REQ-")) co_return;
  closeModal();
  showProcurementSubview("requisitions");
}

Task<void> submitRequisition(std::string id) { co_await submitProcurementApproval("REQUISITION", id); }
Task<void> approvePO(std::string id) { co_await submitProcurementApproval("PURCHASE_ORDER", id); }

// --- RFQs and quotations ---------------------------------------------------------

Task<void> openRFQModal(std::string requisitionId) {
  if (!mayWriteDocuments()) co_return co_await refuseRole("create RFQs");
  // The button can be older than the data, for example after a refresh removed the requisition.
  // Opening then simply does nothing, while saveRFQ says so in its dialog.
  const json* requisition = procDocument(procState(), "requisitions", requisitionId);
  if (!requisition) co_return;
  std::vector<Html> fields = {
      labelledField("Supplier", selectOf({{"name", "supplierId"}}, supplierChoices(DB()["suppliers"], "Select supplier"),
                                         keyText(field(*requisition, "supplierId")))),
      labelledField("Closing date", input({{"name", "closingDate"}, {"type", "date"}, {"value", procDaysAfter(procToday(), 7)}})),
      labelledField("Terms / specifications",
                    element("textarea", {{"name", "terms"}, {"rows", "3"}, {"placeholder", "Delivery, packaging, quality requirements"}}, {}))};
  openModal(procDialogForm("proc-rfq-save", requisitionId, "Generate RFQ", std::move(fields), "Create RFQ"));
}

Task<void> saveRFQ(Action action) {
  if (!mayWriteDocuments()) co_return showDialogError("Your role (" + activeRole() + ") may not create RFQs.");
  // Looked up again at saving, since a pointer kept from the opening of the dialog might no longer
  // be valid. It is used to build the RFQ before the first co_await and not touched after it.
  const json* requisition = procDocument(procState(), "requisitions", text(action.data, "id"));
  if (!requisition) co_return showDialogError("This requisition no longer exists.");
  Result<json> rfq = rfqFromForm(action.form, *requisition, DB()["suppliers"], newStamp());
  if (!rfq) co_return showDialogError(rfq.error().message);
  if (!co_await keepDocument("rfqs", std::move(*rfq), "nextRFQNo", "RFQ-")) co_return;
  closeModal();
  showProcurementSubview("rfqs");
}

Task<void> openQuotationModal(std::string rfqId) {
  if (!mayWriteDocuments()) co_return co_await refuseRole("capture quotations");
  const json* rfq = procDocument(procState(), "rfqs", rfqId);
  if (!rfq) co_return;
  std::vector<Html> fields = {labelledField(
      "Supplier", selectOf({{"name", "supplierId"}}, supplierChoices(DB()["suppliers"], "Select supplier"),
                           keyText(field(*rfq, "supplierId"))))};
  const json& lines = field(*rfq, "items");
  // The field names carry the line's position in the RFQ, counted from 0: price-0 and quotedQty-0
  // belong to its first item. The RFQ's own cost and quantity are proposed, so the user types only
  // what the supplier quoted differently.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string n = std::to_string(i), qty = procQuantityText(num(lines[i], "qty"));
    fields.push_back(div({{"class", "proc-line"}},
                         {labelledField(text(lines[i], "name") + " — qty " + qty,
                                        procNumberInput("price-" + n, procQuantityText(num(lines[i], "unitCost")))),
                          labelledField("Quoted qty", procNumberInput("quotedQty-" + n, qty))}));
  }
  fields.push_back(labelledField("VAT", procNumberInput("tax", "0")));
  fields.push_back(labelledField("Discount", procNumberInput("discount", "0")));
  fields.push_back(labelledField("Delivery days", input({{"name", "deliveryDays"}, {"value", "1"}})));
  fields.push_back(labelledField("Payment terms", input({{"name", "paymentTerms"}, {"value", "30 days"}})));
  openModal(procDialogForm("proc-quote-save", rfqId, "Add supplier quotation", std::move(fields), "Save quotation"));
}

Task<void> saveQuotation(Action action) {
  if (!mayWriteDocuments()) co_return showDialogError("Your role (" + activeRole() + ") may not capture quotations.");
  const json* rfq = procDocument(procState(), "rfqs", text(action.data, "id"));
  if (!rfq) co_return showDialogError("This RFQ no longer exists.");
  // Unlike the other forms this one yields a document directly and not a Result, so there is no
  // refusal to show between reading the form and keeping it.
  json quotation = quotationFromForm(action.form, *rfq, DB()["suppliers"], newStamp());
  if (!co_await keepDocument("quotations", std::move(quotation), "nextQuotationNo", "QUO-")) co_return;
  closeModal();
  showProcurementSubview("quotations");
}

Task<void> selectQuotation(std::string id) {
  if (!mayWriteDocuments()) co_return co_await refuseRole("use quotations");
  json& procurement = procState();
  const json* quotation = procDocument(procurement, "quotations", id);
  if (!quotation) co_return;
  // A quotation knows its RFQ and the RFQ its requisition, so the requisition is reached by two
  // lookups, through `rfqId` and then `reqId`. If either document is missing the action ends
  // without a change.
  const json* rfq = procDocument(procurement, "rfqs", keyText(field(*quotation, "rfqId")));
  const json* requisition = rfq ? procDocument(procurement, "requisitions", keyText(field(*rfq, "reqId"))) : nullptr;
  if (!requisition) co_return;
  // Choosing a quotation makes no order: its prices go into a new copy of the requisition, which
  // replaces the stored one. The user then makes the order from there, so createPOFromReq has a
  // single source for its prices.
  Result<json> repriced = repricedRequisition(*requisition, *quotation);
  if (!repriced) co_return co_await messageBox(repriced.error().message);
  putDocument("procurement", "requisitions", std::move(*repriced));
  Result<void> saved = co_await save("procurement");
  if (!saved) co_return co_await messageBox(saved.error().message);
  showProcurementSubview("requisitions");
  co_await messageBox("Quotation selected. You can now create the PO from the approved requisition.");
}

// --- Purchase orders and goods received ----------------------------------------------

Task<void> createPOFromReq(std::string id) {
  if (!mayWriteDocuments()) co_return co_await refuseRole("create purchase orders");
  json& procurement = procState();
  const json* requisition = procDocument(procurement, "requisitions", id);
  if (!requisition) co_return;
  Result<json> order = purchaseOrderFromRequisition(*requisition, DB()["suppliers"], newStamp());
  if (!order) co_return co_await messageBox(order.error().message);
  // Copied before either write, because `requisition` points into the stored data and should not
  // be relied on once putDocument has changed it.
  json converted = *requisition;
  converted["status"] = "CONVERTED_TO_PO";
  (*order)["number"] = procNext("nextPONo", "PO-");
  putDocument("procurement", "purchaseOrders", std::move(*order));
  putDocument("procurement", "requisitions", std::move(converted));
  // The order and the converted requisition go out in the same save, so the order is not stored
  // without its requisition being marked. The settings with the advanced nextPONo follow only if
  // that succeeded.
  Result<void> saved = co_await save("procurement");
  if (saved) saved = co_await save("settings");
  if (!saved) co_return co_await messageBox(saved.error().message);
  showProcurementSubview("orders");
}

Task<void> openGRNModal(std::string orderId) {
  if (!mayWriteDocuments()) co_return co_await refuseRole("record goods received");
  const json* order = procDocument(procState(), "purchaseOrders", orderId);
  if (!order) co_return;
  std::vector<Html> fields = {
      labelledField("Delivery note number", input({{"name", "deliveryNote"}})),
      labelledField("Warehouse", input({{"name", "warehouse"}, {"value", "Main store"}})),
      labelledField("Delivery date", input({{"name", "date"}, {"type", "date"}, {"value", procToday()}}))};
  const json& lines = field(*order, "items");
  // Field names count the order's items from 0, so received-0 and accepted-0 belong to its first
  // line. Both quantities start at 0 and have the remaining quantity as the input's upper limit;
  // the two are asked separately because goods may arrive and still be turned away.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string n = std::to_string(i), remaining = procQuantityText(remainingQty(lines[i]));
    fields.push_back(card({element("strong", {}, {text(lines[i], "name")}),
                           muted("Ordered " + procQuantityText(num(lines[i], "qty")) + " · Remaining " + remaining),
                           labelledField("Received qty", procNumberInput("received-" + n, "0", remaining)),
                           labelledField("Accepted qty", procNumberInput("accepted-" + n, "0", remaining))}));
  }
  fields.push_back(labelledField("Notes", element("textarea", {{"name", "notes"}, {"rows", "2"}}, {})));
  openModal(procDialogForm("proc-grn-save", orderId, "Goods received — " + text(*order, "number"), std::move(fields),
                           "Save received note"));
}

Task<void> saveGRN(Action action) {
  if (!mayWriteDocuments()) co_return showDialogError("Your role (" + activeRole() + ") may not record goods received.");
  const json* order = procDocument(procState(), "purchaseOrders", text(action.data, "id"));
  if (!order) co_return showDialogError("This purchase order no longer exists.");
  // Saving the note records what came and changes no stock. That happens later, in acceptGRN,
  // after the note has been approved.
  Result<json> grn = grnFromForm(action.form, *order, newStamp());
  if (!grn) co_return showDialogError(grn.error().message);
  if (!co_await keepDocument("grns", std::move(*grn), "nextGRNNo", "GRN-")) co_return;
  closeModal();
  showProcurementSubview("grns");
}

Task<void> acceptGRN(std::string id) {
  if (!mayAcceptGoods(activeRole())) co_return co_await refuseRole("accept goods received notes");
  const json* grn = procDocument(procState(), "grns", id);
  // A note that is already accepted ends here without a message, so a click on a button drawn
  // before the acceptance has no effect.
  if (!grn || text(*grn, "status") == "ACCEPTED") co_return;
  if (text(*grn, "status") != "APPROVED")
    co_return co_await messageBox(
        "This GRN must be approved in Accounts → Payables & approvals before stock can be accepted.");
  bool confirmed = co_await confirmBox("Accept these quantities and increase inventory?");
  if (!confirmed) co_return;
  constexpr const char* offline = "Goods are accepted only while the shop server is reachable: nothing was accepted.";
  // Acceptance does not work offline: the note, the stock and the journal change together on the
  // server, so there is nothing to keep locally for later. This is asked after the confirmation,
  // as the connection may drop while that box is open.
  if (!kvAvailable()) co_return co_await messageBox(offline);
  json body = {{"shop", shopId()}, {"idempotency_key", newRecordId()}};
  // From here on only `id`, the coroutine's own copy, is used and no longer `grn`, since the
  // stored note may be replaced during the awaits. The id is encoded because it becomes a part of
  // the path.
  ApiReply reply = co_await callServer(
      jsonRequest("POST", "/api/procurement/grns/" + urlEncode(id) + "/accept", body, session().token));
  if (reply.status == 0) co_return co_await messageBox(offline);
  // Both are required, a successful HTTP status and a true `ok` in the body, as a reply can arrive
  // normally and still carry a refusal.
  if (!reply.ok() || !truthy(reply.body, "ok"))
    co_return co_await messageBox(reply.errorOr("The goods could not be accepted.") + " Nothing was changed.");
  // The device works out no stock figures itself: it takes over the records the server sends back,
  // or none if the reply lists none. The redraw comes after, and only if this tab is still the
  // open one.
  takeServerRecords(reply.body.value("records", json::array()));
  refreshProcurementSurface();
}

void registerProcurementActions() {
  // Turns a handler that wants an id into one that takes an Action, reading `data.id`. The save
  // handlers are registered directly instead, as they need the form as well.
  auto byId = [](Task<void> (*handler)(std::string)) {
    return [handler](Action action) -> Task<void> { co_await handler(text(action.data, "id")); };
  };
  registerAction("proc-subview", [](Action action) -> Task<void> {
    showProcurementSubview(text(action.data, "subview"));
    co_return;
  });
  registerAction("proc-more", [](Action) -> Task<void> {
    // Adds a page to the current length and redraws from the start of the list, so the rows
    // already visible remain and older ones follow. Each list and the audit share this one count.
    procurementScreen().shownRows += kProcurementPageRows;
    renderProcurement();
    co_return;
  });
  registerAction("proc-audit-filter", [](Action action) -> Task<void> {
    // The value is the order number chosen, and the empty one stands for all orders. The row count
    // returns to one page because the filtered entries are a different list.
    procurementScreen().auditPoNumber = text(action.data, "value");
    procurementScreen().shownRows = kProcurementPageRows;
    renderProcurement();
    co_return;
  });
  registerAction("proc-refresh", [](Action) -> Task<void> { co_await refreshProcurementData(); });
  registerAction("proc-suppliers", [](Action) -> Task<void> {
    switchTab("suppliers");
    co_return;
  });
  registerAction("proc-req-new", [](Action) -> Task<void> { co_await openRequisitionModal(); });
  registerAction("proc-req-save", saveRequisition);
  registerAction("proc-req-submit", byId(submitRequisition));
  registerAction("proc-rfq-new", byId(openRFQModal));
  registerAction("proc-rfq-save", saveRFQ);
  registerAction("proc-rfq-submit", [](Action action) -> Task<void> {
    co_await submitProcurementApproval("RFQ", text(action.data, "id"));
  });
  registerAction("proc-quote-new", byId(openQuotationModal));
  registerAction("proc-quote-save", saveQuotation);
  registerAction("proc-quote-use", byId(selectQuotation));
  registerAction("proc-quote-submit", [](Action action) -> Task<void> {
    co_await submitProcurementApproval("QUOTATION", text(action.data, "id"));
  });
  registerAction("proc-po-create", byId(createPOFromReq));
  registerAction("proc-po-submit", byId(approvePO));
  registerAction("proc-grn-new", byId(openGRNModal));
  registerAction("proc-grn-save", saveGRN);
  registerAction("proc-grn-submit", [](Action action) -> Task<void> {
    co_await submitProcurementApproval("GRN", text(action.data, "id"));
  });
  registerAction("proc-grn-accept", byId(acceptGRN));
}
