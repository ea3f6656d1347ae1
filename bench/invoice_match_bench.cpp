// bench/invoice_match_bench.cpp: what matching a supplier invoice costs the
// shop server, in a new shop and in a large one (5,000 orders with 10,000
// goods received notes, 5,000 posted invoices with their 5,000 bills, and
// 150,000 journal lines), through runInvoiceMatch as POST
// /api/procurement/invoices/{id}/match runs it (no HTTP): milliseconds per
// match that posts, and per re-run of a posted invoice. The order's notes,
// the invoice's entry and its bill are found through indexes, so the large
// shop should stay within about 1.5× of the new one.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "server/invoice_match.h"
#include "server/record_store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::string kShop = "bench";

json orderOf(int n) {
  return {{"id", "po" + std::to_string(n)}, {"number", "PO-" + std::to_string(n)}, {"supplierId", 1 + n % 500},
          {"status", "FULLY_RECEIVED"},
          {"items", {{{"productId", 1 + n % 9000}, {"name", "Soda"}, {"qty", 10}, {"unitCost", 40}},
                     {{"productId", 2 + n % 9000}, {"name", "Flour"}, {"qty", 4}, {"unitCost", 150}}}}};
}

json grnOf(int order, int half) {
  return {{"id", "g" + std::to_string(order) + "-" + std::to_string(half)}, {"poId", "po" + std::to_string(order)},
          {"status", "ACCEPTED"}, {"date", "2026-11-0" + std::to_string(1 + half) + "T00:00:00.000Z"},
          {"items", {{{"productId", 1 + order % 9000}, {"acceptedQty", 5}, {"unitCost", 40}},
                     {{"productId", 2 + order % 9000}, {"acceptedQty", 2}, {"unitCost", 150}}}}};
}

json invoiceOf(int order, const std::string& id) {
  return {{"id", id}, {"number", "PINV-" + id}, {"poId", "po" + std::to_string(order)}, {"supplierId", 1 + order % 500},
          {"supplierInvoiceNo", "S-" + id}, {"date", "2026-11-05T00:00:00.000Z"}, {"fxRate", 1}, {"tax", 0},
          {"discount", 0}, {"total", 1000},
          {"items", {{{"productId", 1 + order % 9000}, {"name", "Soda"}, {"qty", 10}, {"unitPrice", 40}},
                     {{"productId", 2 + order % 9000}, {"name", "Flour"}, {"qty", 4}, {"unitPrice", 150}}}}};
}

// An order or note stands approved only with its approval record.
RecordChange approval(const char* type, const json& documentId) {
  std::string id = "ap-" + documentId.get<std::string>();
  return {"procurementApprovals", "i:" + id, ChangeOp::Add,
          {{"id", id}, {"document_type", type}, {"document_id", documentId}, {"status", "APPROVED"}}, 0, 0};
}

// An order with its two accepted notes, each approved.
void addOrder(std::vector<RecordChange>& changes, int order) {
  json po = orderOf(order);
  changes.push_back(approval("PURCHASE_ORDER", po["id"]));
  changes.push_back({"procurement", "d:purchaseOrders/" + idIdentity(po["id"]), ChangeOp::Add, po, 0, 0});
  for (int half = 0; half < 2; ++half) {
    json grn = grnOf(order, half);
    changes.push_back(approval("GRN", grn["id"]));
    changes.push_back({"procurement", "d:grns/" + idIdentity(grn["id"]), ChangeOp::Add, grn, 0, 0});
  }
}

void addInBatches(Store& store, std::vector<RecordChange> changes) {
  for (std::size_t at = 0; at < changes.size(); at += 5000) {
    std::vector<RecordChange> batch(changes.begin() + at, changes.begin() + std::min(changes.size(), at + 5000));
    applyChanges(store, kShop, "Admin", batch);
  }
}

void seedLargeShop(Store& store) {
  std::vector<RecordChange> changes;
  for (int n = 1; n <= 5000; ++n) {
    addOrder(changes, n);
    json invoice = invoiceOf(n, "old" + std::to_string(n));
    invoice["accountingPosted"] = true;
    changes.push_back({"procurement", "d:invoices/" + idIdentity(invoice["id"]), ChangeOp::Add, invoice, 0, 0});
    changes.push_back({"supplierBills", "i:" + std::to_string(n), ChangeOp::Add,
                       {{"id", n}, {"invoiceId", invoice["id"]}, {"total", 1000}}, 0, 0});
  }
  for (int i = 0; i < 50000; ++i)
    changes.push_back({"journal", "i:old-" + std::to_string(i), ChangeOp::Add,
                       {{"id", "old-" + std::to_string(i)},
                        {"lines", {{{"account", "1000"}, {"debit", 116}, {"credit", 0}},
                                   {{"account", "4000"}, {"debit", 0}, {"credit", 100}},
                                   {{"account", "2100"}, {"debit", 0}, {"credit", 16}}}}},
                       0, 0});
  addInBatches(store, std::move(changes));
}

struct Figures {
  double msPerPosting, msPerRerun;
};

// 200 matches that post (new invoices of orders with only accepted goods
// left to invoice), then 200 re-runs of those invoices.
Figures measure(Store& store, bool large) {
  std::vector<RecordChange> changes;
  for (int n = 1; n <= 200; ++n) {
    int order = large ? 5000 + n : n;
    addOrder(changes, order);
    json invoice = invoiceOf(order, "new" + std::to_string(n));
    changes.push_back({"procurement", "d:invoices/" + idIdentity(invoice["id"]), ChangeOp::Add, invoice, 0, 0});
  }
  addInBatches(store, std::move(changes));
  auto run = [&](const char* key) {
    auto start = Clock::now();
    for (int n = 1; n <= 200; ++n) {
      InvoiceMatchAnswer answer =
          runInvoiceMatch(store, {kShop, key + std::to_string(n), "new" + std::to_string(n), "bench", "Admin"});
      if (answer.refusal || text(answer.reply, "matchStatus") != "MATCHED")
        throw std::runtime_error("invoice " + std::to_string(n) + " not matched: " + text(answer.reply, "matchReason"));
    }
    return secondsSince(start) * 1000 / 200;
  };
  double posting = run("post-");
  return {posting, run("rerun-")};
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("tavoni-invoice-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  auto small = openStore((folder / "new.db").string());
  auto large = openStore((folder / "large.db").string());
  if (!small || !large) throw std::runtime_error("could not open the bench stores");
  Figures empty = measure(**small, false);
  std::printf("new shop:   %.2f ms a posting match, %.2f ms a re-run\n", empty.msPerPosting, empty.msPerRerun);
  seedLargeShop(**large);
  Figures full = measure(**large, true);
  std::printf("large shop: %.2f ms a posting match, %.2f ms a re-run (%.2f× the new shop)\n", full.msPerPosting,
              full.msPerRerun, full.msPerPosting / empty.msPerPosting);
  fs::remove_all(folder);
}
