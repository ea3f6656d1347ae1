// admin/onboarding_finance_view.cpp: see onboarding_finance_view.h. Every
// local check runs before the first request, so a refused save sends
// nothing; accounts the server took before a later refusal stay saved.
// Parts redrawn on a change are their own elements (the preview, the
// cards, the save button), so the rest of the form keeps what was typed.
#include "admin/onboarding_finance_view.h"

#include "admin/onboarding_finance.h"
#include "admin/onboarding_view.h"
#include "admin/settings_view.h"
#include "catalogue/products.h"
#include "core/actions.h"
#include "core/app.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "core/view_parts.h"
#include "platform/host.h"

namespace {

// The ids of the elements whose content is replaced on its own. financeStepMarkup creates them
// from the same constants, so a redraw finds its target only after the form has been drawn.
constexpr const char* kPreviewId = "coaPreview";
constexpr const char* kCardsId = "cycleBankAccounts";
constexpr const char* kSaveId = "cycleFinanceSave";
constexpr const char* kReadinessId = "cycleIntegrationReadiness";

template <std::size_t N>
std::vector<std::pair<std::string, std::string>> optionsOf(const std::array<Choice, N>& choices) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const Choice& choice : choices) options.emplace_back(std::string(choice.value), std::string(choice.label));
  return options;
}

// For plain lists, where the text shown is also the value submitted.
template <std::size_t N>
std::vector<std::pair<std::string, std::string>> optionsOf(const std::array<std::string_view, N>& values) {
  std::vector<std::pair<std::string, std::string>> options;
  for (std::string_view value : values) options.emplace_back(std::string(value), std::string(value));
  return options;
}

Html tickBox(const std::string& name, const std::string& label, bool checked, Attributes extra = {}) {
  // The value "1" makes a ticked box arrive as non-empty text, which is how the form readers
  // recognise it; a browser submits nothing for an unticked one.
  Attributes attributes = {{"type", "checkbox"}, {"name", name}, {"value", "1"}};
  if (checked) attributes.push_back({"checked", ""});
  attributes.insert(attributes.end(), extra.begin(), extra.end());
  return element("label", {{"class", "choice"}}, {input(attributes), span({}, {label})});
}

Html radio(const char* name, const char* value, const char* label, bool checked) {
  // Radios sharing a name form one group, of which the browser submits only the checked value.
  // Callers should mark exactly one of them as checked.
  Attributes attributes = {{"type", "radio"}, {"name", name}, {"value", value}};
  if (checked) attributes.push_back({"checked", ""});
  return element("label", {{"class", "choice"}}, {input(attributes), span({}, {label})});
}

bool holds(const json& list, std::string_view value) {
  // A missing or malformed list gives an unticked box, and items that are not text are passed
  // over.
  return list.is_array() && std::any_of(list.begin(), list.end(), [value](const json& item) {
           return item.is_string() && item.get<std::string>() == value;
         });
}

// One name serves as the member of the card and, after the prefix, as the form field. It has to
// match the name bankCardFromForm reads, or the typed text is lost at the next redraw.
Html cardField(const std::string& prefix, const json& card, const char* name, const char* label) {
  return labelledField(label, input({{"name", prefix + name}, {"value", text(card, name)}}));
}

