// admin/settings_view.cpp: the Settings tab (see settings_view.h). The
// markup is a pure function of the settings; the handlers read the forms'
// values from their actions, save through the change API and redraw, and
// the server's answers are drawn into their status boxes.
#include "admin/settings_view.h"

#include "accounting/dashboard_view.h"
#include "catalogue/products_view.h"
#include "core/actions.h"
#include "core/app.h"
#include "core/backups.h"
#include "core/branding.h"
#include "core/business.h"
#include "core/changes.h"
#include "core/csv.h"
#include "core/dialogs.h"
#include "core/launch.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_profile.h"
#include "core/shop_state.h"
#include "core/storage.h"
#include "core/view_parts.h"
#include "core/workspace.h"
#include "hospitality/order_locations_view.h"
#include "platform/host.h"

namespace {

// Held from "Logo" until "Save settings"; a data address of the scaled picture.
std::string pendingLogo;

// A chosen picture is scaled to this before it is held: every device pulls
// and keeps the logo with the settings.
constexpr int logoMaxSide = 256;
// Handed to host::chooseImage together with logoMaxSide.
constexpr int logoMaxBytes = 50'000;

// Each of these ids is used twice: by the card that draws the element and by the handler that
// later writes into it or selects it. Keep both on the constant, or the answer lands nowhere.
constexpr const char* mpesaReadinessId = "mpesaReadiness";
constexpr const char* darajaStatusId = "darajaStatus";
constexpr const char* etimsStatusId = "etimsStatus";
constexpr const char* logoPickerId = "settingsLogoPicker";
constexpr const char* shopLinkId = "shopLinkBox";

constexpr const char* safaricomPortal = "https://developer.safaricom.co.ke/";
constexpr const char* safaricomSignUp = "https://developer.safaricom.co.ke/user/register";

// One div for each line, under a single class that colours the whole box by `good`.
Html statusLinesMarkup(const StatusLines& box) {
  std::vector<Html> lines;
  for (const std::string& line : box.lines) lines.push_back(div({}, {line}));
  return element("div", {{"class", box.good ? "status-good" : "status-bad"}}, lines);
}

void showStatus(const char* id, const StatusLines& box) { host::setHtml(id, statusLinesMarkup(box).str()); }

void showPlain(const char* id, const std::string& line) { host::setHtml(id, div({}, {line}).str()); }

// An empty slot under a field, found again by its id: "settingsError-taxRate" for the tax rate.
// showFieldProblems fills and clears it, and previewLogo does so for the logo.
Html fieldError(const std::string& member) {
  return paragraph({{"class", "form-error"}, {"id", "settingsError-" + member}}, {});
}

// The input is named after the settings member because settingsFromForm looks the value up under
// that same name. Renaming one side alone would lose the field on saving.
Html textField(const json& settings, const char* member, const char* label, const char* hint = "") {
  return labelledField(label, fragment({input({{"name", member}, {"value", text(settings, member)}, {"placeholder", hint}}),
                                        fieldError(member)}));
}

// Checks the address here as well as in previewLogo, since the logo may come from the stored
// settings and not from a picture just chosen. A refused address is drawn as if there were no
// logo.
Html logoPicture(const std::string& logo) {
  if (!logo.empty() && isSafeImageAddress(logo))
    return voidElement("img", {{"src", logo}, {"alt", "Shop logo"}, {"class", "settings-logo"}});
  return span({{"class", "muted"}}, {"Tap to add a logo"});
}

// `logo` comes separately from `settings` so that a picture chosen but not yet saved can be drawn
// in place of the stored one.
Html profileCard(const json& settings, const std::string& logo) {
  std::vector<std::pair<std::string, std::string>> types;
  for (const BusinessType& type : businessTypes()) types.emplace_back(type.key, type.label);
  // Only a stored number is drawn. A missing rate leaves the field empty instead of showing a 0
  // that nobody entered.
  std::string rate = settings.value("taxRate", json()).is_number() ? numberText(num(settings, "taxRate")) : "";
  return card({element("h3", {}, {"Business profile"}),
               textField(settings, "shopName", "Business name"),
               labelledField("Business type", fragment({selectOf({{"name", "businessType"}}, types, bizType(settings).key),
                                                        fieldError("businessType")})),
               muted("Changes what \"" + itemLabel(settings) +
                     "\" are called around the app — books, rooms, menu items, etc."),
               labelledField("Logo", fragment({button({{"data-action", "settings-logo"}, {"id", logoPickerId},
                                                       {"class", "logo-picker"}},
                                                      {logoPicture(logo)}),
                                               fieldError("logo")})),
               textField(settings, "currency", "Currency symbol"),
               labelledField("Tax rate %", fragment({input({{"name", "taxRate"}, {"value", rate}, {"inputmode", "decimal"}}),
                                                     fieldError("taxRate")})),
               div({}, {button({{"type", "submit"}}, {"Save settings"})})});
}

// Sits in the same form as profileCard, so its button submits both cards, and a refused field in
// either one stops the whole save.
Html receiptCard(const json& settings) {
  return card({element("h3", {}, {"Receipt details"}), muted("Shown on every printed receipt."),
               textField(settings, "receiptHeaderLine1", "Custom receipt header line 1 (optional)",
                         "e.g. Welcome to our store"),
               textField(settings, "receiptHeaderLine2", "Custom receipt header line 2 (optional)",
                         "e.g. Quality goods, fair prices"),
               textField(settings, "businessAddress", "Address", "e.g. Moi Avenue, Nairobi"),
               textField(settings, "businessPhone", "Phone", "07XX XXX XXX"),
               textField(settings, "taxPin", "Tax PIN", "e.g. P0XXXXXXXXA"),
               textField(settings, "invoicePrefix", "Invoice number prefix (optional)", "e.g. MJ-"),
               textField(settings, "receiptFooter", "Receipt footer message", "e.g. Thank you for shopping with us!"),
               div({}, {button({{"type", "submit"}}, {"Save settings"})})});
}

Html dataFilesCard() {
  return card({element("h3", {}, {"Products and local backup"}),
               div({{"class", "card-actions"}},
                   {button({{"data-action", "stock-export-products"}}, {"Export Products CSV"}),
                    button({{"data-action", "stock-import-products"}}, {"Import Products CSV"}),
                    button({{"data-action", "settings-download-backup"}}, {"⬇ Download local backup JSON"})})});
}

// The input is read-only and carries an action of its own: touching it selects the whole link,
// ready to be copied by hand.
Html shopLinkCard(const std::string& link) {
  return card({element("h3", {}, {"Shop link"}),
               muted("Open this exact link on every device you want sharing this shop's data — till, stock room, "
                     "office, etc."),
               input({{"id", shopLinkId}, {"value", link}, {"readonly", ""}, {"data-action", "shop-link-select"}}),
               div({}, {button({{"data-action", "shop-link-copy"}}, {"Copy link"})})});
}

// The readiness box starts with the "Checking…" words and is filled by loadMpesaConfigStatus.
// Without a session token renderSettings does not start that request, so the words stay until
// "Refresh Daraja status" is pressed.
Html orderingCard(const json& settings, const json& locations) {
  return card({element("h3", {}, {"Scan-to-order & M-Pesa destinations"}),
               muted("Create public QR links for any business or service point. Customers can choose items and send an "
                     "order; the cashier confirms it in the POS order inbox. Hospitality businesses may additionally "
                     "route orders into Kitchen. Payment destinations are the shop’s business destinations, never a "
                     "cashier’s personal number."),
               orderLocationsForm(settings, locations),
               div({{"id", mpesaReadinessId}, {"class", "small"}}, {"Checking Worker Daraja configuration status…"}),
               div({}, {button({{"data-action", "mpesa-status-refresh"}}, {"Refresh Daraja status"})}),
               muted("The status check reveals only readiness, environment, callback path, and the last four shortcode "
                     "digits. Consumer keys, consumer secrets, passkeys, and other secrets are never shown here."),
               orderLocationTiles(locations, [](const json& location) { return orderLocationLink(location); })});
}

// Takes no settings on purpose of its contents: the credential fields are always drawn empty and
// stored values are not put back into them. The card has its own form, so "Save settings" does not
// send what is typed here, and a redraw of the tab empties it.
Html darajaCard() {
  auto external = [](const char* address, const char* label, const char* cls) {
    return element("a", {{"href", address}, {"target", "_blank"}, {"rel", "noopener noreferrer"}, {"class", cls}},
                   {label});
  };
  // The id is "daraja-" plus the field name, as in "daraja-passkey". saveShopMpesaConfig clears
  // the inputs by these ids, so a changed name must be changed there too.
  auto secret = [](const char* name, const char* label, const char* hint) {
    return labelledField(label, input({{"name", name}, {"id", std::string("daraja-") + name}, {"type", "password"},
                                       {"autocomplete", "off"}, {"placeholder", hint}}));
  };
  return card(
      {element("h3", {{"id", kSettingsDarajaCardId}}, {"Shop M-Pesa / Daraja credentials"}),
       muted("Each shop can use its own Safaricom Daraja app, Till or Paybill shortcode, and passkey. Credentials are "
             "sent only over HTTPS to the Worker and stored encrypted in the shop’s private KV record. They are never "
             "saved in browser storage or shown back on screen."),
       div({{"class", "card-actions"}},
           {external(safaricomSignUp, "Don't have Daraja keys? Click here", "button"),
            external(safaricomPortal, "Open Daraja portal", "")}),
       muted("Safaricom steps: create or sign in to your developer account, create a sandbox app, select the required "
             "M-Pesa API, copy the consumer key and consumer secret, and use the shortcode/passkey issued for the "
             "shop’s approved test or production setup. Use the shop owner’s/company details where Safaricom "
             "requires them."),
       element("form", {{"data-action", "daraja-save"}, {"autocomplete", "off"}},
               {labelledField("Environment", selectOf({{"name", "environment"}},
                                                      {{"sandbox", "Sandbox"}, {"production", "Production"}}, "sandbox")),
                labelledField("Till / Paybill shortcode",
                              input({{"name", "shortcode"}, {"id", "daraja-shortcode"}, {"inputmode", "numeric"},
                                     {"maxlength", "10"}, {"placeholder", "e.g. 174379"}})),
                labelledField("Consumer key", input({{"name", "consumerKey"}, {"id", "daraja-consumerKey"},
                                                     {"autocomplete", "off"},
                                                     {"placeholder", "Paste only into this secure Admin form"}})),
                secret("consumerSecret", "Consumer secret", "Never send this in chat"),
                secret("passkey", "Passkey / security key", "Never send this in chat"),
                labelledField("STK transaction type",
                              selectOf({{"name", "transactionType"}},
                                       {{"CustomerBuyGoodsOnline", "Till — CustomerBuyGoodsOnline"},
                                        {"CustomerPayBillOnline", "Paybill — CustomerPayBillOnline"}},
                                       "CustomerBuyGoodsOnline")),
                div({{"class", "card-actions"}},
                    {button({{"type", "submit"}}, {"Save this shop’s Daraja configuration"}),
                     button({{"data-action", "daraja-test"}}, {"Test M-Pesa connection"})})}),
       div({{"id", darajaStatusId}, {"class", "small"}}, {}),
       muted("You do not redeploy for each shop. All shops use the same Worker callback URL; the Worker selects the "
             "correct encrypted shop configuration. Safaricom must still approve/configure the callback and merchant "
             "details for the relevant environment.")});
}

// Shows its starting words until loadEtimsSandboxPanel has an answer; like the readiness box, it
// is not loaded without a session token.
Html etimsCard() {
  return card({element("h3", {{"id", kSettingsEtimsCardId}}, {"KRA eTIMS sandbox status"}),
               muted("Sandbox configuration is managed by the Tavoni POS system owner. This view shows status only; "
                     "PINs, device details, communication keys, and credentials are not editable here."),
               div({{"id", etimsStatusId}, {"class", "small"}}, {"Sandbox status has not been loaded."})});
}

// Worked out afresh at each call, by the same rule for the link drawn in the card and the one
// copied to the clipboard.
std::string currentShopLink() {
  return shopLinkAddress(host::pageAddress(), host::shopServerAddress(), launch().shopId);
}

// Writes every slot, not just those with a problem, so a message from an earlier attempt
// disappears once its field is accepted.
void showFieldProblems(const std::map<std::string, std::string>& problems) {
  // These three are not among profileTexts() and are listed by hand. A further member added to
  // settingsFromForm outside profileTexts() must be added here as well; otherwise its refusal
  // would block saving without a word on the page.
  std::vector<std::string> members = {"businessType", "logo", "taxRate"};
  for (const ProfileText& field : profileTexts()) members.push_back(field.member);
  for (const std::string& member : members) {
    auto problem = problems.find(member);
    // setHtml takes markup, so the plain words are escaped first.
    host::setHtml("settingsError-" + member, escapeHtml(problem == problems.end() ? "" : problem->second));
  }
}

}  // namespace

