// people/payroll_rules.cpp: the rule versions and the calculation of
// people/payroll_rules.h. Rates are fractions; PAYE bands are on cumulative
// monthly taxable pay, the last one open-ended. The sources are the
// authorities' own pages.
#include "people/payroll_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/dates.h"
#include "core/html.h"
#include "core/money.h"
#include "core/text.h"

namespace {

// Picks the dated rule version for a code, turns a gross into contributions, tax and net pay, and
// builds or vets new versions. calculatePayroll asks activePayrollRule for one version per code;
// that searches the given list first and the built-in list only when the given one has none of the
// code. The contributions are worked out before the tax, because taxable pay is what they leave of
// the gross. payrollRuleFromForm makes a version and payrollRuleRefusal judges one; neither calls
// the other, so a caller has to run both. The functions keep no state between calls.
constexpr std::array<std::string_view, 4> kCodes{"PAYE", "NSSF", "SHA", "AHL"};
// Infinity drops out of a std::min, so a missing limit, a missing cap and an open last band need
// no branch of their own.
constexpr double kNoEnd = std::numeric_limits<double>::infinity();

// Both sides pay 6 % of pay up to the upper limit: one cap, 6 % of it, for each.
json nssfVersion(const char* effectiveFrom, double lowerLimit, double upperLimit, double cap, const char* sourceLabel) {
  // The cap is passed in, not derived, so a caller keeps it at 6 % of the upper limit: 72000 goes
  // with 4320. The id takes the code-date form that payrollRuleRefusal demands.
  return {{"id", std::string("NSSF-") + effectiveFrom}, {"code", "NSSF"}, {"label", "NSSF"},
          {"effectiveFrom", effectiveFrom}, {"employeeRate", 0.06}, {"employerRate", 0.06},
          {"lowerLimit", lowerLimit}, {"upperLimit", upperLimit}, {"capEmployee", cap}, {"capEmployer", cap},
          {"sourceUrl", "https://www.nssf.or.ke/"}, {"sourceLabel", sourceLabel}};
}

// Days written YYYY-MM-DD sort as text in date order, which the sort and the choice in
// chosenVersion rely on.
std::string effectiveFrom(const json& version) {
  std::string day = text(version, "effectiveFrom");
  return day.empty() ? "1900-01-01" : day;
}

// The version of `code` in force on `day` among `rules`; null when the list
// holds none of the code.
json chosenVersion(const json& rules, std::string_view code, std::string_view day) {
  std::vector<const json*> versions;
  if (rules.is_array())
    for (const json& version : rules)
      if (version.is_object() && text(version, "code") == code) versions.push_back(&version);
  // Past this point the list has a first element, which front() below needs.
  if (versions.empty()) return nullptr;
  // Stable, so of two versions with the same date the one later in the list is chosen.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const json* a, const json* b) { return effectiveFrom(*a) < effectiveFrom(*b); });
  // Starting from the earliest covers a day before all of them. With NSSF versions of 2025-02-01
  // and 2026-02-01, the day 2026-01-01 takes the first, 2026-02-01 the second, and 2024-12-01 the
  // first again.
  const json* chosen = versions.front();
  for (const json* version : versions)
    if (effectiveFrom(*version) <= day) chosen = version;
  // Returned as a copy: activePayrollRule passes a temporary list, which is gone once its
  // statement ends.
  return *chosen;
}

// An NSSF limit or cap: none unless it is a number above 0.
double limitOf(const json& version, std::string_view key) {
  const json& value = field(version, key);
  return value.is_number() && value.get<double>() > 0 ? value.get<double>() : kNoEnd;
}

// The bands walked in their order over `taxable`, not cut to cents.
double taxBeforeRelief(const json& bands, double taxable) {
  if (!bands.is_array()) return 0;
  double tax = 0, remaining = taxable, previous = 0;
  for (const json& band : bands) {
    // After an open band nothing remains, so the walk stops here before infinity could be
    // subtracted from infinity.
    if (remaining <= 0) break;
    const json& upTo = field(band, "upTo");
    double upper = upTo.is_number() ? upTo.get<double>() : kNoEnd;
    // A band taxes only the part of pay between the previous end and its own. With the built-in
    // bands, 30000 gives 24000 at 10 % and 6000 at 25 %, so 2400 + 1500 = 3900. The floor of 0
    // keeps an end below the previous one from giving a negative slice.
    double slice = std::max(0.0, std::min(remaining, upper - previous));
    tax += slice * num(band, "rate");
    remaining -= slice;
    previous = upper;
  }
  return tax;
}

// --- Refusals ------------------------------------------------------------------

bool isDay(const std::string& day) { return day.size() == 10 && instantOf(day + "T00:00:00.000Z").has_value(); }

// Absent or null reads as 0 (or none), which the calculation can take.
bool numberWithin(const json& version, std::string_view key, double most) {
  const json& value = field(version, key);
  if (value.is_null()) return true;
  // The type is tested first because get<double> throws on a value that is no number.
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= 0 &&
         value.get<double>() <= most;
}

std::optional<std::string> bandsRefusal(const json& bands) {
  if (bands.is_null()) return std::nullopt;
  if (!bands.is_array()) return "the PAYE bands must be a list";
  // Below 0, so that a first band may end at 0; later ends must be strictly higher than the one
  // before.
  double previous = -1;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const json& band = bands[i];
    if (!band.is_object()) return "each PAYE band must give its upper end and rate";
    if (!numberWithin(band, "rate", 1)) return "each PAYE band's rate must be from 0 % to 100 %";
    const json& upTo = field(band, "upTo");
    // Handled before the comparison below, which reads upTo as a number and would throw on null.
    if (upTo.is_null()) {
      if (i + 1 != bands.size()) return "only the last PAYE band may be open-ended";
      continue;
    }
    if (!numberWithin(band, "upTo", kMaxAmount) || !(upTo.get<double>() > previous))
      return "the PAYE bands' upper ends must rise from band to band";
    previous = upTo.get<double>();
  }
  return std::nullopt;
}

