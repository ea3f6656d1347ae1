// core/records.cpp: splitting, assembling, deciding and merging records (see
// records.h). Content identities hash the canonical JSON text (nlohmann keeps
// object members sorted) with 64-bit FNV-1a: the occurrence number, not the
// hash's width, tells equal records apart, and the same code runs on the page.
// Records whose content has rules (journal entries, customer payments) are
// checked and normalised before they are compared with what is stored.
#include "core/records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <set>

#include "core/dates.h"
#include "core/money.h"
#include "core/shop_profile.h"
#include "core/text.h"

namespace {

std::string contentHash(const json& body) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : body.dump(-1, ' ', false, json::error_handler_t::replace)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Identities of the records of one list, in order; `taken` holds those
// already given, so an id repeated in the list falls back to content.
class ListIdentities {
 public:
  ListIdentities(const CollectionDef& def, std::string prefix) : def_(def), prefix_(std::move(prefix)) {}

  std::string next(const json& record) {
    std::string id = ownIdentity(def_, record);
    if (id.empty() || !taken_.insert(id).second) {
      std::string hash = contentHash(record);
      id = "c:" + hash + ":" + std::to_string(++seen_[hash]);
    }
    return prefix_ + id;
  }

 private:
  const CollectionDef& def_;
  std::string prefix_;
  std::set<std::string> taken_;
  std::map<std::string, int> seen_;
};

std::string_view memberOf(std::string_view id) {
  auto slash = id.find('/');
  return id.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
}

// Journal lines balance and are stored in whole cents.
std::optional<std::string> normaliseJournalEntry(json& entry) {
  if (!entry.is_object() || !entry.contains("lines") || !entry["lines"].is_array())
    return "A journal entry must hold a list of lines.";
  double debits = 0, credits = 0;
  for (json& line : entry["lines"]) {
    if (!line.is_object()) return "A journal line must be an object.";
    for (const char* side : {"debit", "credit"}) {
      if (!line.contains(side) || line[side].is_null()) continue;
      if (!line[side].is_number() || !std::isfinite(line[side].get<double>()) ||
          std::fabs(line[side].get<double>()) > 1e12)
        return std::string("A journal line's ") + side + " must be an amount.";
      line[side] = roundMoney(line[side].get<double>());
    }
    debits += num(line, "debit");
    credits += num(line, "credit");
  }
  if (std::fabs(roundMoney(debits) - roundMoney(credits)) > 0.005)
    return "The journal entry does not balance: debits " + money(debits, json::object()) + ", credits " +
           money(credits, json::object()) + ".";
  return std::nullopt;
}

// A new stock movement names its product, its moment and a direction, and
// moves a positive quantity: whole units for a sale or a return (their
// references say so), fractions too for a delivery weighed in kilograms.
std::optional<std::string> stockMovementRefusal(const json& movement) {
  if (!movement.is_object()) return "A stock movement must be an object.";
  std::string type = text(movement, "type");
  if (type != "IN" && type != "OUT") return "A stock movement's type must be IN or OUT.";
  auto qty = movement.find("qty");
  if (qty == movement.end() || !qty->is_number() || !(qty->get<double>() > 0) || qty->get<double>() > 1e9)
    return "A stock movement's qty must be a number above 0.";
  std::string ref = text(movement, "ref");
  bool counted = ref.starts_with("Invoice #") || ref.starts_with("Return of Invoice #");
  if (counted && std::trunc(qty->get<double>()) != qty->get<double>())
    return "A sale's or a return's stock movement moves whole units.";
  auto product = movement.find("productId");
  bool named = product != movement.end() &&
               (product->is_number() || (product->is_string() && !product->get_ref<const std::string&>().empty()));
  if (!named) return "A stock movement must name its product.";
  if (!parseIsoTimestamp(text(movement, "date"))) return "A stock movement's date must be an ISO 8601 UTC moment.";
  return std::nullopt;
}

// A new cashbook record names one of the four books and a direction; a new
// cashbook or expense record holds a finite amount (a cashbook's above 0),
// stored in whole cents. Expenses name their expense account.
std::optional<std::string> normaliseCashbookOrExpense(std::string_view collection, json& record) {
  bool cashbook = collection == "cashbooks";
  if (!cashbook && collection != "expenses") return std::nullopt;
  if (!record.is_object()) return "A " + std::string(cashbook ? "cashbook" : "expense") + " record must be an object.";
  auto amount = record.find("amount");
  bool finite = amount != record.end() && amount->is_number() && std::isfinite(amount->get<double>()) &&
                std::fabs(amount->get<double>()) <= 1e12;
  if (cashbook) {
    std::string book = text(record, "bookCode");
    if (book != "1000" && book != "1010" && book != "1020" && book != "1030")
      return "A cashbook entry's book must be 1000, 1010, 1020 or 1030.";
    std::string direction = text(record, "direction");
    if (direction != "IN" && direction != "OUT") return "A cashbook entry's direction must be IN or OUT.";
    if (!finite || roundMoney(amount->get<double>()) <= 0) return "A cashbook entry's amount must be above 0.";
  } else {
    if (!finite) return "An expense's amount must be an amount.";
    if (!truthy(record, "account")) return "An expense must name its account.";
  }
  *amount = roundMoney(amount->get<double>());
  return std::nullopt;
}

// A customer payment names its customer and receives an amount the shop can
// mean, stored in whole cents.
std::optional<std::string> normaliseCustomerPayment(json& payment) {
  if (!payment.is_object() || idIdentity(payment.value("customerId", json())).empty())
    return "A customer payment must name its customer.";
  const json& amount = payment.value("amount", json());
  if (!amount.is_number() || !std::isfinite(amount.get<double>()) || roundMoney(amount.get<double>()) <= 0 ||
      amount.get<double>() > kMaxAmount)
    return "A customer payment must receive an amount above 0.";
  payment["amount"] = roundMoney(amount.get<double>());
  return std::nullopt;
}

// An employee has a name and a number and earns an amount the shop can
// mean; every other HR record names its employee (the store checks that the
// employee exists), and its amounts and hours are in range, amounts in cents.
std::optional<std::string> normaliseHrRecord(std::string_view collection, json& record) {
  static constexpr std::array<std::string_view, 5> named{"attendance", "hrShifts", "hrLeave", "hrAdjustments",
                                                          "employeeDocuments"};
  bool employee = collection == "employees";
  if (!employee && std::find(named.begin(), named.end(), collection) == named.end()) return std::nullopt;
  if (!record.is_object()) return "An HR record must be an object.";
  auto inRange = [&record](const char* key, double most) {
    auto value = record.find(key);
    return value == record.end() || (value->is_number() && value->get<double>() >= 0 && value->get<double>() <= most);
  };
  if (employee) {
    if (trim(text(record, "name")).empty()) return "An employee must have a name.";
    if (!field(record, "employeeNo").is_string() || text(record, "employeeNo").empty())
      return "An employee must have an employee number.";
    if (!inRange("grossSalary", kMaxAmount)) return "An employee's gross salary must be an amount from 0.";
    if (record.contains("grossSalary")) record["grossSalary"] = roundMoney(record["grossSalary"].get<double>());
    return std::nullopt;
  }
  if (idIdentity(record.value("employeeId", json())).empty()) return "An HR record must name its employee.";
  if (!inRange("amount", kMaxAmount)) return "An HR record's amount must be an amount from 0.";
  if (record.contains("amount")) record["amount"] = roundMoney(record["amount"].get<double>());
  if (!inRange("hours", collection == "attendance" ? 24 : 1e6)) return "An HR record's hours must be a number of hours from 0.";
  return std::nullopt;
}

// A supplier payment names its supplier and pays an amount the shop can
// mean, in whole cents, from one of the four books.
std::optional<std::string> normaliseSupplierPayment(json& payment) {
  if (!payment.is_object() || idIdentity(payment.value("supplierId", json())).empty())
    return "A supplier payment must name its supplier.";
  const json& amount = payment.value("amount", json());
  if (!amount.is_number() || !std::isfinite(amount.get<double>()) || roundMoney(amount.get<double>()) <= 0 ||
      amount.get<double>() > kMaxAmount)
    return "A supplier payment must pay an amount above 0.";
  std::string account = payment.value("paymentAccount", json()).is_string() ? payment["paymentAccount"].get<std::string>() : "";
  if (account != "1000" && account != "1010" && account != "1020" && account != "1030")
    return "A supplier payment must be paid from cash (1000), M-Pesa (1010), bank (1020) or petty cash (1030).";
  payment["amount"] = roundMoney(amount.get<double>());
  return std::nullopt;
}

// A new note carries what its posting and the registers read: a type and
// party of the known kinds, a reason, a net above 0 and a tax from 0 in
// whole cents with gross their sum, its number and the POSTED status.
std::optional<std::string> normaliseNote(json& note) {
  if (!note.is_object()) return "A note must be an object.";
  std::string type = text(note, "type"), partyType = text(note, "partyType");
  if (type != "CREDIT_NOTE" && type != "DEBIT_NOTE") return "A note must be a CREDIT_NOTE or a DEBIT_NOTE.";
  if (partyType != "customer" && partyType != "supplier") return "A note must be to a customer or a supplier.";
  if (idIdentity(note.value("partyId", json())).empty()) return "A note must name its customer or supplier.";
  if (trim(text(note, "reason")).empty()) return "A note must give its reason.";
  auto amount = [&note](const char* key) -> std::optional<double> {
    const json& value = note.value(key, json());
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0 ||
        value.get<double>() > kMaxAmount)
      return std::nullopt;
    return roundMoney(value.get<double>());
  };
  auto net = amount("net"), tax = amount("tax"), gross = amount("gross");
  if (!net || !(*net > 0) || !tax) return "A note's net must be above 0 and its tax 0 or more.";
  if (!gross || toCents(*gross) != toCents(*net + *tax)) return "A note's gross must be its net plus its tax.";
  std::string number = text(note, "number");
  if (!number.starts_with(type == "CREDIT_NOTE" ? "CN-" : "DN-"))
    return "A note's number must be CN- or DN- and its counter.";
  if (text(note, "status") != "POSTED") return "A note is stored POSTED.";
  note["net"] = *net;
  note["tax"] = *tax;
  note["gross"] = *gross;
  return std::nullopt;
}