// Draws from its arguments, apart from the migration mode, which is read at the time of the call.
// The profile and receipt cards share one form; the Daraja card stays outside it because HTML
// forms cannot be nested.
Html settingsMarkup(const json& settings, const json& orderLocations, const std::string& shopLink, bool synced,
                    const std::string& logo) {
  return fragment(
      {element("h2", {}, {"Settings"}),
       // The onboarding cycle stays open to the Admin unless the shop skipped it.
       migrationMode() == "SKIPPED" ? Html() : button({{"data-action", "open-onboarding"}}, {"Open Quorvex centre"}),
       element("form", {{"data-action", "settings-save"}, {"id", "settingsForm"}},
               {profileCard(settings, logo), receiptCard(settings)}),
       dataFilesCard(), financeExportCard(settings), shopLinkCard(shopLink), orderingCard(settings, orderLocations), darajaCard(), etimsCard(),
       muted(synced ? "Synced to the cloud — every device on this shop link shares data"
                    : "On-device only — this browser could not reach the sync server, so changes stay local until it can")});
}

// Replaces the whole view, so text typed but not saved is lost; a chosen logo survives because it
// is held in `pendingLogo`. The loads are started after the markup is in place, since they write
// into its boxes by id.
void renderSettings() {
  const json& settings = DB()["settings"];
  // The picture waiting to be saved wins over the stored logo, so a redraw does not seem to undo
  // the choice.
  std::string logo = pendingLogo.empty() ? text(settings, "logo") : pendingLogo;
  host::setHtml("view-settings",
                settingsMarkup(settings, DB()["orderLocations"], currentShopLink(), kvAvailable(), logo).str());
  // Spawned, not awaited: the tab is usable at once and the QR codes and status boxes fill in as
  // they finish.
  if (activeRole() == "Admin") spawn(renderOrderLocationQrs());
  // Both status requests send the session token, so without one they are not started.
  if (session().token.empty()) return;
  spawn(loadEtimsSandboxPanel());
  spawn(loadMpesaConfigStatus());
}