Html bankCardMarkup(const json& card, int index) {
  std::string prefix = "card" + std::to_string(index) + "-";
  std::string channel = text(card, "channel_type");
  // Put on the account type and channel selects, so changing either reads the form back and
  // redraws the cards. The channel needs this because it decides which fields follow; the currency
  // changes no other field and goes without.
  Attributes onChange = {{"data-on-change", "bank-card-change"}};
  auto select = [&](const char* name, auto options) {
    Attributes attributes = {{"name", prefix + name}};
    attributes.insert(attributes.end(), onChange.begin(), onChange.end());
    return selectOf(attributes, options, text(card, name));
  };
  std::vector<Html> fields = {
      element("h4", {}, {"Account " + std::to_string(index + 1)}),
      cardField(prefix, card, "bank_name", "Provider / bank"),
      cardField(prefix, card, "account_name", "Account name"),
      labelledField("Currency", selectOf({{"name", prefix + "currency"}}, optionsOf(CURRENCIES), text(card, "currency"))),
      labelledField("Account type", select("account_type", optionsOf(ACCOUNT_TYPES))),
      labelledField("Channel", select("channel_type", optionsOf(CHANNEL_TYPES))),
  };
  // The first card has no Remove button, in step with removeCycleBankAccount, which refuses index
  // 0. The button is inserted at position 1, right after the heading.
  if (index > 0)
    fields.insert(fields.begin() + 1,
                  button({{"data-action", "bank-card-remove"}, {"data-index", std::to_string(index)}}, {"Remove"}));
  // Draws the same fields that bankCardFromForm keeps for each channel. The last branch serves
  // both pochi and phone, which share `phone_number` and differ only in the label.
  if (channel == "bank") {
    fields.push_back(cardField(prefix, card, "account_number", "Bank account number"));
    fields.push_back(cardField(prefix, card, "branch", "Bank branch"));
  } else if (channel == "paybill") {
    fields.push_back(cardField(prefix, card, "paybill_number", "Paybill number"));
    fields.push_back(cardField(prefix, card, "paybill_account_number", "Paybill account number"));
  } else if (channel == "till") {
    fields.push_back(cardField(prefix, card, "till_number", "Till number"));
  } else {
    fields.push_back(cardField(prefix, card, "phone_number",
                               channel == "pochi" ? "Pochi phone number" : "M-Pesa phone number"));
  }
  const json& opening = field(card, "opening_balance");
  // A zero balance is drawn as an empty field with the placeholder 0, so the owner need not delete
  // a zero before typing. An empty field is read back as 0.
  std::string balance = opening.is_number() && opening.get<double>() != 0 ? keyText(opening) : "";
  fields.push_back(labelledField("Opening balance", input({{"name", prefix + "opening_balance"}, {"value", balance},
                                                           {"inputmode", "decimal"}, {"placeholder", "0"}})));
  // The box names repeat the prefixes that bankCardFromForm passes to its tick reader, for example
  // "card1-use-sales" and "card1-method-cash". The ticks come from the lists stored in the card,
  // so they survive a redraw.
  std::vector<Html> uses, methods;
  for (const Choice& use : ACCOUNT_USES)
    uses.push_back(tickBox(prefix + "use-" + std::string(use.value), std::string(use.label),
                           holds(field(card, "uses"), use.value)));
  for (const Choice& method : PAYMENT_METHODS)
    methods.push_back(tickBox(prefix + "method-" + std::string(method.value), std::string(method.label),
                              holds(field(card, "paymentMethods"), method.value)));
  fields.push_back(element("fieldset", {}, {element("legend", {}, {"Uses"}), fragment(uses)}));
  fields.push_back(element("fieldset", {}, {element("legend", {}, {"Payment methods routed here"}), fragment(methods)}));
  return element("div", {{"class", "card bank-card"}}, fields);
}

// Enabled only by the caller's word. The confirmation is read again from the form on saving, so
// the button's state is a guide and not the check itself.
Html saveButton(bool enabled) {
  Attributes attributes = {{"type", "submit"}, {"class", "primary"}};
  if (!enabled) attributes.push_back({"disabled", ""});
  return button(attributes, {"Save Chart of Accounts and financial setup"});
}

// The cards as the form holds them now: what a redraw must keep.
void takeCardsFromForm(const json& form) {
  // The count comes from the cards held, not from the form, because the form was drawn with one
  // block per held card. With none held yet it is 1, matching the single empty card on screen.
  // Call this before adding or removing a card, or the count no longer fits the form.
  int count = static_cast<int>(bankAccountRows(financeStep().cards).size());
  financeStep().cards = collectCycleBankAccounts(form, count);
}

ApiRequest financeRequest(const std::string& method, const std::string& path, const json& body) {
  return jsonRequest(method, path, body, session().token);
}

// The server's answer to a settings request, or nothing when it failed.
Task<std::optional<json>> statusOf(std::string path) {
  // Dropping the error text is enough here: the readiness lines only need to tell "no answer" from
  // an answer that says "not configured".
  Result<json> answer = co_await etimsBrowserApi(std::move(path));
  if (!answer) co_return std::nullopt;
  co_return *answer;
}

