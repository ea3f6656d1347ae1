// accounting/statements_view.h: the statement subviews of the Accounts
// workspace (Trial balance, Income statement, Balance sheet, Cash flow,
// Comparative, Reconciliation), each under the shared period card, and the
// per-month review marker (`accountingPeriods` in the settings). The figures
// come from accounting/statements.h; these functions only draw them. The
// chosen periods live in the workspace's screen for the page's life.
#pragma once

#include <string>
#include <vector>

#include "accounting/accounts_view.h"
#include "core/async.h"
#include "core/html.h"
#include "core/json.h"

// The statement and comparison months the screen shows: the chosen ones,
// else the current local month and the month before it.
std::string statementPeriod(const json& settings, const AccountsScreen& screen);
std::string comparisonPeriod(const json& settings, const AccountsScreen& screen);

Html statementPeriodControls(const json& settings, const AccountsScreen& screen);

std::vector<TitledCard> renderTrialBalance(const json& state, const AccountsScreen& screen);
std::vector<TitledCard> renderIncomeStatement(const json& state, const AccountsScreen& screen);
std::vector<TitledCard> renderBalanceSheet(const json& state, const AccountsScreen& screen);
std::vector<TitledCard> renderCashFlowStatement(const json& state, const AccountsScreen& screen);
std::vector<TitledCard> renderComparativeStatements(const json& state, const AccountsScreen& screen);
std::vector<TitledCard> renderReconciliation(const json& state, const AccountsScreen& screen);

// Records the statement month as reviewed now by the signed-in user, replacing
// an earlier marker; a refused save is told and leaves the month as it was.
Task<void> markAccountingPeriodReviewed();

void registerStatementActions();
