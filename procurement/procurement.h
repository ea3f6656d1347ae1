// procurement/procurement.h: the procurement documents as computations, apart
// from any screen: what each form makes, the quotation total, "Use for PO",
// the order made from a requisition, the goods received note and its
// acceptance, and the Overview's and PO Audit's figures. Pure (ids, numbers,
// times and users are parameters), shared by the Procurement tab and the
// shop server, which runs acceptGrn itself in one transaction.
//
// Records (collection `procurement`, an object of six lists, each document
// a record of its own identified by its `id`):
//   requisition    {id, number "REQ-0001", date, requiredBy, purpose, priority, supplierId,
//                   notes, items, total, status, requestedBy}
//   rfq            {id, number, reqId, reqNumber, supplierId, date, closingDate, terms, items}
//   quotation      {id, number, rfqId, supplierId, items, tax, discount, total, deliveryDays,
//                   paymentTerms, status, date, createdBy}
//   purchase order {id, number, date, supplierId, reqId, items, total, status, createdBy}
//   grn            {id, number, poId, date, deliveryNote, warehouse, notes, items, status,
//                   createdBy, acceptedAt, acceptedBy}
//   line           {productId, name, qty, unitCost, total}; an order line adds receivedQty,
//                   a quotation line unitPrice and quotedQty, a GRN line the order line with
//                   this delivery's receivedQty, acceptedQty and rejectedQty.
// Review fields (approvalId, approvedBy, ...) are the approvals' own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

inline constexpr std::array<std::string_view, 6> PROCUREMENT_LISTS{"requisitions", "purchaseOrders", "grns",
                                                                   "rfqs",         "quotations",     "invoices"};

// Makes `procurement` an object holding each of the six lists; what it holds stays.
void ensureProcurementLists(json& procurement);

// A chosen day ("2026-03-31") as its UTC midnight; `fallback` for no day.
std::string dayAtMidnight(const std::string& day, const std::string& fallback);

// The colour of a status badge: "green" for APPROVED, ACCEPTED and
// FULLY_RECEIVED, "amber" for REJECTED and CANCELLED, else "yellow".
std::string_view statusColour(std::string_view status);

// Whether the document may be sent for review: its status (DRAFT when
// absent) is DRAFT, RECEIVED, RETURNED or REJECTED.
bool readyForReview(const json& document);

// What a new document is stamped with.
struct DocumentStamp {
  std::string id, number, now, username;
};

// The requisition the "New purchase requisition" form describes (members
// purpose, requiredBy, priority, supplierId, notes and per row n = 1..4
// product-n, qty-n, cost-n). A row counts when its product is in `products`
// and its quantity is above 0; its unit cost is the estimated cost, else the
// product's cost, else 0. Refused with "Add at least one product." when no
// row counts. Status DRAFT, requested by the stamp's user.
inline constexpr int kRequisitionRows = 4;
Result<json> requisitionFromForm(const json& form, const json& products, const json& suppliers,
                                 const DocumentStamp& stamp);

// The RFQ the "Generate RFQ" form (supplierId, closingDate, terms) makes of
// `requisition`, copying its number and items. Refused with "Select a
// supplier." without a supplier of `suppliers`.
Result<json> rfqFromForm(const json& form, const json& requisition, const json& suppliers, const DocumentStamp& stamp);

// max(0, Σ unitPrice × quotedQty + tax − discount), in cents.
double quotationTotal(const json& items, double tax, double discount);
// The quotation the "Add supplier quotation" form (supplierId, price-i and
// quotedQty-i per RFQ line, tax, discount, deliveryDays, paymentTerms) makes
// for `rfq`; empty numbers count 0. Status RECEIVED.
json quotationFromForm(const json& form, const json& rfq, const json& suppliers, const DocumentStamp& stamp);

// "Use for PO": the requisition repriced from an APPROVED quotation: its
// supplier becomes the quotation's, each line whose product is quoted takes
// the quoted unit price (the requisition's own quantity stays) and the total
// is summed again; its status stays. Refused, unchanged, for a quotation not
// APPROVED.
Result<json> repricedRequisition(const json& requisition, const json& quotation);

// The purchase order of an APPROVED requisition: its supplier, items (each
// receivedQty 0) and total, status DRAFT. Refused for a requisition not
// APPROVED, a BLOCKED supplier and none. The requisition itself becomes
// CONVERTED_TO_PO in the caller's hands.
Result<json> purchaseOrderFromRequisition(const json& requisition, const json& suppliers, const DocumentStamp& stamp);

// What of an order line is still to come: ordered − received, never below 0.
double remainingQty(const json& orderLine);
// The goods received note the "Goods received" form (deliveryNote, warehouse,
// date, notes, received-i and accepted-i per order line) records against
// `order`: received = min(remaining, max(0, entry)), accepted = min(received,
// max(0, entry)), rejected the rest; lines with nothing received are left
// out. The date is the chosen day at UTC midnight (else now). Refused with
// "Enter at least one received quantity." when nothing was received.
// Status RECEIVED; the order is not touched.
Result<json> grnFromForm(const json& form, const json& order, const DocumentStamp& stamp);

// What accepting a goods received note writes.
struct StockChange {
  json productId;
  double quantity = 0;  // signed, as stock changes travel
};
struct GrnPosting {
  std::string date, ref;
  json lines, metadata;
};
struct GrnAcceptance {
  json grn;                         // ACCEPTED, with acceptedAt and acceptedBy
  json order;                       // received quantities raised, PARTIALLY_ or FULLY_RECEIVED
  std::vector<StockChange> stock;   // one per line accepting above 0 of a product that still exists
  json movements;                   // the "IN" stock movements, referenced by the note's number
  double cost = 0;                  // accepted quantities at the line's unit cost, else the product's
  std::optional<GrnPosting> entry;  // Dr 1300 / Cr 2210 "GRN_ACCEPTED"; none at 0.005 or below
};
struct AcceptanceStamp {
  std::string now, username;
  std::vector<std::string> movementIds;  // one uid per note line, in order
};
// Accepts `grn` (APPROVED) against its `order`: per line whose product is in
// `products` (found by id), the product's stock rises by the accepted
// quantity with an "IN" movement, the cost adds the accepted quantity at the
// line's unit cost (else the product's cost, else 0) and the order line
// with the same product receives the line's received quantity, rejected
// goods included. Refused, nothing made, for a note already ACCEPTED
// ("This GRN was already accepted.") or not APPROVED.
Result<GrnAcceptance> acceptGrn(const json& grn, const json& order, const json& products, const AcceptanceStamp& stamp);

// The Overview's figures, counted in one pass over each list.
struct ProcurementCounts {
  std::size_t openRequisitions = 0;  // not REJECTED, CANCELLED or CONVERTED_TO_PO
  std::size_t openOrders = 0;        // not CLOSED or CANCELLED
  std::size_t pendingGrns = 0;       // not ACCEPTED
};
ProcurementCounts procurementCounts(const json& procurement);

// The journal entries marked `procurement`, newest first: PO Audit's trail,
// gathered once per journal and filtered by auditFilter as often as asked.
std::vector<const json*> procurementEntries(const json& journal);
// The entries whose `poNumber` is `poNumber` or whose reference holds it;
// every entry for an empty filter.
std::vector<const json*> auditFilter(const std::vector<const json*>& entries, const std::string& poNumber);