// Saves the step in a fixed order: local checks, one request per filled card, the finance profile,
// the completion of step 3, then a reload of the cycle. The first failure ends it with its
// message, and the later parts are not attempted. The form is taken by value because the coroutine
// outlives the call that started it.
Task<Result<void>> sendFinance(json form) {
  FinanceChoices choices = financeChoicesFromForm(form);
  // Done before the checks, so the typed cards are held even when the save is refused.
  takeCardsFromForm(form);
  json cards = bankAccountRows(financeStep().cards);
  bool confirmed = !text(form, "coaConfirmed").empty();
  if (auto problem = financeStepProblem(confirmed, cards, choices)) co_return Error{*problem};
  // Collects only accounts the server has accepted, since the profile's currency, type and opening
  // balances are built from this list and not from the cards on screen.
  json saved = json::array();
  for (const json& card : cards) {
    // An untouched card is skipped, not refused. If no card is filled, no bank request is sent and
    // the step can still be completed.
    if (!cardFilled(card)) continue;
    ApiReply reply = co_await callServer(financeRequest("POST", "/api/onboarding/banks", card));
    if (!reply.ok()) co_return Error{reply.errorOr("Could not save bank account")};
    saved.push_back(card);
  }
  json profile = financeProfileBody(choices, saved);
  ApiReply put = co_await callServer(financeRequest("PUT", "/api/onboarding/finance-profile", profile));
  if (!put.ok()) co_return Error{put.errorOr("Could not save finance preferences")};
  // The copy held by the onboarding centre changes only after the server has accepted the profile,
  // so a refused request leaves the earlier one in place.
  onboardingCentre().financeProfile = profile;
  // Stored as the data of step 3. Two saved accounts give `bankSaved` true and `bankAccountCount`
  // 2; none gives false and 0.
  json data = {{"bankSaved", !saved.empty()}, {"bankAccountCount", saved.size()}, {"financeProfile", profile}};
  Result<void> done = co_await completeOnboardingCycleStep(3, std::move(data));
  if (!done) co_return done;
  // A failed reload is returned as a failure too, although the step has been completed on the
  // server by then.
  co_return co_await loadOnboardingCycle();
}

}  // namespace

FinanceStep& financeStep() {
  // One instance for the whole page, created on first use. The change handlers and the save all
  // work on it, which is how unsaved cards outlast a redraw.
  static FinanceStep step;
  return step;
}

Html renderCoaPreview(const std::string& templateKey) {
  const CoaTemplate* coa = findCoaTemplate(templateKey);
  // An unknown key shows the first template, retail, the same fallback refreshCoaPreview uses.
  if (!coa) coa = &COA_TEMPLATES[0];
  std::vector<Html> tiles;
  for (const CoaAccount& account : coa->accounts) {
    std::string side = templateNormalBalance(account.type) == "debit" ? "Debit" : "Credit";
    tiles.push_back(div({{"class", "coa-tile"}},
                        {element("strong", {}, {std::string(account.code) + " · " + std::string(account.name)}),
                         div({{"class", "muted small"}}, {std::string(account.type) + " · " + side + " normal balance"})}));
  }
  // The confirmation box belongs to the preview and is drawn unticked, so every redraw asks for a
  // fresh confirmation. Its "coa-confirm" hook is what enables the save button.
  return fragment(
      {paragraph({{"class", "muted"}}, {std::string(coa->description)}),
       element("h4", {}, {"Preview of the starting accounts"}),
       muted("Review these accounts before saving Step 3. They become the starting accounting structure for this shop; "
             "the accountant can extend them later, while accounts already used by journals remain protected."),
       element("div", {{"class", "coa-tiles"}}, tiles),
       tickBox("coaConfirmed",
               "I have reviewed this Chart of Accounts preview and understand that Step 3 will activate this starting "
               "structure for my shop.",
               false, {{"data-on-change", "coa-confirm"}})});
}

Html cycleBankAccountsMarkup(const json& cards) {
  json rows = bankAccountRows(cards);
  std::vector<Html> markup;
  // The position becomes the number in the card's field names and in its Remove button. After a
  // removal the cards that follow are renumbered here.
  for (std::size_t i = 0; i < rows.size(); ++i) markup.push_back(bankCardMarkup(rows[i], static_cast<int>(i)));
  return fragment(markup);
}

