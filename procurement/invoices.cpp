// procurement/invoices.cpp: see invoices.h. Quantities and prices read from
// a form or a stored invoice count from 0; amounts are rounded to cents as
// they are made, and the match compares with the allowances the shop was
// promised (0.0001 of a unit, one cent of the total).
#include "procurement/invoices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "accounting/accounts.h"
#include "catalogue/products.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// Takes a supplier invoice from accepted goods to a journal entry without changing any shop state:
// inputs are const and results are returned for the caller to store. Accepted GRN lines give the
// quantities received, openToInvoice subtracts what posted invoices already used, and the
// remainder limits both the form and the three-way match. An invoice made from the form waits as
// PENDING_MATCH; runThreeWayMatch judges it, and postMatchedInvoiceAccounting builds the entry,
// the posted invoice and the bill. Posting does not run the match again, so the caller must have a
// MATCHED outcome first. Products are joined by the text of their ids throughout.
constexpr double kQuantityAllowance = 0.0001;
constexpr double kTotalAllowance = 0.01;
// The floor for exchange rates: an entered or stored rate of 0 or -2 becomes 0.000001, so a rate
// is always positive.
constexpr double kMinimumRate = 0.000001;

double nonNegative(const json& record, std::string_view key) { return std::max(0.0, num(record, key)); }

// An empty id matches nothing, not even another empty one; otherwise every record lacking a poId
// would seem to belong to an order lacking an id.
bool sameId(const json& a, const json& b) {
  std::string key = keyText(a);
  return !key.empty() && key == keyText(b);
}

// The order's line for the product; null when it has none.
const json* orderLineOf(const json& order, const json& productId) {
  // The first line for the product wins. The returned pointer leads into `order`, so it is valid
  // only as long as that object is unchanged.
  for (const json& line : field(order, "items"))
    if (sameId(field(line, "productId"), productId)) return &line;
  return nullptr;
}

// Σ qty × unit price × rate over the lines: the base-currency net before discount.
double baseLineNet(const json& items, double rate) {
  double net = 0;
  // Left unrounded on purpose of use: the match compares it within an allowance, and posting
  // rounds once after taking off the discount.
  for (const json& line : items) net += num(line, "qty") * num(line, "unitPrice") * rate;
  return net;
}

std::string twoDecimals(double value) {
  char written[32];
  std::snprintf(written, sizeof written, "%.2f", value);
  return written;
}

std::string matchedReason() { return "PO, accepted GRN, prices, quantities, tax, and total matched"; }

}  // namespace

// Adds up the accepted quantities over all ACCEPTED GRNs of the order: 6 on one and 4 on another
// give 10. GRNs in any other status count for nothing, and negative quantities count as 0.
AcceptedLines acceptedGrnLinesForPO(const json& grns, const json& poId) {
  AcceptedLines accepted;
  if (!grns.is_array()) return accepted;
  for (const json& grn : grns) {
    if (!sameId(field(grn, "poId"), poId) || text(grn, "status") != "ACCEPTED") continue;
    for (const json& line : field(grn, "items")) {
      AcceptedLine& product = accepted[keyText(field(line, "productId"))];
      product.qty += nonNegative(line, "acceptedQty");
      // Keeps the first cost above zero: lines costing 0, 120 and 130 leave 120.
      if (product.unitCost == 0) product.unitCost = nonNegative(line, "unitCost");
    }
  }
  return accepted;
}

bool invoicePosted(const json& invoice) { return truthy(invoice, "accountingPosted"); }

