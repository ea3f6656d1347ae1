// accounting/accounts.cpp: the chart merge and account lookups of
// accounting/accounts.h. Custom and server records keep whichever of the
// three stored shapes they came in (type/normal or account_type/
// normal_balance); the readers below accept both.
#include "accounting/accounts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/money.h"

namespace {

// Debits and credits may differ by a cent, counted in whole cents.
constexpr long long kBalanceToleranceCents = 1;

// A code as text, however it was stored (older data has numbers).
std::string codeText(const json& value) {
  // Text is returned with its blanks still in it; only normalizeAccountCode strips them.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  // Other numbers keep their JSON spelling, so a stored 1000.5 becomes "1000.5". Null, lists and
  // objects fall through to the empty text, which the catalog treats as no code.
  if (value.is_number() || value.is_boolean()) return value.dump();
  return {};
}

std::string recordCode(const json& account) { return normalizeAccountCode(field(account, "code")); }

// The cast matters: isspace is undefined for a negative char, which bytes above 127 can be.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string withoutBlanks(std::string code) {
  code.erase(std::remove_if(code.begin(), code.end(), isBlank), code.end());
  return code;
}

bool allDigits(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `normal` is left out when empty, so readers of the record fall back to its type. 1210 keeps its
// explicit "credit".
json builtInRecord(const BuiltInAccount& account) {
  json record = {{"code", account.code}, {"name", account.name}, {"type", account.type}};
  if (!account.normal.empty()) record["normal"] = account.normal;
  return record;
}

// Returns a pointer into `accounts`, valid only while that list lives unchanged. The first record
// with the code wins.
const json* firstWithCode(const json& accounts, std::string_view code) {
  if (!accounts.is_array()) return nullptr;
  for (const auto& account : accounts)
    if (recordCode(account) == code) return &account;
  return nullptr;
}

// The side a record states, in either stored shape; anything but the two
// words counts as unstated.
std::string statedSide(const json& record) {
  // Case is ignored, so "Credit" reads as "credit", while "Cr" counts as unstated.
  std::string side = truthy(record, "normal") ? text(record, "normal") : text(record, "normal_balance");
  std::transform(side.begin(), side.end(), side.begin(), [](unsigned char c) { return std::tolower(c); });
  return side == "debit" || side == "credit" ? side : "";
}

std::string typeFromFirstDigit(std::string_view code) {
  switch (code.empty() ? ' ' : code.front()) {
    case '1': return "Asset";
    case '2': return "Liability";
    case '3': return "Equity";
    case '4': return "Income";
    case '5': return "Expense";
    default: return "Unclassified";
  }
}

}  // namespace

std::string normalizeAccountCode(const json& value) { return withoutBlanks(codeText(value)); }

const BuiltInAccount* builtInAccount(std::string_view code) {
  // The binary search depends on ACCOUNTS staying in ascending text order. It stops at the first
  // code not below the one asked for, hence the equality test: "1005" lands on "1010" and gives
  // null.
  auto found = std::lower_bound(ACCOUNTS.begin(), ACCOUNTS.end(), code,
                                [](const BuiltInAccount& account, std::string_view c) { return account.code < c; });
  return found != ACCOUNTS.end() && found->code == code ? &*found : nullptr;
}

bool CodeOrder::operator()(std::string_view a, std::string_view b) const {
  bool aNumeric = allDigits(a), bNumeric = allDigits(b);
  if (aNumeric != bNumeric) return aNumeric;
  if (aNumeric) {
    // Leading zeros are dropped, then length decides before digits, so codes of any length compare
    // without being turned into integers. An all-zero code finds no other digit; min() clamps that
    // to the end, where substr() would otherwise throw.
    std::string_view aDigits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    std::string_view bDigits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (aDigits.size() != bDigits.size()) return aDigits.size() < bDigits.size();
    if (aDigits != bDigits) return aDigits < bDigits;
  }
  return a < b;  // "0450" and "450" are distinct codes
}

