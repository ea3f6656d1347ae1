// contacts/customers.cpp: the customer account computations of
// contacts/customers.h. Amounts are added and compared in whole cents, so a
// pool of payments settles items to the cent and the statement's last
// balance equals the ageing's total.
#include "contacts/customers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "catalogue/products.h"
#include "core/dates.h"
#include "core/money.h"
#include "core/text.h"

namespace {

double fromCents(long long cents) { return static_cast<double>(cents) / 100; }

// A line with no kind counts as a sale; only a line that names another kind, such as "return", is
// left out.
bool isSaleLine(const json& line) {
  std::string kind = text(line, "kind");
  return kind.empty() || kind == "sale";
}
bool isCreditSaleLine(const json& line) { return isSaleLine(line) && text(line, "pay") == "Credit"; }
bool isCreditReturn(const json& line) { return text(line, "kind") == "return" && text(line, "pay") == "Credit"; }

// What a credit return takes off: its refund (VAT and discount included),
// else, for a line stored before refunds were, its line total.
long long returnCents(const json& line) {
  // A stored refund above 0 wins. Otherwise the line total counts without its sign, so a line
  // total of -250 with no refund gives 25000 cents.
  double refund = num(line, "refundTotal");
  return toCents(refund > 0 ? refund : std::fabs(num(line, "lineTotal")));
}

// Notes move 1100 only when settled through it (the default of a customer note).
bool settlesReceivable(const json& note) {
  // A note that names no settlement account counts as settled through 1100; one that names another
  // account never reaches the customer's records.
  std::string account = text(note, "settlementAccount");
  return account.empty() || account == "1100";
}
bool isCreditNote(const json& note) { return text(note, "type") == "CREDIT_NOTE"; }

long long invoiceNumber(const json& line) { return static_cast<long long>(num(line, "invoice")); }

// Files a record under its customer's id as text, in the list the member pointer names. The index
// stores pointers to the records, so the state it was built from must outlive it and stay
// unmodified. A record whose id is null or gives an empty text belongs to no account and is
// skipped.
void addTo(CustomerIndex& index, const json& customerId, const json& record,
           std::vector<const json*> CustomerRecords::*list) {
  if (customerId.is_null()) return;
  std::string key = keyText(customerId);
  if (!key.empty()) (index[key].*list).push_back(&record);
}

// The one place that decides which records count towards a customer. indexCustomerRecords and
// customerRecords both go through it, so they agree on what an account holds. Notes carry the
// customer in partyId and are taken only for customers and only when they settle through 1100.
void gather(const json& state, const std::function<void(const json&, const json&, std::vector<const json*> CustomerRecords::*)>& add) {
  for (const json& line : field(state, "sales"))
    if (line.is_object()) add(field(line, "customerId"), line, &CustomerRecords::sales);
  for (const json& payment : field(state, "customerPayments"))
    if (payment.is_object()) add(field(payment, "customerId"), payment, &CustomerRecords::payments);
  for (const json& note : field(state, "notes"))
    if (note.is_object() && text(note, "partyType") == "customer" && settlesReceivable(note))
      add(field(note, "partyId"), note, &CustomerRecords::notes);
}

std::string dateOrFallback(const json& customer) {
  std::string created = text(customer, "createdAt");
  return created.empty() ? kOpeningDateFallback : created;
}

}  // namespace

// The upper limits are inclusive: day 30 is still in the first bucket, 31 in the second, 90 in the
// third and 91 in the last.
std::string ageBucket(long long days) {
  if (days <= 30) return std::string(AGE_BUCKETS[0]);
  if (days <= 60) return std::string(AGE_BUCKETS[1]);
  if (days <= 90) return std::string(AGE_BUCKETS[2]);
  return std::string(AGE_BUCKETS[3]);
}

// Walks the state once for all customers. Use it when many accounts are needed, as creditFollowUp
// does; customerRecords walks the whole state for each call.
CustomerIndex indexCustomerRecords(const json& state) {
  CustomerIndex index;
  gather(state, [&index](const json& id, const json& record, std::vector<const json*> CustomerRecords::*list) {
    addTo(index, id, record, list);
  });
  return index;
}

