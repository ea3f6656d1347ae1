// server/routes_receipts.cpp: POST /api/receipts/publish, a receipt
// snapshot published by a role with the Sales screen for an invoice its
// shop knows (the shop is the session's), answered with the absolute link;
// and GET /receipt/{token}, the customer's page behind it, with every text
// of the snapshot escaped and no script allowed to run (receipt_links.h).
// POST /api/whatsapp/send-receipt sends such a link, and only such a link
// of the caller's shop, to a Kenyan mobile number, at most 30 an hour per
// shop, through the WhatsApp sender (by default the server's outbox).
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/access_policy.h"
#include "core/html.h"
#include "core/money.h"
#include "server/auth.h"
#include "server/credentials.h"
#include "server/http.h"
#include "server/receipt_links.h"
#include "server/routes.h"

namespace {

// Measured on the whole request body before it is parsed, so a body of 65,537 bytes is refused
// without building any JSON.
constexpr std::size_t snapshotLimit = 64 * 1024;
constexpr std::size_t snapshotLinesLimit = 1000;
constexpr int whatsAppLimit = 30;  // receipts per shop per hour
constexpr std::chrono::milliseconds whatsAppWindow = std::chrono::hours{1};

// Safaricom, Airtel and Telkom mobile numbers: 2547… and 2541….
bool isKenyanMobile(const std::string& phone) { return phone.starts_with("2547") || phone.starts_with("2541"); }

// A name or figure for the message, at most 80 characters; `fallback` when blank.
std::string bounded(std::string value, const char* fallback) {
  if (value.empty()) return fallback;
  return value.size() > 80 ? value.substr(0, 80) : value;
}

// Asks the role's tabs, not a list of role names, so the right to publish and to send follows
// whatever roleTabs gives the role. Both POST routes below rely on it.
bool hasSalesScreen(const std::string& role) {
  const auto& tabs = roleTabs(role);
  return std::any_of(tabs.begin(), tabs.end(), [](const TabDef& tab) { return tab.id == "sales"; });
}

// Text from the snapshot goes through here on its way to the page, because the snapshot is
// whatever the publishing client sent.
std::string cell(const json& snapshot, const char* key) { return escapeHtml(text(snapshot, key)); }

// Builds the whole page as one string, top to bottom in print order. Figures are shown as the
// snapshot states them; nothing is added up again from the lines.
std::string receiptPage(const json& snapshot) {
  json settings = {{"currency", text(snapshot, "currency").empty() ? "KSh" : text(snapshot, "currency")}};
  // The formatted amount is escaped too, since its currency may come from the snapshot.
  auto amount = [&](const json& record, const char* key) { return escapeHtml(money(num(record, key), settings)); };
  // Inserts both arguments as they are, which lets the TOTAL row pass its own <b> tags; a caller
  // must therefore escape any snapshot value first.
  auto pair = [](const std::string& label, const std::string& value) {
    return "<div class=\"pair\"><span>" + label + "</span><span>" + value + "</span></div>";
  };
  // The styles sit inside the page because the policy sent with it allows inline styles and no
  // outside resource.
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
      "<title>Receipt</title><style>body{font-family:monospace;max-width:340px;margin:1rem auto;color:#000}"
      ".c{text-align:center}.pair{display:flex;justify-content:space-between;gap:8px}"
      "hr{border:0;border-top:1px dashed #000}</style></head><body>";
  // Optional headings are left out when empty, so the receipt shows no blank rows; the business
  // name below is printed regardless.
  for (const char* key : {"headerLine1", "headerLine2"})
    if (!text(snapshot, key).empty()) page += "<div class=\"c\">" + cell(snapshot, key) + "</div>";
  page += "<h2 class=\"c\">" + cell(snapshot, "businessName") + "</h2>";
  for (const char* key : {"businessAddress", "businessPhone"})
    if (!text(snapshot, key).empty()) page += "<div class=\"c\">" + cell(snapshot, key) + "</div>";
  if (!text(snapshot, "sellerPin").empty()) page += "<div class=\"c\">Seller PIN: " + cell(snapshot, "sellerPin") + "</div>";
  if (!text(snapshot, "buyerPin").empty()) page += "<div class=\"c\">Buyer PIN: " + cell(snapshot, "buyerPin") + "</div>";
  // dump() writes a JSON number as its digits, so invoice 17 shows as "#17"; a missing one shows
  // as "#null".
  page += "<hr>" + pair("Serial No", cell(snapshot, "serial")) +
          pair("Invoice", "#" + escapeHtml(snapshot.value("invoice", json()).dump())) + pair("Date", cell(snapshot, "date")) +
          "<hr>";
  // Entries that are not objects are skipped, as publishing checks only that the list is a list. A
  // line named Tea with qty 2 reads "Tea x2".
  for (const json& line : snapshot.value("lines", json::array()))
    if (line.is_object())
      page += pair(cell(line, "name") + " x" + escapeHtml(line.value("qty", json()).dump()), amount(line, "lineTotal"));
  page += "<hr>" + pair("Subtotal", amount(snapshot, "subtotal")) + pair("VAT", amount(snapshot, "tax")) +
          pair("<b>TOTAL</b>", "<b>" + amount(snapshot, "total") + "</b>") + pair("Payment", cell(snapshot, "payMethod"));
  if (!text(snapshot, "footer").empty()) page += "<hr><div class=\"c\">" + cell(snapshot, "footer") + "</div>";
  return page + "</body></html>";
}

}  // namespace

