// The fixed-asset postings and totals: the monthly amount (rounded, the last
// month taking the remainder, refused once fully depreciated), the disposal's
// lines with its gain or loss, every posting balanced as the journal checks
// it, the register form's refusals, the register totals, an asset's entries
// found by its id as text, and the registers' entries.
#include "accounting/assets.h"

#include <gtest/gtest.h>

#include "accounting/accounts.h"
#include "core/money.h"

namespace {

// Builds an ACTIVE asset record with a fixed id, number and asset account 1200, so tests that look
// for "a1", "AST-00001" or a credit to 1200 rely on these values. Status is not a parameter: a
// test that needs a disposed asset overwrites it on its own copy.
json asset(double cost, double residual, int life, double accumulated = 0) {
  return {{"id", "a1"},      {"assetNo", "AST-00001"}, {"name", "Fridge"}, {"cost", cost},
          {"residualValue", residual}, {"usefulLifeMonths", life}, {"assetAccount", "1200"},
          {"accumulatedDepreciation", accumulated}, {"status", "ACTIVE"}};
}

// The tests compare whole arrays of these lines, so a changed order of lines or an extra key in a
// posting fails as surely as a wrong amount.
json line(const char* account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

// Posts as the journal would: refused when it does not balance.
void expectBalanced(const AssetPosting& posting) {
  // A refused entry converts to false here. EXPECT rather than ASSERT lets the calling loop go on,
  // and the dumped lines show which amounts did not match.
  EXPECT_TRUE(journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, "e1")) << posting.lines.dump();
}

// Presses "Depreciate" until refused; the amounts posted.
std::vector<double> depreciateUntilRefused(json record, std::string* refusal) {
  std::vector<double> months;
  // The bound ends the loop if no refusal ever comes. It stands above the 1200 months the form
  // allows, so a full schedule fits inside it.
  for (int press = 0; press < 2000; ++press) {
    // Each press passes the same date: the amount already accumulated decides when the asset is
    // finished, not the calendar.
    auto posting = assetDepreciation(record, "2027-01-31T09:00:00.000Z");
    if (!posting) {
      *refusal = posting.error().message;
      // The refusal text is written on this path alone, so a caller that finds it still empty
      // knows the loop ran out instead.
      break;
    }
    expectBalanced(*posting);
    // The first line is the expense debit, and its amount is the month's depreciation.
    months.push_back(posting->lines[0]["debit"].get<double>());
    // The updated asset becomes the next press's input. Without this step each press would start
    // from the same accumulated amount and post the same month again.
    record = posting->asset;
  }
  return months;
}

TEST(AssetDepreciation, EachMonthIsRoundedAndTheMonthsAddUpToTheDepreciableAmount) {
  struct Case {
    const char* name;
    double cost, residual;
    int life;
    std::size_t months;
    double first, last;
  };
  // The third case posts 333.33 twice, which makes 666.66 and leaves 333.34 for the last month. In
  // the fourth 66.666… rounds up, so two months take 133.34 and leave 66.66.
  for (auto c : {Case{"1200 over 12 months", 1200, 0, 12, 12, 100, 100},
                 Case{"1000 less 100 over 60 months", 1000, 100, 60, 60, 15, 15},
                 Case{"1000 over 3 months: the last takes the remainder", 1000, 0, 3, 3, 333.33, 333.34},
                 Case{"200 over 3 months, rounded up: the last takes less", 200, 0, 3, 3, 66.67, 66.66},
                 Case{"a cent a month", 1.2, 0, 120, 120, 0.01, 0.01}}) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    std::vector<double> months = depreciateUntilRefused(asset(c.cost, c.residual, c.life), &refusal);
    // Stops on a wrong count, because front() and back() below need at least one month.
    ASSERT_EQ(months.size(), c.months);
    EXPECT_DOUBLE_EQ(months.front(), c.first);
    EXPECT_DOUBLE_EQ(months.back(), c.last);
    // Adds in whole cents so that binary fractions cannot drift: 33333 + 33333 + 33334 is exactly
    // 100000.
    long long cents = 0;
    for (double month : months) {
      // An amount equals its own rounding only when it already is a whole number of cents.
      EXPECT_DOUBLE_EQ(month, roundMoney(month)) << "whole cents";
      cents += toCents(month);
    }
    EXPECT_EQ(cents, toCents(c.cost - c.residual));
    // Shows that the months ended by the refusal and not by the helper's bound.
    EXPECT_EQ(refusal, "This asset is fully depreciated to its residual value.");
  }
}

