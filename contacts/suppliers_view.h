// contacts/suppliers_view.h: the Suppliers tab (the directory), the Accounts
// workspace's "Supplier ledgers" subview, the supplier detail both open, the
// supplier form, the payment dialog and the ledger access dialog. Figures
// come from contacts/suppliers.h; records go in through the change API and
// numbers from the device's counter blocks (`nextSupplierId`,
// `nextSupplierPaymentId`). The shop server limits what a Procurement
// Officer reads to its assigned suppliers; the screens show the same.
#pragma once

#include <string>
#include <vector>

#include "core/actions.h"
#include "core/async.h"
#include "core/json.h"
#include "core/sync.h"
#include "core/workspace.h"

struct AccountsScreen;

// Which supplier the detail shows (empty: the list), and which list "← Back"
// returns to: the Suppliers tab's or the Accounts subview's.
struct SuppliersScreen {
  std::string supplierId;
  bool fromLedgers = false;
};
SuppliersScreen& suppliersScreen();

// The Suppliers tab of `state` as `username` with `role` sees it.
Html suppliersTabMarkup(const json& state, const std::string& username, const std::string& role);
// Draws the Suppliers tab into "view-suppliers" from DB().
void renderSuppliers();
// The "Supplier ledgers" subview.
std::vector<TitledCard> renderSupplierAccountsMarkup(const json& state, const AccountsScreen& screen);
// Redraws the open supplier surface.
void refreshSupplierSurface();

Task<void> openSupplierModal(std::string id);
Task<void> saveSupplier(Action action);
Task<void> deleteSupplier(std::string id);
Task<void> openSupplierPaymentModal(std::string id);
Task<void> saveSupplierPayment(Action action);
Task<void> openSupplierInvoiceForSupplier(std::string id);
Task<void> openSupplierAccessModal();
Task<void> saveSupplierAccess(Action action);

// After a sync pass: a Procurement Officer whose own assignment was pulled
// reads the bills and payments anew, as the older records of a newly
// assigned supplier come with no change to pull.
void reloadLedgersOnAccessChange(const SyncReport& report);

void registerSupplierActions();
