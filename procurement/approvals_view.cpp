// procurement/approvals_view.cpp: see approvals_view.h. Handlers check the
// role, call the computation, write through the change API or take the
// server's answered records, save and only then redraw; every failure
// reaches the user as the server's sentence or the operation's own.
#include "procurement/approvals_view.h"

#include "accounting/accounts_view.h"
#include "catalogue/products.h"
#include "core/access_policy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/launch.h"
#include "core/optional_libraries.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "procurement/approvals.h"
#include "procurement/procurement.h"
#include "procurement/procurement_files.h"
#include "procurement/procurement_view.h"

namespace {

// Takes procurement documents through review on the page and moves procurement files in and out.
// One server path serves the whole review: a plain request reads the inbox, a POST submits a
// document, and a POST with the review's id and a decision appended decides it. Submissions and
// decisions come back as `records`, which takeServerRecords brings into the local state; imports
// change that state here through putDocument and setMember and then save it. The handlers share
// one ApprovalInbox, filled by readProcurementApprovals, drawn by approvalInboxMarkup and searched
// by printing when the document is not stored here. Coroutine parameters are taken by value
// because they are used after a suspension.
constexpr const char* kInboxPath = "/api/procurement/approvals";

// Works on its own copy, so the caller's type word keeps its underscores: "PURCHASE_ORDER" is
// shown as "PURCHASE ORDER" while the data attributes still carry the original.
std::string typeWords(std::string type) {
  for (char& c : type)
    if (c == '_') c = ' ';
  return type;
}

// The type and id written here are what the "approval-print" action reads back, so the attribute
// names must stay in step with registerApprovalActions.
Html printButton(const json& approval) {
  return button({{"data-action", "approval-print"},
                 {"data-type", text(approval, "document_type")},
                 {"data-id", text(approval, "document_id")}},
                {"Print"});
}

// `decision` travels through the page as data and becomes the last segment of the request path, so
// it must be a word that decisionStatus knows.
Html decisionButton(const char* label, const char* decision, const json& approval, const char* cls = "") {
  return button({{"data-action", "approval-decide"}, {"data-decision", decision}, {"data-id", text(approval, "id")},
                 {"class", cls}},
                {label});
}

Html openRow(const json& approval, const json& settings, const std::string& role, const std::string& username) {
  std::string line = "Submitted by " + text(approval, "requested_by");
  if (std::string assigned = text(approval, "assigned_to"); !assigned.empty()) line += " · assigned to " + assigned;
  line += " · " + shopDateTime(settings, text(approval, "submitted_at"));
  std::vector<Html> actions = {printButton(approval)};
  // Runs the refusal rule against the snapshot, so a requester or preparer sees a waiting note in
  // place of the buttons. This only shapes the row: decideProcurementApproval checks the role
  // again, and the server's answer settles the rest.
  if (decisionRefusal(approval, field(approval, "snapshot"), role, username)) {
    actions.push_back(span({{"class", "muted small"}}, {"Awaiting authorizer"}));
  } else {
    actions.push_back(decisionButton("Approve", "approve", approval, "primary"));
    actions.push_back(decisionButton("Return", "return", approval));
    actions.push_back(decisionButton("Reject", "reject", approval));
  }
  return div({{"class", "list-row approval-row"}},
             {span({}, {element("strong", {}, {typeWords(text(approval, "document_type")) + " · " +
                                               text(approval, "document_number")}),
                        voidElement("br", {}), span({{"class", "muted small"}}, {line})}),
              element("div", {{"class", "card-actions"}}, actions)});
}

Html decidedRow(const json& approval, const json& settings) {
  std::string line = "Submitted by " + text(approval, "requested_by") + " · decided by " + text(approval, "decided_by") +
                     " · " + shopDateTime(settings, text(approval, "decided_at"));
  std::string reason = text(approval, "decision_reason");
  return div({{"class", "list-row approval-row"}},
             {span({}, {element("strong", {}, {typeWords(text(approval, "document_type")) + " · " +
                                               text(approval, "document_number")}),
                        voidElement("br", {}), span({{"class", "muted small"}}, {line}),
                        reason.empty() ? Html() : fragment({voidElement("br", {}), span({{"class", "muted small"}}, {reason})})}),
              procStatus(text(approval, "status")), element("div", {{"class", "card-actions"}}, {printButton(approval)})});
}

// Inbox reads finish later, when the user may have moved to another tab; redrawing only while
// Accounts is open keeps a late answer from drawing over other work.
void redrawInbox() {
  if (activeTab() == "accounts") renderAccounts();
}

bool mayWriteProcurement() { return roleCanWriteKey(activeRole(), "procurement"); }

// `deed` completes the sentence, so callers pass a bare verb phrase such as "import procurement
// data".
Task<void> refuse(std::string deed) { co_await messageBox("Your role (" + activeRole() + ") may not " + deed + "."); }

// Turns the host's callback-style choosers into something a coroutine can await. An empty result
// means no file was handed over, and the callers then simply end.
Task<std::optional<host::ChosenFile>> chosenFile(std::string accept, bool spreadsheet) {
  // Captured by reference: g++ 12 destroys a temporary lambda's copies twice.
  co_return co_await awaitCallback<std::optional<host::ChosenFile>>(
      [&accept, &spreadsheet](std::function<void(std::optional<host::ChosenFile>)> done) {
        // The spreadsheet chooser is needed for workbooks because importSupplierInvoiceFile
        // expects their content as JSON text of the sheet, not as the file's raw bytes.
        if (spreadsheet) host::chooseSpreadsheetFile(accept, std::move(done));
        else host::chooseFile(accept, std::move(done));
      });
}

}  // namespace

