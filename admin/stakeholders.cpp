// admin/stakeholders.cpp: the Stakeholders tab's pure computations (see
// stakeholders.h). Dates go through core/dates.h, amounts through
// core/money.h; the badge colours are the Sales screen's badge classes.
#include "admin/stakeholders.h"

#include "core/dates.h"
#include "core/text.h"

// Turns the invite dialog's form into a request body, and the server's replies and records into
// display text and badges. The type table feeds both the dialog's choices and the label lookup, so
// a row added here reaches both. Apart from that constant table nothing is kept between calls.
const std::vector<std::pair<std::string, std::string>>& stakeholderTypes() {
  static const std::vector<std::pair<std::string, std::string>> types = {{"SUPPLIER", "Supplier"},
                                                                         {"CUSTOMER", "Customer"},
                                                                         {"BANK", "Bank"},
                                                                         {"FINANCE_PARTNER", "Finance partner"},
                                                                         {"SERVICE_PROVIDER", "Service provider"}};
  return types;
}

std::string stakeholderTypeLabel(std::string_view type) {
  // The match is exact: "BANK" gives "Bank", while "bank" matches no row and comes back as "bank".
  for (const auto& [value, label] : stakeholderTypes())
    if (value == type) return label;
  return std::string(type);
}

Result<json> stakeholderInvitationBody(const json& form) {
  std::string displayName = trim(text(form, "displayName")), contact = trim(text(form, "contact"));
  // Both fields are trimmed first, so a name of spaces alone is refused before a request is made.
  if (displayName.empty() || contact.empty()) return Error{"Enter a display name and email or phone number."};
  std::string terms = trim(text(form, "creditTermsDays"));
  json body = {{"stakeholderType", text(form, "stakeholderType")},
               {"displayName", displayName},
               {"relationshipLabel", trim(text(form, "relationshipLabel"))},
               {"creditTermsDays", decimalIn(terms).value_or(0)},
               {"creditLimit", trim(text(form, "creditLimit"))}};
  body[contact.find('@') == std::string::npos ? "phone" : "email"] = contact;
  return body;
}

std::string stakeholderLoadError(const std::optional<ApiReply>& reply) {
  if (!reply) return "The invitation request timed out. Check the connection and retry.";
  std::string error = text(reply->body, "error");
  if (!error.empty()) return error;
  // A 503 without an error text is reported with its number; a 200 that carried no usable list
  // falls through to the plain sentence.
  if (reply->status != 0 && !reply->ok())
    return "Could not load stakeholder invitations (HTTP " + std::to_string(reply->status) + ")";
  return "Could not load stakeholder invitations";
}

Html stakeholderStatusBadge(std::string_view status) {
  std::string tone = status == "PENDING"                         ? "badge-amber"
                     : status == "ACCEPTED"                      ? "badge-green"
                     : status == "REVOKED" || status == "EXPIRED" ? "badge-red"
                                                                  : "badge-neutral";
  return span({{"class", "badge " + tone}}, {status.empty() ? std::string("UNKNOWN") : std::string(status)});
}

std::string stakeholderDate(const json& settings, const json& value) {
  // The type is checked first because get<std::string>() throws on a null. The parse only tests
  // readability; the original text is what gets formatted.
  if (!value.is_string() || !parseIsoTimestamp(value.get<std::string>())) return "—";
  return shopDateTime(settings, value.get<std::string>());
}
