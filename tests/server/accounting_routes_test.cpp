// tests/server/accounting_routes_test.cpp: the shop's chart of accounts.
// The store replaces a chart whole or not at all; the route, against the
// real binary, serves the built-in chart until a shop has chosen one, then
// the chosen chart with its version, and only to the shop's own users.
#include <gtest/gtest.h>

#include "accounting/accounts.h"
#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

// Tests a shop's chart of accounts at two levels: directly on a store in memory, and over HTTP
// against a server process whose database ChartRoute fills before the start. firstChart and
// secondChart are saved one after the other, so version 2 must hold secondChart and nothing of
// firstChart. chartAccountsJson puts a chart into the shape of the route's reply, which lets both
// levels compare a whole chart, order included, in one check.
const std::vector<ChartAccount> firstChart = {{"1000", "Cash", "Asset", "debit"}, {"4000", "Sales", "Income", "credit"}};
// Not in code order, so sorting by code would be noticed. Account 1210 is an asset with a credit
// balance, so the balance side cannot be derived from the type.
const std::vector<ChartAccount> secondChart = {{"4000", "Fees earned", "Income", "credit"},
                                               {"1010", "M-Pesa", "Asset", "debit"},
                                               {"1210", "Depreciation to date", "Asset", "credit"}};

json chartAccountsJson(const std::vector<ChartAccount>& accounts) {
  json list = json::array();
  for (const auto& a : accounts)
    list.push_back({{"code", a.code}, {"name", a.name}, {"account_type", a.accountType}, {"normal_balance", a.normalBalance}});
  return list;
}

TEST(ActiveChart, IsReplacedWholeWithANewVersionOrNotAtAll) {
  auto store = openStore(":memory:");
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_FALSE(findActiveChart(**store, "duka"));
  EXPECT_EQ(replaceActiveChart(**store, "duka", firstChart), 1);
  EXPECT_EQ(replaceActiveChart(**store, "duka", secondChart), 2);

  // The first 5000 row is valid by itself and the second repeats its code, so the refusal must
  // also leave nothing of the row before it. The checks below find version 2 and secondChart still
  // in place.
  std::vector<ChartAccount> repeated = {{"5000", "Costs", "Expense", "debit"}, {"5000", "Costs again", "Expense", "debit"}};
  std::vector<ChartAccount> unknownType = {{"6000", "Other", "Other", "debit"}};
  EXPECT_THROW(replaceActiveChart(**store, "duka", repeated), StoreFailure);
  EXPECT_THROW(replaceActiveChart(**store, "duka", unknownType), StoreFailure);

  auto chart = findActiveChart(**store, "duka");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->version, 2);
  EXPECT_EQ(chartAccountsJson(chart->accounts), chartAccountsJson(secondChart));
  EXPECT_FALSE(findActiveChart(**store, "other_shop"));
}

class ChartRoute : public ShopServer {
protected:
  std::string builtInToken, chosenToken;

  void SetUp() override {
    ShopServer::SetUp();
    fs::create_directories(data);
    {
      // The store lives in this block so that it is closed before the server starts on the same
      // data. duka_a gets no chart, and duka_b gets two, which brings it to version 2.
      auto store = openStore((data / "tavoni.db").string());
      ASSERT_TRUE(store) << store.error().message;
      ASSERT_TRUE(createUser(**store, seededUser("duka_a", "till", "Cashier")));
      ASSERT_TRUE(createUser(**store, seededUser("duka_b", "books", "Accountant")));
      builtInToken = *createSession(**store, "duka_a", "till", "2999-01-01T00:00:00.000Z");
      chosenToken = *createSession(**store, "duka_b", "books", "2999-01-01T00:00:00.000Z");
      replaceActiveChart(**store, "duka_b", firstChart);
      replaceActiveChart(**store, "duka_b", secondChart);
    }
    start();
  }

  // The result is empty when no reply came, so callers test it before they read the status.
  httplib::Result chart(const std::string& token, const std::string& query = "") {
    return client().Get("/api/accounting/coa" + query, {{"Authorization", "Bearer " + token}});
  }
};

TEST_F(ChartRoute, BeforeAChartIsChosenTheBuiltInChartIsServedAtVersionZero) {
  auto reply = chart(builtInToken);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  json body = bodyOf(reply);
  // A shop's first own chart gets version 1, so 0 marks the built-in one.
  EXPECT_EQ(body["version"], 0);
  const json& accounts = body["accounts"];
  ASSERT_EQ(accounts.size(), ACCOUNTS.size());
  for (std::size_t i = 0; i < ACCOUNTS.size(); ++i) {
    EXPECT_EQ(accounts[i]["code"], std::string(ACCOUNTS[i].code));
    EXPECT_EQ(accounts[i]["name"], std::string(ACCOUNTS[i].name));
  }
  // Code and name are compared with ACCOUNTS above. Type and balance side are pinned here by hand
  // for one account of each type, plus 1210, an asset on the credit side.
  struct Case { std::size_t index; const char* code; const char* type; const char* normal; };
  for (auto c : {Case{0, "1000", "Asset", "debit"}, Case{7, "1210", "Asset", "credit"},
                 Case{16, "2100", "Liability", "credit"}, Case{21, "3000", "Equity", "credit"},
                 Case{24, "4000", "Income", "credit"}, Case{33, "5500", "Expense", "debit"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(accounts[c.index], json({{"code", c.code}, {"name", std::string(ACCOUNTS[c.index].name)},
                                       {"account_type", c.type}, {"normal_balance", c.normal}}));
  }
}

TEST_F(ChartRoute, AChosenChartIsServedWholeInItsOrderWithItsVersion) {
  auto reply = chart(chosenToken);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(bodyOf(reply), json({{"accounts", chartAccountsJson(secondChart)}, {"version", 2}}));
  EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
}

TEST_F(ChartRoute, OnlyTheShopsSignedInUsersMayReadIt) {
  auto anonymous = client().Get("/api/accounting/coa");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  // The token is valid but belongs to duka_a, hence 403 and not the 401 given without a token.
  auto otherShop = chart(builtInToken, "?shop=duka_b");
  ASSERT_TRUE(otherShop);
  EXPECT_EQ(otherShop->status, 403);
  auto posted = client().Post("/api/accounting/coa", {{"Authorization", "Bearer " + chosenToken}}, "{}",
                              "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
}

}  // namespace