// Gives the first refusal found, as a phrase without a full stop; payrollRuleRefusal adds the
// version's id and the punctuation.
std::optional<std::string> figuresRefusal(const json& version) {
  if (!numberWithin(version, "employeeRate", 1)) return "the employee rate must be from 0 % to 100 %";
  if (!numberWithin(version, "employerRate", 1)) return "the employer rate must be from 0 % to 100 %";
  struct Amount {
    const char* key;
    const char* name;
  };
  for (Amount amount : {Amount{"personalRelief", "personal relief"}, Amount{"minimum", "minimum"},
                        Amount{"lowerLimit", "lower earnings limit"}, Amount{"upperLimit", "upper earnings limit"},
                        Amount{"capEmployee", "employee cap"}, Amount{"capEmployer", "employer cap"}})
    if (!numberWithin(version, amount.key, kMaxAmount))
      return std::string("the ") + amount.name + " must be an amount from 0";
  // The source becomes a link that opens: nothing but a web address may.
  const json& source = field(version, "sourceUrl");
  bool blank = source.is_null() || source == "";
  if (!blank && !(source.is_string() && isWebAddress(source.get<std::string>())))
    return "the source must be an http: or https: address";
  // Checked whatever the code is; a version without bands passes.
  return bandsRefusal(field(version, "bands"));
}

// --- The dialog's fields ---------------------------------------------------------

std::optional<double> formNumber(const json& form, std::string_view key) {
  // An empty optional lets the caller tell a field left blank from a typed 0.
  const json& value = field(form, key);
  if (value.is_number()) return value.get<double>();
  return decimalIn(text(form, key));
}

}  // namespace

