// admin/stakeholders_view.cpp: the Stakeholders tab (see
// stakeholders_view.h). The markup is a pure function of the role, the list
// and the settings; the handlers talk to the shop server and redraw. A list
// load is raced against a 10-second timer (withTimeout): once the timer
// wins, the request's late answer is dropped unread. A failed load is not
// retried by drawing, only by "Retry" or "Refresh", so a server that keeps
// failing is not asked again on every redraw.
#include "admin/stakeholders_view.h"

#include "admin/stakeholders.h"
#include "core/access_policy.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/money.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/host.h"

namespace {

// Draws the invitation list and carries out its refresh, create and revoke actions against the
// shop server. Drawing and loading call each other: renderStakeholders starts a load when nothing
// is held, and the load redraws through it at its start and end. The flags and error text in this
// shared list stop that from looping, so they must be set before each redraw. Creating and
// revoking mark the list as not loaded and run the loader again, rather than editing entries in
// place.
StakeholderList list;

const char* const invitationsPath = "/api/stakeholders/invitations";

Html invitationRow(const json& invitation, const json& settings) {
  std::string name = text(invitation, "display_name");
  std::string relationship = text(invitation, "relationship_label");
  // The shop's own label wins, then the relationship type, then a fixed word, so the line never
  // has a gap after the dot.
  if (relationship.empty()) relationship = text(invitation, "relationship_type");
  if (relationship.empty()) relationship = "Relationship";
  std::string contact = text(invitation, "invite_email");
  if (contact.empty()) contact = text(invitation, "invite_phone");
  if (contact.empty()) contact = "No contact";
  std::vector<Html> lines = {
      element("strong", {}, {name.empty() ? std::string("Unnamed stakeholder") : name}),
      div({{"class", "muted small"}},
          {stakeholderTypeLabel(text(invitation, "stakeholder_type")) + " · " + relationship + " ",
           stakeholderStatusBadge(text(invitation, "status"))}),
      div({{"class", "muted small"}},
          {contact + " · Expires " + stakeholderDate(settings, invitation.value("expires_at", json()))})};
  const json terms = invitation.value("credit_terms_days", json());
  // The limit is shown only beside numeric terms, and only when it is a number itself. Terms of 30
  // without a limit read "Credit terms: 30 days"; a limit without terms is left out.
  if (terms.is_number()) {
    std::string credit = "Credit terms: " + terms.dump() + " days";
    const json limit = invitation.value("credit_limit", json());
    if (limit.is_number()) credit += " · Limit " + money(limit.get<double>(), settings);
    lines.push_back(div({{"class", "muted small"}}, {credit}));
  }
  std::vector<Html> row = {element("div", {{"class", "stakeholder-details"}}, lines)};
  // Only a pending invitation gets the button. Its data-id is what the "stakeholder-revoke" action
  // later reads as the id to revoke.
  if (text(invitation, "status") == "PENDING")
    row.push_back(button({{"data-action", "stakeholder-revoke"}, {"data-id", text(invitation, "id")}}, {"Revoke"}));
  return element("div", {{"class", "stakeholder-row"}}, row);
}

Html invitationList(const StakeholderList& shown, const json& settings) {
  // The order of these tests decides what is seen: a running load hides earlier rows and errors,
  // and an error hides rows still held from before.
  if (shown.loading) return paragraph({{"class", "muted"}}, {"Loading invitations…"});
  if (!shown.error.empty())
    return div({}, {paragraph({{"class", "form-error"}}, {shown.error}),
                    button({{"data-action", "stakeholders-retry"}}, {"Retry"})});
  if (shown.invitations.empty()) return paragraph({{"class", "muted"}}, {"No stakeholder invitations yet."});
  std::vector<Html> rows;
  // Entries that are not objects are skipped, because invitationRow reads named fields from each
  // one.
  for (const json& invitation : shown.invitations)
    if (invitation.is_object()) rows.push_back(invitationRow(invitation, settings));
  return element("div", {{"class", "stakeholder-list"}}, rows);
}

void redraw() { renderStakeholders(); }

}  // namespace

