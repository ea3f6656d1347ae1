// M-Pesa at the till on the native host: the destination list, the status
// reader, and mpesaCheckout against a scripted shop server on the virtual
// clock: the prompt carrying the whole sale, the 3 s rounds (never
// overlapping, errors using one up), the sale recorded on completion and
// dated at Checkout, unpaid endings recording nothing (a declined prompt giving
// its invoice number back), an undecided prompt holding the sale until the
// server decides it or the cashier cancels it,
// Pochi confirmed by hand through /api/checkout, and the one sale in flight.
// M-Pesa takes whole shillings: the till says what will be charged, and the
// sale carries it (1010 receives it, the cents above the total are revenue).
#include <gtest/gtest.h>

#include "core/actions.h"
#include "core/dialogs.h"
#include "selling/checkout.h"
#include "selling/mpesa.h"
#include "selling/pos_view.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// The status line after twenty rounds without a decision. The slow-server test and the
// undecided-prompt test both end up at it.
const char* kTimedOut = "No confirmation received. Ask the customer to check their phone, or try again.";

// Runs the real checkout actions against one HTTP handler. The prompt, status and cancel paths
// answer from the fields below, other paths from the fake shop server. The handler reads the
// fields when a request is answered, so a test may change a reply after SetUp, or even between two
// rounds of the same sale.
struct MpesaTest : ::testing::Test {
  FakeShopServer server;
  host::HttpResponse pushReply;
  std::vector<host::HttpResponse> statusReplies;  // one per round; the last repeats
  // Counts the status requests answered so far and serves as the index into statusReplies. It has
  // to go back to 0 along with a new list, or a case would begin partway through its script.
  std::size_t statusAnswered = 0;
  host::HttpResponse cancelReply;

