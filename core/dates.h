// core/dates.h: the one place that turns instants into text, for the page
// and the shop server alike. Stored timestamps are ISO 8601 UTC with
// milliseconds ("2027-01-01T08:30:00.000Z") and stay UTC; every day and time
// a person reads is the shop's own, in the shop setting `timeZone`. The page
// (WebAssembly) has no time-zone database, so the zones are a small table of
// fixed UTC offsets for the zones a shop in East Africa and its neighbours
// uses: none of them keeps daylight saving, so a fixed offset is exact. An
// unknown or missing zone is read as the default, Africa/Nairobi (UTC+3).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/host.h"

inline constexpr const char* kDefaultTimeZone = "Africa/Nairobi";

std::string isoTimestamp(double epochMs);
// The instant of an ISO 8601 UTC text as isoTimestamp writes it (seconds and
// milliseconds optional); nothing for any other text.
std::optional<double> parseIsoTimestamp(std::string_view iso);

// The instant (ms since the epoch) that a stored timestamp names, in the very
// form isoTimestamp writes; none for any other text or a day the calendar lacks.
std::optional<double> instantOf(std::string_view iso);

// The page's clock (the host's); the shop server passes its own instant to
// isoTimestamp.
inline std::string nowIso() { return isoTimestamp(host::nowMs()); }

// Minutes east of UTC of the zone named by the settings' `timeZone`.
int shopUtcOffsetMinutes(const json& settings);
// The shop's day (yyyy-mm-dd) at the instant `iso`; the text's own first ten
// characters when it is no instant.
std::string shopDay(const json& settings, std::string_view iso);
// The shop's month ("yyyy-mm") at the instant `iso`: a sale at 00:30 on the
// 1st is in the new month whatever its UTC date. The text's own first seven
// characters when it is no instant.
std::string monthKey(const json& settings, std::string_view iso);
// The short weekday name ("Mon" ... "Sun") of a day written yyyy-mm-dd;
// empty for any other text.
std::string weekdayName(std::string_view day);
// Whole days from the shop's day at `fromIso` to its day at `toIso`: a sale
// at 23:30 is a day old at 00:10; none when either text is no instant.
std::optional<long long> shopDaysBetween(const json& settings, std::string_view fromIso, std::string_view toIso);
// The shop's date and time to the minute ("2026-12-13 23:37"); the text as
// given when it is no instant.
std::string shopDateTime(const json& settings, std::string_view iso);
