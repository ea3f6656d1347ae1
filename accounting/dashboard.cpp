// accounting/dashboard.cpp: the owner's figures of dashboard.h. Sums are
// added in cents (toCents) and turned back into amounts once, so fifty
// thousand lines add up without binary fractions creeping in.
#include "accounting/dashboard.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <unordered_map>

#include "accounting/cashbooks.h"
#include "accounting/expenses.h"
#include "accounting/journal.h"
#include "catalogue/products.h"
#include "contacts/customers.h"
#include "contacts/suppliers.h"
#include "core/dates.h"
#include "core/money.h"
#include "core/text.h"

namespace {

constexpr double kDayMs = 86'400'000;

// The one step from cents back to an amount, applied after a sum is complete: 12345 becomes
// 123.45.
double amountOf(long long cents) { return static_cast<double>(cents) / 100; }

// The five largest above 0.005, largest first; equal ones keep list order.
std::vector<Debtor> largestFive(std::vector<Debtor> all) {
  // Tested in cents, so a remainder of 0.004 is dropped as zero, and so is a negative balance.
  std::erase_if(all, [](const Debtor& debtor) { return toCents(debtor.outstanding) <= 0; });
  // Comparing cents makes amounts that differ by less than a cent equal, and the stable sort then
  // leaves them in the order of the contact list.
  std::stable_sort(all.begin(), all.end(),
                   [](const Debtor& a, const Debtor& b) { return toCents(a.outstanding) > toCents(b.outstanding); });
  if (all.size() > 5) all.resize(5);
  return all;
}

// An account missing from the table reads as 0 instead of failing.
double balanceOf(const BalanceTable& balances, std::string_view code) {
  auto found = balances.find(std::string(code));
  return found == balances.end() ? 0 : accountBalance(code, found->second);
}

// `today` must come from shopDay as well, so that both sides are local days in the same format and
// not raw timestamps.
bool isToday(const json& settings, const InvoiceSummary& invoice, const std::string& today) {
  return shopDay(settings, invoice.date) == today;
}

// Whether the record's status (`fallback` when absent), upper-cased, is one of `settled`.
bool statusIn(const json& record, const char* fallback, std::initializer_list<std::string_view> settled) {
  // An empty status counts as absent. The values in `settled` must be in capitals, because the
  // status is raised to capitals before the search: "approved" matches "APPROVED".
  std::string status = text(record, "status");
  if (status.empty()) status = fallback;
  std::transform(status.begin(), status.end(), status.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::find(settled.begin(), settled.end(), status) != settled.end();
}

// Anything but an array counts as 0, so a collection that is absent or malformed adds no
// exceptions.
template <class Counts>
std::size_t countOf(const json& list, Counts counts) {
  if (!list.is_array()) return 0;
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), counts));
}

// The pointers lead into the state's product list and last only as long as it is unchanged. Of two
// products with the same id the first is kept. Look up with keyText too, since the keys are built
// with it.
std::unordered_map<std::string, const json*> productsById(const json& products) {
  std::unordered_map<std::string, const json*> byId;
  if (!products.is_array()) return byId;
  for (const json& product : products)
    if (product.is_object()) byId.try_emplace(keyText(product.value("id", json())), &product);
  return byId;
}

std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word; }

}  // namespace