  void SetUp() override {
    // A sale an earlier test left waiting on an open box ends first (closing
    // the box lets it run on): only then is this test's page loaded.
    loadFreshPage("http://h/?shop=abc");
    closeModal();
    nativehost::runUntilIdle();
    loadFreshPage("http://h/?shop=abc", Session{"token-1", "amina", "Cashier", ""});
    registerDialogActions();
    registerCheckoutActions();
    registerMpesaActions();
    // This serial differs from the SRV-000007 in the status reply below, so a recorded sale shows
    // whether its serial came from /api/checkout or from the M-Pesa answer.
    server.replies["/api/checkout"] = {200, R"({"ok":true,"serial_no":"SRV-000001"})"};
    // The slash and the plus sign in the identifier are there to show that it is percent-encoded
    // in the status URL.
    pushReply = {200, R"({"ok":true,"checkoutRequestId":"ws_CO/7+1"})"};
    statusReplies = {{200, R"({"status":"completed","mpesa_receipt":"QHX7ABC123","serial_no":"SRV-000007"})"}};
    statusAnswered = 0;
    install(10);
    // The second product has no cost and is VAT exempt, so the cart mixes a taxed and an untaxed
    // line.
    DB()["products"] = json::array({{{"id", 1}, {"name", "Sugar 1kg"}, {"price", 100}, {"cost", 70}, {"stock", 5}},
                                    {{"id", 2}, {"name", "Maize flour"}, {"price", 50}, {"stock", 4},
                                     {"vatCategory", "exempt"}}});
    DB()["settings"]["taxRate"] = 16;
    DB()["settings"]["nextInvoice"] = 1001;
    DB()["settings"]["paymentDestinations"] = {
        {"till", {{"enabled", true}, {"label", "Duka Till"}, {"number", "123456"}}},
        {"pochi", {{"enabled", true}, {"label", ""}, {"number", "0799000111"}}},
        {"defaultType", "till"}};
    cart() = {{1, 2}, {2, 1}};
    // The lines are 2 x 100 and 1 x 50. Less 10% they are 180 and 45, and 16% VAT on the 180 alone
    // adds 28.8, which gives 253.8. M-Pesa is then asked for 254.
    cartDiscountPct() = 10;  // total 253.8
    renderPOS();
    host::setInputValue("payMethod", "M-Pesa");
    host::setInputValue("mpesaDestination", "till");
    // The spaces around the number are deliberate: the prompt must carry it trimmed.
    host::setInputValue("mpesaPhone", " 0712345678 ");
  }
  void TearDown() override {
    // A prompt left undecided is declined, so no sale outlives its test.
    statusReplies = {{200, R"({"status":"failed"})"}};
    closeModal();
    // Long enough for a waiting sale to reach its next round and read the failed reply. That works
    // without resetting statusAnswered, because the index is held to the last entry of the list,
    // here the single one.
    nativehost::advance(100000);
    session() = Session{};
    cart().clear();
    cartDiscountPct() = 0;
  }
  // May be called again in the middle of a test to change the latency; the scripted replies stay
  // as they are.
  void install(int latencyMs) {
    nativehost::setHttpHandler(
        [this](const host::HttpRequest& request) -> host::HttpResponse {
          // The status request carries its identifier in the query string, so the query is cut off
          // before the paths are compared.
          std::string path = request.url.substr(0, request.url.find('?'));
          if (path == "/api/mpesa/stkpush") return pushReply;
          if (path == "/api/mpesa/status")
            return statusReplies[std::min(statusAnswered++, statusReplies.size() - 1)];
          if (path == "/api/mpesa/cancel") return cancelReply;
          return server.answer(request);
        },
        latencyMs);
  }
  // Runs the work that is ready but does not wait out the latency: after act("checkout") the
  // prompt has been sent and is still unanswered. Replies and the 3 s waits need
  // nativehost::advance.
  void act(const std::string& name) {
    dispatchAction("click", name, "{}", "{}");
    nativehost::runUntilIdle();
  }
  // Compares the whole path without its query, so /api/mpesa/refunds does not also count
  // /api/mpesa/refunds/refunded. The tests that loop over cases expect counts per case, which
  // relies on SetUp starting the request list anew.
  std::vector<host::HttpRequest> sent(const std::string& path) {
    std::vector<host::HttpRequest> found;
    for (const auto& request : nativehost::sentRequests())
      if (request.url.substr(0, request.url.find('?')) == path) found.push_back(request);
    return found;
  }
  std::string status() { return nativehost::html("mpesaStatus"); }
  std::string statusClass() { return nativehost::attribute("mpesaStatus", "class"); }
  // Checkout as last drawn into the cart panel: the native document keeps
  // attributes set on an element apart from the markup of its container.
  // Nothing when the panel was not drawn since forgetPanel.
  std::optional<bool> checkoutDrawnDisabled() {
    std::string markup = nativehost::html("posCart");
    auto at = markup.find(R"(id="checkoutBtn")");
    if (at == std::string::npos) return std::nullopt;
    auto start = markup.rfind('<', at);
    return contains(markup.substr(start, markup.find('>', at) - start), "disabled");
  }
  // Emptying the panel first makes a later true or false from checkoutDrawnDisabled proof that the
  // panel was drawn again since.
  void forgetPanel() { host::setHtml("posCart", ""); }
  // No sale left in flight: a new one may start (and is ended at once).
  bool tillFree() {
    Result<SaleFacts> next = startSale("Cash");
    if (!next) return false;
    finishSale(*next, false);
    return true;
  }
};