bool isCounter(std::string_view member) { return member.starts_with("m:next"); }

// A month's review marker names who marked it: whoever adds or alters one
// must be the signed-in user it names.
std::optional<std::string> reviewMarkerRefusal(const json& periods, const json& stored, const std::string& author) {
  if (!periods.is_object()) return "The review markers must be a map from month to marker.";
  for (const auto& [month, marker] : periods.items()) {
    bool unchanged = stored.is_object() && stored.contains(month) && stored[month] == marker;
    if (!unchanged && (author.empty() || text(marker, "reviewedBy") != author))
      return "A period review must be marked by the signed-in user it names.";
  }
  return std::nullopt;
}

bool equalOutside(const json& a, const json& b, std::span<const std::string_view> fields) {
  if (!a.is_object() || !b.is_object()) return a == b;
  json left = a, right = b;
  for (auto field : fields) {
    left.erase(std::string(field));
    right.erase(std::string(field));
  }
  return left == right;
}

ChangeDecision refuse(int status, std::string reason) { return {Verdict::Refused, nullptr, std::move(reason), status}; }
ChangeDecision conflict(const StoredRecord* current) {
  return {Verdict::Conflict, current && !current->deleted ? current->body : json(nullptr), "", 409};
}

// No asset is ever removed and a disposal is final, whoever asks; a new or
// changed asset holds figures the register can post, in whole cents.
std::optional<ChangeDecision> assetRefusal(const RecordChange& change, json& asset, const StoredRecord* current) {
  if (change.op == ChangeOp::Delete) return refuse(409, "Assets are never removed: dispose of one instead.");
  bool stored = current && !current->deleted;
  if (stored && current->body == asset) return std::nullopt;
  if (stored && text(current->body, "status") == "DISPOSED")
    return refuse(409, "A disposed asset is final: it cannot be changed.");
  if (!asset.is_object() || trim(text(asset, "name")).empty()) return refuse(400, "An asset must have a name.");
  auto amount = [&asset](const char* key) -> std::optional<double> {
    const json& value = asset.value(key, json(0));
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0 ||
        value.get<double>() > kMaxAmount)
      return std::nullopt;
    asset[key] = roundMoney(value.get<double>());
    return asset[key].get<double>();
  };
  auto cost = amount("cost"), residual = amount("residualValue"), accumulated = amount("accumulatedDepreciation");
  if (!cost || !(*cost > 0)) return refuse(400, "An asset's cost must be an amount above 0.");
  if (!residual || *residual > *cost) return refuse(400, "An asset's residual value must be 0 to its cost.");
  if (!accumulated || *accumulated > *cost) return refuse(400, "An asset's depreciation must be 0 to its cost.");
  const json& life = asset.value("usefulLifeMonths", json());
  if (!life.is_number() || life.get<double>() != std::floor(life.get<double>()) || life.get<double>() < 1 ||
      life.get<double>() > 1200)  // a century: more is a typing mistake
    return refuse(400, "An asset's useful life must be 1 to 1200 whole months.");
  std::string status = text(asset, "status");
  if (status != "ACTIVE" && status != "DISPOSED") return refuse(400, "An asset's status must be ACTIVE or DISPOSED.");
  return std::nullopt;
}

