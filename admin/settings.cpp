// admin/settings.cpp: see settings.h.
#include "admin/settings.h"

#include "core/address.h"
#include "core/shop_profile.h"
#include "core/text.h"

namespace {

// The form's text under `member`, trimmed. darajaConfigBody skips this for the consumer secret and
// the passkey, which go out as typed.
std::string typed(const json& form, const char* member) { return trim(text(form, member)); }

// Words shown for the keys of the server's `required` object. mpesaReadinessLines falls back to
// the bare key when one is not listed here, so a new server key still shows up, only less
// readable.
const std::map<std::string, std::string>& missingValueNames() {
  static const std::map<std::string, std::string> names = {{"consumerKey", "consumer key"},
                                                           {"consumerSecret", "consumer secret"},
                                                           {"shortcode", "shortcode"},
                                                           {"passkey", "passkey"},
                                                           {"callbackUrl", "callback URL"}};
  return names;
}

}  // namespace

// Gathers all candidate values first and judges them afterwards in one loop, so the defaults put
// in for empty fields pass the same refusal rule and comparison as typed values.
SettingsSave settingsFromForm(const json& form, const json& settings, const std::string& pendingLogo) {
  json values = json::object();
  for (const ProfileText& field : profileTexts()) values[field.member] = typed(form, field.member);
  // Checked after trimming, so a name of nothing but spaces becomes "My Shop" too.
  if (values["shopName"] == "") values["shopName"] = "My Shop";
  if (values["currency"] == "") values["currency"] = "KSh";
  values["businessType"] = typed(form, "businessType");
  // Text that is no number is kept as text rather than dropped or read as 0, so
  // profileSettingRefusal judges what was really typed.
  auto rate = decimalIn(text(form, "taxRate"));
  values["taxRate"] = rate ? json(*rate) : json(text(form, "taxRate"));
  // With no pending picture the member is left out altogether, so the stored logo is neither
  // judged nor listed as a change.
  if (!pendingLogo.empty()) values["logo"] = pendingLogo;

  SettingsSave save;
  for (const auto& [member, value] : values.items()) {
    if (auto refusal = profileSettingRefusal(member, value)) {
      save.problems[member] = *refusal;
      continue;
    }
    // A member the settings do not hold yet counts as changed: with no stored currency, an empty
    // field yields the change "KSh". A stored tax rate held as the text "16" also differs from the
    // number 16.
    bool same = settings.is_object() && settings.contains(member) && settings[member] == value;
    if (!same) save.changes[member] = value;
  }
  // All or nothing: one refused field empties the changes, so the accepted half of a form is not
  // handed on.
  if (!save.problems.empty()) save.changes = json::object();
  return save;
}

std::string environmentLabel(const std::string& environment) {
  return environment == "production" ? "Production" : "Sandbox";
}

// Green needs both parts: `configured` and the exact callback path. The lines after the headline
// tell which part is lacking.
StatusLines mpesaReadinessLines(const json& status) {
  std::string path = text(status, "callbackPath");
  // Compared as JSON with true, so an absent member or the text "true" counts as not configured.
  bool configured = status.value("configured", json()) == true;
  StatusLines box{configured && path == mpesaCallbackPath, {}};
  box.lines.push_back(box.good ? "Ready for a controlled STK test" : "Not ready for live STK");
  box.lines.push_back("Environment: " + environmentLabel(text(status, "environment")));
  std::string type = text(status, "transactionType");
  box.lines.push_back("Transaction type: " + (type.empty() ? std::string("destination default") : type));
  box.lines.push_back("Callback path: " + (path.empty() ? std::string("not set") : path));
  std::vector<std::string> missing;
  const json required = status.value("required", json::object());
  if (required.is_object())
    for (const auto& [key, present] : required.items()) {
      // Only an explicit false is reported. {"consumerKey": false, "passkey": true} gives "Missing
      // Worker values: consumer key"; a null is passed over.
      if (present != false) continue;
      auto name = missingValueNames().find(key);
      missing.push_back(name == missingValueNames().end() ? key : name->second);
    }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    box.lines.push_back("Missing Worker values: " + names);
  }
  // Added when the path alone keeps the box red; an unconfigured shop sees the missing values
  // instead.
  if (configured && path != mpesaCallbackPath)
    box.lines.push_back(std::string("Expected callback path: ") + mpesaCallbackPath);
  return box;
}