CustomerRecords customerRecords(const json& state, const json& customerId) {
  CustomerRecords records;
  std::string wanted = keyText(customerId);
  gather(state, [&](const json& id, const json& record, std::vector<const json*> CustomerRecords::*list) {
    // Ids are compared as keyText writes them, the same text the index uses as its key, and null
    // or empty ids match nobody.
    if (!id.is_null() && !wanted.empty() && keyText(id) == wanted) (records.*list).push_back(&record);
  });
  return records;
}

const CustomerRecords& recordsOf(const CustomerIndex& index, const json& customer) {
  // A customer without records gets this shared empty value, so the function can return a
  // reference in both cases. A reference to a found entry lasts only as long as the index.
  static const CustomerRecords none;
  auto found = index.find(keyText(field(customer, "id")));
  return found == index.end() ? none : found->second;
}

// Collects what the customer was charged, oldest first. Outstanding, days and bucket are left
// empty here and filled in by customerAgeing.
std::vector<OpenItem> customerInvoices(const json& customer, const CustomerRecords& records) {
  std::vector<OpenItem> items;
  double opening = num(customer, "openingBalance");
  // Only an opening balance above half a cent is a debt. A negative one is credit, which
  // customerAgeing adds to its pool instead.
  if (opening > 0.005) items.push_back({OpenItemKind::Opening, "opening", dateOrFallback(customer), roundMoney(opening), 0, 0, ""});
  std::set<std::string> seen;
  // Each line of an invoice carries the whole invoiceTotal, so only the first credit line per
  // invoice counts: three lines of an invoice of 900 give one item of 900, not 2700. The credit
  // test comes first, so other lines do not mark the invoice as seen.
  for (const json* line : records.sales)
    if (isCreditSaleLine(*line) && seen.insert(keyText(field(*line, "invoice"))).second)
      items.push_back({OpenItemKind::Invoice, keyText(field(*line, "invoice")), text(*line, "date"),
                       num(*line, "invoiceTotal"), 0, 0, ""});
  for (const json* note : records.notes)
    if (!isCreditNote(*note))
      items.push_back({OpenItemKind::DebitNote, text(*note, "number"), text(*note, "createdAt"), num(*note, "gross"), 0, 0, ""});
  // This order decides which debt a payment settles first. The dates are compared as text, which
  // follows time while they share one ISO form, and items of the same date keep the order they
  // were added in.
  std::stable_sort(items.begin(), items.end(), [](const OpenItem& a, const OpenItem& b) { return a.date < b.date; });
  return items;
}