// Totals and lists are built from the same pass but cover different sets: the totals take in every
// contact, the lists only the largest five. Six customers owing 10 each give a total of 60 beside
// a list adding up to 50.
ContactDebts contactDebts(const json& state, const std::string& nowIso) {
  const json& settings = field(state, "settings");
  ContactDebts debts;
  std::vector<Debtor> customers, suppliers;
  long long customerCents = 0, supplierCents = 0;
  // Built once before the loop, so each customer's records are looked up instead of searching all
  // records again per customer.
  CustomerIndex customerIndex = indexCustomerRecords(state);
  for (const json& customer : field(state, "customers")) {
    if (!customer.is_object()) continue;
    double outstanding = customerAgeing(customer, recordsOf(customerIndex, customer), settings, nowIso).totalOutstanding;
    customerCents += toCents(outstanding);
    customers.push_back({text(customer, "name"), outstanding});
  }
  // Same scheme as for customers: one index, cents added per supplier, and the cut to five only
  // after the total is complete.
  SupplierIndex supplierIndex = indexSupplierRecords(state);
  for (const json& supplier : field(state, "suppliers")) {
    if (!supplier.is_object()) continue;
    double outstanding = supplierAgeing(supplierRecordsOf(supplierIndex, supplier), settings, nowIso).totalOutstanding;
    supplierCents += toCents(outstanding);
    suppliers.push_back({text(supplier, "name"), outstanding});
  }
  debts.customersTotal = amountOf(customerCents);
  debts.suppliersTotal = amountOf(supplierCents);
  debts.customers = largestFive(std::move(customers));
  debts.suppliers = largestFive(std::move(suppliers));
  return debts;
}

// Takes every status other than Ok, in catalogue order. The pointers lead into the state, so the
// result must not be kept past a change to the products.
std::vector<const json*> lowStockProducts(const json& state) {
  std::vector<const json*> low;
  for (const json& product : field(state, "products"))
    if (product.is_object() && stockStatus(product) != StockStatus::Ok) low.push_back(&product);
  return low;
}