// The order is till, paybill, pochi, however the settings store them. A caption is the label and
// the number, and a blank label is replaced by the type in capitals, as in "PAYBILL · 400200".
TEST(MpesaDestinations, OfferedInOrderWithCaptionsElseTheConfiguredAccount) {
  struct Case {
    const char* name;
    json destinations;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::vector<std::pair<std::string, std::string>> configured = {{"configured", "Configured Daraja account"}};
  for (const auto& c : {
           // A null here means the setting is left out altogether, see the check in the loop. The
           // next row stores a plain string where an object belongs, and both fall back to the
           // configured account.
           Case{"none set", nullptr, configured},
           Case{"malformed", "till", configured},
           Case{"enabled without a number, or a number not enabled",
                {{"till", {{"enabled", true}, {"label", "Till"}, {"number", "  "}}},
                 {"paybill", {{"enabled", false}, {"label", "Paybill"}, {"number", "400200"}}}},
                configured},
           Case{"all three, stored in another order, one without a label",
                {{"pochi", {{"enabled", true}, {"label", "Mama Pochi"}, {"number", "0799000111"}}},
                 {"paybill", {{"enabled", true}, {"label", ""}, {"number", "400200"}}},
                 {"till", {{"enabled", true}, {"label", "Duka Till"}, {"number", "123456"}}}},
                {{"till", "Duka Till · 123456"}, {"paybill", "PAYBILL · 400200"}, {"pochi", "Mama Pochi · 0799000111"}}},
       }) {
    SCOPED_TRACE(c.name);
    json settings = json::object();
    if (!c.destinations.is_null()) settings["paymentDestinations"] = c.destinations;
    EXPECT_EQ(mpesaDestinations(settings), c.expected);
  }
}

TEST(MpesaDestinations, FieldsPreselectTheDefaultAndCarryTheHintAndStatusLine) {
  json settings = {{"paymentDestinations",
                    {{"till", {{"enabled", true}, {"label", "Till"}, {"number", "1"}}},
                     {"paybill", {{"enabled", true}, {"label", "Paybill"}, {"number", "2"}}},
                     {"defaultType", "paybill"}}}};
  // 199.2 is not a whole amount, so the number field has to show both the rounded charge of 200
  // and the exact total.
  std::string markup = mpesaDestinationField(settings).str() + mpesaNumberField(199.2, settings).str();
  EXPECT_TRUE(contains(markup, R"(<option value="paybill" selected)"));
  EXPECT_FALSE(contains(markup, R"(<option value="till" selected)"));
  EXPECT_TRUE(contains(markup, "M-Pesa destination"));
  EXPECT_TRUE(contains(markup, "server-side Daraja configuration"));
  EXPECT_TRUE(contains(markup, R"(type="tel")"));
  EXPECT_TRUE(contains(markup, "07XXXXXXXX or 2547XXXXXXXX"));
  EXPECT_TRUE(contains(markup, R"(id="mpesaStatus")"));
  EXPECT_TRUE(contains(markup, "it will ask the customer for KSh 200 (the total is KSh 199.2)"));
}

TEST(MpesaChargeNote, SaysTheWholeShillingsBeforeThePrompt) {
  json settings = json::object();
  EXPECT_EQ(mpesaChargeNote(199.2, settings),
            "M-Pesa takes whole shillings: it will ask the customer for KSh 200 (the total is KSh 199.2).");
  // A total that is already whole gets the short sentence, since there is no difference to
  // explain. A total of 0 gets no note.
  EXPECT_EQ(mpesaChargeNote(200, settings), "M-Pesa will ask the customer for KSh 200.");
  EXPECT_EQ(mpesaChargeNote(0, settings), "");
}

// Completed and failed need both a 200 reply and the matching status in the body. Anything else
// leaves the payment open with a blank message, because treating an unclear answer as an ending
// would either record an unpaid sale or drop a paid one.
TEST(MpesaPollOutcome, OnlyADecidedAnswerEndsTheWait) {
  struct Case {
    const char* name;
    ApiReply reply;
    MpesaDecision decision;
    const char* message;
    const char* serialNo = "";
  };
  for (const auto& c : {
           Case{"completed", {200, {{"status", "completed"}, {"mpesa_receipt", "QHX7"}, {"serial_no", "SRV-000007"}}},
                MpesaDecision::Completed, "Payment confirmed (QHX7)", "SRV-000007"},
           Case{"completed without a receipt", {200, {{"status", "completed"}}}, MpesaDecision::Completed,
                "Payment confirmed ()"},
           Case{"failed", {200, {{"status", "failed"}, {"result_desc", "Request cancelled by user"}}},
                MpesaDecision::Failed, "Payment failed: Request cancelled by user"},
           Case{"failed without a reason", {200, {{"status", "failed"}, {"result_desc", ""}}}, MpesaDecision::Failed,
                "Payment failed: declined or cancelled"},
           Case{"pending", {200, {{"status", "pending"}}}, MpesaDecision::Undecided, ""},
           Case{"error status, whatever the body says", {500, {{"status", "completed"}}}, MpesaDecision::Undecided,
                ""},
           Case{"not answered", {0, json::object()}, MpesaDecision::Undecided, ""},
       }) {
    SCOPED_TRACE(c.name);
    MpesaPoll poll = mpesaPollOutcome(c.reply);
    EXPECT_EQ(poll.decision, c.decision);
    EXPECT_EQ(poll.message, c.message);
    EXPECT_EQ(poll.serialNo, c.serialNo);
  }
}

TEST_F(MpesaTest, CompletedOnTheFirstRoundRecordsTheSaleFixedAtCheckout) {
  act("checkout");

  ASSERT_EQ(sent("/api/mpesa/stkpush").size(), 1u);
  json body = parseJson(sent("/api/mpesa/stkpush")[0].body);
  EXPECT_EQ(body["shop"], "abc");
  EXPECT_EQ(body["phone"], "0712345678");
  // Three figures are kept apart: amount and invoice_total hold the exact 253.8, while
  // amount_charged holds the 254 the customer is asked for.
  EXPECT_EQ(body["amount"], body["invoice_total"]);  // the total, not 254
  EXPECT_EQ(body["amount"].get<double>(), 253.8);
  EXPECT_EQ(body["amount_charged"], 254);
  EXPECT_EQ(body["cart"], body["lines"]);
  EXPECT_EQ(body["cart"].size(), 2u);
  EXPECT_EQ(body["destination_type"], "till");
  EXPECT_EQ(body["pay_method"], "M-Pesa");
  EXPECT_EQ(body["cashier"], "amina");
  EXPECT_EQ(body["invoice"], 1001);
  EXPECT_FALSE(text(body, "idempotency_key").empty());
  // Checkout is disabled before the prompt has been answered, so a second press cannot start
  // during the request itself.
  EXPECT_EQ(nativehost::attribute("checkoutBtn", "disabled"), "disabled");
  EXPECT_EQ(status(), "Sending payment prompt...");
  // The install latency is 10 ms, so this is the moment the prompt's answer arrives and the 3 s
  // wait begins.
  nativehost::advance(10);
  EXPECT_EQ(status(), "Waiting for customer to enter M-Pesa PIN...");
  EXPECT_TRUE(contains(statusClass(), "muted"));

  cart() = {{2, 3}};  // changed during the wait: the sale keeps what Checkout fixed
  renderPOS();
  EXPECT_EQ(status(), "Waiting for customer to enter M-Pesa PIN...") << "the redraw keeps the status line";
  // The prompt was answered at 10 ms, which puts the first question at 3010 ms. This step stops at
  // 3009 ms; the next one goes 1 ms further to send it and 10 ms more to receive its answer.
  nativehost::advance(2999);  // 3 s after the prompt went
  EXPECT_TRUE(sent("/api/mpesa/status").empty());
  nativehost::advance(1 + 10);
  ASSERT_EQ(sent("/api/mpesa/status").size(), 1u);
  host::HttpRequest asked = sent("/api/mpesa/status")[0];
  // "/" becomes %2F and "+" becomes %2B. A bare plus sign in a query is commonly read as a space,
  // which would ask about another identifier.
  EXPECT_EQ(asked.url, "/api/mpesa/status?checkoutRequestId=ws_CO%2F7%2B1");
  EXPECT_TRUE(asked.noCache);
  nativehost::advance(1000);  // the saves

  const json& sales = DB()["sales"];
  // One row per cart line, both under the same invoice. The first still has quantity 2 from the
  // cart at Checkout, although the cart now holds something else.
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0]["invoice"], 1001);
  // The virtual clock stood at this instant when Checkout was pressed; the confirmation came about
  // three seconds later. The receipt below prints the same moment as 03:00, the shop's time being
  // three hours ahead of UTC.
  EXPECT_EQ(sales[0]["date"], "2027-01-01T00:00:00.000Z");
  EXPECT_EQ(sales[0]["qty"], 2);
  EXPECT_EQ(sales[0]["pay"], "M-Pesa");
  EXPECT_EQ(sales[0]["paymentDestination"], "till");
  EXPECT_EQ(sales[0]["syncStatus"], "synced");
  EXPECT_EQ(sales[0]["serialNo"], "SRV-000007") << "the serial the server filed the sale under";
  // The sale counts the exact total as tendered and gives no change: the 0.2 between 253.8 and 254
  // is not owed back to the customer.
  EXPECT_EQ(num(sales[0], "amountTendered"), 253.8);
  EXPECT_EQ(num(sales[0], "amountCharged"), 254);
  EXPECT_EQ(num(sales[0], "changeDue"), 0);
  // The account is debited with what M-Pesa really received, 254, and not with the 253.8 of the
  // invoice.
  EXPECT_EQ(DB()["journal"][0]["lines"][0], json({{"account", "1010"}, {"debit", 254.0}, {"credit", 0}}));
  EXPECT_EQ(DB()["settings"]["nextInvoice"], 1002);
  EXPECT_TRUE(sent("/api/checkout").empty());  // the server holds the sale from the prompt
  std::string receipt = nativehost::html("modalRoot");
  EXPECT_TRUE(contains(receipt, "Serial No</span><span>SRV-000007"));
  EXPECT_TRUE(contains(receipt, "Invoice</span><span>#1001"));
  EXPECT_TRUE(contains(receipt, "Date</span><span>2027-01-01 03:00"));
  EXPECT_TRUE(contains(receipt, "Cashier</span><span>amina"));
  EXPECT_TRUE(contains(receipt, "M-Pesa confirmation code QHX7ABC123"));
  EXPECT_EQ(sales[0]["mpesaReceipt"], "QHX7ABC123");
  EXPECT_TRUE(tillFree());
}

