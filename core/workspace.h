// core/workspace.h: the frame of the signed-in application in #workspace:
// side menu (grouped per role), top bar with the user menu, one view container per tab
// ("view-{id}", exactly one visible), footer and bottom tab bar. Which tabs a
// role may open comes from core/access_policy.h and core/business.h; each
// view's content from its feature, through the render table in
// workspace.cpp. Views place their cards through collapsibleCards, so every
// section can be folded and stays folded on this device.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/access_policy.h"
#include "core/html.h"
#include "core/json.h"

// --- Menus (pure) --------------------------------------------------------

std::string tabIcon(std::string_view id);
// The role tables' label, except contacts "Customers" and suppliers
// "Suppliers"; products (or a tab with no label) take the business's item
// word ("Medicines" for a pharmacy).
std::string tabLabel(std::string_view id, const json& settings);

// The tabs the menus offer: the role's list (a role not in the table gets the
// Cashier's) with the switched-off modules removed, in list order.
std::vector<TabDef> menuTabs(std::string_view role, const json& settings, const json& services);

struct SideGroup {
  std::string label;
  std::vector<std::string> tabs;
};
// The side menu's groups for the role, each holding only tabs of menuTabs in
// the group's order; a group left without tabs is dropped.
std::vector<SideGroup> sideMenu(std::string_view role, const json& settings, const json& services);

// --- The shell -----------------------------------------------------------

// Hides the sign-in and onboarding screens and draws the frame, with the
// dashboard as the visible (empty) view.
void showWorkspace();
// Fills the tab bar and side menu for session().role and shows who is signed in.
void buildTabbar();
// Opens a view. A signed-in user asked for a tab they may not open gets the
// first tab of their list that is switched on instead; with none, nothing
// changes. Closes the side menu.
void switchTab(std::string_view id);
// Draws a view's content into "view-{id}".
void render(std::string_view id);
const std::string& activeTab();
// Shows `text` as the signed-in user, and the shop's name under the brand.
void setWhoami(const std::string& text);
void toggleSidebar();
void closeSidebar();
// The top bar's user menu ("Change my password"), open for every role.
void toggleUserMenu();
void closeUserMenu();

// --- Collapsible sections ------------------------------------------------

struct TitledCard {
  std::string title;  // the card's heading; empty gives "Section"
  Html card;
};
// The cards of `view` as sections that fold under their title. A section
// starts open unless the device-local entry "tavoni-collapse:{view}:{title}"
// is "closed"; folding writes "closed", unfolding "open". The dashboard and
// the owner centre keep their cards as they are.
Html collapsibleCards(std::string_view view, const std::vector<TitledCard>& cards);

// Registers every action of the shell (tabs, side menu, sections, help,
// password toggles) with the dispatcher; called at start-up.
void registerWorkspaceActions();
