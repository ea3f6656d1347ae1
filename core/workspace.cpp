// core/workspace.cpp: the workspace frame, its menus, opening a view and
// the render table. The menus are rebuilt whole for the signed-in role; a
// change of view only moves the "active" marks and the hidden flags, so the
// tab bar keeps its scroll position on a phone. Section toggles carry their
// view, title, body id and current state as data attributes, so a toggle
// needs no memory on this side beyond the device-local entry it writes.
#include "core/workspace.h"

#include <algorithm>
#include <map>

#include "accounting/accounts_view.h"
#include "accounting/dashboard_view.h"
#include "admin/settings_view.h"
#include "admin/stakeholders_view.h"
#include "admin/users_view.h"
#include "catalogue/products_view.h"
#include "catalogue/stock_view.h"
#include "contacts/suppliers_view.h"
#include "core/actions.h"
#include "core/business.h"
#include "core/help.h"
#include "core/password_fields.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/text.h"
#include "people/employees_view.h"
#include "selling/pos_view.h"
#include "selling/sales_view.h"
#include "platform/host.h"
#include "procurement/procurement_view.h"

namespace {

// Keeps track of the current view and draws it into its container. showWorkspace writes the frame
// with empty menus and one empty section per view, buildTabbar then fills the menus and notes
// their tabs in shownTabs, and switchTab picks the view, moves the marks and hidden flags and
// calls render. The parts find each other by element ids built from the view id, so the ids in the
// view table, the role tab lists and the side menu groups have to agree. Clicks arrive through the
// actions registered at the end.
std::string currentTab = "dashboard";
bool sidebarOpen = false;
bool userMenuOpen = false;
std::vector<std::string> shownTabs;  // ids with a button in both menus
int sectionCount = 0;                // section ids stay unique across renders

// Returns a reference, so a missing member needs an object that outlives the call: the static null
// value. A member that exists is a reference into the shop state itself, to be used before that
// state changes.
const json& shopStateMember(const char* name) {
  static const json none;
  const json& state = DB();
  auto found = state.find(name);
  return found == state.end() ? none : *found;
}
const json& shopSettings() { return shopStateMember("settings"); }
const json& shopServices() { return shopStateMember("services"); }

// Looks only at the role's own tab list, without the module filter and the Cashier fallback that
// menuTabs applies.
bool listedFor(std::string_view role, std::string_view id) {
  const auto& tabs = roleTabs(role);
  return std::any_of(tabs.begin(), tabs.end(), [&](const TabDef& tab) { return tab.id == id; });
}

// --- Render table ----------------------------------------------------------

// One plain card: a foldable section around it would repeat its heading.
void renderComingSoon(std::string_view id) {
  std::string label = tabLabel(id, shopSettings());
  Html card = div({{"class", "card coming-soon"}},
                  {element("h2", {}, {label}),
                   paragraph({{"class", "muted"}}, {label + " is coming to this workspace soon."})});
  host::setHtml("view-" + std::string(id), card.str());
}

// `id` is the key findView searches for and also names the container, "view-" plus the id, that
// switchTab shows or hides.
struct WorkspaceView {
  const char* id;
  void (*render)(std::string_view id);
  bool onlyWhenListed = false;  // has a view, but opens only for a role whose tab list has it
};

// Every view of the main area, in its order. A feature replaces
// renderComingSoon with its own renderer when it arrives.
const std::vector<WorkspaceView>& workspaceViews() {
  // Renderers that take no id are wrapped in lambdas without captures, which convert to the plain
  // function pointer; renderAccounts and renderComingSoon take the id and stand as they are.
  static const std::vector<WorkspaceView> table = {
      {"dashboard", [](std::string_view) { renderDashboard(); }},
      {"owner-centre", [](std::string_view) { renderOwnerCentre(); }},
      {"products", [](std::string_view) { renderProducts(); }}, {"pos", [](std::string_view) { renderPOS(); }},
      {"sales", [](std::string_view) { renderSales(); }}, {"stock", [](std::string_view) { renderStock(); }},
      {"contacts", renderComingSoon, true}, {"suppliers", [](std::string_view) { renderSuppliers(); }},
      {"expenses", renderComingSoon, true}, {"accounts", renderAccounts},
      {"documents", renderComingSoon, true}, {"people", [](std::string_view) { renderPeople(); }},
      {"users", [](std::string_view) { renderUsers(); }}, {"stakeholders", [](std::string_view) { renderStakeholders(); }},
      {"settings", [](std::string_view) { renderSettings(); }},{"procurement", [](std::string_view) { renderProcurement(); }},
      {"kitchen", renderComingSoon},        {"my-orders", renderComingSoon},
      {"orders", renderComingSoon},
  };
  return table;
}

// The pointer leads into the static table, so it stays valid; an unknown or empty id gives null,
// which callers must check.
const WorkspaceView* findView(std::string_view id) {
  for (const auto& view : workspaceViews())
    if (view.id == id) return &view;
  return nullptr;
}

// --- Frame -----------------------------------------------------------------

// A span, not a div: the top bar's copy sits inside a button.
Html whoamiBlock(const char* id) {
  return span({{"class", "whoami"}},
              {span({{"class", "muted small"}}, {"Signed in as"}), element("strong", {{"id", id}}, {})});
}

Html logoutButton() { return button({{"class", "logout"}, {"data-action", "logout"}}, {"Log out"}); }

// What every signed-in user may do about their own account, whatever tabs
// their role opens. On a phone only the icon shows; it names the menu.
Html userMenu() {
  return div({{"class", "user-menu"}},
             {button({{"id", "userMenuButton"}, {"class", "user-menu-button"}, {"aria-haspopup", "true"},
                      {"aria-expanded", "false"}, {"aria-controls", "userMenu"}, {"data-action", "toggle-user-menu"}},
                     {span({{"class", "user-menu-icon"}, {"role", "img"}, {"aria-label", "Account"}}, {"☺"}),
                      whoamiBlock("whoamiTop")}),
              div({{"id", "userMenu"}, {"class", "user-menu-items"}, {"hidden", ""}},
                  {button({{"data-action", "change-my-password"}}, {"Change my password"})})});
}

// Keeps the menu's hidden flag and the button's aria-expanded in step; opening and closing both
// come through here.
void applyUserMenu(bool open) {
  host::setHidden("userMenu", !open);
  host::setAttribute("userMenuButton", "aria-expanded", open ? "true" : "false");
}

Html topBar() {
  std::string logo = text(shopSettings(), "logo");
  // The logo address comes from the shop settings, so it becomes an image source only if
  // isSafeImageAddress accepts it. Otherwise an empty Html takes its place in the title.
  Html mark = isSafeImageAddress(logo) ? voidElement("img", {{"src", logo}, {"alt", ""}, {"class", "topbar-logo"}})
                                       : Html();
  return element("header", {{"class", "topbar"}},
                 {button({{"id", "menuButton"}, {"class", "menu-button"}, {"aria-label", "Menu"},
                          {"aria-controls", "sideMenu"}, {"aria-expanded", "false"}, {"data-action", "toggle-sidebar"}},
                         {"☰"}),
                  div({{"class", "topbar-title"}}, {mark, span({{"class", "wordmark-small"}}, {"TAVONI POS"})}),
                  userMenu(), logoutButton()});
}

// The nav stays empty until buildTabbar fills it. A tabindex of -1 lets toggleSidebar focus the
// menu from code without adding it to the keyboard's tab order.
Html sideMenuFrame() {
  return element("aside", {{"id", "sideMenu"}, {"class", "side-menu"}, {"tabindex", "-1"}, {"aria-label", "Workspace menu"}},
                 {div({{"class", "side-brand"}},
                      {div({{"class", "wordmark"}}, {"TAVONI ", span({{"class", "accent"}}, {"POS"})}),
                       div({{"id", "sideShopName"}, {"class", "muted small"}}, {"Business management"})}),
                  element("nav", {{"id", "sideNav"}, {"class", "side-nav"}, {"aria-label", "Sections"}}, {}),
                  div({{"class", "side-foot"}}, {whoamiBlock("whoamiSide"), logoutButton()})});
}

// Every view gets a container whatever the role, so switchTab can set the hidden flag on all of
// them without asking which exist.
Html mainArea() {
  std::vector<Html> containers;
  for (const auto& view : workspaceViews()) {
    Attributes attributes = {{"id", std::string("view-") + view.id}, {"class", "view"},
                             {"aria-label", tabLabel(view.id, shopSettings())}};
    // The dashboard is the one container visible at first, matching the currentTab that
    // showWorkspace sets. The string_view makes this a comparison of text, not of pointers.
    if (std::string_view(view.id) != "dashboard") attributes.push_back({"hidden", ""});
    containers.push_back(element("section", attributes, {}));
  }
  return element("main", {{"id", "workspaceMain"}, {"class", "workspace-main"}}, containers);
}

Html workspaceFrame() {
  return fragment(
      {topBar(), div({{"id", "sidebarBackdrop"}, {"class", "sidebar-backdrop"}, {"data-action", "close-sidebar"}, {"hidden", ""}}),
       sideMenuFrame(), mainArea(),
       element("footer", {{"class", "workspace-footer"}},
               {element("strong", {}, {"TAVONI POS"}),
                span({{"class", "muted small"}}, {"Private shop workspace · Access is limited by your role."})}),
       element("nav", {{"id", "tabbar"}, {"class", "tabbar"}, {"aria-label", "Tabs"}}, {})});
}

// The prefix keeps ids unique when a tab is in both menus: "tab-sales" in the bar and
// "side-tab-sales" at the side. Both carry the same data-tab, so a click on either does the same.
Html tabButton(const std::string& idPrefix, const std::string& id, const std::string& label) {
  return button({{"id", idPrefix + id}, {"class", "tab-button"}, {"data-action", "switch-tab"}, {"data-tab", id}},
                {span({{"class", "tab-icon"}, {"aria-hidden", "true"}}, {tabIcon(id)}), span({}, {label})});
}

// Writes the state of every shown tab, not just the two that change, so it needs no record of the
// tab that was active before. An id without a button leaves all of them unmarked.
void markActive(const std::string& id) {
  for (const auto& tab : shownTabs) {
    bool active = tab == id;
    for (const char* prefix : {"tab-", "side-tab-"}) {
      host::setAttribute(prefix + tab, "class", active ? "tab-button active" : "tab-button");
      host::setAttribute(prefix + tab, "aria-current", active ? "page" : "false");
    }
  }
}

// Brings the menu, its button and the backdrop into line with sidebarOpen; call it after each
// change of that flag.
void applySidebar() {
  host::setAttribute("sideMenu", "class", sidebarOpen ? "side-menu open" : "side-menu");
  host::setAttribute("menuButton", "aria-expanded", sidebarOpen ? "true" : "false");
  host::setHidden("sidebarBackdrop", !sidebarOpen);
}

// --- Sections --------------------------------------------------------------

std::string collapseKey(std::string_view view, std::string_view title) {
  return "tavoni-collapse:" + std::string(view) + ":" + std::string(title);
}

// The ids are those collapsibleCards builds from the section id. data-open has to change with the
// rest, because the next click reads it to decide which way to toggle.
void setSectionOpen(const std::string& section, bool open) {
  host::setHidden(section, !open);
  host::setAttribute(section + "-toggle", "aria-expanded", open ? "true" : "false");
  host::setAttribute(section + "-toggle", "data-open", open ? "true" : "false");
  host::setHtml(section + "-arrow", open ? "▾" : "▸");
}

}  // namespace

