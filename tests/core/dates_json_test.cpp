// The one date helper (UTC instants, the shop's local day and time) and the
// lenient JSON reads.
#include <gtest/gtest.h>

#include "core/dates.h"
#include "core/json.h"
#include "platform/native/native_host.h"

TEST(Dates, IsoTimestampIsUtcWithMilliseconds) {
  struct Case { const char* name; double ms; const char* iso; };
  for (auto c : {Case{"epoch", 0, "1970-01-01T00:00:00.000Z"},
                 Case{"leap day", 1709208000123.0, "2024-02-29T12:00:00.123Z"},
                 Case{"end of a year", 1798761599999.0, "2026-12-31T23:59:59.999Z"},
                 Case{"before the epoch", -1, "1969-12-31T23:59:59.999Z"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isoTimestamp(c.ms), c.iso);
  }
  // The reset host's clock starts at the first instant of 2027, which makes nowIso() predictable.
  nativehost::reset();
  EXPECT_EQ(nowIso(), "2027-01-01T00:00:00.000Z");
}

TEST(Dates, ParseIsoTimestampReadsWhatIsoTimestampWritesAndNothingElse) {
  for (const char* iso : {"1970-01-01T00:00:00.000Z", "2024-02-29T12:00:00.123Z", "1969-12-31T23:59:59.999Z"}) {
    SCOPED_TRACE(iso);
    auto instant = parseIsoTimestamp(iso);
    ASSERT_TRUE(instant);
    EXPECT_EQ(isoTimestamp(*instant), iso);
  }
  // Seconds and milliseconds may be left out and count as zero.
  EXPECT_EQ(parseIsoTimestamp("2026-12-13T20:37Z"), parseIsoTimestamp("2026-12-13T20:37:00.000Z"));
  // Each text breaks one rule: empty, no time, no Z, month 13, hour 24, a space in place of T, or
  // characters after the Z.
  for (const char* bad : {"", "2026-12-13", "2026-12-13T20:37:26.024", "2026-13-01T00:00:00.000Z",
                          "2026-12-13T24:00:00.000Z", "2026-12-13 20:37:26.024Z", "2026-12-13T20:37:26.024Z+1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseIsoTimestamp(bad));
  }
}

// The stored instant is UTC and the day is worked out in the shop's zone. Nairobi is three hours
// ahead, so 21:01Z on the 13th becomes 00:01 on the 14th, while Kigali, two hours ahead, still has
// 23:01 on the 13th. A missing or unknown zone falls back to Nairobi, and a text that is no
// instant comes back unchanged from both functions.
TEST(Dates, DaysAndTimesAreTheShopsOwnFromItsTimeZone) {
  struct Case { const char* name; json settings; const char* iso; const char* day; const char* dateTime; };
  json nairobi = {{"timeZone", "Africa/Nairobi"}};
  for (const auto& c : {
           Case{"00:01 in Nairobi is already that day", nairobi, "2026-12-13T21:01:00.000Z", "2026-12-14",
                "2026-12-14 00:01"},
           Case{"a journal instant", nairobi, "2026-12-13T20:37:26.024Z", "2026-12-13", "2026-12-13 23:37"},
           Case{"a year ends three hours early", nairobi, "2026-12-31T21:30:00.000Z", "2027-01-01",
                "2027-01-01 00:30"},
           Case{"no zone set reads as Nairobi", json::object(), "2026-12-13T21:01:00.000Z", "2026-12-14",
                "2026-12-14 00:01"},
           Case{"an unknown zone reads as Nairobi", {{"timeZone", "Mars/Olympus"}}, "2026-12-13T21:01:00.000Z",
                "2026-12-14", "2026-12-14 00:01"},
           Case{"Kigali is two hours ahead", {{"timeZone", "Africa/Kigali"}}, "2026-12-13T21:01:00.000Z",
                "2026-12-13", "2026-12-13 23:01"},
           Case{"UTC", {{"timeZone", "UTC"}}, "2026-12-13T21:01:00.000Z", "2026-12-13", "2026-12-13 21:01"},
           Case{"a text that is no instant shows as given", nairobi, "2026-12-13", "2026-12-13", "2026-12-13"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shopDay(c.settings, c.iso), c.day);
    EXPECT_EQ(shopDateTime(c.settings, c.iso), c.dateTime);
  }
}

TEST(JsonReads, NeverThrowAndFollowJavaScriptTruthiness) {
  json record = parseJson(R"({"name":"Unga","price":"120.5","stock":0,"active":true,"tags":[],"gone":null})");
  EXPECT_EQ(text(record, "name"), "Unga");
  EXPECT_EQ(text(record, "stock"), "0");
  EXPECT_EQ(text(record, "gone"), "");
  EXPECT_DOUBLE_EQ(num(record, "price"), 120.5);
  // Text that is not a number reads as 0, just like a missing field, so callers cannot tell the
  // two apart by the result.
  EXPECT_DOUBLE_EQ(num(record, "name"), 0);
  EXPECT_DOUBLE_EQ(num(record, "missing"), 0);
  // Zero is false although its text is "0", and the empty list two lines down is true, as in
  // JavaScript.
  EXPECT_FALSE(truthy(record, "stock"));
  EXPECT_TRUE(truthy(record, "active"));
  EXPECT_TRUE(truthy(record, "tags"));
  EXPECT_FALSE(truthy(record, "gone"));
  // Broken input gives a discarded value instead of an exception, so callers have to test for it.
  EXPECT_TRUE(parseJson("{broken").is_discarded());
  // Reading a field from something that is not an object gives the empty default too.
  EXPECT_EQ(text(json::array(), "name"), "");
}

TEST(JsonParse, RefusesNestingDeeperThanTheLimitWhateverTheStringsHold) {
  // Yields `depth` opening characters followed by as many closing ones, so with matching brackets
  // the nesting equals `depth`.
  auto nested = [](int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
  struct Case { const char* name; std::string text; bool parsed; };
  for (const auto& c : {
           Case{"lists at the limit", nested(maxJsonDepth, '[', ']'), true},
           Case{"lists one past it", nested(maxJsonDepth + 1, '[', ']'), false},
           Case{"100,000 lists", nested(100'000, '[', ']'), false},
           Case{"objects past it", "{\"a\":" + nested(maxJsonDepth, '[', ']') + "}", false},
           Case{"brackets inside a string", "[\"" + nested(1000, '[', '{') + "\"]", true},
           Case{"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '[') + "\"]", true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!parseJson(c.text).is_discarded(), c.parsed);
  }
}