// Nothing is written until the whole form has been accepted. A refusal returns without a redraw,
// which keeps the typed values on the page beside their messages.
Task<void> saveSettings(json form) {
  SettingsSave reading = settingsFromForm(form, DB()["settings"], pendingLogo);
  // Called even when there are no problems, because that is what clears the messages of the
  // previous attempt.
  showFieldProblems(reading.problems);
  if (!reading.problems.empty()) co_return;
  // Sets the changed members one by one and then saves once for all of them.
  for (const auto& [member, value] : reading.changes.items()) setMember("settings", member, value);
  // Cleared before the wait, so the redraws below show the logo from the settings, and a picture
  // chosen while the save is running is not thrown away when it ends.
  pendingLogo.clear();
  Result<void> saved = co_await save("settings");
  if (!saved) {
    co_await messageBox(saved.error().message);
    // Redraws from the shop state as it stands after the failed save, not from the form.
    renderSettings();
    co_return;
  }
  // Reached only after a successful save; on a failure the branding and the tab bar are left
  // alone.
  applyBranding();
  buildTabbar();
  renderSettings();
  co_await messageBox("Settings saved.");
}

// Holds the picture for the next "Save settings" and changes no setting itself. Only the picker
// and its error slot are rewritten, so the rest of the half-filled form stays as typed.
void previewLogo() {
  host::chooseImage(logoMaxSide, logoMaxBytes, [](std::optional<std::string> picture) {
    // No value at all leaves everything as it was, without a message. An empty text, by contrast,
    // is treated as an unusable picture and gets the message below.
    if (!picture) return;
    if (picture->empty() || !isSafeImageAddress(*picture)) {
      host::setHtml("settingsError-logo", escapeHtml("Choose a picture file (PNG, JPEG or WebP)."));
      return;
    }
    // Also read by renderSettings, so the picture stays visible if the tab is redrawn before it is
    // saved.
    pendingLogo = *picture;
    host::setHtml("settingsError-logo", "");
    host::setHtml(logoPickerId, logoPicture(pendingLogo).str());
  });
}