// The documents of an object of lists are records of their own, so a list
// member is stored empty: a list sent whole would slip documents past their
// rules. A goods received note becomes ACCEPTED only by the server's
// acceptance (an empty author), and then its status, quantities and
// acceptance never change and it is never removed.
std::optional<ChangeDecision> documentRefusal(const CollectionDef& def, const RecordChange& change, const json& body,
                                              const StoredRecord* current) {
  if (def.kind != CollectionKind::ObjectOfLists) return std::nullopt;
  if (change.id.starts_with("m:") && body.is_array() && !body.empty())
    return refuse(400, "The documents of " + std::string(def.name) + " are sent one at a time, not as a whole list.");
  if (def.name != "procurement") return std::nullopt;
  bool stored = current && !current->deleted;
  if (change.id.starts_with("d:invoices/") && stored && truthy(current->body, "accountingPosted")) {
    if (change.op == ChangeOp::Delete) return refuse(409, "A posted supplier invoice is never removed.");
    for (const char* key : {"items", "total", "tax", "discount", "poId", "supplierId", "accountingPosted",
                            "accountingRef", "matchedGrnId"})
      if (field(current->body, key) != field(body, key))
        return refuse(409, "A posted supplier invoice is final: its lines, amounts and posting cannot change.");
    return std::nullopt;
  }
  if (!change.id.starts_with("d:grns/")) return std::nullopt;
  bool wasAccepted = stored && text(current->body, "status") == "ACCEPTED";
  if (wasAccepted) {
    if (change.op == ChangeOp::Delete) return refuse(409, "An accepted goods received note is never removed.");
    for (const char* key : {"status", "items", "acceptedAt", "acceptedBy"})
      if (field(current->body, key) != field(body, key))
        return refuse(409, "An accepted goods received note is final: its status, quantities and acceptance cannot change.");
    return std::nullopt;
  }
  if (change.op != ChangeOp::Delete && text(body, "status") == "ACCEPTED" && !change.author.empty())
    return refuse(403, "A goods received note is accepted only through \"Accept & post stock\".");
  return std::nullopt;
}

