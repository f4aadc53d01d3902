/*
 * Converts between RFC 3339 text and an instant held as Unix seconds, nanoseconds and a UTC
 * offset. Parsing reads the fields left to right through one cursor, checks their ranges, turns
 * the local date into a day count and subtracts the offset to reach UTC; formatting adds the
 * offset back and runs the calendar arithmetic in reverse. Both directions rely on division that
 * rounds down, so that instants before 1970 work like later ones. The factories normalise
 * nanoseconds to 0..999'999'999, and the formatter's nine-digit fraction depends on that.
 */
#include "util/rfc3339.h"
#include "util/text.h"

#include <optional>
#include <string>

namespace nubo::util {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Rounds toward minus infinity, where plain `/` truncates toward zero: floorDiv(-1, 86'400) is -1,
// not 0. With a positive divisor, the remainder a caller derives from it is therefore never
// negative. `divisor` must not be zero.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// Days since 1970-01-01 in the proleptic Gregorian calendar (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years run from March here, so that a leap day is the last day of its year. 2000-02-29 becomes
  // year 1999, era 4, year of era 399, day of year 365 and day of era 146'096, which gives 11'016.
  year -= month <= 2 ? 1 : 0;
  // January of year 0 arrives as -1 and must land in era -1 with yearOfEra 399; a truncated
  // quotient of 0 would make the unsigned cast below wrap.
  const std::int64_t era = floorDiv(year, 400);
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0, 31 and 61 for
  // March, April and May.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civilFromDays(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = floorDiv(days, 146'097);
  const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
  // Takes the leap days out before dividing by 365. The last term counts only on day 146'096, the
  // leap day that ends an era: without it the result would be 400 instead of 399.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads the fixed-layout text left to right.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  // All or nothing: on a failure neither the position nor `out` changes, so the fraction loop can
  // stop at the first non-digit and leave it to the next read. The subtraction cannot wrap while
  // pos_ stays within the text.
  bool Digits(std::size_t width, int& out) {
    if (text_.size() - pos_ < width) {
      return false;
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        return false;
      }
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    out = value;
    return true;
  }

  // Matches `c`, or its lower-case form when `c` is an upper-case letter.
  bool Char(char c) {
    if (pos_ == text_.size()) {
      return false;
    }
    const char got = text_[pos_];
    if (got != c && got != AsciiLower(c)) {
      return false;
    }
    ++pos_;
    return true;
  }

  std::optional<char> Peek() const {
    return pos_ == text_.size() ? std::nullopt : std::optional<char>(text_[pos_]);
  }
  // Does not check for the end; call it only after Peek has returned a character.
  void Skip() { ++pos_; }
  bool AtEnd() const { return pos_ == text_.size(); }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The sign does not count toward `width`: -5 with width 4 gives "-0005".
void appendPadded(std::string& out, std::int64_t value, std::size_t width) {
  if (value < 0) {
    out += '-';
  }
  const std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) {
    out.append(width - digits.size(), '0');
  }
  out += digits;
}

} // namespace

Timestamp Timestamp::FromUnix(std::int64_t seconds, std::int64_t nanos, std::int32_t offsetSeconds) {
  Timestamp result;
  // A negative `nanos` borrows a second: 0 seconds and -1 nanos give a carry of -1, stored as -1
  // seconds and 999'999'999 nanos.
  const std::int64_t carry = floorDiv(nanos, kNanosPerSecond);
  result.seconds_ = seconds + carry;
  result.nanos_ = static_cast<std::int32_t>(nanos - carry * kNanosPerSecond);
  result.offset_ = offsetSeconds;
  result.set_ = true;
  return result;
}

Timestamp Timestamp::FromUnixNanos(std::int64_t nanos) { return FromUnix(0, nanos); }

Timestamp Timestamp::FromTimePoint(std::chrono::system_clock::time_point when) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  return FromUnixNanos(sinceEpoch.count());
}

std::chrono::system_clock::time_point Timestamp::TimePoint() const {
  using Duration = std::chrono::system_clock::duration;
  using Clock = std::chrono::system_clock;
  // The limits are drawn in by one second so that adding up to 999'999'999 nanoseconds to the
  // seconds below cannot overflow the clock's duration.
  const auto maxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count() - 1;
  const auto minSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::min()).count() + 1;
  if (seconds_ > maxSeconds) {
    return Clock::time_point::max();
  }
  if (seconds_ < minSeconds) {
    return Clock::time_point::min();
  }
  return Clock::time_point(std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds_)) +
                           std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanos_)));
}

