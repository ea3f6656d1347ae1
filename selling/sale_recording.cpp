// selling/sale_recording.cpp: recordSale and the checkout payload (see
// selling/sale_recording.h). Amounts are stored as computed, never rounded
// here: the journal keeps them exactly and balances within a cent.
#include "selling/sale_recording.h"

#include <algorithm>
#include <cmath>

#include "core/money.h"

namespace {

json& member(json& state, const char* key, json fallback) {
  json& value = state[key];
  if (value.type() != fallback.type()) value = std::move(fallback);
  return value;
}

json saleLine(const SaleFacts& facts, const PricedLine& line, const std::string& serial) {
  const CartTotals& totals = facts.totals;
  return {{"invoice", facts.invoice},
          {"serialNo", serial},
          {"date", facts.date},
          {"productId", line.productId},
          {"productName", line.name},
          {"qty", line.qty},
          {"unitPrice", line.price},
          {"lineTotal", line.lineTotal},
          {"vatCategory", line.vatCategory},
          {"vatRate", line.vatRate},
          {"lineTax", line.lineTax},
          {"pay", facts.pay},
          {"cashier", facts.cashier},
          {"kind", "sale"},
          {"customerId", facts.customerId},
          {"buyerPin", facts.buyerPin},
          {"invoiceSubtotal", totals.subtotal},
          {"invoiceTax", totals.tax},
          {"invoiceTotal", totals.total},
          {"invoiceDiscount", totals.discountAmt},
          {"amountTendered", facts.tendered},
          {"changeDue", facts.change},
          {"branchId", facts.branchId},
          {"paymentDestination", facts.destination},
          {"syncStatus", facts.syncStatus}};
}

json creditLine(const char* account, double amount) { return {{"account", account}, {"debit", 0}, {"credit", amount}}; }
json debitLine(const std::string& account, double amount) {
  return {{"account", account}, {"debit", amount}, {"credit", 0}};
}

bool isFiniteNumber(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// A member that must be a finite number when present; `fallback` when absent or null.
Result<double> numberField(const json& record, const char* key, double fallback, const std::string& what) {
  auto found = record.find(key);
  if (found == record.end() || found->is_null()) return fallback;
  if (!isFiniteNumber(*found)) return Error{what + " must be a number."};
  return found->get<double>();
}

}  // namespace

std::string localReference(std::string_view isoDate, long long invoice, std::string_view hex4) {
  std::string day;
  for (char c : isoDate.substr(0, 10))
    if (c != '-') day += c;
  return "ETIMS-" + day + "-" + std::to_string(invoice) + "-" + std::string(hex4);
}

std::string settlementAccount(std::string_view pay) {
  if (pay == "Credit") return "1100";
  if (pay == "M-Pesa") return "1010";
  if (pay == "Card" || pay == "Bank") return "1020";
  return "1000";
}

std::vector<JournalPosting> recordSale(json& state, const SaleFacts& facts, std::string_view hex4) {
  json& products = member(state, "products", json::array());
  json& sales = member(state, "sales", json::array());
  json& stockLog = member(state, "stockLog", json::array());
  json& settings = member(state, "settings", json::object());

  std::string serial = facts.serialNo.value_or(localReference(facts.date, facts.invoice, hex4));
  std::string ref = invoiceRef(settings, facts.invoice);
  ProductIndex index = indexProducts(products);
  double costOfSale = 0;
  for (std::size_t i = 0; i < facts.totals.lines.size(); ++i) {
    const PricedLine& line = facts.totals.lines[i];
    const json* found = findProduct(products, index, line.productId);
    if (!found) continue;
    json& product = const_cast<json&>(*found);  // found inside `products`, which we own here
    costOfSale += num(product, "cost") * static_cast<double>(line.qty);
    std::string position = std::to_string(i);
    sales.push_back(saleLine(facts, line, serial));
    if (!facts.idempotencyKey.empty()) sales.back()["uid"] = facts.idempotencyKey + "/line/" + position;
    double balance = num(product, "stock") - static_cast<double>(line.qty);
    product["stock"] = balance;
    stockLog.push_back({{"date", facts.date},
                        {"productId", line.productId},
                        {"productName", text(product, "name")},
                        {"type", "OUT"},
                        {"qty", line.qty},
                        {"ref", "Invoice #" + ref},
                        {"balance", balance}});
    if (!facts.idempotencyKey.empty()) stockLog.back()["uid"] = facts.idempotencyKey + "/move/" + position;
  }

  const CartTotals& totals = facts.totals;
  double vatCredit = std::min(totals.tax, totals.total);
  double salesCredit = std::max(0.0, totals.total - vatCredit);
  json metadata = {{"branchId", facts.branchId}};
  json revenue = json::array({debitLine(settlementAccount(facts.pay), totals.total), creditLine("4000", salesCredit)});
  if (vatCredit > 0.005) revenue.push_back(creditLine("2100", vatCredit));
  auto postingId = [&facts](const char* kind) {
    return facts.idempotencyKey.empty() ? std::string() : facts.idempotencyKey + "/" + kind;
  };
  std::vector<JournalPosting> postings{
      {postingId("revenue"), facts.date, "Invoice #" + ref + " (" + serial + ")", revenue, metadata}};
  if (costOfSale > 0.005)
    postings.push_back({postingId("cost"), facts.date, "Invoice #" + ref + " (cost of sale)",
                        json::array({debitLine("5000", costOfSale), creditLine("1300", costOfSale)}), metadata});

  // Never backwards: a number reserved by a later sale while this one waited
  // (an M-Pesa prompt) stays taken.
  settings["nextInvoice"] = std::max<long long>(static_cast<long long>(num(settings, "nextInvoice")), facts.invoice + 1);
  return postings;
}

json checkoutPayload(const SaleFacts& facts, std::string_view shop) {
  json lines = json::array();
  for (const PricedLine& line : facts.totals.lines)
    lines.push_back({{"productId", line.productId},
                     {"name", line.name},
                     {"price", line.price},
                     {"qty", line.qty},
                     {"vatCategory", line.vatCategory},
                     {"vatRate", line.vatRate}});
  const CartTotals& totals = facts.totals;
  return {{"shop", shop},
          {"idempotency_key", facts.idempotencyKey},
          {"lines", std::move(lines)},
          {"pay_method", facts.pay},
          {"cashier", facts.cashier},
          {"amount_tendered", facts.tendered},
          {"change_due", facts.change},
          {"customer_id", facts.customerId},
          {"branch_id", facts.branchId},
          {"invoice", facts.invoice},
          {"date", facts.date},
          {"buyer_pin", facts.buyerPin},
          {"invoice_subtotal", totals.subtotal},
          {"invoice_tax", totals.tax},
          {"invoice_discount", totals.discountAmt},
          {"invoice_discount_pct", totals.discountPct},
          {"invoice_total", totals.total},
          {"payment_destination", facts.destination}};
}

Result<SaleFacts> saleFactsFromPayload(const json& payload) {
  if (!payload.is_object()) return Error{"The sale must be sent as a JSON object."};
  SaleFacts facts;
  facts.idempotencyKey = text(payload, "idempotency_key");
  if (facts.idempotencyKey.empty()) return Error{"The sale has no idempotency key."};
  facts.pay = text(payload, "pay_method");
  if (std::find(PAY_METHODS.begin(), PAY_METHODS.end(), facts.pay) == PAY_METHODS.end())
    return Error{"Unknown payment method: " + facts.pay};

  auto lines = payload.find("lines");
  if (lines == payload.end() || !lines->is_array() || lines->empty()) return Error{"The sale has no lines."};
  CartTotals& totals = facts.totals;
  for (const json& line : *lines) {
    if (!line.is_object()) return Error{"Each sale line must be an object."};
    PricedLine priced;
    priced.productId = line.value("productId", json());
    priced.name = text(line, "name");
    if (!isFiniteNumber(line.value("price", json())) || !isFiniteNumber(line.value("qty", json())) ||
        !isFiniteNumber(line.value("vatRate", json())))
      return Error{"Line \"" + priced.name + "\": price, quantity and VAT rate must be numbers."};
    double qty = line["qty"].get<double>();
    if (qty < 1 || qty != std::floor(qty)) return Error{"Line \"" + priced.name + "\": the quantity must be a whole number of at least 1."};
    priced.vatCategory = text(line, "vatCategory");
    if (priced.vatCategory != "standard" && priced.vatCategory != "zero-rated" && priced.vatCategory != "exempt")
      return Error{"Line \"" + priced.name + "\": unknown VAT category \"" + priced.vatCategory + "\"."};
    priced.price = line["price"].get<double>();
    priced.qty = static_cast<long long>(qty);
    priced.vatRate = line["vatRate"].get<double>();
    priced.lineTotal = priced.price * qty;
    priced.lineTax = priced.lineTotal * priced.vatRate / 100;
    totals.subtotal += priced.lineTotal;
    totals.tax += priced.lineTax;
    totals.lines.push_back(std::move(priced));
  }
  totals.grossBeforeDiscount = totals.subtotal + totals.tax;

  // The invoice fields the page sends; a payload without them is priced from its lines.
  auto discount = numberField(payload, "invoice_discount", 0, "The discount");
  if (!discount) return discount.error();
  auto discountPct = numberField(payload, "invoice_discount_pct", 0, "The discount percentage");
  if (!discountPct) return discountPct.error();
  auto subtotal = numberField(payload, "invoice_subtotal", totals.subtotal, "The subtotal");
  if (!subtotal) return subtotal.error();
  auto tax = numberField(payload, "invoice_tax", totals.tax, "The tax");
  if (!tax) return tax.error();
  totals.discountAmt = *discount;
  totals.discountPct = *discountPct;
  totals.subtotal = *subtotal;
  totals.tax = *tax;
  auto total = numberField(payload, "invoice_total", std::max(0.0, totals.subtotal + totals.tax - totals.discountAmt),
                           "The total");
  if (!total) return total.error();
  totals.total = *total;
  auto tendered = numberField(payload, "amount_tendered", totals.total, "The amount tendered");
  if (!tendered) return tendered.error();
  auto change = numberField(payload, "change_due", 0, "The change");
  if (!change) return change.error();
  facts.tendered = *tendered;
  facts.change = *change;

  const json invoice = payload.value("invoice", json());
  if (!isFiniteNumber(invoice) || invoice.get<double>() < 1 || invoice.get<double>() != std::floor(invoice.get<double>()))
    return Error{"The sale needs its invoice number, a whole number."};
  facts.invoice = invoice.get<long long>();
  facts.date = text(payload, "date");
  if (facts.date.size() < 10) return Error{"The sale needs its date."};
  facts.cashier = text(payload, "cashier");
  facts.customerId = payload.value("customer_id", json());
  facts.branchId = payload.value("branch_id", json());
  json pin = payload.value("buyer_pin", json());
  facts.buyerPin = pin.is_string() && !pin.get<std::string>().empty() ? pin : json();
  facts.destination = text(payload, "payment_destination");
  return facts;
}
