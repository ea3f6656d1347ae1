// hospitality/order_locations_view.cpp: see order_locations_view.h.
#include "hospitality/order_locations_view.h"

#include "admin/settings_view.h"
#include "core/actions.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/documents_out.h"
#include "core/launch.h"
#include "core/optional_libraries.h"
#include "core/shop_state.h"
#include "core/view_parts.h"
#include "hospitality/order_locations.h"
#include "platform/host.h"
#include "platform/host_codes.h"

namespace {

constexpr const char* kQrDark = "#111a17";
// Sent along with the tiles by orderLocationTiles. The 150px box has the size at which
// renderOrderLocationQrs draws each code, so change the two together.
constexpr const char* kStyle = R"css(
.order-destination { display: grid; grid-template-columns: 1fr; gap: 0.35rem; margin: 0.5rem 0; }
.order-qr-tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(180px, 1fr)); gap: 0.75rem; margin-top: 0.75rem; }
.order-qr-tile { display: grid; gap: 0.4rem; justify-items: center; padding: 0.6rem; border: 1px solid var(--border);
  border-radius: var(--radius); text-align: center; }
.order-qr { width: 150px; height: 150px; display: grid; place-items: center; background: #fff; color: #111a17; }
.order-qr-tile input { width: 100%; font-size: 0.75rem; }
)css";
constexpr const char* kQrLight = "#ffffff";

// orderLocationTiles puts this id on the box and renderOrderLocationQrs looks it up to fill it, so
// both must take it from here.
std::string tileId(const json& location) { return "orderQr-" + text(location, "id"); }
// Shared in the same way by the tile's link field and copyOrderLocationLink, which selects that
// field when the clipboard refuses.
std::string linkFieldId(const json& location) { return "orderLink-" + text(location, "id"); }

// Returns the live list in the shop state, not a copy, so a reference to it or into it must not be
// relied on once records change. The empty list is static because the function returns a
// reference, which has to outlive the call.
const json& storedLocations() {
  static const json none = json::array();
  const json& locations = DB()["orderLocations"];
  return locations.is_array() ? locations : none;
}

// Gives a pointer into the live list, or null when no record has the id, for example after the
// location was dropped while its tile was still on screen. Copy the record before waiting on
// anything if it is needed afterwards.
const json* locationById(const std::string& id) {
  for (const json& location : storedLocations())
    if (text(location, "id") == id) return &location;
  return nullptr;
}

// One payment destination's tick box, label and number. The field names are the type plus
// "Enabled", "Label" and "Number", such as "tillNumber", and paymentDestinationsFromForm reads
// exactly these; a change to one side must be made to the other.
Html destinationFields(const json& destinations, const char* type) {
  const json& destination = field(destinations, type);
  std::string label = defaultDestinationLabel(type);
  Attributes tick = {{"type", "checkbox"}, {"name", std::string(type) + "Enabled"}};
  // Only a stored JSON true ticks the box; a missing member or a value of another kind leaves it
  // clear.
  if (field(destination, "enabled") == true) tick.push_back({"checked", ""});
  std::string shownLabel = text(destination, "label");
  return div({{"class", "order-destination"}},
             {element("label", {}, {input(tick), Html(" Enable " + label)}),
              input({{"name", std::string(type) + "Label"}, {"value", shownLabel.empty() ? label : shownLabel},
                     {"placeholder", "Display label"}, {"aria-label", label + " display label"}}),
              input({{"name", std::string(type) + "Number"}, {"value", text(destination, "number")},
                     {"placeholder", "Business number"}, {"inputmode", "numeric"},
                     {"aria-label", label + " business number"}})});
}

std::string shopNameForPrint() {
  std::string name = text(DB()["settings"], "shopName");
  return name.empty() ? "My Shop" : name;
}