std::string stakeholdersMarkup(const std::string& role, const StakeholderList& shown, const json& settings) {
  // The role is tested before the list is looked at, so rows still in memory do not reach the
  // markup of a role without the permission.
  if (!roleMay(role, Operation::ManageStakeholderInvitations))
    return div({{"class", "card"}}, {element("h2", {}, {"Stakeholders"}),
                                     paragraph({{"class", "muted"}}, {refusalMessage(Operation::ManageStakeholderInvitations)})})
        .str();
  return div({{"class", "card"}},
             {element("h2", {}, {"Stakeholders"}),
              paragraph({{"class", "muted"}},
                        {"Invite suppliers, customers, banks and service partners into controlled shop relationships."}),
              div({{"class", "modal-actions"}},
                  {button({{"data-action", "stakeholders-refresh"}}, {"Refresh"}),
                   button({{"data-action", "stakeholder-new"}}, {"+ New invitation"})}),
              paragraph({{"class", "muted small"}},
                        {"Invitations are shop-specific, Admin-controlled and auditable. Only send an invitation link "
                         "to the intended stakeholder. Acceptance and stakeholder login will be enabled in the next "
                         "portal phase."}),
              invitationList(shown, settings)})
      .str();
}

void renderStakeholders() {
  host::setHtml("view-stakeholders", stakeholdersMarkup(session().role, list, DB()["settings"]));
  // Each condition blocks a needless request. The loader redraws through here, so without the
  // loading and error checks a draw during a load, or after a failed one, would start the next.
  if (roleMay(session().role, Operation::ManageStakeholderInvitations) && !list.loaded && !list.loading &&
      list.error.empty() && !session().token.empty())
    spawn(loadStakeholderInvitations());
}

Task<void> loadStakeholderInvitations() {
  if (session().token.empty() || list.loading) co_return;
  // Set before the redraw below: renderStakeholders would otherwise find nothing loaded and
  // nothing running, and spawn a second load.
  list.loading = true;
  // A leftover error would hide the rows even after a successful load, since invitationList tests
  // the error first.
  list.error.clear();
  redraw();
  ApiRequest request;
  request.path = invitationsPath;
  request.token = session().token;
  request.noCache = true;
  // The result is empty when the timer wins, which stakeholderLoadError reports as a time-out. The
  // token was copied into the request before this wait.
  std::optional<ApiReply> reply = co_await withTimeout(callServer(std::move(request)), kStakeholderLoadTimeoutMs);
  // A successful status is not enough: an answer whose "invitations" is missing or not an array
  // takes the failure branch, so the list held is always an array.
  if (reply && reply->ok() && reply->body.value("invitations", json()).is_array()) {
    list.invitations = reply->body["invitations"];
    list.loaded = true;
  } else {
    list.error = stakeholderLoadError(reply);
  }
  // Cleared only after either loaded or a non-empty error has been set. The redraw that follows
  // therefore shows the outcome and does not start another load.
  list.loading = false;
  redraw();
}

void openStakeholderInvite() {
  // Builds the plain inputs. The value defaults to empty, so each opening of the dialog starts
  // with blank fields.
  auto field = [](const char* name, const char* hint, const char* value = "") {
    return input({{"name", name}, {"placeholder", hint}, {"value", value}});
  };
  // The input names must match the keys stakeholderInvitationBody reads. The empty paragraph
  // "stakeholderInviteError" is there so that a refusal can be written into it without redrawing
  // the form, which keeps what was typed.
  openModal(element(
      "form", {{"class", "stakeholder-invite"}, {"id", "stakeholderInviteForm"}},
      {element("h3", {}, {"Invite a stakeholder"}),
       paragraph({{"class", "muted small"}},
                 {"Create a controlled relationship. Do not use a shared password; the stakeholder will receive an "
                  "invitation link once acceptance is enabled."}),
       labelledField("Stakeholder type", selectOf({{"name", "stakeholderType"}}, stakeholderTypes(), "SUPPLIER")),
       labelledField("Display name", field("displayName", "e.g. Demo Fresh Supplies")),
       labelledField("Email or Kenyan phone", field("contact", "orders@example.co.ke or 0712 345 678")),
       labelledField("Relationship label", field("relationshipLabel", "Main supplier")),
       labelledField("Credit terms (days)", input({{"name", "creditTermsDays"}, {"type", "number"}, {"min", "0"},
                                                   {"max", "3650"}, {"step", "1"}, {"value", "0"}})),
       labelledField("Credit limit (KES)", field("creditLimit", "Optional")),
       paragraph({{"class", "form-error"}, {"id", "stakeholderInviteError"}}, {}),
       div({{"class", "modal-actions"}},
           {button({{"data-action", "stakeholder-create"}, {"id", "stakeholderCreate"}}, {"Create invitation"})})}));
}

