// accounting/assets_view.h: the Assets subview of the Accounts workspace (the
// fixed-asset register, its dialogs and each asset's printed journal) and the
// registers area (equity, liability and loan registers) shown under most
// other subviews. Registering sends the asset and its acquisition entry in
// one batch through the change API. Depreciation and disposal are commands
// of the shop server (POST /api/assets/{id}/depreciate and /dispose), which
// checks the asset as every device left it and answers the records it made;
// without the server nothing is posted. Only Admin and Accountant operate
// the register; other roles with the tab read it. The postings and totals
// are accounting/assets.h's.
#pragma once

#include <string>
#include <vector>

#include "accounting/accounts_view.h"
#include "core/actions.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"
#include "core/workspace.h"

// The next asset number, "AST-" and five digits, from this device's block of
// the `nextAssetNo` counter, past every number stored; the counter moves in
// memory and is saved with the asset.
std::string nextAssetNo();
// Whether the signed-in role registers, depreciates and disposes of assets.
bool canManageAssets();
// The status badge: ACTIVE green, DISPOSED amber, anything else yellow.
Html assetStatus(const std::string& status);

// The "Assets" subview: the register's heading, figures and table.
std::vector<TitledCard> renderAssetsRegistry(const json& state, const AccountsScreen& screen);
// The equity, liability and loan cards.
std::vector<TitledCard> renderAccountingRegisters(const json& state);

// The "Register asset" dialog; refuses, opening nothing, a role that may not.
Task<void> openAssetModal();
// Registers the asset from the dialog's form and posts its acquisition. A
// refusal (the form's, the role's, the journal's or the shop server's) is
// shown in the dialog and nothing is stored.
Task<void> saveAsset(Action action);
// One month of depreciation of the asset, after a confirmation, through the
// shop server.
Task<void> recordAssetDepreciation(std::string assetId);
// The "Dispose asset" dialog of an active asset.
Task<void> openAssetDisposalModal(std::string assetId);
// Disposes of the asset with the dialog's values, after a confirmation,
// through the shop server.
Task<void> saveAssetDisposal(std::string assetId, json form);

// The printable "Asset journal {asset number}" of the asset in `state`.
std::string assetJournalDocument(const json& state, const json& asset);
// Prints it; "Asset not found." for an unknown id.
Task<void> printAssetJournal(std::string assetId);

// Registers the subview's actions; the Accounts workspace calls this.
void registerAssetActions();
