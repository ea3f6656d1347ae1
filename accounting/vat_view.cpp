// accounting/vat_view.cpp: see vat_view.h.
#include "accounting/vat_view.h"

#include <string>

#include "core/actions.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/money.h"
#include "core/view_parts.h"

namespace {

// Draws the VAT position for a range of shop days as a set of cards and handles the form that
// changes the range. renderVatDashboard resolves the range through vatRangeOf, gets the totals
// from computeVatSummary, and lays them out as output, input and net figures. The form's handlers
// store both days in the accounts screen and redraw, so the range lasts between draws until it is
// cleared.
std::string plural(long long count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The amount is passed as Html so that it can be wrapped in a strong element together with the
// label when the row is a result.
Html row(const std::string& label, const Html& amount, bool bold = false) {
  Html value = bold ? element("strong", {}, {amount}) : amount;
  return element("tr", {}, {cell(bold ? element("strong", {}, {label}) : Html(label)), cell(value, "amount")});
}

Html figuresTable(std::vector<Html> rows) {
  return element("table", {{"class", "report-table"}}, {element("tbody", {}, rows)});
}

// A shop day as typed into a date field, else nothing.
bool isDay(const std::string& day) {
  // The length is tested first, which keeps the two index reads in bounds. The shape alone would
  // accept letters, so the text must also parse as an instant.
  return day.size() == 10 && day[4] == '-' && day[7] == '-' && instantOf(day + "T00:00:00.000Z").has_value();
}

}  // namespace

VatRange vatRangeOf(const json& settings, const AccountsScreen& screen) {
  // Half a range is ignored: both days must be present or the current month is used.
  if (!screen.vatFrom.empty() && !screen.vatTo.empty()) return {screen.vatFrom, screen.vatTo};
  return monthRangeStr(shopDay(settings, nowIso()));
}

std::vector<TitledCard> renderVatDashboard(const json& state, const AccountsScreen& screen) {
  const json& settings = field(state, "settings");
  // Resolved once, so that the form, the card titles and the figures all speak of the same days
  // even if midnight passes during the draw.
  const VatRange range = vatRangeOf(settings, screen);
  const VatSummary vat = computeVatSummary(state, range);
  auto amount = [&settings](double value) { return money(value, settings); };
  const std::string period = " — " + range.from + " to " + range.to;

  // The field names "from" and "to" are the keys the vat-apply handler reads. The second button
  // has type "button" so that it does not submit the form.
  Html rangeCard = element(
      "form", {{"class", "card row"}, {"data-action", "vat-apply"}},
      {labelledField("From", input({{"type", "date"}, {"name", "from"}, {"value", range.from}})),
       labelledField("To (exclusive)", input({{"type", "date"}, {"name", "to"}, {"value", range.to}})),
       button({{"type", "submit"}, {"class", "primary"}}, {"Apply"}),
       button({{"type", "button"}, {"data-action", "vat-this-month"}}, {"This month"})});

  std::vector<Html> output = {row("Gross sales", amount(vat.grossSales)),
                              row("Taxable sales (standard-rated)", amount(vat.taxableSales)),
                              row("Zero-rated sales", amount(vat.zeroRatedSales)),
                              row("Exempt sales", amount(vat.exemptSales))};
  // Returns and notes move 2100 in the journal, so they move output VAT here.
  double adjustment = vat.customerNotesVat - vat.returnsVat;
  // Tested in whole cents so a rounding remainder does not produce a row of zero. Notes of 8
  // against returns of 8 also cancel out and leave the row away.
  if (toCents(adjustment) != 0)
    output.push_back(row("VAT on returns and customer notes", amount(roundMoney(adjustment))));
  output.push_back(row("Output VAT", amount(vat.outputVat), true));
  // Placed after the total because it shows the returns' line totals, not VAT, and is no part of
  // the output VAT above it.
  output.push_back(row("Credit notes (returns, this period)", "(" + amount(vat.creditNotes) + ")"));

  std::vector<Html> input = {row("Purchases (net)", amount(vat.purchasesNet))};
  if (toCents(vat.supplierNotesVat) != 0)
    input.push_back(row("VAT on supplier notes", amount(vat.supplierNotesVat)));
  input.push_back(row("Input VAT", amount(vat.inputVat), true));

  // Only a figure below zero brings the refund explanation; zero is treated like an amount due.
  const bool refund = vat.netVatPayable < 0;
  Html net = card({div({{"class", refund ? "vat-net status-good" : "vat-net status-bad"}},
                       {element("strong", {}, {amount(vat.netVatPayable)})}),
                   muted("Output VAT minus input VAT."),
                   refund ? muted("A negative figure means you have excess input VAT (a potential refund/carry-forward) "
                                  "rather than an amount due.")
                          : Html()});

  return {{"VAT range", rangeCard},
          {"Output VAT (sales)" + period,
           card({figuresTable(output), muted(plural(vat.invoiceCount, "invoice") + " in this period.")})},
          {"Input VAT (purchases)" + period,
           card({figuresTable(input),
                 muted("From " + plural(vat.billCount, "supplier bill") + " recorded in Contacts → Suppliers.")})},
          {"Net VAT payable", net},
          {"Note", card({muted("Note: this is your internal record, not a KRA filing. Once eTIMS submission is wired "
                               "up, this is where we'll add reconciliation against what was actually accepted by "
                               "KRA.")})}};
}

void registerVatActions() {
  registerAction("vat-apply", [](Action action) -> Task<void> {
    std::string from = text(action.form, "from"), to = text(action.form, "to");
    // isDay comes first, since comparing the texts is only meaningful once both have the fixed
    // date form. Equal days are refused because To is exclusive: a single day needs the following
    // day as To.
    if (!isDay(from) || !isDay(to) || from >= to) {
      co_await messageBox("Choose a From date before the To date.");
      co_return;
    }
    // Both days are written only after the checks, so a refused form leaves the earlier range in
    // place.
    accountsScreen().vatFrom = from;
    accountsScreen().vatTo = to;
    renderAccounts();
  });
  registerAction("vat-this-month", [](Action) -> Task<void> {
    // With both days empty vatRangeOf falls back to the current month, which then follows the
    // clock and is not fixed to today's month.
    accountsScreen().vatFrom.clear();
    accountsScreen().vatTo.clear();
    renderAccounts();
    co_return;
  });
}
