// selling/sales_history.h: sale lines gathered into invoices (never stored,
// built on demand from `sales`): the Sales screen's groups and the plain
// invoice summaries the owner's figures and the notes read; the units already returned of each
// invoice's products, and each invoice's refund status. Pure: the Sales
// screen, the return dialog and the shop server's return command read the
// same figures. Returns are recorded by recordReturn (sale_recording.h).
// Group once and index returns once: a large shop has 50,000 sale lines.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

struct InvoiceGroup {
  long long invoice = 0;
  std::string serialNo, date, pay, cashier;
  double amountTendered = 0, changeDue = 0;
  json buyerPin = nullptr, customerId = nullptr, branchId = nullptr;
  // Older lines without invoice totals: subtotal is the lines' sum, tax at
  // the shop's present rate.
  // `tax` is the VAT charged (net of the discount), as the sale posted it.
  double subtotal = 0, tax = 0, total = 0, discount = 0;
  double standardSales = 0, zeroRatedSales = 0, exemptSales = 0;
  std::vector<std::size_t> lines;  // positions in `sales`, in collection order
};

// Every invoice of `sales` (lines of kind "sale" or none), newest invoice
// number first; facts from each invoice's first line.
std::vector<InvoiceGroup> invoiceGroups(const json& sales, const json& settings);

// An invoice as the owner's figures count it: facts from its first line;
// `total` is that line's `invoiceTotal`, else (older lines that carry none)
// the sum of its lines' totals, with no VAT added on top.
struct InvoiceSummary {
  long long invoice = 0;
  std::string date, pay;
  double total = 0, tax = 0;  // tax: the first line's `invoiceTax`
  json customerId = nullptr;
  std::vector<const json*> lines;  // into `sales`, in collection order; valid while it is unchanged
};
using SaleLineFilter = std::function<bool(const json& line)>;
// One summary per invoice number among the lines of kind "sale" or none
// (returns stay out) that `accepts` takes (every one when none is given), in
// the order each invoice first appears. One pass over the lines.
std::vector<InvoiceSummary> saleInvoiceMap(const json& sales, const SaleLineFilter& accepts = nullptr);

// Units returned per (invoice, product key), from the return lines.
using ReturnIndex = std::map<std::pair<long long, std::string>, long long>;
ReturnIndex indexReturns(const json& sales);

// The units of `productId` already returned from `invoice`.
long long returnedQtyForLine(const ReturnIndex& returns, long long invoice, const json& productId);

// "paid" when nothing came back, "refunded" when every product came back in
// full, else "partial".
std::string invoiceStatus(const InvoiceGroup& group, const json& sales, const ReturnIndex& returns);

// The first instant (ISO UTC) of the shop's day `days` − 1 days before the
// day of `nowMs`: the start of the last `days` local days.
std::string lastDaysStart(const json& settings, double nowMs, int days);
