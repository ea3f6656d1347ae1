// contacts/suppliers.h: supplier accounts as computations over the shop's
// records, apart from any screen: each supplier's bills and payments,
// what the shop owes aged from the due dates, who may read which supplier's
// ledger, and the records the supplier forms make. Pure (time and ids are
// parameters), so the screens and their tests count alike.
//
// Records (collections `suppliers`, `supplierBills`, `supplierPayments`,
// `supplierAccess`):
//   supplier {id, name, phone, taxPin, notes, status, preferredPaymentMethod}
//   bill     {id, supplierId, billNo, date, dueDate, net, vatAmount, total,
//             invoiceId, poId, grnId, source "PROCUREMENT_MATCHED", status "OPEN"}
//   payment  {id, supplierId, amount, date, note, paymentAccount}
//   access   {username: [supplier id as text, ...]}, read by Procurement Officers
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contacts/customers.h"
#include "core/json.h"
#include "core/result.h"

inline constexpr std::array<std::string_view, 3> SUPPLIER_STATUSES{"ACTIVE", "INACTIVE", "BLOCKED"};
// The status a supplier shows: one of SUPPLIER_STATUSES, else ACTIVE.
std::string supplierStatus(const json& supplier);

// One supplier's bills and payments, gathered once: pointers into the state,
// valid while it is not changed.
struct SupplierRecords {
  std::vector<const json*> bills, payments;
};
// Every supplier's records in one pass, keyed by the supplier id as text.
using SupplierIndex = std::unordered_map<std::string, SupplierRecords>;
SupplierIndex indexSupplierRecords(const json& state);
const SupplierRecords& supplierRecordsOf(const SupplierIndex& index, const json& supplier);

// The supplier's bills, oldest bill date first.
std::vector<const json*> supplierBillsList(const SupplierRecords& records);

// What the shop owes the supplier: the payments as one pool against the
// oldest bills first; each bill still owing more than 0.005 is a row
// ("{billNo}" else "Bill #{id}", dated its due date, else its bill date),
// aged in whole shop days from that date to `nowIso`. Worked in cents.
Ageing supplierAgeing(const SupplierRecords& records, const json& settings, const std::string& nowIso);

// Whether `username` with `role` may read the supplier's ledger: every role
// but Procurement Officer may; an officer only the suppliers the access map
// lists for it.
bool supplierAssigned(const json& access, const std::string& username, const std::string& role,
                      const json& supplierId);

// The book a payment to the supplier is preselected from: M-Pesa 1010,
// Bank 1020, Cash 1000, none 1010.
std::string paidFromDefault(const json& supplier);
// The books a supplier is paid from, in the dialog's order.
inline constexpr std::array<ReceivingAccount, 4> PAID_FROM_ACCOUNTS{
    {{"1010", "M-Pesa wallet"}, {"1020", "Bank account"}, {"1030", "Petty cash"}, {"1000", "Cash on hand"}}};

// The supplier the form describes, over `existing` (null when adding, with
// `id`): texts trimmed, a status outside the three stored as ACTIVE, a
// preferred method of "", "M-Pesa", "Bank" or "Cash". Refused with "Enter a
// supplier name." for an empty name.
Result<json> supplierFromForm(const json& form, const json& existing, long long id);

// The payment the "Record supplier payment" form describes: an amount in
// cents above 0 (else "Enter a valid amount."), the chosen day at UTC
// midnight (else `nowIso`), the chosen book (else the preselection).
Result<json> supplierPaymentFromForm(const json& form, const json& supplier, long long id, const std::string& nowIso);
// Dr 2200 Accounts payable, Cr the book paid from.
json supplierPaymentJournalLines(const json& payment);
// "Payment to {name}" ("supplier" when it has none).
std::string supplierPaymentReference(const json& supplier);

// The access map the "Supplier ledger access" form describes: for each
// officer, the suppliers ticked (form members "access:{username}:{id}");
// an officer with nothing ticked is left out.
json supplierAccessFromForm(const json& form, const std::vector<std::string>& officers, const json& suppliers);

// The supplier's purchase orders awaiting a supplier invoice: with an
// ACCEPTED goods received note holding a line accepted above 0, and no
// supplier invoice posted to accounting for the order.
std::vector<const json*> captureEligibleOrders(const json& procurement, const json& supplierId);
