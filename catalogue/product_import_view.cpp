// catalogue/product_import_view.cpp: export, template and the import
// conversation of catalogue/product_import_view.h. Each step of an import
// either goes on or stops with the one sentence the user is shown (an empty
// one when the user chose to stop); the busy overlay is gone before any
// dialog opens. Nothing is changed on the device before the server has
// committed the batch.
#include "catalogue/product_import_view.h"

#include "catalogue/product_csv.h"
#include "catalogue/products_view.h"
#include "catalogue/stock_view.h"
#include "core/business.h"
#include "core/busy.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/html.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/sync.h"

namespace {

// Covers the validate and commit requests. Each attempt gets the full time, so a commit repeated
// after a review starts a fresh 30 seconds.
constexpr int kStepTimeoutMs = 30000;
// Shared by the duplicate check and by the storing of the user's decisions.
constexpr int kDuplicateTimeoutMs = 15000;
constexpr int kReloadTimeoutMs = 10000;
constexpr std::size_t kErrorsShown = 8;
const char* const kTimedOut = "The catalogue request timed out. Please retry the import.";

// Set while an import runs: a second file waits for none of it.
bool importing = false;

// Zero takes the plural too: 0 gives "s", 1 gives "", 2 gives "s".
std::string plural(long long count) { return count == 1 ? "" : "s"; }

// Counts go through double and lose any fraction, so 3.0 reads as 3. A missing count or one sent
// as text reads as 0 rather than stopping the import.
long long countOf(const json& value) { return value.is_number() ? static_cast<long long>(value.get<double>()) : 0; }

// The answer of a step, or the sentence that stops the import: a timeout,
// no answer at all, or a failure status in the server's words or the
// step's own ("{fallback} (HTTP {status})").
Result<ApiReply> stepAnswer(const std::optional<ApiReply>& reply, const std::string& fallback) {
  // The two kinds of silence stay apart: an empty optional means the time ran out, while status 0
  // is a reply object without an HTTP answer. Both are tested before ok(), so that "(HTTP 0)" is
  // not shown.
  if (!reply) return Error{kTimedOut};
  if (reply->status == 0) return Error{"Catalogue import failed."};
  if (!reply->ok()) return Error{reply->errorOr(fallback + " (HTTP " + std::to_string(reply->status) + ")")};
  return *reply;
}

// Parameters are taken by value because a coroutine outlives the caller's full expression:
// references to temporaries such as the literals' strings would dangle once it suspends. The
// overlay is finished when withBusy returns, so the caller may open a dialog straight after.
Task<Result<ApiReply>> step(std::string label, std::string path, json body, int timeoutMs, std::string fallback) {
  std::optional<ApiReply> reply = co_await withBusy(label, importRequest(path, std::move(body), timeoutMs));
  co_return stepAnswer(reply, fallback);
}

// The heading counts every issue while the list stops at kErrorsShown: 20 errors give "(20
// issues)" followed by eight rows.
std::string validationErrors(const json& errors) {
  std::string message = "Catalogue needs correction before import (" + std::to_string(errors.size()) + " issue" +
                        plural(static_cast<long long>(errors.size())) + ").\n";
  for (std::size_t i = 0; i < errors.size() && i < kErrorsShown; ++i)
    message += "\nRow " + text(errors[i], "row_number") + ": " + text(errors[i], "error_message");
  return message;
}

Html candidateCard(const json& candidate, std::size_t position, const std::string& preselected) {
  long long row = decisionRow(candidate);
  // A candidate without a usable row number is numbered from its place in the list, position 0
  // becoming row 2. importDuplicateReviewModal applies the same rule to the decisions it returns,
  // so change both together or the card would name a different row from the one decided.
  if (row == 0) row = static_cast<long long>(position) + 2;
  std::string incoming = text(field(candidate, "incoming"), "name");
  const json& existing = field(candidate, "existing");
  std::string reason = text(candidate, "match_reason"), existingName = text(existing, "name"),
              code = text(existing, "code");
  std::string match = (reason.empty() ? "Possible duplicate" : reason) + " · Existing: " +
                      (existingName.empty() ? "Unnamed" : existingName) + (code.empty() ? "" : " (" + code + ")");
  std::vector<std::pair<std::string, std::string>> options;
  for (std::string_view action : kImportActions)
    options.emplace_back(std::string(action), std::string(importActionCaption(action)));
  // The select is named by position, not by row number, so two candidates with the same row still
  // have separate fields. importDuplicateReviewModal reads "action-0", "action-1" and so on back
  // in the same order, and passes "importAction0" to formBox.
  std::string index = std::to_string(position);
  return div({{"class", "card import-duplicate"}},
             {element("strong", {}, {"Row " + std::to_string(row) + ": " + (incoming.empty() ? "Unnamed product" : incoming)}),
              paragraph({{"class", "muted small"}}, {match}),
              labelledField("Import action",
                            selectOf({{"name", "action-" + index}, {"id", "importAction" + index}}, options, preselected))});
}

// Steps 1 to 12 of an import; the sentence shown at the end.
Task<Result<std::string>> runImport(host::ChosenFile file) {
  // Tested before parsing, so an oversized file costs no parse and no request.
  if (file.content.size() > kImportFileLimit) co_return Error{"Please keep the catalogue file below 15 MB."};
  showBusy("Reading catalogue…");
  Result<json> records = importRecordsOf(parseCsvRecords(file.content));
  // Hidden before the result is looked at, so a parse error also reaches its message box without
  // the overlay.
  hideBusy();
  if (!records) co_return records.error();

  json validateBody = {{"dataType", "products"}, {"rows", std::move(*records)}};
  Result<ApiReply> validated = co_await step("Validating catalogue…", "/api/onboarding/import/validate",
                                             std::move(validateBody), kStepTimeoutMs, "Catalogue validation failed");
  if (!validated) co_return validated.error();
  // These references point into `validated`, which lives in the coroutine frame and therefore
  // survives the waits below.
  const json& errors = field(validated->body, "errors");
  if (errors.is_array() && !errors.empty()) co_return Error{validationErrors(errors)};
  // Anything but a JSON true stops here, a missing field included. Row errors were handled first
  // because they tell the user more than this general sentence.
  if (field(validated->body, "canCommit") != true)
    co_return Error{"The catalogue did not contain any valid rows to import."};
  std::string batchId = text(validated->body, "batchId");
  // Nothing has been committed yet, so cancelling needs no undoing. The empty error makes
  // importProductsCSV end without a message box.
  if (!co_await importConfirmModal(static_cast<double>(countOf(field(validated->body, "validRecords")))))
    co_return Error{""};

  // The same body serves the duplicate check and both commits, so it is passed as a copy each time
  // and must not be moved from.
  json batch = {{"batchId", batchId}};
  Result<ApiReply> duplicates = co_await step("Checking for duplicate catalogue items…",
                                              "/api/onboarding/import/duplicates", batch, kDuplicateTimeoutMs,
                                              "Duplicate check failed");
  if (!duplicates) co_return duplicates.error();
  const json& candidates = field(duplicates->body, "candidates");
  if (field(duplicates->body, "requiresReview") == true && candidates.is_array() && !candidates.empty()) {
    Result<bool> reviewed =
        co_await reviewImportDuplicates(batchId, candidates, field(duplicates->body, "savedDecisions"));
    // Three outcomes: an error is a failure to store the decisions and is shown, false is the
    // user's cancel and stays silent, true goes on to the commit.
    if (!reviewed) co_return reviewed.error();
    if (!*reviewed) co_return Error{""};
  }

  // Sent without step(), because stepAnswer would turn a 409 into an error and lose the candidates
  // in its body.
  std::optional<ApiReply> committed =
      co_await withBusy("Saving catalogue…", importRequest("/api/onboarding/import/commit", batch, kStepTimeoutMs));
  if (committed && committed->status == 409 && field(committed->body, "duplicateReviewRequired") == true) {
    // The server can still ask for a review at commit time. No saved decisions are passed along,
    // so the cards start from the preselection for rows without one.
    Result<bool> reviewed =
        co_await reviewImportDuplicates(batchId, field(committed->body, "candidates"), json::array());
    if (!reviewed) co_return reviewed.error();
    if (!*reviewed) co_return Error{""};
    // Retried once. A second 409 falls through to stepAnswer and ends the import with an error
    // instead of looping through reviews.
    committed =
        co_await withBusy("Saving catalogue…", importRequest("/api/onboarding/import/commit", batch, kStepTimeoutMs));
  }
  Result<ApiReply> saved = stepAnswer(committed, "Catalogue commit failed");
  if (!saved) co_return saved.error();
  const json& counts = field(saved->body, "counts");

  // The batch is committed by now, so a failed reload is logged and the import still counts as
  // done. Returning an error here would invite the user to import the same file again.
  std::optional<ApiReply> reloaded = co_await importRequest("/api/products", nullptr, kReloadTimeoutMs);
  if (reloaded && reloaded->ok() && field(reloaded->body, "products").is_array()) {
    // Replaces the whole local collection with the server's, so pointers, positions and indexes
    // taken from the old one are no longer valid.
    DB()["products"] = reloaded->body["products"];
    syncSoon();  // the import's stock movements follow
  } else {
    host::log(host::LogLevel::Warning, "Catalogue reload after the import failed (status " +
                                           std::to_string(reloaded ? reloaded->status : 0) + ")");
  }
  co_return "Import complete — " + std::to_string(countOf(field(counts, "added"))) + " added, " +
      std::to_string(countOf(field(counts, "updated"))) + " updated.";
}

}  // namespace

