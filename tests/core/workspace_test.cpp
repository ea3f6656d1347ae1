// The workspace frame: menus per role, opening tabs under the refusal rule,
// and collapsible sections remembered on the device.
#include <gtest/gtest.h>

#include <regex>

#include "core/actions.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/workspace.h"
#include "platform/native/native_host.h"
#include "tests/core/text_checks.h"

namespace {

// Checks the workspace frame on the native host: which tabs a role is offered, which one a click
// opens, and how the side bar, user menu and collapsible sections react. enter sets the role and
// business type and then draws; click sends an action with its data as JSON text and drains the
// queue; the tests read the resulting markup, attributes and hidden flags. The session, shop state
// and host are global, so SetUp resets them before it registers the actions.
struct WorkspaceTest : ::testing::Test {
  void SetUp() override {
    nativehost::reset();
    resetStateForTests();
    session() = Session{};
    registerWorkspaceActions();
  }
  void TearDown() override { session() = Session{}; }

  // Role and business type are written before anything is drawn, because the menus depend on both.
  // Nothing is reset here, so a second call in one test draws over the earlier frame.
  void enter(const std::string& role, const std::string& businessType) {
    session().username = "amina";
    session().role = role;
    DB()["settings"]["businessType"] = businessType;
    showWorkspace();
    buildTabbar();
  }
  void click(const std::string& action, const json& data) {
    dispatchAction("click", action, data.dump(), "{}");
    nativehost::runUntilIdle();
  }
  // The data-* attributes of the first element with this action, as the
  // page's glue would pass them (all names here are single words).
  static json dataOf(const std::string& markup, const std::string& action) {
    std::smatch tag;
    // The action name goes into the pattern unescaped, so it must hold no regex metacharacters; a
    // hyphen is fine here. If no element matches, the expectation fails but the function goes on:
    // the tag text is then empty and the result is an empty object.
    EXPECT_TRUE(std::regex_search(markup, tag, std::regex("<[^>]*data-action=\"" + action + "\"[^>]*>")));
    json data = json::object();
    // A named copy, because the regex iterator keeps iterators into the string and needs it to
    // outlive the loop.
    std::string open = tag.str();
    // data-open="true" becomes {"open": "true"}, and data-action itself is collected too. A name
    // with a second hyphen or a digit would be skipped, and values are taken as written, with no
    // entity decoded.
    static const std::regex attribute(R"re(data-([a-z]+)="([^"]*)")re");
    for (std::sregex_iterator it(open.begin(), open.end(), attribute), end; it != end; ++it)
      data[(*it)[1].str()] = (*it)[2].str();
    return data;
  }
};

// Flattens a menu into one line such as "Sales: pos sales | Finance: accounts", so one comparison
// covers the groups, the tabs and their order, and a failure prints the whole menu. An empty menu
// gives an empty string.
std::string describe(const std::vector<SideGroup>& menu) {
  std::string text;
  for (const auto& group : menu) {
    text += (text.empty() ? "" : " | ") + group.label + ":";
    for (const auto& id : group.tabs) text += " " + id;
  }
  return text;
}

TEST(SideMenu, GroupsOnlyTheTabsTheRoleMayOpen) {
  json hospitality = {{"businessType", "restaurant"}};
  json supermarket = {{"businessType", "supermarket"}};
  // The inner braces hold two plain strings, not name and value pairs, so they build the array
  // ["pos", "inventory"] inside an object.
  json someModules = {{"services", {"pos", "inventory"}}};
  // A `services` of nullptr becomes JSON null, meaning no selection of modules. The Admin rows
  // show that this leaves the menu full instead of emptying it.
  struct Case { const char* name; const char* role; json settings, services; std::string expected; };
  for (const auto& c : {
           Case{"Admin of a supermarket: no HR group, no procurement tab", "Admin", supermarket, nullptr,
                "Overview: dashboard owner-centre | Sales: pos sales | Inventory: products stock | Procurement: suppliers"
                " | Finance: accounts | Admin: stakeholders users settings"},
           Case{"Admin of a restaurant", "Admin", hospitality, nullptr,
                "Overview: dashboard owner-centre | Sales: pos sales orders kitchen | Inventory: products | Procurement: "
                "suppliers | Finance: accounts | HR: people | Admin: stakeholders users settings"},
           Case{"Manager with pos and inventory activated", "Manager", supermarket, someModules,
                "Overview: dashboard | Sales: pos sales | Inventory: products stock"},
           Case{"Payment Authorizer", "Payment Authorizer", supermarket, nullptr,
                "Overview: dashboard | Payables: suppliers accounts"},
           Case{"Waiter", "Waiter/Waitress", hospitality, nullptr, "Service: my-orders"},
           Case{"Kitchen outside hospitality: nothing", "Kitchen", supermarket, nullptr, ""},
           Case{"a role not in the table gets the Cashier's", "Staff", supermarket, nullptr, "Sales: pos sales"},
       }) {
    SCOPED_TRACE(c.name);
    // sideMenu takes role, settings and services as arguments, so these cases need neither the
    // fixture nor a session.
    EXPECT_EQ(describe(sideMenu(c.role, c.settings, c.services)), c.expected);
  }
}

TEST(TabLabels, ProductsTakeTheItemWordAndContactsAreCustomers) {
  json pharmacy = {{"businessType", "pharmacy"}};
  // The label follows the business type here, while ids such as "contacts" and "people" have
  // labels that cannot be derived from the id itself.
  EXPECT_EQ(tabLabel("products", pharmacy), "Medicines");
  EXPECT_EQ(tabLabel("contacts", pharmacy), "Customers");
  EXPECT_EQ(tabLabel("people", pharmacy), "HR");
  EXPECT_EQ(tabLabel("my-orders", pharmacy), "My Orders");
  EXPECT_EQ(tabIcon("sales"), "🧾");
  EXPECT_EQ(tabIcon("unknown"), "•");
}

TEST_F(WorkspaceTest, SwitchTabRefusesWhatTheRoleMayNotOpen) {
  // `opened` is the tab that is active in the end, which may be a fallback and not the one wanted;
  // null means that the click is refused.
  struct Case { const char* name; const char* role; const char* type; const char* wanted; const char* opened; };
  for (auto c : {Case{"Procurement Officer asked for dashboard lands on products", "Procurement Officer",
                      "supermarket", "dashboard", "products"},
                 Case{"Admin of a supermarket asked for procurement gets the dashboard", "Admin", "supermarket",
                      "procurement", "dashboard"},
                 Case{"Cashier of a restaurant opens the kitchen", "Cashier", "restaurant", "kitchen", "kitchen"},
                 Case{"Kitchen outside hospitality: nothing opens", "Kitchen", "supermarket", "kitchen", nullptr},
                 Case{"unknown role: menus shown, every tab refused", "Staff", "supermarket", "pos", nullptr}}) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once per test, not once per row. Without this call the active tab
    // and the views drawn by the previous row would still be there, and the checks for an
    // unchanged tab and an empty view would judge old state.
    SetUp();
    enter(c.role, c.type);
    click("switch-tab", {{"tab", c.wanted}});
    if (!c.opened) {
      EXPECT_EQ(activeTab(), "dashboard");  // unchanged since the frame was drawn
      // A refusal must also draw nothing into the wanted view, not just leave the active tab
      // alone.
      EXPECT_EQ(nativehost::html(std::string("view-") + c.wanted), "");
      continue;
    }
    std::string opened = c.opened;
    EXPECT_EQ(activeTab(), opened);
    EXPECT_FALSE(nativehost::hidden("view-" + opened));
    // Samples one other view that must be hidden: the dashboard, or "pos" when the dashboard
    // itself was opened. For "products" this looks at view-dashboard.
    EXPECT_TRUE(nativehost::hidden(std::string("view-") + (opened == "dashboard" ? "pos" : "dashboard")));
    EXPECT_EQ(nativehost::attribute("tab-" + opened, "aria-current"), "page");
    EXPECT_EQ(nativehost::attribute("side-tab-" + opened, "class"), "tab-button active");
    EXPECT_NE(nativehost::html("view-" + opened), "");
  }
}

TEST_F(WorkspaceTest, MenusOfferOnlyAllowedTabsAndShowWhoIsSignedIn) {
  DB()["settings"]["shopName"] = "Duka <Bora>";
  enter("Admin", "supermarket");
  std::string bar = nativehost::html("tabbar");
  EXPECT_TRUE(contains(bar, R"(data-tab="pos")"));
  EXPECT_FALSE(contains(bar, R"(data-tab="procurement")"));
  EXPECT_FALSE(contains(bar, R"(data-tab="kitchen")"));
  EXPECT_TRUE(contains(nativehost::html("sideNav"), "Overview"));
  // The angle brackets limit the match to an element whose whole text is HR, so these letters
  // elsewhere in the markup do not count.
  EXPECT_FALSE(contains(nativehost::html("sideNav"), ">HR<"));
  EXPECT_EQ(nativehost::html("whoamiTop"), "amina (Admin)");
  EXPECT_EQ(nativehost::html("sideShopName"), "Duka &lt;Bora&gt;");

  // Drawn over the Admin's frame without a reset, so the empty results show that a role without
  // tabs clears the earlier menus.
  enter("Kitchen", "supermarket");
  EXPECT_EQ(nativehost::html("tabbar"), "");
  EXPECT_EQ(nativehost::html("sideNav"), "");
}

TEST_F(WorkspaceTest, FrameHidesTheOtherScreensAndPlacesOnlyASafeLogo) {
  DB()["settings"]["logo"] = "javascript:alert(1)";
  enter("Admin", "supermarket");
  EXPECT_TRUE(nativehost::hidden("authScreen"));
  EXPECT_TRUE(nativehost::hidden("onboardingScreen"));
  EXPECT_FALSE(nativehost::hidden("workspace"));
  std::string frame = nativehost::html("workspace");
  EXPECT_FALSE(contains(frame, "javascript:"));
  EXPECT_TRUE(contains(frame, R"(aria-label="Menu")"));
  // The container exists even though my-orders is not on this Admin's menu, so the presence of a
  // view element says nothing about access.
  EXPECT_TRUE(contains(frame, R"(id="view-my-orders")"));
  EXPECT_TRUE(contains(frame, "Private shop workspace · Access is limited by your role."));

  DB()["settings"]["logo"] = "https://example.test/logo.png";
  // The logo is placed while the frame is drawn, so a changed setting needs a new draw to show.
  showWorkspace();
  EXPECT_TRUE(contains(nativehost::html("workspace"), R"(src="https://example.test/logo.png")"));
}

TEST_F(WorkspaceTest, ANewlyOpenedViewStartsAtItsTop) {
  enter("Admin", "supermarket");
  // Taken after enter, so that any scrolling done while drawing the frame is not counted as the
  // click's.
  int before = nativehost::scrolledToTop();
  click("switch-tab", {{"tab", "sales"}});
  EXPECT_EQ(nativehost::scrolledToTop(), before + 1);
}

TEST_F(WorkspaceTest, SidebarOpensWithItsBackdropAndClosesOnAChangeOfView) {
  enter("Admin", "supermarket");
  click("toggle-sidebar", json::object());
  EXPECT_FALSE(nativehost::hidden("sidebarBackdrop"));
  EXPECT_EQ(nativehost::attribute("sideMenu", "class"), "side-menu open");
  EXPECT_EQ(nativehost::attribute("menuButton", "aria-expanded"), "true");
  click("close-sidebar", json::object());
  EXPECT_TRUE(nativehost::hidden("sidebarBackdrop"));

  click("toggle-sidebar", json::object());
  // The side bar is open again at this point, so the closed state below comes from the change of
  // view and not from close-sidebar.
  click("switch-tab", {{"tab", "sales"}});
  EXPECT_TRUE(nativehost::hidden("sidebarBackdrop"));
  EXPECT_EQ(nativehost::attribute("sideMenu", "class"), "side-menu");
}

TEST_F(WorkspaceTest, AClosedSectionIsRememberedOnTheDevice) {
  enter("Admin", "supermarket");
  // Replaces the whole markup of the view on each call, so a section that comes back closed can
  // have learned it only from the device store. The first title is blank on purpose.
  auto draw = [] {
    host::setHtml("view-stock", collapsibleCards("stock", {{"  ", div({{"class", "card"}}, {"Levels"})},
                                                           {"Movements", div({{"class", "card"}}, {"Log"})}})
                                    .str());
  };
  draw();
  std::string markup = nativehost::html("view-stock");
  json data = dataOf(markup, "toggle-section");
  EXPECT_EQ(data["title"], "Section");  // a card without heading
  EXPECT_EQ(data["view"], "stock");
  EXPECT_EQ(data["open"], "true");

  click("toggle-section", data);
  // The section's id comes from the markup; its arrow and its toggle button are found by adding
  // "-arrow" and "-toggle" to it.
  std::string section = data["section"];
  EXPECT_EQ(host::localGet("tavoni-collapse:stock:Section"), "closed");
  EXPECT_TRUE(nativehost::hidden(section));
  EXPECT_EQ(nativehost::html(section + "-arrow"), "▸");
  EXPECT_EQ(nativehost::attribute(section + "-toggle", "aria-expanded"), "false");

  draw();  // opened again, e.g. after a reload
  json again = dataOf(nativehost::html("view-stock"), "toggle-section");
  EXPECT_EQ(again["open"], "false");
  EXPECT_TRUE(contains(nativehost::html("view-stock"), R"(class="collapsible-body" hidden="")"));
  // Only a click writes an entry: the second section was drawn twice but not toggled, so nothing
  // is stored for it.
  EXPECT_FALSE(host::localGet("tavoni-collapse:stock:Movements").has_value());

  // Takes the button's current state, as a real click would. The handler stores the opposite of
  // the state it is given: "true" led to "closed" above, and this click leads to "open".
  again["open"] = nativehost::attribute(section + "-toggle", "data-open");
  click("toggle-section", again);
  EXPECT_EQ(host::localGet("tavoni-collapse:stock:Section"), "open");
}

TEST_F(WorkspaceTest, EveryRoleReachesThePasswordChangeFromTheUserMenu) {
  for (const char* role : {"Admin", "Cashier", "Kitchen", "Waiter/Waitress", "HR"}) {
    SCOPED_TRACE(role);
    enter(role, "restaurant");
    EXPECT_TRUE(contains(nativehost::html("workspace"), R"(data-action="change-my-password")"));
    EXPECT_TRUE(contains(nativehost::html("workspace"), R"(id="userMenu" class="user-menu-items" hidden="")"));
    click("toggle-user-menu", json::object());
    EXPECT_FALSE(nativehost::hidden("userMenu"));
    EXPECT_EQ(nativehost::attribute("userMenuButton", "aria-expanded"), "true");
    // The dashboard is not on a Waiter's menu, yet the click must close the user menu whichever
    // tab it leads to.
    click("switch-tab", {{"tab", "dashboard"}});
    EXPECT_TRUE(nativehost::hidden("userMenu"));
    EXPECT_EQ(nativehost::html("whoamiTop"), "amina (" + std::string(role) + ")");
  }
}

TEST_F(WorkspaceTest, APlaceholderTabShowsItsHeadingOnce) {
  enter("Admin", "supermarket");
  click("switch-tab", {{"tab", "sales"}});
  // Searching for "<h2" without its closing bracket also counts headings that carry attributes.
  EXPECT_EQ(count(nativehost::html("view-sales"), "<h2"), 1u);
}

TEST_F(WorkspaceTest, DashboardCardsAreNotWrappedButOtherViewsAre) {
  Html card = div({{"class", "card"}}, {"Today"});
  // These two views get their cards back character for character, with no toggle or wrapper around
  // them.
  EXPECT_EQ(collapsibleCards("dashboard", {{"Today", card}}).str(), card.str());
  EXPECT_EQ(collapsibleCards("owner-centre", {{"Today", card}}).str(), card.str());

  enter("Admin", "supermarket");
  click("switch-tab", {{"tab", "products"}});
  EXPECT_TRUE(contains(nativehost::html("view-products"), R"(data-title="Products")"));
}

}  // namespace