Task<void> copyShopLink() {
  host::focusField(shopLinkId, host::TextSelection::SelectAll);
  // Whether the clipboard took it or the selected text is copied by hand,
  // the link is where the Admin can take it.
  co_await awaitCallback<bool>([](std::function<void(bool)> done) { host::copyText(currentShopLink(), done); });
  // Shown once the platform has called `done`, whichever answer it gave.
  co_await messageBox("Link copied.");
}

// Carries the M-Pesa calls as well as the eTIMS ones. A null `body` makes a request without one,
// while an empty object is still sent as JSON, as testMpesaConnection does. Errors come back as a
// message that may be empty.
Task<Result<json>> etimsBrowserApi(std::string path, std::string method, json body) {
  ApiRequest request = body.is_null() ? ApiRequest{} : jsonRequest(method, path, body);
  // Set again for both kinds of request, because the plain ApiRequest made for a null body has
  // neither method nor path yet.
  request.method = method;
  request.path = path;
  request.token = session().token;
  request.noCache = true;
  // Fills the type only where jsonRequest has not already set one.
  if (request.contentType.empty()) request.contentType = "application/json";
  ApiReply reply = co_await callServer(std::move(request));
  // Status 0 stands for no answer from the server. The empty message lets each caller put in its
  // own sentence, such as "Could not read Daraja configuration status."
  if (reply.status == 0) co_return Error{""};
  // The server's own words if it gave any; otherwise a 503 reads "Request failed (503)".
  if (!reply.ok()) co_return Error{reply.errorOr("Request failed (" + std::to_string(reply.status) + ")")};
  co_return reply.body;
}

