// accounting/dashboard.h: the owner's figures, computed afresh from the shop
// state on every drawing and never stored: the Dashboard's business position
// and the Owner Centre's daily close. Each list is read once: the sale lines
// grouped into invoices once (saleInvoiceMap), the balances in one journal
// pass, each customer's and supplier's ageing from one index of their
// records, so a large shop costs one pass per list, never customers × sale
// lines. Days and months are the shop's local ones (core/dates.h); sales
// figures leave returns out; gross profit uses each product's present cost.
// The views are in dashboard_view.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "selling/sales_history.h"

// --- Shared by both screens ------------------------------------------------

struct Debtor {
  std::string name;
  double outstanding = 0;
};
struct ContactDebts {
  double customersTotal = 0, suppliersTotal = 0;  // every outstanding balance, from the ageing
  std::vector<Debtor> customers, suppliers;       // the five largest above 0.005, largest first
};
ContactDebts contactDebts(const json& state, const std::string& nowIso);

// Products whose stock status is not ok, in catalogue order.
std::vector<const json*> lowStockProducts(const json& state);

// --- Dashboard ------------------------------------------------------------

struct TrendBar {
  std::string day, weekday;  // the shop's day (yyyy-mm-dd) and "Mon" ... "Sun"
  double total = 0;
  double heightPercent = 4;  // max(4, total ÷ the largest day's total (at least 1) × 100)
};
struct TopProduct {
  std::string name;  // the first line's
  double qty = 0, value = 0;
};
struct DashboardFigures {
  double todaySales = 0, monthSales = 0;  // Σ invoice totals
  double monthRevenue = 0, monthCost = 0, grossProfit = 0, monthExpenses = 0, netProfit = 0;
  std::array<double, 4> cashbooks{};  // accountBalance of 1000, 1010, 1020, 1030
  double receivables = 0, payables = 0;  // accounts 1100 and 2200, never below 0
  double inventoryValue = 0;             // Σ stock × cost
  std::array<TrendBar, 7> trend;         // six days ago to today
  std::vector<TopProduct> topProducts;   // the month's five largest by value
  std::vector<const json*> lowStock;     // every product not ok (the view shows six)
  ContactDebts debts;
  std::vector<InvoiceSummary> recentSales;  // the eight latest by date
};
DashboardFigures dashboardFigures(const json& state, const std::string& nowIso);

// --- Owner Centre ------------------------------------------------------------

struct OwnerCentreMoney {
  double todaySales = 0;
  std::size_t todayTransactions = 0;
  double monthSales = 0;
  double cashAndBank = 0;                   // accountBalance 1000 + 1020
  double receivables = 0, payables = 0;     // Σ outstanding from the ageing
  std::size_t inventoryAtReorder = 0;       // low or out products
};
OwnerCentreMoney ownerCentreMoney(const json& state, const std::vector<InvoiceSummary>& invoices,
                                  const ContactDebts& debts, const std::string& nowIso);

enum class PaymentKind { Cash, MPesa, Bank, Credit, Other };
// The payment text lower-cased: M-Pesa when it holds "mpesa" or "m-pesa",
// else Cash, Bank or Credit when it holds that word, else Other ("Card").
PaymentKind paymentKind(std::string_view pay);

struct PaymentTotals {
  double cash = 0, mpesa = 0, bank = 0, credit = 0, other = 0;
};
// Today's invoices' totals by paymentKind.
PaymentTotals ownerCentrePaymentTotals(const std::vector<InvoiceSummary>& invoices, const json& settings,
                                       const std::string& nowIso);

// The server's payment vouchers waiting for a decision: status DRAFT or SUBMITTED.
std::size_t openVoucherCount(const json& vouchers);

struct OwnerExceptions {
  std::size_t openOrders = 0;          // kitchen orders neither SERVED nor CANCELLED
  std::size_t lowStock = 0;
  std::size_t pendingProcurement = 0;  // purchase orders (DRAFT when absent) not yet decided or received
  std::optional<std::size_t> pendingVouchers;  // none: they could not be loaded
  std::size_t etims = 0;               // eTIMS invoices FAILED, REJECTED, PENDING or RETRY
  std::size_t pendingPayroll = 0;      // payroll runs (DRAFT when absent) not POSTED, PAID or CANCELLED
};
// `lowStock`: the count of low or out products, already counted for the money figures.
OwnerExceptions ownerExceptions(const json& state, std::size_t lowStock, std::optional<std::size_t> pendingVouchers);

struct ChecklistRow {
  std::string label, detail;
  bool fine = false;
};
// The six rows of the daily close, in order.
std::vector<ChecklistRow> closeChecklist(const OwnerCentreMoney& position, const PaymentTotals& payments,
                                         const OwnerExceptions& exceptions, const json& settings);
std::size_t fineCount(const std::vector<ChecklistRow>& rows);

struct OwnerCentreFigures {
  std::string today;  // the shop's day
  OwnerCentreMoney money;
  PaymentTotals payments;
  OwnerExceptions exceptions;
  std::vector<ChecklistRow> checklist;
};
OwnerCentreFigures ownerCentreFigures(const json& state, std::optional<std::size_t> pendingVouchers,
                                      const std::string& nowIso);