// A function-local static, created on first use and kept until the program ends, so references
// held across an await stay valid.
ApprovalInbox& approvalInbox() {
  static ApprovalInbox inbox;
  return inbox;
}

std::vector<TitledCard> approvalInboxMarkup(const ApprovalInbox& inbox, const json& settings, const std::string& role,
                                            const std::string& username) {
  std::vector<Html> open, decided;
  // Sorts in one pass and keeps the order of the server's list. Open reviews are never cut off,
  // while the history stops at 50 rows; any status other than SUBMITTED lands in the history.
  for (const json& approval : inbox.approvals) {
    if (text(approval, "status") == "SUBMITTED") open.push_back(openRow(approval, settings, role, username));
    else if (decided.size() < 50) decided.push_back(decidedRow(approval, settings));
  }
  Html error = inbox.error.empty() ? Html() : paragraph({{"class", "form-error"}}, {inbox.error});
  // The loading text appears only before the first successful read. Later reads leave the earlier
  // rows in place, so the list does not blink away during a refresh.
  Html waiting = inbox.loading && !inbox.loaded ? muted("Loading the approval inbox…")
                 : open.empty() ? muted("No procurement documents are currently waiting for approval.")
                                : element("div", {{"class", "approval-list"}}, open);
  return {{"Procurement approval inbox", card({error, waiting})},
          {"Procurement approval history",
           card({decided.empty() ? muted("No approved, returned, or rejected procurement documents yet.")
                                 : element("div", {{"class", "approval-list"}}, decided)})}};
}

Task<void> submitProcurementApproval(std::string type, std::string id) {
  if (!maySendForReview(activeRole())) co_return co_await refuse("send documents for review");
  const json* document = currentProcurementDocument(procState(), type, id);
  if (!document) co_return co_await messageBox("Document not found.");
  if (!readyForReview(*document)) co_return co_await messageBox("This document is not ready for review.");
  // Built before the save below suspends: `document` points into the shared procurement state,
  // which may change meanwhile, and is not used after this line.
  json body = approvalSubmission(type, *document, DB()["suppliers"]);
  // The server reviews the document as stored: this device's changes go first.
  Result<void> saved = co_await save("procurement");
  // A failed save ends the submission, since the server would otherwise compare or review an older
  // stored copy than the one the user sees.
  if (!saved) co_return co_await messageBox(saved.error().message);
  ApiReply reply = co_await callServer(jsonRequest("POST", kInboxPath, body, session().token));
  // A successful status is not enough: without the new approval's id in the answer, the submission
  // is reported as failed and no records are taken in.
  if (!reply.ok() || text(reply.body, "id").empty())
    co_return co_await messageBox(reply.errorOr("Could not submit document for review"));
  // The stored document, now in its submitted state, arrives through these records; nothing here
  // sets the status itself. They must be taken in before the redraw, or the page would show the
  // old status.
  takeServerRecords(reply.body.value("records", json::array()));
  refreshProcurementSurface();
  co_await messageBox("Sent to the approval inbox.");
}

