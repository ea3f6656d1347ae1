// catalogue/stock_view.cpp: the Stock screen and booking in (see
// catalogue/stock_view.h). The markup reads the state it is given and
// computes nothing that catalogue/stock.h computes. A delivery is applied to
// the shop state before it is sent, as every change is: the server then
// takes it, or refuses it and the change API undoes it before the screen is
// drawn again, so a refused change never shows as made.
#include "catalogue/stock_view.h"

#include <vector>

#include "accounting/journal.h"
#include "catalogue/product_import_view.h"
#include "catalogue/products.h"
#include "catalogue/stock.h"
#include "core/actions.h"
#include "core/busy.h"
#include "core/changes.h"
#include "core/dates.h"
#include "core/dialogs.h"
#include "core/html.h"
#include "core/money.h"
#include "core/shop_state.h"
#include "core/workspace.h"
#include "platform/host.h"

namespace {

// Set while a delivery is being booked: a second press must not book it twice.
bool bookingInFlight = false;

// The number is wrapped as json so that keyText writes it; std::to_string would pad a double to
// six decimals and show 12 as 12.000000.
std::string quantityText(double quantity) { return keyText(json(quantity)); }

Html heading() {
  return div({{"class", "card stock-head"}},
             {element("h2", {}, {"Stock"}),
              button({{"data-action", "switch-tab"}, {"data-tab", "products"}}, {"Open Products"})});
}

Html importExportCard() {
  return div({{"class", "card"}},
             {paragraph({{"class", "muted"}}, {"Manage products from the Stocks area. Import a CSV or export the current "
                                               "catalogue for review and backup."}),
              div({{"class", "card-actions"}},
                  {button({{"data-action", "stock-export-products"}}, {"Export Products CSV"}),
                   button({{"data-action", "stock-import-products"}}, {"Import Products CSV"})})});
}

// The three numbers come from a single stockFigures call, so they describe the same products. The
// values are formatted with the shop's settings; the count is a plain integer.
Html figures(const json& products, const json& settings) {
  StockFigures totals = stockFigures(products);
  auto figure = [](const char* label, const Html& value) {
    return div({{"class", "figure"}}, {span({{"class", "muted small"}}, {label}), " ", value});
  };
  // The amber class is added only when at least one product is low. At 0 the list stays empty and
  // the number is drawn in the ordinary colour.
  Attributes lowAttributes;
  if (totals.belowReorder > 0) lowAttributes.push_back({"class", "stock-amber"});
  return div({{"class", "figures"}},
             {figure("Inventory value (cost / WAC)", element("strong", {}, {money(totals.inventoryValue, settings)})),
              figure("Retail stock value", element("strong", {}, {money(totals.retailValue, settings)})),
              figure("SKUs below reorder/min",
                     element("strong", lowAttributes, {std::to_string(totals.belowReorder)}))});
}

Html bookingCard(const json& products) {
  std::vector<std::pair<std::string, std::string>> options;
  // Each option carries the product's id as its value, the text bookIn gets back as `product` and
  // looks up. When products is not an array the list stays empty, and bookIn does nothing with an
  // empty choice.
  if (products.is_array())
    for (const json& product : products)
      options.push_back({keyText(product.value("id", json())),
                         text(product, "name") + " (" + quantityText(num(product, "stock")) + " in stock)"});
  // The names `product`, `qty` and `paidFor` and the values "Cash" and "Credit" are read again by
  // bookIn and deliveryOf, so they must change together with them; the labels may change freely.
  // The minimum of 1 only guides the browser's input, and deliveryOf still decides whether a
  // quantity is accepted.
  return div({{"class", "card"}},
             {element("form", {{"class", "stack"}, {"id", "stockBookIn"}, {"data-action", "stock-book-in"}},
                      {labelledField("Product", selectOf({{"name", "product"}}, options, "")),
                       labelledField("Quantity received", input({{"type", "number"}, {"name", "qty"}, {"min", "1"},
                                                                  {"placeholder", "e.g. 50"}})),
                       labelledField("Paid for", selectOf({{"name", "paidFor"}},
                                                          {{"Cash", "Cash / bank, paid now"},
                                                           {"Credit", "On credit (supplier invoice)"}},
                                                          "Cash")),
                       button({{"type", "submit"}, {"class", "primary"}}, {"Book in delivery"})})});
}

Html valuationCard(const json& products, const json& settings) {
  std::vector<Html> rows;
  // row.position indexes the same products array the rows were computed from, which is how the
  // name is found after sorting by value. Passing another array, or one changed in between, would
  // put names beside the wrong figures.
  for (const ValuationRow& row : stockValuation(products))
    rows.push_back(element("tr", {},
                           {element("td", {}, {text(products[row.position], "name")}),
                            element("td", {{"class", "amount"}}, {quantityText(row.qty)}),
                            element("td", {{"class", "amount"}}, {money(row.unitCost, settings)}),
                            element("td", {{"class", "amount"}}, {money(row.value, settings)})}));
  if (rows.empty()) return div({{"class", "card"}}, {paragraph({{"class", "muted"}}, {"No products yet."})});
  Html head = element("tr", {},
                      {element("th", {}, {"Product"}), element("th", {{"class", "amount"}}, {"Qty"}),
                       element("th", {{"class", "amount"}}, {"Unit cost"}), element("th", {{"class", "amount"}}, {"Value"})});
  return div({{"class", "card"}},
             {element("table", {{"class", "report-table"}},
                      {element("thead", {}, {head}), element("tbody", {}, rows)}),
              paragraph({{"class", "muted small"}}, {"Valued at current unit cost (weighted-average proxy). FIFO can be "
                                                     "added later without changing this screen."})});
}

// Name, moment and reference are read from the movement itself, not from the catalogue, so a
// product renamed or deleted since still shows as it was recorded. The direction shows only in the
// type: "IN" gets the green badge and any other text the amber one.
Html movementRow(const json& movement, const json& settings) {
  std::string type = text(movement, "type");
  return div({{"class", "movement-row"}},
             {div({}, {element("strong", {}, {text(movement, "productName")}),
                       div({{"class", "muted small"}},
                           {shopDateTime(settings, text(movement, "date")) + " · " + text(movement, "ref")})}),
              span({{"class", type == "IN" ? "badge badge-green" : "badge badge-amber"}},
                   {type + " " + quantityText(num(movement, "qty"))})});
}

Html movementCard(const json& stockLog, const json& settings) {
  std::vector<Html> rows;
  // latestMovements returns pointers into stockLog, so the log must stay unchanged while the rows
  // are built. Without a count it gives at most kLatestMovements of them.
  for (const json* movement : latestMovements(stockLog)) rows.push_back(movementRow(*movement, settings));
  if (rows.empty()) rows.push_back(paragraph({{"class", "muted"}}, {"No movements yet."}));
  return element("div", {{"class", "card movement-log"}}, rows);
}

// The delivery goes to the shop server as one batch with its entry:
// postJournal's save sends every change not yet sent (its refusal is shown
// here); the saves after it send nothing more there, and keep the two
// collections on a device that has no shop server.
Task<void> recordDelivery(Delivery delivery) {
  // Product and movement both enter the shop state before the first co_await, so postJournal's
  // save finds them among the unsent changes. Added after it, they would leave in a later batch
  // than the entry. `delivery` is held by value and therefore lives across the waits below.
  putRecord("products", delivery.product);  // the change API sends the stock as a signed change
  addRecord("stockLog", delivery.movement);
  // A delivery of a product without a cost has no entry. postJournal is then skipped, and the
  // first save below is the one that sends the delivery.
  if (delivery.entry) {
    // The entry takes its date from the movement, so the journal and the stock log show the same
    // moment for one delivery.
    Result<void> posted = co_await postJournal(text(delivery.movement, "date"), delivery.entry->ref, delivery.entry->lines);
    if (!posted) co_await messageBox(posted.error().message);
  }
  Result<void> saved = co_await save("products");
  // The second save runs only if the first succeeded, so `saved` holds the first failure and at
  // most one message follows from the two.
  if (saved) saved = co_await save("stockLog");
  if (!saved) co_await messageBox(saved.error().message);
}

}  // namespace

