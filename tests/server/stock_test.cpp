// tests/server/stock_test.cpp: deliveries booked in against the real binary.
// A Stock user's delivery (made by the page's own deliveryOf and
// journalEntry) reaches the product's stock, the stock log and the journal
// without the journal ever coming back to that user; a delivery and a till's
// sales meanwhile both count; and stock movements are only ever added, each
// with a direction, a product, a date and a quantity above 0.
#include <thread>

#include <gtest/gtest.h>

#include "accounting/accounts.h"
#include "catalogue/stock.h"
#include "tests/server/selling_shop.h"

namespace {

// Adds a Stock user to the selling shop. Requests name a role, such as "Stock" or "Cashier", to
// choose whose session sends them.
class Deliveries : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"storekeeper", "Stock"}});
    start();
  }

  // The batch the page sends for `qty` units of Soda bought on credit.
  json delivery(const std::string& key, const char* qty = "50") {
    // The quantity is passed as text. Buying on "Credit" is what makes the journal entry credit
    // account 2200, as the first test checks.
    Result<Delivery> made = deliveryOf(products[0], {{"qty", qty}, {"paidFor", "Credit"}}, "2025-02-01T07:00:00.000Z");
    EXPECT_TRUE(made);
    // A copy, so that the uid can be set while `made` keeps the quantity and the entry used
    // further down.
    json movement = made->movement;
    // The uid follows from the batch's key and has to agree with the id of the change: key
    // "office-1" gives uid "office-1-move" and id "u:office-1-move". Another key gives a delivery
    // that does not collide with it.
    movement["uid"] = key + "-move";
    auto entry = journalEntry(text(movement, "date"), made->entry->ref, made->entry->lines, {}, key + "-entry");
    EXPECT_TRUE(entry);
    // The product change sends the quantity delivered, not a new total, so the server can add it
    // to whatever the stock is by then. The results come back in the order of these three changes.
    return {{"shop", "duka"},
            {"idempotency_key", key},
            {"changes",
             {{{"collection", "products"}, {"id", "i:1"}, {"op", "stock"}, {"quantity", made->quantity}},
              {{"collection", "stockLog"}, {"id", "u:" + key + "-move"}, {"op", "add"}, {"body", movement}},
              {{"collection", "journal"}, {"id", "i:" + key + "-entry"}, {"op", "add"}, {"body", *entry}}}}};
  }

  json statuses(const httplib::Result& answer) {
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    json out = json::array(), body = answer ? bodyOf(answer) : json();
    // Keeps the order of the batch, so a status can be matched to its change by position.
    for (const json& result : body.value("results", json::array())) out.push_back(result.value("status", ""));
    return out;
  }
};

TEST_F(Deliveries, AStockUsersDeliveryReachesStockLogAndJournalButNeverReadsTheJournal) {
  EXPECT_EQ(statuses(post("/api/sync", "Stock", delivery("office-1"))), json({"applied", "applied", "applied"}));

  // The shop starts with 10 sodas: 10 + 50 = 60. The movement's balance below has to agree with
  // this stock.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 60);
  json log = collection("tavoni:stockLog").first;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["type"], "IN");
  EXPECT_EQ(log[0]["qty"], 50);
  EXPECT_EQ(log[0]["balance"], 60);
  json journal = collection("tavoni:journal").first;
  ASSERT_EQ(journal.size(), 1u);
  // 50 units * 30 = 1500, owed on account 2200 because the delivery was bought on credit.
  EXPECT_EQ(journal[0]["lines"][1], json({{"account", "2200"}, {"debit", 0}, {"credit", 1500}})) << "50 at cost 30";

  json pulled = bodyOf(client().Get("/api/sync?shop=duka&since=0", bearer("Stock")));
  // Without this check, an answer that had no list of changes would let the loop below pass with
  // nothing examined.
  ASSERT_TRUE(pulled["changes"].is_array());
  for (const json& change : pulled["changes"]) EXPECT_NE(change["collection"], "journal") << change;
  // The pull leaves the journal out without a word, whereas asking for it by name is refused.
  EXPECT_EQ(client().Get("/api/kv?shop=duka&key=tavoni:journal", bearer("Stock"))->status, 403);
}