// The public page's folder: the logo travels beside the page.
std::string logoAddress(const std::string& link) {
  // The query is cut off before the last "/" is sought, so only the path decides the folder:
  // "pos/index.html?shop=a" gives "pos/" plus the logo's file name. Without a slash, rfind gives
  // npos, adding 1 wraps to 0, and the logo's bare name is left.
  std::string base = link.substr(0, link.find('?'));
  return base.substr(0, base.rfind('/') + 1) + "tavoni-pos-logo-mark.svg";
}

}  // namespace

// The text box is filled with the stored names, one per line, so that saving the form untouched
// matches every name to its record again and the links survive. The names "locations" and
// "defaultType" are read back by saveOrderAndPaymentSettings and paymentDestinationsFromForm.
Html orderLocationsForm(const json& settings, const json& locations) {
  std::string names;
  if (locations.is_array())
    for (const json& location : locations) names += (names.empty() ? "" : "\n") + text(location, "name");
  const json& destinations = field(settings, "paymentDestinations");
  return element(
      "form", {{"data-action", "order-settings-save"}, {"id", "orderSettingsForm"}},
      {labelledField("Shop/table locations (one per line)",
                     element("textarea", {{"name", "locations"}, {"rows", "4"},
                                          {"placeholder", "Shop counter\nTable 01\nTable 02"}},
                             {names})),
       destinationFields(destinations, "till"), destinationFields(destinations, "paybill"),
       destinationFields(destinations, "pochi"),
       labelledField("Default M-Pesa destination",
                     selectOf({{"name", "defaultType"}},
                              {{"till", "Till"}, {"paybill", "Paybill"}, {"pochi", "Pochi la Biashara"}},
                              text(destinations, "defaultType"))),
       div({}, {button({{"type", "submit"}}, {"Save QR links & payment destinations"})}),
       paragraph({{"class", "muted small"}},
                 {"Till and Paybill can use the existing server-side Daraja STK flow when the configured credentials "
                  "and merchant type match. Pochi is displayed as a payment destination but direct Pochi STK is "
                  "disabled in this foundation."})});
}

// Builds the tiles with the word "QR" in place of each code; renderOrderLocationQrs replaces it
// later, so the tiles must be in the page before that runs. The link comes from `linkOf`, which
// keeps this function free of the host and the shop state.
Html orderLocationTiles(const json& locations, const std::function<std::string(const json&)>& linkOf) {
  std::vector<Html> tiles;
  if (locations.is_array())
    for (const json& location : locations) {
      std::string id = text(location, "id");
      tiles.push_back(div(
          {{"class", "order-qr-tile"}},
          {element("strong", {}, {text(location, "name")}),
           div({{"class", "order-qr"}, {"id", tileId(location)}}, {"QR"}),
           input({{"id", linkFieldId(location)}, {"value", linkOf(location)}, {"readonly", ""},
                  {"aria-label", text(location, "name") + " order link"}}),
           div({{"class", "card-actions"}},
               {button({{"data-action", "order-location-copy"}, {"data-location", id}}, {"Copy link"}),
                button({{"data-action", "order-location-print"}, {"data-location", id}}, {"Print QR"})})}));
    }
  if (tiles.empty()) return muted("Save a location to generate its QR code.");
  // The style sheet is passed as trusted markup because it is a constant of this file; names and
  // links from records go in as ordinary text and attribute values.
  return fragment({element("style", {}, {Html::trusted(kStyle)}), element("div", {{"class", "order-qr-tiles"}}, tiles)});
}

// Fills in the running page, the shop server and the current shop for the four-argument form.
// Tiles, copying and printing should all get their links here, so that they agree for the same
// location.
std::string orderLocationLink(const json& location) {
  return orderLocationLink(host::pageAddress(), host::shopServerAddress(), shopId(), text(location, "token"));
}

