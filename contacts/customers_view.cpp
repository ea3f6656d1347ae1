// contacts/customers_view.cpp: the customer screens and dialogs of
// contacts/customers_view.h. Markup functions read the state they are given
// and take every figure from contacts/customers.h; a list indexes the
// customers' sales, payments and notes once per render (a large shop has
// 5,000 customers and 50,000 sale lines). Handlers check the role, read the
// form, make the record, save and redraw the Accounts workspace; a form's
// refusal shows in its dialog, so nothing typed is lost.
#include "contacts/customers_view.h"

#include <algorithm>

#include "accounting/journal.h"
#include "catalogue/products.h"
#include "contacts/contact_views.h"
#include "contacts/customers.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/number_blocks.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "platform/host.h"

namespace {

// Whether the role may write every collection the operation saves.
bool mayWriteAll(std::initializer_list<const char*> collections) {
  // `all_of` over an empty list is true, so each caller has to name every collection its operation
  // saves; one left out would let a role start work whose save it may not make.
  const std::string& role = activeRole();
  return std::all_of(collections.begin(), collections.end(),
                     [&role](const char* collection) { return roleCanWriteKey(role, collection); });
}
// `settings` is needed as well as `customers` because adding a customer moves the id counter kept
// in the settings.
bool mayEditCustomers() { return mayWriteAll({"customers", "settings"}); }
// A payment touches three collections: the payment itself, its journal entry, and the id counter
// in the settings.
bool mayRecordPayments() { return mayWriteAll({"customerPayments", "journal", "settings"}); }
// Drafts need no right to `settings`, since their ids come from a UUID or the clock and not from a
// counter. The role needs the operation itself as well as write access to the collection.
bool mayDraftReminders() {
  return roleMay(activeRole(), Operation::DraftCustomerReminders) && mayWriteAll({"messageDrafts"});
}

// Ids are compared as text, because markup hands them back as strings while new customers are
// stored with a number. The result points into `state`, so use it before changing the customers or
// awaiting anything, or take a copy as saveCustomerPayment does. An empty id finds nothing, even
// if some record has no id.
const json* findCustomer(const json& state, const std::string& id) {
  for (const json& customer : field(state, "customers"))
    if (!id.empty() && keyText(field(customer, "id")) == id) return &customer;
  return nullptr;
}

// An amount of zero cents gives an empty cell, so a statement line shows a figure only on the side
// it moves. The running balance goes through money() directly and therefore prints its zero.
std::string amountCell(double amount, const json& settings) {
  return toCents(amount) == 0 ? std::string() : money(amount, settings);
}
Html customerButton(const char* label, const char* action, const std::string& id, const char* cls = "") {
  return button({{"data-action", action}, {"data-id", id}, {"class", cls}}, {label});
}

// --- List and detail -------------------------------------------------------------

std::vector<TitledCard> customerList(const json& state) {
  const json& settings = field(state, "settings");
  const json& customers = field(state, "customers");
  // `index` has to live as long as the loop below, because recordsOf returns references that are
  // used on each row. A customer without sales, payments or notes gets an empty set of records and
  // is still listed.
  CustomerIndex index = indexCustomerRecords(state);
  // The time is read once, so every row is aged to the same instant and two customers with equal
  // debts cannot land in different buckets within one render.
  std::string now = nowIso();
  std::vector<Html> rows;
  for (const json& customer : customers) {
    // Entries that are not objects are passed over, so one malformed record does not stop the list
    // from being drawn.
    if (!customer.is_object()) continue;
    Ageing ageing = customerAgeing(customer, recordsOf(index, customer), settings, now);
    std::string line = text(customer, "phone");
    if (!text(customer, "taxPin").empty()) line += " · PIN " + text(customer, "taxPin");
    // The whole row is a button carrying the id; "customer-open" reads it back from `data-id`. The
    // badge shows the outstanding total, while its colour comes from the oldest debt: 100 owed for
    // 95 days is red, 10,000 owed for 5 days is green.
    rows.push_back(button({{"class", "list-row customer-row"}, {"data-action", "customer-open"},
                           {"data-id", keyText(field(customer, "id"))}},
                          {span({}, {element("strong", {}, {text(customer, "name")}), voidElement("br", {}),
                                     span({{"class", "muted small"}}, {line})}),
                           badge(money(ageing.totalOutstanding, settings), contactBadgeColor(ageing))}));
  }
  Html list = rows.empty() ? muted("No customers yet — add one here, or add them on the fly at checkout when selling on Credit.")
                           : div({{"class", "customer-list"}}, {fragment(rows)});
  Html add = mayEditCustomers() ? button({{"class", "primary"}, {"data-action", "customer-add"}}, {"+ Add customer"}) : Html();
  return {{"Customers",
           card({paragraph({{"class", "muted small"}}, {"Customer opening balance, transactions, running balance, and "
                                                         "closing balance are held under Accounts."}),
                 div({{"class", "card-actions"}}, {add}), list})}};
}

Html statementTable(const std::vector<StatementRow>& statement, const json& settings) {
  if (statement.empty()) return muted("No ledger activity yet.");
  std::vector<Html> rows;
  // Only the opening balance has no date, and it gets a dash. Other dates are turned into the
  // shop's day, since a stored UTC time can fall on a different calendar day there.
  for (const StatementRow& row : statement)
    rows.push_back(element("tr", {}, {cell(row.date.empty() ? std::string("—") : shopDay(settings, row.date)),
                                      cell(row.document), cell(amountCell(row.debit, settings), "amount"),
                                      cell(amountCell(row.credit, settings), "amount"),
                                      cell(money(row.balance, settings), "amount")}));
  return tableOf({"Date", "Document", "Debit", "Credit", "Balance"}, rows);
}

Html openItemsList(const Ageing& ageing, const json& settings) {
  if (ageing.rows.empty()) return muted("No outstanding balance.");
  std::vector<Html> rows;
  for (const OpenItem& item : ageing.rows) {
    // Open items keep their number as text. Only an invoice's text is converted to a number, for
    // invoiceRef to format; the opening item's text is the word "opening", which atoll would turn
    // into 0, so it is labelled by its kind instead.
    std::string document = item.kind == OpenItemKind::Opening ? std::string("Opening balance")
                           : item.kind == OpenItemKind::Invoice
                               ? "Invoice #" + invoiceRef(settings, std::atoll(item.invoice.c_str()))
                               : "Debit note " + item.invoice;
    rows.push_back(element("tr", {}, {cell(document), cell(shopDay(settings, item.date)), cell(item.bucket),
                                      cell(money(item.outstanding, settings), "amount")}));
  }
  return tableOf({"Document", "Date", "Age", "Outstanding"}, rows);
}

// Builds the account page from one gathering of the customer's records, which the ageing, the
// statement and the totals all read. The records are pointers into `state`, so nothing here may
// change it between these calls.
std::vector<TitledCard> customerDetail(const json& state, const json& customer) {
  const json& settings = field(state, "settings");
  std::string id = keyText(field(customer, "id"));
  CustomerRecords records = customerRecords(state, field(customer, "id"));
  Ageing ageing = customerAgeing(customer, records, settings, nowIso());
  std::vector<StatementRow> statement = customerStatement(customer, records, settings);
  // Purchases count invoices paid by any method, so they need not equal the balance plus the
  // payments: a cash invoice of 1,000 and a credit invoice of 500 give purchases of 1,500 but add
  // only 500 to what is owed.
  PurchaseTotals totals = customerPurchaseTotals(records);
  // The last statement line already holds the opening balance and every later movement, so its
  // running balance is the current one. Without any line, the customer's own opening balance
  // stands in. The result can be negative when the customer has paid more than was owed.
  double balance = statement.empty() ? num(customer, "openingBalance") : statement.back().balance;

  // Buttons the role may not use are left out, but that is only for display: the open and save
  // functions check the same rights again.
  std::vector<Html> actions;
  if (mayEditCustomers()) actions.push_back(customerButton("Edit", "customer-edit", id));
  if (mayRecordPayments()) actions.push_back(customerButton("Record payment", "customer-payment", id, "primary"));
  if (mayDraftReminders()) actions.push_back(customerButton("Draft reminder", "customer-reminder", id));
  std::string contact = text(customer, "phone");
  if (!text(customer, "email").empty()) contact += " · " + text(customer, "email");
  if (!text(customer, "taxPin").empty()) contact += " · PIN " + text(customer, "taxPin");
  std::string terms;
  if (!text(customer, "paymentTerms").empty()) terms += "Terms: " + text(customer, "paymentTerms") + " · ";
  // A limit of 0 means none is set, so no limit is printed.
  if (num(customer, "creditLimit") > 0) terms += "Credit limit " + money(num(customer, "creditLimit"), settings);
  CreditStatus status = customerCreditStatus(customer, ageing.totalOutstanding, settings);

  Html head = card({button({{"data-action", "customer-back"}}, {"← Back"}),
                    element("h2", {}, {text(customer, "name")}), div({{"class", "card-actions"}}, {fragment(actions)}),
                    paragraph({{"class", "muted small"}}, {contact}),
                    paragraph({{"class", "muted small"}}, {text(customer, "address")}),
                    terms.empty() ? Html() : paragraph({{"class", "small"}}, {terms}),
                    paragraph({{"class", "credit-status"}}, {badge(status.text, status.color)}),
                    div({{"class", "figures"}},
                        {figure("Current balance", money(balance, settings)),
                         figure("Total purchases", money(totals.purchases, settings)),
                         figure("Total payments", money(totals.payments, settings))})});
  return {{text(customer, "name"), head},
          {"Ageing (outstanding: " + money(ageing.totalOutstanding, settings) + ")", card({ageingTable(ageing, settings)})},
          {"Customer statement", card({statementTable(statement, settings)})},
          {"Outstanding invoices", card({openItemsList(ageing, settings)})}};
}

// --- Dialogs -----------------------------------------------------------------------

// The customer a dialog was submitted for, or nothing after saying in the
// dialog why not: the role may not `deed`, or the customer is gone.
const json* submittedCustomer(const Action& action, bool allowed, const std::string& deed) {
  // The role is checked before the lookup, so a role without the right is told about the right and
  // not whether the customer exists.
  if (!allowed) {
    showDialogError("Your role (" + activeRole() + ") may not " + deed + ".");
    return nullptr;
  }
  // A dialog carries only the customer's id, so the record is looked up again on submission and
  // the handler works from its current values, not from those shown when the dialog opened. The
  // pointer returned is into the live state.
  const json* customer = findCustomer(DB(), text(action.data, "id"));
  if (!customer) showDialogError("This customer no longer exists; it may have been deleted meanwhile.");
  return customer;
}

// `name` serves both as the form field's name and as the key read from the customer, so the two
// cannot drift apart. A new field also has to be handled in customerFromForm, which makes the
// record from the form.
Html textField(const char* label, const char* name, const json& customer, const char* hint = "") {
  return labelledField(label, input({{"name", name}, {"value", text(customer, name)}, {"placeholder", hint}}));
}
Html amountField(const char* label, const char* name, const json& customer) {
  // A zero is shown as an empty field, which customerFromForm reads back as 0, so opening and
  // saving the form leaves the value as it was.
  std::string value = customer.is_object() && num(customer, name) != 0 ? text(customer, name) : "";
  return labelledField(label, input({{"name", name}, {"type", "number"}, {"step", "0.01"}, {"value", value}}));
}

// Serves both adding and editing: an empty `id` means a new customer. The id travels in the form's
// `data-id`, where saveCustomer makes the same distinction, and Delete is offered only when there
// is a record to delete.
Html customerForm(const json& customer, const std::string& id) {
  // The empty first choice stores no preference; receivedIntoDefault then falls back to account
  // 1000 when a payment is recorded.
  std::vector<std::pair<std::string, std::string>> methods = {{"", "No default — choose per transaction"}};
  for (std::string_view method : PREFERRED_METHODS) methods.push_back({std::string(method), std::string(method)});
  Attributes consent = {{"type", "checkbox"}, {"name", "messagingConsent"}};
  if (truthy(customer, "messagingConsent")) consent.push_back({"checked", ""});
  Html remove = id.empty() ? Html() : button({{"data-action", "customer-delete"}, {"data-id", id}, {"class", "danger"}}, {"Delete"});
  return element(
      "form", {{"class", "box"}, {"data-action", "customer-save"}, {"data-id", id}},
      {element("h2", {}, {id.empty() ? "Add customer" : "Edit customer"}),
       textField("Name", "name", customer, "Customer or business name"), textField("Phone", "phone", customer, "07XXXXXXXX"),
       textField("Email", "email", customer), textField("Tax PIN (KRA PIN)", "taxPin", customer, "A000000000X"),
       textField("Address", "address", customer, "Town / street"), amountField("Credit limit", "creditLimit", customer),
       textField("Payment terms", "paymentTerms", customer, "e.g. Net 30"),
       element("label", {{"class", "field"}},
               {span({}, {"Preferred payment method ", span({{"class", "muted"}}, {"(default only)"})}),
                selectOf({{"name", "preferredPaymentMethod"}}, methods, text(customer, "preferredPaymentMethod"))}),
       amountField("Opening balance (amount owed to you)", "openingBalance", customer),
       labelledField("Notes", element("textarea", {{"name", "notes"}, {"rows", "2"}}, {text(customer, "notes")})),
       element("label", {{"class", "check"}},
               {input(consent), span({}, {"Customer has consented to account reminders and service messages"})}),
       paragraph({{"class", "muted small"}}, {"Consent is recorded for this shop and does not automatically send messages."}),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Save", remove)});
}

// The first value is the settings member that nextRecordNumber and countPast work on. The second
// contains the shop id, so blocks of different shops are kept apart on one device. Customers and
// payments have separate counters, so a customer and a payment may share a number.
BlockCounter customerIdCounter() { return {"nextCustomerId", "tavoni:" + shopId() + ":customer-id-block", 20}; }
BlockCounter paymentIdCounter() { return {"nextCustomerPaymentId", "tavoni:" + shopId() + ":customer-payment-block", 20}; }

// The next number of `counter` for a record of `collection`: from this
// device's block (so two devices never give one number), past the settings'
// counter and every id stored; a number a record already holds is skipped.
long long takeRecordNumber(const BlockCounter& counter, const char* collection) {
  // A reference into the live state: the checks below see the records as they are now, so the
  // number must be taken before the new record is added.
  const json& records = DB()[collection];
  // With the settings' counter at 7 and the highest stored id at 9, the fallback is 10, a number
  // no record holds.
  long long fallback = nextRecordNumber(records, DB()["settings"], counter.counter.c_str());
  long long number = takeNumber(counter, fallback);
  // Each number that is already held is discarded and another taken. The limit of 100 guarantees
  // the loop ends even if takeNumber keeps giving held numbers; the last line then uses the
  // fallback, which lies past every stored id.
  for (int tries = 0; tries < 100 && holdsId(records, number); ++tries) number = takeNumber(counter, fallback);
  return holdsId(records, number) ? fallback : number;
}

void refillNumbers(const BlockCounter& counter, const char* collection) {
  // Started without being awaited, so neither opening a dialog nor saving waits for it. The
  // starting number is worked out before the task starts, from the records and the counter at that
  // moment.
  spawn(refillBlock(counter, nextRecordNumber(DB()[collection], DB()["settings"], counter.counter.c_str())));
}

// Moves the settings' counter past `used`, as the server's blocks start there.
void countPast(const BlockCounter& counter, long long used) {
  // The counter holds the next free number and only ever moves forward. Using 12 sets a counter of
  // 10 to 13; a counter already at 13 or 20 is left alone, so a low number from an older block
  // cannot pull it back.
  if (used + 1 > num(DB()["settings"], counter.counter)) setMember("settings", counter.counter, used + 1);
}

// Saves the collections in order; the first refusal.
Task<Result<void>> saveAll(std::vector<std::string> collections) {
  // The list is taken by value because this is a coroutine: callers pass a temporary and await the
  // task in a later statement, when a reference would already dangle. Collections after a refused
  // one are not attempted, so put the one that matters most first.
  for (const std::string& collection : collections) {
    Result<void> saved = co_await save(collection);
    if (!saved) co_return saved;
  }
  co_return Result<void>{};
}

}  // namespace

CustomersScreen& customersScreen() {
  // The one selection shared by the renderers and the action handlers: handlers set `customerId`
  // and redraw, and renderCustomersMarkup reads it. An empty id stands for the list.
  static CustomersScreen screen;
  return screen;
}

std::vector<TitledCard> renderCustomersMarkup(const json& state, const AccountsScreen&) {
  const std::string& id = customersScreen().customerId;
  if (id.empty()) return customerList(state);
  const json* customer = findCustomer(state, id);
  // The selected customer can vanish while its page is open, for example when another device
  // deletes it. The Back button clears the selection, so the user is not stuck on an id that finds
  // nothing.
  if (!customer)
    return {{"Customers", card({button({{"data-action", "customer-back"}}, {"← Back"}), muted("Customer not found.")})}};
  return customerDetail(state, *customer);
}

std::vector<TitledCard> renderCreditManagement(const json& state, const AccountsScreen&) {
  const json& settings = field(state, "settings");
  // Each row points to its customer inside `state`, so the state must stay unchanged until the
  // markup has been built.
  CreditFollowUp followUp = creditFollowUp(state, nowIso());
  bool drafting = mayDraftReminders();
  Html header = card(
      {paragraph({{"class", "muted"}},
                 {"Review exposure, ageing, limits, and consent-gated reminder drafts. Messages are never sent automatically."}),
       div({{"class", "figures"}},
           {figure("Customers with exposure", std::to_string(followUp.rows.size())),
            figure("Total outstanding", money(followUp.totalOutstanding, settings)),
            figure("Over-limit accounts",
                   badge(std::to_string(followUp.overLimitCount),
                         followUp.overLimitCount > 0 ? BadgeColor::Red : BadgeColor::Green))})});

  std::vector<Html> rows;
  for (const CreditRow& row : followUp.rows) {
    const json& customer = *row.customer;
    std::string id = keyText(field(customer, "id"));
    // Index 3 is the "90+" bucket, by the order of AGE_BUCKETS. Comparing in cents keeps a
    // remainder that comes to zero cents from marking the customer as late.
    bool late = toCents(row.ageing.buckets[3]) > 0;
    std::string line = late ? "90+ day exposure · " : "";
    line += truthy(customer, "messagingConsent") ? "Consent recorded" : "No messaging consent";
    if (!text(customer, "paymentTerms").empty()) line += " · " + text(customer, "paymentTerms");
    double limit = num(customer, "creditLimit");
    // This badge has two colours only: a debt in the 31-60 bucket is amber in the customer list
    // but green here, unless the limit is exceeded.
    Html amount = badge(money(row.ageing.totalOutstanding, settings),
                        row.overLimit || late ? BadgeColor::Red : BadgeColor::Green);
    // The button needs both the role's right and the customer's consent; openCustomerReminderModal
    // tests both again.
    Html remind = drafting && truthy(customer, "messagingConsent") ? customerButton("Draft reminder", "customer-reminder", id)
                                                                   : Html();
    rows.push_back(div({{"class", "list-row credit-row"}},
                       {span({}, {element("strong", {}, {text(customer, "name")}), voidElement("br", {}),
                                  span({{"class", "muted small"}}, {line})}),
                        span({}, {amount, " ", span({{"class", "muted small"}},
                                                   {limit > 0 ? "limit " + money(limit, settings) : "no limit"})}),
                        div({{"class", "card-actions"}}, {customerButton("Open", "customer-open", id), remind})}));
  }
  Html list = rows.empty() ? muted("No customer credit exposure yet.") : element("div", {}, rows);

  std::vector<const json*> drafts;
  for (const json& draft : field(state, "messageDrafts"))
    if (draft.is_object()) drafts.push_back(&draft);
  // Newest first. The times are ISO strings in one format, so comparing them as text orders them
  // by time. The stable sort keeps drafts with equal times in stored order, so they do not swap
  // places between renders.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const json* a, const json* b) { return text(*a, "createdAt") > text(*b, "createdAt"); });
  // The cut must follow the sort, or it would keep the 20 stored first and not the 20 newest. Only
  // the display is shortened; the stored drafts are untouched.
  if (drafts.size() > 20) drafts.resize(20);
  std::vector<Html> draftRows;
  for (const json* draft : drafts) {
    std::string name = text(*draft, "customerName");
    std::string status = text(*draft, "status");
    draftRows.push_back(div({{"class", "list-row"}},
                            {span({}, {element("strong", {}, {name.empty() ? std::string("Customer") : name}), voidElement("br", {}),
                                       span({{"class", "muted small"}},
                                            {shopDateTime(settings, text(*draft, "createdAt")) + " · " +
                                             text(*draft, "createdBy") + " · " + (status.empty() ? "DRAFT" : status)})}),
                             span({{"class", "muted small"}}, {"Not sent"})}));
  }
  Html savedDrafts = draftRows.empty() ? muted("No reminder drafts yet.") : element("div", {}, draftRows);
  return {{"Credit management", header}, {"Customer exposure", card({list})}, {"Saved reminder drafts", card({savedDrafts})}};
}

Task<void> openCustomerModal(std::string id) {
  if (!mayEditCustomers()) co_return;
  const json* customer = id.empty() ? nullptr : findCustomer(DB(), id);
  if (!id.empty() && !customer) co_return;
  // Asked for when the dialog opens, so that numbers can be at hand by the time Save is pressed.
  // Editing keeps the existing id and needs none.
  if (id.empty()) refillNumbers(customerIdCounter(), "customers");
  openModal(customerForm(customer ? *customer : json::object(), id));
}

Task<void> saveCustomer(Action action) {
  // The right is checked again here because the submission arrives as an action of its own, after
  // the dialog was opened and possibly after the role changed.
  if (!mayEditCustomers()) {
    showDialogError("Your role (" + activeRole() + ") may not change customers.");
    co_return;
  }
  std::string id = text(action.data, "id");
  const json* existing = id.empty() ? nullptr : findCustomer(DB(), id);
  if (!id.empty() && !existing) {
    showDialogError("This customer no longer exists; it may have been deleted meanwhile.");
    co_return;
  }
  // The form is checked before a number is taken or the state is touched, so a refused form uses
  // up no id and changes nothing. A null second argument tells customerFromForm that this is a new
  // customer.
  Result<json> customer = customerFromForm(action.form, existing ? *existing : json(), nowIso());
  if (!customer) {
    showDialogError(customer.error().message);
    co_return;
  }
  std::vector<std::string> collections = {"customers"};
  if (existing) {
    putRecord("customers", std::move(*customer));
  } else {
    // The order matters: the number is taken while the list does not yet hold it, then the record
    // is added, then the counter is moved past it. The refill comes last, so its starting number
    // already accounts for this customer. The counter lives in the settings, which is why they are
    // saved too.
    long long number = takeRecordNumber(customerIdCounter(), "customers");
    (*customer)["id"] = number;
    addRecord("customers", std::move(*customer));
    countPast(customerIdCounter(), number);
    collections.push_back("settings");
    refillNumbers(customerIdCounter(), "customers");
  }
  Task<Result<void>> saving = saveAll(std::move(collections));
  Result<void> saved = co_await saving;
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  closeModal();
  renderAccounts();
}

Task<void> deleteCustomer(std::string id) {
  if (!mayEditCustomers()) co_return;
  const json* customer = findCustomer(DB(), id);
  if (!customer) co_return;
  // The identity is taken before the question is asked. While the user decides, the customers may
  // change and leave `customer` pointing at nothing valid, so it is not used after the await.
  std::string identity = recordIdentity("customers", *customer);
  Task<bool> asked = confirmBox("Delete this customer? Their past sales stay on record, but the link to this contact is removed.");
  bool confirmed = co_await asked;
  if (!confirmed) co_return;
  removeRecord("customers", identity);
  Result<void> saved = co_await save("customers");
  closeModal();
  // Cleared before the redraw, so the list appears and not the "Customer not found." page for the
  // id just removed.
  customersScreen().customerId.clear();
  renderAccounts();
  if (!saved) co_await messageBox(saved.error().message);
}

Task<void> openCustomerPaymentModal(std::string id) {
  if (!mayRecordPayments()) co_return;
  const json* customer = findCustomer(DB(), id);
  if (!customer) co_return;
  refillNumbers(paymentIdCounter(), "customerPayments");
  std::vector<std::pair<std::string, std::string>> accounts;
  for (const ReceivingAccount& account : RECEIVING_ACCOUNTS)
    accounts.push_back({account.code, std::string(account.code) + " " + account.name});
  // The date starts as today in the shop's own calendar. The minimum on the amount is only a help
  // in the browser; customerPaymentFromForm makes the binding check.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "customer-payment-save"}, {"data-id", id}},
      {element("h2", {}, {"Record customer payment"}),
       labelledField("Amount received",
                     input({{"name", "amount"}, {"type", "number"}, {"min", "0.01"}, {"step", "0.01"}})),
       labelledField("Date", input({{"name", "date"}, {"type", "date"}, {"value", shopDay(DB()["settings"], nowIso())}})),
       labelledField("Received into", selectOf({{"name", "receivedInto"}}, accounts, receivedIntoDefault(*customer))),
       labelledField("Note", input({{"name", "note"}, {"placeholder", "e.g. M-Pesa, cash"}})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Save")}));
}

Task<void> saveCustomerPayment(Action action) {
  const json* found = submittedCustomer(action, mayRecordPayments(), "record customer payments");
  if (!found) co_return;
  // A copy, because the id and name are still needed for the journal entry after the awaits below,
  // when a pointer into the state might no longer be valid.
  json customer = *found;
  // The ageing has to be taken before the payment is added, or the payment would already have
  // reduced the items it is to be spread over. With invoices of 300 and 500 open, a payment of 900
  // is allocated 300, then 500, and the remaining 100 becomes UNALLOCATED_CREDIT.
  Ageing before = customerAgeing(customer, customerRecords(DB(), customer["id"]), DB()["settings"], nowIso());
  // The id 0 only holds the place: the real number is taken after the form has been accepted, so a
  // refused amount uses none up.
  Result<json> payment = customerPaymentFromForm(action.form, customer, before, {0, nowIso(), session().username});
  if (!payment) {
    showDialogError(payment.error().message);
    co_return;
  }
  long long number = takeRecordNumber(paymentIdCounter(), "customerPayments");
  (*payment)["id"] = number;
  // The record was moved from, so everything below works from the one addRecord returns.
  json recorded = addRecord("customerPayments", std::move(*payment));
  countPast(paymentIdCounter(), number);
  refillNumbers(paymentIdCounter(), "customerPayments");
  Task<Result<void>> saving = saveAll({"customerPayments", "settings"});
  Result<void> saved = co_await saving;
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  // Posted once the payment is kept: a refused payment leaves no entry behind.
  json metadata = {{"source", "customer-payment"}, {"customerId", customer["id"]}, {"paymentId", number}};
  // The entry carries the payment's own date, not the moment of saving, and debits the account the
  // money was received into against 1100. The metadata ties it back to the customer and the
  // payment.
  Task<Result<void>> posting = postJournal(text(recorded, "date"), paymentReference(customer), paymentJournalLines(recorded),
                                   std::move(metadata));
  Result<void> posted = co_await posting;
  // The payment is already saved at this point, so a refused entry goes to the log and the dialog
  // still closes. Leaving the dialog open with an error would invite a second Save, which would
  // record the payment twice.
  if (!posted)
    host::log(host::LogLevel::Error,
              "The journal entry of customer payment " + std::to_string(number) + " was refused: " + posted.error().message);
  closeModal();
  renderAccounts();
}

Task<void> openCustomerReminderModal(std::string id) {
  if (!mayDraftReminders()) co_return;
  const json* found = findCustomer(DB(), id);
  if (!found) co_return;
  json customer = *found;
  // Unlike a missing right or customer, which end silently, missing consent is explained, because
  // the user can act on it in the customer form.
  if (!truthy(customer, "messagingConsent")) {
    co_await messageBox("This customer has not given messaging consent. Record consent in the customer form before "
                        "drafting a reminder.");
    co_return;
  }
  const json& settings = DB()["settings"];
  // The figure is worked out when the dialog opens and written into the suggested text. The user
  // may edit that text, and it is not updated if a payment arrives meanwhile.
  double outstanding = customerAgeing(customer, customerRecords(DB(), customer["id"]), settings, nowIso()).totalOutstanding;
  std::string since = text(customer, "consentAt");
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "customer-reminder-save"}, {"data-id", id}},
      {element("h2", {}, {"Draft account reminder"}),
       paragraph({{"class", "muted small"}},
                 {"Consent recorded " + (since.empty() ? std::string("without date") : shopDateTime(settings, since)) +
                  " · no message will be sent automatically."}),
       labelledField("Draft message", element("textarea", {{"name", "body"}, {"rows", "5"}},
                                              {reminderText(customer, settings, outstanding)})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Save draft")}));
}

Task<void> saveCustomerReminderDraft(Action action) {
  const json* customer = submittedCustomer(action, mayDraftReminders(), "draft reminders");
  if (!customer) co_return;
  std::string id = host::randomUuid();
  // If the host gives no UUID, the current time in milliseconds serves as the id, so a draft is
  // not stored with an empty one.
  if (id.empty()) id = std::to_string(static_cast<long long>(host::nowMs()));
  // reminderDraft tests the consent again on the customer as stored now, so consent withdrawn
  // while the dialog was open still stops the draft. `customer` points into the state and is last
  // used here, before anything is changed or awaited.
  Result<json> draft = reminderDraft(*customer, text(action.form, "body"), {id, nowIso(), session().username});
  if (!draft) {
    showDialogError(draft.error().message);
    co_return;
  }
  addRecord("messageDrafts", std::move(*draft));
  Result<void> saved = co_await save("messageDrafts");
  if (!saved) {
    showDialogError(saved.error().message);
    co_return;
  }
  closeModal();
  renderAccounts();
  co_await messageBox("Reminder draft saved. It was not sent.");
}

void registerCustomerActions() {
  // The names must match the `data-action` values in the markup above. These lambdas capture
  // nothing, and should stay so: a coroutine keeps its parameters alive across an await, but not
  // the captures of the lambda it came from.
  registerAction("customer-open", [](Action action) -> Task<void> {
    customersScreen().customerId = text(action.data, "id");
    // The Credit management page has an Open button too, so the subview is switched; without this
    // the redraw would stay on that page and the chosen customer would not appear.
    accountsScreen().subview = "customers";
    renderAccounts();
    co_return;
  });
  registerAction("customer-back", [](Action) -> Task<void> {
    customersScreen().customerId.clear();
    renderAccounts();
    co_return;
  });
  registerAction("customer-add", [](Action) -> Task<void> { co_await openCustomerModal(""); });
  registerAction("customer-edit", [](Action action) -> Task<void> { co_await openCustomerModal(text(action.data, "id")); });
  // The save handlers are registered directly because they need the whole action, both the typed
  // form and the `data-id`; the ones that open a dialog are passed only the id.
  registerAction("customer-save", saveCustomer);
  registerAction("customer-delete", [](Action action) -> Task<void> { co_await deleteCustomer(text(action.data, "id")); });
  registerAction("customer-payment",
                 [](Action action) -> Task<void> { co_await openCustomerPaymentModal(text(action.data, "id")); });
  registerAction("customer-payment-save", saveCustomerPayment);
  registerAction("customer-reminder",
                 [](Action action) -> Task<void> { co_await openCustomerReminderModal(text(action.data, "id")); });
  registerAction("customer-reminder-save", saveCustomerReminderDraft);
}