// Only posted invoices use up quantity, so drafts may overlap until one is posted. With 10
// accepted and 4 posted, 6 stay open; a further posted 8 gives 0, not -2.
OpenQuantities openToInvoice(const AcceptedLines& accepted, const json& invoices, const json& poId,
                             const std::string& invoiceId) {
  OpenQuantities open;
  for (const auto& [product, line] : accepted) open[product] = line.qty;
  if (invoices.is_array())
    for (const json& invoice : invoices) {
      if (!sameId(field(invoice, "poId"), poId) || !invoicePosted(invoice)) continue;
      // Leaves out the invoice being examined, so that its own quantities are not held against it;
      // an empty `invoiceId` leaves out none.
      if (!invoiceId.empty() && keyText(field(invoice, "id")) == invoiceId) continue;
      for (const json& line : field(invoice, "items")) {
        // Uses find, not operator[], so an invoiced product that was never accepted does not gain
        // an entry.
        auto product = open.find(keyText(field(line, "productId")));
        if (product != open.end()) product->second = std::max(0.0, product->second - nonNegative(line, "qty"));
      }
    }
  return open;
}

// The first key holding a number, or text that decimalIn accepts, decides: with no fxRate and an
// exchangeRate of 129.5 the result is 129.5. An fxRate of 0 still counts as given and yields the
// floor, not the second key. Without either, the rate is 1.
double invoiceRate(const json& invoice) {
  for (const char* key : {"fxRate", "exchangeRate"}) {
    const json& rate = field(invoice, key);
    if (rate.is_number() || (rate.is_string() && decimalIn(rate.get<std::string>())))
      return std::max(kMinimumRate, num(invoice, key));
  }
  return 1;
}

// Rounds in the invoice's currency first and converts the rounded total. For 3 × 10.50 with tax
// 5.04, discount 1.54 and rate 130, foreignNet is 31.50, foreignTotal 35.00, total 4550.00, tax
// 655.20 and discount 200.20. A discount larger than net plus tax gives a total of 0.
InvoiceAmounts invoiceAmounts(const json& items, double tax, double discount, double rate) {
  InvoiceAmounts amounts;
  double net = 0;
  for (const json& line : items) net += num(line, "qty") * num(line, "unitPrice");
  amounts.foreignNet = roundMoney(net);
  amounts.foreignTotal = roundMoney(std::max(0.0, net + tax - discount));
  amounts.total = roundMoney(amounts.foreignTotal * rate);
  amounts.tax = roundMoney(tax * rate);
  amounts.discount = roundMoney(discount * rate);
  return amounts;
}

double priceTolerance(const json& settings) {
  const json& stored = field(settings, "purchasePriceTolerance");
  // A stored 0 is kept and means no tolerance, a negative number becomes 0, and a value that is
  // not a number, text included, gives the default.
  return stored.is_number() ? std::max(0.0, stored.get<double>()) : kDefaultPriceTolerance;
}