// Builds a complete HTML document for printing, with its own style element because the
// application's style sheet is not part of it. The link is also printed as text, for a guest whose
// camera cannot read the code.
std::string orderLocationQrSheet(const std::string& shopName, const json& location, const std::string& link,
                                 const std::string& qrImage, const std::string& logo) {
  std::string locationName = text(location, "name");
  if (locationName.empty()) locationName = "Order point";
  Html head = element(
      "head", {},
      {voidElement("meta", {{"charset", "utf-8"}}), element("title", {}, {shopName + " — " + locationName + " QR"}),
       element("style", {},
               {Html::trusted("body{font-family:sans-serif;margin:0;color:#111a17;background:#fff}"
                              ".sheet{width:560px;margin:20px auto;text-align:center}"
                              ".kicker{letter-spacing:.12em;font-size:12px;font-weight:700}"
                              ".shop{font-size:30px;font-weight:800;margin:8px 0}.place{font-size:20px}"
                              ".backup{font-size:9pt;word-break:break-all}.fine{font-size:11px;color:#555}"
                              "@media print{.backup{font-size:8pt}}")})});
  Html body = element(
      "body", {},
      {div({{"class", "sheet"}},
           {voidElement("img", {{"src", logo}, {"alt", ""}, {"width", "48"}, {"height", "48"}}),
            div({{"class", "kicker"}}, {"TAVONI POS — SCAN TO ORDER"}), div({{"class", "shop"}}, {shopName}),
            div({{"class", "place"}}, {locationName}),
            voidElement("img", {{"src", qrImage}, {"alt", "QR code"}, {"width", "330"}, {"height", "330"}}),
            paragraph({}, {element("strong", {}, {"Scan with your phone camera"})}),
            paragraph({}, {"Choose your items and send the order to the shop."}),
            paragraph({{"class", "backup"}}, {"Backup link: " + link}),
            paragraph({{"class", "fine"}},
                      {"This QR contains an order link only. Never print Worker secrets or payment credentials."})})});
  // The doctype is put in front as plain text, since the element helpers only build the html
  // element.
  return "<!doctype html>" + element("html", {{"lang", "en"}}, {head, body}).str();
}

// Turns the form into record changes and then saves them. With "A" and "B" stored and the lines
// "A" and "C", "B" is removed, "A" is left alone and "C" is added. Reordering the lines changes
// nothing, because kept records are neither removed nor added again. The form is taken by value so
// that it lives as long as the coroutine.
Task<void> saveOrderAndPaymentSettings(json form) {
  auto built = orderLocationsFromLines(orderLocationLines(text(form, "locations")), storedLocations(),
                                       [] { return host::randomHex(16); }, nowIso());
  // The whole list is built before the first change, so a refused name or a missing random source
  // leaves the stored locations and settings as they were.
  if (!built) {
    co_await messageBox(built.error().message);
    co_return;
  }
  // Dropped locations go first: the server counts at most 50 at every step.
  std::vector<std::string> dropped;
  // Identities are gathered first and removed in a second loop, because removing a record changes
  // the very list this loop walks.
  for (const json& location : storedLocations()) {
    bool kept = false;
    for (const json& next : *built) kept = kept || text(next, "id") == text(location, "id");
    if (!kept) dropped.push_back(recordIdentity("orderLocations", location));
  }
  for (const std::string& identity : dropped) removeRecord("orderLocations", identity);
  // A kept record is still stored and is skipped here. The check also covers two lines naming the
  // same stored location, which put its record into the list twice.
  for (const json& location : *built)
    if (!findRecord("orderLocations", recordIdentity("orderLocations", location))) addRecord("orderLocations", location);
  setMember("settings", "paymentDestinations", paymentDestinationsFromForm(form));
  // With the shop server both go in the first save's one batch; on the
  // device alone each collection is kept whole by its own.
  Result<void> savedLocations = co_await save("orderLocations");
  // The settings are saved even if saving the locations failed; both results are looked at only
  // afterwards.
  Result<void> savedSettings = co_await save("settings");
  // The redraw comes before the outcome is reported, so the card shows the current records behind
  // either message.
  renderSettings();
  // If both saves failed, only the message for the locations is shown.
  if (!savedLocations || !savedSettings) {
    co_await messageBox(!savedLocations ? savedLocations.error().message : savedSettings.error().message);
    co_return;
  }
  co_await messageBox("QR order locations and payment destinations saved.");
}