// Success here means the message was queued, not delivered. The sender holds the store by
// reference, so the store must outlive it.
WhatsAppSender localWhatsAppOutbox(Store& store) {
  return [&store](const std::string& shopId, const std::string& phone, const std::string& message) -> Result<void> {
    queueMessage(store, shopId, phone, message);
    return {};
  };
}

// Each handler keeps its own copy of publicUrl, which should come without a trailing slash because
// "/receipt/" is appended to it.
void registerReceiptRoutes(httplib::Server& server, Store& store, std::string publicUrl, WhatsAppSender send) {
  server.Post("/api/receipts/publish", [&store, publicUrl](const httplib::Request& req, httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    if (req.body.size() > snapshotLimit) return replyError(res, 413, "The receipt is too large to publish.");
    json body = parseJson(req.body);
    if (!body.is_object()) return replyError(res, 400, "Send the receipt as a JSON object.");
    if (text(body, "shop") != caller->shop) return replyError(res, 403, "This session belongs to another shop.");
    if (!hasSalesScreen(caller->role)) return replyError(res, 403, "Your role (" + caller->role + ") has no Sales screen.");
    const json invoice = body.value("invoice", json());
    // The order matters: the type is tested before get<double>(), which throws on other types, and
    // the range before the later conversion to long long. 12 and 12.0 pass; 0, 12.5 and "12" do
    // not.
    if (!invoice.is_number() || !std::isfinite(invoice.get<double>()) || invoice.get<double>() < 1 ||
        invoice.get<double>() > kMaxInvoice || invoice.get<double>() != std::floor(invoice.get<double>()))
      return replyError(res, 400, "Name the invoice by its number.");
    const json payload = body.value("payload", json());
    // is_object() comes first because value() throws on anything else. Missing lines count as an
    // empty list, while "lines": null is refused; 1000 lines pass and 1001 do not.
    if (!payload.is_object() || !payload.value("lines", json::array()).is_array() ||
        payload.value("lines", json::array()).size() > snapshotLinesLimit)
      return replyError(res, 400, "Send the receipt's snapshot as an object with its lines.");
    auto token = publishReceipt(store, caller->shop, invoice.get<long long>(), payload.dump(), isoUtcNow());
    if (!token) return replyError(res, 404, "This shop has no invoice #" + invoice.dump() + " on the server yet.");
    replyJson(res, {{"ok", true}, {"url", publicUrl + "/receipt/" + *token}});
  });
  refuseOtherMethods(server, "/api/receipts/publish", {"POST"});
  // No session is asked for: the token alone opens the receipt. A path that is not exactly 32
  // lowercase hex digits never reaches this handler.
  server.Get(R"(/receipt/([0-9a-f]{32}))", [&store](const httplib::Request& req, httplib::Response& res) {
    auto published = publishedReceipt(store, req.matches[1]);
    if (!published || !published->payload.is_object()) return replyError(res, 404, "No such receipt.");
    // Blocks scripts, images and every other load; 'unsafe-inline' is needed for the page's own
    // style block.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_header("Cache-Control", "no-store");
    res.set_content(receiptPage(published->payload), "text/html; charset=utf-8");
  });
  server.Post("/api/whatsapp/send-receipt", [&store, publicUrl, send](const httplib::Request& req,
                                                                      httplib::Response& res) {
    auto caller = requireSession(store, req, res);
    if (!caller) return;
    if (!hasSalesScreen(caller->role)) return replyError(res, 403, "Your role (" + caller->role + ") has no Sales screen.");
    json body = parseJson(req.body);
    if (!body.is_object()) return replyError(res, 400, "Send the message as a JSON object.");
    // The prefix test expects the 254 form, so the number is normalised first, and a failed result
    // is caught before it is dereferenced.
    auto phone = normalisePhone(text(body, "phone"));
    if (!phone || !isKenyanMobile(*phone))
      return replyError(res, 400, "Enter a Kenyan mobile number, such as 0712 345 678.");
    // Only a link this server issued for this shop: the message carries nothing else.
    std::string url = text(body, "receiptUrl"), prefix = publicUrl + "/receipt/";
    // Takes apart the link that publishing put together: what follows the prefix is looked up as
    // the token. Another shop's receipt gets the same answer as an unknown one.
    auto published = url.starts_with(prefix) ? publishedReceipt(store, url.substr(prefix.size())) : std::nullopt;
    if (!published || published->shopId != caller->shop)
      return replyError(res, 400, "Send a receipt link this shop published.");
    // The count is kept per shop, so all its users share the 30.
    std::string subject = "whatsapp " + caller->shop;
    if (countAttempts(store, AttemptKind::WhatsAppReceipt, subject, isoUtcAfter(-whatsAppWindow)).count >= whatsAppLimit)
      return replyError(res, 429, "Too many WhatsApp receipts from this shop in the last hour: try again later.");
    // Recorded before sending, so a failed send uses up one of the 30 as well. The last argument
    // lies 24 hours back, well beyond the one hour that is counted.
    recordAttempt(store, AttemptKind::WhatsAppReceipt, subject, isoUtcNow(), isoUtcAfter(-whatsAppWindow * 24));
    // The names and the total come from the request and are only cut to length; the link alone was
    // checked against the store. With both names empty it begins "Hello Customer, here is your
    // receipt from our shop".
    std::string message = "Hello " + bounded(text(body, "customerName"), "Customer") + ", here is your receipt from " +
                          bounded(text(body, "businessName"), "our shop") + " (" + bounded(text(body, "total"), "") +
                          "): " + url;
    if (auto sent = send(caller->shop, *phone, message); !sent) return replyError(res, 502, sent.error().message);
    replyJson(res, {{"ok", true}});
  });
  refuseOtherMethods(server, "/api/whatsapp/send-receipt", {"POST"});
}