Result<json> supplierInvoiceFromForm(const json& form, const json& order, const OpenQuantities& open,
                                     const json& invoices, const json& settings, const DocumentStamp& stamp) {
  std::string supplierNumber = trim(text(form, "supplierInvoiceNo"));
  if (supplierNumber.empty()) return Error{"Enter the supplier invoice number.", "supplierInvoiceNo"};
  // The number must be unique within the order, whatever the other invoice's status; case and
  // outer blanks are ignored, so " inv-7" clashes with "INV-7".
  if (invoices.is_array())
    for (const json& invoice : invoices)
      if (sameId(field(invoice, "poId"), field(order, "id")) &&
          lowerCased(trim(text(invoice, "supplierInvoiceNo"))) == lowerCased(supplierNumber))
        return Error{"This supplier invoice number already exists for this PO.", "supplierInvoiceNo"};

  json items = json::array();
  const json& lines = field(order, "items");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Form fields are tied to order lines by position ("qty-0", "price-0"), so the form must have
    // been drawn from this order with its lines in the same sequence.
    std::string n = std::to_string(i);
    auto openQty = open.find(keyText(field(lines[i], "productId")));
    // Caps the entry without an error: 8 entered with 6 open gives 6. A product with nothing
    // accepted has 0 open, and its line is skipped.
    double qty = std::min(openQty == open.end() ? 0.0 : openQty->second, nonNegative(form, "qty-" + n));
    if (!(qty > 0)) continue;
    items.push_back({{"productId", field(lines[i], "productId")},
                     {"name", text(lines[i], "name")},
                     {"qty", qty},
                     {"unitPrice", nonNegative(form, "price-" + n)}});
  }
  if (items.empty()) return Error{"No accepted GRN quantities were entered."};

  double tax = nonNegative(form, "tax"), discount = nonNegative(form, "discount");
  double rate = trim(text(form, "fxRate")).empty() ? 1 : std::max(kMinimumRate, num(form, "fxRate"));
  std::string currency = text(form, "currency");
  if (std::find(INVOICE_CURRENCIES.begin(), INVOICE_CURRENCIES.end(), currency) == INVOICE_CURRENCIES.end())
    currency = "KSh";
  InvoiceAmounts amounts = invoiceAmounts(items, tax, discount, rate);
  std::string date = dayAtMidnight(text(form, "date"), stamp.now);
  // The `foreign` fields are in the invoice's currency, while total, tax and discount are in the
  // base currency. The match and the posting read the latter, so the two sets must not be swapped.
  return json{{"id", stamp.id},
              {"poId", field(order, "id")},
              {"supplierId", field(order, "supplierId")},
              {"supplierInvoiceNo", supplierNumber},
              {"date", date},
              {"dueDate", dayAtMidnight(text(form, "dueDate"), date)},
              {"currency", currency},
              {"baseCurrency", cur(settings)},
              {"fxRate", rate},
              {"foreignNet", amounts.foreignNet},
              {"foreignTax", roundMoney(tax)},
              {"foreignDiscount", roundMoney(discount)},
              {"foreignTotal", amounts.foreignTotal},
              {"total", amounts.total},
              {"tax", amounts.tax},
              {"discount", amounts.discount},
              {"items", std::move(items)},
              {"status", "PENDING_MATCH"},
              {"matchStatus", "PENDING_MATCH"},
              {"matchReason", ""},
              {"createdBy", stamp.username},
              {"createdAt", stamp.now}};
}