std::string tabIcon(std::string_view id) {
  static const std::map<std::string_view, const char*> icons = {
      {"dashboard", "⌂"}, {"owner-centre", "◈"}, {"pos", "▤"},       {"sales", "🧾"},    {"products", "▦"},
      {"stock", "↕"},     {"contacts", "☎"},     {"suppliers", "♜"}, {"procurement", "⇄"}, {"kitchen", "♨"},
      {"my-orders", "☷"}, {"expenses", "−"},     {"accounts", "§"},  {"documents", "▤"}, {"people", "♙"},
      {"users", "☺"},     {"settings", "⚙"},     {"stakeholders", "♙"}};
  // An id without an entry, such as "orders", gets the plain bullet.
  auto found = icons.find(id);
  return found == icons.end() ? "•" : found->second;
}

// Labels come from three places: two are fixed here, "products" is named by itemLabel from the
// settings, and the rest take the first non-empty label in any role's tab list. All roles are
// searched, not just the user's, because mainArea labels every view.
std::string tabLabel(std::string_view id, const json& settings) {
  if (id == "contacts") return "Customers";
  if (id == "suppliers") return "Suppliers";
  if (id != "products")
    for (const auto& role : roleNames())
      for (const auto& tab : roleTabs(role))
        if (tab.id == id && !tab.label.empty()) return tab.label;
  return itemLabel(settings);
}

