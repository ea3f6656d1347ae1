// Payment vouchers as pure rules: who submits and who decides which voucher
// (the buttons and the server's refusals are the same rule), the
// supporting-document metadata, the draft a create request makes, and a
// voucher started from a supplier invoice only once the match posted it.
#include "accounting/payables.h"

#include <gtest/gtest.h>

#include "tests/core/text_checks.h"

namespace {

// The preparer is "ann" unless a test says otherwise, so whether a voucher is someone's own is
// decided by the username passed to the rule.
json voucher(const char* status, const char* preparedBy = "ann") {
  return {{"id", "v1"}, {"voucher_number", "PV-00001"}, {"status", status}, {"prepared_by", preparedBy}};
}

// Submitting needs a draft, and an Accountant may submit just their own while an Admin may submit
// another's. Deciding needs a submitted voucher and somebody other than its preparer, which holds
// for an Admin too. "ANN" counts as "ann", so a different spelling of the username does not let a
// preparer decide their own voucher.
TEST(PaymentVouchers, TheButtonsFollowTheRoleThePreparerAndTheStatus) {
  struct Case {
    const char* name;
    const char* role;
    const char* username;
    const char* status;
    bool submit, decide;
  };
  for (const Case& c : {
           Case{"an Accountant on their own draft", "Accountant", "ann", "DRAFT", true, false},
           Case{"an Accountant on another's draft", "Accountant", "bob", "DRAFT", false, false},
           Case{"an Accountant on their own submitted voucher", "Accountant", "ann", "SUBMITTED", false, false},
           Case{"an Admin on anyone's draft", "Admin", "owner", "DRAFT", true, false},
           Case{"an Admin on another's submitted voucher", "Admin", "owner", "SUBMITTED", false, true},
           Case{"an Admin on their own submitted voucher", "Admin", "ann", "SUBMITTED", false, false},
           Case{"a Payment Authorizer on another's submitted voucher", "Payment Authorizer", "wanjiku", "SUBMITTED",
                false, true},
           Case{"a Payment Authorizer on their own, whatever the case", "Payment Authorizer", "ANN", "SUBMITTED", false,
                false},
           Case{"a Payment Authorizer on a draft", "Payment Authorizer", "wanjiku", "DRAFT", false, false},
           Case{"a decided voucher offers nothing", "Admin", "owner", "APPROVED", false, false},
           Case{"a Manager on a draft", "Manager", "meg", "DRAFT", false, false},
           Case{"a Manager on a submitted voucher", "Manager", "meg", "SUBMITTED", false, false},
       }) {
    SCOPED_TRACE(c.name);
    // Role and username are plain arguments, so no sign-in or page is needed here.
    VoucherButtons buttons = voucherButtons(voucher(c.status), c.role, c.username);
    EXPECT_EQ(buttons.submit, c.submit);
    EXPECT_EQ(buttons.decide, c.decide);
  }
  EXPECT_TRUE(canPreparePayables("Accountant"));
  EXPECT_FALSE(canPreparePayables("Payment Authorizer"));
  EXPECT_TRUE(canApprovePayables("Payment Authorizer"));
  EXPECT_FALSE(canApprovePayables("Accountant"));
  // The two calls are joined with ||, so this passes when both are false: a Manager neither
  // prepares nor approves.
  EXPECT_FALSE(canPreparePayables("Manager") || canApprovePayables("Manager"));
}

// The status tells two kinds of refusal apart: 403 when this person may not take the step, 409
// when the voucher is in the wrong state for it.
TEST(PaymentVouchers, ARefusedStepSaysWhyWithTheServersStatus) {
  auto own = voucherDecisionRefusal(voucher("SUBMITTED", "owner"), "Admin", "owner");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 403);
  // Wanjiku may decide and did not prepare this voucher, so its DRAFT status is the one thing in
  // the way.
  auto draft = voucherDecisionRefusal(voucher("DRAFT"), "Payment Authorizer", "wanjiku");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->status, 409);
  EXPECT_EQ(draft->message, "This voucher is DRAFT: only a submitted voucher can be decided.");
  // Ann may submit her own draft, but this one has already been submitted, so a second attempt is
  // a conflict of state. Bob's attempt on her draft below is a matter of permission.
  auto twice = submitRefusal(voucher("SUBMITTED"), "Accountant", "ann");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 409);
  EXPECT_EQ(submitRefusal(voucher("DRAFT"), "Accountant", "bob")->status, 403);
}

