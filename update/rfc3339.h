// Strict RFC 3339 date-time ("2024-05-01T12:30:00Z", "...T12:30:00.5+07:00").
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tavrin::update {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;  // 60 only for a leap second at the end of a UTC day
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Date, "T" (or "t"), time of day with optional fraction, then "Z" ("z") or
// a numeric offset. Nothing may precede or follow it.
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace tavrin::update