TEST_F(Deliveries, ADeliveryAndATillsSalesMeanwhileBothCount) {
  constexpr int kSales = 6;  // two sodas each
  std::vector<json> sales;
  // The sales are built before the threads start, so the till thread only has to send them and can
  // overlap with the delivery.
  for (int i = 0; i < kSales; ++i) sales.push_back(sale("till-" + std::to_string(i)));
  std::thread till([&] {
    for (const json& body : sales) EXPECT_EQ(post("/api/checkout", "Cashier", body)->status, 200);
  });
  std::thread office([&] { statuses(post("/api/sync", "Stock", delivery("office-1"))); });
  // Both threads must finish before the stock is read. A std::thread destroyed while still
  // joinable would also end the whole test program.
  till.join();
  office.join();
  // 10 + 50 - 2 * 6 = 48 whichever requests come first. A write based on an outdated stock would
  // lose a sale or the delivery and give another number.
  EXPECT_EQ(collection("tavoni:products").first[0]["stock"], 10 + 50 - 2 * kSales);
}

TEST_F(Deliveries, MovementsAreOnlyAddedAndEachNeedsATypeAProductADateAndAQuantity) {
  // A complete movement, with a balance of 10 + 5 = 15. The cases below each spoil one thing about
  // it.
  json movement = {{"uid", "m1"}, {"date", "2025-02-01T07:00:00.000Z"}, {"productId", 1}, {"productName", "Soda"},
                   {"type", "IN"}, {"qty", 5}, {"ref", "Delivery"}, {"balance", 15}};
  // Wraps a body as one change to the stock log. A null body is left out altogether, as a deletion
  // needs, and the default id is that of the movement stored first.
  auto change = [](const char* op, const json& body, const std::string& id = "u:m1") {
    json item = {{"collection", "stockLog"}, {"id", id}, {"op", op}, {"base_version", 1}};
    if (!body.is_null()) item["body"] = body;
    return item;
  };
  // Copies the movement with one field changed, or removed when the value is null. The copy's uid
  // is named after the field, so with("qty", 0) has uid "m-qty" and has to be sent under the id
  // "u:m-qty".
  auto with = [&movement](const char* field, json value) {
    json changed = movement;
    changed["uid"] = std::string("m-") + field;
    if (value.is_null()) changed.erase(field);
    else changed[field] = value;
    return changed;
  };
  auto batch = [](const std::string& key, const json& item) {
    // json::array makes the list explicit, since braces around a single json value may be read as
    // the value itself.
    return json{{"shop", "duka"}, {"idempotency_key", key}, {"changes", json::array({item})}};
  };
  // Fatal, because the first two cases try to change and to delete this very movement.
  ASSERT_EQ(statuses(post("/api/sync", "Stock", batch("first", change("add", movement)))), json({"applied"}));

  json changed = movement;
  // Keeps uid "m1", so the change is aimed at the movement already stored.
  changed["qty"] = 50;
  json weighed = with("qty", 2.5);
  struct Case {
    const char* name;
    const char* who;
    json item;
    const char* status;
  };
  // Fractions depend on the kind of movement: 1.5 under an invoice's reference is refused even to
  // the Admin, while 2.5 on a delivery is accepted from Stock. That last case reuses the id
  // "u:m-qty", which the refused quantities must have left free.
  const Case cases[] = {
      {"a movement is never changed", "Admin", change("put", changed), "refused"},
      {"nor removed", "Admin", change("delete", nullptr), "refused"},
      {"a quantity of 0", "Stock", change("add", with("qty", 0), "u:m-qty"), "refused"},
      {"a negative quantity", "Stock", change("add", with("qty", -3), "u:m-qty"), "refused"},
      {"a direction other than IN or OUT", "Stock", change("add", with("type", "MOVE"), "u:m-type"), "refused"},
      {"no product", "Stock", change("add", with("productId", nullptr), "u:m-productId"), "refused"},
      {"no date", "Stock", change("add", with("date", "yesterday"), "u:m-date"), "refused"},
      {"a sale's fraction of a unit", "Admin",
       change("add", [&] { json sold = with("ref", "Invoice #INV-1001"); sold["qty"] = 1.5; return sold; }(),
              "u:m-ref"),
       "refused"},
      {"a Cashier's movement", "Cashier", change("add", with("ref", "Counted"), "u:m-ref"), "refused"},
      {"a delivery weighed in kilograms", "Stock", change("add", weighed, "u:m-qty"), "applied"},
  };
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each request gets its own key, k1, k2 and so on, so that none is taken for a repeat of an
    // earlier batch.
    auto answer = post("/api/sync", c.who, batch("k" + std::to_string(++key), c.item));
    EXPECT_EQ(statuses(answer), json({c.status})) << answer->body;
  }
  // What remains is the first movement and the weighed delivery, in the order they were added and
  // with their bodies as sent.
  EXPECT_EQ(collection("tavoni:stockLog").first, json({movement, weighed}));
}

}  // namespace