TEST(PaymentVouchers, MetadataIsAListOneObjectBecomesOneElementOtherJsonIsRefused) {
  struct Case {
    const char* name;
    const char* written;
    json expected;  // null: refused
  };
  // Blank text means no documents and gives an empty list. Parsing alone is not enough for the
  // rest: "42" and a quoted text are valid JSON, yet they are refused with the same message as
  // broken input.
  for (const Case& c : {Case{"nothing", "  ", json::array()},
                        Case{"one object", R"({"name": "inv.pdf", "size": 1200})",
                             json::parse(R"([{"name": "inv.pdf", "size": 1200}])")},
                        Case{"a list", R"([{"name": "a"}, {"name": "b"}])", json::parse(R"([{"name": "a"}, {"name": "b"}])")},
                        Case{"not JSON", "inv.pdf, 1200 bytes", nullptr}, Case{"a text", R"("inv.pdf")", nullptr},
                        Case{"a number", "42", nullptr}}) {
    SCOPED_TRACE(c.name);
    Result<json> read = attachmentsFromText(c.written);
    // An empty array is not null, so the blank input takes the accepting branch below.
    if (c.expected.is_null()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "Supporting-document metadata must be valid JSON.");
    } else {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, c.expected);
    }
  }
}

TEST(PaymentVouchers, TheServerKeepsOnlyTheMetadataFieldsAndAtMostTwenty) {
  // Capital letters are valid hexadecimal digits, so this digest is accepted and then stored in
  // small letters.
  std::string digest(64, 'A');
  // The name has spaces around it to be trimmed, and content is a key outside the kept fields.
  json sent = json::array({{{"name", " inv.pdf "}, {"type", "application/pdf"}, {"size", 1200},
                            {"lastModified", 1767225600000}, {"sha256", digest}, {"content", "JVBERi0x"}}});
  Result<json> kept = voucherAttachments(sent);
  ASSERT_TRUE(kept);
  // The whole list is compared, so an extra key left in the result would fail the test just as a
  // missing one would.
  EXPECT_EQ(*kept, json::parse(R"([{"name": "inv.pdf", "type": "application/pdf", "size": 1200,
                                    "lastModified": 1767225600000, "sha256": ")" + std::string(64, 'a') + R"("}])"))
      << "the file's content is dropped, the digest lower-cased";

  struct Case {
    const char* name;
    json value;
    const char* refusal;
  };
  // The twenty-one entries are empty objects, which are acceptable one by one, as the row with a
  // size of 1.5 shows: its first entry is {} and the complaint is about the second. So the count
  // alone is at fault. Attachments are numbered from 1 in the messages.
  for (const Case& c : {Case{"not a list", json::object(), "Attachments must be a list"},
                        Case{"twenty-one", json(std::vector<json>(21, json::object())), "at most 20 attachments"},
                        Case{"not an object", json::array({"inv.pdf"}), "Attachment 1 must be an object"},
                        Case{"a part of a byte", json::parse(R"([{}, {"size": 1.5}])"), "Attachment 2: size must be a whole number"},
                        Case{"a short digest", json::parse(R"([{"sha256": "abc"}])"), "sha256 must be 64 hexadecimal digits"},
                        Case{"a name that is no text", json::parse(R"([{"name": 7}])"), "name must be text"}}) {
    SCOPED_TRACE(c.name);
    Result<json> refused = voucherAttachments(c.value);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().message, c.refusal)) << refused.error().message;
  }
}

// Builds a request that is valid as it stands, so a case that changes one field is refused for
// that field.
json request(json changes = json::object()) {
  json body = {{"supplierId", "2"}, {"sourceDocumentType", "SUPPLIER_INVOICE"}, {"sourceDocumentNumber", " INV-77 "},
               {"amount", 1234.505}, {"currency", "KSh"}, {"paymentMethod", "M-Pesa"}, {"payeeReference", ""},
               {"assignedTo", ""}, {"narrative", " Stock for December "}, {"attachments", json::array()}};
  // Replaces whole top-level fields and adds keys the body lacks, such as the status and
  // preparedBy sent below.
  body.update(changes);
  return body;
}

