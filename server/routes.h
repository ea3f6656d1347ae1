// server/routes.h: the route families of the shop server, one registration
// function each (routes_<family>.cpp), and the pure helpers they expose to
// the tests. Shared reply helpers live in http.h, storage in store.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "selling/sale_recording.h"
#include "server/etims.h"
#include "server/mpesa.h"
#include "server/store.h"
#include "shell/documents.h"

// The server's own documents (server/public/): the sync badge script, the
// offline worker and the web app manifest. Generated at build time.
DocumentTable serverDocuments();

// GET /api/public-shop?shop=ID: the public profile, no sign-in.
void registerPublicRoutes(httplib::Server& server, Store& store);

// GET /api/public-order-catalog, its pictures and POST /api/public-orders:
// a guest's menu and order from a table or counter QR code, no sign-in
// (routes_public_orders.cpp, public_orders.h).
void registerPublicOrderRoutes(httplib::Server& server, Store& store);

// Sign-in, sign-out, password change and recovery, the session probe, the
// users setup status and the branch list (routes_auth.cpp). Recovery codes
// are also appended to `outboxLog` for the operator.
void registerAuthRoutes(httplib::Server& server, Store& store, std::filesystem::path outboxLog);

// POST /api/auth/register (no session) and the onboarding cycle's GET
// /api/onboarding/state, profile, cycle, banks and finance-profile, POST
// cycle, business-setup and banks, PUT services and finance-profile
// (routes_onboarding.cpp, onboarding.h).
void registerOnboardingRoutes(httplib::Server& server, Store& store);

// GET and PUT /api/kv?shop=ID&key=K: the page's key-value store, for
// signed-in users of that shop, within their role's rules.
void registerKvRoutes(httplib::Server& server, Store& store);

// GET and POST /api/sync: the shop's records changed since a sequence, and a
// batch of record changes; POST /api/counters/reserve: a block of document
// numbers for one device (routes_sync.cpp).
void registerSyncRoutes(httplib::Server& server, Store& store);

// GET /api/accounting/coa: the shop's chart of accounts with its version,
// for every signed-in user of the shop (routes_accounting.cpp).
void registerAccountingRoutes(httplib::Server& server, Store& store);

// Hands a product's eTIMS item mapping on to KRA for the shop: a reference
// to the hand-over, or why it failed (the mapping itself is kept either way).
using EtimsForwarder = std::function<Result<std::string>(const std::string& shopId, const EtimsItem& item)>;

// The default forwarder, which needs no network: each hand-over waits in the
// store's eTIMS outbox (recordEtimsHandOver) for a real sender or the operator.
EtimsForwarder localEtimsRecorder(Store& store);

// GET /api/products: the shop's catalogue, the very value the page stores
// under "tavoni:products", for every signed-in user of the shop. PUT
// /api/etims/items: an Admin maps a product to its KRA codes; the mapping is
// kept per (shop, product key) and handed on through `forward`
// (routes_products.cpp).
void registerProductRoutes(httplib::Server& server, Store& store, EtimsForwarder forward);

// POST /api/onboarding/import/validate, …/duplicates, …/decisions and
// …/commit: the catalogue import, for roles that write the catalogue
// (routes_import.cpp, product_import.h).
void registerImportRoutes(httplib::Server& server, Store& store);

// A sale request (checkout, M-Pesa prompt) admitted: its signed-in caller,
// whose role sells at the till and whose own shop the body names (`shop`),
// the body, and the sale it describes (saleFactsFromPayload against the
// server's clock, `impliedPay` for a payload naming no method). The sale
// keeps the payload's cashier when that is a user of the shop (a queued sale
// uploaded under another session), else the session's user. Nothing after
// answering 401, 400 or 403.
struct AdmittedSale {
  Caller caller;
  nlohmann::json body;
  SaleFacts facts;
};
std::optional<AdmittedSale> admitSale(Store& store, const httplib::Request& req, httplib::Response& res,
                                      std::string_view impliedPay = {});

// POST /api/checkout: a sale from the till, recorded once per idempotency
// key (routes_checkout.cpp, sales_register.h).
void registerCheckoutRoutes(httplib::Server& server, Store& store);

// GET /api/customers/{id}/credit: a customer's outstanding and limit for the
// till (routes_customers.cpp).
void registerCustomerRoutes(httplib::Server& server, Store& store);