// Credits that name an invoice are taken off that invoice first; everything else forms a pool that
// pays the items from the oldest on. With invoices of 100 and 200, a return of 50 on the second
// and a payment of 120, the first is settled, the second falls to 150 and then to 130, and 130 is
// outstanding.
Ageing customerAgeing(const json& customer, const CustomerRecords& records, const json& settings,
                      const std::string& nowIso) {
  std::vector<OpenItem> items = customerInvoices(customer, records);
  std::vector<long long> left;
  // `left` runs parallel to `items`, by index, and holds what each still owes in cents. A negative
  // total counts as 0.
  for (const OpenItem& item : items) left.push_back(std::max(0LL, toCents(item.total)));
  long long pool = 0;
  // Takes `cents` off the first item `names` accepts; what it cannot take joins the pool.
  auto lower = [&](long long cents, auto names) {
    for (std::size_t i = 0; i < items.size() && cents > 0; ++i)
      if (items[i].kind == OpenItemKind::Invoice && names(items[i])) {
        // A credit takes no more than the invoice still owes. A return of 80 against 50 left takes
        // 50, and the other 30 goes to the pool.
        long long taken = std::min(cents, left[i]);
        left[i] -= taken;
        cents -= taken;
        break;
      }
    // A credit whose invoice is not among the items arrives here whole, so it still lowers the
    // customer's debt.
    pool += cents;
  };
  for (const json* line : records.sales)
    if (isCreditReturn(*line)) {
      // A return names the invoice it takes back in returnOf when it has that field, otherwise in
      // invoice.
      std::string returned = keyText(field(*line, line->contains("returnOf") ? "returnOf" : "invoice"));
      lower(returnCents(*line), [&returned](const OpenItem& item) { return item.invoice == returned; });
    }
  for (const json* note : records.notes)
    if (isCreditNote(*note)) {
      // The reference may be the bare invoice number or the form invoiceRef gives it with the
      // shop's settings. An empty reference matches nothing, so such a note goes to the pool.
      std::string reference = trim(text(*note, "originalReference"));
      lower(toCents(num(*note, "gross")), [&](const OpenItem& item) {
        return !reference.empty() &&
               (item.invoice == reference || invoiceRef(settings, std::atoll(item.invoice.c_str())) == reference);
      });
    }
  // Only the amount of a payment is read, not the allocations stored with it: who is settled by
  // what is worked out afresh on each call.
  for (const json* payment : records.payments) pool += std::max(0LL, toCents(num(*payment, "amount")));
  // A negative opening balance joins the pool, so -40 adds 4000 cents. A positive one adds nothing
  // here, being an item already.
  pool += std::max(0LL, -toCents(num(customer, "openingBalance")));

  Ageing ageing;
  long long total = 0;
  std::array<long long, 4> buckets{};
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The items are in date order, so the pool is used up on the oldest first. Settled items get
    // no row, and credit left after the last item is not reported: the total is then 0, never
    // negative.
    long long taken = std::min(pool, left[i]);
    pool -= taken;
    long long owing = left[i] - taken;
    if (owing <= 0) continue;
    OpenItem row = items[i];
    row.outstanding = fromCents(owing);
    // A date in the future or one that cannot be read gives 0 days, which puts the item in the
    // first bucket.
    row.days = std::max(0LL, shopDaysBetween(settings, row.date, nowIso).value_or(0));
    row.bucket = ageBucket(row.days);
    // The search needs no check for a miss, because ageBucket returns only names taken from
    // AGE_BUCKETS.
    auto bucket = std::find(AGE_BUCKETS.begin(), AGE_BUCKETS.end(), row.bucket) - AGE_BUCKETS.begin();
    buckets[static_cast<std::size_t>(bucket)] += owing;
    total += owing;
    ageing.rows.push_back(std::move(row));
  }
  // Buckets and total were summed from the same whole cents, so the four buckets add up to the
  // total.
  for (std::size_t b = 0; b < buckets.size(); ++b) ageing.buckets[b] = fromCents(buckets[b]);
  ageing.totalOutstanding = fromCents(total);
  return ageing;
}

std::vector<StatementRow> customerStatement(const json& customer, const CustomerRecords& records,
                                            const json& settings) {
  std::vector<StatementRow> rows;
  // The balance is left at 0 here, since it can only be worked out once all rows are in their
  // final order.
  auto add = [&rows](std::string date, std::string document, long long debit, long long credit) {
    rows.push_back({std::move(date), std::move(document), fromCents(debit), fromCents(credit), 0});
  };
  std::set<std::string> seen;
  for (const json* line : records.sales) {
    std::string invoice = "#" + invoiceRef(settings, invoiceNumber(*line));
    // As in customerInvoices, an invoice is charged once, by its first credit line, while every
    // credit return line gets a row of its own.
    if (isCreditSaleLine(*line) && seen.insert(keyText(field(*line, "invoice"))).second)
      add(text(*line, "date"), "Invoice " + invoice, toCents(num(*line, "invoiceTotal")), 0);
    else if (isCreditReturn(*line))
      add(text(*line, "date"), "Credit note / return " + invoice, 0, returnCents(*line));
  }
  for (const json* note : records.notes) {
    long long gross = toCents(num(*note, "gross"));
    if (isCreditNote(*note)) add(text(*note, "createdAt"), "Credit note " + text(*note, "number"), 0, gross);
    else add(text(*note, "createdAt"), "Debit note " + text(*note, "number"), gross, 0);
  }
  for (const json* payment : records.payments) add(text(*payment, "date"), "Payment", 0, toCents(num(*payment, "amount")));
  // Rows of the same date keep the order they were added in: sales and returns, then notes, then
  // payments.
  std::stable_sort(rows.begin(), rows.end(), [](const StatementRow& a, const StatementRow& b) { return a.date < b.date; });

  long long opening = toCents(num(customer, "openingBalance"));
  // The opening balance is inserted after the sort, with no date, so that it stays the first row.
  // A negative one is shown as a credit: -40 gives a credit of 40 and a first balance of -40.
  if (opening != 0)
    rows.insert(rows.begin(), {"", "Opening balance", fromCents(std::max(0LL, opening)), fromCents(std::max(0LL, -opening)), 0});
  long long balance = 0;
  // A debit raises the running balance and a credit lowers it. After an invoice of 100 and a
  // payment of 30 the rows show 100 and 70.
  for (StatementRow& row : rows) {
    balance += toCents(row.debit) - toCents(row.credit);
    row.balance = fromCents(balance);
  }
  return rows;
}

