// accounting/assets.cpp: the register's postings and totals of
// accounting/assets.h. Amounts are rounded to cents as they are made, and
// each month of depreciation too: a month left unrounded (1,000 over three
// months is 333.333…) would leave account 1210 and the register a fraction
// apart, so the last month takes the remainder instead.
#include "accounting/assets.h"

#include <algorithm>
#include <cmath>

#include "core/dates.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// Shared by three refusals in assetFromForm: an empty name, a cost that is not above zero, and a
// residual value above the cost.
constexpr const char* kInvalidAsset = "Enter a valid asset name, cost, and residual value.";
constexpr std::array<std::string_view, 4> kPaymentAccounts{"1000", "1010", "1020", "1030"};

// An unknown or empty choice is replaced by the first option without an error, so the order of the
// option arrays matters: a payment account that is not listed becomes "1000".
template <std::size_t N>
std::string offered(const std::string& value, const std::array<std::string_view, N>& options) {
  return std::find(options.begin(), options.end(), value) != options.end() ? value : std::string(options.front());
}

// The typed day when the calendar has it, else `fallback`.
std::string dayOr(const std::string& typed, const std::string& fallback) {
  // The length test comes first because the time suffix is appended to whatever was typed; it
  // holds the day to the ten characters of yyyy-mm-dd.
  std::string day = trim(typed);
  return day.size() == 10 && instantOf(day + "T00:00:00.000Z") ? day : fallback;
}

// Expects a yyyy-mm-dd day and does not check it; the drafts get theirs through dayOr.
std::string midnightOf(const std::string& day) { return day + "T00:00:00.000Z"; }

json line(const std::string& account, double debit, double credit) {
  return {{"account", account}, {"debit", debit}, {"credit", credit}};
}

// The number typed in a form field (a number, or numeric text); none when
// the field holds anything else. Empty is none too.
std::optional<double> typedNumber(const json& form, std::string_view key) {
  // Having no number is kept apart from zero so that callers can choose their own default: 0 for
  // money, 1 for the useful life. A JSON number that is not finite also counts as none.
  const json& value = field(form, key);
  if (value.is_number()) return std::isfinite(value.get<double>()) ? std::optional(value.get<double>()) : std::nullopt;
  return value.is_string() ? decimalIn(value.get_ref<const std::string&>()) : std::nullopt;
}

std::string assetLabel(const json& asset) {
  std::string number = text(asset, "assetNo");
  return number.empty() ? "Asset" : number;
}

// The assetId written here is what assetJournalEntries later looks for, so renaming the key would
// cut an asset off from its entries.
json postingMetadata(const json& asset, std::string_view event) {
  return {{"source", "asset"}, {"assetId", field(asset, "id")}, {"event", event}};
}

// The match is exact: an asset with a missing or different status can be neither depreciated nor
// disposed of, although assetRegisterTotals still counts its carrying value.
bool active(const json& asset) { return text(asset, "status") == "ACTIVE"; }

}  // namespace

Result<AssetDraft> assetFromForm(const json& form, const std::string& today) {
  AssetDraft draft;
  draft.name = trim(text(form, "name"));
  std::optional<double> cost = typedNumber(form, "cost");
  std::optional<double> residual = typedNumber(form, "residualValue");
  // Both amounts are rounded before they are compared, so the checks judge the figures that will
  // be posted. An unreadable cost becomes 0 and is refused below, while an unreadable or negative
  // residual becomes 0 and is accepted. A residual equal to the cost also passes, and such an
  // asset has nothing to depreciate.
  draft.cost = roundMoney(cost.value_or(0));
  draft.residualValue = roundMoney(std::max(0.0, residual.value_or(0)));
  if (draft.name.empty() || !(draft.cost > 0) || draft.residualValue > draft.cost) return Error{kInvalidAsset};
  if (auto refusal = amountRefusal(draft.cost, "The cost")) return Error{*refusal};

  // Part months are dropped, so 36.9 becomes 36, and a missing, zero or negative life ends as 1.
  // The upper limit is tested while the value is still a double, because converting one too large
  // for an int is undefined.
  double life = std::floor(typedNumber(form, "usefulLifeMonths").value_or(1));
  if (life > kMaxUsefulLifeMonths)
    return Error{"The useful life cannot be more than " + std::to_string(kMaxUsefulLifeMonths) + " months."};
  draft.usefulLifeMonths = static_cast<int>(std::max(1.0, life));

  draft.category = trim(text(form, "category"));
  if (std::find(kAssetCategories.begin(), kAssetCategories.end(), draft.category) == kAssetCategories.end())
    draft.category = "Other";
  draft.acquisitionDate = dayOr(text(form, "acquisitionDate"), today);
  draft.assetAccount = offered(trim(text(form, "assetAccount")), kAssetAccounts);
  draft.creditAccount = offered(trim(text(form, "creditAccount")), kPaymentAccounts);
  return draft;
}

