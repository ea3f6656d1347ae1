// Stock on hand and booking in, as pure computations: the three figures, the
// valuation's order, the latest movements taken from the log's end, and the
// stock change, movement and entry a delivery makes.
#include <gtest/gtest.h>

#include "catalogue/stock.h"

namespace {

TEST(StockFigures, ValueStockAtCostAndPriceAndCountWhatIsNotOk) {
  struct Case {
    const char* name;
    json products;
    double inventory, retail;
    std::size_t belowReorder;
  };
  // In the second case the cost value is 400 + 0.75 = 400.75 and the retail value 600 + 2.875 =
  // 602.875, expected as 602.88, so the total is rounded to two decimals. In the third, the two
  // products without stock are Out and count; the one with stock 7 does not.
  const Case cases[] = {
      {"empty catalogue", json::array(), 0, 0, 0},
      {"stock × cost and stock × price", json::parse(R"([{"stock":10,"cost":40,"price":60,"reorder":5},
                                                         {"stock":2.5,"cost":0.3,"price":1.15}])"),
       400.75, 602.88, 0},
      {"missing stock or cost counts 0", json::parse(R"([{"cost":99,"price":120,"reorder":5},
                                                        {"stock":7,"price":20},
                                                        {"stock":"","cost":5}])"),
       0, 140, 2},
      {"negative stock lowers the values", json::parse(R"([{"stock":10,"cost":40,"price":60},
                                                           {"stock":-2,"cost":40,"price":60}])"),
       320, 480, 1},
      {"out and low both count", json::parse(R"([{"stock":0,"reorder":5},{"stock":3,"reorder":5},
                                                 {"stock":9,"minStock":9},{"stock":6,"reorder":5}])"),
       0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StockFigures figures = stockFigures(c.products);
    EXPECT_DOUBLE_EQ(figures.inventoryValue, c.inventory);
    EXPECT_DOUBLE_EQ(figures.retailValue, c.retail);
    EXPECT_EQ(figures.belowReorder, c.belowReorder);
  }
}

TEST(StockValuation, HighestValueFirstAndEqualValuesInCatalogueOrder) {
  json products = json::parse(R"([{"name":"A","stock":1,"cost":100},{"name":"B","stock":5,"cost":40},
                                  {"name":"C","stock":2,"cost":50},{"name":"D","stock":-1,"cost":10},
                                  {"name":"E","stock":4,"cost":25},{"name":"F"}])");
  std::vector<std::size_t> order;
  for (const ValuationRow& row : stockValuation(products)) order.push_back(row.position);
  // The values are 100, 200, 100, -10, 100 and 0. A, C and E tie and must stay in catalogue order,
  // which an unstable sort would not promise. F, worth 0, stands before D, whose negative stock
  // makes its value negative.
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 0, 2, 4, 5, 3}));
  EXPECT_DOUBLE_EQ(stockValuation(products)[0].value, 200);
}

TEST(LatestMovements, TheNewestThirtyNewestFirst) {
  json log = json::array();
  // The log grows at its end, so qty stands for age here. Thirty-one movements are one more than
  // is shown, and the oldest falls out.
  for (int i = 1; i <= 31; ++i) log.push_back({{"qty", i}});
  std::vector<const json*> latest = latestMovements(log);
  ASSERT_EQ(latest.size(), 30u);
  EXPECT_EQ((*latest.front())["qty"], 31);
  EXPECT_EQ((*latest.back())["qty"], 2) << "the oldest is not shown";
  EXPECT_EQ(latestMovements(json::array({{{"qty", 1}}})).size(), 1u);
  // A log that is null and not an array gives no movements and no error.
  EXPECT_TRUE(latestMovements(json()).empty());
}

const json kSugar = {{"id", 7}, {"name", "Sugar 1kg"}, {"cost", 40}, {"price", 60}, {"stock", 10}};
// The time is handed in, not read from a clock, so the whole movement can be compared.
const std::string kNow = "2027-01-05T08:30:00.000Z";

json bookingForm(const char* qty, const char* paidFor = "Credit") { return {{"qty", qty}, {"paidFor", paidFor}}; }

TEST(Delivery, TheWorkedExampleOnCredit) {
  Result<Delivery> delivery = deliveryOf(kSugar, bookingForm("50"), kNow);
  ASSERT_TRUE(delivery) << delivery.error().message;
  EXPECT_EQ(delivery->quantity, 50);
  EXPECT_EQ(delivery->product["stock"], 60);
  EXPECT_EQ(delivery->product["cost"], 40) << "booking in never changes the cost";
  EXPECT_EQ(delivery->movement, json({{"date", kNow}, {"productId", 7}, {"productName", "Sugar 1kg"}, {"type", "IN"},
                                      {"qty", 50}, {"ref", "Delivery"}, {"balance", 60}}));
  ASSERT_TRUE(delivery->entry);
  EXPECT_EQ(delivery->entry->ref, "Sugar 1kg delivery x50");
  // 50 at a cost of 40 makes 2000, debited and credited alike so that the entry balances; the
  // selling price of 60 plays no part.
  EXPECT_EQ(delivery->entry->lines, json::parse(R"([{"account":"1300","debit":2000,"credit":0},
                                                   {"account":"2200","debit":0,"credit":2000}])"));
}

TEST(Delivery, QuantitiesAndPaymentsAsBooked) {
  struct Case {
    const char* name;
    json product, form;
    double quantity;
    const char* credited;  // nullptr: no entry
  };
  // Without a cost there is no amount to post, so the stock moves and no entry is made.
  json noCost = kSugar;
  noCost.erase("cost");
  const Case cases[] = {
      {"2.9 is booked as 2", kSugar, bookingForm("2.9"), 2, "2200"},
      {"cash or bank credits Cash on hand", kSugar, bookingForm("5", "Cash"), 5, "1000"},
      {"no cost, no entry", noCost, bookingForm("5"), 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Delivery> delivery = deliveryOf(c.product, c.form, kNow);
    ASSERT_TRUE(delivery) << delivery.error().message;
    EXPECT_EQ(delivery->quantity, c.quantity);
    EXPECT_EQ(delivery->movement["qty"], c.quantity);
    // Both products start with 10 in stock, and the balance uses the cut quantity: 2.9 gives 12,
    // not 12.9.
    EXPECT_EQ(delivery->movement["balance"], 10 + c.quantity);
    // ASSERT keeps the next line from reading an entry that is not there. The credit is the second
    // line, after the debit.
    ASSERT_EQ(delivery->entry.has_value(), c.credited != nullptr);
    if (c.credited) EXPECT_EQ(delivery->entry->lines[1]["account"], c.credited);
  }
}

TEST(Delivery, AQuantityBelowOneOrNoneIsRefused) {
  // 0.9 is refused because no whole unit is left of it. Blank and unreadable text count as no
  // quantity, and 1e12 shows that there is an upper limit too.
  for (const char* qty : {"0", "-1", "0.9", "", "abc", "1e12"}) {
    SCOPED_TRACE(qty);
    Result<Delivery> delivery = deliveryOf(kSugar, bookingForm(qty), kNow);
    ASSERT_FALSE(delivery);
    EXPECT_EQ(delivery.error().message, "Enter a valid quantity.");
  }
}

}  // namespace
