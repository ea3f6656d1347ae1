// server/routes_stakeholders.cpp: GET and POST /api/stakeholders/invitations
// and POST /api/stakeholders/invitations/{id}/revoke, for the Admin of the
// session's shop only (an id of another shop is unknown: 404); and GET
// /invite/{token}, the plain page a stakeholder opens from the link: the
// shop's name and the invitation's state, every text escaped, granting
// nothing. The store and the request's checks live in stakeholders.h.
#include "core/access_policy.h"
#include "core/html.h"
#include "core/text.h"
#include "server/auth.h"
#include "server/http.h"
#include "server/routes.h"
#include "server/stakeholders.h"

namespace {

// Lets a shop's Admin list, create and revoke invitations as JSON, and shows one invitation as an
// HTML page to whoever holds its token. The Admin handlers start with requireOwner and pass its
// shop to the store calls, so a request cannot select another shop. The page handler needs no
// session: the token in the path finds the invitation, which in turn names the shop to display.
// Current time is passed into each invitation call rather than read from the request.
constexpr std::size_t invitationBodyLimit = 16 * 1024;

// The caller when it is the Admin of its shop; nothing after answering 401 or 403.
std::optional<Caller> requireOwner(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto caller = requireSession(store, req, res);
  if (!caller) return std::nullopt;
  if (!roleMay(caller->role, Operation::ManageStakeholderInvitations)) {
    replyError(res, 403, refusalMessage(Operation::ManageStakeholderInvitations));
    return std::nullopt;
  }
  return caller;
}

std::string invitationPage(const std::string& shopName, const std::string& status) {
  // The four known states get their own wording. Any other status falls through to its lowercased
  // name, so "DRAFT" would read "is draft."
  std::string state = status == "PENDING"    ? "is pending. Accepting it will open with the stakeholder portal."
                      : status == "REVOKED"  ? "has been revoked."
                      : status == "EXPIRED"  ? "has expired."
                      : status == "ACCEPTED" ? "has been accepted."
                                             : "is " + lowerCased(status) + ".";
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
         "<title>Invitation</title><style>body{font-family:sans-serif;max-width:420px;margin:2rem auto}</style>"
         "</head><body><h1>" +
         escapeHtml(shopName) + "</h1><p>This invitation from " + escapeHtml(shopName) + " " + escapeHtml(state) +
         "</p></body></html>";
}

}  // namespace

// The create handler captures publicUrl by value because it runs long after this function has
// returned, while the store is captured by reference and must outlive the server.
void registerStakeholderRoutes(httplib::Server& server, Store& store, std::string publicUrl) {
  server.Get("/api/stakeholders/invitations", [&store](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireOwner(store, req, res);
    if (!caller) return;
    replyJson(res, {{"invitations", listInvitations(store, caller->shop, isoUtcNow())}});
  });
  server.Post("/api/stakeholders/invitations", [&store, publicUrl](const httplib::Request& req,
                                                                   httplib::Response& res) {
    auto caller = requireOwner(store, req, res);
    if (!caller) return;
    // Size is tested before parsing, so an oversized body costs no JSON work. Exactly 16384 bytes
    // is still accepted.
    if (req.body.size() > invitationBodyLimit) return replyError(res, 413, "The invitation is too large.");
    json body = parseJson(req.body);
    if (!body.is_object()) return replyError(res, 400, "Send the invitation as a JSON object.");
    auto request = readInvitationRequest(body);
    if (!request) return replyError(res, 400, request.error().message);
    // The expiry is counted from the server's clock at creation, invitationLifetime ahead; the
    // creator is the session's username.
    auto created = createInvitation(store, caller->shop, caller->username, *request, isoUtcNow(),
                                    isoUtcAfter(invitationLifetime));
    // The token is returned separately from the invitation and reaches the client only inside this
    // link. publicUrl must not end in a slash, or the link would have two before "invite".
    created.invitation["inviteUrl"] = publicUrl + "/invite/" + created.token;
    replyJson(res, {{"ok", true}, {"invitation", created.invitation}});
  });
  refuseOtherMethods(server, "/api/stakeholders/invitations", {"GET", "POST"});
  // The id is any run of 1 to 100 characters without a slash. Its form is not checked further
  // here: an id the shop does not have ends in the Unknown case.
  server.Post(R"(/api/stakeholders/invitations/([^/]{1,100})/revoke)",
              [&store](const httplib::Request& req, httplib::Response& res) {
                auto caller = requireOwner(store, req, res);
                if (!caller) return;
                switch (revokeInvitation(store, caller->shop, req.matches[1], caller->username, isoUtcNow())) {
                  case Revocation::Revoked: return replyJson(res, {{"ok", true}});
                  case Revocation::Unknown: return replyError(res, 404, "This shop has no such invitation.");
                  case Revocation::NotPending:
                    return replyError(res, 409, "Only a pending invitation can be revoked.");
                }
              });
  // Only 64 lowercase hex digits match, so a shortened or uppercased token never reaches the
  // lookup.
  server.Get(R"(/invite/([0-9a-f]{64}))", [&store](const httplib::Request& req, httplib::Response& res) {
    auto invitation = invitationByToken(store, req.matches[1], isoUtcNow());
    if (!invitation) return replyError(res, 404, "No such invitation.");
    auto shop = findPublicShop(store, invitation->shopId);
    // The shop's identifier stands in when the shop is not found, has no name or has an empty one,
    // so the heading has something to show.
    std::string name = shop && shop->name && !shop->name->empty() ? *shop->name : invitation->shopId;
    // Everything is blocked except inline styles, which the page needs for its own style element.
    // A script or external resource added to the page would not load under this policy.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    // The state can change between visits, so a stored copy could still say pending after a
    // revocation.
    res.set_header("Cache-Control", "no-store");
    // The page's address contains the token, and this keeps the browser from sending it on in a
    // Referer header.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(invitationPage(name, invitation->status), "text/html; charset=utf-8");
  });
}
