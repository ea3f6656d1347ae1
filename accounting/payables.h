// accounting/payables.h: payment vouchers, as computations shared by the
// page and the shop server: who prepares and who decides, which step each
// user may take on a voucher, the draft a create request describes, each
// step's new voucher and its audit event, and a voucher started from a
// matched supplier invoice. Pure. Only the shop server writes vouchers
// (server/routes_payables.cpp); the page shows its buttons by these same
// rules, as a courtesy.
//
// Voucher (collection `paymentVouchers`, identity `id`):
//   {id, voucher_number "PV-00001", supplier_id, status, source_document_type,
//    source_document_number, payment_method, payee_reference, prepared_by,
//    approved_by, assigned_to, currency, amount, narrative, attachments
//    [{name, type, size, lastModified, sha256}], created_at, submitted_at,
//    decided_by, decided_at, decision_reason}
// status: DRAFT → SUBMITTED → APPROVED | RETURNED | REJECTED, all final; PAID
// is shown when stored, never set here. approved_by is set by an approval only.
// Audit event (append-only `paymentVoucherEvents`, identity `uid`):
//   {uid, voucher_id, voucher_number, by, at, from, to, reason}
// An approval records a decision only: nothing is paid or posted.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"

// The source document types with their labels, in the form's order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> VOUCHER_SOURCE_TYPES{{
    {"SUPPLIER_INVOICE", "Supplier invoice"},
    {"PURCHASE_ORDER", "Purchase order"},
    {"GRN", "Goods received note"},
    {"OTHER", "Other approved document"},
}};
inline constexpr std::array<std::string_view, 5> VOUCHER_PAYMENT_METHODS{"Bank", "M-Pesa", "Cash", "Cheque", "Other"};
inline constexpr std::size_t kMaxVoucherAttachments = 20;

// Admin or Accountant.
bool canPreparePayables(std::string_view role);
// Admin or Payment Authorizer.
bool canApprovePayables(std::string_view role);

// Why a step is refused, with the HTTP status the server answers: 403 for a
// user the rules leave out, 409 for a voucher in another status.
struct VoucherRefusal {
  int status;
  std::string message;
};
// Submitting: an Admin any draft, an Accountant only a draft they prepared;
// only a DRAFT.
std::optional<VoucherRefusal> submitRefusal(const json& voucher, std::string_view role, const std::string& username);
// Deciding: an Admin or Payment Authorizer who did not prepare it; only a
// SUBMITTED voucher.
std::optional<VoucherRefusal> voucherDecisionRefusal(const json& voucher, std::string_view role,
                                                     const std::string& username);

// The buttons a voucher offers `username` signed in as `role`: "Submit for
// approval" and the three decisions, by the rules above.
struct VoucherButtons {
  bool submit = false;
  bool decide = false;
};
VoucherButtons voucherButtons(const json& voucher, std::string_view role, const std::string& username);

// The "Supporting-document metadata" text as the list sent: empty text an
// empty list, a JSON list as it is, a single JSON object a one-element list.
// Refused with "Supporting-document metadata must be valid JSON." for text
// that is not JSON or JSON of another kind.
Result<json> attachmentsFromText(const std::string& text);

// What the prepare dialog sends for its form's values: the texts trimmed,
// `amount` a number (null when the text is none), `attachments` as
// attachmentsFromText reads the metadata field. Refused only for that field.
Result<json> voucherRequest(const json& form);

// The attachments a voucher keeps of `value` (missing or null: none): at
// most 20 objects, each reduced to name and type (texts), size (whole
// bytes), lastModified (a whole number) and sha256 (64 hex digits, lower-
// cased), whichever are given. Refused, with the sentence, otherwise.
Result<json> voucherAttachments(const json& value);

// The identity, number and stamp a new voucher is given.
struct VoucherStamp {
  std::string id, number, preparedBy, now;
};
// The DRAFT a create request {supplierId, sourceDocumentType,
// sourceDocumentNumber, amount, currency, paymentMethod, payeeReference,
// assignedTo, narrative, attachments} describes: texts trimmed; amount a
// finite number of at least 0.01 and at most the largest amount, rounded to
// cents; the type and method among the lists above; a currency; texts
// within their lengths. supplier_id and assigned_to are as sent: the caller
// checks them against the shop. Refused, with the sentence, otherwise.
Result<json> draftVoucher(const json& request, const VoucherStamp& stamp);

// "PV-" and the number, 5 digits at least.
std::string voucherNumber(long long number);

// The voucher sent for approval at `now`.
json submittedVoucher(const json& voucher, const std::string& now);
// The voucher decided (`status` APPROVED, RETURNED or REJECTED) by
// `username` at `now`, with the reason (empty: none); approved_by only when
// approved.
json decidedVoucher(const json& voucher, const std::string& status, const std::string& reason,
                    const std::string& username, const std::string& now);
// The audit event of `voucher` moving from `from` to its present status.
json voucherEvent(const std::string& uid, const json& voucher, const std::string& from, const std::string& by,
                  const std::string& at, const std::string& reason);

// The label of a source document type; the type itself when unknown.
std::string voucherSourceLabel(const std::string& type);
// "KSh 1,234.50": the voucher's currency (default "KSh") and its amount with
// two decimals and digit grouping.
std::string voucherAmountText(const json& voucher);

// The prepare form's values for a voucher paying `invoice`: supplierId,
// sourceDocumentType, sourceDocumentNumber, amount, currency,
// payeeReference, narrative. Refused with "Only a successfully matched
// supplier invoice can start a payment voucher." unless the three-way match
// posted it.
Result<json> voucherFromInvoice(const json& invoice, const json& procurement, const json& settings);
