// core/number_blocks.cpp: a device's blocks of numbers (see number_blocks.h).
#include "core/number_blocks.h"

#include <algorithm>
#include <set>

#include "core/json.h"
#include "core/launch.h"
#include "core/server_client.h"
#include "core/session.h"
#include "platform/host.h"

namespace {

// Counters whose refill is on its way, so a second call asks nothing.
std::set<std::string>& refilling() {
  // Keyed by the counter's server name and held in memory only, so a reload starts with none under
  // way.
  static std::set<std::string> counters;
  return counters;
}

std::string deviceId() {
  const std::string key = "tavoni:device-id";
  // An empty stored id counts as none, and a new one is made.
  if (auto id = host::localGet(key); id && !id->empty()) return *id;
  std::string id = host::randomUuid();
  host::localSet(key, id, [](bool ok) {
    if (!ok) host::log(host::LogLevel::Error, "Device store write failed: device id");
  });
  return id;
}

std::optional<NumberBlock> storedBlock(const BlockCounter& counter) {
  json stored = parseJson(host::localGet(counter.storageKey).value_or(""));
  if (!stored.is_object()) return std::nullopt;
  // The fallbacks settle incomplete records: a missing "last" becomes -1 and fails the check
  // below, while missing spare keys give 0 to -1, an empty spare.
  auto number = [&stored](const char* key, long long fallback) {
    return stored.contains(key) ? static_cast<long long>(num(stored, key)) : fallback;
  };
  NumberBlock block{number("next", 0), number("last", -1), number("spareFirst", 0), number("spareLast", -1)};
  // A used-up block is still valid, since it may hold a spare: next 51 with last 50 passes, next
  // 52 does not.
  if (block.next < 1 || block.last < block.next - 1) return std::nullopt;
  return block;
}

void keepBlock(const BlockCounter& counter, const NumberBlock& block) {
  json stored = {{"next", block.next}, {"last", block.last}};
  if (block.hasSpare()) stored.update({{"spareFirst", block.spareFirst}, {"spareLast", block.spareLast}});
  host::localSet(counter.storageKey, stored.dump(), [name = counter.counter](bool ok) {
    if (!ok) host::log(host::LogLevel::Error, "Device store write failed: block of " + name);
  });
}

}  // namespace

TakenNumber takeFromBlock(const std::optional<NumberBlock>& stored, long long fallback) {
  std::optional<NumberBlock> block = stored;
  // The spare becomes the block and leaves no spare behind. With next 51, last 50 and a spare of
  // 101 to 150, this take gives 101 and keeps next 102, last 150.
  if (block && block->next > block->last && block->hasSpare()) block = NumberBlock{block->spareFirst, block->spareLast};
  if (block && block->next <= block->last) {
    NumberBlock after = *block;
    ++after.next;
    return {block->next, after};
  }
  return {fallback, std::nullopt};
}

long long takeNumber(const BlockCounter& counter, long long fallback) {
  TakenNumber taken = takeFromBlock(storedBlock(counter), fallback);
  if (taken.block) keepBlock(counter, *taken.block);
  return taken.number;
}

void returnNumber(const BlockCounter& counter, long long number) {
  auto block = storedBlock(counter);
  // Only the latest number can come back: once 7 is taken next is 8, so 7 is accepted and 6 is
  // ignored. Without a stored block nothing happens.
  if (!block || block->next != number + 1) return;
  block->next = number;
  keepBlock(counter, *block);
}

// The reply becomes the spare while the present block still has numbers, else the block itself. In
// that case a first of 1, last of 50 and localNext of 8 start it at 8; a localNext of 90 is capped
// to 51, which stores the block as used up.
Task<void> refillBlock(BlockCounter counter, long long localNext) {
  auto block = storedBlock(counter);
  if (refilling().count(counter.counter) || session().token.empty()) co_return;
  // With a size of 50 and a block of 1 to 50, next 25 leaves 26 numbers and stops here; next 26
  // leaves 25 and asks.
  if (block && (block->hasSpare() || (block->last - block->next + 1) * 2 > counter.size)) co_return;
  // Marked before the wait and cleared straight after it, whatever the reply, so calls made
  // meanwhile stop above and a failed request can be repeated.
  refilling().insert(counter.counter);
  json body = {{"shop", shopId()}, {"counter", counter.counter}, {"device_id", deviceId()}, {"block_size", counter.size}};
  ApiReply reply = co_await callServer(jsonRequest("POST", "/api/counters/reserve", body, session().token));
  refilling().erase(counter.counter);
  if (!reply.ok() || !reply.body.contains("first")) {
    host::log(host::LogLevel::Warning, "Numbers of " + counter.counter + " not reserved: " + reply.errorOr("no answer"));
    co_return;
  }
  long long first = static_cast<long long>(num(reply.body, "first"));
  long long last = static_cast<long long>(num(reply.body, "last"));
  // Numbers taken while the request was out may have moved the block on.
  block = storedBlock(counter);
  // The block just read again is the one written back; saving the copy from before the wait would
  // hand out numbers twice.
  if (block && block->next <= block->last) {
    block->spareFirst = first;
    block->spareLast = last;
    keepBlock(counter, *block);
  } else {
    // A number this device took from the fallback before it had a block may
    // lie inside the new one: start past it.
    keepBlock(counter, {std::max(first, std::min(localNext, last + 1)), last});
  }
}
