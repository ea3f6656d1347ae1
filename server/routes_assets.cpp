// server/routes_assets.cpp: POST /api/assets/{id}/depreciate and
// /api/assets/{id}/dispose, an asset's posting made by the server against
// the asset as stored (asset_commands.h). Only an Admin or Accountant of the
// shop the body names may post one; the body carries an idempotency key and,
// for a disposal, the form's values.
#include "core/access_policy.h"
#include "server/asset_commands.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/sales_register.h"

namespace {

constexpr std::size_t referenceLimit = 200;

// Returns the caller, or nothing once `res` already holds the refusal, so the code calling it must
// return without answering again. The session is checked first: a request without one learns
// nothing about faults in its body.
std::optional<Caller> admitAssetPoster(Store& store, const httplib::Request& req, httplib::Response& res,
                                       const json& body, Operation operation) {
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  if (!body.is_object()) {
    replyError(res, 400, "Send the posting as a JSON object.");
    return std::nullopt;
  }
  std::string shop = text(body, "shop");
  if (!isShopId(shop)) {
    replyError(res, 400, "Name the shop: the shop is missing or not a shop identifier.");
    return std::nullopt;
  }
  // The body's shop only has to agree with the session's, and the command later takes the
  // session's.
  if (shop != caller->shop) {
    replyError(res, 403, "This session belongs to another shop.");
    return std::nullopt;
  }
  if (!roleMay(caller->role, operation)) {
    replyError(res, 403, refusalMessage(operation));
    return std::nullopt;
  }
  return caller;
}

// A disposal's values as the form gives them, each of its expected type.
std::optional<std::string> disposalValuesRefusal(const json& body) {
  // A missing value passes here, but a null is refused because it is not a string.
  for (const char* key : {"disposalDate", "settlementAccount", "reference"})
    if (body.contains(key) && !body[key].is_string()) return std::string("The disposal's ") + key + " must be text.";
  if (text(body, "reference").size() > referenceLimit)
    return "The disposal's reference holds at most " + std::to_string(referenceLimit) + " characters.";
  // 500 and 500.5 pass; "500" in quotes and null do not.
  if (body.contains("proceeds") && !body["proceeds"].is_number()) return "The disposal's proceeds must be an amount.";
  return std::nullopt;
}

// Both routes run through here and differ only by `kind`, which picks the operation the role must
// hold and whether form values are read. Each refusal before runAssetCommand returns early, so
// nothing has been posted by then.
void postAssetCommand(Store& store, const httplib::Request& req, httplib::Response& res, AssetCommandKind kind) {
  json body = parseJson(req.body);
  auto operation = kind == AssetCommandKind::Dispose ? Operation::DisposeAssets : Operation::DepreciateAssets;
  auto caller = admitAssetPoster(store, req, res, body, operation);
  if (!caller) return;
  AssetCommand command;
  command.shop = caller->shop;
  command.idempotencyKey = text(body, "idempotency_key");
  if (command.idempotencyKey.empty() || command.idempotencyKey.size() > idempotencyKeyLimit)
    return replyError(res, 400, "The posting needs an idempotency key of at most 128 characters.");
  if (kind == AssetCommandKind::Dispose) {
    if (auto refusal = disposalValuesRefusal(body)) return replyError(res, 400, *refusal);
    // Only these four keys are carried over, so other fields in the body reach neither the command
    // nor its payload.
    for (const char* key : {"disposalDate", "proceeds", "settlementAccount", "reference"})
      if (body.contains(key)) command.values[key] = body[key];
  }
  command.assetId = req.matches[1];
  command.kind = kind;
  // Built from the asset and its values alone: user and time stay out, so a retry sent later or by
  // a colleague gives the same text.
  command.payload = json{{"asset", command.assetId}, {"values", command.values}}.dump();
  command.username = caller->username;
  command.recordedAt = isoUtcNow();

  auto result = runAssetCommand(store, command);
  if (!result) return replyError(res, 409, result.error().message);
  // An outcome without a case of its own is answered with the command's reply, so a new kind of
  // refusal needs its case here.
  switch (result->outcome) {
    case AssetCommandOutcome::KeyReused:
      return replyError(res, 409, "This posting key was already used for a different posting.");
    case AssetCommandOutcome::AssetUnknown: return replyError(res, 404, "Asset not found.");
    default: replyJson(res, result->reply);
  }
}

}  // namespace

void registerAssetRoutes(httplib::Server& server, Store& store) {
  // Ids are the page's UUIDs or times in milliseconds; nothing else reaches the store.
  for (auto [path, kind] : {std::pair{R"(/api/assets/([A-Za-z0-9_-]{1,100})/depreciate)", AssetCommandKind::Depreciate},
                            std::pair{R"(/api/assets/([A-Za-z0-9_-]{1,100})/dispose)", AssetCommandKind::Dispose}}) {
    // `kind` is copied because the loop variable is gone when a request arrives; `store` is held
    // by reference and must outlive the server's handlers.
    server.Post(path, [&store, kind](const httplib::Request& req, httplib::Response& res) {
      postAssetCommand(store, req, res, kind);
    });
    refuseOtherMethods(server, path, {"POST"});
  }
}
