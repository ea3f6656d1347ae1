// procurement/approvals_view.h: the review of procurement documents on the
// page (sending for review, the approval inbox and its decisions), the
// procurement files (JSON export and import, supplier-invoice drafts from a
// CSV file or workbook) and the printouts. The shop server keeps the inbox
// and applies every submission and decision to the stored document itself:
// the page takes the answered document in and never saves a review state.
// The inbox is shown in the Accounts workspace's "Payables & approvals"
// subview (accounting/payables_view.h). The computations are
// procurement/approvals.h and procurement/procurement_files.h.
#pragma once

#include <string>
#include <vector>

#include "core/async.h"
#include "core/json.h"
#include "core/workspace.h"
#include "platform/host.h"

// The approval inbox as last read: every open review and the latest
// decided ones, newest first; the error of the last failed read.
struct ApprovalInbox {
  json approvals = json::array();
  bool loaded = false, loading = false;
  std::string error;
};
ApprovalInbox& approvalInbox();

// The inbox's cards as `role` (`username`) sees them: the open reviews with
// Print and, for an authorizer who neither sent nor prepared the document,
// Approve, Return and Reject; then the decided ones.
std::vector<TitledCard> approvalInboxMarkup(const ApprovalInbox& inbox, const json& settings, const std::string& role,
                                            const std::string& username);

// Sends the document for review; it becomes SUBMITTED as the server stored it.
Task<void> submitProcurementApproval(std::string type, std::string id);
// Reads the inbox once and takes its lists in when the answer holds them;
// a failed read keeps the earlier lists and gives the server's error, else
// `fallback` (empty when read).
Task<std::string> readProcurementApprovals(std::string fallback);
// Reads the inbox (a second call while one runs is ignored), keeps its
// error and redraws the Accounts workspace when it is open.
Task<void> loadProcurementApprovals();
// Approves, returns or rejects (`decision`) the review `approvalId`; return
// and reject ask for a reason first.
Task<void> decideProcurementApproval(std::string approvalId, std::string decision);

void exportProcurementData();
Task<void> importProcurementJson(host::ChosenFile file);
Task<void> importSupplierInvoiceFile(host::ChosenFile file);
// The file choosers of the two imports.
Task<void> openProcurementImport();
Task<void> openSupplierInvoiceImport();
// Prints the document of this device, else the inbox's snapshot of it.
Task<void> printProcurementDocument(std::string type, std::string id);

void registerApprovalActions();