json defaultPayrollRules() {
  // Ends are cumulative, not widths: the second band covers 8333. Tax on the whole first band is
  // 2400, equal to the relief below, so taxable pay up to 24000 bears no PAYE.
  json bands = json::array({
      {{"upTo", 24000}, {"rate", 0.10}},
      {{"upTo", 32333}, {"rate", 0.25}},
      {{"upTo", 500000}, {"rate", 0.30}},
      {{"upTo", 800000}, {"rate", 0.325}},
      {{"upTo", nullptr}, {"rate", 0.35}},
  });
  return json::array({
      {{"id", "PAYE-2023-07-01"}, {"code", "PAYE"}, {"label", "PAYE"}, {"effectiveFrom", "2023-07-01"},
       {"employeeRate", 0}, {"employerRate", 0}, {"personalRelief", 2400},
       {"payeTaxDeductibleCodes", {"NSSF", "SHA", "AHL"}}, {"bands", bands},
       {"sourceUrl", "https://www.kra.go.ke/individual/filing-paying/types-of-taxes/paye"},
       {"sourceLabel", "KRA PAYE page"}},
      // Year 3 of the NSSF Act's phasing: pay from February 2025 to January 2026.
      nssfVersion("2025-02-01", 8000, 72000, 4320, "NSSF Year 3 (2025) notice"),
      nssfVersion("2026-02-01", 9000, 108000, 6480, "NSSF Year 4 (2026) notice"),
      // KSh 300 a month is the contribution's statutory floor since October 2024.
      {{"id", "SHA-2024-03-08"}, {"code", "SHA"}, {"label", "SHA / SHIF"}, {"effectiveFrom", "2024-03-08"},
       {"employeeRate", 0.0275}, {"employerRate", 0}, {"minimum", 300}, {"sourceUrl", "https://new.kenyalaw.org/"},
       {"sourceLabel", "Social Health Insurance Regulations"}},
      {{"id", "AHL-2024-03-19"}, {"code", "AHL"}, {"label", "Affordable Housing Levy"},
       {"effectiveFrom", "2024-03-19"}, {"employeeRate", 0.015}, {"employerRate", 0.015},
       {"sourceUrl", "https://www.kra.go.ke/"}, {"sourceLabel", "KRA Affordable Housing Levy notice"}},
  });
}

json activePayrollRule(const json& rules, std::string_view code, std::string_view day) {
  json chosen = chosenVersion(rules, code, day);
  // The fallback is per code. A list with only NSSF versions still gets the built-in PAYE, but one
  // NSSF version in it, even one starting after the day, hides all built-in NSSF versions.
  return chosen.is_null() ? chosenVersion(defaultPayrollRules(), code, day) : chosen;
}

