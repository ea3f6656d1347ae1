// admin/onboarding_finance_view.h: step 3 of the onboarding cycle, the
// financial setup: the starting chart's choice and preview, the bank and
// payment account cards, the payment methods and purposes, the integration
// intents with their readiness lines, and the save that sends the accounts
// and the finance profile before completing the step. The cards live in
// memory for the life of the page; every redraw takes the form's values
// first, so nothing typed is lost. Rules: admin/onboarding_finance.h.
#pragma once

#include <string>

#include "core/async.h"
#include "core/html.h"
#include "core/json.h"

struct FinanceStep {
  json cards = json::array();  // none: one empty card is shown
  std::string coaTemplate;     // empty: the proposed one
  bool previewConfirmed = false;
};
FinanceStep& financeStep();

// The step's body for the business type and the finance profile; pure.
Html financeStepMarkup(const FinanceStep& step, const json& financeProfile, const std::string& businessType);
Html renderCoaPreview(const std::string& templateKey);
Html cycleBankAccountsMarkup(const json& cards);

// A new template: its description and preview drawn, the tick cleared.
void refreshCoaPreview(const std::string& templateKey);
void setCoaPreviewConfirmed(bool ticked);
void renderCycleBankAccounts();
void addCycleBankAccount(const json& form);
void removeCycleBankAccount(const json& form, int index);
// A card's type or channel changed: its detail fields follow.
void syncCycleAccountFields(const json& form);
Task<void> saveCycleFinance(json form);
Task<void> loadOnboardingIntegrationStatus();
// "daraja" or "etims": the workspace at Settings, scrolled to that card.
Task<void> openIntegrationSettings(std::string kind);

void registerOnboardingFinanceActions();
