// selling/invoice_numbers.cpp: the device's invoice block (see
// invoice_numbers.h). Blocks of 50: a till that sells 50 sales offline still
// prints numbers no other till holds.
#include "selling/invoice_numbers.h"

#include <algorithm>

#include "core/access_policy.h"
#include "core/launch.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"
#include "selling/sale_recording.h"

namespace {

constexpr long long blockSize = 50;
bool refilling = false;

std::string blockKey() { return "tavoni:" + shopId() + ":invoice-block"; }

std::string deviceId() {
  const std::string key = "tavoni:device-id";
  if (auto id = host::localGet(key); id && !id->empty()) return *id;
  std::string id = host::randomUuid();
  host::localSet(key, id, [](bool ok) {
    if (!ok) host::log(host::LogLevel::Error, "Device store write failed: device id");
  });
  return id;
}

std::optional<InvoiceBlock> storedBlock() {
  json stored = parseJson(host::localGet(blockKey()).value_or(""));
  if (!stored.is_object()) return std::nullopt;
  auto number = [&stored](const char* key, long long fallback) {
    return stored.contains(key) ? static_cast<long long>(num(stored, key)) : fallback;
  };
  InvoiceBlock block{number("next", 0), number("last", -1), number("spareFirst", 0), number("spareLast", -1)};
  if (block.next < 1 || block.last < block.next - 1) return std::nullopt;
  return block;
}

void keepBlock(const InvoiceBlock& block) {
  json stored = {{"next", block.next}, {"last", block.last}};
  if (block.hasSpare()) stored.update({{"spareFirst", block.spareFirst}, {"spareLast", block.spareLast}});
  host::localSet(blockKey(), stored.dump(), [](bool ok) {
    if (!ok) host::log(host::LogLevel::Error, "Device store write failed: invoice block");
  });
}

}  // namespace

TakenInvoice takeInvoice(const std::optional<InvoiceBlock>& stored, const json& settings) {
  std::optional<InvoiceBlock> block = stored;
  if (block && block->next > block->last && block->hasSpare()) block = InvoiceBlock{block->spareFirst, block->spareLast};
  if (block && block->next <= block->last) {
    InvoiceBlock after = *block;
    ++after.next;
    return {block->next, after};
  }
  return {nextInvoiceNumber(settings), std::nullopt};
}

long long takeInvoiceNumber(const json& settings) {
  TakenInvoice taken = takeInvoice(storedBlock(), settings);
  if (taken.block) keepBlock(*taken.block);
  return taken.invoice;
}

void returnInvoiceNumber(long long invoice) {
  auto block = storedBlock();
  if (!block || block->next != invoice + 1) return;
  block->next = invoice;
  keepBlock(*block);
}

Task<void> refillInvoiceBlock() {
  auto block = storedBlock();
  if (refilling || session().token.empty() || !roleSells(activeRole())) co_return;
  if (block && (block->hasSpare() || (block->last - block->next + 1) * 2 > blockSize)) co_return;
  refilling = true;
  json body = {{"shop", shopId()}, {"counter", "nextInvoice"}, {"device_id", deviceId()}, {"block_size", blockSize}};
  ApiReply reply = co_await callServer(jsonRequest("POST", "/api/counters/reserve", body, session().token));
  refilling = false;
  if (!reply.ok() || !reply.body.contains("first")) {
    host::log(host::LogLevel::Warning, "Invoice numbers not reserved: " + reply.errorOr("no answer"));
    co_return;
  }
  long long first = static_cast<long long>(num(reply.body, "first"));
  long long last = static_cast<long long>(num(reply.body, "last"));
  // Sales made while the request was out may have moved the block on.
  block = storedBlock();
  if (block && block->next <= block->last) {
    block->spareFirst = first;
    block->spareLast = last;
    keepBlock(*block);
  } else {
    // A number this till took from the shop's counter before it had a block
    // may lie inside the new one: start past it.
    long long counter = static_cast<long long>(num(DB()["settings"], "nextInvoice"));
    keepBlock({std::max(first, std::min(counter, last + 1)), last});
  }
}