void downloadProductTemplate() {
  downloadTextFile(std::string(kProductTemplateFileName), productTemplateCsv(), "text/csv");
}

void exportProductsCSV() {
  const json& settings = DB()["settings"];
  downloadTextFile(productExportFileName(text(settings, "shopName"), itemLabel(settings)), productsCsv(DB()["products"]),
                   "text/csv");
}

Task<std::optional<ApiReply>> importRequest(std::string path, json body, int timeoutMs) {
  // A null body selects the plain request, and the same test sets noCache, so a reload is not
  // answered from a cache. An empty object is not null and would be sent as a POST.
  ApiRequest request = body.is_null() ? ApiRequest{} : jsonRequest("POST", path, body);
  request.path = path;
  request.token = session().token;
  request.noCache = body.is_null();
  co_return co_await withTimeout(callServer(std::move(request)), timeoutMs);
}

Task<bool> importConfirmModal(double count) {
  long long products = static_cast<long long>(count);
  Html content = fragment({element("h3", {}, {"Import catalogue?"}),
                           paragraph({{"class", "box-text"}},
                                     {"Validation passed for " + std::to_string(products) + " product" +
                                      plural(products) +
                                      ". The validated rows will be added or updated in this shop."}),
                           paragraph({{"class", "box-text muted"}}, {"You can cancel without changing the catalogue."})});
  std::optional<json> answer = co_await formBox(std::move(content), "Import products", "Cancel");
  // The form has no fields, so its content is ignored: having an answer at all is the consent.
  co_return answer.has_value();
}

