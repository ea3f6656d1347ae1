// tests/hospitality/order_locations_view_test.cpp: the Admin's scan-to-order
// card in Settings on the native host against the fake shop server: a save
// sends the dropped locations before the added ones with the destinations,
// keeps a renamed-in-case location's token, refuses an empty list; the
// tiles' QR codes, "Copy link" and "Print QR" carry the public link.
#include <set>

#include <gtest/gtest.h>

#include "admin/settings_view.h"
#include "core/actions.h"
#include "core/dialogs.h"
#include "core/shop_state.h"
#include "hospitality/order_locations_view.h"
#include "platform/native/native_host.h"
#include "tests/core/fake_shop_server.h"
#include "tests/core/text_checks.h"

namespace {

// Drives the Admin's card for order locations from the submitted form to the fake server and back
// to the drawn page. SetUp loads a fresh page, installs the server and a script loader, and
// registers the actions that the tests dispatch by name. save submits the form and runs it to its
// end; the tests then look at the stored locations, the changes the server received, the dialog's
// message and the QR codes drawn. The dialog and session outlive a test, so TearDown clears both.
struct OrderLocationsCard : ::testing::Test {
  FakeShopServer server;
  bool qrLoads = true;

  void SetUp() override {
    loadFreshPage("http://192.168.1.5:8080/?shop=duka#settings", Session{"token-1", "amina", "Admin", ""});
    server.install();
    // qrLoads is read when a script is asked for, not here, so a test can switch it off after
    // SetUp. The loader points at this fixture and must not be called once the fixture is gone.
    nativehost::setScriptLoader([this](const std::string& name) { return name == "qrcode" && qrLoads; });
    closeModal();
    registerDialogActions();
    registerSettingsActions();
    registerOrderLocationActions();
    DB()["settings"]["shopName"] = "Mama Oliech";
  }
  void TearDown() override {
    closeModal();
    session() = Session{};
  }
  void save(const std::string& lines, json form = json::object()) {
    form["locations"] = lines;
    // Closing the dialog and clearing the batches first means that whatever modal and sent report
    // afterwards belongs to this save and not to an earlier one.
    closeModal();
    server.syncBatches.clear();
    dispatchAction("submit", "order-settings-save", "{}", form.dump());
    nativehost::runUntilIdle();
  }
  std::string modal() { return modalOpen() ? nativehost::html("modalRoot") : ""; }
  const json& locations() { return DB()["orderLocations"]; }
  // "collection op" of every change sent, in order.
  std::vector<std::string> sent() {
    // A change without a name in its body still gets the separating space, so a delete reads
    // "orderLocations delete " and the settings change "settings put ", both with a trailing
    // space.
    std::vector<std::string> changes;
    for (const json& batch : server.syncBatches)
      for (const json& change : batch["changes"])
        changes.push_back(text(change, "collection") + " " + text(change, "op") + " " +
                          text(field(change, "body"), "name"));
    return changes;
  }
};

TEST_F(OrderLocationsCard, SavesLocationsWithDestinationsAndDrawsTheirQrCodes) {
  save("Counter\r\nTable 01\n\n", {{"tillEnabled", "on"}, {"tillNumber", " 123456 "}, {"defaultType", "till"}});
  EXPECT_TRUE(contains(modal(), "QR order locations and payment destinations saved."));
  ASSERT_EQ(locations().size(), 2u);
  EXPECT_EQ(locations()[1]["type"], "TABLE");
  EXPECT_EQ(sent(), (std::vector<std::string>{"orderLocations add Counter", "orderLocations add Table 01",
                                              "settings put "}));
  EXPECT_EQ(DB()["settings"]["paymentDestinations"]["till"]["number"], "123456");

  std::string token = text(locations()[1], "token");
  std::string link = "http://192.168.1.5:8080/?shop=duka&order=1&loc=" + token;
  // With two locations drawn in order, the last code belongs to the second one, "Table 01".
  EXPECT_EQ(nativehost::qrCodesDrawn().back(), link);
  EXPECT_TRUE(contains(nativehost::html("view-settings"), "Table 01"));
  EXPECT_TRUE(contains(nativehost::html("orderQr-" + text(locations()[1], "id")), "<img"));
}

TEST_F(OrderLocationsCard, ALaterSaveKeepsNamedLocationsAndDropsTheRestFirst) {
  save("table 3\nTable 03\nBar");
  // A copy, because locations() refers to the live state that the next save changes.
  json before = locations();
  // Three locations become two. With the deletes sent first, the server holds three, then one,
  // then two; adding first would take it to four on the way.
  save("TABLE 3\nPatio");
  ASSERT_EQ(locations().size(), 2u);
  EXPECT_EQ(locations()[0], before[0]) << "same id and token: the printed QR code still works";
  // The destinations did not change, so no settings change goes with them.
  EXPECT_EQ(sent(), (std::vector<std::string>{"orderLocations delete ", "orderLocations delete ",
                                              "orderLocations add Patio"}));
}

TEST_F(OrderLocationsCard, AnEmptyListIsRefusedAndTheLocationsStay) {
  save("Counter");
  save(" \n \r\n");
  EXPECT_TRUE(contains(modal(), "Enter at least one shop or table location."));
  // save emptied the list beforehand, so an empty list here shows that the refusal came before
  // anything was sent.
  EXPECT_TRUE(server.syncBatches.empty());
  EXPECT_EQ(locations().size(), 1u);
}

TEST_F(OrderLocationsCard, ARefusedSaveIsNeverShownAsSaved) {
  server.refusals["orderLocations"] = "A shop has at most 50 order locations.";
  save("Counter");
  EXPECT_TRUE(contains(modal(), "A shop has at most 50 order locations."));
  // Looks for the ending of the success message, so an error text and a success text shown
  // together would fail as well.
  EXPECT_FALSE(contains(modal(), "saved."));
}

TEST_F(OrderLocationsCard, CopyAndPrintCarryThePublicLink) {
  save("Table 01");
  std::string id = text(locations()[0], "id");
  std::string link = "http://192.168.1.5:8080/?shop=duka&order=1&loc=" + text(locations()[0], "token");
  closeModal();
  // The click carries just the location's id; the token in the copied link has to come from the
  // stored record.
  dispatchAction("click", "order-location-copy", json{{"location", id}}.dump(), "{}");
  nativehost::runUntilIdle();
  EXPECT_EQ(nativehost::clipboard(), link);
  EXPECT_TRUE(contains(modal(), "QR order link copied."));

  closeModal();
  dispatchAction("click", "order-location-print", json{{"location", id}}.dump(), "{}");
  nativehost::runUntilIdle();
  ASSERT_FALSE(nativehost::printedDocuments().empty());
  const std::string& sheet = nativehost::printedDocuments().back();
  EXPECT_TRUE(contains(sheet, "<title>Mama Oliech — Table 01 QR</title>"));
  // The sheet is markup, so the link's "&" is written as "&amp;" there, while the QR code drawn
  // for it holds the plain link.
  EXPECT_TRUE(contains(sheet, "Backup link: http://192.168.1.5:8080/?shop=duka&amp;order=1&amp;loc="));
  EXPECT_TRUE(contains(sheet, "http://192.168.1.5:8080/tavoni-pos-logo-mark.svg"));
  EXPECT_EQ(nativehost::qrCodesDrawn().back(), link);
}

TEST_F(OrderLocationsCard, WithoutTheQrFacilityTilesKeepTheirPlaceholderAndPrintSaysSo) {
  // Set before the save, since saving already draws the tiles and asks for the QR script.
  qrLoads = false;
  save("Table 01");
  std::string id = text(locations()[0], "id");
  EXPECT_EQ(nativehost::html("orderQr-" + id), "");  // drawn only inside the settings markup
  EXPECT_TRUE(contains(nativehost::html("view-settings"), ">QR</div>"));
  closeModal();
  dispatchAction("click", "order-location-print", json{{"location", id}}.dump(), "{}");
  nativehost::runUntilIdle();
  EXPECT_TRUE(contains(modal(), "QR generator could not be loaded. Check your connection and try again."));
  // The failure is reported before printing starts, so no sheet without a code is produced.
  EXPECT_TRUE(nativehost::printedDocuments().empty());
}

}  // namespace
