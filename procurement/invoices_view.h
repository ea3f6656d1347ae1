// procurement/invoices_view.h: supplier invoices on the page: the capture
// dialog (from a purchase order, a supplier or the register), the
// Procurement tab's "Invoices" and "3-way Matching" subviews, and the
// register card of Accounts' "Notes & invoices". An invoice is written
// through the change API and matched by the shop server alone (POST
// /api/procurement/invoices/{id}/match), whose answered records the page
// takes in. Figures come from procurement/invoices.h.
#pragma once

#include <string>
#include <vector>

#include "core/actions.h"
#include "core/async.h"
#include "core/json.h"
#include "core/workspace.h"
#include "procurement/procurement_view.h"

// Whether `role` captures and matches supplier invoices (Admin, Manager,
// Accountant: the invoice, its entry and its bill are theirs to write).
bool mayCaptureInvoices(const std::string& role);

// The "Invoices" subview: every invoice, newest first, a page at a time.
std::vector<TitledCard> supplierInvoicesView(const json& state, const ProcurementScreen& screen,
                                             const std::string& role);
// The "3-way Matching" subview with the price tolerance.
std::vector<TitledCard> threeWayMatchingView(const json& state, const ProcurementScreen& screen,
                                             const std::string& role);
// The invoice list of the "Supplier invoices and GRN matches" card, with
// "Prepare voucher" on each invoice when `preparesVouchers`.
Html supplierInvoiceRegister(const json& state, bool preparesVouchers);

// The capture dialog for the order, or the sentence why none opens.
Task<void> openInvoiceModal(std::string orderId);
// Keeps the dialog's invoice and matches it at once.
Task<void> saveSupplierInvoice(Action action);
// Asks the shop server to match the invoice and shows its answer.
Task<void> requestThreeWayMatch(std::string invoiceId);
// The supplier's orders awaiting an invoice: the dialog for the only one,
// a choice among several, or the sentence that there is none.
Task<void> openSupplierInvoiceCapture(const json& supplierId);

void registerInvoiceActions();