Task<std::optional<json>> importDuplicateReviewModal(json candidates, json savedDecisions) {
  // Anything but an array becomes an empty one, so the loops below do nothing and confirming
  // returns an empty list of decisions.
  if (!candidates.is_array()) candidates = json::array();
  auto saved = savedActionsByRow(savedDecisions);
  std::vector<Html> cards;
  std::vector<long long> rows;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    long long row = decisionRow(candidates[i]);
    // Rows are remembered in card order, since the form returns actions by position alone; rows[i]
    // later belongs to "action-i".
    rows.push_back(row == 0 ? static_cast<long long>(i) + 2 : row);
    cards.push_back(candidateCard(candidates[i], i, preselectedAction(saved, rows.back())));
  }
  long long count = static_cast<long long>(candidates.size());
  Html content = fragment({element("h3", {}, {"Review possible duplicates"}),
                           paragraph({{"class", "box-text"}},
                                     {std::to_string(count) + " imported row" + plural(count) +
                                      " matches an existing catalogue item. Choose an action for every row before "
                                      "continuing."}),
                           element("div", {{"class", "import-duplicates"}}, cards)});
  std::optional<json> form =
      co_await formBox(std::move(content), "Save decisions and continue", "Cancel import", "importAction0");
  if (!form) co_return std::nullopt;
  json decisions = json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string action = text(*form, "action-" + std::to_string(i));
    // An action missing from the form falls back to adding the row as a new product, so every
    // candidate gets a decision.
    decisions.push_back({{"rowNumber", rows[i]}, {"action", action.empty() ? "CREATE_NEW" : action}});
  }
  co_return decisions;
}