MatchOutcome runThreeWayMatch(const json& invoice, const json* order, const OpenQuantities& open,
                              double tolerancePercent) {
  // Reasons are collected, not returned at the first, so the user sees every variance together.
  // With no order, the supplier reason and one "not on PO" per line result.
  std::vector<std::string> reasons;
  if (!order || !sameId(field(*order, "supplierId"), field(invoice, "supplierId")))
    reasons.push_back("Supplier does not match PO");
  double rate = invoiceRate(invoice), tolerance = std::max(0.0, tolerancePercent);
  const json& items = field(invoice, "items");
  for (const json& line : items) {
    std::string name = text(line, "name");
    const json* ordered = order ? orderLineOf(*order, field(line, "productId")) : nullptr;
    if (!ordered) {
      reasons.push_back(name + ": not on PO");
      continue;
    }
    double qty = num(line, "qty");
    if (qty > num(*ordered, "qty") + kQuantityAllowance) reasons.push_back(name + ": invoice quantity exceeds PO quantity");
    auto openQty = open.find(keyText(field(line, "productId")));
    if (qty > (openQty == open.end() ? 0.0 : openQty->second) + kQuantityAllowance)
      reasons.push_back(name + ": invoice quantity exceeds accepted GRN quantity");
    // The line's price is converted before it is compared with the order's cost: 0.80 at rate 130
    // is 104, which against 100 is 4% off, inside a tolerance of 5 and outside one of 3. A cost of
    // 0 skips the check, which also avoids dividing by zero.
    double cost = num(*ordered, "unitCost");
    // The tiny allowance keeps a price exactly at the tolerance inside it.
    if (cost > 0 && std::fabs(num(line, "unitPrice") * rate - cost) / cost > tolerance / 100 + 1e-9)
      reasons.push_back(name + ": price variance exceeds " + twoDecimals(tolerance) + "%");
  }
  // Recomputes the total from the lines, whose prices need the rate, and from tax and discount,
  // which are already in base currency: 4095.00 + 655.20 - 200.20 = 4550.00.
  double expected = baseLineNet(items, rate) + num(invoice, "tax") - num(invoice, "discount");
  if (std::fabs(expected - num(invoice, "total")) > kTotalAllowance + 1e-9)
    reasons.push_back("Invoice total does not equal its line calculation");

  if (reasons.empty()) return {"MATCHED", matchedReason()};
  std::string joined;
  for (const std::string& reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
  return {"VARIANCE", joined};
}

Result<InvoicePosting> postMatchedInvoiceAccounting(const json& invoice, const json& order, const json& grns,
                                                    const PostingStamp& stamp) {
  // Picks the order's latest accepted GRN by comparing dates as text; on equal dates the earlier
  // one in the list stays. With none, grnId is null.
  const json* linked = nullptr;
  if (grns.is_array())
    for (const json& grn : grns)
      if (sameId(field(grn, "poId"), field(order, "id")) && text(grn, "status") == "ACCEPTED" &&
          (!linked || text(grn, "date") > text(*linked, "date")))
        linked = &grn;
  json grnId = linked ? field(*linked, "id") : json();

  double net = roundMoney(baseLineNet(field(invoice, "items"), invoiceRate(invoice)) - num(invoice, "discount"));
  double tax = roundMoney(num(invoice, "tax"));
  double total = field(invoice, "total").is_null() ? roundMoney(net + tax) : roundMoney(num(invoice, "total"));
  // Debits of net and tax face a credit of the total: net 3894.80 after discount plus tax 655.20
  // balances 4550.00. The tax line is left out when tax rounds to zero.
  json lines = json::array({{{"account", "2210"}, {"debit", std::max(0.0, net)}, {"credit", 0}}});
  if (tax > 0.005) lines.push_back({{"account", "1150"}, {"debit", tax}, {"credit", 0}});
  lines.push_back({{"account", "2200"}, {"debit", 0}, {"credit", total}});

  std::string date = text(invoice, "date").empty() ? stamp.now : text(invoice, "date");
  std::string ref = text(invoice, "number") + " matched supplier invoice";
  json metadata = {{"procurement", true},         {"invoiceId", field(invoice, "id")},
                   {"poNumber", text(order, "number")}, {"grnId", grnId},
                   {"event", kMatchedEvent}};
  auto entry = journalEntry(date, ref, lines, metadata, stamp.entryId);
  // Returns before the posted copy is made, so an entry that journalEntry refuses never leads to
  // an invoice marked as posted.
  if (!entry) return Error{"Matched supplier invoice could not post a balanced journal."};

  json posted = invoice;
  // This flag is what invoicePosted reads; once the copy is stored, openToInvoice subtracts its
  // quantities.
  posted["accountingPosted"] = true;
  posted["accountingPostedAt"] = stamp.now;
  posted["accountingRef"] = ref;
  posted["matchedGrnId"] = grnId;
  posted["status"] = "MATCHED";
  std::string billNo = text(invoice, "supplierInvoiceNo").empty() ? text(invoice, "number")
                                                                   : text(invoice, "supplierInvoiceNo");
  json bill = {{"supplierId", field(invoice, "supplierId")},
               {"billNo", billNo},
               {"date", date},
               {"dueDate", text(invoice, "dueDate").empty() ? date : text(invoice, "dueDate")},
               {"net", net},
               {"vatAmount", tax},
               {"total", total},
               {"invoiceId", field(invoice, "id")},
               {"poId", field(invoice, "poId")},
               {"grnId", grnId},
               {"source", "PROCUREMENT_MATCHED"},
               {"status", "OPEN"}};
  // The three parts share the invoice id and GRN id and describe one posting, so they need to be
  // stored together.
  return InvoicePosting{std::move(*entry), std::move(posted), std::move(bill)};
}
