// tests/selling/invoice_numbers_test.cpp: which invoice number a till prints:
// from its own block, then its spare block, else the shop's counter.
#include <gtest/gtest.h>

#include "selling/invoice_numbers.h"

namespace {

TEST(InvoiceNumbers, ATillPrintsFromItsBlockThenItsSpareThenTheShopsCounter) {
  const json settings = {{"nextInvoice", 1040}};
  struct Case {
    const char* name;
    std::optional<InvoiceBlock> block;
    json settings;
    long long invoice;
    std::optional<long long> nextAfter;
  };
  const Case cases[] = {
      {"from the block", InvoiceBlock{1101, 1150}, settings, 1101, 1102},
      {"the block's last number", InvoiceBlock{1150, 1150}, settings, 1150, 1151},
      {"a used-up block takes up its spare", InvoiceBlock{1151, 1150, 1201, 1250}, settings, 1201, 1202},
      {"no block: the shop's counter", std::nullopt, settings, 1040, std::nullopt},
      {"used up without a spare: the shop's counter", InvoiceBlock{1151, 1150}, settings, 1040, std::nullopt},
      {"no counter either: 1001", std::nullopt, json::object(), 1001, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakenInvoice taken = takeInvoice(c.block, c.settings);
    EXPECT_EQ(taken.invoice, c.invoice);
    EXPECT_EQ(taken.block ? std::optional(taken.block->next) : std::nullopt, c.nextAfter);
  }
}

}  // namespace