// A role without a tab list gets the Cashier's. Tabs that moduleEnabled turns down are then left
// out, and the rest keep the list's order.
std::vector<TabDef> menuTabs(std::string_view role, const json& settings, const json& services) {
  const auto& listed = roleTabs(role).empty() ? roleTabs("Cashier") : roleTabs(role);
  std::vector<TabDef> kept;
  for (const auto& tab : listed)
    if (moduleEnabled(tab.id, settings, services)) kept.push_back(tab);
  return kept;
}

// The groups only arrange tabs; menuTabs decides which may appear. For the role Stock with only
// "products" kept, the result is one group, Inventory, holding that tab.
std::vector<SideGroup> sideMenu(std::string_view role, const json& settings, const json& services) {
  static const std::map<std::string_view, std::vector<SideGroup>> groups = {
      {"Admin",
       {{"Overview", {"dashboard", "owner-centre"}},
        {"Sales", {"pos", "sales", "orders", "contacts", "kitchen"}},
        {"Inventory", {"products", "stock"}},
        {"Procurement", {"suppliers", "procurement"}},
        {"Finance", {"expenses", "accounts", "documents"}},
        {"HR", {"people"}},
        {"Admin", {"stakeholders", "users", "settings"}}}},
      {"Manager",
       {{"Overview", {"dashboard"}},
        {"Sales", {"pos", "sales", "orders", "contacts", "kitchen"}},
        {"Inventory", {"products", "stock"}},
        {"Procurement", {"suppliers", "procurement"}},
        {"Finance", {"expenses", "accounts"}}}},
      {"Accountant", {{"Overview", {"dashboard"}}, {"Finance", {"accounts"}}}},
      {"Payment Authorizer", {{"Overview", {"dashboard"}}, {"Payables", {"suppliers", "accounts"}}}},
      {"Procurement Officer", {{"Inventory", {"products"}}, {"Procurement", {"suppliers", "procurement"}}}},
      {"Stock", {{"Inventory", {"products", "stock"}}}},
      {"Cashier", {{"Sales", {"pos", "sales", "kitchen"}}}},
      {"Waiter/Waitress", {{"Service", {"my-orders"}}}},
      {"Kitchen", {{"Restaurant", {"kitchen"}}}},
      {"HR", {{"Human Resources", {"people"}}}},
  };
  auto found = groups.find(role);
  // The same fallback as in menuTabs, so an unknown role gets the Cashier's groups along with the
  // Cashier's tabs.
  const auto& roleGroups = found == groups.end() ? groups.at("Cashier") : found->second;
  auto kept = menuTabs(role, settings, services);
  std::vector<SideGroup> menu;
  for (const auto& group : roleGroups) {
    SideGroup shown{group.label, {}};
    for (const auto& id : group.tabs)
      if (std::any_of(kept.begin(), kept.end(), [&](const TabDef& tab) { return tab.id == id; }))
        shown.tabs.push_back(id);
    // A group whose tabs were all filtered out is dropped, so no heading stands over nothing.
    if (!shown.tabs.empty()) menu.push_back(std::move(shown));
  }
  return menu;
}