// Whether the device's change was based on the record as stored now.
bool basedOnCurrent(const RecordChange& change, const StoredRecord& current) {
  return change.baseSeq > 0 ? current.seq <= change.baseSeq : current.version == change.baseVersion;
}

ChangeDecision decideStock(const RecordChange& change, const StoredRecord* current) {
  if (change.collection != "products") return refuse(400, "Only a product's stock changes by a quantity.");
  if (!current || current->deleted) return refuse(400, "The product " + change.id + " is not in the catalogue.");
  if (!std::isfinite(change.quantity) || std::fabs(change.quantity) > 1e9)
    return refuse(400, "A stock change must be a quantity of at most a billion units.");
  json body = current->body;
  body["stock"] = std::round((num(body, "stock") + change.quantity) * 1000) / 1000;
  return {Verdict::Apply, std::move(body), ""};
}

}  // namespace

std::string ownIdentity(const CollectionDef& def, const json& record) {
  if (!record.is_object()) return "";
  auto uid = record.find("uid");
  if (uid != record.end() && uid->is_string() && !uid->get_ref<const std::string&>().empty())
    return "u:" + uid->get<std::string>();
  if (def.identity == Identity::Id && record.contains("id")) return idIdentity(record["id"]);
  if (def.identity == Identity::Username && record.contains("username") && record["username"].is_string())
    return "n:" + lowerCased(record["username"].get<std::string>());
  if (def.identity == Identity::OrderNo && record.contains("order_no") && record["order_no"].is_string() &&
      !record["order_no"].get_ref<const std::string&>().empty())
    return "o:" + record["order_no"].get<std::string>();
  return "";
}

