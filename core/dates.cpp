// core/dates.cpp: civil-from-days arithmetic and its inverse (proleptic
// Gregorian, UTC), so the result does not depend on the host's time zone or
// C library, and the table of shop time zones (dates.h says why offsets are
// fixed).
#include "core/dates.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Converts between millisecond instants, ISO UTC text and the shop's calendar. Text becomes an
// instant through parseIsoTimestamp and daysFromCivil; the way back runs through civilFromMs and
// isoTimestamp. For shop-local text, the zone's offset is added to the instant and the sum is
// formatted as if it were UTC, so only slices of that text are returned, never its misleading Z.
// The one piece of shared data is the constant zone table, so the functions can be called in any
// order.
struct Civil {
  long long year, month, day, msOfDay;
};

Civil civilFromMs(double epochMs) {
  long long totalMs = static_cast<long long>(std::floor(epochMs));
  // Integer division rounds toward zero, so negative totals are biased to round down: -1 ms gives
  // day -1 and msOfDay 86399999, never a negative time of day.
  long long days = totalMs >= 0 ? totalMs / 86400000 : -((-totalMs + 86399999) / 86400000);
  long long msOfDay = totalMs - days * 86400000;

  // Counts days from 0000-03-01 instead of 1970-01-01. With years that start in March, the leap
  // day comes last and does not shift the other months. An era is 400 years, or 146097 days.
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long dayOfEra = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the era's last day, 146096, this is (146096
  // - 100 + 4 - 1) / 365 = 399; without the corrections it would be 400.
  long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month 0 is March. Day-of-year 31 gives 157 / 153 = 1, April, and the next line gives day 31 -
  // 31 + 1 = 1.
  long long monthIndex = (5 * dayOfYear + 2) / 153;
  long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the March-based year before, so one is added back.
  return {yearOfEra + era * 400 + (month <= 2), month, day, msOfDay};
}

// Inverse of civilFromMs for whole days. The day is not checked against the month: 2026-02-31
// counts as 3 March, which instantOf relies on to detect such dates.
long long daysFromCivil(long long year, long long month, long long day) {
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  long long yearOfEra = year - era * 400;
  long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Zones of East, Central and Southern Africa and the Indian Ocean, and UTC:
// minutes east of UTC. None observes daylight saving.
constexpr std::array<std::pair<std::string_view, int>, 27> kZones = {{
    {"Africa/Nairobi", 180},       {"Africa/Kampala", 180},      {"Africa/Dar_es_Salaam", 180},
    {"Africa/Addis_Ababa", 180},   {"Africa/Mogadishu", 180},    {"Africa/Djibouti", 180},
    {"Africa/Asmara", 180},        {"Indian/Comoro", 180},       {"Indian/Antananarivo", 180},
    {"Indian/Mayotte", 180},       {"Africa/Kigali", 120},       {"Africa/Bujumbura", 120},
    {"Africa/Juba", 120},          {"Africa/Khartoum", 120},     {"Africa/Lubumbashi", 120},
    {"Africa/Lusaka", 120},        {"Africa/Harare", 120},       {"Africa/Maputo", 120},
    {"Africa/Blantyre", 120},      {"Africa/Johannesburg", 120}, {"Africa/Gaborone", 120},
    {"Africa/Kinshasa", 60},       {"Africa/Lagos", 60},         {"Indian/Mauritius", 240},
    {"Indian/Mahe", 240},          {"Asia/Dubai", 240},          {"UTC", 0},
}};

std::optional<int> zoneOffsetMinutes(std::string_view zone) {
  for (const auto& [name, minutes] : kZones)
    if (name == zone) return minutes;
  return std::nullopt;
}

// Reads `count` digits at `at` into `value`.
bool digits(std::string_view text, std::size_t at, std::size_t count, long long& value) {
  // A short text fails here instead of being read past its end. After a failure `value` may hold
  // only some of the digits.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string isoTimestamp(double epochMs) {
  Civil c = civilFromMs(epochMs);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", c.year, c.month, c.day,
                c.msOfDay / 3600000, c.msOfDay / 60000 % 60, c.msOfDay / 1000 % 60, c.msOfDay % 1000);
  return text;
}

