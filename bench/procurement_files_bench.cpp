// bench/procurement_files_bench.cpp: procurement data leaving and entering a
// large shop as files, through the page's own code: the export of 20,000
// documents (5,000 requisitions, 5,000 purchase orders, 10,000 goods
// received notes), its import back against the same documents (each one
// compared, none to write), and a 2,000-row supplier-invoice file matched to
// its orders among the 5,000. Prints medians over repeated runs.
#include <cstdio>

#include "bench/large_shop.h"
#include "procurement/procurement_files.h"

namespace {

json largeProcurement() {
  json procurement = {{"requisitions", json::array()}, {"purchaseOrders", json::array()}, {"grns", json::array()},
                      {"rfqs", json::array()},         {"quotations", json::array()},     {"invoices", json::array()}};
  for (int i = 1; i <= 5000; ++i) {
    json items = {{{"productId", 1 + i % 10000}, {"name", "Product"}, {"qty", 5}, {"unitCost", 40}, {"total", 200}}};
    procurement["requisitions"].push_back({{"id", "r" + std::to_string(i)}, {"number", "REQ-" + std::to_string(i)},
                                           {"items", items}, {"total", 200}, {"status", "DRAFT"}});
    procurement["purchaseOrders"].push_back({{"id", "po" + std::to_string(i)}, {"number", "PO-" + std::to_string(i)},
                                             {"supplierId", 1 + i % 500}, {"items", items}, {"total", 200},
                                             {"status", "DRAFT"}});
  }
  for (int i = 1; i <= 10000; ++i)
    procurement["grns"].push_back({{"id", "g" + std::to_string(i)}, {"number", "GRN-" + std::to_string(i)},
                                   {"poId", "po" + std::to_string(1 + i % 5000)},
                                   {"items", {{{"productId", 1 + i % 10000}, {"receivedQty", 5}, {"unitCost", 40}}}},
                                   {"status", "DRAFT"}});
  return procurement;
}

}  // namespace

int main() {
  const json procurement = largeProcurement();
  const std::string now = "2026-12-14T10:00:00.000Z";
  std::string exported;
  std::printf("Procurement files (20,000 documents)\n");
  std::printf("  export:                          %8.3f ms\n",
              medianOf(5, [&] { exported = procurementExportText(procurement, "duka", now); }));
  std::printf("  import the same file back:       %8.3f ms\n", medianOf(5, [&] {
                auto read = procurementImport(exported, procurement, "duka");
                if (!read || !read->documents.empty()) std::printf("unexpected import result\n");
              }));
  std::string invoices = "supplier_invoice_no,po_number,total,invoice_date\n";
  for (int i = 1; i <= 2000; ++i)
    invoices += "INV-" + std::to_string(i) + ",PO-" + std::to_string(1 + (i * 7) % 5000) + ",200,2026-12-01\n";
  std::printf("  2,000 invoice rows to drafts:    %8.3f ms\n", medianOf(5, [&] {
                auto drafts = supplierInvoiceDrafts(csvRecords(invoices), procurement["purchaseOrders"], now);
                if (!drafts || drafts->size() != 2000) std::printf("unexpected drafts\n");
              }));
}
