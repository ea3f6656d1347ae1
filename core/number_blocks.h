// core/number_blocks.h: numbers this device may hand out without asking
// anyone (invoice numbers, product ids). The shop server issues each device
// its own block of a counter's numbers (POST /api/counters/reserve), kept in
// the device store ({"next", "last", "spareFirst", "spareLast"}), so two
// devices never hand out the same number, even offline. When half of the
// block is used the next one is asked for and kept as the spare, taken up
// when the block runs out, so no number is skipped; a device that never had
// a block hands out the caller's fallback, as a shop with one device always did.
#pragma once

#include <optional>
#include <string>

#include "core/async.h"

// A counter as the server knows it and where this device keeps its block.
struct BlockCounter {
  std::string counter;     // the server's name, such as "nextInvoice"
  std::string storageKey;  // the device store's key of the block
  long long size = 50;     // numbers asked for at a time
};

// A device's block, as stored.
struct NumberBlock {
  long long next = 0, last = 0;
  long long spareFirst = 0, spareLast = -1;  // the block after this one; empty when first > last
  bool hasSpare() const { return spareFirst <= spareLast; }
};

// The next number and the block after taking it: from the block while it
// holds one, else `fallback`. Pure, so the rule is tested without a device.
struct TakenNumber {
  long long number = 0;
  std::optional<NumberBlock> block;  // the block after the take; none when the fallback gave it
};
TakenNumber takeFromBlock(const std::optional<NumberBlock>& block, long long fallback);

// Takes the next number and keeps the block on the device.
long long takeNumber(const BlockCounter& counter, long long fallback);
// Gives `number` back when it is the last number taken from the block.
void returnNumber(const BlockCounter& counter, long long number);

// Asks the server for a new block when the device has none, or has used half
// of its block and holds no spare; a failure leaves the block as it was
// (logged), to be asked again. `localNext` is the number the fallback would
// give now: a first block starts past what this device handed out from it.
Task<void> refillBlock(BlockCounter counter, long long localNext);  // by value: it outlives the call