// POST /api/assets/{id}/depreciate and /api/assets/{id}/dispose: an
// asset's posting made once per idempotency key against the asset as stored,
// for an Admin or Accountant (routes_assets.cpp, asset_commands.h).
void registerAssetRoutes(httplib::Server& server, Store& store);

// POST /api/returns: a return recorded by the server once per idempotency
// key; GET /api/sales: the last 30 local days of sale and return lines, for
// the roles with the Sales screen (routes_returns.cpp).
void registerReturnRoutes(httplib::Server& server, Store& store);

// POST /api/hr/postings: a salary advance or a manual wage posted by the
// server for a role that writes the HR records, once per idempotency key;
// POST /api/payroll/runs: one employee's month posted as a payroll accrual,
// likewise (routes_hr.cpp, payroll_command.h).
void registerHrRoutes(httplib::Server& server, Store& store);

// POST /api/procurement/grns/{id}/accept: a goods received note accepted
// into stock by the server once per idempotency key, for a role that writes
// procurement, products, stock movements and the journal
// (routes_procurement.cpp).
void registerProcurementRoutes(httplib::Server& server, Store& store);

// GET and POST /api/procurement/approvals and POST
// /api/procurement/approvals/{id}/{approve|return|reject}: the approval
// inbox of procurement documents (routes_approvals.cpp).
void registerApprovalRoutes(httplib::Server& server, Store& store);

// GET and POST /api/payables/vouchers, POST /api/payables/vouchers/{id}/submit
// and /api/payables/vouchers/{id}/{approve|return|reject}: payment vouchers
// prepared by one person and decided by another (routes_payables.cpp).
void registerPayablesRoutes(httplib::Server& server, Store& store);

// POST /api/receipts/publish: a receipt snapshot published under one link
// per (shop, invoice), starting with `publicUrl`; GET /receipt/{token}: the
// customer's page (routes_receipts.cpp).
// POST /api/whatsapp/send-receipt: a published link sent by WhatsApp through
// `send`.
using WhatsAppSender =
    std::function<Result<void>(const std::string& shopId, const std::string& phone, const std::string& message)>;
// The default sender, which needs no network: each message waits in the
// store's outbox for a delivery service or the operator.
WhatsAppSender localWhatsAppOutbox(Store& store);
void registerReceiptRoutes(httplib::Server& server, Store& store, std::string publicUrl, WhatsAppSender send);

// GET and POST /api/stakeholders/invitations, POST
// /api/stakeholders/invitations/{id}/revoke for the shop's Admin; GET
// /invite/{token}, the page behind a link starting with `publicUrl`
// (routes_stakeholders.cpp).
void registerStakeholderRoutes(httplib::Server& server, Store& store, std::string publicUrl);

// GET and POST /api/users, PATCH /api/users/{id}, POST
// /api/users/{id}/reset-password and /unlock, POST /api/users/setup-complete:
// the Admin's administration of the shop's users (routes_users.cpp).
void registerUserRoutes(httplib::Server& server, Store& store);

// How the M-Pesa routes reach Daraja and when they ask it themselves.
struct MpesaSettings {
  std::string publicUrl;  // this server as Daraja reaches it; callback addresses start with it
  bool publicUrlSet = false;       // the operator named it (--public-url), rather than the default
  std::filesystem::path keyFile;   // seals the Daraja secrets an Admin saves
  std::chrono::milliseconds queryAfter{10000};  // no callback this long after the push: the status query asks Daraja
  std::chrono::milliseconds queryGap{3000};     // and not again within this time
};

// POST /api/mpesa/stkpush, GET /api/mpesa/status and the per-prompt
// callback POST /api/mpesa/callback/{secret}; the Admin's GET and PUT
// /api/mpesa/config and POST /api/mpesa/test-connection (routes_mpesa.cpp).
void registerMpesaRoutes(httplib::Server& server, Store& store, DarajaClient daraja, MpesaSettings settings);

// GET /api/etims/config (the Admin's) and /api/etims/item-classifications
// (routes_etims.cpp).
void registerEtimsRoutes(httplib::Server& server, Store& store, EtimsService service);

// Every other GET outside /api/: `own` by exact path, else the page table
// (lookupDocument), so any application address yields the page.
void registerDocumentRoutes(httplib::Server& server, DocumentTable own, DocumentTable page);

// The page as the server sends it: built with its <base href> at "/", so a
// browser that reached this server under any host name talks to this same
// server (the desktop shell's copy names the server's origin instead).
DocumentTable serverPageDocuments();

// 1 to 40 ASCII letters, digits, "_" or "-".
bool isShopId(std::string_view id);