// The flags are reset together with the markup, because the new frame starts with both menus shut
// and the dashboard visible. A leftover open flag would make the first click close a menu that is
// already closed. Call buildTabbar afterwards to fill the menus; no view is drawn here.
void showWorkspace() {
  currentTab = "dashboard";
  sidebarOpen = false;
  userMenuOpen = false;
  shownTabs.clear();
  host::setHidden("authScreen", true);
  host::setHidden("onboardingScreen", true);
  host::setHtml("workspace", workspaceFrame().str());
  host::setHidden("workspace", false);
}

// Needs the frame from showWorkspace, whose empty navs it fills. The new buttons carry no active
// mark until switchTab next runs markActive.
void buildTabbar() {
  const Session& user = session();
  const json& shop = shopSettings();
  auto tabs = menuTabs(user.role, shop, shopServices());
  // Rebuilt along with the buttons, since markActive addresses an element for each id in it.
  shownTabs.clear();
  std::vector<Html> bar;
  for (const auto& tab : tabs) {
    shownTabs.push_back(tab.id);
    bar.push_back(tabButton("tab-", tab.id, tabLabel(tab.id, shop)));
  }
  host::setHtml("tabbar", fragment(bar).str());

  std::vector<Html> nav;
  for (const auto& group : sideMenu(user.role, shop, shopServices())) {
    std::vector<Html> items = {paragraph({{"class", "side-group-label"}}, {group.label})};
    for (const auto& id : group.tabs) items.push_back(tabButton("side-tab-", id, tabLabel(id, shop)));
    nav.push_back(element("div", {{"class", "side-group"}}, items));
  }
  host::setHtml("sideNav", fragment(nav).str());
  setWhoami(user.username + " (" + user.role + ")");
}