std::vector<std::string> listIdentities(const CollectionDef& def, const json& list) {
  std::vector<std::string> ids;
  if (!list.is_array()) return ids;
  ids.reserve(list.size());
  ListIdentities identities(def, "");
  for (const json& record : list) ids.push_back(identities.next(record));
  return ids;
}

std::string idIdentity(const json& id) {
  if (!id.is_string() && !id.is_number_integer()) return "";
  std::string value = id.is_string() ? id.get<std::string>() : id.dump();
  return value.empty() ? "" : "i:" + value;
}

Result<std::vector<Record>> splitCollection(const CollectionDef& def, const json& value) {
  std::vector<Record> records;
  if (isList(def)) {
    if (!value.is_array()) return Error{"The " + std::string(def.name) + " collection must be a JSON list."};
    ListIdentities identities(def, "");
    for (const json& record : value) records.push_back({identities.next(record), record});
    return records;
  }
  if (!value.is_object()) return Error{"The " + std::string(def.name) + " collection must be a JSON object."};
  for (const auto& [member, body] : value.items()) {
    if (def.kind == CollectionKind::ObjectOfLists && body.is_array()) {
      records.push_back({"m:" + member, json::array()});  // the list itself, so an empty one survives
      ListIdentities identities(def, "d:" + member + "/");
      for (const json& document : body) records.push_back({identities.next(document), document});
    } else {
      records.push_back({"m:" + member, body});
    }
  }
  return records;
}

json assembleCollection(const CollectionDef& def, const std::vector<Record>& records) {
  if (isList(def)) {
    json list = json::array();
    for (const Record& record : records) list.push_back(record.body);
    return list;
  }
  json object = json::object();
  for (const Record& record : records) {
    std::string member(memberOf(record.id));
    if (record.id.starts_with("m:")) {
      object[member] = record.body;
    } else {
      json& list = object[member];
      if (!list.is_array()) list = json::array();
      list.push_back(record.body);
    }
  }
  return object;
}