TEST_F(MpesaTest, UnpaidEndingsRecordNothingAndFreeTheTill) {
  struct Case {
    const char* name;
    std::vector<host::HttpResponse> replies;
    std::size_t rounds;
    const char* message;
    int nextInvoice;  // a declined prompt gives its number back; an undecided one may still be paid
  };
  for (const auto& c : {
           Case{"failed with a reason", {{200, R"({"status":"failed","result_desc":"Insufficient funds"})"}}, 1,
                "Payment failed: Insufficient funds", 1001},
           Case{"errors and unreadable answers each use up a round",
                {{500, R"({"status":"completed"})"}, {}, {200, "<html>busy</html>"}, {200, R"({"status":"failed"})"}},
                4, "Payment failed: declined or cancelled", 1001},
       }) {
    SCOPED_TRACE(c.name);
    // The framework ran SetUp once for the whole test. Each further case needs a new page, cart
    // and invoice counter, so it is called again here, before the case's own replies are put in
    // place.
    SetUp();
    statusReplies = c.replies;
    act("checkout");
    forgetPanel();
    // Twenty rounds of 3 s plus 10 ms latency make 60.2 s, and one more second leaves room for the
    // work after the last answer.
    nativehost::advance(20 * 3010 + 1000);
    EXPECT_EQ(status(), c.message);
    EXPECT_TRUE(contains(statusClass(), "error"));
    // Two more minutes would show a polling loop that went on after the failure.
    nativehost::advance(120000);
    EXPECT_EQ(sent("/api/mpesa/status").size(), c.rounds);  // and none after the end
    EXPECT_TRUE(DB()["sales"].empty());
    EXPECT_EQ(DB()["settings"]["nextInvoice"], c.nextInvoice);
    EXPECT_EQ(checkoutDrawnDisabled(), false);  // drawn anew, enabled
    // Drawing the panel again must not reset the cashier's choice of payment method.
    EXPECT_EQ(host::inputValue("payMethod"), "M-Pesa");
    EXPECT_TRUE(tillFree());
  }
}