// Environment and transaction type are mapped to known words: anything but the exact "production"
// is sent as "sandbox", and anything but "CustomerPayBillOnline" as "CustomerBuyGoodsOnline".
// Neither can be empty, so the check below leaves them out.
Result<json> darajaConfigBody(const json& form) {
  json body = {{"environment", text(form, "environment") == "production" ? "production" : "sandbox"},
               {"shortcode", typed(form, "shortcode")},
               {"consumerKey", typed(form, "consumerKey")},
               {"consumerSecret", text(form, "consumerSecret")},
               {"passkey", text(form, "passkey")},
               {"transactionType", text(form, "transactionType") == "CustomerPayBillOnline" ? "CustomerPayBillOnline"
                                                                                           : "CustomerBuyGoodsOnline"}};
  for (const char* needed : {"consumerKey", "consumerSecret", "passkey", "shortcode"})
    if (body[needed] == "") return Error{"Enter all four Daraja values before saving."};
  return body;
}

// Neither environment passes through environmentLabel here: the server's word is shown as it came,
// and saveShopMpesaConfig already hands over a label as `sentEnvironment`.
StatusLines darajaSavedLines(const json& reply, const std::string& sentEnvironment) {
  const json status = reply.value("status", json::object());
  std::string environment = status.is_object() ? text(status, "environment") : "";
  if (environment.empty()) environment = sentEnvironment;
  // Green without a test, since the caller comes here only after a successful PUT. The last line
  // holds because the caller empties the inputs before it shows the box.
  return {true,
          {"Shop Daraja configuration saved securely.", "Environment: " + environment,
           "Shortcode ending: " + (status.is_object() ? text(status, "shortcodeLast4") : std::string()),
           "The secret fields were cleared from this page."}};
}

// The colour follows `connected` alone, while the words come from the reply's message.
StatusLines darajaTestLines(const json& reply) {
  const json status = reply.value("status", json::object());
  std::string message = text(reply, "message");
  std::string environment = status.is_object() ? text(status, "environment") : "";
  std::string path = status.is_object() ? text(status, "callbackPath") : "";
  return {reply.value("connected", json()) == true,
          {message.empty() ? std::string("Connection test completed.") : message,
           "Environment: " + (environment.empty() ? std::string("Sandbox") : environment),
           "Callback path: " + (path.empty() ? std::string("not set") : path)}};
}

// A `config` that is absent or null means the system owner has set nothing up; that gives a single
// line in place of the status lines.
std::vector<std::string> etimsStatusLines(const json& reply) {
  const json config = reply.value("config", json());
  if (!config.is_object()) return {"eTIMS sandbox has not yet been configured by the system owner."};
  std::string status = text(config, "status");
  std::vector<std::string> lines = {"Status: " + (status.empty() ? std::string("NOT_CONFIGURED") : status),
                                    std::string("Initialized: ") + (config.value("initialized", json()) == true ? "Yes" : "No")};
  if (std::string error = text(config, "last_error"); !error.empty()) lines.push_back("Last message: " + error);
  return lines;
}

std::string shopLinkAddress(const std::string& pageAddress, const std::string& serverAddress,
                            const std::string& shopId) {
  // Any other page address is returned untouched, including whatever query it carries.
  if (!pageAddress.starts_with("tavoni:")) return pageAddress;
  std::string base = serverAddress;
  while (base.ends_with('/')) base.pop_back();
  // Trailing slashes were stripped above, so a server address ending in none, one or two of them
  // gives the same link.
  return withQueryParameter(base + "/", "shop", shopId);
}