Html financeStepMarkup(const FinanceStep& step, const json& financeProfile, const std::string& businessType) {
  // A template picked during this visit wins over the saved profile and the business type, so
  // drawing the form again does not undo the owner's choice.
  std::string chosen = step.coaTemplate.empty() ? proposedCoaTemplate(financeProfile, businessType) : step.coaTemplate;
  std::vector<std::pair<std::string, std::string>> templates;
  for (const CoaTemplate& coa : COA_TEMPLATES) templates.emplace_back(std::string(coa.key), std::string(coa.label));
  bool now = text(financeProfile, "openingBalanceMode") == "now";
  std::vector<Html> payments, purposes;
  // Cash here and sales below start ticked, so an untouched form already passes the two "at least
  // one" checks.
  for (const Choice& choice : PAYMENT_TYPES)
    payments.push_back(tickBox("payment-" + std::string(choice.value), std::string(choice.label), choice.value == "cash"));
  for (const Choice& choice : RECEIVING_TYPES)
    purposes.push_back(
        tickBox("receiving-" + std::string(choice.value), std::string(choice.label), choice.value == "sales"));
  // The preview, the cards, the readiness lines and the save button each sit in an element with
  // its own id. Handlers replace only those, leaving the radios and the step-wide tick boxes as
  // the owner set them. The readiness text is a placeholder until loadOnboardingIntegrationStatus
  // replaces it.
  return element(
      "form", {{"data-action", "cycle-finance-save"}, {"id", "cycleFinanceForm"}},
      {paragraph({}, {"Set up the money flow your business actually uses. The Chart of Accounts is the structure "
                      "behind sales, stock, expenses, tax, and reports."}),
       card({element("h3", {}, {"Chart of Accounts starting template"}),
             labelledField("Choose a safe starting structure",
                           selectOf({{"name", "coaTemplate"}, {"data-on-change", "coa-template"}}, templates, chosen)),
             div({{"id", kPreviewId}}, {renderCoaPreview(chosen)})}),
       card({element("h3", {}, {"Opening balances"}),
             radio("openingBalanceMode", "later", "I will enter opening balances later", !now),
             radio("openingBalanceMode", "now", "I have reviewed them and will enter them now", now)}),
       card({element("h3", {}, {"Bank and payment accounts"}),
             muted("Add each account separately and choose exactly how it is used. M-Pesa Paybill requires both a "
                   "Paybill number and an account number."),
             div({{"id", kCardsId}}, {cycleBankAccountsMarkup(step.cards)}),
             button({{"data-action", "bank-card-add"}}, {"＋ Add another account"})}),
       card({element("h3", {}, {"Payment methods used"}), fragment(payments)}),
       card({element("h3", {}, {"Account receiving purposes"}), fragment(purposes)}),
       card({element("h3", {}, {"Payment and statutory integrations"}),
             muted("These choices control the next action. Daraja powers customer STK Push at checkout; eTIMS links the "
                   "shop to the owner-managed KRA sandbox workflow. Secrets are never collected in this wizard."),
             element("fieldset", {},
                     {element("legend", {}, {"Daraja / M-Pesa"}),
                      radio("darajaIntent", "later", "I will configure Daraja in Settings", true),
                      radio("darajaIntent", "setup_requested", "I need Daraja setup guidance", false)}),
             element("fieldset", {},
                     {element("legend", {}, {"KRA eTIMS sandbox"}),
                      radio("etimsIntent", "later", "I will use the owner eTIMS workflow", true),
                      radio("etimsIntent", "setup_requested", "Request eTIMS sandbox setup", false)}),
             div({{"id", kReadinessId}, {"class", "small"}}, {"Checking current integration readiness…"}),
             button({{"data-action", "integration-settings"}, {"data-kind", "daraja"}}, {"Open Daraja setup in Settings"}),
             button({{"data-action", "integration-settings"}, {"data-kind", "etims"}},
                    {"View eTIMS readiness in Settings"})}),
       div({{"id", kSaveId}}, {saveButton(step.previewConfirmed)})});
}

void refreshCoaPreview(const std::string& templateKey) {
  // An unknown key is stored as "retail", so the held choice names an existing template.
  financeStep().coaTemplate = findCoaTemplate(templateKey) ? templateKey : "retail";
  // The earlier confirmation was for another list of accounts. It is withdrawn together with the
  // redraw, and the button is disabled again to match the unticked box.
  financeStep().previewConfirmed = false;
  host::setHtml(kPreviewId, renderCoaPreview(financeStep().coaTemplate).str());
  host::setHtml(kSaveId, saveButton(false).str());
}

void setCoaPreviewConfirmed(bool ticked) {
  // Remembered as well as shown, because a full redraw of the form takes the button's state from
  // here.
  financeStep().previewConfirmed = ticked;
  host::setHtml(kSaveId, saveButton(ticked).str());
}

// Draws from the held cards alone. Callers first take the form into them, otherwise text typed
// since the last reading would be overwritten.
void renderCycleBankAccounts() { host::setHtml(kCardsId, cycleBankAccountsMarkup(financeStep().cards).str()); }