Task<void> createStakeholderInvitation(json form) {
  // The form is checked locally first; on an error the dialog stays open and nothing is sent.
  auto body = stakeholderInvitationBody(form);
  if (!body) {
    // setHtml takes markup, so the message is escaped before it goes in. The same holds for the
    // server's text further down.
    host::setHtml("stakeholderInviteError", escapeHtml(body.error().message));
    co_return;
  }
  ApiReply reply = co_await callServer(jsonRequest("POST", invitationsPath, *body, session().token));
  // A refused reply also leaves the link empty, so the one test below covers both a refusal and an
  // answer lacking the link.
  std::string link = reply.ok() ? text(reply.body.value("invitation", json::object()), "inviteUrl") : "";
  // An answer without its link created nothing the Admin can use: a failure.
  if (link.empty()) {
    host::setHtml("stakeholderInviteError", escapeHtml(reply.errorOr("Invitation creation failed")));
    co_return;
  }
  closeModal();
  // The list is fetched again in the background, so the message box with the link opens without
  // waiting for it. The link lives only in this local variable, not in the list.
  list.loaded = false;
  spawn(loadStakeholderInvitations());
  co_await messageBox("Invitation created. Copy the invitation link only from this private result:\n\n" + link);
}

Task<void> revokeStakeholderInvitation(std::string id) {
  // Declining ends here, before any request is built.
  if (!co_await confirmBox("Revoke this pending invitation?")) co_return;
  ApiRequest request;
  request.method = "POST";
  // Encoded like any value put into a path: an id cannot reach another route.
  request.path = std::string(invitationsPath) + "/" + urlEncode(id) + "/revoke";
  request.token = session().token;
  ApiReply reply = co_await callServer(std::move(request));
  if (!reply.ok()) {
    co_await messageBox(reply.errorOr("Could not revoke invitation"));
    co_return;
  }
  // The revoked row is not removed by hand. The loader replaces the whole list, and if that fails
  // its error is shown in place of the old rows.
  list.loaded = false;
  co_await loadStakeholderInvitations();
}

// Ties each data-action name used in the markup above to its handler; a name changed in one place
// must be changed in the other. Form actions read action.form, while buttons hand over their data
// attributes through action.data, so data-id arrives as "id".
void registerStakeholderActions() {
  registerAction("stakeholders-refresh", [](Action) -> Task<void> {
    // Refresh drops the held rows first, so a failed reload leaves none behind.
    list.invitations = json::array();
    list.loaded = false;
    co_await loadStakeholderInvitations();
  });
  // Needs no clean-up of its own, because the loader clears the previous error before it starts.
  registerAction("stakeholders-retry", [](Action) -> Task<void> { co_await loadStakeholderInvitations(); });
  registerAction("stakeholder-new", [](Action) -> Task<void> {
    openStakeholderInvite();
    co_return;
  });
  registerAction("stakeholder-create", [](Action action) -> Task<void> {
    co_await createStakeholderInvitation(action.form);
  });
  registerAction("stakeholder-revoke", [](Action action) -> Task<void> {
    co_await revokeStakeholderInvitation(text(action.data, "id"));
  });
}

// Assigning a fresh value resets rows, flags and error together, so the next permitted draw with a
// session loads again.
void resetStakeholdersForTests() { list = StakeholderList{}; }