TEST(PaymentVouchers, ADraftIsTrimmedRoundedToCentsAndCheckedField) {
  // The request claims a preparer and a status of its own. The id, number, preparer and time come
  // from the second argument instead, which the caller fills in and the request cannot reach.
  Result<json> draft = draftVoucher(request({{"preparedBy", "mallory"}, {"status", "APPROVED"}}),
                                    {"v1", "PV-00001", "ann", "2027-01-01T06:00:00.000Z"});
  ASSERT_TRUE(draft) << draft.error().message;
  EXPECT_EQ((*draft)["status"], "DRAFT") << "a status sent is ignored";
  EXPECT_EQ((*draft)["prepared_by"], "ann") << "the preparer is the session's user";
  EXPECT_TRUE((*draft)["approved_by"].is_null());
  // The request's 1234.505 is a half cent and goes up to 1234.51; the stored amount is already
  // rounded, not just its display.
  EXPECT_EQ((*draft)["amount"], 1234.51);
  EXPECT_EQ((*draft)["source_document_number"], "INV-77");
  EXPECT_EQ((*draft)["narrative"], "Stock for December");
  // The currency shown is the voucher's own; no shop settings are passed in.
  EXPECT_EQ(voucherAmountText(*draft), "KSh 1,234.51");

  struct Case {
    const char* name;
    json changes;
    const char* refusal;
  };
  // The amount is judged after rounding to cents: 0.004 becomes 0 and falls short of 0.01. The
  // text "100" is refused and not converted, and an amount that is too large gets the same message
  // as one that is too small. The narrative of 2001 characters is one past the limit.
  for (const Case& c : {
           Case{"no supplier", {{"supplierId", " "}}, "Choose the supplier to pay."},
           Case{"below a cent", {{"amount", 0.004}}, "Enter an amount of at least 0.01."},
           Case{"a negative amount", {{"amount", -5}}, "Enter an amount of at least 0.01."},
           Case{"an amount as text", {{"amount", "100"}}, "Enter an amount of at least 0.01."},
           Case{"beyond any shop", {{"amount", 2e9}}, "Enter an amount of at least 0.01."},
           Case{"an unknown type", {{"sourceDocumentType", "RECEIPT"}}, "Choose the source document type"},
           Case{"an unknown method", {{"paymentMethod", "Barter"}}, "Choose the payment method"},
           Case{"no currency", {{"currency", "  "}}, "Give the voucher's currency."},
           Case{"a narrative too long", {{"narrative", std::string(2001, 'x')}}, "The narrative holds at most 2000"},
           Case{"a reference that is no text", {{"payeeReference", json::array()}}, "The payee reference must be text."},
       }) {
    SCOPED_TRACE(c.name);
    Result<json> refused = draftVoucher(request(c.changes), {"v1", "PV-00001", "ann", ""});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().message, c.refusal)) << refused.error().message;
  }
  EXPECT_EQ(voucherNumber(1), "PV-00001");
  // Five digits is the least width, not the most: a longer number is written in full.
  EXPECT_EQ(voucherNumber(123456), "PV-123456");
}

TEST(PaymentVouchers, OnlyAnInvoiceTheMatchPostedStartsAVoucherPrefilledFromIt) {
  // The invoice refers to these by id, the order by the text "po1" and the receipt by the number
  // 9, while the narrative must quote their numbers.
  json procurement = json::parse(R"({"purchaseOrders": [{"id": "po1", "number": "PO-0003"}],
                                     "grns": [{"id": 9, "number": "GRN-0004"}]})");
  // As first written, the invoice has status VARIANCE and no accountingPosted mark, so it cannot
  // start a voucher.
  json invoice = json::parse(R"({"id": "i1", "number": "PINV-0002", "supplierInvoiceNo": "BID-881", "supplierId": 2,
                                 "poId": "po1", "total": 5800.004, "status": "VARIANCE"})");
  json settings = {{"currency", "UGX"}};
  Result<json> refused = voucherFromInvoice(invoice, procurement, settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Only a successfully matched supplier invoice can start a payment voucher.");

  // Adds the posted mark, the receipt and the MATCHED status together. The invoice's KSh differs
  // from the UGX in settings, so the result shows which of them wins.
  invoice.update({{"accountingPosted", true}, {"matchedGrnId", 9}, {"status", "MATCHED"}, {"baseCurrency", "KSh"}});
  Result<json> values = voucherFromInvoice(invoice, procurement, settings);
  ASSERT_TRUE(values);
  // The values take the shape a create request has: supplier 2 becomes the text "2", and 5800.004
  // is rounded to 5800.0. The whole object is compared, so no payment method or assignee may be
  // filled in; those are left to whoever completes the form.
  EXPECT_EQ(*values, json::parse(R"({"supplierId": "2", "sourceDocumentType": "SUPPLIER_INVOICE",
      "sourceDocumentNumber": "BID-881", "amount": 5800.0, "currency": "KSh", "payeeReference": "PINV-0002",
      "narrative": "Payment voucher from matched supplier invoice BID-881 · PO PO-0003 · GRN GRN-0004"})"));

  // The invoice stays matched and posted, so what changes below comes from the two fallbacks
  // alone.
  invoice.erase("baseCurrency");
  invoice["supplierInvoiceNo"] = "";
  values = voucherFromInvoice(invoice, procurement, settings);
  EXPECT_EQ((*values)["currency"], "UGX") << "the shop's currency when the invoice names none";
  EXPECT_EQ((*values)["sourceDocumentNumber"], "PINV-0002") << "the internal number when the supplier's is missing";
}

}  // namespace
