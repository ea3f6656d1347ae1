// core/access_policy.h: which collections each role may read and write, and
// which workspace tabs it has. One table, compiled into the page (storage
// asks it before every read and write) and into the shop server (which
// enforces the same rules), so the two can never disagree. Pure: no host, no
// shop state.
//
// Reads and writes are allow-lists per role. Nobody signed in (an empty
// role: start-up, public branding, onboarding) may read and write every key
// on the page; the server always has a role. Every role reads `users` and
// `services`; a role not in the table reads only those and writes nothing.
// No role writes `users`: the shop server keeps it with its user table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The ten roles user administration offers, in its order.
const std::vector<std::string>& roleNames();

// `key` may carry the "tavoni:" prefix; it is compared without it.
bool roleCanReadKey(std::string_view role, std::string_view key);
bool roleCanWriteKey(std::string_view role, std::string_view key);

// Operations inside the screens that only some roles may perform. Rules
// that also depend on who prepared a document (payment vouchers, approvals)
// belong to those documents' own code.
enum class Operation {
  OwnerControlCentre,
  AddLedgerAccounts,
  PostLedgerEntries,
  ManageAssets,
  DepreciateAssets,
  DisposeAssets,
  PreparePaymentVouchers,
  DecideApprovals,
  EditSuppliers,
  AssignSupplierAccess,
  DraftCustomerReminders,
  RefreshProcurement,
  SendEtimsItemCodes,
  EditKitchenProgress,
  ManageStakeholderInvitations,
  AdminSettingsCards,
  ManageUsers,
};

bool roleMay(std::string_view role, Operation operation);
// The sentence shown to a role that attempts the operation without the
// right; empty where the control is simply not offered to other roles.
std::string refusalMessage(Operation operation);

struct TabDef {
  std::string id;
  std::string label;  // the products tab shows the business's item word instead
};
// The role's tabs in display order; empty for a role not in the table.
const std::vector<TabDef>& roleTabs(std::string_view role);

// Whether the role sells at the till: its tabs include "pos".
bool roleSells(std::string_view role);
// A role whose work is the till (the Cashier): its sign-in is kept on the
// device, so a till survives a power cut; owners and managers sign in again.
bool isTillRole(std::string_view role);
