// accounting/vat_view.h: the "VAT" subview of the Accounts workspace: the
// range card and the output, input and net figures of accounting/vat.h for
// the range the screen holds (the current month until one is applied).
#pragma once

#include <vector>

#include "accounting/accounts_view.h"
#include "accounting/vat.h"
#include "core/json.h"
#include "core/workspace.h"

// The range the screen shows: its own when both days are set, else the
// current month of the shop's day now.
VatRange vatRangeOf(const json& settings, const AccountsScreen& screen);

std::vector<TitledCard> renderVatDashboard(const json& state, const AccountsScreen& screen);

// Registers "Apply" and "This month"; the Accounts workspace calls this.
void registerVatActions();