PayrollResult calculatePayroll(const json& rules, double gross, std::string_view period) {
  PayrollResult pay;
  pay.gross = std::isfinite(gross) ? std::max(0.0, roundMoney(gross)) : 0;
  // The month's first day decides, so a version starting on 2026-02-15 first counts for March if
  // an earlier one exists.
  json paye = activePayrollRule(rules, "PAYE", period), nssf = activePayrollRule(rules, "NSSF", period),
       sha = activePayrollRule(rules, "SHA", period), ahl = activePayrollRule(rules, "AHL", period);

  // With the built-in versions of March 2026, a gross of 50000 gives NSSF 3000, SHA 1375 and AHL
  // 750, so taxable pay is 44875. The bands give 8245.85, less relief 5845.85 of PAYE, and net is
  // 39029.15. A gross of 200000 is cut to 108000 here and pays 6480 of NSSF.
  double pensionable = std::min(pay.gross, limitOf(nssf, "upperLimit"));
  pay.nssfEmployee = std::min(roundMoney(pensionable * num(nssf, "employeeRate")), limitOf(nssf, "capEmployee"));
  pay.nssfEmployer = std::min(roundMoney(pensionable * num(nssf, "employerRate")), limitOf(nssf, "capEmployer"));
  pay.sha = roundMoney(pay.gross * num(sha, "employeeRate"));
  // A gross of 10000 gives 275, raised to 300. A gross of 0 owes no minimum.
  if (pay.gross > 0) pay.sha = std::max(pay.sha, roundMoney(num(sha, "minimum")));
  pay.ahlEmployee = roundMoney(pay.gross * num(ahl, "employeeRate"));
  pay.ahlEmployer = roundMoney(pay.gross * num(ahl, "employerRate"));

  // The minimum can exceed a tiny gross: 200 less 12, 300 and 3 is below 0, and is taxed as 0.
  pay.taxablePay = std::max(0.0, roundMoney(pay.gross - pay.nssfEmployee - pay.sha - pay.ahlEmployee));
  double tax = taxBeforeRelief(field(paye, "bands"), pay.taxablePay);
  // Relief beyond the tax is lost, not paid out.
  pay.paye = std::max(0.0, roundMoney(tax - num(paye, "personalRelief")));
  pay.net = roundMoney(pay.gross - pay.paye - pay.nssfEmployee - pay.sha - pay.ahlEmployee);
  pay.totalEmployerCost = roundMoney(pay.gross + pay.nssfEmployer + pay.ahlEmployer);
  pay.rules = {{"PAYE", field(paye, "id")}, {"NSSF", field(nssf, "id")}, {"SHA", field(sha, "id")},
               {"AHL", field(ahl, "id")}};
  return pay;
}

std::optional<std::string> payrollRuleRefusal(const json& version) {
  if (!version.is_object()) return "A payroll rule version must be a record.";
  std::string id = text(version, "id"), code = text(version, "code"), day = text(version, "effectiveFrom");
  std::string named = "The payroll rule version " + id + " ";
  if (std::find(kCodes.begin(), kCodes.end(), code) == kCodes.end())
    return named + "must be for PAYE, NSSF, SHA or AHL.";
  if (!isDay(day)) return named + "must take effect on a day written YYYY-MM-DD.";
  // The code and day are already known to be valid here, so the expected name shown in the message
  // is one that would be accepted.
  if (id != code + "-" + day) return named + "must be named " + code + "-" + day + ", its code and date.";
  if (auto refusal = figuresRefusal(version)) return "The payroll rule version " + id + ": " + *refusal + ".";
  return std::nullopt;
}

json payrollRuleFromForm(const json& base, std::string_view code, const json& form, const RuleStamp& stamp) {
  // Starting from a copy of the base carries over what the form does not show, such as the bands.
  json version = base.is_object() ? base : json::object();
  std::string day = trim(text(form, "effectiveFrom"));
  if (day.empty()) day = stamp.today;
  version["id"] = std::string(code) + "-" + day;
  version["code"] = code;
  version["effectiveFrom"] = day;
  if (code == "PAYE") {
    version["personalRelief"] = roundMoney(formNumber(form, "personalRelief").value_or(0));
  } else {
    // Typed 6 is stored as 0.06. A rate missing from the form overwrites the base's rate with 0,
    // so the dialog has to show both.
    for (const char* key : {"employeeRate", "employerRate"}) version[key] = formNumber(form, key).value_or(0) / 100;
  }
  std::vector<const char*> keptWhenEmptied;
  if (code == "NSSF") keptWhenEmptied = {"upperLimit", "capEmployee"};
  if (code == "SHA") keptWhenEmptied = {"minimum"};
  // Writing 0 for a blank would remove the limit, cap or minimum, so the base's value stays
  // instead.
  for (const char* key : keptWhenEmptied)
    if (auto amount = formNumber(form, key)) version[key] = roundMoney(*amount);
  // Fills in what neither the base nor the form gave, so the three figures exist whatever the
  // code.
  for (const char* key : {"employeeRate", "employerRate", "personalRelief"})
    if (!version.contains(key)) version[key] = 0;
  version["updatedAt"] = stamp.updatedAt;
  version["updatedBy"] = stamp.updatedBy;
  return version;
}
