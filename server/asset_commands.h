// server/asset_commands.h: an asset's depreciation and disposal posted by the
// shop server (table asset_commands), once per (shop, idempotency key). In
// one transaction the stored asset is read, the page's own posting function
// (accounting/assets.h) decides against it as every device left it, and the
// journal entry and the changed asset are written through the record
// store's rules. The answer is kept and given again to a retry with the same
// request; another request under the key is refused.
#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "server/store.h"

enum class AssetCommandKind { Depreciate, Dispose };

struct AssetCommand {
  std::string shop, idempotencyKey, assetId;
  AssetCommandKind kind = AssetCommandKind::Depreciate;
  json values;          // a disposal's form values: disposalDate, proceeds, settlementAccount, reference
  std::string payload;  // canonical JSON of the request
  std::string username, recordedAt;
};

enum class AssetCommandOutcome { Posted, Repeated, KeyReused, AssetUnknown };

struct AssetCommandResult {
  AssetCommandOutcome outcome = AssetCommandOutcome::Posted;
  // Posted or Repeated: {ok, amount (depreciation) or gainLoss (disposal),
  // records}, records being the changes made ({collection, id, op, body}).
  json reply;
};

// Refused, with the sentence the page shows and nothing changed: an asset
// not ACTIVE, one fully depreciated, a disposal's values no shop can mean,
// an entry that does not balance. AssetUnknown: no such asset is stored.
Result<AssetCommandResult> runAssetCommand(Store& store, const AssetCommand& command);
