// accounting/assets_view.cpp: the Assets subview and the registers area of
// accounting/assets_view.h. Markup draws what accounting/assets.h computes.
// The handlers check the role, then the posting as postJournal checks it,
// before anything is stored or sent; a command's records come back from the
// shop server and are taken into the state as it stored them.
#include "accounting/assets_view.h"

#include <cmath>

#include "accounting/accounts.h"
#include "accounting/assets.h"
#include "accounting/detailed_records.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/launch.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/text.h"
#include "platform/host.h"

namespace {

// One sentence for two cases in sendAssetCommand: no connection before the call, and a call that
// came back with status 0.
constexpr const char* kNeedsServer = "Posting needs a connection to the shop server.";

// Returns a reference into `state`, not a copy, so a caller may hold it only while that state
// stays as it is.
const json& settingsOf(const json& state) { return field(state, "settings"); }

// Both forms of this subview end with a paragraph whose id is `dialogError`; this fills it. The
// message is escaped because setHtml takes markup, while a message may be text that came back from
// a save.
void showDialogError(const std::string& message) { host::setHtml("dialogError", escapeHtml(message)); }

Html figure(const std::string& label, const std::string& value) {
  return div({{"class", "figure"}}, {span({{"class", "muted small"}}, {label}), " ", element("strong", {}, {value})});
}

// Rows arrive as finished `tr` elements and their cells are not counted here, so a caller's
// headings and row builder must be changed together: nine of each for the register (assetRow), six
// for the printed journal.
Html tableOf(const std::vector<std::string>& headings, const std::vector<Html>& rows) {
  std::vector<Html> heads;
  for (const auto& heading : headings) heads.push_back(element("th", {}, {heading}));
  return element("table", {{"class", "report-table"}},
                 {element("thead", {}, {element("tr", {}, heads)}), element("tbody", {}, rows)});
}

Html amountCell(double amount, const json& settings) {
  return element("td", {{"class", "amount"}}, {money(amount, settings)});
}

// Names the asset in the disposal dialog's heading and its confirmation, where a record without a
// number would otherwise leave a blank.
std::string numberOrName(const json& asset) {
  std::string number = text(asset, "assetNo");
  return number.empty() ? text(asset, "name") : number;
}

// `manages` only decides which buttons are drawn. A row can outlive the role or status it was
// drawn for, so the handlers behind the buttons check again.
Html assetRow(const json& asset, const json& settings, bool manages) {
  bool active = text(asset, "status") == "ACTIVE";
  std::string id = text(asset, "id");
  std::vector<Html> actions;
  if (manages && active) {
    actions.push_back(button({{"data-action", "asset-depreciate"}, {"data-asset", id}}, {"Depreciate"}));
    actions.push_back(button({{"data-action", "asset-dispose-open"}, {"data-asset", id}}, {"Dispose"}));
  }
  // Added whatever the status or role: a disposed asset keeps its accounting trail, and printing
  // it posts nothing.
  actions.push_back(button({{"data-action", "asset-journal"}, {"data-asset", id}}, {"Journal"}));
  // carryingValue looks only at cost and accumulated depreciation, so an asset of 1,000.00 with
  // 400.00 depreciated would still read 600.00 after its disposal. Showing 0 keeps the column in
  // step with the carrying total, which leaves disposed assets out.
  double carrying = text(asset, "status") == "DISPOSED" ? 0 : carryingValue(asset);
  return element("tr", {},
                 {element("td", {}, {text(asset, "assetNo")}), element("td", {}, {text(asset, "name")}),
                  element("td", {}, {text(asset, "category")}), element("td", {}, {text(asset, "acquisitionDate")}),
                  amountCell(num(asset, "cost"), settings),
                  amountCell(num(asset, "accumulatedDepreciation"), settings), amountCell(carrying, settings),
                  element("td", {}, {assetStatus(text(asset, "status"))}),
                  element("td", {}, {element("div", {{"class", "card-actions"}}, actions)})});
}

// The submit button carries no action of its own: submitting runs the `data-action` of the form
// around it, so these buttons work only inside such a form. `box-cancel` is not among the actions
// registerAssetActions registers.
Html dialogActions(const char* submitLabel) {
  return div({{"class", "modal-actions"}}, {button({{"type", "submit"}, {"class", "primary"}}, {submitLabel}),
                                            button({{"data-action", "box-cancel"}}, {"Cancel"})});
}

// The result of builtInAccount is dereferenced unchecked, so a code added to kAssetAccounts must
// also be a built-in account.
std::vector<std::pair<std::string, std::string>> assetAccountOptions() {
  std::vector<std::pair<std::string, std::string>> options;
  for (std::string_view code : kAssetAccounts)
    options.push_back({std::string(code), std::string(code) + " · " + std::string(builtInAccount(code)->name)});
  return options;
}

// The key of the disposal being confirmed: kept while its dialog is open,
// so a retry of the same disposal is answered once.
std::string& disposalKey() {
  // A single slot for the whole program: opening a disposal dialog overwrites the key of the one
  // before, so it belongs to the dialog opened last.
  static std::string key;
  return key;
}

// Sends an asset command; the reply, or the sentence to show.
Task<Result<json>> sendAssetCommand(std::string assetId, std::string command, json values) {
  // The parameters are taken by value because a coroutine keeps its own copies across a
  // suspension, where a reference to a caller's temporary could dangle. This test comes before the
  // request is built, so nothing is sent without a connection.
  if (!kvAvailable()) co_return Error{kNeedsServer};
  values["shop"] = shopId();
  // The id is encoded so that it stays one segment of the path: a slash inside it would otherwise
  // change which route is called.
  ApiRequest request =
      jsonRequest("POST", "/api/assets/" + urlEncode(assetId) + "/" + command, values, session().token);
  ApiReply reply = co_await callServer(std::move(request));
  // Tested before the general failure below, so that a missing connection gets its own sentence
  // and not the generic one.
  if (reply.status == 0) co_return Error{kNeedsServer};
  // Success needs both a good HTTP status and a truthy `ok` in the body. The sentence given here
  // is the fallback for a reply that brings no error text.
  if (!reply.ok() || !truthy(reply.body, "ok")) co_return Error{reply.errorOr("The shop server did not post it.")};
  // The records go into the state before the caller resumes, so its renderAccounts draws the
  // posted result. This can change the asset list, so callers copy what they need from an asset
  // beforehand and do not use their pointer to it afterwards.
  takeServerRecords(reply.body.value("records", json::array()));
  co_return reply.body;
}

}  // namespace

