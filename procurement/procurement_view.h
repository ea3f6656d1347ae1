// procurement/procurement_view.h: the Procurement tab: its subview row, the
// Overview, the lists of requisitions, RFQs, quotations (with their
// comparison), purchase orders and goods received notes, PO Audit, and the
// dialogs that make each document. Documents are made by
// procurement/procurement.h, numbered from this device's counter blocks and
// written one by one through the change API; a note is accepted into stock
// by the shop server alone (POST /api/procurement/grns/{id}/accept), whose
// answered records the page takes in. Sending for review, the files and the
// printouts are procurement/approvals_view.h's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/async.h"
#include "core/json.h"
#include "core/workspace.h"

// Which subview shows, how many rows the lists draw, and PO Audit's filter.
struct ProcurementScreen {
  std::string subview = "overview";
  std::size_t shownRows = 50;
  std::string auditPoNumber;
};
ProcurementScreen& procurementScreen();

// The rows a list draws at first and adds on "Show more".
inline constexpr std::size_t kProcurementPageRows = 50;

// DB's procurement object, with every missing list made.
json& procState();
// The next document number of the counter `key` ("REQ-0001"), from this
// device's block; the settings' counter moves past it in memory, saved with
// the document.
std::string procNext(const std::string& key, std::string_view prefix);
// The badge of a document status.
Html procStatus(const std::string& status);

// Parts of the tab's lists and dialogs, shared with its supplier invoices.
// The shop's day today, and `days` after a day.
std::string procToday();
std::string procDaysAfter(const std::string& day, int days);
// The document of the list whose id (as text) is `id`; null when none.
const json* procDocument(const json& procurement, const char* list, const std::string& id);
// The newest `count` documents of a list, newest first.
std::vector<const json*> procNewestFirst(const json& list, std::size_t count);
// A list row: heading, detail line, status badge and action buttons.
Html procDocumentRow(const std::string& heading, const std::string& detail, const std::string& status,
                     const std::vector<Html>& actions);
// A list's rows with "Show more" while older documents remain; `empty` when none.
Html procListCard(const json& list, const std::vector<Html>& rows, const char* empty);
// A quantity written without a trailing ".0".
std::string procQuantityText(double qty);
// A number field from 0, with an optional maximum.
Html procNumberInput(const std::string& name, const std::string& value, const std::string& max = "");
// A dialog's form: title, fields, the error line and the submit button.
Html procDialogForm(const char* action, const std::string& id, const std::string& title, std::vector<Html> fields,
                    const char* submitLabel);
// Opens a subview at its first page.
void showProcurementSubview(const std::string& subview);

// The subview buttons the role gets: a Procurement Officer has no
// "Invoices" or "3-way Matching".
Html renderProcTabs(const ProcurementScreen& screen, const std::string& role);
// The tab's markup for `state` as `role` sees it.
Html procurementMarkup(const json& state, const ProcurementScreen& screen, const std::string& role);
// PO Audit: the procurement journal entries of the chosen order, or where
// the trail is for a role that does not read the journal.
std::vector<TitledCard> renderProcurementAudit(const json& state, const ProcurementScreen& screen,
                                               const std::string& role);
// Draws the tab into "view-procurement" from DB().
void renderProcurement();
// Redraws the tab when it is the one open.
void refreshProcurementSurface();

Task<void> openRequisitionModal();
Task<void> saveRequisition(Action action);
// Send the requisition, or the order, for review.
Task<void> submitRequisition(std::string id);
Task<void> approvePO(std::string id);
Task<void> openRFQModal(std::string requisitionId);
Task<void> saveRFQ(Action action);
Task<void> openQuotationModal(std::string rfqId);
Task<void> saveQuotation(Action action);
Task<void> selectQuotation(std::string id);
Task<void> createPOFromReq(std::string id);
Task<void> openGRNModal(std::string orderId);
Task<void> saveGRN(Action action);
Task<void> acceptGRN(std::string id);

void registerProcurementActions();
