// contacts/suppliers.cpp: see suppliers.h.
#include "contacts/suppliers.h"

#include <algorithm>

#include "catalogue/products.h"
#include "core/dates.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// Turns the stored supplier bills and payments into what the shop owes, and turns form input into
// records, without saving anything. A screen first builds the index with indexSupplierRecords,
// picks one supplier's records from it, and passes them to supplierAgeing, which sorts the bills
// and spends the payments on them. The form functions either return a complete record or an error
// naming the field at fault. Ids are compared as text throughout, and the returned pointers lead
// into the caller's JSON, so that JSON must outlive them unchanged.
double fromCents(long long cents) { return static_cast<double>(cents) / 100; }

}  // namespace

std::string supplierStatus(const json& supplier) {
  // The match is exact, including case. The argument may be a stored supplier or a submitted form,
  // since both carry the text under "status"; supplierFromForm relies on this.
  std::string status = text(supplier, "status");
  return std::find(SUPPLIER_STATUSES.begin(), SUPPLIER_STATUSES.end(), status) != SUPPLIER_STATUSES.end() ? status
                                                                                                          : "ACTIVE";
}

SupplierIndex indexSupplierRecords(const json& state) {
  // Gathering both collections once lets a list of suppliers look each one up, instead of scanning
  // every bill and payment again per supplier. Entries that are not objects are skipped.
  SupplierIndex index;
  for (const json& bill : field(state, "supplierBills"))
    if (bill.is_object()) index[keyText(field(bill, "supplierId"))].bills.push_back(&bill);
  for (const json& payment : field(state, "supplierPayments"))
    if (payment.is_object()) index[keyText(field(payment, "supplierId"))].payments.push_back(&payment);
  return index;
}

const SupplierRecords& supplierRecordsOf(const SupplierIndex& index, const json& supplier) {
  // A supplier with no bills or payments has no index entry, so a shared empty record is returned
  // by reference. Otherwise the reference points into the index and lasts only as long as it does.
  static const SupplierRecords none;
  auto found = index.find(keyText(field(supplier, "id")));
  return found == index.end() ? none : found->second;
}

std::vector<const json*> supplierBillsList(const SupplierRecords& records) {
  std::vector<const json*> bills = records.bills;
  // A bill whose date cannot be read counts as instant 0, and bills with equal dates keep their
  // stored order, so payments are always spread the same way.
  std::stable_sort(bills.begin(), bills.end(), [](const json* a, const json* b) {
    return instantOf(text(*a, "date")).value_or(0) < instantOf(text(*b, "date")).value_or(0);
  });
  return bills;
}

// Example: payments of 120.00 against bills of 100.00 and then 50.00. The first bill takes 10000
// cents and is left out; the second takes the remaining 2000, leaving a row with total 50.00 and
// outstanding 30.00. Payments beyond all the bills do not appear in the result.
Ageing supplierAgeing(const SupplierRecords& records, const json& settings, const std::string& nowIso) {
  long long pool = 0;
  for (const json* payment : records.payments) pool += std::max(0LL, toCents(num(*payment, "amount")));
  Ageing ageing;
  long long total = 0;
  std::array<long long, 4> buckets{};
  for (const json* bill : supplierBillsList(records)) {
    long long left = std::max(0LL, toCents(num(*bill, "total")));
    long long taken = std::min(pool, left);
    pool -= taken;
    long long owing = left - taken;
    if (owing <= 0) continue;
    OpenItem row;
    std::string billNo = trim(text(*bill, "billNo"));
    row.invoice = billNo.empty() ? "Bill #" + keyText(field(*bill, "id")) : billNo;
    // Bills are paid off by bill date but aged by due date; the bill date stands in when there is
    // no due date.
    row.date = text(*bill, "dueDate").empty() ? text(*bill, "date") : text(*bill, "dueDate");
    row.total = fromCents(left);
    row.outstanding = fromCents(owing);
    // A bill not yet due would give negative days, so it counts as 0, as does one whose date
    // cannot be read.
    row.days = std::max(0LL, shopDaysBetween(settings, row.date, nowIso).value_or(0));
    row.bucket = ageBucket(row.days);
    // The position in AGE_BUCKETS is also the index into the sums, so ageBucket must return one of
    // those labels.
    auto bucket = std::find(AGE_BUCKETS.begin(), AGE_BUCKETS.end(), row.bucket) - AGE_BUCKETS.begin();
    buckets[static_cast<std::size_t>(bucket)] += owing;
    total += owing;
    ageing.rows.push_back(std::move(row));
  }
  for (std::size_t b = 0; b < buckets.size(); ++b) ageing.buckets[b] = fromCents(buckets[b]);
  ageing.totalOutstanding = fromCents(total);
  return ageing;
}