DashboardFigures dashboardFigures(const json& state, const std::string& nowIso) {
  const json& settings = field(state, "settings");
  std::string today = shopDay(settings, nowIso), month = monthKey(settings, nowIso);
  DashboardFigures figures;

  // The seven local days, six days ago first: shop zones keep no daylight
  // saving, so a day back is always 24 hours back.
  double now = instantOf(nowIso).value_or(0);
  // Leads from a local day to its bar, so the invoice loop finds the bar by lookup and an invoice
  // from any other day simply finds none.
  std::unordered_map<std::string, std::size_t> trendDay;
  for (std::size_t i = 0; i < figures.trend.size(); ++i) {
    TrendBar& bar = figures.trend[i];
    // Index 0 goes back six days, index 2 four days, and index 6 is today.
    bar.day = shopDay(settings, isoTimestamp(now - static_cast<double>(6 - i) * kDayMs));
    bar.weekday = weekdayName(bar.day);
    trendDay[bar.day] = i;
  }

  auto byId = productsById(field(state, "products"));
  std::array<long long, 7> trendCents{};
  long long todayCents = 0, monthCents = 0, revenueCents = 0, costCents = 0;
  std::vector<TopProduct> products;
  std::unordered_map<std::string, std::size_t> productPosition;
  // Grouped once and left unchanged by the loop, because the same vector is cut down at the end to
  // become the recent sales.
  std::vector<InvoiceSummary> invoices = saleInvoiceMap(field(state, "sales"));
  for (const InvoiceSummary& invoice : invoices) {
    std::string day = shopDay(settings, invoice.date);
    long long cents = toCents(invoice.total);
    if (day == today) todayCents += cents;
    if (auto bar = trendDay.find(day); bar != trendDay.end()) trendCents[bar->second] += cents;
    // Only after today's and the trend's sums, since the week can reach into the month before: on
    // the 2nd, five of the seven bars belong to it. Everything below this line is for the current
    // month alone.
    if (monthKey(settings, invoice.date) != month) continue;
    // Month sales add invoice totals while month revenue adds line totals, so the two differ
    // whenever an invoice's total is not the sum of its lines.
    monthCents += cents;
    for (const json* line : invoice.lines) {
      double qty = std::abs(num(*line, "qty")), lineTotal = num(*line, "lineTotal");
      revenueCents += toCents(lineTotal);
      std::string id = keyText(line->value("productId", json()));
      // Uses the cost the product has now, not one stored with the sale: 3 sold at a cost of 80
      // add 240. A line whose product is not in the catalogue adds no cost.
      if (auto product = byId.find(id); product != byId.end())
        costCents += toCents(num(*product->second, "cost") * qty);
      // The map keeps a position instead of a pointer because the vector moves its elements as it
      // grows. A new id gets the next free position; a known one leads back to its row.
      auto [position, added] = productPosition.try_emplace(id, products.size());
      if (added) {
        // The name is taken from the first line seen for the product, from `productName` if filled
        // and else from `name`; later lines only add quantity and value.
        std::string name = text(*line, "productName");
        products.push_back({name.empty() ? text(*line, "name") : name, 0, 0});
      }
      products[position->second].qty += qty;
      products[position->second].value = roundMoney(products[position->second].value + std::abs(lineTotal));
    }
  }
  figures.todaySales = amountOf(todayCents);
  figures.monthSales = amountOf(monthCents);
  figures.monthRevenue = amountOf(revenueCents);
  figures.monthCost = amountOf(costCents);
  // Subtracted while still in cents, so the result is exact to the cent.
  figures.grossProfit = amountOf(revenueCents - costCents);

  long long largestDay = 100;  // the largest day total counts as at least 1
  for (long long cents : trendCents) largestDay = std::max(largestDay, cents);
  for (std::size_t i = 0; i < figures.trend.size(); ++i) {
    figures.trend[i].total = amountOf(trendCents[i]);
    // Each bar is a share of the largest day: 1,250 against 5,000 gives 25. A day without sales is
    // raised to 4 so that its bar stays visible.
    figures.trend[i].heightPercent = std::max(4.0, static_cast<double>(trendCents[i]) / static_cast<double>(largestDay) * 100);
  }

  // Ranked by value, not by quantity; products of equal value stay in the order in which they
  // first appeared in the month's invoices.
  std::stable_sort(products.begin(), products.end(),
                   [](const TopProduct& a, const TopProduct& b) { return toCents(a.value) > toCents(b.value); });
  if (products.size() > 5) products.resize(5);
  figures.topProducts = std::move(products);

  long long expenseCents = 0;
  for (const json& record : field(state, "expenses")) {
    Expense expense = expenseOf(record);
    if (monthKey(settings, expense.date) == month) expenseCents += toCents(expense.amount);
  }
  figures.monthExpenses = amountOf(expenseCents);
  // Expenses come off the gross profit: revenue 1,000, cost 600 and expenses 150 leave 250. The
  // sums are combined in cents, not from the rounded figures above.
  figures.netProfit = amountOf(revenueCents - costCents - expenseCents);

  // One table of account balances serves the four cashbooks as well as receivables and payables,
  // so these figures agree with each other.
  BalanceTable balances = accountBalances(state);
  for (std::size_t i = 0; i < kCashbookCodes.size(); ++i) figures.cashbooks[i] = balanceOf(balances, kCashbookCodes[i]);
  // A balance on the opposite side, such as customers paid ahead overall, is shown as 0 and not as
  // a negative debt.
  figures.receivables = std::max(0.0, balanceOf(balances, "1100"));
  figures.payables = std::max(0.0, balanceOf(balances, "2200"));

  long long stockCents = 0;
  // Each product is rounded to cents before it is added: 3 in stock at 12.50 add 3750 cents.
  for (const json& product : field(state, "products"))
    if (product.is_object()) stockCents += toCents(num(product, "stock") * num(product, "cost"));
  figures.inventoryValue = amountOf(stockCents);

  figures.lowStock = lowStockProducts(state);
  figures.debts = contactDebts(state, nowIso);

  // This reorders and shortens the invoice list, so it has to stay after every loop that reads it.
  // The smaller of 8 and the list's size keeps the sort in range for a shop with few sales.
  std::size_t recent = std::min<std::size_t>(8, invoices.size());
  std::partial_sort(invoices.begin(), invoices.begin() + static_cast<std::ptrdiff_t>(recent), invoices.end(),
                    [](const InvoiceSummary& a, const InvoiceSummary& b) { return a.date > b.date; });
  invoices.resize(recent);
  figures.recentSales = std::move(invoices);
  return figures;
}

