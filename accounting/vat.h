// accounting/vat.h: the shop's VAT position for a range of its own days,
// read from the sale lines, the supplier bills and the notes (never the
// journal), yet agreeing with it: output VAT is the VAT contained in what
// was charged, less what returns refunded, moved by customer notes' tax as
// their entries move 2100; input VAT is the bills' VAT moved by supplier
// notes' tax as their entries move 1150. So the net payable is the change in
// 2100 − 1150 over the range. Pure: the VAT subview draws it.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

struct VatRange {
  std::string from, to;  // shop days "yyyy-mm-dd"; From counted, To not
};
// The month of the shop day `day`: its first day and the first day of the
// next month.
VatRange monthRangeStr(std::string_view day);

struct VatSummary {
  double taxableSales = 0, zeroRatedSales = 0, exemptSales = 0;  // line totals before the invoice discount
  double salesVat = 0;        // the VAT the sales charged
  double returnsVat = 0;      // the VAT refunded by returns (0 or more)
  double customerNotesVat = 0;  // debit notes' tax less credit notes' tax, to customers
  double outputVat = 0;       // salesVat − returnsVat + customerNotesVat
  double creditNotes = 0;     // returns' line totals, as a positive amount
  double grossSales = 0;      // taxable + zero-rated + exempt + salesVat
  long long invoiceCount = 0;
  double billsVat = 0, supplierNotesVat = 0;  // supplierNotesVat: debit notes' tax less credit notes'
  double inputVat = 0;        // billsVat + supplierNotesVat
  double purchasesNet = 0;
  long long billCount = 0;
  double netVatPayable = 0;   // outputVat − inputVat
};
// The position over the sale lines, bills and notes of `state` whose shop
// day lies in `range`. A sale line counts only when its `kind` is "sale"; one
// without a numeric `lineTax` is taxed at the settings' `taxRate`;
// zero-rated and exempt lines carry no VAT; any other category is standard.
// A return line ("return") adds its line total to creditNotes and takes its
// `refundVat` off output VAT. Bills count by their `date`, notes by their
// `createdAt`. One pass over each list; amounts rounded to cents.
VatSummary computeVatSummary(const json& state, const VatRange& range);
