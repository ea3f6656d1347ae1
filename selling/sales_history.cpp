// selling/sales_history.cpp: invoice groups, the return index and the
// refund status (see sales_history.h). Amounts of older lines are rounded
// to cents as they are made here.
#include "selling/sales_history.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "catalogue/products.h"
#include "core/dates.h"
#include "core/money.h"

namespace {

// Turns the flat list of sale and return lines into per-invoice figures, in passes that each read
// `sales` and change nothing. isSaleLine decides which lines count as sales, and both
// invoiceGroups and saleInvoiceMap go through it, so return lines reach only indexReturns. Callers
// build a ReturnIndex once and hand it to invoiceStatus together with a group, whose `lines` are
// positions in the very `sales` array it was built from.
bool isSaleLine(const json& line) {
  return line.is_object() && (!line.contains("kind") || text(line, "kind") == "sale" || line["kind"].is_null());
}

long long invoiceOf(const json& line) { return static_cast<long long>(num(line, "invoice")); }

InvoiceGroup groupFrom(const json& first) {
  InvoiceGroup group;
  group.invoice = invoiceOf(first);
  group.serialNo = text(first, "serialNo");
  group.date = text(first, "date");
  group.pay = text(first, "pay");
  group.cashier = text(first, "cashier");
  group.amountTendered = num(first, "amountTendered");
  group.changeDue = num(first, "changeDue");
  // value() throws on a json that is not an object; isSaleLine has already ruled that out for the
  // lines that come here.
  group.buyerPin = first.value("buyerPin", json());
  group.customerId = first.value("customerId", json());
  group.branchId = first.value("branchId", json());
  return group;
}

// Needs at least one position in group.lines, since the first line is read without a check;
// invoiceGroups pushes one for each group it makes. Sums run in whole cents, so many small amounts
// add up without binary fractions creeping in.
void addTotals(InvoiceGroup& group, const json& sales, const json& settings) {
  long long standard = 0, zeroRated = 0, exempt = 0;
  for (std::size_t position : group.lines) {
    const json& line = sales[position];
    long long cents = toCents(num(line, "lineTotal"));
    std::string category = text(line, "vatCategory");
    // A line with no category, or an unknown one, counts as standard-rated.
    if (category == "zero-rated") zeroRated += cents;
    else if (category == "exempt") exempt += cents;
    else standard += cents;
  }
  group.standardSales = static_cast<double>(standard) / 100;
  group.zeroRatedSales = static_cast<double>(zeroRated) / 100;
  group.exemptSales = static_cast<double>(exempt) / 100;
  const json& first = sales[group.lines.front()];
  // The sale's own figures win over the lines' sum, which knows nothing of an invoice discount.
  if (first.contains("invoiceTotal") && first["invoiceTotal"].is_number()) {
    group.subtotal = num(first, "invoiceSubtotal");
    group.tax = num(first, "invoiceTax");
    group.total = num(first, "invoiceTotal");
    group.discount = num(first, "invoiceDiscount");
    return;
  }
  group.subtotal = static_cast<double>(standard + zeroRated + exempt) / 100;
  // Lines summing to 1,000.00 at a taxRate of 16 give tax 160.00 and total 1,160.00; discount
  // stays 0.
  group.tax = roundMoney(group.subtotal * num(settings, "taxRate") / 100);
  group.total = roundMoney(group.subtotal + group.tax);
}

}  // namespace

std::vector<InvoiceGroup> invoiceGroups(const json& sales, const json& settings) {
  std::vector<InvoiceGroup> groups;
  if (!sales.is_array()) return groups;
  std::map<long long, std::size_t> byInvoice;
  for (std::size_t position = 0; position < sales.size(); ++position) {
    const json& line = sales[position];
    if (!isSaleLine(line)) continue;
    // groups.size() is the place the group is about to take, so the push_back must follow at once.
    // Invoices 1001, 1002, 1001 get places 0, 1, 0. A place is kept rather than a pointer, because
    // the vector moves its elements as it grows.
    auto [found, added] = byInvoice.try_emplace(invoiceOf(line), groups.size());
    if (added) groups.push_back(groupFrom(line));
    groups[found->second].lines.push_back(position);
  }
  for (InvoiceGroup& group : groups) addTotals(group, sales, settings);
  // Sorting makes the places in byInvoice stale, so nothing may look a group up through it from
  // here on.
  std::sort(groups.begin(), groups.end(),
            [](const InvoiceGroup& a, const InvoiceGroup& b) { return a.invoice > b.invoice; });
  return groups;
}

