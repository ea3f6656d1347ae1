// bench/procurement_bench.cpp: the Procurement tab of a large shop (5,000
// requisitions, 5,000 purchase orders, 10,000 goods received notes, 150,000
// journal lines of which 15,000 are goods accepted) through the page's own
// code on the native host: each subview as an Admin draws it, PO Audit's
// first draw and a change of its filter (which reuses the gathered trail),
// and one acceptance of a 20-line note against the 10,000-product catalogue.
// Prints medians over repeated runs and the size of the markup drawn.
#include <cstdio>

#include "bench/large_shop.h"
#include "core/session.h"
#include "core/shop_state.h"
#include "platform/native/native_host.h"
#include "procurement/procurement.h"
#include "procurement/procurement_view.h"

namespace {

// An order or requisition line at a fixed unit cost of 40, with nothing received yet. Quantities 5
// and 3 give totals of 200 and 120, which is where the 320 written by hand in largeProcurement
// comes from; change both together.
json line(int product, double qty) {
  return {{"productId", product}, {"name", "Product " + std::to_string(product)}, {"qty", qty}, {"unitCost", 40},
          {"total", qty * 40}, {"receivedQty", 0}};
}

// Pads to at least four digits and lets longer numbers grow: 42 gives "GRN-0042", 10000 gives
// "GRN-10000". The journal entries in main use it too, so their references are spelled exactly
// like the documents' numbers.
std::string number(const char* prefix, int n) {
  char written[32];
  std::snprintf(written, sizeof written, "%s%04d", prefix, n);
  return written;
}

// Everything derives from the loop counter, so each run measures the same data. The rfqs,
// quotations and invoices stay empty, so those lists add no rows to what is drawn.
json largeProcurement() {
  json procurement = {{"requisitions", json::array()}, {"purchaseOrders", json::array()}, {"grns", json::array()},
                      {"rfqs", json::array()},         {"quotations", json::array()},     {"invoices", json::array()}};
  const char* statuses[] = {"DRAFT", "SUBMITTED", "APPROVED", "CONVERTED_TO_PO"};
  for (int i = 1; i <= 5000; ++i) {
    // The factor 7 spreads the second product over the catalogue; the two lines name the same
    // product only at i = 5000, where both give 5001.
    json items = {line(1 + i % 10000, 5), line(1 + (i * 7) % 10000, 3)};
    procurement["requisitions"].push_back({{"id", "r" + std::to_string(i)}, {"number", number("REQ-", i)},
                                           {"date", "2026-11-10T09:00:00.000Z"}, {"purpose", "Restock"},
                                           {"items", items}, {"total", 320}, {"status", statuses[i % 4]}});
    procurement["purchaseOrders"].push_back({{"id", "po" + std::to_string(i)}, {"number", number("PO-", i)},
                                             {"supplierId", 1 + i % 500}, {"items", items}, {"total", 320},
                                             {"status", i % 3 ? "APPROVED" : "PARTIALLY_RECEIVED"}});
  }
  // The modulo gives every order two notes: notes 1 and 5001 both belong to po2, notes 5000 and
  // 10000 to po1.
  for (int i = 1; i <= 10000; ++i)
    procurement["grns"].push_back({{"id", "g" + std::to_string(i)}, {"number", number("GRN-", i)},
                                   {"poId", "po" + std::to_string(1 + i % 5000)}, {"date", "2026-11-12T00:00:00.000Z"},
                                   {"items", {{{"productId", 1 + i % 10000}, {"name", "Product"}, {"receivedQty", 5},
                                               {"acceptedQty", 5}, {"unitCost", 40}}}},
                                   {"status", i % 2 ? "ACCEPTED" : "APPROVED"}});
  return procurement;
}

}  // namespace

int main() {
  nativehost::reset();
  resetStateForTests();
  session() = Session{"token", "admin", "Admin", ""};
  json& state = DB();
  state["products"] = largeProducts();
  state["suppliers"] = json::array();
  for (int i = 1; i <= 500; ++i) state["suppliers"].push_back({{"id", i}, {"name", "Supplier " + std::to_string(i)}});
  state["procurement"] = largeProcurement();
  state["journal"] = largeJournal(45000);  // 135,000 lines
  // These 7,500 entries of two lines add 15,000 lines to the 135,000 above. The amount 200 is a
  // note's 5 accepted units at 40, and the order number follows the same modulo as the note's
  // poId.
  for (int i = 1; i <= 7500; ++i)
    state["journal"].push_back({{"id", "grn-" + std::to_string(i)}, {"date", "2026-11-12T10:00:00.000Z"},
                                {"ref", number("GRN-", i) + " accepted receipt"}, {"procurement", true},
                                {"poNumber", number("PO-", 1 + i % 5000)}, {"event", "GRN_ACCEPTED"},
                                {"lines", {{{"account", "1300"}, {"debit", 200}, {"credit", 0}},
                                           {{"account", "2210"}, {"debit", 0}, {"credit", 200}}}}});

  std::printf("Procurement (5,000 requisitions, 5,000 orders, 10,000 GRNs, 150,000 journal lines)\n");
  for (const char* subview : {"overview", "requisitions", "rfqs", "quotations", "orders", "grns", "audit"}) {
    ProcurementScreen screen;
    screen.subview = subview;
    std::size_t bytes = 0;
    // The size is printed by a separate call because the order in which arguments are evaluated is
    // not fixed: in this call, bytes could be read before medianOf had run.
    std::printf("  %-14s %8.3f ms", subview, medianOf(5, [&] { bytes = procurementMarkup(state, screen, "Admin").str().size(); }));
    std::printf("   markup %zu KB\n", bytes / 1024);
  }
  ProcurementScreen filtered;
  filtered.subview = "audit";
  // Captured by reference because medianOf copies its callable for each run; the counter still
  // advances, so the five runs filter by PO-0001 to PO-0005 instead of repeating one order.
  int next = 0;
  std::printf("  audit filter   %8.3f ms (the trail gathered once)\n", medianOf(5, [&] {
                filtered.auditPoNumber = number("PO-", 1 + next++ % 5000);
                procurementMarkup(state, filtered, "Admin");
              }));

  json order = {{"id", "po-big"}, {"number", "PO-9999"}, {"items", json::array()}};
  json grn = {{"id", "g-big"}, {"number", "GRN-9999"}, {"poId", "po-big"}, {"status", "APPROVED"}, {"items", json::array()}};
  AcceptanceStamp stamp{"2026-11-12T10:00:00.000Z", "admin", {}};
  // Steps of 499 spread the 20 products from 1 to 9482, all within the catalogue. Each line gets
  // its own movement id in the stamp.
  for (int i = 0; i < 20; ++i) {
    order["items"].push_back(line(1 + i * 499, 10));
    grn["items"].push_back({{"productId", 1 + i * 499}, {"receivedQty", 6}, {"acceptedQty", 5}, {"unitCost", 40}});
    stamp.movementIds.push_back("m" + std::to_string(i));
  }
  std::size_t movements = 0;
  std::printf("  acceptance     %8.3f ms (20 lines, 10,000 products)\n", medianOf(5, [&] {
                Result<GrnAcceptance> accepted = acceptGrn(grn, order, state["products"], stamp);
                // A refused acceptance counts as 0, so the figure printed below reveals a timing
                // that measured only a refusal.
                movements = accepted ? accepted->movements.size() : 0;
              }));
  std::printf("    %zu stock movements\n", movements);
}
