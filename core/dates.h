// core/dates.h: the one place that turns instants into text, for the page
// and the shop server alike. Stored timestamps are ISO 8601 UTC with
// milliseconds ("2027-01-01T08:30:00.000Z").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

std::string isoTimestamp(double epochMs);
// The instant (ms since the epoch) that a stored timestamp names, in the form
// isoTimestamp writes; none for any other text or a day the calendar lacks.
std::optional<double> instantOf(std::string_view iso);

// The page's clock (the host's); the shop server passes its own instant to
// isoTimestamp.
inline std::string nowIso() { return isoTimestamp(host::nowMs()); }