TEST(AssetDepreciation, PostsOneMonthAndRefusesBelowHalfACent) {
  auto posting = assetDepreciation(asset(1200, 0, 12), "2027-01-31T09:00:00.000Z");
  ASSERT_TRUE(posting);
  EXPECT_EQ(posting->ref, "AST-00001 depreciation");
  EXPECT_EQ(posting->date, "2027-01-31T09:00:00.000Z");
  // Depreciation leaves the asset's own account 1200 alone. The expense is debited to 5500 and the
  // credit gathers on 1210, which the disposal later clears.
  EXPECT_EQ(posting->lines, json::array({line("5500", 100, 0), line("1210", 0, 100)}));
  EXPECT_EQ(posting->metadata, (json{{"source", "asset"}, {"assetId", "a1"}, {"event", "ASSET_DEPRECIATION"}}));
  // 0 + 100: the posting carries the asset as it stands after the month, ready to be stored or
  // depreciated again.
  EXPECT_EQ(posting->asset["accumulatedDepreciation"], 100);
  EXPECT_EQ(posting->asset["lastDepreciationAt"], "2027-01-31T09:00:00.000Z");

  struct Case {
    const char* name;
    json record;
    const char* refusal;
  };
  // This asset has all its 12 months left, so its status is the one reason to refuse it.
  json disposed = asset(1200, 0, 12);
  disposed["status"] = "DISPOSED";
  // 0.04 over 10 months is 0.004 a month, which rounds to nothing and is refused although 0.04 is
  // still left. In the second case 1000 - 999.996 leaves 0.004, with the same result.
  for (const auto& c : {Case{"a month below half a cent", asset(0.04, 0, 10), "fully depreciated"},
                        Case{"less than half a cent left (older unrounded data)", asset(1000, 0, 3, 999.996),
                             "fully depreciated"},
                        Case{"a disposed asset", disposed, "Only an active asset is depreciated."}}) {
    SCOPED_TRACE(c.name);
    auto refused = assetDepreciation(c.record, "2027-01-31T09:00:00.000Z");
    ASSERT_FALSE(refused);
    // Looks for a part of the message, since the first two cases give only a fragment of it.
    EXPECT_NE(refused.error().message.find(c.refusal), std::string::npos) << refused.error().message;
  }
  // The other side of the rounding limit: 0.06 / 10 is 0.006, which becomes 0.01, where 0.004
  // above became 0.
  EXPECT_DOUBLE_EQ(nextDepreciation(asset(0.06, 0, 10)), 0.01) << "six tenths of a cent rounds to a cent";
}

