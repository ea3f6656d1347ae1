// procurement/invoices.h: supplier invoices against accepted goods, as
// computations shared by the page and the shop server: what an order has
// accepted and what of it is still open to invoice, the invoice the capture
// form makes, the three-way match of invoice, order and accepted goods, and
// the posting of a matched invoice with its supplier bill. Pure. Only the
// server matches and posts (POST /api/procurement/invoices/{id}/match), so
// that two devices matching one invoice post it once.
//
// Invoice (list `invoices` of the procurement object):
//   {id, number "PINV-0001", poId, supplierId, supplierInvoiceNo, date, dueDate,
//    currency, baseCurrency, fxRate, foreignNet, foreignTax, foreignDiscount,
//    foreignTotal, total, tax, discount, items [{productId, name, qty, unitPrice}],
//    status, matchStatus, matchReason, createdBy, createdAt}
// and once posted: accountingPosted, accountingPostedAt, accountingRef,
// matchedGrnId. Unit prices are in the invoice currency; total, tax and
// discount in the shop's. Imported drafts may lack items, supplierId and
// fxRate (they carry exchangeRate).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "core/result.h"
#include "procurement/procurement.h"

inline constexpr std::array<std::string_view, 6> INVOICE_CURRENCIES{"KSh", "USD", "EUR", "GBP", "UGX", "TZS"};
inline constexpr double kDefaultPriceTolerance = 2;  // percent, when the shop never set one
inline constexpr const char* kMatchedEvent = "SUPPLIER_INVOICE_MATCHED";

// What an order has accepted of one product, over its ACCEPTED notes: the
// summed accepted quantity and the first non-zero line unit cost.
struct AcceptedLine {
  double qty = 0;
  double unitCost = 0;
};
// Keyed by the product id as keyText writes it.
using AcceptedLines = std::unordered_map<std::string, AcceptedLine>;
AcceptedLines acceptedGrnLinesForPO(const json& grns, const json& poId);

// Whether the invoice was posted to accounting.
bool invoicePosted(const json& invoice);

// Per product, what of the accepted quantity no other posted invoice of the
// order (an invoice of `invoices` with the order's `poId` whose id is not
// `invoiceId`) has invoiced yet; never below 0. Accepted goods are invoiced
// once.
using OpenQuantities = std::unordered_map<std::string, double>;
OpenQuantities openToInvoice(const AcceptedLines& accepted, const json& invoices, const json& poId,
                             const std::string& invoiceId);

// The rate of an invoice: fxRate, else exchangeRate (an imported draft),
// else 1; never below 0.000001.
double invoiceRate(const json& invoice);

// An invoice's amounts from its lines and what was entered in its currency.
struct InvoiceAmounts {
  double foreignNet = 0;    // Σ qty × unit price
  double foreignTotal = 0;  // max(0, net + tax − discount)
  double total = 0, tax = 0, discount = 0;  // × rate, in the shop's currency
};
InvoiceAmounts invoiceAmounts(const json& items, double tax, double discount, double rate);

// The shop's price tolerance in percent: `purchasePriceTolerance`, else 2.
double priceTolerance(const json& settings);

// The invoice the capture form describes for `order` (members
// supplierInvoiceNo, date, dueDate, currency, fxRate, tax, discount and per
// order line i qty-i and price-i), its lines held to what is open; without a
// number (given once it is valid). Refused with the sentence the dialog shows.
Result<json> supplierInvoiceFromForm(const json& form, const json& order, const OpenQuantities& open,
                                     const json& invoices, const json& settings, const DocumentStamp& stamp);

// The three-way match of `invoice` against `order` (null: none on record)
// and the quantities open to invoice: MATCHED or VARIANCE, with the reasons
// joined by "; " (or the matched sentence).
struct MatchOutcome {
  std::string status;
  std::string reason;
};
MatchOutcome runThreeWayMatch(const json& invoice, const json* order, const OpenQuantities& open,
                              double tolerancePercent);

// What posting a matched invoice writes: the journal entry, the invoice as
// posted, and its supplier bill (without its id, drawn by the caller).
struct InvoicePosting {
  json entry, invoice, bill;
};
struct PostingStamp {
  std::string now, entryId;
};
// Posts `invoice` (matched) of `order`, linked to the order's ACCEPTED note
// with the latest date among `grns`. Refused with "Matched supplier invoice
// could not post a balanced journal." when the entry would not balance.
Result<InvoicePosting> postMatchedInvoiceAccounting(const json& invoice, const json& order, const json& grns,
                                                    const PostingStamp& stamp);
