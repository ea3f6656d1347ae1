// accounting/assets.h: the fixed-asset register (collection `assets`, a list
// identified by `id`) and its three postings, plus the equity, liability and
// loan registers (`equity`, `liabilities`, `loans`, read only). Pure: the
// page and the shop server (which runs depreciation and disposal as
// commands against the asset as every device left it) call the same
// functions. The screen is accounting/assets_view.h.
//
// An asset record:
//   id, assetNo ("AST-00001"), name, category (one of kAssetCategories),
//   acquisitionDate ("yyyy-mm-dd"), createdAt (that day at UTC midnight),
//   createdBy, cost (> 0), residualValue (0 to cost), usefulLifeMonths
//   (whole, 1 to kMaxUsefulLifeMonths), assetAccount (1200, 1220 or 1400),
//   creditAccount (1000, 1010, 1020 or 1030), accumulatedDepreciation,
//   lastDepreciationAt, status ("ACTIVE" or "DISPOSED", final); once
//   disposed also disposalDate, disposalProceeds, disposalGainLoss
//   (proceeds − carrying value) and disposalAccount.
// Every amount is whole cents. Each posting's metadata is {source "asset",
// assetId, event} (and gainLoss for a disposal), copied onto its entry, so
// an asset's accounting trail is the entries that carry its id.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

inline constexpr std::array<std::string_view, 6> kAssetCategories{
    "Property, plant & equipment", "Motor vehicle", "Furniture & fittings", "Computer equipment",
    "Intangible asset", "Other"};
// The accounts an asset is carried in, the first the default.
inline constexpr std::array<std::string_view, 3> kAssetAccounts{"1200", "1220", "1400"};
// A century: longer lives are typing mistakes, and the monthly amount of one
// would round to nothing.
inline constexpr int kMaxUsefulLifeMonths = 1200;

// A posting of the register: the asset as it stands after it, and the
// journal entry to post with it (postJournal's date, ref, lines, metadata).
struct AssetPosting {
  json asset;
  std::string date, ref;
  json lines;
  json metadata;
};

// --- Registering -------------------------------------------------------------

struct AssetDraft {
  std::string name, category;
  std::string acquisitionDate;  // yyyy-mm-dd
  double cost = 0, residualValue = 0;
  int usefulLifeMonths = 60;
  std::string assetAccount, creditAccount;
};
// The "Register asset" form (name, category, acquisitionDate, cost,
// residualValue, usefulLifeMonths, assetAccount, creditAccount). A negative
// residual counts 0, a life below 1 month 1 (whole months, the fraction
// dropped); a category, account or date the form does not offer reads as
// its default (Other, 1200, 1000, `today`). Refused with "Enter a valid
// asset name, cost, and residual value." for an empty name, a cost not
// above 0 or a residual above the cost; an amount or a life no shop can
// mean is refused in words naming it.
Result<AssetDraft> assetFromForm(const json& form, const std::string& today);

// The new asset (ACTIVE, nothing depreciated) and its acquisition entry
// "{assetNo} acquisition": Dr the asset account / Cr the paying account,
// the cost, dated the acquisition day at UTC midnight.
AssetPosting assetAcquisition(const AssetDraft& draft, const std::string& id, const std::string& assetNo,
                              const std::string& createdBy);

// --- Depreciating ------------------------------------------------------------

// The amount the next month of straight-line depreciation posts: the
// depreciable amount (cost − residual) over the useful life, rounded to
// cents, the last month taking what remains so that the months add up to
// the depreciable amount exactly; never more than remains. 0 when nothing
// is left to depreciate (within half a cent).
double nextDepreciation(const json& asset);

// One month dated `now`: the entry "{assetNo} depreciation", Dr 5500 /
// Cr 1210, and the asset with its accumulated depreciation raised and
// `lastDepreciationAt` now. Refused, with the sentence to show, for an
// asset that is not ACTIVE or is fully depreciated ("This asset is fully
// depreciated to its residual value.").
Result<AssetPosting> assetDepreciation(const json& asset, const std::string& now);

// --- Disposing ---------------------------------------------------------------

// Cost less accumulated depreciation, never below 0; the residual value
// plays no part.
double carryingValue(const json& asset);

struct DisposalDraft {
  std::string date;  // yyyy-mm-dd
  double proceeds = 0;
  std::string account;    // where the proceeds went: 1000, 1010, 1020 or 1030
  std::string reference;  // typed, else "{assetNo} disposal"
};
// The "Dispose asset" form (disposalDate, proceeds, settlementAccount,
// reference): negative proceeds count 0, an account or date the form does
// not offer reads as 1000 or `today`. Refused only for proceeds no shop can
// mean.
Result<DisposalDraft> disposalFromForm(const json& form, const json& asset, const std::string& today);

// The disposal entry, dated the disposal day at UTC midnight: Dr the
// settlement account the proceeds (also when 0), Dr 1210 the accumulated
// depreciation, Cr the asset account (1200 when unset) the cost, then Cr
// 4410 the gain (0 or more) or Dr 5410 the loss; and the asset DISPOSED
// with its disposal fields. Refused, with the sentence to show, for an
// asset that is not ACTIVE. An entry that does not balance (depreciation
// beyond the cost) is left for the journal's check to refuse.
Result<AssetPosting> assetDisposal(const json& asset, const DisposalDraft& draft);

// --- The register ------------------------------------------------------------

struct AssetRegisterTotals {
  double cost = 0;         // every asset
  double accumulated = 0;  // every asset
  double carrying = 0;     // assets not disposed of
};
AssetRegisterTotals assetRegisterTotals(const json& assets);

// The assets newest acquisition first (ties: the later registered first).
std::vector<const json*> assetsNewestFirst(const json& assets);

// The journal entries that carry `assetId` (their own `assetId` or one in a
// nested `metadata`), compared as text, in posting order.
std::vector<const json*> assetJournalEntries(const json& journal, const std::string& assetId);

// The asset of `id` (compared as text) in `assets`; null when none.
const json* findAsset(const json& assets, const std::string& id);

// --- The equity, liability and loan registers -------------------------------

enum class RegisterKind { Equity, Liability, Loan };

struct RegisterEntry {
  std::string title;    // name, else description, else lender, else "Entry"
  double amount = 0;    // amount, else cost, else principal
  std::string account;  // creditAccount, else 3000, 2400 or 2300 by kind
  std::string lender;   // loans only
  std::string createdAt;
};
// The latest `shown` records, newest first (by createdAt; ties and records
// without one: the later added first).
std::vector<RegisterEntry> registerEntries(const json& records, RegisterKind kind, std::size_t shown = 20);
