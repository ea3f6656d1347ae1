// Procurement files and printouts as computations: the export's name, the
// JSON import's checks and overlay, the supplier-invoice file reader, and
// the printout's fallbacks.
#include "procurement/procurement_files.h"

#include <map>

#include <gtest/gtest.h>

#include "tests/core/text_checks.h"

namespace {

// The least a procurement file may hold: all six lists, empty. It is returned by value, so a test
// can fill or erase lists without touching another's.
json sixLists() {
  return {{"requisitions", json::array()}, {"purchaseOrders", json::array()}, {"grns", json::array()},
          {"rfqs", json::array()},         {"quotations", json::array()},     {"invoices", json::array()}};
}

// Import tests start from the text the real export writes, so a change to the export's layout that
// the import cannot read shows up in them as well.
std::string fileOf(const json& procurement, const char* shop = "duka") {
  return procurementExportText(procurement, shop, "2027-01-01T20:30:00.000Z");
}

TEST(ProcurementFiles, TheExportIsNamedAfterTheShopsOwnDay) {
  json nairobi = {{"timeZone", "Africa/Nairobi"}};
  // Nairobi is three hours ahead of UTC, so 20:30 UTC is 23:30 on the same day, while an hour
  // later the shop's date has moved on. The name follows the shop's date, not the one in the
  // timestamp.
  EXPECT_EQ(procurementExportName("duka", nairobi, "2027-01-01T20:30:00.000Z"), "tavoni-duka-procurement-2027-01-01.json");
  EXPECT_EQ(procurementExportName("duka", nairobi, "2027-01-01T21:30:00.000Z"), "tavoni-duka-procurement-2027-01-02.json")
      << "00:30 in Nairobi is the next day, though UTC is still the 1st";
  // The export is parsed back to check its wrapper: the lists sit under "procurement", beside the
  // shop id that the import compares with its own.
  json file = parseJson(fileOf(sixLists()));
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["shopId"], "duka");
  EXPECT_EQ(file["procurement"], sixLists());
}

TEST(ProcurementFiles, AnImportNeedsTheSixListsAndThisShop) {
  // One list is removed and the other five stay, to show that a partly complete file is refused
  // and its missing list not taken as empty.
  json missing = sixLists();
  missing.erase("rfqs");
  json foreign = parseJson(fileOf(sixLists(), "other"));
  json anonymous = parseJson(fileOf(sixLists()));
  anonymous.erase("shopId");
  struct Case {
    const char* name;
    std::string file;
    const char* refusal;  // empty: accepted
  };
  // A missing list gets the same words as broken JSON. The shop is checked only when the file
  // names one: a different id is refused, while a file without an id is accepted.
  for (const Case& c : {Case{"not JSON", "{", "Invalid procurement JSON format"},
                        Case{"no rfqs", fileOf(missing), "Invalid procurement JSON format"},
                        Case{"another shop's", foreign.dump(), "This file belongs to another shop"},
                        Case{"no shop named", anonymous.dump(), ""}}) {
    SCOPED_TRACE(c.name);
    auto import = procurementImport(c.file, sixLists(), "duka");
    // A successful import is turned into empty text, so the accepted case and the refusals share
    // one comparison.
    EXPECT_EQ(import ? "" : import.error().message, c.refusal);
  }
}

TEST(ProcurementFiles, AnImportedInvoiceIsADraftThatKeepsAnyPostingMadeBefore) {
  // Posted according to the file, and unknown on this device: the posting details can come from
  // the file alone.
  json posted = {{"id", "i1"}, {"status", "MATCHED"}, {"accountingPosted", true}, {"accountingPostedAt", "2027-01-01"},
                 {"accountingRef", "PINV-0001 matched supplier invoice"}, {"matchedGrnId", "g1"}};
  // The opposite case: the file says not posted, while the copy on this device, below, is posted
  // with its own reference and note.
  json postedHereOnly = {{"id", "i2"}, {"status", "MATCHED"}, {"accountingPosted", false}};
  json here = {{"id", "i2"}, {"status", "MATCHED"}, {"accountingPosted", true}, {"accountingRef", "ref-2"},
               {"matchedGrnId", "g2"}, {"accountingPostedAt", "2027-01-02"}};
  json never = {{"id", "i3"}, {"status", "VARIANCE"}, {"accountingPosted", false}};
  json incoming = sixLists(), current = sixLists();
  incoming["invoices"] = {posted, postedHereOnly, never};
  current["invoices"] = {here};
  auto import = procurementImport(fileOf(incoming), current, "duka");
  ASSERT_TRUE(import) << import.error().message;
  // All three are written: i1 and i3 are new, and i2 changes because its status goes from MATCHED
  // to DRAFT.
  ASSERT_EQ(import->documents.size(), 3u);
  std::map<std::string, json> byId;
  // The documents come as pairs of list and document. Indexing them by id keeps the checks below
  // independent of their order.
  for (const auto& [list, document] : import->documents) byId[document["id"]] = document;
  // The file's MATCHED is not taken over, but the posting marks are. They have to survive, since
  // openToInvoice counts posted invoices; losing the flag would open the same goods to a second
  // invoice.
  EXPECT_EQ(byId["i1"]["status"], "DRAFT");
  EXPECT_EQ(byId["i1"]["accountingPosted"], true);
  EXPECT_EQ(byId["i1"]["matchedGrnId"], "g1");
  EXPECT_EQ(byId["i2"]["accountingPosted"], true) << "posted on this device: the file cannot unpost it";
  EXPECT_EQ(byId["i2"]["accountingRef"], "ref-2");
  // VARIANCE is reset just like MATCHED, and an invoice posted on neither side stays unposted.
  EXPECT_EQ(byId["i3"]["status"], "DRAFT");
  EXPECT_EQ(byId["i3"]["accountingPosted"], false);
}

