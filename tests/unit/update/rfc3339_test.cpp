/*
 * Tests the strict RFC 3339 parser against two tables. Accepted inputs must yield exact DateTime
 * fields: date, time, nanoseconds, and the offset in minutes. Rejected inputs must yield one exact
 * error message each, so the order in which the parser checks things is pinned as well.
 */
#include "update/rfc3339.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

TEST(Rfc3339, ReadsDateTimes) {
  struct Case {
    const char* text;
    DateTime expected;
  };
  // The offset -08:30 becomes -510 minutes. Fractions are scaled to nanoseconds, so .5 is
  // 500000000, and the digits after the ninth are dropped, which turns .0000000019 into 1.
  // Lowercase t and z are accepted. A second of 60 passes only when the UTC time is 23:59, so
  // 15:59:60-08:00 qualifies.
  const Case cases[] = {
      {"2024-05-01T12:30:00Z", {2024, 5, 1, 12, 30, 0, 0, 0}},
      {"2024-05-01t12:30:00z", {2024, 5, 1, 12, 30, 0, 0, 0}},
      {"2024-02-29T23:59:59.123456789-08:30", {2024, 2, 29, 23, 59, 59, 123456789, -510}},
      {"2000-02-29T00:00:00.5+00:00", {2000, 2, 29, 0, 0, 0, 500000000, 0}},
      {"1999-12-31T00:00:00.0000000019Z", {1999, 12, 31, 0, 0, 0, 1, 0}},
      {"1990-12-31T23:59:60Z", {1990, 12, 31, 23, 59, 60, 0, 0}},
      {"1990-12-31T15:59:60-08:00", {1990, 12, 31, 15, 59, 60, 0, -480}},
  };
  for (const Case& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message;
    EXPECT_EQ(*t, c.expected) << c.text;
  }
}

TEST(Rfc3339, RejectsWhatIsNotAStrictDateTime) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Leap-year rules show here: 2023 and 1900 have no February 29. The empty string fails at the
  // first field read, the year.
  const Case cases[] = {
      {"2024-05-01", "the date is not followed by a time of day"},
      {"2024-05-01 12:30:00Z", "expected `T` between the date and the time of day"},
      {"2024-5-01T12:30:00Z", "the month must be 2 digits"},
      {"2024-13-01T12:30:00Z", "the month is out of range"},
      {"2023-02-29T12:30:00Z", "the day is out of range"},
      {"1900-02-29T12:30:00Z", "the day is out of range"},
      {"2024-04-31T12:30:00Z", "the day is out of range"},
      {"2024-05-00T12:30:00Z", "the day is out of range"},
      {"2024-05-01T24:00:00Z", "the hour is out of range"},
      {"2024-05-01T12:60:00Z", "the minute is out of range"},
      {"2024-05-01T12:30Z", "expected `:` after the minute"},
      {"2024-05-01T12:30:00", "expected `Z` or a numeric offset after the time"},
      {"2024-05-01T12:30:00.Z", "the fraction of a second must have at least one digit"},
      {"2024-05-01T12:30:00+0700", "expected `:` in the offset"},
      {"2024-05-01T12:30:00+24:00", "the offset hour is out of range"},
      {"2024-05-01T12:30:00Z ", "unexpected text after the date-time"},
      {"2024-05-01T12:30:60Z", "a leap second must end a UTC day"},
      {"+2024-05-01T12:30:00Z", "the year must be 4 digits"},
      {"", "the year must be 4 digits"},
  };
  for (const Case& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace tavrin::update
