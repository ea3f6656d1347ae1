// server/stakeholders.h: stakeholder invitations (tables
// stakeholder_invitations and stakeholder_audit). An invitation belongs to
// one shop and is only ever reached through that shop. Its link carries a
// token of 256 random bits of which only the SHA-256 is kept, so the link
// exists only in the answer to its creation. A PENDING invitation past its
// expiry becomes EXPIRED the next time it is read; only a PENDING one can be
// revoked. Creation and revocation each append an audit row (shop,
// invitation, action, user, time), never the token. Routes live in
// routes_stakeholders.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "server/store.h"

constexpr std::chrono::hours invitationLifetime{24 * 14};

// What an Admin asks for, as checked: a known type, a name of 1–120
// characters, exactly one contact in its normal form, a label of at most 120
// characters, whole-day terms 0–3650 and a limit that is absent or ≥ 0.
struct InvitationRequest {
  std::string stakeholderType, displayName, relationshipLabel;
  std::optional<std::string> email, phone;
  int creditTermsDays = 0;
  std::optional<double> creditLimit;
};

// The request in `body`, or the sentence that says what to correct.
Result<InvitationRequest> readInvitationRequest(const json& body);

struct CreatedInvitation {
  json invitation;    // as the list answers it
  std::string token;  // for the link; stored nowhere
};

// Stores the request as a PENDING invitation of `shopId` expiring at
// `expiresAt`, with its audit row, in one transaction.
CreatedInvitation createInvitation(Store& store, const std::string& shopId, const std::string& username,
                                   const InvitationRequest& request, const std::string& now,
                                   const std::string& expiresAt);

// The shop's invitations, newest first; those expired by `now` are marked
// EXPIRED first.
json listInvitations(Store& store, const std::string& shopId, const std::string& now);

enum class Revocation { Revoked, Unknown, NotPending };
// Revokes the shop's PENDING invitation `id` and audits it; any other state
// (EXPIRED by `now` included) or an unknown id changes nothing.
Revocation revokeInvitation(Store& store, const std::string& shopId, const std::string& id,
                            const std::string& username, const std::string& now);

struct InvitationState {
  std::string shopId, status;
};
// The shop and current state of the invitation behind a link's token.
std::optional<InvitationState> invitationByToken(Store& store, const std::string& token, const std::string& now);