// The figures stand between the two groups of collapsible cards, so they are not part of either.
std::string stockMarkup(const json& products, const json& stockLog, const json& settings) {
  return fragment({heading(),
                   collapsibleCards("stock", {{"Products, import and export", importExportCard()}}),
                   figures(products, settings),
                   collapsibleCards("stock", {{"Booking in", bookingCard(products)},
                                              {"Stock valuation by product", valuationCard(products, settings)},
                                              {"Movement log", movementCard(stockLog, settings)}})})
      .str();
}

void renderStock() {
  json& state = DB();
  host::setHtml("view-stock", stockMarkup(state["products"], state["stockLog"], state["settings"]));
}

Task<void> bookIn(json form) {
  std::string chosen = text(form, "product");
  // An empty choice and a press during a running booking both end here without a message, before
  // anything is read or changed.
  if (chosen.empty() || bookingInFlight) co_return;
  // This refers into the live shop state, which may change while the coroutine waits. It is read
  // only before the booking starts, and no path uses it after a co_await.
  const json& products = DB()["products"];
  // The product is looked up again at the moment of booking, because the form may have been drawn
  // before a deletion arrived.
  auto position = productPosition(products, chosen);
  if (!position) {
    co_await messageBox("This product no longer exists; it may have been deleted meanwhile.");
    co_return;
  }
  // The delivery is worked out from the product as it stands now, not from the stock shown in the
  // form. A refused quantity returns below with the shop state untouched.
  Result<Delivery> delivery = deliveryOf(products[*position], form, nowIso());
  if (!delivery) {
    co_await messageBox(delivery.error().message);
    co_return;
  }
  // Between the check of this flag and setting it, the path that goes on has no co_await, so a
  // second press cannot slip in between. It is cleared only once recordDelivery has finished, its
  // messages included.
  bookingInFlight = true;
  co_await withBusy("Booking in…", recordDelivery(std::move(*delivery)));
  bookingInFlight = false;
  // recordDelivery reports its own failures and returns nothing, so the screen is redrawn after a
  // refusal as well as after a success.
  renderStock();
}

// Each name must equal the data-action in the markup above, or the form or button finds no handler
// here.
void registerStockActions() {
  registerAction("stock-book-in", [](Action action) -> Task<void> { co_await bookIn(action.form); });
  // The export does not wait for anything; the co_return is what makes this lambda a coroutine, as
  // its Task<void> result requires.
  registerAction("stock-export-products", [](Action) -> Task<void> {
    exportProductsCSV();
    co_return;
  });
  registerAction("stock-import-products", [](Action) -> Task<void> { co_await chooseAndImportProducts(); });
}