// Purchases count every sale, paid at once or on credit, one invoiceTotal per invoice; returns and
// notes are not taken off. Payments are the customerPayments records only, so the difference of
// the two is not what the customer owes.
PurchaseTotals customerPurchaseTotals(const CustomerRecords& records) {
  long long purchases = 0, payments = 0;
  std::set<std::string> seen;
  for (const json* line : records.sales)
    if (isSaleLine(*line) && seen.insert(keyText(field(*line, "invoice"))).second)
      purchases += toCents(num(*line, "invoiceTotal"));
  for (const json* payment : records.payments) payments += toCents(num(*payment, "amount"));
  return {fromCents(purchases), fromCents(payments)};
}

// The oldest debt decides: anything past 90 days gives red, else anything from 31 to 90 days
// amber. Debt of up to 30 days stays green.
BadgeColor contactBadgeColor(const Ageing& ageing) {
  if (ageing.buckets[3] > 0.005) return BadgeColor::Red;
  if (ageing.buckets[2] > 0.005 || ageing.buckets[1] > 0.005) return BadgeColor::Amber;
  return BadgeColor::Green;
}

std::string_view badgeClass(BadgeColor color) {
  switch (color) {
    case BadgeColor::Red: return "badge-red";
    case BadgeColor::Amber: return "badge-amber";
    // Green leaves the switch for the final return, which gives every path a result. The view
    // refers to string literals and so remains valid.
    case BadgeColor::Green: break;
  }
  return "badge-green";
}

bool overCreditLimit(const json& customer, double outstanding) {
  double limit = num(customer, "creditLimit");
  // A limit of 0 means there is none. Owing exactly the limit is not over it: with a limit of 500,
  // 500.00 passes and 500.01 is over.
  return limit > 0 && toCents(outstanding) > toCents(limit);
}

CreditStatus customerCreditStatus(const json& customer, double outstanding, const json& settings) {
  double limit = num(customer, "creditLimit");
  if (limit <= 0) return {"No credit limit configured.", BadgeColor::Green};
  // Available credit stops at 0 and the badge turns red there, so a customer exactly at the limit
  // is already red while overCreditLimit still says no.
  long long available = std::max(0LL, toCents(limit) - toCents(outstanding));
  return {"Credit exposure " + money(outstanding, settings) + " of " + money(limit, settings) + " · Available " +
              money(fromCents(available), settings),
          available < 1 ? BadgeColor::Red : BadgeColor::Green};
}

// --- Payments ----------------------------------------------------------------

std::string receivedIntoDefault(const json& customer) {
  // The method is matched exactly; an empty or unlisted one falls to account 1000.
  std::string method = text(customer, "preferredPaymentMethod");
  if (method == "M-Pesa") return "1010";
  if (method == "Bank") return "1020";
  return "1000";
}

// Shares the payment over the open rows in their order, oldest first, and the shares add up to the
// amount. With rows of 100 and 130, a payment of 150 gives 100 and 50; one of 250 gives 100, 130
// and 20 under kUnallocatedCredit.
json allocatePayment(const Ageing& before, double amount) {
  json allocations = json::array();
  long long remaining = toCents(amount);
  for (const OpenItem& row : before.rows) {
    long long share = std::min(remaining, toCents(row.outstanding));
    if (share <= 0) continue;
    // An invoice is stored by its number, while the opening balance and debit notes keep their
    // text.
    json invoice = row.kind == OpenItemKind::Invoice ? json(std::atoll(row.invoice.c_str())) : json(row.invoice);
    allocations.push_back({{"invoice", invoice}, {"amount", fromCents(share)}});
    remaining -= share;
  }
  if (remaining > 0) allocations.push_back({{"invoice", kUnallocatedCredit}, {"amount", fromCents(remaining)}});
  return allocations;
}