AccountCatalog accountCatalog(const json& state) {
  AccountCatalog catalog;
  for (const auto& account : ACCOUNTS) catalog.emplace(account.code, builtInRecord(account));

  // Custom records are kept apart from the catalog so that a server record is laid over a custom
  // one but never over a built-in one. A server 1210 holding just code and name, with no custom
  // 1210, ends up without the built-in "credit" side.
  std::map<std::string, json> customByCode;
  const json& custom = field(state, "customAccounts");
  if (custom.is_array())
    for (const auto& account : custom) {
      std::string code = recordCode(account);
      if (code.empty()) continue;
      catalog[code] = account;
      customByCode[code] = account;
    }

  const json& server = field(state, "activeCoaAccounts");
  if (server.is_array())
    for (const auto& account : server) {
      std::string code = recordCode(account);
      if (code.empty()) continue;
      auto base = customByCode.find(code);
      json record = base != customByCode.end() ? base->second : json::object();
      // Members the server record has win; members found only in the custom record stay.
      record.update(account);
      catalog[code] = std::move(record);
    }
  return catalog;
}

AccountMeta accountMeta(const json& state, std::string_view code) {
  // Blanks are stripped here, so a line stored as "10 00" is still named after 1000.
  std::string key = withoutBlanks(std::string(code));
  if (const BuiltInAccount* account = builtInAccount(key))
    return {std::string(account->name), std::string(account->type), std::string(account->normal)};

  const json* record = firstWithCode(field(state, "activeCoaAccounts"), key);
  if (!record) record = firstWithCode(field(state, "customAccounts"), key);
  // For example, 5999 gives "Unmapped account 5999" as Expense, and 6100 is Unclassified.
  if (!record) return {"Unmapped account " + key, typeFromFirstDigit(key), ""};

  std::string type = truthy(*record, "type") ? text(*record, "type") : text(*record, "account_type");
  return {text(*record, "name"), type.empty() ? "Unclassified" : type, statedSide(*record)};
}

std::string accountNormalSide(const json& state, std::string_view code) {
  AccountMeta meta = accountMeta(state, code);
  if (!meta.normal.empty()) return meta.normal;
  return meta.type == "Asset" || meta.type == "Expense" ? "debit" : "credit";
}

JournalLine journalLine(const json& line, std::string& scratch) {
  JournalLine read{kUnmappedCode};
  if (!line.is_object()) return read;
  // One walk over the members rather than a lookup per field: this runs for
  // every line of the journal on every balance.
  for (const auto& [key, value] : line.get_ref<const json::object_t&>()) {
    if (key == "account") {
      if (!truthy(value)) continue;
      if (value.is_string()) {
        read.account = value.get_ref<const std::string&>();
      } else {
        // The view points into the caller's `scratch`, so the next numeric code read through the
        // same `scratch` invalidates it.
        scratch = codeText(value);
        read.account = scratch;
      }
    } else if (key == "debit") {
      // Plain numbers skip the second lookup; other stored forms go through num().
      read.debit = value.is_number() ? value.get<double>() : num(line, key);
    } else if (key == "credit") {
      read.credit = value.is_number() ? value.get<double>() : num(line, key);
    }
  }
  return read;
}

bool entryInBranch(const json& entry, std::string_view branch) {
  if (branch.empty() || branch == "ALL") return true;
  const json* id = &field(entry, "branchId");
  if (!truthy(*id)) id = &field(entry, "branch_id");
  // A numeric id 3 matches the branch "3". An entry with no id gives the empty text, which cannot
  // match here because an empty branch has already returned.
  return id->is_string() ? id->get_ref<const std::string&>() == branch : codeText(*id) == branch;
}

Result<json> journalEntry(const std::string& date, const std::string& ref, const json& lines, const json& metadata,
                          const std::string& id) {
  if (!lines.is_array()) return Error{"Unbalanced journal entry blocked"};
  json rounded = lines;
  long long debitCents = 0, creditCents = 0;
  for (auto& line : rounded) {
    for (const char* side : {"debit", "credit"})
      if (line.is_object() && line.contains(side)) line[side] = roundMoney(num(line, side));
    // The sums use the rounded amounts, in whole cents, so the check judges what is stored. Three
    // debits of 33.333 become 9999 cents against a credit of 10000: one cent apart, and accepted.
    debitCents += toCents(num(line, "debit"));
    creditCents += toCents(num(line, "credit"));
  }
  if (std::llabs(debitCents - creditCents) > kBalanceToleranceCents) return Error{"Unbalanced journal entry blocked"};

  json entry = metadata.is_object() ? metadata : json::object();
  // These four are set after the metadata is copied in, so they overwrite members of the same
  // name.
  entry["date"] = date;
  entry["ref"] = ref;
  entry["lines"] = std::move(rounded);
  entry["id"] = id;
  return entry;
}