Task<std::string> readProcurementApprovals(std::string fallback) {
  ApprovalInbox& inbox = approvalInbox();
  // Marks the read as running so that loadProcurementApprovals turns away a second call; the flag
  // is cleared as soon as the answer arrives, before success or failure is told apart.
  inbox.loading = true;
  ApiRequest request;
  request.path = kInboxPath;
  request.token = session().token;
  request.noCache = true;
  ApiReply reply = co_await callServer(request);
  inbox.loading = false;
  // The lists are replaced only when the answer really holds an array, because the markup and
  // printing loop over `approvals` as a list of records.
  if (reply.ok() && field(reply.body, "approvals").is_array()) {
    inbox.approvals = reply.body["approvals"];
    inbox.loaded = true;
    co_return "";
  }
  host::log(host::LogLevel::Warning, "Approval inbox not read (status " + std::to_string(reply.status) + ")");
  co_return reply.errorOr(fallback);
}

Task<void> loadProcurementApprovals() {
  ApprovalInbox& inbox = approvalInbox();
  if (inbox.loading) co_return;
  redrawInbox();
  // The empty string returned by a successful read also clears the error of an earlier failure, so
  // no separate reset is needed.
  inbox.error = co_await readProcurementApprovals("Could not load approval inbox");
  redrawInbox();
}

Task<void> decideProcurementApproval(std::string approvalId, std::string decision) {
  if (!roleMay(activeRole(), Operation::DecideApprovals))
    co_return co_await messageBox("Only Admin or Payment Authorizer can decide procurement documents.");
  // Rejects unknown words before anything is asked or sent. `decision` goes into the path
  // unencoded below, which relies on this check having limited it to the known words.
  if (!decisionStatus(decision)) co_return;
  std::string reason;
  // Approval sends an empty reason. For return and reject, a cancelled prompt or one holding only
  // blanks ends the action with nothing sent, so a reason of "   " counts as none.
  if (decision != "approve") {
    std::string prompt = decision == "return" ? "Reason for returning this document to the preparer:"
                                              : "Reason for rejecting this document:";
    std::optional<std::string> answer = co_await inputBox(std::move(prompt));
    if (!answer || trim(*answer).empty()) co_return;
    reason = trim(*answer);
  }
  json body = {{"reason", reason}};
  std::string path = std::string(kInboxPath) + "/" + urlEncode(approvalId) + "/" + decision;
  ApiReply reply = co_await callServer(jsonRequest("POST", path, body, session().token));
  if (!reply.ok()) co_return co_await messageBox(reply.errorOr("Approval action failed"));
  // The server wrote the decision into the shared document: this device takes it as stored.
  takeServerRecords(reply.body.value("records", json::array()));
  refreshProcurementSurface();
  // Reads the inbox again so the decided review moves from the open card to the history; the
  // records taken in above update the document, not the inbox's own list.
  co_await loadProcurementApprovals();
  co_await messageBox("Approval inbox updated.");
}

void exportProcurementData() {
  // Read once, so the file name and the exported content carry the same moment.
  std::string now = nowIso();
  downloadTextFile(procurementExportName(shopId(), DB()["settings"], now),
                   procurementExportText(procState(), shopId(), now), "application/json");
}

Task<void> importProcurementJson(host::ChosenFile file) {
  if (!mayWriteProcurement()) co_return co_await refuse("import procurement data");
  // The whole file is turned into documents and members before the first change is made, so a
  // refused file leaves the local state untouched.
  Result<ProcurementImport> import = procurementImport(file.content, procState(), shopId());
  if (!import) co_return co_await messageBox(import.error().message);
  for (auto& [list, document] : import->documents) putDocument("procurement", list, std::move(document));
  for (auto& [member, value] : import->members) setMember("procurement", member, std::move(value));
  Result<void> saved = co_await save("procurement");
  // Redraws even after a failed save, because the imported documents were already put into the
  // local state above.
  renderProcurement();
  std::string told = saved ? std::string("Procurement data imported as drafts. Review before posting.")
                           : saved.error().message;
  co_await messageBox(std::move(told));
}

