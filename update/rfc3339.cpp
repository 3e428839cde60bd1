/*
 * Parses an RFC 3339 date-time with a cursor over the text. Reader hands out fixed-width runs of
 * digits and single expected characters, and each failure names its field. parse_rfc3339 reads the
 * fields in order and checks each range as soon as it is read, the day against that month's length
 * in that year. It then rejects trailing text, and last checks a leap second against the UTC
 * minute it falls in.
 */
#include "update/rfc3339.h"

#include <string>

namespace tavrin::update {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  // Exactly `width` digits, naming `what` when they are missing.
  Result<int> digits(int width, std::string_view what) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
      // No sign or space is accepted, and running out of text counts as a missing digit: "202"
      // fails as a year.
      if (pos_ == text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
        return fail("the " + std::string(what) + " must be " + std::to_string(width) + " digits");
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  Status expect(char c, std::string_view where) {
    if (pos_ == text_.size() || text_[pos_] != c)
      return fail("expected `" + std::string(1, c) + "` " + std::string(where));
    ++pos_;
    return {};
  }

  bool take_any_of(std::string_view set) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Returning '\0' at the end makes the digit and sign tests after a peek simply fail there.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  // Does not check bounds; it is called only after peek has seen a character.
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be in 1..12 to index the table; parse_rfc3339 checks it before calling.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

Status check_range(int value, int low, int high, std::string_view what) {
  if (value < low || value > high) return fail("the " + std::string(what) + " is out of range");
  return {};
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  DateTime t;
  t.year = TAVRIN_TRY(in.digits(4, "year"));
  TAVRIN_TRY(in.expect('-', "after the year"));
  t.month = TAVRIN_TRY(in.digits(2, "month"));
  TAVRIN_TRY(check_range(t.month, 1, 12, "month"));
  TAVRIN_TRY(in.expect('-', "after the month"));
  t.day = TAVRIN_TRY(in.digits(2, "day"));
  // "2023-02-29" fails here, while "2024-02-29" passes.
  TAVRIN_TRY(check_range(t.day, 1, days_in_month(t.year, t.month), "day"));
  if (in.at_end()) return fail("the date is not followed by a time of day");
  if (!in.take_any_of("Tt")) return fail("expected `T` between the date and the time of day");

  t.hour = TAVRIN_TRY(in.digits(2, "hour"));
  TAVRIN_TRY(check_range(t.hour, 0, 23, "hour"));
  TAVRIN_TRY(in.expect(':', "after the hour"));
  t.minute = TAVRIN_TRY(in.digits(2, "minute"));
  TAVRIN_TRY(check_range(t.minute, 0, 59, "minute"));
  TAVRIN_TRY(in.expect(':', "after the minute"));
  t.second = TAVRIN_TRY(in.digits(2, "second"));
  TAVRIN_TRY(check_range(t.second, 0, 60, "second"));

  if (in.peek() == '.') {
    in.skip();
    if (in.peek() < '0' || in.peek() > '9')
      return fail("the fraction of a second must have at least one digit");
    int place = 0;
    while (in.peek() >= '0' && in.peek() <= '9') {
      // Digits past nanoseconds are read but do not count.
      if (place < 9) t.nanosecond = t.nanosecond * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++place;
      in.skip();
    }
    // Pads to nine places: ".5" reads 5, then eight multiplications by 10 give 500000000.
    for (; place < 9; ++place) t.nanosecond *= 10;
  }

  if (in.take_any_of("Zz")) {
    t.offset_minutes = 0;
  } else {
    char sign = in.peek();
    if (sign != '+' && sign != '-') return fail("expected `Z` or a numeric offset after the time");
    in.skip();
    int hours = TAVRIN_TRY(in.digits(2, "offset hour"));
    TAVRIN_TRY(check_range(hours, 0, 23, "offset hour"));
    TAVRIN_TRY(in.expect(':', "in the offset"));
    int minutes = TAVRIN_TRY(in.digits(2, "offset minute"));
    TAVRIN_TRY(check_range(minutes, 0, 59, "offset minute"));
    // The sign applies to the whole offset: "-05:30" gives -330.
    t.offset_minutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  if (!in.at_end()) return fail("unexpected text after the date-time");

  if (t.second == 60) {
    // A leap second is inserted as the last second of a UTC day.
    int utc_minutes = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59) return fail("a leap second must end a UTC day");
  }
  return t;
}

}  // namespace tavrin::update