Result<Timestamp> ParseRFC3339(std::string_view text) {
  const auto fail = [text](std::string_view why) {
    return Error("invalid RFC 3339 time \"" + std::string(text) + "\": " + std::string(why));
  };
  Reader in(text);
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!(in.Digits(4, year) && in.Char('-') && in.Digits(2, month) && in.Char('-') && in.Digits(2, day) &&
        in.Char('T') && in.Digits(2, hour) && in.Char(':') && in.Digits(2, minute) && in.Char(':') &&
        in.Digits(2, second))) {
    return fail("expected YYYY-MM-DDTHH:MM:SS");
  }
  if (month < 1 || month > 12) {
    return fail("month out of range");
  }
  // The month has to be checked before this, because daysInMonth uses it as a table index.
  if (day < 1 || day > daysInMonth(year, month)) {
    return fail("day out of range");
  }
  if (hour > 23) {
    return fail("hour out of range");
  }
  if (minute > 59) {
    return fail("minute out of range");
  }
  if (second > 59) {
    return fail("second out of range");
  }

  std::int64_t nanos = 0;
  if (in.Peek() == '.') {
    in.Skip();
    int digits = 0;
    // The tenth digit is read before the count is tested, so a longer fraction is refused rather
    // than cut, and `nanos` stays below one second.
    for (int digit = 0; in.Digits(1, digit); ++digits) {
      if (digits == 9) {
        return fail("more than 9 fraction digits");
      }
      nanos = nanos * 10 + digit;
    }
    if (digits == 0) {
      return fail("missing fraction digits");
    }
    // Scales the digits read to nanoseconds: ".05" leaves 5 after two digits, and seven more
    // factors of ten make it 50'000'000.
    for (int i = digits; i < 9; ++i) {
      nanos *= 10;
    }
  }

  int offset = 0;
  if (!in.Char('Z')) {
    const char sign = in.Peek().value_or('\0');
    if (sign != '+' && sign != '-') {
      return fail("expected \"Z\" or an offset \"+hh:mm\"");
    }
    in.Skip();
    int offsetHours = 0;
    int offsetMinutes = 0;
    if (!(in.Digits(2, offsetHours) && in.Char(':') && in.Digits(2, offsetMinutes))) {
      return fail("expected an offset \"+hh:mm\"");
    }
    if (offsetHours > 23 || offsetMinutes > 59) {
      return fail("offset out of range");
    }
    offset = (offsetHours * 3600 + offsetMinutes * 60) * (sign == '-' ? -1 : 1);
  }
  if (!in.AtEnd()) {
    return fail("extra text after the time");
  }

  // The fields are local time, so the offset is subtracted to reach UTC: 12:00:00+02:00 is stored
  // as 10:00:00 UTC with offset 7200. "+00:00" is stored like "Z" and is written back as "Z".
  const std::int64_t localSeconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay +
      std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  return Timestamp::FromUnix(localSeconds - offset, nanos, offset);
}

std::string FormatRFC3339(const Timestamp& when) {
  if (!when.IsSet()) {
    return {};
  }
  const std::int64_t localSeconds = when.UnixSeconds() + when.OffsetSeconds();
  // Rounding down keeps secondOfDay within 0..86'399: local second -1 is day -1, second 86'399, or
  // 1969-12-31T23:59:59.
  const std::int64_t days = floorDiv(localSeconds, kSecondsPerDay);
  const std::int64_t secondOfDay = localSeconds - days * kSecondsPerDay;
  const CivilDate date = civilFromDays(days);

  std::string out;
  out.reserve(35);
  appendPadded(out, date.year, 4);
  out += '-';
  appendPadded(out, date.month, 2);
  out += '-';
  appendPadded(out, date.day, 2);
  out += 'T';
  appendPadded(out, secondOfDay / 3600, 2);
  out += ':';
  appendPadded(out, secondOfDay / 60 % 60, 2);
  out += ':';
  appendPadded(out, secondOfDay % 60, 2);
  if (when.Nanos() != 0) {
    std::string fraction;
    // Padding to nine digits keeps the leading zeros that carry the value: 5'000'000 becomes
    // "005000000", then "005" once trailing zeros go.
    appendPadded(fraction, when.Nanos(), 9);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  const std::int32_t offset = when.OffsetSeconds();
  if (offset == 0) {
    out += 'Z';
  } else {
    const std::int32_t magnitude = offset < 0 ? -offset : offset;
    out += offset < 0 ? '-' : '+';
    appendPadded(out, magnitude / 3600, 2);
    out += ':';
    appendPadded(out, magnitude / 60 % 60, 2);
  }
  return out;
}

} // namespace nubo::util