// Invoices and debts are handed in already computed, so the caller can use the same grouping for
// the payment totals without reading the sales again.
OwnerCentreMoney ownerCentreMoney(const json& state, const std::vector<InvoiceSummary>& invoices,
                                  const ContactDebts& debts, const std::string& nowIso) {
  const json& settings = field(state, "settings");
  std::string today = shopDay(settings, nowIso), month = monthKey(settings, nowIso);
  OwnerCentreMoney position;
  long long todayCents = 0, monthCents = 0;
  for (const InvoiceSummary& invoice : invoices) {
    // An invoice of today is counted here and again in the month's sum below, so month sales
    // include today's.
    if (isToday(settings, invoice, today)) {
      todayCents += toCents(invoice.total);
      ++position.todayTransactions;
    }
    if (monthKey(settings, invoice.date) == month) monthCents += toCents(invoice.total);
  }
  position.todaySales = amountOf(todayCents);
  position.monthSales = amountOf(monthCents);
  BalanceTable balances = accountBalances(state);
  // Accounts 1000 and 1020 only; the other two cashbooks, 1010 and 1030, are not part of this
  // figure.
  position.cashAndBank = roundMoney(balanceOf(balances, "1000") + balanceOf(balances, "1020"));
  // Taken from the contacts' outstanding amounts, whereas dashboardFigures reads accounts 1100 and
  // 2200, so the two screens can show different figures.
  position.receivables = debts.customersTotal;
  position.payables = debts.suppliersTotal;
  position.inventoryAtReorder = lowStockProducts(state).size();
  return position;
}

// Matches parts of the text in any letter case, and the first match wins, so the order of the
// tests matters: "M-Pesa cash" is MPesa and "Bank credit" is Bank. Text without any of the words,
// including empty text, is Other.
PaymentKind paymentKind(std::string_view pay) {
  std::string lower = lowerCased(pay);
  auto has = [&lower](const char* word) { return lower.find(word) != std::string::npos; };
  if (has("mpesa") || has("m-pesa")) return PaymentKind::MPesa;
  if (has("cash")) return PaymentKind::Cash;
  if (has("bank")) return PaymentKind::Bank;
  if (has("credit")) return PaymentKind::Credit;
  return PaymentKind::Other;
}

PaymentTotals ownerCentrePaymentTotals(const std::vector<InvoiceSummary>& invoices, const json& settings,
                                       const std::string& nowIso) {
  std::string today = shopDay(settings, nowIso);
  // One slot per payment kind, indexed by the enum's own value; a new kind needs a larger array.
  std::array<long long, 5> cents{};
  for (const InvoiceSummary& invoice : invoices)
    if (isToday(settings, invoice, today))
      cents[static_cast<std::size_t>(paymentKind(invoice.pay))] += toCents(invoice.total);
  // Slots are returned by position, so the order of the kinds in the enum must match the order of
  // the fields in PaymentTotals.
  return {amountOf(cents[0]), amountOf(cents[1]), amountOf(cents[2]), amountOf(cents[3]), amountOf(cents[4])};
}

std::size_t openVoucherCount(const json& vouchers) {
  // The status is compared as stored, in capitals, and a voucher without one is not counted.
  return countOf(vouchers, [](const json& voucher) {
    std::string status = text(voucher, "status");
    return status == "DRAFT" || status == "SUBMITTED";
  });
}

