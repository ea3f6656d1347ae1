// contacts/suppliers_view.cpp: the supplier screens and dialogs of
// contacts/suppliers_view.h. Lists index the bills and payments by supplier
// once per render (a large shop has 500 suppliers and 20,000 of each).
// Handlers check the role, read the form, make the record, save and redraw;
// a form's refusal shows in its dialog, so nothing typed is lost.
#include "contacts/suppliers_view.h"

#include <algorithm>

#include "accounting/accounts_view.h"
#include "accounting/journal.h"
#include "catalogue/products.h"
#include "contacts/contact_views.h"
#include "contacts/suppliers.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/number_blocks.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "platform/host.h"
#include "procurement/invoices_view.h"

namespace {

// Draws the supplier list, detail and dialogs, and carries out their actions on the shared state
// from DB(). registerSupplierActions ties the data-action names in the markup to handlers, and an
// opened form carries the name of its save handler. The save handlers check the role again, build
// the records with the functions of suppliers.h, change DB(), and wait for the save before they
// close the dialog and redraw. suppliersScreen() remembers which supplier is open and from which
// surface, so the Suppliers tab and the Supplier ledgers view in Accounts can share one detail.
// New records take numbers from device blocks, which are refilled in the background.
bool mayWriteAll(std::initializer_list<const char*> collections) {
  const std::string role = activeRole();
  return std::all_of(collections.begin(), collections.end(),
                     [&role](const char* collection) { return roleCanWriteKey(role, collection); });
}
// Editors add, edit and delete suppliers and record payments.
bool mayEditSuppliers() {
  // "settings" is required because adding a supplier also moves the number counter kept there.
  return roleMay(activeRole(), Operation::EditSuppliers) && mayWriteAll({"suppliers", "settings"});
}
// Recording a payment touches three collections: the payment, its journal entry and the number
// counter in "settings". A role that could write only some of them would leave the operation half
// done, so it is not offered.
bool mayRecordPayments() {
  return roleMay(activeRole(), Operation::EditSuppliers) && mayWriteAll({"supplierPayments", "journal", "settings"});
}

// The result points into `state`, so it holds only until the suppliers change; a handler that
// waits must copy what it needs first. An empty id finds nothing, even if a stored supplier has no
// id.
const json* findSupplier(const json& state, const std::string& id) {
  for (const json& supplier : field(state, "suppliers"))
    if (!id.empty() && keyText(field(supplier, "id")) == id) return &supplier;
  return nullptr;
}

// The key holds the shop's id, so blocks for two shops on one device stay apart. Suppliers and
// payments have separate counters and keys, so neither uses up the other's numbers.
BlockCounter supplierIdCounter() { return {"nextSupplierId", "tavoni:" + shopId() + ":supplier-id-block", 20}; }
BlockCounter paymentIdCounter() { return {"nextSupplierPaymentId", "tavoni:" + shopId() + ":supplier-payment-block", 20}; }

// The id travels as data-id and comes back to the handler as "id" in the action's data.
Html supplierButton(const char* label, const char* action, const std::string& id, const char* cls = "") {
  return button({{"data-action", action}, {"data-id", id}, {"class", cls}}, {label});
}

// One row per supplier the user may read, in stored order; `withStatus`
// adds a status other than ACTIVE to the contact line.
std::vector<Html> supplierListRows(const json& state, const std::string& username, const std::string& role,
                                   bool withStatus) {
  const json& settings = field(state, "settings");
  const json& access = field(state, "supplierAccess");
  // Built once before the loop; building it per supplier would scan every bill and payment again
  // for each row.
  SupplierIndex index = indexSupplierRecords(state);
  std::string now = nowIso();
  std::vector<Html> rows;
  for (const json& supplier : field(state, "suppliers")) {
    // The access check comes before the ageing, so a ledger the user may not read contributes
    // neither a row nor a balance.
    if (!supplier.is_object() || !supplierAssigned(access, username, role, field(supplier, "id"))) continue;
    Ageing ageing = supplierAgeing(supplierRecordsOf(index, supplier), settings, now);
    std::string line = text(supplier, "phone");
    if (!text(supplier, "taxPin").empty()) line += " · PIN " + text(supplier, "taxPin");
    if (withStatus && supplierStatus(supplier) != "ACTIVE") line += " · " + supplierStatus(supplier);
    // `withStatus` also tells the two surfaces apart: the ledgers list passes false, which marks
    // its rows "1" in data-from-ledgers. The supplier-open action reads that mark to decide where
    // the detail shows.
    rows.push_back(button({{"class", "list-row supplier-row"}, {"data-action", "supplier-open"},
                           {"data-id", keyText(field(supplier, "id"))}, {"data-from-ledgers", withStatus ? "" : "1"}},
                          {span({}, {element("strong", {}, {text(supplier, "name")}), voidElement("br", {}),
                                     span({{"class", "muted small"}}, {line})}),
                           badge(money(ageing.totalOutstanding, settings), contactBadgeColor(ageing))}));
  }
  return rows;
}

// The rows, buckets and total all come from one supplierAgeing call, so the table and the list of
// outstanding bills agree. The edit and payment buttons depend on the active role, and each
// handler behind them checks it again.
std::vector<TitledCard> supplierDetail(const json& state, const json& supplier) {
  const json& settings = field(state, "settings");
  std::string id = keyText(field(supplier, "id"));
  SupplierIndex index = indexSupplierRecords(state);
  Ageing ageing = supplierAgeing(supplierRecordsOf(index, supplier), settings, nowIso());

  std::vector<Html> actions;
  if (mayEditSuppliers()) actions.push_back(supplierButton("Edit", "supplier-edit", id));
  // Capturing an invoice is offered under the same condition as recording a payment, which
  // openSupplierInvoiceForSupplier also tests.
  if (mayRecordPayments()) {
    actions.push_back(supplierButton("+ Capture matched invoice", "supplier-capture", id));
    actions.push_back(supplierButton("Record payment", "supplier-payment", id, "primary"));
  }
  std::string contact = text(supplier, "phone");
  if (!text(supplier, "taxPin").empty()) contact += " · PIN " + text(supplier, "taxPin");

  std::vector<Html> bills;
  for (const OpenItem& row : ageing.rows) {
    // row.date is already the due date, or the bill date when there was none; the dash is for a
    // bill with neither.
    std::string due = row.date.empty() ? std::string("-") : shopDay(settings, row.date);
    bills.push_back(div({{"class", "list-row"}}, {span({}, {row.invoice + " · due " + due + " · " + row.bucket}),
                                                  element("strong", {}, {money(row.outstanding, settings)})}));
  }
  Html head = card({button({{"data-action", "supplier-back"}}, {"← Back"}), element("h2", {}, {text(supplier, "name")}),
                    element("div", {{"class", "card-actions"}}, actions), paragraph({{"class", "muted small"}}, {contact})});
  return {{text(supplier, "name"), head},
          {"Ageing (outstanding: " + money(ageing.totalOutstanding, settings) + ")", card({ageingTable(ageing, settings)})},
          {"Outstanding bills", card({bills.empty() ? muted("No outstanding balance.") : element("div", {}, bills)})}};
}

// The detail of the screen's supplier, or "Supplier not found.".
std::vector<TitledCard> openDetail(const json& state, const std::string& title) {
  const json* supplier = findSupplier(state, suppliersScreen().supplierId);
  // The Back button is kept here because the stored id may belong to a supplier deleted meanwhile;
  // without it the user could not return to the list from this card.
  if (!supplier) return {{title, card({button({{"data-action", "supplier-back"}}, {"← Back"}), muted("Supplier not found.")})}};
  return supplierDetail(state, *supplier);
}

// The Suppliers tab is one block of markup, so the separate card titles are dropped here. The
// Accounts workspace receives the titled cards themselves.
Html cardsMarkup(const std::vector<TitledCard>& cards) {
  std::vector<Html> parts;
  for (const TitledCard& titled : cards) parts.push_back(titled.card);
  return element("div", {{"class", "stack"}}, parts);
}

// The supplier a dialog was submitted for, or nothing after saying in the
// dialog why not.
const json* submittedSupplier(const Action& action, bool allowed, const std::string& deed) {
  if (!allowed) {
    showDialogError("Your role (" + activeRole() + ") may not " + deed + ".");
    return nullptr;
  }
  // The supplier is looked up at submission, since it may have gone while the dialog was open. The
  // pointer leads into DB(), so the caller must copy the record before it waits.
  const json* supplier = findSupplier(DB(), text(action.data, "id"));
  if (!supplier) showDialogError("This supplier no longer exists; it may have been deleted meanwhile.");
  return supplier;
}

// `name` serves both as the form member and as the supplier's member. That is how the stored value
// is filled in and how supplierFromForm finds the typed one.
Html textField(const char* label, const char* name, const json& supplier, const char* hint = "") {
  return labelledField(label, input({{"name", name}, {"value", text(supplier, name)}, {"placeholder", hint}}));
}

// An empty `id` means adding: it sets the heading, leaves out the Delete button, and reaches
// saveSupplier as data-id, where it again selects adding over editing.
Html supplierForm(const json& supplier, const std::string& id) {
  std::vector<std::pair<std::string, std::string>> statuses;
  for (std::string_view status : SUPPLIER_STATUSES) statuses.push_back({std::string(status), std::string(status)});
  // The first value of each pair is what is stored. The empty choice is kept as "", for which
  // paidFromDefault preselects 1010; "Cash" covers petty cash in its label but preselects 1000.
  std::vector<std::pair<std::string, std::string>> methods = {
      {"", "No default — choose per transaction"}, {"M-Pesa", "M-Pesa"}, {"Bank", "Bank"}, {"Cash", "Cash / petty cash"}};
  Html remove = id.empty() ? Html()
                           : button({{"data-action", "supplier-delete"}, {"data-id", id}, {"class", "danger"}}, {"Delete"});
  return element(
      "form", {{"class", "box"}, {"data-action", "supplier-save"}, {"data-id", id}},
      {element("h2", {}, {id.empty() ? "Add supplier" : "Edit supplier"}),
       textField("Name", "name", supplier, "Supplier or business name"), textField("Phone", "phone", supplier, "07XXXXXXXX"),
       textField("Tax PIN (KRA PIN)", "taxPin", supplier, "A000000000X"),
       labelledField("Status", selectOf({{"name", "status"}}, statuses, supplierStatus(supplier))),
       element("label", {{"class", "field"}},
               {span({}, {"Preferred payment method ", span({{"class", "muted"}}, {"(default only)"})}),
                selectOf({{"name", "preferredPaymentMethod"}}, methods, text(supplier, "preferredPaymentMethod"))}),
       labelledField("Notes", element("textarea", {{"name", "notes"}, {"rows", "2"}}, {text(supplier, "notes")})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Save", remove)});
}

// The next number of `counter` for a record of `collection`: from this
// device's block, past the settings' counter and every id stored.
long long takeRecordNumber(const BlockCounter& counter, const char* collection) {
  const json& records = DB()[collection];
  // The fallback is worked out from the records and settings held now; takeNumber gets it along
  // with the block.
  long long fallback = nextRecordNumber(records, DB()["settings"], counter.counter.c_str());
  long long number = takeNumber(counter, fallback);
  // A number from the block may already belong to a stored record. If 41 is taken, the next number
  // is tried, up to 100 times; if the last one is taken too, the fallback is used.
  for (int tries = 0; tries < 100 && holdsId(records, number); ++tries) number = takeNumber(counter, fallback);
  return holdsId(records, number) ? fallback : number;
}
// Spawned rather than awaited, so a dialog opens and a save goes on without waiting for the
// refill.
void refillNumbers(const BlockCounter& counter, const char* collection) {
  spawn(refillBlock(counter, nextRecordNumber(DB()[collection], DB()["settings"], counter.counter.c_str())));
}
void countPast(const BlockCounter& counter, long long used) {
  // The counter only moves up. Using 12 while it stands at 12 sets it to 13; using 12 while it
  // stands at 40 leaves it alone, so a low number from an older block cannot turn it back.
  if (used + 1 > num(DB()["settings"], counter.counter)) setMember("settings", counter.counter, used + 1);
}
// Saves one collection after another in the order given and stops at the first failure.
// Collections saved before it stay saved, so callers put the record's own collection first and
// "settings" after it.
Task<Result<void>> saveAll(std::vector<std::string> collections) {
  for (const std::string& collection : collections) {
    Result<void> saved = co_await save(collection);
    if (!saved) co_return saved;
  }
  co_return Result<void>{};
}

// The users the access dialog lists: the shop's Procurement Officers.
std::vector<std::string> procurementOfficers(const json& state) {
  std::vector<std::string> officers;
  // The access map is keyed by username, so a user without one cannot be given an entry and is
  // left out.
  for (const json& user : field(state, "users"))
    if (text(user, "role") == "Procurement Officer" && !text(user, "username").empty())
      officers.push_back(text(user, "username"));
  return officers;
}

}  // namespace

SuppliersScreen& suppliersScreen() {
  // One instance is shared by both surfaces and changed in place by the open, back and delete
  // actions.
  static SuppliersScreen screen;
  return screen;
}

Html suppliersTabMarkup(const json& state, const std::string& username, const std::string& role) {
  // The `role` argument decides the rows, the wording and the access button, while
  // mayEditSuppliers asks activeRole() for the Add button.
  bool officer = role == "Procurement Officer";
  // A supplier opened from the ledgers view does not count here, so this tab keeps showing its
  // list while the detail is open in Accounts.
  if (!suppliersScreen().supplierId.empty() && !suppliersScreen().fromLedgers)
    return cardsMarkup(openDetail(state, "Suppliers"));
  std::vector<Html> rows = supplierListRows(state, username, role, true);
  std::vector<Html> actions;
  if (roleMay(role, Operation::AssignSupplierAccess))
    actions.push_back(button({{"data-action", "supplier-access"}}, {"Assign ledger access"}));
  if (mayEditSuppliers()) actions.push_back(button({{"class", "primary"}, {"data-action", "supplier-add"}}, {"+ Add supplier"}));
  // An officer's empty list usually calls for an assignment rather than a new supplier, so it gets
  // its own message.
  Html list = !rows.empty() ? element("div", {{"class", "supplier-list"}}, rows)
              : officer     ? muted("No supplier ledgers have been assigned to this user yet. Ask Admin to assign access.")
                            : muted("No suppliers yet — add your first one.");
  return card({element("h2", {}, {"Suppliers"}),
               paragraph({{"class", "muted small"}},
                         {officer ? "Read-only view of assigned supplier ledgers."
                                  : "Independent supplier directory. Bills, invoices, vouchers, approvals, and running "
                                    "statements are linked from this master record."}),
               element("div", {{"class", "card-actions"}}, actions), list});
}

void renderSuppliers() {
  host::setHtml("view-suppliers", suppliersTabMarkup(DB(), session().username, session().role).str());
}

std::vector<TitledCard> renderSupplierAccountsMarkup(const json& state, const AccountsScreen&) {
  // The counterpart of the test in suppliersTabMarkup: the detail shows here only if it was opened
  // from this list.
  if (!suppliersScreen().supplierId.empty() && suppliersScreen().fromLedgers) return openDetail(state, "Supplier ledgers");
  std::vector<Html> rows = supplierListRows(state, session().username, session().role, false);
  return {{"Supplier ledgers",
           card({paragraph({{"class", "muted small"}}, {"Accounts can inspect full supplier bills, payments, running "
                                                         "balances, GRN matches, and payable vouchers."}),
                 rows.empty() ? muted("No suppliers yet.") : element("div", {{"class", "supplier-list"}}, rows)})}};
}

void refreshSupplierSurface() {
  // The supplier actions are reachable from both surfaces, so the active tab decides which one is
  // redrawn.
  if (activeTab() == "accounts") renderAccounts();
  else renderSuppliers();
}

// Returns without a message when the role may not edit or the supplier is gone. Numbers are
// refilled only for adding, since an edited supplier keeps its id, and that starts as the form
// opens to give the refill time before the save.
Task<void> openSupplierModal(std::string id) {
  if (!mayEditSuppliers()) co_return;
  const json* supplier = id.empty() ? nullptr : findSupplier(DB(), id);
  if (!id.empty() && !supplier) co_return;
  if (id.empty()) refillNumbers(supplierIdCounter(), "suppliers");
  openModal(supplierForm(supplier ? *supplier : json::object(), id));
}

Task<void> saveSupplier(Action action) {
  if (!mayEditSuppliers()) {
    showDialogError("Your role (" + activeRole() + ") may not change suppliers.");
    co_return;
  }
  std::string id = text(action.data, "id");
  // The lookup is repeated because the supplier may have been deleted since the form opened;
  // saving it then would bring the record back.
  const json* existing = id.empty() ? nullptr : findSupplier(DB(), id);
  if (!id.empty() && !existing) {
    showDialogError("This supplier no longer exists; it may have been deleted meanwhile.");
    co_return;
  }
  // The id 0 is only a filler for a new supplier. The real number is taken after the form is
  // accepted, so a refused form uses none up.
  Result<json> supplier = supplierFromForm(action.form, existing ? *existing : json(), 0);
  if (!supplier) {
    showDialogError(supplier.error().message);
    co_return;
  }
  std::vector<std::string> collections = {"suppliers"};
  if (existing) {
    putRecord("suppliers", std::move(*supplier));
  } else {
    long long number = takeRecordNumber(supplierIdCounter(), "suppliers");
    (*supplier)["id"] = number;
    addRecord("suppliers", std::move(*supplier));
    // The counter is moved past the number just used, which is why "settings" joins the
    // collections to save.
    countPast(supplierIdCounter(), number);
    collections.push_back("settings");
    refillNumbers(supplierIdCounter(), "suppliers");
  }
  Task<Result<void>> saving = saveAll(std::move(collections));
  Result<void> saved = co_await saving;
  // On a failed save the dialog stays open with the message, and neither the redraw nor the close
  // below is reached.
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  closeModal();
  refreshSupplierSurface();
}

// Removes only the supplier record; its bills and payments are not touched.
Task<void> deleteSupplier(std::string id) {
  if (!mayEditSuppliers()) co_return;
  const json* supplier = findSupplier(DB(), id);
  if (!supplier) co_return;
  // Taken before the question is asked, because `supplier` points into DB(), which may change
  // while the user decides. After the wait only this text is used.
  std::string identity = recordIdentity("suppliers", *supplier);
  Task<bool> asked =
      confirmBox("Delete this supplier? Their bill history stays on record, but the link to this contact is removed.");
  bool confirmed = co_await asked;
  if (!confirmed) co_return;
  removeRecord("suppliers", identity);
  Result<void> saved = co_await save("suppliers");
  closeModal();
  // Without clearing the id, the redraw would show "Supplier not found." in place of the list. A
  // failed save is reported last, over the redrawn screen.
  suppliersScreen().supplierId.clear();
  refreshSupplierSurface();
  if (!saved) co_await messageBox(saved.error().message);
}

Task<void> openSupplierPaymentModal(std::string id) {
  if (!mayRecordPayments()) co_return;
  const json* supplier = findSupplier(DB(), id);
  if (!supplier) co_return;
  // Started when the dialog opens, so numbers can arrive while the amount is being typed.
  refillNumbers(paymentIdCounter(), "supplierPayments");
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const ReceivingAccount& account : PAID_FROM_ACCOUNTS) accounts.push_back({account.code, account.name});
  // The field names are the members supplierPaymentFromForm reads. The date starts as today in the
  // shop's own time, and the book as the one paidFromDefault picks for this supplier.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "supplier-payment-save"}, {"data-id", id}},
      {element("h2", {}, {"Record supplier payment"}),
       labelledField("Amount paid", input({{"name", "amount"}, {"type", "number"}, {"min", "0.01"}, {"step", "0.01"}})),
       labelledField("Date", input({{"name", "date"}, {"type", "date"}, {"value", shopDay(DB()["settings"], nowIso())}})),
       labelledField("Paid from", selectOf({{"name", "paymentAccount"}}, accounts, paidFromDefault(*supplier))),
       labelledField("Note", input({{"name", "note"}, {"placeholder", "e.g. payment reference"}})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Save")}));
}

Task<void> saveSupplierPayment(Action action) {
  const json* found = submittedSupplier(action, mayRecordPayments(), "record supplier payments");
  if (!found) co_return;
  // A copy, because the supplier is needed for the journal entry after the save has been awaited,
  // when a pointer into DB() may no longer hold.
  json supplier = *found;
  // As in saveSupplier, 0 fills the id until the form has been accepted and a number is taken.
  Result<json> payment = supplierPaymentFromForm(action.form, supplier, 0, nowIso());
  if (!payment) {
    showDialogError(payment.error().message);
    co_return;
  }
  long long number = takeRecordNumber(paymentIdCounter(), "supplierPayments");
  (*payment)["id"] = number;
  // The record as added is kept for the journal entry, so the entry's date, amount and book match
  // the payment.
  json recorded = addRecord("supplierPayments", std::move(*payment));
  countPast(paymentIdCounter(), number);
  refillNumbers(paymentIdCounter(), "supplierPayments");
  Task<Result<void>> saving = saveAll({"supplierPayments", "settings"});
  Result<void> saved = co_await saving;
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  // Posted once the payment is kept: a refused payment leaves no entry behind.
  json metadata = {{"source", "supplier-payment"}, {"supplierId", supplier["id"]}, {"paymentId", number}};
  // The entry is dated with the payment's date, not the time of posting, and its metadata links it
  // back to the supplier and payment number.
  Task<Result<void>> posting = postJournal(text(recorded, "date"), supplierPaymentReference(supplier),
                                           supplierPaymentJournalLines(recorded), std::move(metadata));
  Result<void> posted = co_await posting;
  // By now the payment is saved, and a refused entry does not undo it. The refusal is logged with
  // the payment number, and the user is told once the dialog has closed.
  if (!posted)
    host::log(host::LogLevel::Error,
              "The journal entry of supplier payment " + std::to_string(number) + " was refused: " + posted.error().message);
  closeModal();
  refreshSupplierSurface();
  if (!posted) co_await messageBox(posted.error().message);
}

Task<void> openSupplierInvoiceForSupplier(std::string id) {
  if (!mayRecordPayments()) co_return;
  const json* supplier = findSupplier(DB(), id);
  if (!supplier) co_return;
  // Passes on the id as it is stored in the record rather than the text that came from the button.
  co_await openSupplierInvoiceCapture(field(*supplier, "id"));
}

Task<void> openSupplierAccessModal() {
  // Unlike the supplier and payment openers, this one tells the user why it was refused.
  if (!roleMay(activeRole(), Operation::AssignSupplierAccess)) {
    co_await messageBox(refusalMessage(Operation::AssignSupplierAccess));
    co_return;
  }
  const json& state = DB();
  const json& suppliers = field(state, "suppliers");
  const json& access = field(state, "supplierAccess");
  std::vector<std::string> officers = procurementOfficers(state);
  std::vector<Html> cards;
  for (const std::string& officer : officers) {
    std::vector<Html> boxes;
    for (const json& supplier : suppliers) {
      std::string id = keyText(field(supplier, "id"));
      Attributes tick = {{"type", "checkbox"}, {"name", "access:" + officer + ":" + id}};
      // The role is given as a literal because supplierAssigned consults the map only for
      // Procurement Officer; with another role it would return true and tick every box.
      if (supplierAssigned(access, officer, "Procurement Officer", field(supplier, "id"))) tick.push_back({"checked", ""});
      boxes.push_back(element("label", {{"class", "check"}}, {input(tick), span({}, {text(supplier, "name")})}));
    }
    cards.push_back(card({element("h3", {}, {officer}), paragraph({{"class", "muted small"}}, {"Select assigned supplier ledgers"}),
                          boxes.empty() ? muted("No suppliers yet.") : element("div", {}, boxes)}));
  }
  openModal(element("form", {{"class", "box"}, {"data-action", "supplier-access-save"}},
                    {element("h2", {}, {"Supplier ledger access"}),
                     paragraph({{"class", "muted small"}},
                               {"A Procurement Officer can read only the suppliers selected here. They cannot edit "
                                "suppliers, record bills, record payments, or open Accounts."}),
                     cards.empty() ? muted("No Procurement Officer users exist yet.") : element("div", {}, cards),
                     paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Save supplier access")}));
}

Task<void> saveSupplierAccess(Action action) {
  // Two conditions: the operation itself must be allowed, and the role must be able to write the
  // collection that is saved.
  if (!roleMay(activeRole(), Operation::AssignSupplierAccess) || !mayWriteAll({"supplierAccess"})) {
    showDialogError(refusalMessage(Operation::AssignSupplierAccess));
    co_return;
  }
  json& state = DB();
  std::vector<std::string> officers = procurementOfficers(state);
  json access = supplierAccessFromForm(action.form, officers, field(state, "suppliers"));
  // The whole map is rebuilt: a user left with nothing ticked drops out.
  std::vector<std::string> dropped;
  // Names are collected first and removed afterwards, because removing members while going through
  // the same map would upset the iteration. Example: if the map lists officers A and B and only A
  // has ticks in the form, B is dropped and A's list is set anew.
  for (const auto& [username, assigned] : field(state, "supplierAccess").items())
    if (!access.contains(username)) dropped.push_back(username);
  // A member of a map collection is identified by "m:" and its key; reloadLedgersOnAccessChange
  // looks for the same form.
  for (const std::string& username : dropped) removeRecord("supplierAccess", "m:" + username);
  for (const auto& [username, assigned] : access.items()) setMember("supplierAccess", username, assigned);
  Result<void> saved = co_await save("supplierAccess");
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  closeModal();
  renderSuppliers();
  co_await messageBox("Supplier-ledger access saved.");
}

Task<void> reloadSupplierLedgers() {
  // Each result is awaited into its own variable. Joined in one `||` expression, a successful
  // reload of the bills would skip the payments.
  bool bills = co_await reloadCollection("supplierBills");
  bool payments = co_await reloadCollection("supplierPayments");
  // Redraws only if something was reloaded, the Suppliers tab is showing and no dialog is open.
  if ((bills || payments) && !modalOpen() && activeTab() == "suppliers") renderSuppliers();
}

void reloadLedgersOnAccessChange(const SyncReport& report) {
  // Only a Procurement Officer's readable ledgers depend on the access map, so other roles need no
  // reload when it changes.
  if (session().role != "Procurement Officer") return;
  // Both sides are lower-cased, so a username stored in different case still matches. Changes to
  // other officers' entries do not cause a reload.
  std::string own = "m:" + lowerCased(session().username);
  bool mine = std::any_of(report.pulled.begin(), report.pulled.end(), [&own](const auto& record) {
    return record.first == "supplierAccess" && lowerCased(record.second) == own;
  });
  // Spawned, because this function is not a coroutine and returns without waiting for the reload.
  if (mine) spawn(reloadSupplierLedgers());
}

// The names must match the data-action values in the markup above. Save handlers need the whole
// action with its form and are registered directly; the others are wrapped to pick out the id.
void registerSupplierActions() {
  registerAction("supplier-open", [](Action action) -> Task<void> {
    // The id and the origin are set together, since the origin decides which surface shows the
    // detail.
    suppliersScreen() = {text(action.data, "id"), text(action.data, "fromLedgers") == "1"};
    refreshSupplierSurface();
    co_return;
  });
  registerAction("supplier-back", [](Action) -> Task<void> {
    // Clearing the id is enough to return to the list; both surfaces look at fromLedgers only when
    // an id is set.
    suppliersScreen().supplierId.clear();
    refreshSupplierSurface();
    co_return;
  });
  // The empty id selects adding in openSupplierModal.
  registerAction("supplier-add", [](Action) -> Task<void> { co_await openSupplierModal(""); });
  registerAction("supplier-edit", [](Action action) -> Task<void> { co_await openSupplierModal(text(action.data, "id")); });
  registerAction("supplier-save", saveSupplier);
  registerAction("supplier-delete", [](Action action) -> Task<void> { co_await deleteSupplier(text(action.data, "id")); });
  registerAction("supplier-payment",
                 [](Action action) -> Task<void> { co_await openSupplierPaymentModal(text(action.data, "id")); });
  registerAction("supplier-payment-save", saveSupplierPayment);
  registerAction("supplier-capture",
                 [](Action action) -> Task<void> { co_await openSupplierInvoiceForSupplier(text(action.data, "id")); });
  registerAction("supplier-access", [](Action) -> Task<void> { co_await openSupplierAccessModal(); });
  registerAction("supplier-access-save", saveSupplierAccess);
}