TEST(AssetDisposal, RemovesCostAndDepreciationAndPostsTheGainOrLoss) {
  struct Case {
    const char* name;
    json form;
    json lines;
    double gainLoss;
  };
  // The gain is proceeds less carrying value: 700 - 600 = 100, credited to 4410, and 0 - 600 is a
  // loss of 600 debited to 5410. A zero result still gets its 4410 line, and zero proceeds still
  // get their settlement line. The third form names no settlement account, so 1000 is used.
  for (const auto& c : {Case{"sold above carrying value", {{"proceeds", "700"}, {"settlementAccount", "1000"}},
                             json::array({line("1000", 700, 0), line("1210", 400, 0), line("1200", 0, 1000),
                                          line("4410", 0, 100)}),
                             100},
                        Case{"scrapped for nothing", {{"proceeds", ""}, {"settlementAccount", "1010"}},
                             json::array({line("1010", 0, 0), line("1210", 400, 0), line("1200", 0, 1000),
                                          line("5410", 600, 0)}),
                             -600},
                        Case{"sold at carrying value: a zero gain", {{"proceeds", 600}},
                             json::array({line("1000", 600, 0), line("1210", 400, 0), line("1200", 0, 1000),
                                          line("4410", 0, 0)}),
                             0}}) {
    SCOPED_TRACE(c.name);
    // Carrying value is 1000 - 400 = 600.
    json record = asset(1000, 100, 60, 400);
    EXPECT_DOUBLE_EQ(carryingValue(record), 600) << "the residual value plays no part";
    json form = c.form;
    // Differs from the "today" passed below, so the posting's date can only have come from the
    // form.
    form["disposalDate"] = "2027-03-01";
    auto draft = disposalFromForm(form, record, "2027-03-15");
    ASSERT_TRUE(draft);
    auto posting = assetDisposal(record, *draft);
    ASSERT_TRUE(posting);
    expectBalanced(*posting);
    EXPECT_EQ(posting->lines, c.lines);
    // The chosen day becomes midnight UTC on the entry, while the asset keeps the bare day.
    EXPECT_EQ(posting->date, "2027-03-01T00:00:00.000Z");
    EXPECT_EQ(posting->ref, "AST-00001 disposal");
    EXPECT_EQ(posting->metadata["event"], "ASSET_DISPOSAL");
    // The result is signed here and on the asset, -600 for the scrapped one, whereas the posting's
    // line holds 600 on the debit side.
    EXPECT_EQ(posting->metadata["gainLoss"], c.gainLoss);
    EXPECT_EQ(posting->asset["status"], "DISPOSED");
    EXPECT_EQ(posting->asset["disposalDate"], "2027-03-01");
    EXPECT_EQ(posting->asset["disposalGainLoss"], c.gainLoss);
    // Feeds the disposed asset back in with the same draft, so nothing but its new status can
    // cause the refusal.
    EXPECT_FALSE(assetDisposal(posting->asset, *draft)) << "a disposal is final";
  }
}

TEST(AssetDisposal, FormDefaultsAndAnEntryThatCannotBalance) {
  json record = asset(1000, 0, 10);
  // Each field holds a value that cannot be used as given. They are replaced or trimmed, not
  // refused: negative proceeds become 0 and account 4000 gives way to 1000.
  auto draft = disposalFromForm({{"proceeds", -5}, {"disposalDate", "2027-02-30"}, {"settlementAccount", "4000"},
                                 {"reference", "  Sold to Juma  "}},
                                record, "2027-03-15");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->proceeds, 0);
  EXPECT_EQ(draft->date, "2027-03-15") << "a day the calendar lacks reads as today";
  EXPECT_EQ(draft->account, "1000");
  EXPECT_EQ(draft->reference, "Sold to Juma");
  // Proceeds that are far too large are refused outright, unlike the negative ones above, which
  // are read as 0.
  EXPECT_FALSE(disposalFromForm({{"proceeds", "5e12"}}, record, "2027-03-15"));

  // Depreciation beyond the cost (older data) cannot balance: the journal refuses it.
  auto posting = assetDisposal(asset(1000, 0, 10, 1200), *draft);
  // The posting is still made, because the balance is checked by journalEntry and not by
  // assetDisposal. Here 1200 of depreciation is debited against 1000 of cost, and no gain line
  // makes up the 200.
  ASSERT_TRUE(posting);
  EXPECT_FALSE(journalEntry(posting->date, posting->ref, posting->lines, posting->metadata, "e1"));
}