// Fills the boxes drawn by orderLocationTiles. The list is read after the library has loaded, so
// it is the one current at that moment, and nothing in the loop waits.
Task<void> renderOrderLocationQrs() {
  Result<void> loaded = co_await loadOptionalLibrary("qrcode");
  // A failed load is only logged, as the user asked for nothing here; the boxes keep the word "QR"
  // and the link fields still work.
  if (!loaded) {
    host::log(host::LogLevel::Warning, "QR codes not drawn: " + loaded.error().message);
    co_return;
  }
  for (const json& location : storedLocations()) {
    std::string image = host::qrCodeImage(orderLocationLink(location), 150, kQrDark, kQrLight, "M");
    // An empty image means that no code could be made; that tile says so and the loop goes on to
    // the next.
    Html drawn = image.empty() ? Html("QR generator unavailable")
                               : voidElement("img", {{"src", image}, {"alt", "QR code for " + text(location, "name")},
                                                     {"width", "150"}, {"height", "150"}});
    host::setHtml(tileId(location), drawn.str());
  }
}

Task<void> copyOrderLocationLink(std::string locationId) {
  const json* location = locationById(locationId);
  if (!location) co_return;
  std::string link = orderLocationLink(*location);
  // Turns the clipboard's callback into a value the coroutine can wait for. Capturing the link by
  // reference works because it is a local of this coroutine, which stays suspended until `done` is
  // called.
  bool copied = co_await awaitCallback<bool>([&link](std::function<void(bool)> done) { host::copyText(link, done); });
  // Refused (a page over plain http has no clipboard): the link is selected for copying by hand.
  if (!copied) host::focusField(linkFieldId(*location), host::TextSelection::SelectAll);
  co_await messageBox("QR order link copied.");
}

// Prints the sheet for one location. Unlike the drawing of the tiles, which only logs a failed
// load, each failure here is shown, because the user pressed a button and expects paper.
Task<void> printOrderLocationQr(std::string locationId) {
  const json* found = locationById(locationId);
  if (!found) co_return;
  // A copy, because `found` points into the shop state, which may change while the library loads.
  json location = *found;
  Result<void> loaded = co_await loadOptionalLibrary("qrcode");
  if (!loaded) {
    co_await messageBox("QR generator could not be loaded. Check your connection and try again.");
    co_return;
  }
  // Built once and used for the code, the printed backup link and the logo's folder, so the text
  // on the sheet matches what the code opens.
  std::string link = orderLocationLink(location);
  std::string image = host::qrCodeImage(link, 330, kQrDark, kQrLight, "M");
  // The library can load and still give no image; stopping here avoids printing a sheet without a
  // code.
  if (image.empty()) {
    co_await messageBox("QR generator is unavailable. Refresh the POS page and try again.");
    co_return;
  }
  Result<void> printed = printDocument(orderLocationQrSheet(shopNameForPrint(), location, link, image, logoAddress(link)),
                                       PrintSize::OrderLocationQrSheet);
  if (!printed) co_await messageBox(printed.error().message);
}

// Ties the buttons and the form to their tasks. The action names must equal the "data-action"
// values written by orderLocationsForm and orderLocationTiles, and the buttons' "data-location"
// arrives as the member "location". The lambdas are coroutines and capture nothing; what they need
// comes in the action, which is passed by value.
void registerOrderLocationActions() {
  registerAction("order-settings-save",
                 [](Action action) -> Task<void> { co_await saveOrderAndPaymentSettings(std::move(action.form)); });
  registerAction("order-location-copy",
                 [](Action action) -> Task<void> { co_await copyOrderLocationLink(text(action.data, "location")); });
  registerAction("order-location-print",
                 [](Action action) -> Task<void> { co_await printOrderLocationQr(text(action.data, "location")); });
}
