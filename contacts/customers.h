// contacts/customers.h: customer accounts as computations over the shop's
// records, apart from any screen: open items, ageing, statement, purchase
// totals, the credit exposure, a payment's first-in-first-out allocation
// and posting, and the records the customer forms make. Pure (time and ids
// are parameters), so the Customers screen, the till and the shop server's
// checkout all count what a customer owes the same way.
//
// What a customer owes moves with account 1100: credit sales (debit), credit
// returns and customer credit notes settled through 1100 (credit), debit
// notes settled through 1100 (debit), payments (credit); the opening balance
// comes on top. The ageing is worked from totals every time (payments as one
// pool against the oldest items first); stored allocations never drive it.
//
// Records (collections `customers`, `customerPayments`, `messageDrafts`):
//   customer  {id, name, phone, email, taxPin, address, notes, creditLimit,
//              paymentTerms, preferredPaymentMethod, openingBalance,
//              messagingConsent, consentAt, consentSource, createdAt}
//   payment   {id, customerId, amount, date, note, createdBy, receivedInto,
//              allocations [{invoice, amount}], allocationMethod "FIFO"}
//   draft     {id, customerId, customerName, phone, type "ACCOUNT_REMINDER",
//              body, status "DRAFT", consentAt, createdAt, createdBy}
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"

inline constexpr std::array<std::string_view, 4> AGE_BUCKETS{"0-30", "31-60", "61-90", "90+"};
// Where the opening balance of a customer without `createdAt` is dated.
inline constexpr const char* kOpeningDateFallback = "2000-01-01T00:00:00.000Z";
inline constexpr const char* kUnallocatedCredit = "UNALLOCATED_CREDIT";

// The bucket of an age in whole days (below 0 counts as 0).
std::string ageBucket(long long days);

// One customer's records, gathered once: pointers into the state, valid
// while it is not changed.
struct CustomerRecords {
  std::vector<const json*> sales;     // sale and return lines carrying the customer's id
  std::vector<const json*> payments;  // customerPayments
  std::vector<const json*> notes;     // customer credit and debit notes settled through 1100
};
// Every customer's records in one pass over the sales, payments and notes,
// keyed by the customer id as text: a list of 5,000 customers is drawn from
// one index, never one scan each.
using CustomerIndex = std::unordered_map<std::string, CustomerRecords>;
CustomerIndex indexCustomerRecords(const json& state);
// The records of one customer (one pass; for a single account or the till).
CustomerRecords customerRecords(const json& state, const json& customerId);
// The records in `index` of `customer`; none when it has none.
const CustomerRecords& recordsOf(const CustomerIndex& index, const json& customer);

enum class OpenItemKind { Opening, Invoice, DebitNote };

struct OpenItem {
  OpenItemKind kind = OpenItemKind::Invoice;
  std::string invoice;  // "opening", the invoice number, or the debit note's number
  std::string date;
  double total = 0;
  // Set by the ageing:
  double outstanding = 0;
  long long days = 0;
  std::string bucket;
};

// The customer's open items, oldest first: the opening balance above 0.005
// (dated `createdAt`, else kOpeningDateFallback), one item per credit-sale
// invoice (its first line's date and invoiceTotal) and one per debit note.
// Nothing is deducted here.
std::vector<OpenItem> customerInvoices(const json& customer, const CustomerRecords& records);

struct Ageing {
  std::vector<OpenItem> rows;  // items still owing more than 0.005, oldest first
  std::array<double, 4> buckets{};  // in the order of AGE_BUCKETS
  double totalOutstanding = 0;
};
// A credit return lowers the item it returns (`returnOf`) by its refundTotal
// (else its absolute line total), a credit note the item its reference names;
// what finds no item joins the pool of payments (with a negative opening
// balance), which settles the oldest items first. Ages are whole shop days up
// to `nowIso`, never below 0. Worked in cents.
Ageing customerAgeing(const json& customer, const CustomerRecords& records, const json& settings,
                      const std::string& nowIso);

struct StatementRow {
  std::string date;  // empty for the opening balance
  std::string document;
  double debit = 0, credit = 0, balance = 0;
};
// Opening balance first (a positive one a debit), then by date: credit-sale
// invoices and debit notes as debits; credit returns (the same amount the
// ageing takes), credit notes and payments as credits; balance running.
std::vector<StatementRow> customerStatement(const json& customer, const CustomerRecords& records,
                                            const json& settings);

