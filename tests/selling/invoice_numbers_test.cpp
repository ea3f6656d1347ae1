// tests/selling/invoice_numbers_test.cpp: which number a device hands out:
// from its own block, then its spare block, else the fallback.
#include <gtest/gtest.h>

#include "core/number_blocks.h"

namespace {

TEST(NumberBlocks, ADevicesTakesFromItsBlockThenItsSpareThenTheFallback) {
  struct Case {
    const char* name;
    std::optional<NumberBlock> block;
    long long number;
    std::optional<long long> nextAfter;
  };
  // The first two fields are the next number to hand out and the last one of the block, so next
  // above last means used up. Taking 1150 from 1150 to 1150 leaves next at 1151, which is the
  // state the third row starts from.
  const Case cases[] = {
      {"from the block", NumberBlock{1101, 1150}, 1101, 1102},
      {"the block's last number", NumberBlock{1150, 1150}, 1150, 1151},
      {"a used-up block takes up its spare", NumberBlock{1151, 1150, 1201, 1250}, 1201, 1202},
      {"no block: the fallback", std::nullopt, 1040, std::nullopt},
      {"used up without a spare: the fallback", NumberBlock{1151, 1150}, 1040, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakenNumber taken = takeFromBlock(c.block, 1040);
    EXPECT_EQ(taken.number, c.number);
    // Both fallback rows expect no block back, even the one that passed in a used-up block.
    EXPECT_EQ(taken.block ? std::optional(taken.block->next) : std::nullopt, c.nextAfter);
  }
}

}  // namespace