void addCycleBankAccount(const json& form) {
  // The form is read before the new card is appended: the count must still match the cards on
  // screen. This also leaves `cards` a list, so the append is valid. With two cards shown, the new
  // one becomes index 2, "Account 3".
  takeCardsFromForm(form);
  financeStep().cards.push_back(emptyBankCard());
  renderCycleBankAccounts();
}

void removeCycleBankAccount(const json& form, int index) {
  takeCardsFromForm(form);
  json& cards = financeStep().cards;
  // Index 0 and indexes past the end are ignored, which keeps at least one card. Removing index 1
  // of three moves the third card to index 1, so its fields become "card1-" at the redraw.
  if (index > 0 && index < static_cast<int>(cards.size())) cards.erase(cards.begin() + index);
  renderCycleBankAccounts();
}

void syncCycleAccountFields(const json& form) {
  // Reads with the newly chosen channel, so each card comes back with that channel's fields and
  // keeps its common ones.
  takeCardsFromForm(form);
  renderCycleBankAccounts();
}

Task<void> saveCycleFinance(json form) {
  Result<void> saved = co_await sendFinance(std::move(form));
  // On failure the step's state is left alone: the cards read from the form stay held and the
  // owner can correct and save again.
  if (!saved) {
    std::string why = saved.error().message;
    if (why.empty()) why = "Could not save financial setup.";
    co_await messageBox(why);
    co_return;
  }
  // Cleared before the redraw, so the cards, template choice and confirmation of the finished save
  // do not show up if step 3 is opened again.
  financeStep() = FinanceStep{};
  renderOnboardingCycle();
}

Task<void> loadOnboardingIntegrationStatus() {
  // The two requests run one after the other and the lines are written once, when both are done. A
  // failure of one gives only its own fallback line.
  std::optional<json> mpesa = co_await statusOf("/api/mpesa/config");
  std::optional<json> etims = co_await statusOf("/api/etims/config");
  host::setHtml(kReadinessId,
                fragment({div({}, {darajaReadinessLine(mpesa)}), div({}, {etimsReadinessLine(etims)})}).str());
}

Task<void> openIntegrationSettings(std::string kind) {
  // Declared outside the try block because C++ does not allow `co_await` inside a catch handler:
  // the handler only notes the message, and the dialog is awaited after it.
  std::string failure;
  try {
    host::setHidden("onboardingScreen", true);
    co_await enterAuthenticatedApp("settings");
    // Any kind other than "etims" leads to the Daraja card.
    std::string target = kind == "etims" ? kSettingsEtimsCardId : kSettingsDarajaCardId;
    // The scroll waits a moment after the settings screen has been opened. The target is captured
    // by value, since this coroutine has ended by the time the timer runs.
    host::setTimer(120, [target] { host::scrollToElement(target); });
    co_return;
  } catch (const std::exception& error) {
    host::log(host::LogLevel::Error, std::string("Integration settings not opened: ") + error.what());
    failure = error.what();
  }
  if (failure.empty()) failure = "Could not open integration settings.";
  co_await messageBox(failure);
}

// The names here have to match the `data-action` and `data-on-change` values in the markup above.
// The handlers capture nothing, which matters for coroutine lambdas: captures live in the closure
// and not in the coroutine's frame, while the `Action` parameter is held by the frame across each
// wait.
void registerOnboardingFinanceActions() {
  registerAction("coa-template", [](Action action) -> Task<void> {
    refreshCoaPreview(text(action.data, "value"));
    co_return;
  });
  registerAction("coa-confirm", [](Action action) -> Task<void> {
    // The box's state is taken from the form, where an unticked box has no text.
    setCoaPreviewConfirmed(!text(action.form, "coaConfirmed").empty());
    co_return;
  });
  registerAction("bank-card-change", [](Action action) -> Task<void> {
    syncCycleAccountFields(action.form);
    co_return;
  });
  registerAction("bank-card-add", [](Action action) -> Task<void> {
    addCycleBankAccount(action.form);
    co_return;
  });
  registerAction("bank-card-remove", [](Action action) -> Task<void> {
    // The index comes from the button's `data-index`, written when the cards were last drawn, so
    // it refers to the positions on screen.
    removeCycleBankAccount(action.form, static_cast<int>(num(action.data, "index")));
    co_return;
  });
  registerAction("cycle-finance-save", [](Action action) -> Task<void> { co_await saveCycleFinance(action.form); });
  registerAction("integration-settings",
                 [](Action action) -> Task<void> { co_await openIntegrationSettings(text(action.data, "kind")); });
}