void switchTab(std::string_view id) {
  std::string target(id);
  // For a signed-in user the answer of tabToOpen replaces the view asked for, whether the request
  // came from a click or from code. With neither a user name nor a role, the id is taken as given.
  if (!session().username.empty() || !session().role.empty()) {
    target = tabToOpen(session().role, id, shopSettings(), shopServices());
  }
  if (!findView(target)) return;  // also an empty target: no tab at all
  // Set before render, so that activeTab() already names the new view while it draws.
  currentTab = target;
  markActive(target);
  for (const auto& view : workspaceViews()) host::setHidden(std::string("view-") + view.id, view.id != target);
  closeSidebar();
  closeUserMenu();
  render(target);
  host::scrollToTop();  // a view opens at its top, not where the last one was left
}

// Changes no marks or hidden flags, so it can redraw the current view in place, as pullChanges
// does after a merge. An unknown view, or a listed-only view the role's list lacks, is left
// undrawn.
void render(std::string_view id) {
  const WorkspaceView* view = findView(id);
  if (!view || (view->onlyWhenListed && !listedFor(session().role, id))) return;
  view->render(id);
}

const std::string& activeTab() { return currentTab; }

void setWhoami(const std::string& text) {
  host::setHtml("whoamiTop", escapeHtml(text));
  host::setHtml("whoamiSide", escapeHtml(text));
  // The parameter hides the function of the same name, hence the leading colons.
  std::string shopName = ::text(shopSettings(), "shopName");
  host::setHtml("sideShopName", escapeHtml(shopName.empty() ? "Business management" : shopName));
}