// The low-stock and voucher counts are passed through from the caller; the other four are counted
// here from the state.
OwnerExceptions ownerExceptions(const json& state, std::size_t lowStock, std::optional<std::size_t> pendingVouchers) {
  OwnerExceptions exceptions;
  // An order without a status is not in the settled list and so counts as open.
  exceptions.openOrders = countOf(field(field(state, "kitchen"), "orders"), [](const json& order) {
    return !statusIn(order, "", {"SERVED", "CANCELLED"});
  });
  exceptions.lowStock = lowStock;
  // A purchase order without a status is taken as a draft and therefore counts as pending.
  exceptions.pendingProcurement = countOf(field(field(state, "procurement"), "purchaseOrders"), [](const json& order) {
    return !statusIn(order, "DRAFT", {"APPROVED", "REJECTED", "CANCELLED", "FULLY_RECEIVED"});
  });
  exceptions.pendingVouchers = pendingVouchers;
  // Counts the other way round: the listed statuses are the ones needing attention, so an invoice
  // without a status is left out.
  exceptions.etims = countOf(field(state, "etimsInvoices"), [](const json& invoice) {
    return statusIn(invoice, "", {"FAILED", "REJECTED", "PENDING", "RETRY"});
  });
  exceptions.pendingPayroll = countOf(field(state, "payrollRuns"), [](const json& run) {
    return !statusIn(run, "DRAFT", {"POSTED", "PAID", "CANCELLED"});
  });
  return exceptions;
}

// The first two rows only inform and are always fine. The other four are fine only when what they
// report is zero, so their text and their flag must be derived from the same values.
std::vector<ChecklistRow> closeChecklist(const OwnerCentreMoney& position, const PaymentTotals& payments,
                                         const OwnerExceptions& exceptions, const json& settings) {
  std::size_t sales = position.todayTransactions;
  // An absent count means the vouchers were not loaded, which is not the same as none pending. In
  // the row's flag an empty optional does not equal 0, so that row stays open until a count is
  // known.
  std::string vouchers = exceptions.pendingVouchers ? plural(*exceptions.pendingVouchers, "voucher(s) pending")
                                                    : "vouchers not loaded";
  std::size_t low = position.inventoryAtReorder;
  return {
      {"Sales activity reviewed", sales ? plural(sales, "sale(s) recorded today") : "No sales recorded today", true},
      {"Cash and payment mix reviewed",
       "Cash " + money(payments.cash, settings) + " · M-Pesa " + money(payments.mpesa, settings) + " · Bank " +
           money(payments.bank, settings),
       true},
      {"Unpaid customer balances reviewed",
       toCents(position.receivables) ? money(position.receivables, settings) + " outstanding"
                                     : "No outstanding customer balances",
       toCents(position.receivables) == 0},
      {"Open supplier and approval items reviewed",
       plural(exceptions.pendingProcurement, "procurement item(s)") + " · " + vouchers,
       exceptions.pendingProcurement == 0 && exceptions.pendingVouchers == std::size_t{0}},
      {"Stock exceptions reviewed", low ? plural(low, "item(s) at or below reorder level") : "No low-stock exceptions",
       low == 0},
      {"External and payroll exceptions reviewed",
       plural(exceptions.etims, "eTIMS item(s)") + " · " + plural(exceptions.pendingPayroll, "payroll run(s) pending"),
       exceptions.etims == 0 && exceptions.pendingPayroll == 0},
  };
}

std::size_t fineCount(const std::vector<ChecklistRow>& rows) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const ChecklistRow& row) { return row.fine; }));
}

// Each step feeds the next: the invoices give the money and payment figures, the money figures
// supply the low-stock count for the exceptions, and the checklist is drawn from all three. The
// order of the calls therefore cannot be changed freely.
OwnerCentreFigures ownerCentreFigures(const json& state, std::optional<std::size_t> pendingVouchers,
                                      const std::string& nowIso) {
  const json& settings = field(state, "settings");
  OwnerCentreFigures figures;
  figures.today = shopDay(settings, nowIso);
  std::vector<InvoiceSummary> invoices = saleInvoiceMap(field(state, "sales"));
  figures.money = ownerCentreMoney(state, invoices, contactDebts(state, nowIso), nowIso);
  figures.payments = ownerCentrePaymentTotals(invoices, settings, nowIso);
  figures.exceptions = ownerExceptions(state, figures.money.inventoryAtReorder, pendingVouchers);
  figures.checklist = closeChecklist(figures.money, figures.payments, figures.exceptions, settings);
  return figures;
}
