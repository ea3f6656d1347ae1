// catalogue/product_import_view.h: the catalogue leaving and entering as a
// CSV file. Export and the template are written on the device
// (catalogue/product_csv.h); an import is a conversation with the shop
// server (validate, duplicates, decisions, commit), each step under the busy
// overlay with its text, every stop one message box, after which the
// catalogue is reloaded from the server, which already holds it. The Stock
// screen calls these; Settings and onboarding can call them the same way.
#pragma once

#include <optional>
#include <string>

#include "core/async.h"
#include "core/json.h"
#include "core/result.h"
#include "core/server_client.h"
#include "platform/host.h"

// Saves the template file "tavoni-products-template.csv".
void downloadProductTemplate();
// Saves the shop's catalogue as a product file named after the shop.
void exportProductsCSV();

// Runs the whole import of the chosen file (none: nothing happens) and
// shows its outcome; whether the catalogue was imported. A second import
// while one runs is ignored.
Task<bool> importProductsCSV(std::optional<host::ChosenFile> file);
// Lets the user choose a CSV file and imports it.
Task<void> chooseAndImportProducts();

// One shop-server request of the import with the session's token: a POST of
// `body` as JSON, or an uncached GET when `body` is null. Nothing when no
// answer came within `timeoutMs`.
Task<std::optional<ApiReply>> importRequest(std::string path, json body, int timeoutMs = 30000);

// "Import catalogue?" for `count` validated products: whether to go on.
Task<bool> importConfirmModal(double count);
// The duplicate review: one decision ({rowNumber, action}) per candidate in
// display order, or nothing when the user cancels the import.
Task<std::optional<json>> importDuplicateReviewModal(json candidates, json savedDecisions);
// Stores `decisions` for the batch; refused in the server's words.
Task<Result<void>> saveImportDuplicateDecisions(std::string batchId, json decisions);
// The review, then its decisions stored: true when both happened, false when
// the user cancelled; a failure to store them is the error shown.
Task<Result<bool>> reviewImportDuplicates(std::string batchId, json candidates, json savedDecisions);
