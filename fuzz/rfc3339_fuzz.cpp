// Fuzzes the RFC 3339 date-time parser: whatever it accepts is a real
// calendar date and time of day with a bounded offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/rfc3339.h"

namespace {

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = tavrin::update::parse_rfc3339(input);
  if (!parsed) return 0;
  const auto& t = *parsed;
  if (t.year < 0 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > days_in_month(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59 || t.second < 0 || t.second > 60 || t.nanosecond >= 1'000'000'000 ||
      t.offset_minutes <= -24 * 60 || t.offset_minutes >= 24 * 60)
    std::abort();
  return 0;
}
