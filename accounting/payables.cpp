// accounting/payables.cpp: see payables.h. Usernames are compared without
// case, as the user table keeps them unique.
#include "accounting/payables.h"

#include <algorithm>
#include <cmath>

#include "catalogue/products.h"
#include "core/money.h"
#include "core/text.h"
#include "procurement/invoices.h"

namespace {

// Holds the rules of a payment voucher's life as functions that take JSON and return a new JSON
// value or a refusal, without changing their arguments or keeping state. Form text goes through
// voucherRequest into a request, and draftVoucher checks that request and turns it into a stored
// DRAFT. submitRefusal and voucherDecisionRefusal say whether a step is allowed; submittedVoucher
// and decidedVoucher then build the next version without checking again, so the refusals must be
// asked first. voucherEvent describes the move from the new version.
constexpr std::size_t kNameLimit = 255, kTypeLimit = 100;
// Larger than any file a shop attaches; past it a double no longer holds every whole number.
constexpr double kLargestWholeNumber = 9.0e15;

// An empty name matches nobody, not even another empty name, so a voucher without a preparer is
// never taken as prepared by a user without a name.
bool sameUser(const std::string& a, const std::string& b) { return !a.empty() && lowerCased(a) == lowerCased(b); }

// Accepts 2048 and also 2048.0, since a JSON number may arrive in either form. It refuses -1, 2.5,
// infinities and numbers written as text.
bool isWholeNumber(const json& value) {
  if (value.is_number_integer()) return value.get<long long>() >= 0;
  if (!value.is_number_float()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && number >= 0 && number <= kLargestWholeNumber && std::floor(number) == number;
}

bool isDigest(const std::string& digest) {
  return digest.size() == 64 && digest.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A member that must be text when present: its trimmed text, or nothing for another kind.
std::optional<std::string> textMember(const json& record, std::string_view key) {
  const json& value = field(record, key);
  // A missing member and an explicit null both count as empty text, which callers can tell apart
  // from the refusal given for a number, list or object.
  if (value.is_null()) return std::string();
  if (!value.is_string()) return std::nullopt;
  return trim(value.get<std::string>());
}

// Builds a new object from the known members instead of copying the input, so anything else sent
// with an attachment is dropped. `n` counts from 1 and serves only to name the attachment in a
// refusal.
Result<json> attachment(const json& value, std::size_t n) {
  std::string which = "Attachment " + std::to_string(n);
  if (!value.is_object()) return Error{which + " must be an object of name, type, size and lastModified."};
  json kept = json::object();
  for (auto [key, limit] : {std::pair{"name", kNameLimit}, std::pair{"type", kTypeLimit}}) {
    auto written = textMember(value, key);
    // The limit counts code points, not bytes, and applies after trimming, so accented letters and
    // outer spaces do not use up extra room.
    if (!written || codePointCount(*written) > limit)
      return Error{which + ": " + key + " must be text of at most " + std::to_string(limit) + " characters."};
    // A member that was not sent stays absent instead of becoming empty text; one sent as null is
    // kept as empty text.
    if (value.contains(key)) kept[key] = *written;
  }
  for (const char* key : {"size", "lastModified"}) {
    const json& number = field(value, key);
    if (number.is_null()) continue;
    if (!isWholeNumber(number)) return Error{which + ": " + key + " must be a whole number."};
    // Stored as an integer whichever form was sent, so 2048.0 is kept as 2048.
    kept[key] = static_cast<long long>(number.get<double>());
  }
  if (const json& digest = field(value, "sha256"); !digest.is_null()) {
    if (!digest.is_string() || !isDigest(digest.get<std::string>()))
      return Error{which + ": sha256 must be 64 hexadecimal digits."};
    // One letter case for stored digests lets two of them be compared as plain text.
    kept["sha256"] = lowerCased(digest.get<std::string>());
  }
  return kept;
}

// Gives nothing for an empty status, so the refusals can say "This voucher is without a status"
// and not leave a gap in the sentence.
std::optional<std::string> statusOf(const json& voucher) {
  std::string status = text(voucher, "status");
  return status.empty() ? std::nullopt : std::optional(status);
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

bool canPreparePayables(std::string_view role) { return role == "Admin" || role == "Accountant"; }

bool canApprovePayables(std::string_view role) { return role == "Admin" || role == "Payment Authorizer"; }

// The user is judged before the status. An Accountant who tries to submit a colleague's SUBMITTED
// voucher therefore gets 403, not 409.
std::optional<VoucherRefusal> submitRefusal(const json& voucher, std::string_view role, const std::string& username) {
  bool preparer = sameUser(text(voucher, "prepared_by"), username);
  // Being the preparer is not enough by itself: a preparer whose present role is neither Admin nor
  // Accountant is refused too.
  if (role != "Admin" && !(canPreparePayables(role) && preparer))
    return VoucherRefusal{403, "Only an Admin or the voucher's preparer can submit it for approval."};
  if (text(voucher, "status") != "DRAFT")
    return VoucherRefusal{409, "This voucher is " + statusOf(voucher).value_or("without a status") +
                                   ": only a draft can be submitted for approval."};
  return std::nullopt;
}

std::optional<VoucherRefusal> voucherDecisionRefusal(const json& voucher, std::string_view role,
                                                     const std::string& username) {
  if (!canApprovePayables(role))
    return VoucherRefusal{403, "Only an Admin or a Payment Authorizer can decide payment vouchers."};
  // This holds for an Admin as well, so whoever prepared a voucher cannot also decide it, whatever
  // their role.
  if (sameUser(text(voucher, "prepared_by"), username))
    return VoucherRefusal{403, "You prepared this voucher: another authorizer must decide it."};
  if (text(voucher, "status") != "SUBMITTED")
    return VoucherRefusal{409, "This voucher is " + statusOf(voucher).value_or("without a status") +
                                   ": only a submitted voucher can be decided."};
  return std::nullopt;
}

// A button is offered exactly when its rule gives no refusal. Since one rule needs DRAFT and the
// other SUBMITTED, the two are never both true.
VoucherButtons voucherButtons(const json& voucher, std::string_view role, const std::string& username) {
  return {!submitRefusal(voucher, role, username), !voucherDecisionRefusal(voucher, role, username)};
}

Result<json> attachmentsFromText(const std::string& written) {
  if (trim(written).empty()) return json::array();
  json value = parseJson(written);
  // A user may paste the details of one file without brackets; wrapping them here lets the code
  // that follows deal with lists only.
  if (value.is_object()) return json::array({std::move(value)});
  if (!value.is_array()) return Error{"Supporting-document metadata must be valid JSON."};
  return value;
}

// Shapes the form without judging it: an unknown type or a blank supplier passes through, and
// draftVoucher refuses it later.
Result<json> voucherRequest(const json& form) {
  auto attachments = attachmentsFromText(text(form, "attachments"));
  if (!attachments) return attachments.error();
  json request = json::object();
  for (const char* key : {"supplierId", "sourceDocumentType", "sourceDocumentNumber", "currency", "paymentMethod",
                          "payeeReference", "assignedTo", "narrative"})
    request[key] = trim(text(form, key));
  auto amount = decimalIn(text(form, "amount"));
  // Null marks text that is not a number, and draftVoucher refuses null, so a mistyped amount does
  // not turn into zero.
  request["amount"] = amount ? json(*amount) : json(nullptr);
  request["attachments"] = std::move(*attachments);
  return request;
}

// All or nothing: the first attachment that breaks a rule refuses the whole list, and its position
// is named, as in "Attachment 2".
Result<json> voucherAttachments(const json& value) {
  if (value.is_null()) return json::array();
  if (!value.is_array()) return Error{"Attachments must be a list of supporting-document metadata."};
  if (value.size() > kMaxVoucherAttachments)
    return Error{"A voucher records at most " + std::to_string(kMaxVoucherAttachments) + " attachments."};
  json kept = json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto one = attachment(value[i], i + 1);
    if (!one) return one.error();
    kept.push_back(std::move(*one));
  }
  return kept;
}

// Checks in a fixed order and returns the first refusal: supplier, amount, texts, type, method,
// currency, attachments. The voucher is built only when all have passed, so no partly valid draft
// comes out.
Result<json> draftVoucher(const json& request, const VoucherStamp& stamp) {
  if (!request.is_object()) return Error{"Send the payment voucher as a JSON object."};
  const json& supplierId = field(request, "supplierId");
  // An identity may be text or an integer. The number 7 stays a number, " 7 " is stored as the
  // text "7", and blank text counts as no supplier.
  bool named = (supplierId.is_string() && !trim(supplierId.get<std::string>()).empty()) ||
               supplierId.is_number_integer();
  if (!named) return Error{"Choose the supplier to pay."};
  const json& amount = field(request, "amount");
  // The kind is tested first because get<double>() needs a number. The lower limit is then tested
  // in cents, the unit the amount is rounded to.
  if (!amount.is_number() || !std::isfinite(amount.get<double>()) || toCents(amount.get<double>()) < 1 ||
      amount.get<double>() > kMaxAmount)
    return Error{"Enter an amount of at least 0.01."};

  struct Limit {
    const char* key;
    std::size_t limit;
    const char* label;
  };
  // Gathers the trimmed texts under their request keys. Every key in the table gets an entry,
  // empty when it was not sent, so the lookups below always find text.
  json texts = json::object();
  for (const Limit& l : {Limit{"sourceDocumentType", 40, "The source document type"},
                         Limit{"sourceDocumentNumber", 100, "The source document number"},
                         Limit{"currency", 10, "The currency"}, Limit{"paymentMethod", 40, "The payment method"},
                         Limit{"payeeReference", 200, "The payee reference"},
                         Limit{"assignedTo", 100, "The assigned Payment Authorizer"},
                         Limit{"narrative", 2000, "The narrative"}}) {
    auto written = textMember(request, l.key);
    if (!written) return Error{std::string(l.label) + " must be text."};
    if (codePointCount(*written) > l.limit)
      return Error{std::string(l.label) + " holds at most " + std::to_string(l.limit) + " characters."};
    texts[l.key] = *written;
  }
  std::string type = texts["sourceDocumentType"], method = texts["paymentMethod"];
  // Compared exactly, so "grn" is refused although "GRN" is accepted. An absent type is empty text
  // here and is refused by the same test.
  if (std::none_of(VOUCHER_SOURCE_TYPES.begin(), VOUCHER_SOURCE_TYPES.end(),
                   [&](const auto& known) { return known.first == type; }))
    return Error{"Choose the source document type: SUPPLIER_INVOICE, PURCHASE_ORDER, GRN or OTHER."};
  if (!listed(VOUCHER_PAYMENT_METHODS, method))
    return Error{"Choose the payment method: Bank, M-Pesa, Cash, Cheque or Other."};
  if (texts["currency"].get<std::string>().empty()) return Error{"Give the voucher's currency."};
  auto attachments = voucherAttachments(field(request, "attachments"));
  if (!attachments) return attachments.error();

  // The keys change from the request's camel case to the stored names with underscores. The
  // submission and decision members are left out until submittedVoucher and decidedVoucher add
  // them.
  return json{{"id", stamp.id},
              {"voucher_number", stamp.number},
              {"supplier_id", supplierId.is_string() ? json(trim(supplierId.get<std::string>())) : supplierId},
              {"status", "DRAFT"},
              {"source_document_type", type},
              {"source_document_number", texts["sourceDocumentNumber"]},
              {"payment_method", method},
              {"payee_reference", texts["payeeReference"]},
              {"prepared_by", stamp.preparedBy},
              {"approved_by", nullptr},
              {"assigned_to", texts["assignedTo"]},
              {"currency", texts["currency"]},
              {"amount", roundMoney(amount.get<double>())},
              {"narrative", texts["narrative"]},
              {"attachments", std::move(*attachments)},
              {"created_at", stamp.now}};
}

std::string voucherNumber(long long number) {
  std::string digits = std::to_string(number);
  // Pads short numbers only: 42 has two digits and gets three zeros, giving "PV-00042", while
  // 123456 stays whole as "PV-123456".
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return "PV-" + digits;
}

json submittedVoucher(const json& voucher, const std::string& now) {
  json submitted = voucher;
  submitted["status"] = "SUBMITTED";
  submitted["submitted_at"] = now;
  return submitted;
}

// Works on a copy, so the caller still holds the earlier version and can read its status for the
// audit event.
json decidedVoucher(const json& voucher, const std::string& status, const std::string& reason,
                    const std::string& username, const std::string& now) {
  json decided = voucher;
  decided["status"] = status;
  decided["decided_by"] = username;
  decided["decided_at"] = now;
  decided["decision_reason"] = reason;
  // Written for every decision, so a return or a rejection leaves an explicit null and not a value
  // from before.
  decided["approved_by"] = status == "APPROVED" ? json(username) : json(nullptr);
  return decided;
}

// Expects the voucher as it is after the step, because `to` is read from its status. The earlier
// status has to be passed in as `from`.
json voucherEvent(const std::string& uid, const json& voucher, const std::string& from, const std::string& by,
                  const std::string& at, const std::string& reason) {
  return {{"uid", uid}, {"voucher_id", field(voucher, "id")}, {"voucher_number", text(voucher, "voucher_number")},
          {"by", by},   {"at", at},                          {"from", from},
          {"to", text(voucher, "status")}, {"reason", reason}};
}

std::string voucherSourceLabel(const std::string& type) {
  for (const auto& [known, label] : VOUCHER_SOURCE_TYPES)
    if (known == type) return std::string(label);
  return type;
}

// Works in whole cents, so rounding cannot part the units from the fraction. For 1234.5 that is
// 123450 cents: 1234 becomes "1,234", the remainder is 50, and the result is "KSh 1,234.50".
std::string voucherAmountText(const json& voucher) {
  std::string currency = text(voucher, "currency");
  long long cents = toCents(num(voucher, "amount"));
  // The sign is taken off here and written back in front of the digits, so division and remainder
  // work on a positive number.
  long long whole = std::llabs(cents);
  std::string fraction = std::to_string(whole % 100);
  // Five cents leave the digit "5", which must read ".05" and not ".5".
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (currency.empty() ? std::string("KSh") : currency) + " " + (cents < 0 ? "-" : "") +
         groupThousands(std::to_string(whole / 100)) + "." + fraction;
}

// Gives values for the prepare form, not a voucher: the user can still change them, and they pass
// through draftVoucher's checks like typed ones.
Result<json> voucherFromInvoice(const json& invoice, const json& procurement, const json& settings) {
  if (!invoice.is_object() || !invoicePosted(invoice))
    return Error{"Only a successfully matched supplier invoice can start a payment voucher."};
  // Finds a document's number by identity in one of the procurement lists. The identities are
  // compared through keyText, and a null or unknown identity gives empty text.
  auto numberIn = [&](const char* list, const json& id) {
    for (const json& document : field(procurement, list))
      if (!id.is_null() && keyText(field(document, "id")) == keyText(id)) return text(document, "number");
    return std::string();
  };
  std::string supplierNo = text(invoice, "supplierInvoiceNo"), internalNo = text(invoice, "number");
  std::string currency = text(invoice, "baseCurrency");
  if (currency.empty()) currency = cur(settings);
  // The two invoice numbers stand in for each other. With supplier number "S-88" and own number
  // "PINV-0001", the source document is S-88 and the payee reference PINV-0001; if one is empty,
  // both places use the other.
  return json{{"supplierId", keyText(field(invoice, "supplierId"))},
              {"sourceDocumentType", "SUPPLIER_INVOICE"},
              {"sourceDocumentNumber", supplierNo.empty() ? internalNo : supplierNo},
              {"amount", roundMoney(num(invoice, "total"))},
              {"currency", currency},
              {"payeeReference", internalNo.empty() ? supplierNo : internalNo},
              {"narrative", "Payment voucher from matched supplier invoice " + supplierNo + " · PO " +
                                numberIn("purchaseOrders", field(invoice, "poId")) + " · GRN " +
                                numberIn("grns", field(invoice, "matchedGrnId"))}};
}