TEST_F(MpesaTest, ASlowServerStretchesTheWaitWithoutOverlappingRounds) {
  statusReplies = {{200, R"({"status":"pending"})"}};
  // With 5 s latency a round takes 8 s: 3 s of waiting and 5 s for the answer. The questions go at
  // 8 s, 16 s and so on, since the wait starts when an answer arrives and not when the question
  // was sent.
  install(5000);
  act("checkout");  // the prompt is answered at 5 s, so the first question goes at 8 s
  nativehost::advance(7999);
  EXPECT_TRUE(sent("/api/mpesa/status").empty());
  nativehost::advance(1);
  EXPECT_EQ(sent("/api/mpesa/status").size(), 1u);
  nativehost::advance(7999);  // answered at 13 s, the next question 3 s after that
  EXPECT_EQ(sent("/api/mpesa/status").size(), 1u);
  nativehost::advance(1);
  EXPECT_EQ(sent("/api/mpesa/status").size(), 2u);
  // The clock stands at 16 s here. The twentieth question goes at 8 + 19 x 8 = 160 s and is
  // answered at 165 s, well before this step ends at 176 s. The count then stays at 20 while the
  // till waits for the cashier.
  nativehost::advance(20 * 8000);
  EXPECT_EQ(sent("/api/mpesa/status").size(), 20u);
  EXPECT_EQ(status(), kTimedOut);
}

