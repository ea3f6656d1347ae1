// The routines shared by the HR, payroll, notes and asset screens: their
// collections and counters made ready, document numbers never repeating a
// stored one, and the settlement accounts offered.
#include "accounting/detailed_records.h"

#include <gtest/gtest.h>

#include "core/shop_state.h"
#include "tests/core/fake_shop_server.h"

// A collection of the wrong type is replaced by an empty one of the right type, and the payroll
// rules by a filled default. A counter stored as the text "7" keeps its value as a number, while a
// null one starts at 1.
TEST(DetailedRecords, EnsureMakesListsAndKeepsNumericTextCounters) {
  loadFreshPage("http://h/?shop=abc");
  DB()["employees"] = json::object();
  DB()["supplierAccess"] = json::array();
  DB()["payrollRules"] = json::array();
  DB()["settings"]["nextEmployeeNo"] = "7";
  DB()["settings"]["nextNoteNo"] = nullptr;
  ensureDetailedState();
  EXPECT_EQ(DB()["employees"], json::array());
  EXPECT_EQ(DB()["supplierAccess"], json::object());
  EXPECT_FALSE(DB()["payrollRules"].empty());
  EXPECT_EQ(DB()["settings"]["nextEmployeeNo"], 7);
  EXPECT_EQ(DB()["settings"]["nextNoteNo"], 1);
}

TEST(DetailedRecords, NextNumberSkipsEveryNumberStored) {
  loadFreshPage("http://h/?shop=abc");
  ensureDetailedState();
  EXPECT_EQ(detailedNextNo("nextEmployeeNo", "EMP-"), "EMP-00001");
  EXPECT_EQ(DB()["settings"]["nextEmployeeNo"], 2);
  // The counter stands at 2, but the stored 00009 moves the next number to 10 and not into the gap
  // below it.
  DB()["employees"] = json::array({{{"employeeNo", "EMP-00009"}}});
  EXPECT_EQ(detailedNextNo("nextEmployeeNo", "EMP-"), "EMP-00010") << "past a number another device stored";
  DB()["settings"]["nextNoteNo"] = 4;
  // The prefix only shapes the text. Both calls advance the same counter, from 4 to 5.
  EXPECT_EQ(detailedNextNo("nextNoteNo", "DN-"), "DN-00004");
  EXPECT_EQ(detailedNextNo("nextNoteNo", "CN-"), "CN-00005") << "credit and debit notes share one counter";
}

TEST(DetailedRecords, SettlementAccountsPutTheDefaultFirstOnce) {
  using Accounts = std::vector<std::pair<std::string, std::string>>;
  // Receivables is not among the four cash accounts, so it is added in front and makes five.
  // Account 1000 is one of them already, so the list below stays at four.
  EXPECT_EQ(settlementAccounts("1100"), (Accounts{{"1100", "1100 · Accounts receivable"},
                                                  {"1000", "1000 · Cash on hand"},
                                                  {"1010", "1010 · M-Pesa wallet"},
                                                  {"1020", "1020 · Bank account"},
                                                  {"1030", "1030 · Petty cash"}}));
  EXPECT_EQ(settlementAccounts("2200").front().second, "2200 · Accounts payable");
  EXPECT_EQ(settlementAccounts("1000").size(), 4u) << "cash is not offered twice";
  EXPECT_EQ(settlementAccounts("1000").front().first, "1000");
}