// Builds the register record and its balanced journal lines together and stores neither. The cost
// is debited to the asset account and credited to the payment account, and createdAt is the
// acquisition day at midnight, not the time of entry.
AssetPosting assetAcquisition(const AssetDraft& draft, const std::string& id, const std::string& assetNo,
                              const std::string& createdBy) {
  AssetPosting posting;
  posting.date = midnightOf(draft.acquisitionDate);
  posting.asset = {{"id", id},
                   {"assetNo", assetNo},
                   {"name", draft.name},
                   {"category", draft.category},
                   {"acquisitionDate", draft.acquisitionDate},
                   {"createdAt", posting.date},
                   {"createdBy", createdBy},
                   {"cost", draft.cost},
                   {"residualValue", draft.residualValue},
                   {"usefulLifeMonths", draft.usefulLifeMonths},
                   {"assetAccount", draft.assetAccount},
                   {"creditAccount", draft.creditAccount},
                   {"accumulatedDepreciation", 0},
                   {"lastDepreciationAt", nullptr},
                   {"status", "ACTIVE"}};
  posting.ref = assetNo + " acquisition";
  posting.lines = json::array({line(draft.assetAccount, draft.cost, 0), line(draft.creditAccount, 0, draft.cost)});
  posting.metadata = postingMetadata(posting.asset, "ASSET_ACQUISITION");
  return posting;
}

// Gives the next month's charge, or 0 when nothing is left. A cost of 100 with no residual over 7
// months gives 14.29 a month; after six months 85.74 is accumulated, posted is 6, and the seventh
// charge is the remaining 14.26.
double nextDepreciation(const json& asset) {
  double depreciable = num(asset, "cost") - num(asset, "residualValue");
  double remaining = roundMoney(std::max(0.0, depreciable - num(asset, "accumulatedDepreciation")));
  // At least one month, so that a record without a life does not divide by zero.
  double life = std::max(1.0, std::floor(num(asset, "usefulLifeMonths")));
  double monthly = roundMoney(std::max(0.0, depreciable / life));
  if (remaining < 0.005 || monthly < 0.005) return 0;
  // Months already posted, read from the amount accumulated: the last one
  // takes what the rounding of the others left.
  double posted = std::round(num(asset, "accumulatedDepreciation") / monthly);
  // The smaller of the two is taken because a monthly figure rounded up can use up the depreciable
  // amount early; the charge must not take the asset below its residual value.
  return posted + 1 >= life ? remaining : std::min(monthly, remaining);
}

// Works on a copy: the caller's asset is unchanged, and the returned one carries the new
// accumulated amount. That record and the journal lines belong together; keeping one without the
// other would part the register from account 1210.
Result<AssetPosting> assetDepreciation(const json& asset, const std::string& now) {
  if (!active(asset)) return Error{"Only an active asset is depreciated."};
  double amount = nextDepreciation(asset);
  if (amount <= 0.005) return Error{"This asset is fully depreciated to its residual value."};
  AssetPosting posting;
  posting.asset = asset;
  posting.asset["accumulatedDepreciation"] = roundMoney(num(asset, "accumulatedDepreciation") + amount);
  posting.asset["lastDepreciationAt"] = now;
  posting.date = now;
  posting.ref = assetLabel(asset) + " depreciation";
  posting.lines = json::array({line("5500", amount, 0), line("1210", 0, amount)});
  posting.metadata = postingMetadata(asset, "ASSET_DEPRECIATION");
  return posting;
}

double carryingValue(const json& asset) {
  return roundMoney(std::max(0.0, num(asset, "cost") - num(asset, "accumulatedDepreciation")));
}

Result<DisposalDraft> disposalFromForm(const json& form, const json& asset, const std::string& today) {
  DisposalDraft draft;
  // Blank, unreadable or negative proceeds count as 0, which records a disposal that brought in
  // nothing.
  draft.proceeds = roundMoney(std::max(0.0, typedNumber(form, "proceeds").value_or(0)));
  if (auto refusal = amountRefusal(draft.proceeds, "The proceeds")) return Error{*refusal};
  draft.date = dayOr(text(form, "disposalDate"), today);
  draft.account = offered(trim(text(form, "settlementAccount")), kPaymentAccounts);
  draft.reference = trim(text(form, "reference"));
  if (draft.reference.empty()) draft.reference = assetLabel(asset) + " disposal";
  return draft;
}