void toggleSidebar() {
  sidebarOpen = !sidebarOpen;
  applySidebar();
  // Focus follows the menu: into it on opening, back to the button on closing. closeSidebar leaves
  // the focus alone, because switchTab calls it on every change of view, even with the menu
  // already shut.
  host::focusElement(sidebarOpen ? "sideMenu" : "menuButton");
}

void closeSidebar() {
  sidebarOpen = false;
  applySidebar();
}

void toggleUserMenu() {
  userMenuOpen = !userMenuOpen;
  applyUserMenu(userMenuOpen);
}

void closeUserMenu() {
  userMenuOpen = false;
  applyUserMenu(false);
}

// Wraps each card in a section with a toggle, except in the two overview views, whose cards are
// returned unwrapped. The result is markup only; the caller puts it on the page.
Html collapsibleCards(std::string_view view, const std::vector<TitledCard>& cards) {
  std::vector<Html> parts;
  if (view == "dashboard" || view == "owner-centre") {
    for (const auto& card : cards) parts.push_back(card.card);
    return fragment(parts);
  }
  for (const auto& card : cards) {
    std::string title = trim(card.title);
    if (title.empty()) title = "Section";
    // A missing entry also differs from "closed", so a section nobody has toggled starts open.
    bool open = host::localGet(collapseKey(view, title)) != "closed";
    // The counter keeps rising across renders. Section 7 gets "section-7" for its body,
    // "section-7-toggle" for its button and "section-7-arrow" for its arrow, the names
    // setSectionOpen relies on.
    std::string id = "section-" + std::to_string(++sectionCount);
    Attributes body = {{"id", id}, {"class", "collapsible-body"}};
    if (!open) body.push_back({"hidden", ""});
    parts.push_back(element(
        "section", {{"class", "collapsible"}},
        {element("h2", {{"class", "collapsible-head"}},
                 {button({{"id", id + "-toggle"}, {"class", "collapsible-toggle"}, {"aria-expanded", open ? "true" : "false"},
                          {"aria-controls", id}, {"data-action", "toggle-section"}, {"data-view", std::string(view)},
                          {"data-title", title}, {"data-section", id}, {"data-open", open ? "true" : "false"}},
                         {span({{"id", id + "-arrow"}, {"aria-hidden", "true"}}, {open ? "▾" : "▸"}), span({}, {title})})}),
         element("div", body, {card.card})}));
  }
  return fragment(parts);
}

// The names must equal the data-action values in the markup. The button's other data attributes
// arrive in action.data without their prefix: data-tab="stock" is read as "tab" and opens the
// stock view.
void registerWorkspaceActions() {
  registerAction("switch-tab", [](Action action) -> Task<void> {
    switchTab(text(action.data, "tab"));
    co_return;
  });
  registerAction("toggle-sidebar", [](Action) -> Task<void> {
    toggleSidebar();
    co_return;
  });
  registerAction("close-sidebar", [](Action) -> Task<void> {
    closeSidebar();
    co_return;
  });
  registerAction("toggle-user-menu", [](Action) -> Task<void> {
    toggleUserMenu();
    co_return;
  });
  registerAction("toggle-section", [](Action action) -> Task<void> {
    std::string section = text(action.data, "section");
    if (section.empty()) co_return;
    // data-open holds the state before the click, so "true" means this click closes the section;
    // any other value opens it.
    bool open = text(action.data, "open") != "true";
    setSectionOpen(section, open);
    std::string key = collapseKey(text(action.data, "view"), text(action.data, "title"));
    // The page has already changed and the write is not awaited; if it fails, only the remembered
    // state is lost. The key is captured by value because the callback may run after this
    // coroutine has finished.
    host::localSet(key, open ? "open" : "closed", [key](bool ok) {
      if (!ok) host::log(host::LogLevel::Warning, "Section state not stored: " + key);
    });
  });
  registerHelpActions();
  registerPasswordActions();
}
