// core/dates.cpp: civil-from-days arithmetic and its inverse (proleptic
// Gregorian, UTC), so the result does not depend on the host's time zone or
// C library.
#include "core/dates.h"

#include <cmath>
#include <cstdio>

std::string isoTimestamp(double epochMs) {
  long long totalMs = static_cast<long long>(std::floor(epochMs));
  long long days = totalMs >= 0 ? totalMs / 86400000 : -((-totalMs + 86399999) / 86400000);
  long long msOfDay = totalMs - days * 86400000;

  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long dayOfEra = z - era * 146097;
  long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  long long monthIndex = (5 * dayOfYear + 2) / 153;
  long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  long long year = yearOfEra + era * 400 + (month <= 2);

  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year, month, day,
                msOfDay / 3600000, msOfDay / 60000 % 60, msOfDay / 1000 % 60, msOfDay % 1000);
  return text;
}

std::optional<double> instantOf(std::string_view iso) {
  if (iso.size() != 24) return std::nullopt;
  int year, month, day, hour, minute, second, ms;
  char tail;
  std::string text(iso);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &year, &month, &day, &hour, &minute, &second, &ms,
                  &tail) != 8 || tail != 'Z' || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  // Days from the civil date (the inverse of isoTimestamp's arithmetic).
  long long y = year - (month <= 2);
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yearOfEra = y - era * 400;
  long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  double instant = static_cast<double>((era * 146097 + dayOfEra - 719468) * 86400000LL +
                                       ((hour * 60LL + minute) * 60 + second) * 1000 + ms);
  // 31 February and its kind land on another day: the text is no instant.
  if (isoTimestamp(instant) != text) return std::nullopt;
  return instant;
}