// Runs when the tab is drawn, on the refresh button and after a Daraja save. It writes the
// "Checking…" words first, so an old result is not taken for the new one while the request is
// under way.
Task<void> loadMpesaConfigStatus() {
  showPlain(mpesaReadinessId, "Checking Worker Daraja configuration status…");
  Result<json> status = co_await etimsBrowserApi("/api/mpesa/config");
  if (!status) {
    std::string why = status.error().message;
    showStatus(mpesaReadinessId, {false, {why.empty() ? "Could not read Daraja configuration status." : why}});
    co_return;
  }
  showStatus(mpesaReadinessId, mpesaReadinessLines(*status));
}

// Checks the form before sending anything; an incomplete one is answered in the status box and the
// fields keep their contents.
Task<void> saveShopMpesaConfig(json form) {
  Result<json> body = darajaConfigBody(form);
  if (!body) {
    showStatus(darajaStatusId, {false, {body.error().message}});
    co_return;
  }
  // Taken from the checked body and not from the form, so it names the environment that was
  // actually sent.
  std::string environment = environmentLabel(text(*body, "environment"));
  Result<json> saved = co_await etimsBrowserApi("/api/mpesa/config", "PUT", *body);
  if (!saved) {
    std::string why = saved.error().message;
    showStatus(darajaStatusId, {false, {why.empty() ? "Could not save shop Daraja configuration." : why}});
    co_return;
  }
  // Only after a successful save: when it fails, the values remain for another try. The shortcode
  // and the two choices are not cleared.
  for (const char* secretField : {"daraja-consumerKey", "daraja-consumerSecret", "daraja-passkey"})
    host::setInputValue(secretField, "");
  showStatus(darajaStatusId, darajaSavedLines(*saved, environment));
  // The readiness box in the ordering card reports on the same configuration, so it is read again
  // after the change.
  co_await loadMpesaConfigStatus();
}