TEST(AssetRegistration, ReadsTheFormAndPostsTheAcquisition) {
  // The numbers arrive as text: the cost is rounded to cents, the negative residual value becomes
  // 0 and the life is cut down to whole months, 36.7 to 36.
  json form = {{"name", "  Display fridge "}, {"category", "Furniture & fittings"}, {"acquisitionDate", "2027-01-10"},
               {"cost", "85000.456"}, {"residualValue", "-3"}, {"usefulLifeMonths", "36.7"},
               {"assetAccount", "1220"}, {"creditAccount", "1020"}};
  auto draft = assetFromForm(form, "2027-01-31");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->name, "Display fridge");
  EXPECT_EQ(draft->cost, 85000.46);
  EXPECT_EQ(draft->residualValue, 0);
  EXPECT_EQ(draft->usefulLifeMonths, 36);
  // Returns a posting directly, with no refusal to test for: the form was checked when the draft
  // was made. The id, number and user come from the caller.
  auto posting = assetAcquisition(*draft, "a9", "AST-00004", "amina");
  expectBalanced(posting);
  EXPECT_EQ(posting.ref, "AST-00004 acquisition");
  EXPECT_EQ(posting.date, "2027-01-10T00:00:00.000Z");
  EXPECT_EQ(posting.lines, json::array({line("1220", 85000.46, 0), line("1020", 0, 85000.46)}));
  EXPECT_EQ(posting.metadata, (json{{"source", "asset"}, {"assetId", "a9"}, {"event", "ASSET_ACQUISITION"}}));
  EXPECT_EQ(posting.asset["status"], "ACTIVE");
  EXPECT_EQ(posting.asset["accumulatedDepreciation"], 0);
  // Taken from the acquisition date, not from the 2027-01-31 passed as today.
  EXPECT_EQ(posting.asset["createdAt"], "2027-01-10T00:00:00.000Z");
  EXPECT_EQ(posting.asset["createdBy"], "amina");

  // An unknown category, accounts not accepted for their role and an unreadable date each fall
  // back to a default. A life of 0 becomes 1, which keeps the monthly share from being a division
  // by zero.
  auto defaulted = assetFromForm({{"name", "Till"}, {"cost", 100}, {"category", "Spaceship"}, {"assetAccount", "5000"},
                                  {"creditAccount", "2200"}, {"acquisitionDate", "soon"}, {"usefulLifeMonths", "0"}},
                                 "2027-01-31");
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->category, "Other");
  EXPECT_EQ(defaulted->assetAccount, "1200");
  EXPECT_EQ(defaulted->creditAccount, "1000");
  EXPECT_EQ(defaulted->acquisitionDate, "2027-01-31");
  EXPECT_EQ(defaulted->usefulLifeMonths, 1);
}

TEST(AssetRegistration, RefusesANameCostOrResidualThatCannotBe) {
  struct Case {
    const char* name;
    json form;
    const char* refusal;
  };
  const char* invalid = "Enter a valid asset name, cost, and residual value.";
  // The residual case is one cent over the cost. Too large a cost or too long a life has a message
  // of its own that names the limit, whereas a life that is too short is raised to 1 without
  // refusal.
  for (const auto& c : {Case{"blank name", {{"name", "   "}, {"cost", "100"}}, invalid},
                        Case{"a cost of 0", {{"name", "Till"}, {"cost", "0"}}, invalid},
                        Case{"no cost", {{"name", "Till"}, {"cost", "abc"}}, invalid},
                        Case{"residual above cost", {{"name", "Till"}, {"cost", "100"}, {"residualValue", "100.01"}},
                             invalid},
                        Case{"a cost no shop means", {{"name", "Till"}, {"cost", "2e9"}},
                             "The cost cannot be more than 1,000,000,000."},
                        Case{"a life of two centuries", {{"name", "Till"}, {"cost", "100"}, {"usefulLifeMonths", 2400}},
                             "The useful life cannot be more than 1200 months."}}) {
    SCOPED_TRACE(c.name);
    auto refused = assetFromForm(c.form, "2027-01-31");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.refusal);
  }
}

TEST(AssetRegister, TotalsCountCarryingValueOfAssetsNotDisposedOf) {
  json disposed = asset(500, 0, 10, 200);
  disposed["status"] = "DISPOSED";
  // Cost is 1000 + 300.1 + 500 and accumulated is 400 + 350 + 200, the disposed asset included.
  // Carrying value is 600 + 0 + 0, so it is not simply cost less accumulated.
  json assets = json::array({asset(1000, 100, 60, 400), asset(300.1, 0, 3, 350), disposed});
  AssetRegisterTotals totals = assetRegisterTotals(assets);
  EXPECT_DOUBLE_EQ(totals.cost, 1800.1);
  EXPECT_DOUBLE_EQ(totals.accumulated, 950);
  EXPECT_DOUBLE_EQ(totals.carrying, 600) << "never below 0; the disposed asset counts nothing";
  // A register that is null and not an array gives zero totals.
  AssetRegisterTotals none = assetRegisterTotals(json());
  EXPECT_EQ(none.cost + none.accumulated + none.carrying, 0);
}