TEST(ProcurementFiles, AnImportAddsAndUpdatesButNeverRemovesNorGrantsAReview) {
  // This device has r1, r2, an order and an extra member. The file changes r1, adds r3, repeats
  // the order, and leaves out r2 and "note".
  json current = sixLists();
  current["requisitions"] = {{{"id", "r1"}, {"number", "REQ-0001"}, {"status", "DRAFT"}, {"purpose", "old"}},
                             {{"id", "r2"}, {"number", "REQ-0002"}, {"status", "DRAFT"}}};
  current["purchaseOrders"] = {{{"id", "po1"}, {"number", "PO-0001"}, {"status", "SUBMITTED"}}};
  current["note"] = "kept";
  json incoming = sixLists();
  incoming["requisitions"] = {{{"id", "r1"}, {"number", "REQ-0001"}, {"status", "DRAFT"}, {"purpose", "new"}},
                              {{"id", "r3"}, {"number", "REQ-0003"}, {"status", "DRAFT"}}};
  // The repeated order is SUBMITTED on both sides. An equal status grants nothing, so it does not
  // cause a refusal.
  incoming["purchaseOrders"] = current["purchaseOrders"];
  incoming["reviewedBy"] = "owner";
  auto import = procurementImport(fileOf(incoming), current, "duka");
  ASSERT_TRUE(import) << import.error().message;
  ASSERT_EQ(import->documents.size(), 2u) << "the unchanged order is not written again; r2 stays untouched";
  // Changes keep the file's order, so r1's update comes before the new r3.
  EXPECT_EQ(import->documents[0].second["purpose"], "new");
  EXPECT_EQ(import->documents[1].second["id"], "r3");
  // Members outside the six lists are reported separately. "note" is missing from the file, which
  // neither removes it nor lists it as a change.
  ASSERT_EQ(import->members.size(), 1u);
  EXPECT_EQ(import->members[0].first, "reviewedBy");

  // Two ways a file could bring in an approval: raising a document already here from SUBMITTED to
  // APPROVED, and adding a new one, r3, that arrives APPROVED.
  incoming["purchaseOrders"][0]["status"] = "APPROVED";
  incoming["requisitions"][1]["status"] = "APPROVED";
  auto granting = procurementImport(fileOf(incoming), current, "duka");
  // One such document stops the whole import, including r1's harmless change. The message names
  // both by number, requisitions before orders.
  ASSERT_FALSE(granting);
  EXPECT_TRUE(contains(granting.error().message, "(REQ-0003, PO-0001)")) << granting.error().message;
  EXPECT_TRUE(contains(granting.error().message, "Nothing was imported."));
}