TEST_F(MpesaTest, RefusedOrUnsentPromptIsShownAndAskedAboutNever) {
  struct Case {
    const char* name;
    host::HttpResponse reply;
    const char* message;
  };
  for (const auto& c : {
           Case{"refused with a reason", {502, R"({"error":"M-Pesa refused the request: Invalid shortcode"})"},
                "M-Pesa refused the request: Invalid shortcode"},
           Case{"refused without one", {500, "{}"}, "Could not send M-Pesa prompt."},
           Case{"a success status without ok", {200, R"({"ok":false,"checkoutRequestId":"ws_1"})"},
                "Could not send M-Pesa prompt."},
           Case{"no prompt identifier", {200, R"({"ok":true})"}, "Could not send M-Pesa prompt."},
           Case{"network failure", {}, "Network error sending M-Pesa prompt."},
       }) {
    SCOPED_TRACE(c.name);
    SetUp();
    pushReply = c.reply;
    act("checkout");
    forgetPanel();
    nativehost::advance(100000);
    EXPECT_EQ(status(), c.message);
    EXPECT_TRUE(contains(statusClass(), "error"));
    EXPECT_TRUE(sent("/api/mpesa/status").empty());
    EXPECT_TRUE(DB()["sales"].empty());
    // No prompt was accepted, so the invoice number is still free for the next sale.
    EXPECT_EQ(DB()["settings"]["nextInvoice"], 1001);
    EXPECT_EQ(checkoutDrawnDisabled(), false);  // drawn anew, enabled
    EXPECT_TRUE(tillFree());
  }
}

TEST_F(MpesaTest, PochiConfirmedByTheCashierGoesThroughCheckoutDeclinedRecordsNothing) {
  host::setInputValue("mpesaDestination", "pochi");
  act("checkout");
  EXPECT_TRUE(contains(nativehost::html("modalRoot"),
                       "Confirm that the customer has paid KSh 254 to Pochi la Biashara (0799000111)."));
  // Declining the question ends the sale before anything was sent, so the number 1001 is there for
  // the second attempt.
  act("box-cancel");
  nativehost::advance(10000);
  EXPECT_TRUE(nativehost::sentRequests().empty());
  EXPECT_EQ(DB()["settings"]["nextInvoice"], 1001);
  EXPECT_TRUE(tillFree());

  act("checkout");
  // From here the sale takes the ordinary checkout request instead of a prompt, so its serial is
  // SRV-000001. The request still says 254 was charged while the amount tendered equals the
  // invoice total.
  act("box-ok");
  nativehost::advance(10000);
  EXPECT_TRUE(sent("/api/mpesa/stkpush").empty());
  ASSERT_EQ(sent("/api/checkout").size(), 1u);
  json payload = parseJson(sent("/api/checkout")[0].body);
  EXPECT_EQ(payload["pay_method"], "M-Pesa");
  EXPECT_EQ(payload["payment_destination"], "pochi");
  EXPECT_EQ(payload["amount_charged"], 254);
  EXPECT_EQ(payload["amount_tendered"], payload["invoice_total"]);
  EXPECT_EQ(payload["change_due"], 0);
  ASSERT_EQ(DB()["sales"].size(), 2u);
  EXPECT_EQ(DB()["sales"][0]["paymentDestination"], "pochi");
  EXPECT_EQ(DB()["sales"][0]["serialNo"], "SRV-000001");
  EXPECT_EQ(DB()["sales"][0]["syncStatus"], "manual") << "confirmed by the cashier, not by M-Pesa";
  EXPECT_EQ(DB()["settings"]["nextInvoice"], 1002);
}

