// accounting/vat.cpp: see vat.h.
#include "accounting/vat.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "core/dates.h"
#include "core/money.h"

namespace {

// Adds in whole cents, so fifty thousand lines add up without drift.
struct Cents {
  long long value = 0;
  void add(double amount) { value += toCents(amount); }
  // Converts back to currency units only when read, so the running sum itself stays an integer.
  double amount() const { return static_cast<double>(value) / 100; }
};

}  // namespace

// Reads only the leading "yyyy-mm" and rolls December into the next year: "2024-12-15" gives
// "2024-12-01" to "2025-01-01". Unreadable text or a month outside 1 to 12 gives two empty
// strings, a range that holds no day.
VatRange monthRangeStr(std::string_view day) {
  int year = 1970, month = 1;
  if (std::sscanf(std::string(day.substr(0, 7)).c_str(), "%d-%d", &year, &month) != 2 || month < 1 || month > 12)
    return {};
  char from[16], to[16];
  std::snprintf(from, sizeof from, "%04d-%02d-01", year, month);
  std::snprintf(to, sizeof to, "%04d-%02d-01", month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1);
  return {from, to};
}

VatSummary computeVatSummary(const json& state, const VatRange& range) {
  const json& settings = field(state, "settings");
  const double rate = num(settings, "taxRate");
  auto inRange = [&](const json& record, const char* key) {
    std::string day = shopDay(settings, text(record, key));
    // Comparing text works because "yyyy-mm-dd" has a fixed width and sorts in date order.
    return day >= range.from && day < range.to;
  };

  Cents taxable, zeroRated, exempt, salesVat, returnsVat, returns;
  // A set, because an invoice with three lines in the range must count once.
  std::unordered_set<std::string> invoices;
  for (const json& line : field(state, "sales")) {
    std::string kind = text(line, "kind");
    if ((kind != "sale" && kind != "return") || !inRange(line, "date")) continue;
    double total = num(line, "lineTotal");
    if (kind == "return") {
      // The absolute value makes the result the same whether a return is stored as a negative or a
      // positive amount.
      returns.add(std::fabs(total));
      returnsVat.add(std::fabs(num(line, "refundVat")));
      continue;
    }
    invoices.insert(text(line, "invoice"));
    std::string category = text(line, "vatCategory");
    if (category == "zero-rated") {
      zeroRated.add(total);
    } else if (category == "exempt") {
      exempt.add(total);
    } else {
      taxable.add(total);
      const json& tax = field(line, "lineTax");
      // A stored tax wins, so a later change of rate does not alter it. Otherwise VAT is added on
      // top of the line total: 1000 at a rate of 16 gives 160.
      salesVat.add(tax.is_number() ? tax.get<double>() : roundMoney(total * rate / 100));
    }
  }

  Cents billsVat, purchases;
  long long bills = 0;
  for (const json& bill : field(state, "supplierBills")) {
    if (!inRange(bill, "date")) continue;
    billsVat.add(num(bill, "vatAmount"));
    purchases.add(num(bill, "net"));
    ++bills;
  }

  // A debit note raises what is owed on its side, a credit note lowers it.
  Cents customerNotes, supplierNotes;
  for (const json& note : field(state, "notes")) {
    if (!inRange(note, "createdAt")) continue;
    // Any type other than a debit note counts as a credit, so a credit note with tax 16 adds -16
    // to its side.
    double tax = num(note, "tax") * (text(note, "type") == "DEBIT_NOTE" ? 1 : -1);
    (text(note, "partyType") == "supplier" ? supplierNotes : customerNotes).add(tax);
  }

  VatSummary summary;
  summary.taxableSales = taxable.amount();
  summary.zeroRatedSales = zeroRated.amount();
  summary.exemptSales = exempt.amount();
  summary.salesVat = salesVat.amount();
  summary.returnsVat = returnsVat.amount();
  summary.customerNotesVat = customerNotes.amount();
  // For example, 160 charged, 16 refunded and -8 from notes leave 136. With input VAT of 100 the
  // net payable below becomes 36.
  summary.outputVat = roundMoney(summary.salesVat - summary.returnsVat + summary.customerNotesVat);
  summary.creditNotes = returns.amount();
  summary.grossSales = roundMoney(summary.taxableSales + summary.zeroRatedSales + summary.exemptSales + summary.salesVat);
  summary.invoiceCount = static_cast<long long>(invoices.size());
  summary.billsVat = billsVat.amount();
  summary.supplierNotesVat = supplierNotes.amount();
  summary.inputVat = roundMoney(summary.billsVat + summary.supplierNotesVat);
  summary.purchasesNet = purchases.amount();
  summary.billCount = bills;
  summary.netVatPayable = roundMoney(summary.outputVat - summary.inputVat);
  return summary;
}