TEST(ProcurementFiles, TheInvoiceFileIsReadAllOrNothing) {
  json orders = json::parse(R"([{"id": "po1", "number": "PO-0001"}])");
  // The headings carry capitals and a space before the comma on purpose: columns are found by name
  // after trimming and lower-casing.
  std::string header = "Supplier_Invoice_No , PO_Number,base_total,total,foreign_total,currency,exchange_rate\r\n";
  // The first row leaves base_total empty and gives 10 dollars at 116, which is the 1160 in total.
  // The second has both totals and blanks for the rest, and names an order that does not exist.
  // Blank lines lie between and after them.
  auto crlf = supplierInvoiceDrafts(
      csvRecords(header + "INV-1,PO-0001,,1160,10,USD,116\r\n\r\nINV-2,PO-0099,500,700,,,\r\n\r\n"), orders,
      "2027-01-01T00:00:00.000Z");
  ASSERT_TRUE(crlf) << crlf.error().message;
  ASSERT_EQ(crlf->size(), 2u) << "one invoice per non-empty data line";
  const json& first = (*crlf)[0];
  EXPECT_EQ(first["total"], 1160) << "total when base_total is empty";
  EXPECT_EQ(first["foreignTotal"], 10);
  // The rate is stored as exchangeRate, the key invoiceRate falls back to when an invoice has no
  // fxRate.
  EXPECT_EQ(first["exchangeRate"], 116);
  EXPECT_EQ(first["poId"], "po1");
  EXPECT_EQ(first["matchStatus"], "PENDING_MATCH");
  EXPECT_EQ(first["status"], "DRAFT");
  // There is no invoice_date column here, so the time passed in is used.
  EXPECT_EQ(first["date"], "2027-01-01T00:00:00.000Z");
  const json& second = (*crlf)[1];
  EXPECT_EQ(second["total"], 500) << "base_total first";
  EXPECT_EQ(second["foreignTotal"], 500) << "the total when no foreign total";
  EXPECT_EQ(second["currency"], "KSh");
  // An unknown order number does not refuse the file. The row becomes a draft with an empty order
  // id and a status that tells it apart from invoices waiting to be matched.
  EXPECT_EQ(second["matchStatus"], "BLOCKED_NO_PO");
  EXPECT_EQ(second["poId"], "");

  auto lf = supplierInvoiceDrafts(csvRecords("supplier_invoice_no,po_number,total,invoice_date\nA,PO-0001,5,03/01/2027\n"),
                                  orders, "now");
  ASSERT_TRUE(lf);
  EXPECT_EQ((*lf)[0]["date"], "03/01/2027") << "the invoice date is kept as written";

  // Nine good rows come before the bad one, so a reader that returned what it had gathered so far
  // would fail here.
  std::string rows = "supplier_invoice_no,po_number,total\n";
  for (int i = 0; i < 9; ++i) rows += "INV-" + std::to_string(i) + ",PO-0001,10\n";
  // The bad rows are, in turn, a total of 0, a total that is not a number, no invoice number, and
  // no order number. All four get the same message.
  for (const char* bad : {"INV-9,PO-0001,0\n", "INV-9,PO-0001,ten\n", ",PO-0001,10\n", "INV-9,,10\n"}) {
    SCOPED_TRACE(bad);
    auto refused = supplierInvoiceDrafts(csvRecords(rows + bad), orders, "now");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Each row needs supplier_invoice_no, po_number, and a positive total");
  }
  // A heading without rows is an error with its own words, not a successful import of nothing.
  auto empty = supplierInvoiceDrafts(csvRecords("supplier_invoice_no,po_number,total\r\n"), orders, "now");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "The supplier invoice file is empty");

  // Workbook rows arrive as objects, pass through workbookRecords, and are then read by the same
  // function as the CSV. The total is text here too.
  auto workbook = supplierInvoiceDrafts(
      workbookRecords(json::parse(R"([{"supplier_invoice_no": "W1", "po": "PO-0001", "total": "20"}])")), orders, "now");
  ASSERT_TRUE(workbook);
  EXPECT_EQ((*workbook)[0]["poId"], "po1") << "a workbook's po column names the order";
}

TEST(ProcurementFiles, APrintoutFallsBackFieldByField) {
  json settings = {{"shopName", "Duka"}, {"businessAddress", "Moi Avenue"}, {"businessPhone", "0700 000000"}};
  json suppliers = json::array({{{"id", 2}, {"name", "Bidco"}}});
  // The two lines use different field names on purpose: productName, qty and unitCost in the
  // first; name, quotedQty and unitPrice, without a total, in the second. The note itself has no
  // total and no supplier id.
  json grn = json::parse(R"({"number": "GRN-0001", "createdAt": "2027-01-03T00:00:00.000Z", "status": "APPROVED",
    "approvalRequestedBy": "buyer", "supplierName": "Snapshot Supplier",
    "items": [{"productName": "Soda", "qty": 10, "unitCost": 30, "total": 300, "acceptedQty": 5},
              {"name": "Flour", "quotedQty": 4, "unitPrice": 150}]})");
  std::string printed = procurementPrintout("GRN", grn, suppliers, settings, "2027-01-05T00:00:00.000Z");
  // Flour's missing total is worked out as 4 × 150 = 600. The document total is not: it prints the
  // note's own field, 0 when absent, and not the 900 the lines add up to. Soda shows its qty of
  // 10, not the 5 accepted.
  for (const char* shown : {"<title>GRN GRN-0001</title>", "Moi Avenue · 0700 000000", "GRN · GRN-0001",
                            "Date: 2027-01-03T00:00:00.000Z", "Status: APPROVED", "Supplier: Snapshot Supplier",
                            "Prepared by: buyer", "<td>Soda</td><td class=\"amount\">10</td>", "KSh 300",
                            "<td>Flour</td><td class=\"amount\">4</td><td class=\"amount\">KSh 150</td><td class=\"amount\">KSh 600</td>",
                            "Document total: KSh 0", "not proof of payment"}) {
    SCOPED_TRACE(shown);
    EXPECT_TRUE(contains(printed, shown));
  }
  // Almost everything is missing here: the supplier's name is looked up by id, the date is the one
  // passed in, the preparer becomes a dash, and empty settings give the default heading.
  json order = {{"number", "PO-0002"}, {"supplierId", 2}, {"total", 90}};
  std::string bare = procurementPrintout("PURCHASE_ORDER", order, suppliers, json::object(), "2027-01-05T00:00:00.000Z");
  for (const char* shown : {"<h1>Tavoni POS</h1>", "PURCHASE ORDER · PO-0002", "Date: 2027-01-05T00:00:00.000Z",
                            "Supplier: Bidco", "Prepared by: —", "No line items recorded.", "Document total: KSh 90"}) {
    SCOPED_TRACE(shown);
    EXPECT_TRUE(contains(bare, shown));
  }
}

}  // namespace