Result<json> customerPaymentFromForm(const json& form, const json& customer, const Ageing& before,
                                     const PaymentIds& ids) {
  std::optional<double> typed = decimalIn(text(form, "amount"));
  // The amount is rounded before it is tested, so 0.004 becomes 0 and is refused. The negated
  // comparison below also refuses a value that is not a number.
  double amount = typed ? roundMoney(*typed) : 0;
  if (!(amount > 0) || amount > kMaxAmount) return Error{"Enter a valid amount.", "amount"};
  std::string day = trim(text(form, "date"));
  // A readable day is stored as midnight UTC; an empty or unreadable one gives the present moment
  // instead.
  std::string date = instantOf(day + "T00:00:00.000Z") ? day + "T00:00:00.000Z" : ids.nowIso;
  std::string account = text(form, "receivedInto");
  // An account outside RECEIVING_ACCOUNTS is not stored; the customer's default takes its place.
  // paymentJournalLines later debits whatever is stored here.
  bool known = std::any_of(RECEIVING_ACCOUNTS.begin(), RECEIVING_ACCOUNTS.end(),
                           [&account](const ReceivingAccount& a) { return account == a.code; });
  // `before` has to be the ageing without this payment, or its amount would already have lowered
  // the rows it is shared over.
  return json{{"id", ids.id},
              {"customerId", field(customer, "id")},
              {"amount", amount},
              {"date", date},
              {"note", trim(text(form, "note"))},
              {"createdBy", ids.createdBy},
              {"receivedInto", known ? account : receivedIntoDefault(customer)},
              {"allocations", allocatePayment(before, amount)},
              {"allocationMethod", "FIFO"}};
}

// Both lines carry the same amount, so the entry balances. The whole payment is credited to 1100,
// including a part no invoice took.
json paymentJournalLines(const json& payment) {
  double amount = num(payment, "amount");
  return json::array({{{"account", text(payment, "receivedInto")}, {"debit", amount}, {"credit", 0}},
                      {{"account", "1100"}, {"debit", 0}, {"credit", amount}}});
}

std::string paymentReference(const json& customer) {
  std::string name = trim(text(customer, "name"));
  return "Payment received from " + (name.empty() ? std::string("customer") : name);
}

// --- The customer form ---------------------------------------------------------

Result<json> customerFromForm(const json& form, const json& existing, const std::string& nowIso) {
  std::string name = trim(text(form, "name"));
  if (name.empty()) return Error{"Enter a customer name.", "name"};
  // An edit starts from a copy of the stored customer, so fields the form does not know survive. A
  // new customer gets its creation moment here but no id.
  json customer = existing.is_object() ? existing : json{{"createdAt", nowIso}};
  customer["name"] = name;
  for (const char* key : {"phone", "email", "taxPin", "address", "paymentTerms", "notes"})
    customer[key] = trim(text(form, key));
  // An amount that is empty or unreadable becomes 0, which for the credit limit means no limit.
  for (const char* key : {"creditLimit", "openingBalance"})
    customer[key] = roundMoney(decimalIn(text(form, key)).value_or(0));
  std::string method = text(form, "preferredPaymentMethod");
  bool known = std::find(PREFERRED_METHODS.begin(), PREFERRED_METHODS.end(), method) != PREFERRED_METHODS.end();
  customer["preferredPaymentMethod"] = known ? method : "";

  bool consent = truthy(form, "messagingConsent");
  bool hadConsent = existing.is_object() && truthy(existing, "messagingConsent");
  customer["messagingConsent"] = consent;
  // Withdrawing consent clears its moment and leaves a marker as the source. The marker is
  // compared letter for letter below, so its spelling must stay the same in both places.
  if (!consent) {
    customer["consentAt"] = "";
    customer["consentSource"] = "REVoked";
    return customer;
  }
  // Consent that simply continues keeps the moment it was first given; consent given anew, or
  // stored without a moment, gets the present one.
  std::string since = hadConsent ? text(existing, "consentAt") : "";
  customer["consentAt"] = since.empty() ? nowIso : since;
  std::string source = existing.is_object() ? text(existing, "consentSource") : "";
  // An earlier source is kept, unless it is empty or the marker left by a withdrawal.
  customer["consentSource"] = source.empty() || source == "REVoked" ? "POS customer form" : source;
  return customer;
}