Task<Result<void>> saveImportDuplicateDecisions(std::string batchId, json decisions) {
  json body = {{"batchId", batchId}, {"decisions", std::move(decisions)}};
  Result<ApiReply> saved = co_await step("Saving duplicate decisions…", "/api/onboarding/import/decisions",
                                         std::move(body), kDuplicateTimeoutMs, "Could not save duplicate decisions");
  if (!saved) co_return saved.error();
  co_return Result<void>{};
}

Task<Result<bool>> reviewImportDuplicates(std::string batchId, json candidates, json savedDecisions) {
  // A cancelled review returns before anything is sent, so decisions stored earlier for the batch
  // are not overwritten.
  std::optional<json> decisions = co_await importDuplicateReviewModal(std::move(candidates), std::move(savedDecisions));
  if (!decisions) co_return false;
  Result<void> saved = co_await saveImportDuplicateDecisions(batchId, std::move(*decisions));
  if (!saved) co_return saved.error();
  co_return true;
}

Task<bool> importProductsCSV(std::optional<host::ChosenFile> file) {
  if (!file || importing) co_return false;
  // No wait lies between the test and this line, so of two interleaved calls the second already
  // sees the flag.
  importing = true;
  // Clears the flag however the coroutine ends, by return or by exception. It is destroyed after
  // the closing message box, so another file is still ignored while that box is open.
  struct Done {
    ~Done() { importing = false; }
  } done;
  // Starts as a failure, so an exception with an empty what() still leaves a sentence to show.
  Result<std::string> outcome = Error{"Catalogue import failed."};
  try {
    outcome = co_await runImport(std::move(*file));
  } catch (const std::exception& failure) {
    host::log(host::LogLevel::Error, std::string("Catalogue import failed: ") + failure.what());
    if (*failure.what()) outcome = Error{failure.what()};
  }
  // A stopped import has not replaced the local catalogue, so the screens are redrawn on success
  // alone.
  if (outcome) {
    renderProducts();
    renderStock();
  }
  std::string message = outcome ? *outcome : outcome.error().message;
  if (!message.empty()) co_await messageBox(message);
  co_return static_cast<bool>(outcome);
}

// Turns the chooser's callback into something to wait for. An empty choice is passed on as it is,
// and importProductsCSV returns at once.
Task<void> chooseAndImportProducts() {
  auto chosen = co_await awaitCallback<std::optional<host::ChosenFile>>(
      [](std::function<void(std::optional<host::ChosenFile>)> done) { host::chooseFile(".csv,text/csv", std::move(done)); });
  co_await importProductsCSV(std::move(chosen));
}