std::optional<double> instantOf(std::string_view iso) {
  // 24 is the length of the full form with milliseconds, so the shorter forms parseIsoTimestamp
  // accepts are refused here.
  auto instant = iso.size() == 24 ? parseIsoTimestamp(iso) : std::nullopt;
  // 31 February and its kind land on another day: the text is no instant.
  if (!instant || isoTimestamp(*instant) != iso) return std::nullopt;
  return instant;
}

std::optional<double> parseIsoTimestamp(std::string_view iso) {
  long long year, month, day, hour, minute, second = 0, ms = 0;
  // The length test must precede the indexing; 17 is the shortest form, "2027-01-01T08:30Z".
  if (!digits(iso, 0, 4, year) || iso.size() < 17 || iso[4] != '-' || !digits(iso, 5, 2, month) || iso[7] != '-' ||
      !digits(iso, 8, 2, day) || iso[10] != 'T' || !digits(iso, 11, 2, hour) || iso[13] != ':' ||
      !digits(iso, 14, 2, minute))
    return std::nullopt;
  // `at` moves from 16 to 19 past the seconds and to 23 past the milliseconds, which are read only
  // after seconds.
  std::size_t at = 16;
  if (at < iso.size() && iso[at] == ':') {
    if (!digits(iso, at + 1, 2, second)) return std::nullopt;
    at += 3;
    if (at < iso.size() && iso[at] == '.') {
      if (!digits(iso, at + 1, 3, ms)) return std::nullopt;
      at += 4;
    }
  }
  // The rest must be exactly "Z", so an offset such as "+03:00" is refused.
  if (iso.substr(at) != "Z" || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  long long days = daysFromCivil(year, month, day);
  return static_cast<double>(days * 86400000 + ((hour * 60 + minute) * 60 + second) * 1000 + ms);
}

int shopUtcOffsetMinutes(const json& settings) {
  // The default zone must stay in kZones: value_or's argument is evaluated on every call, even
  // when the named zone is found.
  return zoneOffsetMinutes(text(settings, "timeZone")).value_or(*zoneOffsetMinutes(kDefaultTimeZone));
}

std::string shopDay(const json& settings, std::string_view iso) {
  auto instant = parseIsoTimestamp(iso);
  if (!instant) return std::string(iso.substr(0, 10));
  // At UTC+3, 2026-12-31T21:30Z becomes 2027-01-01T00:30, so the day is 2027-01-01.
  return isoTimestamp(*instant + shopUtcOffsetMinutes(settings) * 60000.0).substr(0, 10);
}

std::string monthKey(const json& settings, std::string_view iso) { return shopDay(settings, iso).substr(0, 7); }

std::string weekdayName(std::string_view day) {
  long long year = 0, month = 0, date = 0;
  if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !digits(day, 0, 4, year) || !digits(day, 5, 2, month) ||
      !digits(day, 8, 2, date) || month < 1 || month > 12 || date < 1 || date > 31)
    return {};
  static constexpr std::array<const char*, 7> kNames = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  long long days = daysFromCivil(year, month, date);  // day 0, 1970-01-01, was a Thursday
  // The remainder is negative before 1970, so 7 is added: day -1 gives index 6, "Wed".
  return kNames[static_cast<std::size_t>(((days % 7) + 7) % 7)];
}

std::optional<long long> shopDaysBetween(const json& settings, std::string_view fromIso, std::string_view toIso) {
  auto from = parseIsoTimestamp(fromIso), to = parseIsoTimestamp(toIso);
  if (!from || !to) return std::nullopt;
  double offset = shopUtcOffsetMinutes(settings) * 60000.0;
  // Floors after adding the offset, so days are split at the shop's midnight. The difference is
  // negative when `toIso` falls on an earlier day.
  auto day = [offset](double instant) { return static_cast<long long>(std::floor((instant + offset) / 86400000)); };
  return day(*to) - day(*from);
}

std::string shopDateTime(const json& settings, std::string_view iso) {
  auto instant = parseIsoTimestamp(iso);
  if (!instant) return std::string(iso);
  std::string local = isoTimestamp(*instant + shopUtcOffsetMinutes(settings) * 60000.0);
  return local.substr(0, 10) + " " + local.substr(11, 5);
}