std::vector<InvoiceSummary> saleInvoiceMap(const json& sales, const SaleLineFilter& accepts) {
  std::vector<InvoiceSummary> summaries;
  if (!sales.is_array()) return summaries;
  std::unordered_map<long long, std::size_t> byInvoice;
  for (const json& line : sales) {
    // The filter runs before grouping, so the "first line" of an invoice is the first one
    // accepted. A filter that takes part of an invoice still yields its full `invoiceTotal`; only
    // the fallback sum is limited to the accepted lines.
    if (!isSaleLine(line) || (accepts && !accepts(line))) continue;
    auto [found, added] = byInvoice.try_emplace(invoiceOf(line), summaries.size());
    if (added) {
      InvoiceSummary summary;
      summary.invoice = invoiceOf(line);
      summary.date = text(line, "date");
      summary.pay = text(line, "pay");
      summary.tax = num(line, "invoiceTax");
      summary.customerId = line.value("customerId", json());
      summaries.push_back(std::move(summary));
    }
    summaries[found->second].lines.push_back(&line);
  }
  for (InvoiceSummary& summary : summaries) {
    const json& first = *summary.lines.front();
    if (first.contains("invoiceTotal") && first["invoiceTotal"].is_number()) {
      summary.total = num(first, "invoiceTotal");
      continue;
    }
    long long cents = 0;
    for (const json* line : summary.lines) cents += toCents(num(*line, "lineTotal"));
    summary.total = static_cast<double>(cents) / 100;
  }
  return summaries;
}

// Return lines hold a negative qty, so absolute values are added up: returns of -2 and -1 of one
// product give 3. The key takes `returnOf`, the invoice returned against.
ReturnIndex indexReturns(const json& sales) {
  ReturnIndex returns;
  if (!sales.is_array()) return returns;
  for (const json& line : sales)
    if (line.is_object() && text(line, "kind") == "return")
      returns[{static_cast<long long>(num(line, "returnOf")), keyText(line.value("productId", json()))}] +=
          std::llabs(static_cast<long long>(num(line, "qty")));
  return returns;
}

long long returnedQtyForLine(const ReturnIndex& returns, long long invoice, const json& productId) {
  auto found = returns.find({invoice, keyText(productId)});
  return found == returns.end() ? 0 : found->second;
}

std::string invoiceStatus(const InvoiceGroup& group, const json& sales, const ReturnIndex& returns) {
  // A product sold on two lines of one invoice is returned against both.
  std::map<std::string, std::pair<json, long long>> sold;
  for (std::size_t position : group.lines) {
    const json& line = sales[position];
    auto& entry = sold[keyText(line.value("productId", json()))];
    entry.first = line.value("productId", json());
    entry.second += static_cast<long long>(num(line, "qty"));
  }
  bool any = false, all = true;
  for (const auto& [key, entry] : sold) {
    // Quantities are compared per product, not per line: 2 and 3 sold on two lines make 5, so 3
    // returned is "partial" and 5 is "refunded".
    long long returned = returnedQtyForLine(returns, group.invoice, entry.first);
    any = any || returned > 0;
    all = all && returned >= entry.second;
  }
  if (!any) return "paid";
  return all ? "refunded" : "partial";
}

std::string lastDaysStart(const json& settings, double nowMs, int days) {
  constexpr double dayMs = 86'400'000;
  double offsetMs = shopUtcOffsetMinutes(settings) * 60'000.0;
  // Shifted to local time, the floor gives a local day number, and the offset is taken off again
  // at the end. With an offset of 180 minutes, 22:00 UTC on 11 January 1970 is already local day
  // 11; for 7 days the result is the start of day 5, 21:00 UTC on 5 January.
  double localDay = std::floor((nowMs + offsetMs) / dayMs);
  return isoTimestamp((localDay - (days - 1)) * dayMs - offsetMs);
}
