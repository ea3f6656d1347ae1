// core/dates.h: the one place that turns instants into text. Stored
// timestamps are ISO 8601 UTC with milliseconds ("2027-01-01T08:30:00.000Z").
#pragma once

#include <string>

std::string isoTimestamp(double epochMs);
std::string nowIso();  // the host's clock