TEST(AssetRegister, AnAssetsEntriesAreFoundByItsIdAsText) {
  // The id may be text or a number, on the entry or inside its metadata. "171" begins with "17"
  // and must not match, so the whole id is compared.
  json journal = json::array({
      {{"ref", "AST-1 acquisition"}, {"assetId", "17"}},
      {{"ref", "Invoice #1"}},
      {{"ref", "AST-1 depreciation"}, {"assetId", 17}},
      {{"ref", "older entry"}, {"metadata", {{"assetId", 17}}}},
      {{"ref", "another asset"}, {"assetId", "171"}},
  });
  std::vector<std::string> refs;
  for (const json* entry : assetJournalEntries(journal, "17")) refs.push_back((*entry)["ref"]);
  EXPECT_EQ(refs, (std::vector<std::string>{"AST-1 acquisition", "AST-1 depreciation", "older entry"}));
  // An empty id finds nothing, not even the invoice entry, which has no assetId.
  EXPECT_TRUE(assetJournalEntries(journal, "").empty());
  EXPECT_TRUE(assetJournalEntries(json(), "17").empty());
}

TEST(AssetRegister, NewestAcquisitionFirst) {
  // Two assets share a date: the one later in the array, AST-3, comes before AST-1.
  json assets = json::array({{{"assetNo", "AST-1"}, {"acquisitionDate", "2027-01-05"}},
                             {{"assetNo", "AST-2"}, {"acquisitionDate", "2027-02-01"}},
                             {{"assetNo", "AST-3"}, {"acquisitionDate", "2027-01-05"}}});
  std::vector<std::string> order;
  for (const json* record : assetsNewestFirst(assets)) order.push_back((*record)["assetNo"]);
  EXPECT_EQ(order, (std::vector<std::string>{"AST-2", "AST-3", "AST-1"}));
}

TEST(AccountingRegisters, EntriesTakeTheirTitleAmountAndAccountByTheFallbacks) {
  // Each record fills different fields, so each shows another fallback: the title from lender,
  // description or "Entry", and the amount from principal, amount or cost. The record without a
  // date ends up last.
  json loans = json::array({{{"lender", "KCB"}, {"principal", 50000}, {"createdAt", "2027-01-02T00:00:00.000Z"}},
                            {{"description", "Overdraft"}, {"amount", 1000}, {"creditAccount", "2400"},
                             {"createdAt", "2027-03-01T00:00:00.000Z"}},
                            {{"cost", 5}}});
  auto entries = registerEntries(loans, RegisterKind::Loan);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].title, "Overdraft");
  EXPECT_EQ(entries[0].account, "2400");
  EXPECT_EQ(entries[1].title, "KCB");
  EXPECT_EQ(entries[1].amount, 50000);
  EXPECT_EQ(entries[1].lender, "KCB");
  EXPECT_EQ(entries[1].account, "2300");
  EXPECT_EQ(entries[2].title, "Entry");
  EXPECT_EQ(entries[2].amount, 5);

  json equity = json::array();
  // 25 undated records, of which the register keeps 20, beginning with the last one added.
  for (int i = 0; i < 25; ++i) equity.push_back({{"name", "Capital " + std::to_string(i)}, {"amount", i}});
  auto latest = registerEntries(equity, RegisterKind::Equity);
  ASSERT_EQ(latest.size(), 20u);
  EXPECT_EQ(latest.front().title, "Capital 24") << "the later added first";
  EXPECT_EQ(latest.front().account, "3000");
  // The default account follows the kind of register: 2300 for loans, 3000 for equity and 2400 for
  // liabilities.
  EXPECT_EQ(registerEntries(json::array({json::object()}), RegisterKind::Liability)[0].account, "2400");
}

}  // namespace