// Each call moves the counter, so this is no way to peek at the next number. Call it once for an
// asset and keep the result, as saveAsset does for the record, the entry's reference and the
// closing message.
std::string nextAssetNo() {
  ensureDetailedState();
  return detailedNextNo("nextAssetNo", "AST-");
}

bool canManageAssets() { return roleMay(session().role, Operation::ManageAssets); }

Html assetStatus(const std::string& status) {
  const char* kind = status == "ACTIVE" ? "badge badge-green" : status == "DISPOSED" ? "badge badge-amber"
                                                                                      : "badge badge-yellow";
  return span({{"class", kind}}, {status});
}

std::vector<TitledCard> renderAssetsRegistry(const json& state, const AccountsScreen&) {
  const json& settings = settingsOf(state);
  const json& assets = field(state, "assets");
  // Asked once for the whole drawing, so the rows and the register button agree.
  bool manages = canManageAssets();
  // Cost and depreciation count every asset, carrying value only those not disposed of, so the
  // three figures need not subtract. An active asset of 1,000.00 with 200.00 depreciated and a
  // disposed one of 500.00 with 300.00 give 1,500.00, 500.00 and 800.00, not 1,000.00.
  AssetRegisterTotals totals = assetRegisterTotals(assets);

  std::vector<Html> rows;
  for (const json* asset : assetsNewestFirst(assets)) rows.push_back(assetRow(*asset, settings, manages));
  Html table = rows.empty() ? paragraph({{"class", "muted"}}, {"No assets recorded yet."})
                            : tableOf({"No.", "Asset", "Category", "Acquired", "Cost", "Depreciation",
                                       "Carrying value", "Status", "Actions"},
                                      rows);
  // Stays empty for a role that only reads the register; the card below includes it either way.
  Html actions;
  if (manages)
    actions = div({{"class", "card-actions"}},
                  {button({{"data-action", "asset-open"}, {"class", "primary"}}, {"+ Register asset"})});
  return {{"Assets register",
           div({{"class", "card"}},
               {paragraph({{"class", "muted"}},
                          {"Acquisition posts Dr the asset account and Cr the selected settlement/liability account. "
                           "Depreciation posts Dr depreciation expense and Cr accumulated depreciation."}),
                actions,
                div({{"class", "figures"}},
                    {figure("Gross cost", money(totals.cost, settings)),
                     figure("Accumulated depreciation", money(totals.accumulated, settings)),
                     figure("Carrying value", money(totals.carrying, settings))}),
                element("div", {{"id", "assetRegister"}}, {table}),
                paragraph({{"class", "muted small"}},
                          {"The register is linked to the local balanced journal. Confirm useful lives, residual "
                           "values, tax treatment, and disposal policy with your accountant; this is not a formal "
                           "IFRS or tax opinion."})})}};
}