Task<void> importSupplierInvoiceFile(host::ChosenFile file) {
  // Procurement Officers are turned away by name, before the general write check, so write access
  // to procurement alone does not let them import invoices.
  if (activeRole() == "Procurement Officer" || !mayWriteProcurement())
    co_return co_await refuse("import supplier invoices");
  json rows;
  // Lower-casing lets "BILLS.CSV" take the CSV branch; a name without that ending is handled as a
  // workbook and needs the library.
  if (lowerCased(file.name).ends_with(".csv")) {
    rows = csvRecords(file.content);
  } else {
    if (!host::libraryPresent("xlsx")) co_return co_await messageBox("Excel library is not loaded");
    json sheet = parseJson(file.content);
    if (!sheet.is_array()) co_return co_await messageBox("Could not import supplier invoices");
    rows = workbookRecords(sheet);
  }
  Result<std::vector<json>> drafts = supplierInvoiceDrafts(rows, procState()["purchaseOrders"], nowIso());
  if (!drafts) co_return co_await messageBox(drafts.error().message);
  // Ids and numbers are given only after the drafts as a whole were accepted, so a refused file
  // uses up no invoice number. Each draft is moved out here, but the vector keeps its length,
  // which the message below still counts.
  for (json& invoice : *drafts) {
    invoice["id"] = newRecordId();
    invoice["number"] = procNext("nextInvoiceNo", "PINV-");
    putDocument("procurement", "invoices", std::move(invoice));
  }
  Result<void> saved = co_await save("procurement");
  // Settings are saved second and only if the invoices were; a failure of either save is what the
  // user is told.
  if (saved) saved = co_await save("settings");
  showProcurementSubview("invoices");
  // Made before the await: g++ 12 destroys a conditional's temporary twice inside one.
  std::string told = saved ? std::to_string(drafts->size()) +
                                 " supplier invoice draft(s) imported. Nothing was posted to the ledger."
                           : saved.error().message;
  co_await messageBox(std::move(told));
}

Task<void> openProcurementImport() {
  if (!mayWriteProcurement()) co_return co_await refuse("import procurement data");
  std::optional<host::ChosenFile> file = co_await chosenFile(".json,application/json", false);
  if (file) co_await importProcurementJson(std::move(*file));
}

Task<void> openSupplierInvoiceImport() {
  if (activeRole() == "Procurement Officer" || !mayWriteProcurement())
    co_return co_await refuse("import supplier invoices");
  // The workbook reader must be there when the file is read; a CSV file needs none.
  Result<void> reader = co_await loadOptionalLibrary("xlsx");
  // A missing library is only logged here, so a CSV file can still be chosen; picking a workbook
  // then ends with the message in importSupplierInvoiceFile.
  if (!reader) host::log(host::LogLevel::Warning, reader.error().message);
  std::optional<host::ChosenFile> file = co_await chosenFile(".csv,.xlsx,.xls", true);
  if (file) co_await importSupplierInvoiceFile(std::move(*file));
}

Task<void> printProcurementDocument(std::string type, std::string id) {
  json document;
  // The stored document wins because it is the current one; the snapshot shows it as it was when
  // sent. When several reviews name the document, the first in the inbox's order is printed.
  if (const json* stored = currentProcurementDocument(procState(), type, id)) {
    document = *stored;
  } else {
    for (const json& approval : approvalInbox().approvals)
      if (text(approval, "document_type") == type && text(approval, "document_id") == id) {
        document = field(approval, "snapshot");
        break;
      }
  }
  // Catches both a document found nowhere, where `document` is still null, and a review whose
  // snapshot is not an object.
  if (!document.is_object()) co_return co_await messageBox("Document not found.");
  Result<void> printed = printDocument(procurementPrintout(type, document, DB()["suppliers"], DB()["settings"], nowIso()),
                                       PrintSize::ProcurementDocument);
  if (!printed) co_await messageBox(printed.error().message);
}

void registerApprovalActions() {
  registerAction("approval-decide", [](Action action) -> Task<void> {
    // The values are copied into named strings first and then moved into the coroutine, which owns
    // them for as long as it runs.
    std::string id = text(action.data, "id"), decision = text(action.data, "decision");
    co_await decideProcurementApproval(std::move(id), std::move(decision));
  });
  auto print = [](Action action) -> Task<void> {
    std::string type = text(action.data, "type"), id = text(action.data, "id");
    co_await printProcurementDocument(std::move(type), std::move(id));
  };
  registerAction("approval-print", print);
  registerAction("proc-print", print);
  registerAction("proc-export", [](Action) -> Task<void> {
    exportProcurementData();
    co_return;
  });
  registerAction("proc-import", [](Action) -> Task<void> { co_await openProcurementImport(); });
  registerAction("proc-invoice-import", [](Action) -> Task<void> { co_await openSupplierInvoiceImport(); });
}