ChangeDecision decideChange(const CollectionDef& def, std::string_view role, const RecordChange& change,
                            const StoredRecord* current) {
  if (change.op == ChangeOp::Stock) return decideStock(change, current);
  bool stored = current && !current->deleted;
  bool appendOnly = def.kind == CollectionKind::AppendOnly;
  bool belowManager = role != "Admin" && role != "Manager";
  bool settings = def.name == "settings";
  if (settings && belowManager && !isCounter(change.id))
    return refuse(403, "Your role may change only the document counters (the settings starting with \"next\").");

  // Bills are made by the three-way match on the server, never by a device.
  if (def.name == "supplierBills" && change.op == ChangeOp::Delete)
    return refuse(409, "Supplier bills are never removed.");
  if (def.name == "supplierBills" && !stored && !change.author.empty())
    return refuse(403, "Supplier bills are made only by matching a supplier invoice.");
  // Reviews are recorded by the approval inbox's routes alone (the server's own changes).
  if (def.name == "procurementApprovals" && !change.author.empty())
    return refuse(403, "Approval records are written only by the approval inbox.");
  if ((def.name == "paymentVouchers" || def.name == "paymentVoucherEvents") && !change.author.empty())
    return refuse(403, "Payment vouchers are written only by their own prepare, submit and decision steps.");
  // The activated modules are kept by onboarding's modules step alone.
  if (def.name == "services" && !change.author.empty())
    return refuse(403, "The activated modules are set only by the onboarding's modules step.");
  // Runs are posted by the payroll command alone, which numbers them and keeps one per month.
  if (def.name == "liveOrders" && !change.author.empty())
    return refuse(403, "Live orders are written only by the shop server's order routes.");
  if (def.name == "payrollRuns" && !change.author.empty())
    return refuse(403, "Payroll runs are posted only by \"Post payroll accrual\".");

  json body = change.body;
  if (def.name == "assets")
    if (auto refusal = assetRefusal(change, body, current)) return *refusal;
  if (auto refusal = documentRefusal(def, change, body, current)) return *refusal;
  // Goods received are posted once, by the server's acceptance of the note.
  if (def.name == "journal" && !change.author.empty() && text(body, "event") == "GRN_ACCEPTED")
    return refuse(403, "Goods received are posted only by accepting their goods received note.");
  if (def.name == "journal" && !change.author.empty() && text(body, "event") == "SUPPLIER_INVOICE_MATCHED")
    return refuse(403, "Supplier invoices are posted only by their three-way match.");

  if (change.op == ChangeOp::Delete) {
    if (appendOnly) return refuse(409, "Records of " + std::string(def.name) + " are never removed.");
    if (settings && isCounter(change.id)) return refuse(409, "Document counters are never removed.");
    if (!stored) return {Verdict::Unchanged, nullptr, ""};
    if (!basedOnCurrent(change, *current)) return conflict(current);
    return {Verdict::Apply, nullptr, ""};
  }

  if (def.name == "journal")
    if (auto refusal = normaliseJournalEntry(body)) return refuse(400, *refusal);
  if (settings)
    if (auto refusal = profileSettingRefusal(memberOf(change.id), body)) return refuse(400, *refusal);
  if (settings && change.id == "m:accountingPeriods")
    if (auto refusal = reviewMarkerRefusal(body, stored ? current->body : json(), change.author))
      return refuse(403, *refusal);
  if (def.name == "stockLog" && !stored)
    if (auto refusal = stockMovementRefusal(body)) return refuse(400, *refusal);
  if (auto refusal = normaliseCashbookOrExpense(def.name, body)) return refuse(400, *refusal);
  if (def.name == "customerPayments")
    if (auto refusal = normaliseCustomerPayment(body)) return refuse(400, *refusal);
  if (def.name == "supplierPayments")
    if (auto refusal = normaliseSupplierPayment(body)) return refuse(400, *refusal);
  if (def.name == "notes" && !stored)
    if (auto refusal = normaliseNote(body)) return refuse(400, *refusal);
  if (auto refusal = normaliseHrRecord(def.name, body)) return refuse(400, *refusal);
  if (settings && isCounter(change.id)) {
    if (!body.is_number() || !std::isfinite(body.get<double>()) || body.get<double>() > 1e15)
      return refuse(400, "A document counter must be a number.");
    if (stored && current->body.is_number() && body.get<double>() <= current->body.get<double>())
      return {Verdict::Unchanged, nullptr, ""};
    return {Verdict::Apply, std::move(body), ""};
  }
  if (!stored) return {Verdict::Apply, std::move(body), ""};
  if (current->body == body) return {Verdict::Unchanged, nullptr, ""};
  if (appendOnly) {
    if (!equalOutside(current->body, body, def.mutableFields))
      return refuse(409, "A recorded entry of " + std::string(def.name) + " cannot be changed.");
    if (change.op == ChangeOp::Put && !basedOnCurrent(change, *current)) return conflict(current);
    return {Verdict::Apply, std::move(body), ""};
  }
  if (change.op == ChangeOp::Add || !basedOnCurrent(change, *current)) return conflict(current);
  return {Verdict::Apply, std::move(body), ""};
}

MergedRecord mergeRecord(const json& base, const json& mine, const json& theirs) {
  if (!mine.is_object() || !theirs.is_object()) return {theirs, {}};
  MergedRecord merged{theirs, {}};
  auto baseField = [&base](const std::string& key) { return base.is_object() && base.contains(key) ? base[key] : json(); };
  std::set<std::string> keys;
  for (const auto& [key, value] : mine.items()) keys.insert(key);
  if (base.is_object())
    for (const auto& [key, value] : base.items()) keys.insert(key);
  for (const std::string& key : keys) {
    json was = baseField(key);
    json now = mine.contains(key) ? mine[key] : json();
    if (now == was) continue;  // not changed here: theirs stands
    json other = theirs.contains(key) ? theirs[key] : json();
    if (other != was && other != now) {
      merged.clashes.push_back(key);
      continue;
    }
    if (mine.contains(key)) {
      merged.body[key] = now;
    } else {
      merged.body.erase(key);
    }
  }
  return merged;
}
