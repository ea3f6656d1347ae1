// admin/stakeholders.h: what the Stakeholders tab computes without the page
// or the network: the body of a new invitation from the dialog's form, the
// text of a failed list load, the status badge and the date shown. The
// invitations themselves live on the shop server, which also makes their
// links; nothing here is stored on the device. The tab is
// stakeholders_view.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/html.h"
#include "core/json.h"
#include "core/result.h"
#include "core/server_client.h"

// How long the list may take before the request is abandoned.
inline constexpr int kStakeholderLoadTimeoutMs = 10000;

// The five kinds of stakeholder, as (stored value, label), in the dialog's order.
const std::vector<std::pair<std::string, std::string>>& stakeholderTypes();
// The label of a stored type; the value itself when it is none of the five.
std::string stakeholderTypeLabel(std::string_view type);

// The request for POST /api/stakeholders/invitations from the dialog's form
// (stakeholderType, displayName, contact, relationshipLabel, creditTermsDays,
// creditLimit): the contact goes as `email` when it has an "@", else as
// `phone`; empty terms are 0; the limit is the text typed, trimmed. Refuses
// an empty name or contact with "Enter a display name and email or phone
// number."; the range checks are the server's.
Result<json> stakeholderInvitationBody(const json& form);

// Why the list did not load: the time-out (no reply), else the answer's
// `error`, else the refused status, else the generic sentence.
std::string stakeholderLoadError(const std::optional<ApiReply>& reply);

// The status as a badge: PENDING amber, ACCEPTED green, REVOKED and EXPIRED
// red, anything else neutral; "UNKNOWN" for an empty status.
Html stakeholderStatusBadge(std::string_view status);

// The shop's date and time of a stored instant; "—" for an empty or
// unreadable value.
std::string stakeholderDate(const json& settings, const json& value);
