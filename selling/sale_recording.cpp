// selling/sale_recording.cpp: recordSale, recordReturn and the checkout
// payload (see selling/sale_recording.h). Every amount recorded is already in cents
// (cartTotals) or rounded here as it is made (cost of sale, revenue).
#include "selling/sale_recording.h"

#include <algorithm>
#include <cmath>

#include "core/dates.h"
#include "core/money.h"
#include "core/text.h"
#include "selling/sales_history.h"

namespace {

// Gives a reference into `state` that is sure to have the type of `fallback`. A missing key is
// first created as null, which differs in type and so becomes the fallback; a value of any other
// type is replaced too, and what it held is lost.
json& member(json& state, const char* key, json fallback) {
  json& value = state[key];
  if (value.type() != fallback.type()) value = std::move(fallback);
  return value;
}

// The invoice's totals, payment and customer are repeated on each of its lines, so one line is
// enough to tell them. Code that adds up sales must therefore take `invoiceTotal`, `invoiceTax`
// and the like once per invoice: three lines of a 500 invoice each say 500. `lineTotal` and
// `lineTax` are the line's own.
json saleLine(const SaleFacts& facts, long long invoice, const PricedLine& line, const std::string& serial) {
  const CartTotals& totals = facts.totals;
  json record = {{"invoice", invoice},
          {"serialNo", serial},
          {"date", facts.date},
          {"productId", line.productId},
          {"productName", line.name},
          {"qty", line.qty},
          {"unitPrice", line.price},
          {"lineTotal", line.lineTotal},
          {"vatCategory", line.vatCategory},
          {"vatRate", line.vatRate},
          {"lineTax", line.vatCharged},
          {"pay", facts.pay},
          {"cashier", facts.cashier},
          {"kind", "sale"},
          {"customerId", facts.customerId},
          {"buyerPin", facts.buyerPin},
          {"invoiceSubtotal", totals.subtotal},
          {"invoiceTax", totals.vatCharged},
          {"invoiceTotal", totals.total},
          {"invoiceDiscount", totals.discountAmt},
          {"amountTendered", facts.tendered},
          {"changeDue", facts.change},
          {"branchId", facts.branchId},
          {"paymentDestination", facts.destination},
          {"syncStatus", facts.syncStatus}};
  // These two keys are left out when there is nothing to say, and the receipt tests for their
  // presence.
  if (facts.amountCharged) record["amountCharged"] = *facts.amountCharged;
  if (!facts.mpesaReceipt.empty()) record["mpesaReceipt"] = facts.mpesaReceipt;
  return record;
}

// A posting line has its amount on one side and 0 on the other; the postings below are built so
// that debits and credits come to the same sum.
json creditLine(const char* account, double amount) { return {{"account", account}, {"debit", 0}, {"credit", amount}}; }
json debitLine(const std::string& account, double amount) {
  return {{"account", account}, {"debit", amount}, {"credit", 0}};
}

// The type is tested first, since get<double>() throws on a string or null.
bool isFiniteNumber(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// A member that must be a finite number from `least` to `most` when present;
// `fallback` when absent or null.
Result<double> numberField(const json& record, const char* key, double fallback, const std::string& what,
                           double least, double most) {
  auto found = record.find(key);
  if (found == record.end() || found->is_null()) return fallback;
  if (!isFiniteNumber(*found)) return Error{what + " must be a number."};
  double value = found->get<double>();
  // The limits are cut to whole numbers for the message, so callers should pass whole limits, as
  // those below do.
  if (value < least || value > most)
    return Error{what + " must be from " + groupThousands(std::to_string(static_cast<long long>(least))) + " to " +
                 groupThousands(std::to_string(static_cast<long long>(most))) + "."};
  return value;
}

// Infinity would pass this test, so callers check with isFiniteNumber first.
bool isWhole(double value) { return value == std::floor(value); }

// One line of the payload, priced; refused in words naming the line.
Result<PricedLine> pricedLineOf(const json& line) {
  if (!line.is_object()) return Error{"Each sale line must be an object."};
  PricedLine priced;
  priced.productId = line.value("productId", json());
  // The name is read before the checks so that each refusal after it can say which line is meant.
  priced.name = text(line, "name");
  std::string what = "Line \"" + priced.name + "\": ";
  // A missing key reads as null here and is refused as not a number. The plain line["price"],
  // line["qty"] and line["vatRate"] further down rely on this: on a const object, operator[] with
  // an absent key is undefined.
  if (!isFiniteNumber(line.value("price", json())) || !isFiniteNumber(line.value("qty", json())) ||
      !isFiniteNumber(line.value("vatRate", json())))
    return Error{what + "price, quantity and VAT rate must be numbers."};
  double qty = line["qty"].get<double>();
  // The range is checked on the double, before the cast to long long below, because casting a
  // value too large for the type is undefined. 2.5 and 0 are both refused.
  if (qty < 1 || qty > static_cast<double>(kMaxQuantity) || !isWhole(qty))
    return Error{what + "the quantity must be a whole number from 1 to " +
                 groupThousands(std::to_string(kMaxQuantity)) + "."};
  if (auto refused = amountRefusal(line["price"].get<double>(), "the price")) return Error{what + *refused};
  priced.vatRate = line["vatRate"].get<double>();
  if (priced.vatRate < 0 || priced.vatRate > 100) return Error{what + "the VAT rate must be from 0 to 100 percent."};
  priced.vatCategory = text(line, "vatCategory");
  if (priced.vatCategory != "standard" && priced.vatCategory != "zero-rated" && priced.vatCategory != "exempt")
    return Error{what + "unknown VAT category \"" + priced.vatCategory + "\"."};
  priced.price = line["price"].get<double>();
  priced.qty = static_cast<long long>(qty);
  // The line's amounts are worked out here from price, quantity and rate; a line total sent in the
  // payload is not read.
  priceLine(priced);
  return priced;
}

// The sale's moment: a stored timestamp no later than the leeway past now;
// the server's clock when the payload has none.
Result<std::string> saleDate(const json& payload, double nowMs) {
  auto found = payload.find("date");
  // An absent date and a null one are alike; anything else present must be a string that reads as
  // a time, so a number is refused and not replaced by the clock.
  if (found == payload.end() || found->is_null()) return isoTimestamp(nowMs);
  std::optional<double> instant = found->is_string() ? instantOf(found->get<std::string>()) : std::nullopt;
  if (!instant) return Error{"The sale's date must be a time such as 2025-01-31T09:15:02.123Z."};
  // Only the future is bounded: a sale from days ago keeps its own date.
  if (*instant > nowMs + kDateLeewayMs) return Error{"The sale's date lies in the future: check the till's clock."};
  return found->get<std::string>();
}

}  // namespace

// Takes the day from shopDay, whereas receiptSerial uses the first ten characters of the stored
// date. Shop day 2025-01-31, invoice 1042 and "0B3F" give "ETIMS-20250131-1042-0B3F".
std::string localReference(const json& settings, std::string_view isoDate, long long invoice, std::string_view hex4) {
  std::string day;
  for (char c : shopDay(settings, isoDate))
    if (c != '-') day += c;
  return "ETIMS-" + day + "-" + std::to_string(invoice) + "-" + std::string(hex4);
}

std::string confirmedSyncStatus(std::string_view pay) { return pay == "M-Pesa" ? "manual" : "synced"; }

// A missing, zero or negative setting starts the numbering at 1001, and so does NaN, since the
// comparison is false for it. The upper bound also leaves room for the `invoice + 1` in
// recordSale.
long long nextInvoiceNumber(const json& settings) {
  double next = num(settings, "nextInvoice");
  // Bounded before the conversion: a stored 1e300 converts to nothing defined.
  return next >= 1 ? static_cast<long long>(std::min(next, 9.0e15)) : 1001;
}

// The total as whole shillings, rounded up: 100.25 gives 101, 100 stays 100, and 0.40 gives 1. A
// total of zero or less, or one that is not finite, has nothing to charge and gives no value;
// testing for that first also keeps NaN and infinity away from the cast.
std::optional<long long> chargedShillings(double total) {
  if (!std::isfinite(total) || total <= 0) return std::nullopt;
  // Rounded to cents first: a total a binary fraction puts a hair above
  // whole shillings is not a shilling more.
  return std::max(1LL, static_cast<long long>(std::ceil(roundMoney(total))));
}

// Used for both directions: recordSale debits this account and recordReturn credits it, so a
// refund leaves through the account its method would have filled. "Cash" has no line of its own
// and falls to the last return, as would a new payment method until it is added here.
std::string settlementAccount(std::string_view pay) {
  if (pay == "Credit") return "1100";
  if (pay == "M-Pesa") return "1010";
  if (pay == "Card" || pay == "Bank") return "1020";
  return "1000";
}

// Writes the sale lines, the stock and the stock log into `state`, moves the invoice counter on,
// and hands back the ledger postings for the caller to post. The facts are taken as already
// checked; saleFactsFromPayload does that for a sale that arrives as a payload.
std::vector<JournalPosting> recordSale(json& state, const SaleFacts& facts, std::string_view hex4) {
  json& products = member(state, "products", json::array());
  json& sales = member(state, "sales", json::array());
  json& stockLog = member(state, "stockLog", json::array());
  json& settings = member(state, "settings", json::object());

  // A number below 1 means none was reserved, and the shop's next one is taken.
  long long invoice = facts.invoice >= 1 ? facts.invoice : nextInvoiceNumber(settings);
  std::string serial = facts.serialNo.value_or(localReference(settings, facts.date, invoice, hex4));
  std::string ref = invoiceRef(settings, invoice);
  // Built once for the whole loop, which changes products in place but adds and removes none, so
  // the index stays right.
  ProductIndex index = indexProducts(products);
  long long costCents = 0;
  for (std::size_t i = 0; i < facts.totals.lines.size(); ++i) {
    const PricedLine& line = facts.totals.lines[i];
    const json* found = findProduct(products, index, line.productId);
    if (!found) continue;
    json& product = const_cast<json&>(*found);  // found inside `products`, which we own here
    // Each line is rounded to cents and the sum kept in whole cents, so a long cart gathers no
    // binary fractions: a cost of 12.50 times 3 adds 3,750.
    costCents += toCents(num(product, "cost") * static_cast<double>(line.qty));
    // The place in the cart, not a count of records made, so a line's uid follows from the key and
    // its place alone: the second line of key K is "K/line/1" and its stock movement "K/move/1".
    std::string position = std::to_string(i);
    sales.push_back(saleLine(facts, invoice, line, serial));
    if (!facts.idempotencyKey.empty()) sales.back()["uid"] = facts.idempotencyKey + "/line/" + position;
    // The balance is not held at zero: selling 3 from a stock of 2 records -1. It is written back
    // at once, so a second line of the same product starts from the reduced stock.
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
  // Held to the total so that the sales credit worked out below cannot turn negative.
  double vatCredit = std::min(totals.vatCharged, totals.total);
  // M-Pesa's whole shillings above the total are the shop's: revenue.
  double settled = std::max(totals.total, facts.amountCharged.value_or(0));
  // What is left after VAT, so the two credits add up to the debit. A total of 100.25 with 13.83
  // VAT, charged as 101 by M-Pesa, debits 101 and credits 87.17 and 13.83.
  double salesCredit = roundMoney(settled - vatCredit);
  double costOfSale = static_cast<double>(costCents) / 100;
  json metadata = {{"branchId", facts.branchId}};
  json revenue = json::array({debitLine(settlementAccount(facts.pay), settled), creditLine("4000", salesCredit)});
  // With no VAT the sales credit already equals the whole debit, so leaving this line out keeps
  // the posting balanced.
  if (vatCredit > 0) revenue.push_back(creditLine("2100", vatCredit));
  // Ids derived from the key, so the same sale gives the same ids each time: "K/revenue" and
  // "K/cost". Without a key the id stays empty.
  auto postingId = [&facts](const char* kind) {
    return facts.idempotencyKey.empty() ? std::string() : facts.idempotencyKey + "/" + kind;
  };
  std::vector<JournalPosting> postings{
      {postingId("revenue"), facts.date, "Invoice #" + ref + " (" + serial + ")", revenue, metadata}};
  // Products without a cost give no posting, which would otherwise hold two lines of zero.
  if (costCents > 0)
    postings.push_back({postingId("cost"), facts.date, "Invoice #" + ref + " (cost of sale)",
                        json::array({debitLine("5000", costOfSale), creditLine("1300", costOfSale)}), metadata});

  // Never backwards: a number reserved by a later sale while this one waited
  // (an M-Pesa prompt) stays taken.
  settings["nextInvoice"] = std::max(nextInvoiceNumber(settings), invoice + 1);
  return postings;
}

// The counterpart of saleFactsFromPayload, and the key names must match on both sides. Lines carry
// what a price is made from, not the line totals: the reader works the amounts out again from
// price, quantity, rate and `invoice_discount_pct`, and does not read `invoice_subtotal`,
// `invoice_tax`, `invoice_discount` or `invoice_total`.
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
  json payload = {{"shop", shop},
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
          {"invoice_tax", totals.vatCharged},
          {"invoice_discount", totals.discountAmt},
          {"invoice_discount_pct", totals.discountPct},
          {"invoice_total", totals.total},
          {"payment_destination", facts.destination}};
  // Sent only when set; the reader takes a missing charge as equal to the total.
  if (facts.amountCharged) payload["amount_charged"] = *facts.amountCharged;
  return payload;
}

// Checks the payload from top to bottom and returns the first refusal, leaving any shop data
// untouched. The order matters in places: lines and discount come first because the totals are
// made from them, and the payment checks after that compare with those totals.
Result<SaleFacts> saleFactsFromPayload(const json& payload, double nowMs, std::string_view impliedPay) {
  if (!payload.is_object()) return Error{"The sale must be sent as a JSON object."};
  SaleFacts facts;
  facts.idempotencyKey = text(payload, "idempotency_key");
  if (facts.idempotencyKey.empty()) return Error{"The sale has no idempotency key."};
  // `impliedPay` stands in only when the key is absent; a method that is present but not in
  // PAY_METHODS is refused, not replaced.
  facts.pay = payload.contains("pay_method") ? text(payload, "pay_method") : std::string(impliedPay);
  if (std::find(PAY_METHODS.begin(), PAY_METHODS.end(), facts.pay) == PAY_METHODS.end())
    return Error{"Unknown payment method: " + facts.pay};

  auto lines = payload.find("lines");
  // Lines are also accepted under "cart", but only when "lines" is absent; an empty "lines" is
  // refused even if "cart" has some.
  if (lines == payload.end()) lines = payload.find("cart");
  if (lines == payload.end() || !lines->is_array() || lines->empty()) return Error{"The sale has no lines."};
  std::vector<PricedLine> priced;
  for (const json& line : *lines) {
    Result<PricedLine> read = pricedLineOf(line);
    if (!read) return read.error();
    priced.push_back(std::move(*read));
  }
  auto discountPct = numberField(payload, "invoice_discount_pct", 0, "The discount percentage", 0, 100);
  if (!discountPct) return discountPct.error();
  facts.totals = totalsOfLines(std::move(priced), *discountPct);
  // Each line passed its own limits, yet many together can exceed this one. The sum before the
  // discount is tested, so a 100% discount does not let an oversized sale through.
  if (facts.totals.grossBeforeDiscount > kMaxAmount)
    return Error{"The sale comes to more than " + groupThousands(std::to_string(static_cast<long long>(kMaxAmount))) +
                 ": check the quantities and prices."};

  // Read after the totals because the total is the default: a payload that says nothing counts as
  // paid exactly.
  auto tendered = numberField(payload, "amount_tendered", facts.totals.total, "The amount tendered", 0, kMaxAmount);
  if (!tendered) return tendered.error();
  // Negative change is allowed within the same bound as positive.
  auto change = numberField(payload, "change_due", 0, "The change", -kMaxAmount, kMaxAmount);
  if (!change) return change.error();
  facts.tendered = roundMoney(*tendered);
  facts.change = roundMoney(*change);
  if (facts.pay == "M-Pesa") {
    auto charged = numberField(payload, "amount_charged", facts.totals.total, "The amount charged", 0, kMaxAmount);
    if (!charged) return charged.error();
    // A total of zero has no shillings to charge and gives 0, so only a charge of 0 is then
    // accepted.
    long long wholeShillings = chargedShillings(facts.totals.total).value_or(0);
    // Two figures pass, compared in cents: for a total of 100.25 either 100.25 or 101.00, while
    // 102 is refused.
    if (toCents(*charged) != toCents(facts.totals.total) && toCents(*charged) != wholeShillings * 100)
      return Error{"The amount charged by M-Pesa must be the total rounded up to whole shillings."};
    // Kept only when it exceeds the total, so 101 is stored and 100.25 is not. recordSale then has
    // an excess to add to revenue just when there is one.
    if (toCents(*charged) > toCents(facts.totals.total)) facts.amountCharged = roundMoney(*charged);
  }

  // No number: the shop's next one is taken when the sale is recorded.
  const json invoice = payload.value("invoice", json());
  if (!invoice.is_null()) {
    // The finite-number test stands first because the get<double>() calls after it throw on a
    // string; the bounds in turn come before the conversion to long long.
    if (!isFiniteNumber(invoice) || invoice.get<double>() < 1 || invoice.get<double>() > kMaxInvoice ||
        !isWhole(invoice.get<double>()))
      return Error{"The invoice number must be a whole number from 1 to " +
                   groupThousands(std::to_string(kMaxInvoice)) + "."};
    facts.invoice = invoice.get<long long>();
  }
  Result<std::string> date = saleDate(payload, nowMs);
  if (!date) return date.error();
  facts.date = *date;
  facts.cashier = text(payload, "cashier");
  facts.customerId = payload.value("customer_id", json());
  facts.branchId = payload.value("branch_id", json());
  json pin = payload.value("buyer_pin", json());
  // An empty PIN is stored as null, the same as one that was not sent.
  facts.buyerPin = pin.is_string() && !pin.get<std::string>().empty() ? pin : json();
  facts.destination = text(payload, "payment_destination");
  return facts;
}

namespace {

// What one returned product refunds, in cents.
struct LineRefund {
  // `totalCents` includes `vatCents`; the revenue part is the difference.
  long long totalCents = 0, vatCents = 0;
};

// Lines that carry their VAT rate are refunded at that rate, less the discount's share. Ten units
// at 100 with 16% VAT and a 10% discount have a gross of 1,160 and a total of 1,044, so `paid` is
// 0.9; returning two refunds 200 x 1.16 x 0.9 = 208.80, of which 28.80 is VAT.
LineRefund lineRefund(const json& saleLine, long long qty, const InvoiceGroup& group, const json& settings) {
  double amount = num(saleLine, "unitPrice") * static_cast<double>(qty);
  if (saleLine.contains("vatRate") && saleLine["vatRate"].is_number()) {
    double rate = num(saleLine, "vatRate") / 100;
    // The share of the VAT-inclusive gross (subtotal and undiscounted tax)
    // the customer paid after the discount; the stored tax is already net.
    double gross = group.total + group.discount;
    // An invoice whose gross is zero refunds nothing, and the test avoids dividing by zero.
    double paid = gross > 0 ? group.total / gross : 0;
    return {toCents(amount * (1 + rate) * paid), toCents(amount * rate * paid)};
  }
  // A line without a rate takes the invoice's average, or the shop's present rate when tax or
  // subtotal is zero. Tax 160 on a subtotal of 1,000 gives 0.16, so goods of 250 refund 250 + 40 =
  // 290.
  double ratio = group.tax != 0 && group.subtotal != 0 ? group.tax / group.subtotal : num(settings, "taxRate") / 100;
  long long revenue = toCents(amount);
  long long vat = toCents(static_cast<double>(revenue) / 100 * ratio);
  return {revenue + vat, vat};
}

// The pointer leads into `sales` and is good only until something is added to that array.
const json* firstLineOf(const json& sales, const InvoiceGroup& group, const json& productId) {
  for (std::size_t position : group.lines)
    if (keyText(sales[position].value("productId", json())) == keyText(productId)) return &sales[position];
  return nullptr;
}

// Adds up all the invoice's lines of the product, since returns are counted per product and not
// per line.
long long soldQty(const json& sales, const InvoiceGroup& group, const json& productId) {
  long long sold = 0;
  for (std::size_t position : group.lines)
    if (keyText(sales[position].value("productId", json())) == keyText(productId))
      sold += static_cast<long long>(num(sales[position], "qty"));
  return sold;
}

// One accepted item of the return. The sale line is a copy because recordReturn later appends to
// `sales`, which may move its elements and would leave a pointer dangling.
struct Returning {
  json saleLine;
  long long qty = 0;
  LineRefund refund;
};

}  // namespace

// Works in two stages: first each item is checked and priced, then the return lines, stock, log
// and postings are made. Every refusal comes before the second stage, so a refused return leaves
// no half-written records; at most `member` has put in a missing collection. As with recordSale,
// the caller posts the ledger entries.
Result<RecordedReturn> recordReturn(json& state, const ReturnFacts& facts) {
  json& products = member(state, "products", json::array());
  json& sales = member(state, "sales", json::array());
  json& stockLog = member(state, "stockLog", json::array());
  json& settings = member(state, "settings", json::object());

  std::vector<InvoiceGroup> groups = invoiceGroups(sales, settings);
  auto group = std::find_if(groups.begin(), groups.end(),
                            [&facts](const InvoiceGroup& g) { return g.invoice == facts.invoice; });
  if (group == groups.end()) return Error{"Invoice #" + std::to_string(facts.invoice) + " is not among this shop's sales."};
  if (std::find(RETURN_REASONS.begin(), RETURN_REASONS.end(), facts.reason) == RETURN_REASONS.end())
    return Error{"Choose a reason for the return."};
  if (std::find(REFUND_METHODS.begin(), REFUND_METHODS.end(), facts.refundMethod) == REFUND_METHODS.end())
    return Error{"Choose how the refund is paid: Cash, M-Pesa, Card or Credit."};
  if (facts.refundMethod == "Credit" && group->customerId.is_null())
    return Error{"A refund on credit needs an invoice with a customer."};

  ReturnIndex returns = indexReturns(sales);
  std::vector<Returning> returning;
  for (const ReturnItem& item : facts.items) {
    // Items with no quantity are passed over, not refused; if none is left, the check after the
    // loop refuses the return.
    if (item.qty <= 0) continue;
    const json* line = firstLineOf(sales, *group, item.productId);
    if (!line) return Error{"Product " + keyText(item.productId) + " was not sold on this invoice."};
    // Sold less returned earlier: 5 sold and 2 brought back leave 3. The loop below also takes off
    // what this same return has already claimed, so with 3 left, items of 2 and 2 for one product
    // are refused at the second.
    long long remaining = soldQty(sales, *group, item.productId) -
                          returnedQtyForLine(returns, facts.invoice, item.productId);
    for (const Returning& earlier : returning)
      if (keyText(earlier.saleLine.value("productId", json())) == keyText(item.productId)) remaining -= earlier.qty;
    if (item.qty > remaining)
      return Error{"Cannot return more than " + std::to_string(std::max(0LL, remaining)) + " of " +
                   text(*line, "productName") + "."};
    returning.push_back({*line, item.qty, lineRefund(*line, item.qty, *group, settings)});
  }
  if (returning.empty()) return Error{"Enter a quantity to return for at least one item."};

  // The return that brings the last unit back refunds what is left of what
  // was charged and posted, so per-line cents never add up to more or less.
  long long refundCents = 0, vatCents = 0, earlierCents = 0, earlierVatCents = 0;
  // Adds this return to the local index as if it were recorded, so that invoiceStatus below tells
  // whether it brings the last unit back. `state` is not changed by this.
  for (const Returning& r : returning) {
    refundCents += r.refund.totalCents;
    vatCents += r.refund.vatCents;
    returns[{facts.invoice, keyText(r.saleLine.value("productId", json()))}] += r.qty;
  }
  if (invoiceStatus(*group, sales, returns) == "refunded") {
    for (const json& line : sales)
      if (text(line, "kind") == "return" && static_cast<long long>(num(line, "returnOf")) == facts.invoice) {
        // What earlier returns of this invoice paid back, read from the amounts stored on their
        // lines.
        earlierCents += toCents(num(line, "refundTotal"));
        earlierVatCents += toCents(num(line, "refundVat"));
      }
    // Three units sold for 100.00 in all refund 33.33 each; after two single returns 66.66 is
    // gone, so the last refunds 33.34.
    long long leftCents = toCents(group->total) - earlierCents, leftVat = toCents(group->tax) - earlierVatCents;
    // The difference goes onto the last item, so the refunds stored on the lines still add up to
    // the amount posted.
    returning.back().refund.totalCents += leftCents - refundCents;
    returning.back().refund.vatCents += leftVat - vatCents;
    refundCents = leftCents;
    vatCents = leftVat;
  }

  // A given number is used as it is; otherwise the shop's next one, and 1 when none is stored yet.
  long long returnNo = facts.returnNo >= 1 ? facts.returnNo : std::max(1LL, static_cast<long long>(num(settings, "nextReturnNo")));
  std::string ref = invoiceRef(settings, facts.invoice);
  RecordedReturn recorded{"RET-" + ref + "-" + std::to_string(returnNo), static_cast<double>(refundCents) / 100, {}};
  ProductIndex index = indexProducts(products);
  long long costCents = 0;
  for (std::size_t i = 0; i < returning.size(); ++i) {
    const Returning& r = returning[i];
    json productId = r.saleLine.value("productId", json());
    double unitPrice = num(r.saleLine, "unitPrice");
    double qty = static_cast<double>(r.qty);
    std::string position = std::to_string(i);
    // Quantity and `lineTotal` are negative so that they offset the sale, while `refundTotal` and
    // `refundVat` are positive amounts paid back. A later return reads those two again, together
    // with `kind` and `returnOf`, to settle the last cents.
    sales.push_back({{"invoice", facts.invoice},
                     {"date", facts.date},
                     {"productId", productId},
                     {"productName", text(r.saleLine, "productName")},
                     {"unitPrice", unitPrice},
                     {"qty", -r.qty},
                     {"lineTotal", -roundMoney(unitPrice * qty)},
                     {"vatCategory", r.saleLine.value("vatCategory", json())},
                     {"pay", facts.refundMethod},
                     {"cashier", facts.cashier},
                     {"kind", "return"},
                     {"returnOf", facts.invoice},
                     {"returnRef", recorded.returnRef},
                     {"reason", facts.reason},
                     {"customerId", group->customerId},
                     {"branchId", group->branchId},
                     {"refundTotal", static_cast<double>(r.refund.totalCents) / 100},
                     {"refundVat", static_cast<double>(r.refund.vatCents) / 100}});
    if (!facts.idempotencyKey.empty()) sales.back()["uid"] = facts.idempotencyKey + "/line/" + position;
    const json* found = findProduct(products, index, productId);
    // A product no longer in the catalogue still gets its return line and log entry, but with a
    // null balance: there is no stock to raise and no cost to reverse.
    json balance = nullptr;
    if (found) {
      json& product = const_cast<json&>(*found);  // found inside `products`, which we own here
      costCents += toCents(num(product, "cost") * qty);
      product["stock"] = num(product, "stock") + qty;
      balance = product["stock"];
    }
    stockLog.push_back({{"date", facts.date},
                        {"productId", productId},
                        {"productName", text(r.saleLine, "productName")},
                        {"type", "IN"},
                        {"qty", r.qty},
                        {"ref", "Return of Invoice #" + ref},
                        {"balance", balance}});
    if (!facts.idempotencyKey.empty()) stockLog.back()["uid"] = facts.idempotencyKey + "/move/" + position;
  }

  double vat = static_cast<double>(vatCents) / 100;
  // Subtracted in whole cents, so the debits match the credit: a refund of 208.80 with 28.80 VAT
  // debits 180.00 and 28.80.
  double revenue = static_cast<double>(refundCents - vatCents) / 100;
  json metadata = {{"branchId", group->branchId}, {"customerId", group->customerId}};
  json reversal = json::array({debitLine("4000", revenue)});
  // The amount comes from whole cents, so the smallest VAT, 0.01, passes and zero is left out.
  if (vat > 0.005) reversal.push_back(debitLine("2100", vat));
  // The temporary string lives until the end of this statement, and creditLine has copied the
  // account into its JSON by then.
  reversal.push_back(creditLine(settlementAccount(facts.refundMethod).c_str(), recorded.refundTotal));
  auto postingId = [&facts](const char* kind) {
    return facts.idempotencyKey.empty() ? std::string() : facts.idempotencyKey + "/" + kind;
  };
  recorded.postings.push_back({postingId("return"), facts.date,
                               recorded.returnRef + " (return, reason: " + facts.reason + ")", reversal, metadata});
  // The mirror of recordSale's cost posting, with the two accounts changing sides.
  if (costCents > 0) {
    double cost = static_cast<double>(costCents) / 100;
    recorded.postings.push_back({postingId("return-cost"), facts.date, recorded.returnRef + " (return, cost reversal)",
                                 json::array({debitLine("1300", cost), creditLine("5000", cost)}), metadata});
  }
  // Like the invoice counter it only moves forward: with 8 stored, recording return 5 leaves 8.
  settings["nextReturnNo"] = std::max(static_cast<long long>(num(settings, "nextReturnNo")), returnNo + 1);
  return recorded;
}