std::vector<TitledCard> renderAccountingRegisters(const json& state) {
  const json& settings = settingsOf(state);
  // `collection` serves twice: as the key of the records in the state and as the start of the
  // card's element id, so "loans" gives "loansRegister".
  struct Register {
    const char* title;
    const char* collection;
    RegisterKind kind;
  };
  std::vector<TitledCard> cards;
  for (const Register& reg : {Register{"Equity register", "equity", RegisterKind::Equity},
                              Register{"Liability register", "liabilities", RegisterKind::Liability},
                              Register{"Loan register", "loans", RegisterKind::Loan}}) {
    std::vector<Html> items;
    // No count is passed, so the default of registerEntries applies and a card lists at most the
    // 20 latest records.
    for (const RegisterEntry& entry : registerEntries(field(state, reg.collection), reg.kind)) {
      std::string detail;
      // Empty parts are skipped together with their separator. An equity record has no lender, so
      // its line starts with the account, and a record without `createdAt` ends with the account
      // and no trailing dot.
      for (const std::string& part : {entry.lender, entry.account,
                                      entry.createdAt.empty() ? std::string() : shopDateTime(settings, entry.createdAt)})
        if (!part.empty()) detail += (detail.empty() ? "" : " · ") + part;
      items.push_back(element("li", {{"class", "register-entry"}},
                              {element("strong", {}, {entry.title}), " ", span({}, {money(entry.amount, settings)}),
                               div({{"class", "muted small"}}, {detail})}));
    }
    Html body = items.empty() ? paragraph({{"class", "muted"}}, {"No records yet."})
                              : element("ul", {{"class", "account-list"}}, items);
    cards.push_back({reg.title, div({{"class", "card"}, {"id", std::string(reg.collection) + "Register"}}, {body})});
  }
  return cards;
}