struct PurchaseTotals {
  double purchases = 0, payments = 0;
};
// Purchases: the invoiceTotal of each invoice the customer bought on, by any
// method; payments: what the customer paid.
PurchaseTotals customerPurchaseTotals(const CustomerRecords& records);

enum class BadgeColor { Green, Amber, Red };
// Red with more than 0.005 in "90+", amber in "61-90" or "31-60", else green.
BadgeColor contactBadgeColor(const Ageing& ageing);
// The class name a view gives the colour.
std::string_view badgeClass(BadgeColor color);

// Over the limit: a limit is set and the outstanding exceeds it by a cent.
bool overCreditLimit(const json& customer, double outstanding);

struct CreditStatus {
  std::string text;
  BadgeColor color = BadgeColor::Green;
};
// "Credit exposure {outstanding} of {limit} · Available {available}", red
// when less than a cent is available; "No credit limit configured." without one.
CreditStatus customerCreditStatus(const json& customer, double outstanding, const json& settings);

// --- Payments ----------------------------------------------------------------

// The accounts a payment may be received into, in the dialog's order.
struct ReceivingAccount {
  const char* code;
  const char* name;
};
inline constexpr std::array<ReceivingAccount, 4> RECEIVING_ACCOUNTS{{{"1000", "Cash on hand"},
                                                                     {"1010", "M-Pesa wallet"},
                                                                     {"1020", "Bank account"},
                                                                     {"1030", "Petty cash"}}};
// The preselected account: 1010 for a customer preferring M-Pesa, 1020 for
// Bank, else 1000.
std::string receivedIntoDefault(const json& customer);

// `amount` spread over the ageing rows oldest first, each share in cents;
// what is left above 0.005 goes to kUnallocatedCredit.
json allocatePayment(const Ageing& before, double amount);

struct PaymentIds {
  long long id = 0;
  std::string nowIso, createdBy;
};
// The payment the "Record customer payment" form describes: the amount in
// cents above 0 (else "Enter a valid amount."), the chosen day at UTC
// midnight (else the moment of saving), the receiving account (else the
// preselection), allocated against `before`.
Result<json> customerPaymentFromForm(const json& form, const json& customer, const Ageing& before,
                                     const PaymentIds& ids);
// The journal lines of a payment: Dr its receivedInto, Cr 1100.
json paymentJournalLines(const json& payment);
// "Payment received from {name}" ("customer" when it has none).
std::string paymentReference(const json& customer);

// --- The customer form ---------------------------------------------------------

inline constexpr std::array<std::string_view, 4> PREFERRED_METHODS{"Cash", "M-Pesa", "Bank", "Credit"};

// The customer the form describes, over `existing` (null when adding): texts
// trimmed, limit and opening balance numbers (0 when empty or invalid),
// consent kept from its first recording, "REVoked" when not given. Refused
// with "Enter a customer name." for an empty name.
Result<json> customerFromForm(const json& form, const json& existing, const std::string& nowIso);

// The number a device without a block gives a new customer or payment: the
// settings' `counter` (1 when unset), past every whole-number id `records`
// hold.
long long nextRecordNumber(const json& records, const json& settings, const char* counter);
// Whether a record of `records` has the id `id`.
bool holdsId(const json& records, long long id);

// --- Reminder drafts --------------------------------------------------------------

// The message a reminder starts from.
std::string reminderText(const json& customer, const json& settings, double outstanding);
struct DraftIds {
  std::string id, nowIso, createdBy;
};
// The draft to store; refused without consent ("Messaging consent is
// required.") or without text ("Enter a message draft.").
Result<json> reminderDraft(const json& customer, const std::string& body, const DraftIds& ids);

// --- Credit follow-up -------------------------------------------------------------

struct CreditRow {
  const json* customer = nullptr;
  Ageing ageing;
  bool overLimit = false;
};
struct CreditFollowUp {
  std::vector<CreditRow> rows;  // owing more than 0.005 or with a limit; largest outstanding first
  double totalOutstanding = 0;
  int overLimitCount = 0;
};
CreditFollowUp creditFollowUp(const json& state, const std::string& nowIso);