long long nextRecordNumber(const json& records, const json& settings, const char* counter) {
  // The result is at least 1, not below the counter and above every numeric id in use: a counter
  // of 5 with ids 3 and 9 gives 10. Ids that are not numbers are passed over.
  long long next = std::max(1LL, static_cast<long long>(std::floor(num(settings, counter))));
  if (records.is_array())
    for (const json& record : records)
      if (record.is_object() && record.contains("id") && record["id"].is_number())
        next = std::max(next, static_cast<long long>(std::floor(record["id"].get<double>())) + 1);
  return next;
}

bool holdsId(const json& records, long long id) {
  std::string wanted = std::to_string(id);
  if (!records.is_array()) return false;
  return std::any_of(records.begin(), records.end(),
                     [&wanted](const json& record) { return keyText(field(record, "id")) == wanted; });
}

// --- Reminder drafts --------------------------------------------------------------

std::string reminderText(const json& customer, const json& settings, double outstanding) {
  std::string shop = trim(text(settings, "shopName"));
  return "Hello " + text(customer, "name") + ", this is a statement reminder from " +
         (shop.empty() ? std::string("our business") : shop) + ". Your outstanding balance is " +
         money(outstanding, settings) + ". Please contact us if you need a statement or payment arrangement.";
}

Result<json> reminderDraft(const json& customer, const std::string& body, const DraftIds& ids) {
  // Consent is tested before the text, so without it no draft is made whatever the body says. The
  // name, phone and moment of consent are copied into the draft and do not follow later edits.
  if (!truthy(customer, "messagingConsent")) return Error{"Messaging consent is required."};
  std::string message = trim(body);
  if (message.empty()) return Error{"Enter a message draft.", "body"};
  return json{{"id", ids.id},
              {"customerId", field(customer, "id")},
              {"customerName", text(customer, "name")},
              {"phone", text(customer, "phone")},
              {"type", "ACCOUNT_REMINDER"},
              {"body", message},
              {"status", "DRAFT"},
              {"consentAt", text(customer, "consentAt")},
              {"createdAt", ids.nowIso},
              {"createdBy", ids.createdBy}};
}

// --- Credit follow-up -------------------------------------------------------------

CreditFollowUp creditFollowUp(const json& state, const std::string& nowIso) {
  CreditFollowUp followUp;
  // One index serves all customers, which spares a walk through every sale, payment and note for
  // each of them.
  CustomerIndex index = indexCustomerRecords(state);
  const json& settings = field(state, "settings");
  long long total = 0;
  for (const json& customer : field(state, "customers")) {
    if (!customer.is_object()) continue;
    Ageing ageing = customerAgeing(customer, recordsOf(index, customer), settings, nowIso);
    // A customer who owes nothing is still listed when a credit limit is set; one with neither is
    // left out.
    if (toCents(ageing.totalOutstanding) <= 0 && num(customer, "creditLimit") <= 0) continue;
    bool over = overCreditLimit(customer, ageing.totalOutstanding);
    total += toCents(ageing.totalOutstanding);
    followUp.overLimitCount += over;
    // The row points at the customer inside `state`, which must therefore outlive the result. The
    // ageing is moved away last, after the limit test and the total have read it.
    followUp.rows.push_back({&customer, std::move(ageing), over});
  }
  // The largest debt comes first, and equal debts keep the order of the customers.
  std::stable_sort(followUp.rows.begin(), followUp.rows.end(), [](const CreditRow& a, const CreditRow& b) {
    return a.ageing.totalOutstanding > b.ageing.totalOutstanding;
  });
  followUp.totalOutstanding = fromCents(total);
  return followUp;
}
