// core/app.cpp: the start-up sequence. Nothing waits on the network before
// the branding request; without a remembered sign-in, three timers follow
// (a local snapshot at 800 ms, the pending-sale replay at 500 ms, the
// scheduled finance export's check at 1200 ms). A signed-in entry replays
// the pending sales with the session's token and, once the shop's settings
// are loaded, checks the export schedule again: before sign-in the page
// holds no schedule to find.
#include "core/app.h"

#include "accounting/accounts_view.h"
#include "accounting/dashboard_view.h"
#include "admin/onboarding_view.h"
#include "admin/sign_in.h"
#include "admin/settings_view.h"
#include "admin/stakeholders_view.h"
#include "admin/users_view.h"
#include "catalogue/products_view.h"
#include "catalogue/stock_view.h"
#include "contacts/customers_view.h"
#include "contacts/suppliers_view.h"
#include "admin/sign_in_view.h"
#include "core/actions.h"
#include "core/backups.h"
#include "core/branding.h"
#include "core/dialogs.h"
#include "core/help.h"
#include "core/optional_libraries.h"
#include "core/server_client.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "core/sync.h"
#include "core/workspace.h"
#include "hospitality/order_locations_view.h"
#include "hospitality/public_order_view.h"
#include "people/employees_view.h"
#include "procurement/approvals_view.h"
#include "procurement/invoices_view.h"
#include "procurement/procurement_view.h"
#include "selling/checkout.h"
#include "selling/invoice_numbers.h"
#include "selling/mpesa.h"
#include "selling/pending_sales.h"
#include "selling/pos_view.h"
#include "selling/sales_view.h"

#include <cctype>
#include "platform/host.h"

namespace {

std::string currentMigrationMode = "OPTIONAL";

void registerStartupActions() {
  registerAction("show-login", [](Action) -> Task<void> {
    showLoginPanel();
    co_return;
  });
  registerAction("show-landing", [](Action) -> Task<void> {
    showLandingPage();
    co_return;
  });
}

}  // namespace

FirstScreen chooseFirstScreen(const Launch& launch, bool shopNamed) {
  bool directLink = launch.addressHasShop && !launch.registerFlag;
  if (directLink && shopNamed) return FirstScreen::OwnerSignIn;
  if (!launch.publicLanding && !launch.isNewShop && !launch.registerFlag) return FirstScreen::OwnerSignIn;
  if (!launch.publicLanding && launch.isNewShop) return FirstScreen::OnboardingGateway;
  if (directLink) return FirstScreen::WelcomePanel;
  return FirstScreen::Landing;
}

void startApplication() {
  resolveLaunch();
  registerDialogActions();
  registerWorkspaceActions();
  registerSignInActions();
  registerAccountsActions();
  registerDashboardActions();
  registerCustomerActions();
  registerSupplierActions();
  registerProductActions();
  registerStockActions();
  registerPosActions();
  registerCheckoutActions();
  registerSalesActions();
  registerMpesaActions();
  registerStakeholderActions();
  registerSettingsActions();
  registerUserActions();
  registerOnboardingActions();
  registerPeopleActions();
  registerProcurementActions();
  registerApprovalActions();
  registerInvoiceActions();
  registerPublicOrderActions();
  registerOrderLocationActions();
  registerStartupActions();
  watchConnectivity();
  // The shop server's answers, seen by every sync pass: a session restored
  // out of reach is checked by the first, and queued sales go as soon as the
  // server is back (on a LAN the browser never reports going offline).
  onSyncPass([](const SyncReport& report) {
    spawn(checkRestoredSession(report.serverStatus));
    reloadLedgersOnAccessChange(report);
    if (report.serverStatus >= 200 && report.serverStatus < 300 && !readPendingSales().empty())
      spawn(flushPendingSales());
  });
  startHelpWatch();
  spawn(init());
}

const std::string& migrationMode() { return currentMigrationMode; }

Task<void> enterAuthenticatedApp(std::string tab) {
  rememberOwnerProfile(DB()["settings"]);
  // Asked first: the collections loaded next hold at least this sequence.
  std::int64_t head = co_await shopHead();
  LoadedState loaded = co_await loadState();
  loaded.state = co_await hydrateAuthenticatedServerState(std::move(loaded.state));
  replaceState(std::move(loaded));
  resumeSync(head);
  // A shop whose settings were never saved still has its registered name.
  bool branded = co_await loadPublicShopBranding();
  if (!branded) host::log(host::LogLevel::Info, "Shop branding from this device: the shop server is out of reach");
  applyBranding();

  ApiRequest onboarding;
  onboarding.path = "/api/onboarding/state";
  onboarding.token = session().token;
  ApiReply reply = co_await callServer(onboarding);
  if (reply.ok()) {
    std::string mode = text(reply.body, "migrationMode");
    for (char& c : mode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    currentMigrationMode = mode.empty() ? "OPTIONAL" : mode;
  }
  co_await loadBranchContext();

  hideSignInScreen();
  closeHelp();
  showWorkspace();
  buildTabbar();
  applyBranding();
  primeOptionalLibraries();
  switchTab(tab);
  spawn(flushPendingSales());
  spawn(refillInvoiceBlock());
  spawn(refillProductIds());
  spawn(runScheduledFinanceExport());
}

Task<void> init() {
  if (launch().publicOrder) {
    co_await initPublicOrderPage();
    co_return;
  }
  showPendingSalesOnLoad();
  bool reached = co_await loadPublicShopBranding();
  // Out of reach, the shop's name and logo are the ones this device last saw.
  if (!reached)
    if (std::optional<json> remembered = rememberedOwnerProfile())
      applyPublicShopProfile(DB()["settings"], *remembered);
  // Awaited outside the condition: g++ 12 miscompiles a co_await in an if.
  bool restored = co_await restoreAuthenticatedSession();
  if (restored) {
    co_await enterAuthenticatedApp("dashboard");
    co_return;
  }

  host::setTimer(800, [] { spawn(backupLocalSnapshot()); });
  if (host::isOnline()) host::setTimer(500, [] { spawn(flushPendingSales()); });
  host::setTimer(1200, [] { spawn(runScheduledFinanceExport()); });

  const json& settings = DB()["settings"];
  std::string shopName = text(settings, "shopName");
  bool shopNamed = !shopName.empty() && shopName != "My Tavoni";
  switch (chooseFirstScreen(launch(), shopNamed)) {
    case FirstScreen::OwnerSignIn: {
      std::string slug = text(settings, "shopSlug");
      showOwnerSignInScreen(ownerDisplayName("", shopName), slug.empty() ? shopId() : slug);
      break;
    }
    case FirstScreen::WelcomePanel: showWelcomePanel(); break;
    case FirstScreen::OnboardingGateway: showOnboardingGateway(); break;
    case FirstScreen::Landing: showLandingPage(); break;
  }
  applyBranding();
}