TEST_F(MpesaTest, StoppedBeforeTheSaleStartsUsingNoNumber) {
  struct Case {
    const char* name;
    const char* destination;
    const char* phone;
    bool pochiNumber;
    const char* message;
  };
  for (const auto& c : {
           // A phone number of spaces is refused like an empty one, and the check applies to Pochi
           // as well, although no prompt is sent there.
           Case{"no phone number", "till", "   ", true, "Enter the customer's M-Pesa phone number."},
           Case{"no phone number, Pochi too", "pochi", "", true, "Enter the customer's M-Pesa phone number."},
           Case{"Pochi without its number", "pochi", "0712345678", false,
                "Configure the shop Pochi la Biashara number in Settings first."},
       }) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Must come after SetUp, which puts the number back for each case.
    if (!c.pochiNumber) DB()["settings"]["paymentDestinations"]["pochi"]["number"] = "";
    host::setInputValue("mpesaDestination", c.destination);
    host::setInputValue("mpesaPhone", c.phone);
    act("checkout");
    EXPECT_TRUE(contains(nativehost::html("modalRoot"), c.message));
    act("box-ok");
    // These checks run before a sale is started, so there is no request, no used number and no
    // sale left to finish.
    EXPECT_TRUE(nativehost::sentRequests().empty());
    EXPECT_EQ(DB()["settings"]["nextInvoice"], 1001);
    EXPECT_TRUE(tillFree());
  }
}

TEST_F(MpesaTest, WhileAPromptIsFollowedTheTillTakesNoOtherSale) {
  statusReplies = {{200, R"({"status":"pending"})"}};
  act("checkout");
  // The redraw builds the button anew, so its disabled state has to come from the sale in flight
  // and not from the attribute set when Checkout was pressed.
  renderPOS();  // a redraw during the wait
  EXPECT_EQ(checkoutDrawnDisabled(), true);

  // The action is dispatched directly, past the disabled button, so the refusal has to come from
  // the checkout code. Cash and M-Pesa are both tried because they share the one sale in flight.
  host::setInputValue("payMethod", "Cash");
  act("checkout");
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Another sale is still being completed"));
  act("box-ok");
  host::setInputValue("payMethod", "M-Pesa");
  act("checkout");
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Another sale is still being completed"));
  act("box-ok");
  EXPECT_EQ(sent("/api/mpesa/stkpush").size(), 1u);

  // No time has passed since the prompt was sent, so no status question has gone out yet and the
  // first one already reads this reply.
  statusReplies = {{200, R"({"status":"completed","mpesa_receipt":"QHX7"})"}};
  nativehost::advance(5000);
  EXPECT_EQ(DB()["sales"][0]["invoice"], 1001);
  Result<SaleFacts> next = startSale("Cash");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->invoice, 1002);
  // Ends the sale the test started itself, so that none is left open for the next test.
  finishSale(*next, false);
}

TEST_F(MpesaTest, AnUndecidedPromptHoldsTheSaleUntilTheServerDecidesOrTheCashierCancels) {
  const char* question = "No confirmation of the M-Pesa payment yet";
  struct Case {
    const char* name;
    std::vector<host::HttpResponse> cancelReplies;  // one per press of "Cancel the prompt"
    const char* message;
    bool sold;
    int nextInvoice;
  };
  for (const auto& c : {
           Case{"cancelled", {{200, R"({"status":"cancelled"})"}},
                "M-Pesa prompt cancelled. A payment that still arrives is refunded.", false, 1001},
           Case{"paid meanwhile: the sale, once", {{200, R"({"status":"completed","mpesa_receipt":"QHX9"})"}},
                "Payment confirmed (QHX9)", true, 1002},
           Case{"the server unreachable at first", {{}, {200, R"({"status":"failed","result_desc":"Timed out"})"}},
                "Payment failed: Timed out", false, 1001},
       }) {
    SCOPED_TRACE(c.name);
    SetUp();
    statusReplies = {{200, R"({"status":"pending"})"}};
    act("checkout");
    nativehost::advance(20 * 3010 + 1000);
    EXPECT_EQ(status(), kTimedOut);
    EXPECT_TRUE(contains(nativehost::html("modalRoot"), question));
    // Twenty undecided rounds bring up a question; they do not end the sale. Freeing the till here
    // could leave a payment that arrives late without its sale.
    EXPECT_FALSE(tillFree()) << "the cart stays bound: the customer may still pay";

    // Keeping on waiting starts a full new set of rounds, which brings the number of status
    // requests from 20 to 40.
    act("box-cancel");  // "Keep waiting": twenty more rounds, then the question again
    nativehost::advance(20 * 3010 + 1000);
    EXPECT_EQ(sent("/api/mpesa/status").size(), 40u);
    EXPECT_TRUE(contains(nativehost::html("modalRoot"), question));

    // Sets the reply before each press, since the handler returns whatever cancelReply holds at
    // that moment.
    for (std::size_t press = 0; press < c.cancelReplies.size(); ++press) {
      cancelReply = c.cancelReplies[press];
      act("box-ok");  // "Cancel the prompt"
      nativehost::advance(1000);
    }
    ASSERT_EQ(sent("/api/mpesa/cancel").size(), c.cancelReplies.size());
    EXPECT_EQ(parseJson(sent("/api/mpesa/cancel")[0].body), json({{"checkoutRequestId", "ws_CO/7+1"}}));
    EXPECT_EQ(status(), c.message);
    // Two rows are one sale of two cart lines; recording it twice would give four.
    EXPECT_EQ(DB()["sales"].size(), c.sold ? 2u : 0u);
    EXPECT_EQ(DB()["settings"]["nextInvoice"], c.nextInvoice);
    // Still 40: the reply to the cancel request settles the sale by itself, whether it says
    // cancelled, completed or failed, and no further status round follows.
    EXPECT_EQ(sent("/api/mpesa/status").size(), 40u);
    EXPECT_TRUE(tillFree());
  }
}