// Takes the cost and its accumulated depreciation off the books and books the difference from the
// carrying value. With a cost of 1,000 and 400 accumulated, the carrying value is 600. Proceeds of
// 700 give debits of 700 and 400 against credits of 1,000 and a gain of 100; proceeds of 500 add a
// debit of 100 for the loss.
Result<AssetPosting> assetDisposal(const json& asset, const DisposalDraft& draft) {
  if (!active(asset)) return Error{"Only an active asset is disposed of."};
  double cost = roundMoney(num(asset, "cost"));
  double accumulated = roundMoney(num(asset, "accumulatedDepreciation"));
  double gainLoss = roundMoney(draft.proceeds - carryingValue(asset));
  std::string assetAccount = text(asset, "assetAccount");
  // A record that names no asset account is credited to "1200".
  if (assetAccount.empty()) assetAccount = "1200";

  AssetPosting posting;
  posting.date = midnightOf(draft.date);
  posting.ref = draft.reference;
  posting.lines = json::array({line(draft.account, draft.proceeds, 0), line("1210", accumulated, 0),
                               line(assetAccount, 0, cost)});
  // The sign picks the account, and a loss is negated so that its debit is positive. A result of
  // exactly zero goes to 4410 with a zero amount.
  posting.lines.push_back(gainLoss >= 0 ? line("4410", 0, gainLoss) : line("5410", -gainLoss, 0));
  posting.metadata = postingMetadata(asset, "ASSET_DISPOSAL");
  posting.metadata["gainLoss"] = gainLoss;
  posting.asset = asset;
  posting.asset["status"] = "DISPOSED";
  posting.asset["disposalDate"] = draft.date;
  posting.asset["disposalProceeds"] = draft.proceeds;
  posting.asset["disposalGainLoss"] = gainLoss;
  posting.asset["disposalAccount"] = draft.account;
  return posting;
}

// Sums first and rounds once at the end. A disposed asset adds nothing to the carrying total,
// though its cost and depreciation stay in the other two.
AssetRegisterTotals assetRegisterTotals(const json& assets) {
  AssetRegisterTotals totals;
  if (!assets.is_array()) return totals;
  for (const json& asset : assets) {
    totals.cost += num(asset, "cost");
    totals.accumulated += num(asset, "accumulatedDepreciation");
    if (text(asset, "status") != "DISPOSED") totals.carrying += carryingValue(asset);
  }
  return {roundMoney(totals.cost), roundMoney(totals.accumulated), roundMoney(totals.carrying)};
}

// The pointers refer into `assets` and hold only while that array is unchanged. Walking it
// backwards before a stable sort puts the later stored of two assets bought on the same day first;
// yyyy-mm-dd days sort correctly as text.
std::vector<const json*> assetsNewestFirst(const json& assets) {
  std::vector<const json*> ordered;
  if (!assets.is_array()) return ordered;
  for (auto asset = assets.rbegin(); asset != assets.rend(); ++asset) ordered.push_back(&*asset);
  std::stable_sort(ordered.begin(), ordered.end(), [](const json* a, const json* b) {
    return text(*a, "acquisitionDate") > text(*b, "acquisitionDate");
  });
  return ordered;
}

// Accepts the id on the entry itself or in its metadata, and keeps the journal's order. An empty
// id returns nothing, so entries that belong to no asset are not matched by it. The pointers refer
// into `journal`.
std::vector<const json*> assetJournalEntries(const json& journal, const std::string& assetId) {
  std::vector<const json*> entries;
  if (!journal.is_array() || assetId.empty()) return entries;
  for (const json& entry : journal)
    if (text(entry, "assetId") == assetId || text(field(entry, "metadata"), "assetId") == assetId)
      entries.push_back(&entry);
  return entries;
}

const json* findAsset(const json& assets, const std::string& id) {
  if (!assets.is_array() || id.empty()) return nullptr;
  for (const json& asset : assets)
    if (text(asset, "id") == id) return &asset;
  return nullptr;
}

// Reads equity, liability and loan records through one set of fallback fields. Sorting comes
// before the cut to `shown`, so the newest records are the ones kept; equal times put the later
// stored first.
std::vector<RegisterEntry> registerEntries(const json& records, RegisterKind kind, std::size_t shown) {
  std::vector<const json*> ordered;
  if (records.is_array())
    for (auto record = records.rbegin(); record != records.rend(); ++record) ordered.push_back(&*record);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const json* a, const json* b) { return text(*a, "createdAt") > text(*b, "createdAt"); });
  if (ordered.size() > shown) ordered.resize(shown);

  const char* defaultAccount = kind == RegisterKind::Equity ? "3000" : kind == RegisterKind::Liability ? "2400" : "2300";
  std::vector<RegisterEntry> entries;
  for (const json* record : ordered) {
    RegisterEntry entry;
    // The first filled field wins, so a record with neither name nor description is titled by its
    // lender.
    for (const char* key : {"name", "description", "lender"})
      if (entry.title.empty() && truthy(*record, key)) entry.title = text(*record, key);
    if (entry.title.empty()) entry.title = "Entry";
    // A zero amount is passed over like a missing one: an amount of 0 with a principal of 5,000
    // shows 5,000.
    for (const char* key : {"amount", "cost", "principal"})
      if (truthy(*record, key)) {
        entry.amount = num(*record, key);
        break;
      }
    entry.account = truthy(*record, "creditAccount") ? text(*record, "creditAccount") : defaultAccount;
    if (kind == RegisterKind::Loan) entry.lender = text(*record, "lender");
    entry.createdAt = text(*record, "createdAt");
    entries.push_back(std::move(entry));
  }
  return entries;
}