Task<void> openAssetModal() {
  // Checked here so that no form is filled in for nothing; saveAsset checks again, since the
  // form's submission is a separate action.
  if (!canManageAssets()) {
    // The text is a named local moved into the call, not a temporary made inside the `co_await`,
    // for the reason noted in registerAssetActions.
    std::string refusal = refusalMessage(Operation::ManageAssets);
    co_await messageBox(std::move(refusal));
    co_return;
  }
  // Value and label are the same text, because assetFromForm compares the submitted category with
  // kAssetCategories itself.
  std::vector<std::pair<std::string, std::string>> categories;
  for (std::string_view category : kAssetCategories) categories.push_back({std::string(category), std::string(category)});
  // The field names are the keys assetFromForm reads, so renaming one here alone would make its
  // value go missing there. The `min` and `step` attributes only guide typing; the limits that
  // count are applied by assetFromForm.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "asset-save"}},
      {element("h2", {}, {"Register asset"}),
       paragraph({{"class", "muted small"}},
                 {"Use your approved accounting policy for useful life and residual value. The initial entry debits "
                  "the asset account and credits the payment account."}),
       labelledField("Asset name", input({{"name", "name"}, {"placeholder", "Fridge, laptop, shelving…"}})),
       labelledField("Category", selectOf({{"name", "category"}}, categories, categories.front().first)),
       labelledField("Acquisition date", input({{"name", "acquisitionDate"}, {"type", "date"},
                                                {"value", shopDay(settingsOf(DB()), nowIso())}})),
       labelledField("Cost", input({{"name", "cost"}, {"type", "number"}, {"min", "0"}, {"step", "0.01"}})),
       labelledField("Residual value", input({{"name", "residualValue"}, {"type", "number"}, {"min", "0"},
                                              {"step", "0.01"}, {"value", "0"}})),
       labelledField("Useful life (months)", input({{"name", "usefulLifeMonths"}, {"type", "number"}, {"min", "1"},
                                                    {"step", "1"}, {"value", "60"}})),
       labelledField("Asset account", selectOf({{"name", "assetAccount"}}, assetAccountOptions(), kAssetAccounts[0])),
       labelledField("Paid from / liability account", settlementOptions("creditAccount", "1000")),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Save asset and post")}));
}

// The steps run from refusable to lasting: role, form, number, posting, journal check, and only
// then the state. Every return before the first addRecord leaves both collections as they were.
Task<void> saveAsset(Action action) {
  if (!canManageAssets()) {
    showDialogError(refusalMessage(Operation::ManageAssets));
    co_return;
  }
  // The day passed in is only the fallback for an acquisition date that assetFromForm does not
  // accept; a valid typed date wins.
  Result<AssetDraft> draft = assetFromForm(action.form, shopDay(settingsOf(DB()), nowIso()));
  if (!draft) {
    showDialogError(draft.error().message);
    co_return;
  }
  // Taken only once the form is accepted, so correcting a refused form does not use up numbers.
  std::string assetNo = nextAssetNo();
  AssetPosting posting = assetAcquisition(*draft, newRecordId(), assetNo, session().username);
  // The entry gets a record id of its own, different from the asset's. What links the two is the
  // `assetId` in the posting's metadata.
  Result<json> entry = journalEntry(posting.date, posting.ref, posting.lines, posting.metadata, newRecordId());
  if (!entry) {
    // The log keeps the reference and the full lines for whoever looks into it, while the dialog
    // shows a plain sentence.
    host::log(host::LogLevel::Error, entry.error().message + ": " + posting.ref + " " + posting.lines.dump());
    showDialogError("The asset was not saved because the journal was not balanced.");
    co_return;
  }
  // Both records are added before the save, so that neither is stored alone. `posting.asset` and
  // the entry are moved from here and must not be read below.
  addRecord("assets", std::move(posting.asset));
  addRecord("journal", std::move(*entry));
  // One batch carries the asset, its entry and the moved counter; a refused
  // change is undone by the save.
  Result<void> saved = co_await save("assets");
  // Without the server the journal needs its own save, and it is tried only when the assets were
  // stored.
  if (saved && !kvAvailable()) saved = co_await save("journal");
  if (!saved) {
    // The dialog stays open on a failure, so the typed values are there for another try.
    showDialogError(saved.error().message);
    co_return;
  }
  // The dialog is closed and the register redrawn before the message, which waits for the user;
  // the new asset is already visible behind it.
  closeModal();
  renderAccounts();
  std::string message = assetNo + " saved and posted.";
  co_await messageBox(std::move(message));
}

Task<void> recordAssetDepreciation(std::string assetId) {
  if (!roleMay(session().role, Operation::DepreciateAssets)) {
    std::string refusal = refusalMessage(Operation::DepreciateAssets);
    co_await messageBox(std::move(refusal));
    co_return;
  }
  // Points into the live state, so it is used only up to the confirmation: while the user decides,
  // other changes may replace the list.
  const json* asset = findAsset(DB()["assets"], assetId);
  if (!asset) {
    co_await messageBox("Asset not found.");
    co_return;
  }
  // The same check as the server's, so a refusal needs no round trip.
  Result<AssetPosting> posting = assetDepreciation(*asset, nowIso());
  if (!posting) {
    co_await messageBox(posting.error().message);
    co_return;
  }
  // Only success matters here. The entry is thrown away, so "check" stands in for a record id, and
  // the entry that gets stored is the one the server makes.
  if (!journalEntry(posting->date, posting->ref, posting->lines, posting->metadata, "check")) {
    co_await messageBox("Depreciation was not posted because the journal was not balanced.");
    co_return;
  }
  // Copied out before the first wait that follows, so that the question does not depend on the
  // pointer.
  std::string name = text(*asset, "name");
  std::string question = "Post one month of straight-line depreciation for " + name + "?";
  // Declining ends quietly: nothing has been sent or changed by then.
  if (!co_await confirmBox(std::move(question))) co_return;
  // A fresh key for each confirmed run. Depreciation is meant to be repeated month after month, so
  // two runs must not be taken for one request.
  json values = {{"idempotency_key", newRecordId()}};
  std::string command = "depreciate";
  Result<json> reply = co_await sendAssetCommand(assetId, std::move(command), std::move(values));
  if (!reply) {
    co_await messageBox(reply.error().message);
    co_return;
  }
  renderAccounts();
  // The amount is the server's, not that of the local posting, since the two can differ. With
  // 1,000.00 to depreciate over 3 months the postings are 333.33, 333.33 and 333.34; if another
  // device has just posted the second, this run posts 333.34 although the local check worked out
  // 333.33.
  std::string posted = "Depreciation posted: " + money(num(*reply, "amount"), settingsOf(DB()));
  co_await messageBox(std::move(posted));
}

Task<void> openAssetDisposalModal(std::string assetId) {
  if (!roleMay(session().role, Operation::DisposeAssets)) {
    std::string refusal = refusalMessage(Operation::DisposeAssets);
    co_await messageBox(std::move(refusal));
    co_return;
  }
  const json* asset = findAsset(DB()["assets"], assetId);
  // The table may have been drawn before the asset was disposed of, so its status is read again
  // from the current state.
  if (!asset || text(*asset, "status") != "ACTIVE") {
    co_await messageBox(asset ? "Only an active asset is disposed of." : "Asset not found.");
    co_return;
  }
  const json& settings = settingsOf(DB());
  // Made on opening, not on submitting: a second submission of this dialog repeats the key, while
  // opening the dialog again starts a new request.
  disposalKey() = newRecordId();
  std::string label = numberOrName(*asset);
  // The form carries the asset's id in `data-asset`, which is how saveAssetDisposal learns what to
  // dispose of. Its field names are the keys disposalFromForm reads.
  openModal(element(
      "form", {{"class", "box"}, {"data-action", "asset-dispose-save"}, {"data-asset", assetId}},
      {element("h2", {}, {"Dispose asset · " + label}),
       paragraph({{"class", "muted small"}},
                 {"Carrying value: " + money(carryingValue(*asset), settings) +
                  ". The entry removes the asset cost and accumulated depreciation, records proceeds, and posts the "
                  "gain or loss."}),
       labelledField("Disposal date",
                     input({{"name", "disposalDate"}, {"type", "date"}, {"value", shopDay(settings, nowIso())}})),
       labelledField("Proceeds received", input({{"name", "proceeds"}, {"type", "number"}, {"min", "0"},
                                                 {"step", "0.01"}, {"value", "0"}})),
       labelledField("Proceeds / settlement account", settlementOptions("settlementAccount", "1000")),
       labelledField("Reference", input({{"name", "reference"}, {"value", text(*asset, "assetNo") + " disposal"}})),
       paragraph({{"class", "form-error"}, {"id", "dialogError"}}), dialogActions("Post disposal")}));
}

Task<void> saveAssetDisposal(std::string assetId, json form) {
  if (!roleMay(session().role, Operation::DisposeAssets)) {
    showDialogError(refusalMessage(Operation::DisposeAssets));
    co_return;
  }
  // Looked up again by id, because the list may have changed since the dialog was opened.
  const json* asset = findAsset(DB()["assets"], assetId);
  if (!asset) {
    showDialogError("Asset not found.");
    co_return;
  }
  // From here on the draft counts, not the form: negative proceeds have become 0, and an unknown
  // account or date its default.
  Result<DisposalDraft> draft = disposalFromForm(form, *asset, shopDay(settingsOf(DB()), nowIso()));
  if (!draft) {
    showDialogError(draft.error().message);
    co_return;
  }
  // Also refuses an asset no longer ACTIVE, so the status needs no test of its own. For a cost of
  // 1,000.00 with 400.00 depreciated, proceeds of 650.00 give a gain of 50.00 (650 + 400 = 1,000 +
  // 50) and proceeds of 550.00 a loss of 50.00 (550 + 400 + 50 = 1,000).
  Result<AssetPosting> posting = assetDisposal(*asset, *draft);
  if (!posting) {
    showDialogError(posting.error().message);
    co_return;
  }
  // Catches depreciation beyond the cost. With a cost of 1,000.00, 1,100.00 depreciated and no
  // proceeds, the carrying value is held at 0, so there is no gain or loss and debits of 1,100.00
  // face credits of 1,000.00.
  if (!journalEntry(posting->date, posting->ref, posting->lines, posting->metadata, "check")) {
    showDialogError("The asset was not disposed because the journal was not balanced.");
    co_return;
  }
  // Both texts are copied while the pointer is fresh; the question and the closing message use
  // them after the asset may have been replaced.
  std::string label = numberOrName(*asset);
  std::string assetNo = text(*asset, "assetNo");
  std::string question = "Post disposal of " + label + "?";
  if (!co_await confirmBox(std::move(question))) co_return;
  // Sends the draft's cleaned values, so the server receives what was checked here, under the key
  // made when the dialog opened.
  json values = {{"idempotency_key", disposalKey()},
                 {"disposalDate", draft->date},
                 {"proceeds", draft->proceeds},
                 {"settlementAccount", draft->account},
                 {"reference", draft->reference}};
  std::string command = "dispose";
  Result<json> reply = co_await sendAssetCommand(assetId, std::move(command), std::move(values));
  // The key is left in place on a failure, so submitting the same dialog again repeats the request
  // rather than making a second disposal.
  if (!reply) {
    co_await messageBox(reply.error().message);
    co_return;
  }
  closeModal();
  renderAccounts();
  // Falls back to the plain word "Asset" here, not to the name as numberOrName does.
  std::string disposed = (assetNo.empty() ? std::string("Asset") : assetNo) + " disposed and posted.";
  co_await messageBox(std::move(disposed));
}

std::string assetJournalDocument(const json& state, const json& asset) {
  const json& settings = settingsOf(state);
  // Trimmed first, so a name of nothing but spaces also gets the default heading.
  std::string shop = trim(text(settings, "shopName"));
  if (shop.empty()) shop = "Tavoni POS";
  std::string assetNo = text(asset, "assetNo");

  std::vector<Html> rows;
  // One row for each journal line, not for each entry, with date, reference and event repeated: an
  // acquisition gives two rows, a disposal four.
  for (const json* entry : assetJournalEntries(field(state, "journal"), text(asset, "id"))) {
    std::string date = shopDay(settings, text(*entry, "date"));
    std::string ref = text(*entry, "ref"), event = text(*entry, "event");
    forEachJournalLine(*entry, [&](const JournalLine& line) {
      // An amount under half a cent, which would print as zero, leaves its cell blank, so each
      // line shows just the side it posts to. A disposal without proceeds therefore has a
      // settlement row with both cells blank. The size is compared without its sign, so a negative
      // amount still prints.
      auto amount = [&settings](double value) {
        return element("td", {{"class", "amount"}}, {std::fabs(value) < 0.005 ? std::string() : money(value, settings)});
      };
      rows.push_back(element("tr", {},
                             {element("td", {}, {date}), element("td", {}, {ref}), element("td", {}, {event}),
                              element("td", {}, {accountMeta(state, line.account).name}), amount(line.debit),
                              amount(line.credit)}));
    });
  }
  Html trail = rows.empty() ? paragraph({}, {"No journal entries linked to this asset yet."})
                            : tableOf({"Date", "Reference", "Event", "Account", "Debit", "Credit"}, rows);
  Html body = element(
      "body", {},
      {element("h1", {}, {shop}), element("h2", {}, {"Asset accounting trail · " + assetNo}),
       paragraph({}, {"Asset: " + text(asset, "name") + " · Status: " + text(asset, "status") +
                      " · Cost: " + money(num(asset, "cost"), settings) +
                      " · Accumulated depreciation: " + money(num(asset, "accumulatedDepreciation"), settings)}),
       trail,
       paragraph({{"class", "muted"}},
                 {"This report is generated from the Tavoni POS balanced journal and should be reviewed against the "
                  "approved accounting policy."})});
  return printablePage("Asset journal " + assetNo, body);
}

Task<void> printAssetJournal(std::string assetId) {
  const json* asset = findAsset(DB()["assets"], assetId);
  if (!asset) {
    co_await messageBox("Asset not found.");
    co_return;
  }
  Result<void> printed = printDocument(assetJournalDocument(DB(), *asset), PrintSize::AssetJournal);
  // Success is silent; only a failure to print is told.
  if (!printed) co_await messageBox(printed.error().message);
}

// The names must match the `data-action` values written into the buttons and forms above, and
// `data-asset` arrives as `asset` in the action's data. The lambdas capture nothing, and should
// stay so: a coroutine reaches captures through the lambda object, which may be gone when it
// resumes, whereas its by-value Action lives in its own frame.
void registerAssetActions() {
  // The asset's id is made before each co_await: g++ 12 destroys a
  // temporary inside one twice when the awaiting frame is destroyed.
  registerAction("asset-open", [](Action) -> Task<void> { co_await openAssetModal(); });
  // Passed directly, since saveAsset already takes the whole Action; a new asset has no id to read
  // out first.
  registerAction("asset-save", saveAsset);
  registerAction("asset-depreciate", [](Action action) -> Task<void> {
    std::string asset = text(action.data, "asset");
    co_await recordAssetDepreciation(std::move(asset));
  });
  registerAction("asset-dispose-open", [](Action action) -> Task<void> {
    std::string asset = text(action.data, "asset");
    co_await openAssetDisposalModal(std::move(asset));
  });
  registerAction("asset-dispose-save", [](Action action) -> Task<void> {
    std::string asset = text(action.data, "asset");
    co_await saveAssetDisposal(std::move(asset), std::move(action.form));
  });
  registerAction("asset-journal", [](Action action) -> Task<void> {
    std::string asset = text(action.data, "asset");
    co_await printAssetJournal(std::move(asset));
  });
}