TEST_F(MpesaTest, AnAdminSeesLatePaymentsToRefundAndMarksThemRefunded) {
  // The first payment came at 21:30 UTC on 1 January, which is 00:30 on the 2nd at the shop, so
  // the card must change the date as well as the hour. The second is already refunded and must be
  // left out.
  const char* twoRefunds = R"({"refunds":[
      {"checkoutRequestId":"ws_9","status":"refund_due","amount":285,"phone":"254712345678",
       "mpesa_receipt":"QWE123RTY9","paid_at":"2027-01-01T21:30:00.000Z","cashier":"amina"},
      {"checkoutRequestId":"ws_8","status":"refunded","amount":100,"phone":"254700000001"}]})";
  server.replies["/api/mpesa/refunds"] = {200, twoRefunds};
  server.replies["/api/mpesa/refunds/refunded"] = {200, R"({"ok":true})"};
  renderPOS();
  nativehost::advance(100);
  EXPECT_TRUE(sent("/api/mpesa/refunds").empty()) << "a cashier is not shown the refunds";

  // The role is looked at when the view is drawn, so the same page starts asking for refunds after
  // the next renderPOS.
  session().role = "Admin";
  renderPOS();
  nativehost::advance(100);
  std::string card = nativehost::html("posRefunds");
  EXPECT_TRUE(contains(card, "M-Pesa payments to refund"));
  EXPECT_TRUE(contains(card, "KSh 285</strong><span> to 254712345678 · receipt QWE123RTY9 · paid 2027-01-02 00:30"))
      << "at the shop's time: " << card;
  EXPECT_FALSE(contains(card, "254700000001")) << "one already refunded is not listed";

  // The amount arrives as finished text and appears unchanged in the question, while the id is the
  // one value sent to the server.
  dispatchAction("click", "mpesa-refunded", R"({"id":"ws_9","amount":"KSh 285","phone":"254712345678"})", "{}");
  nativehost::runUntilIdle();
  EXPECT_TRUE(contains(nativehost::html("modalRoot"), "Mark KSh 285 to 254712345678 as refunded?"));
  // The server's list is emptied before the cashier confirms, so the card can become blank only by
  // being fetched again after the refund was marked.
  server.replies["/api/mpesa/refunds"] = {200, R"({"refunds":[]})"};
  act("box-ok");
  nativehost::advance(100);
  ASSERT_EQ(sent("/api/mpesa/refunds/refunded").size(), 1u);
  EXPECT_EQ(parseJson(sent("/api/mpesa/refunds/refunded")[0].body), json({{"checkoutRequestId", "ws_9"}}));
  EXPECT_EQ(nativehost::html("posRefunds"), "") << "drawn anew from the server's list";
}

}  // namespace