// Sends an empty object and none of the form's fields, so values typed but not yet saved play no
// part in the test.
Task<void> testMpesaConnection() {
  showPlain(darajaStatusId, "Testing Daraja OAuth connection…");
  Result<json> tested = co_await etimsBrowserApi("/api/mpesa/test-connection", "POST", json::object());
  if (!tested) {
    std::string why = tested.error().message;
    showStatus(darajaStatusId, {false, {why.empty() ? "M-Pesa connection test failed." : why}});
    co_return;
  }
  // A request that succeeds can still report a failed connection; darajaTestLines then makes the
  // box red.
  showStatus(darajaStatusId, darajaTestLines(*tested));
}

// Fills the status box and, only when a configuration exists, goes on to the product
// classifications.
Task<void> loadEtimsSandboxPanel() {
  Result<json> config = co_await etimsBrowserApi("/api/etims/config");
  if (!config) {
    std::string why = config.error().message;
    showStatus(etimsStatusId, {false, {why.empty() ? "Could not load eTIMS sandbox status." : why}});
    co_return;
  }
  std::vector<std::string> lines = etimsStatusLines(*config);
  // Green here means that the server answered, not that eTIMS is set up: the "has not yet been
  // configured" line gets the same class.
  host::setHtml(etimsStatusId, statusLinesMarkup({true, lines}).str());
  if (config->value("config", json()).is_object()) co_await loadProductEtimsClasses();
}

Task<void> loadProductEtimsClasses() {
  // Only the product dialog holds the suggestion list.
  if (!modalOpen()) co_return;
  // Asks for at most 100 entries; a failed request is passed over without a message.
  Result<json> answer = co_await etimsBrowserApi("/api/etims/item-classifications?limit=100");
  // Suggestions only: the code can still be typed.
  if (!answer || !answer->value("items", json()).is_array()) co_return;
  std::vector<Html> options;
  for (const json& item : (*answer)["items"])
    options.push_back(element("option", {{"value", text(item, "code")}}, {text(item, "code_name")}));
  // Replaces the whole list, so calling this again does not pile up duplicates. The code is the
  // value entered, the name what is shown beside it.
  host::setHtml(kEtimsClassListId, fragment(options).str());
}

// The names must match the `data-action` values in the markup above. The handlers capture nothing
// and take their Action by value, so what a suspended handler needs lives in its own coroutine
// frame.
void registerSettingsActions() {
  registerAction("settings-save", [](Action action) -> Task<void> { co_await saveSettings(std::move(action.form)); });
  // previewLogo returns at once and finishes in its callback; the co_return is what makes this
  // lambda a coroutine, as the Task return type requires.
  registerAction("settings-logo", [](Action) -> Task<void> {
    previewLogo();
    co_return;
  });
  registerAction("settings-download-backup", [](Action) -> Task<void> { co_await downloadLocalBackup(); });
  registerAction("shop-link-select", [](Action) -> Task<void> {
    host::focusField(shopLinkId, host::TextSelection::SelectAll);
    co_return;
  });
  registerAction("shop-link-copy", [](Action) -> Task<void> { co_await copyShopLink(); });
  registerAction("mpesa-status-refresh", [](Action) -> Task<void> { co_await loadMpesaConfigStatus(); });
  registerAction("daraja-save", [](Action action) -> Task<void> { co_await saveShopMpesaConfig(std::move(action.form)); });
  registerAction("daraja-test", [](Action) -> Task<void> { co_await testMpesaConnection(); });
}

// `pendingLogo` is the only changeable state this part keeps, so clearing it is enough to keep one
// test's picture out of the next.
void resetSettingsForTests() { pendingLogo.clear(); }