bool supplierAssigned(const json& access, const std::string& username, const std::string& role,
                      const json& supplierId) {
  if (role != "Procurement Officer") return true;
  const json& assigned = field(access, username);
  std::string id = keyText(supplierId);
  // An officer with no entry in the map, or an empty one, has nothing to match and may read no
  // ledger.
  return std::any_of(assigned.begin(), assigned.end(), [&id](const json& entry) { return keyText(entry) == id; });
}

std::string paidFromDefault(const json& supplier) {
  std::string method = text(supplier, "preferredPaymentMethod");
  if (method == "Bank") return "1020";
  if (method == "Cash") return "1000";
  return "1010";
}

Result<json> supplierFromForm(const json& form, const json& existing, long long id) {
  std::string name = trim(text(form, "name"));
  if (name.empty()) return Error{"Enter a supplier name.", "name"};
  // Editing starts from a copy of the stored supplier, so its id and members the form does not
  // show survive; `id` is used only when adding.
  json supplier = existing.is_object() ? existing : json{{"id", id}};
  supplier["name"] = name;
  for (const char* member : {"phone", "taxPin", "notes"}) supplier[member] = trim(text(form, member));
  supplier["status"] = supplierStatus(form);
  std::string method = text(form, "preferredPaymentMethod");
  bool known = method == "M-Pesa" || method == "Bank" || method == "Cash";
  supplier["preferredPaymentMethod"] = known ? method : "";
  return supplier;
}

Result<json> supplierPaymentFromForm(const json& form, const json& supplier, long long id, const std::string& nowIso) {
  std::optional<double> typed = decimalIn(text(form, "amount"));
  double amount = typed ? roundMoney(*typed) : 0;
  // Rounding comes first, so a typed amount that rounds to 0 is refused. The negated comparison
  // also refuses a value that is not a number.
  if (!(amount > 0) || amount > kMaxAmount) return Error{"Enter a valid amount.", "amount"};
  std::string day = trim(text(form, "date"));
  std::string date = instantOf(day + "T00:00:00.000Z") ? day + "T00:00:00.000Z" : nowIso;
  std::string account = text(form, "paymentAccount");
  bool known = std::any_of(PAID_FROM_ACCOUNTS.begin(), PAID_FROM_ACCOUNTS.end(),
                           [&account](const ReceivingAccount& a) { return account == a.code; });
  return json{{"id", id},
              {"supplierId", field(supplier, "id")},
              {"amount", amount},
              {"date", date},
              {"note", trim(text(form, "note"))},
              {"paymentAccount", known ? account : paidFromDefault(supplier)}};
}

json supplierPaymentJournalLines(const json& payment) {
  double amount = num(payment, "amount");
  // Debit and credit carry the same amount, so the entry balances: 250 paid from 1010 debits 2200
  // by 250 and credits 1010 by 250.
  return json::array({{{"account", "2200"}, {"debit", amount}, {"credit", 0}},
                      {{"account", text(payment, "paymentAccount")}, {"debit", 0}, {"credit", amount}}});
}

std::string supplierPaymentReference(const json& supplier) {
  std::string name = trim(text(supplier, "name"));
  return "Payment to " + (name.empty() ? std::string("supplier") : name);
}

json supplierAccessFromForm(const json& form, const std::vector<std::string>& officers, const json& suppliers) {
  json access = json::object();
  for (const std::string& officer : officers) {
    json assigned = json::array();
    for (const json& supplier : suppliers) {
      std::string id = keyText(field(supplier, "id"));
      // The member name must match the checkbox name built in openSupplierAccessModal. Going
      // through the known officers and suppliers ignores any other form member.
      if (!id.empty() && truthy(form, "access:" + officer + ":" + id)) assigned.push_back(id);
    }
    if (!assigned.empty()) access[officer] = std::move(assigned);
  }
  return access;
}

std::vector<const json*> captureEligibleOrders(const json& procurement, const json& supplierId) {
  std::string supplier = keyText(supplierId);
  std::vector<const json*> orders;
  for (const json& order : field(procurement, "purchaseOrders")) {
    if (!order.is_object() || keyText(field(order, "supplierId")) != supplier) continue;
    std::string id = keyText(field(order, "id"));
    const json& grns = field(procurement, "grns");
    // One accepted note with one line above 0 is enough, so a partly delivered order already
    // qualifies.
    bool accepted = std::any_of(grns.begin(), grns.end(), [&id](const json& grn) {
      const json& items = field(grn, "items");
      return keyText(field(grn, "poId")) == id && text(grn, "status") == "ACCEPTED" &&
             std::any_of(items.begin(), items.end(), [](const json& line) { return num(line, "acceptedQty") > 0; });
    });
    const json& invoices = field(procurement, "invoices");
    // An invoice that exists but is not posted does not take the order off the list.
    bool invoiced = std::any_of(invoices.begin(), invoices.end(), [&id](const json& invoice) {
      return keyText(field(invoice, "poId")) == id && truthy(invoice, "accountingPosted");
    });
    if (accepted && !invoiced) orders.push_back(&order);
  }
  return orders;
}
