// tests/server/vat_test.cpp: the VAT position is only as complete as the
// shop's collections on the server. A Cashier's and an Admin's checkout and a
// supplier bill all reach what an Accountant reads, and the position computed
// from it counts every one.
#include <gtest/gtest.h>

#include "accounting/vat.h"
#include "tests/server/selling_shop.h"

namespace {

class VatPosition : public SellingShop {
 protected:
  void SetUp() override {
    SellingShop::SetUp();
    seed({{"books", "Accountant"}});
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store);
    json bills = json::array({{{"id", 1}, {"supplierId", 4}, {"date", "2025-01-20"}, {"net", 1000}, {"vatAmount", 160}}});
    writeValue(**store, "duka", "tavoni:supplierBills", bills.dump());
    store->reset();
    start();
  }

  // A collection as the Accountant reads it from the server.
  json accountantReads(const char* key) {
    auto read = client().Get((std::string("/api/kv?shop=duka&key=") + key).c_str(), bearer("Accountant"));
    EXPECT_TRUE(read && read->status == 200) << (read ? read->body : "no answer");
    if (!read) return json();
    json body = bodyOf(read);
    return body["value"].is_string() ? json::parse(body["value"].get<std::string>()) : json::array();
  }
};

TEST_F(VatPosition, EverySellersSaleAndTheBillsReachTheAccountantsPosition) {
  for (const char* who : {"Cashier", "Admin"}) {
    auto sold = post("/api/checkout", who, sale(std::string("vat-") + who));
    ASSERT_TRUE(sold && sold->status == 200) << who << ": " << (sold ? sold->body : "no answer");
  }
  json state = {{"settings", accountantReads("tavoni:settings")},
                {"sales", accountantReads("tavoni:sales")},
                {"supplierBills", accountantReads("tavoni:supplierBills")}};
  // The server dates a sale when it records it.
  VatSummary vat = computeVatSummary(state, {"2000-01-01", "2100-01-01"});
  EXPECT_EQ(vat.invoiceCount, 2);
  EXPECT_EQ(vat.taxableSales, 200) << "two sodas at 50 on each invoice";
  EXPECT_EQ(vat.exemptSales, 400);
  EXPECT_NEAR(vat.outputVat, 28.8, 0.001) << "16 on each invoice's sodas, 10% off";
  EXPECT_EQ(vat.inputVat, 160);
  EXPECT_NEAR(vat.netVatPayable, -131.2, 0.001);
}

}  // namespace
