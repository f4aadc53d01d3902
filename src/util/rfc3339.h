#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::util {

// An instant with nanosecond precision, plus the UTC offset it was written with so that it can be
// written back the same way. A default-constructed Timestamp is unset.
class Timestamp {
public:
  Timestamp() = default;

  // `nanos` may be outside 0..999'999'999; it carries into the seconds.
  static Timestamp FromUnix(std::int64_t seconds, std::int64_t nanos = 0, std::int32_t offsetSeconds = 0);
  static Timestamp FromUnixNanos(std::int64_t nanos);
  static Timestamp FromTimePoint(std::chrono::system_clock::time_point when);

  bool IsSet() const { return set_; }
  // Seconds since 1970-01-01T00:00:00Z, rounded down; Nanos() holds the rest.
  std::int64_t UnixSeconds() const { return seconds_; }
  std::int32_t Nanos() const { return nanos_; }
  // How far local time was ahead of UTC in the text it came from; 0 for "Z".
  std::int32_t OffsetSeconds() const { return offset_; }
  // Saturates at the clock's limits (around the years 1678 and 2262 with a nanosecond clock).
  std::chrono::system_clock::time_point TimePoint() const;

  // Representation equality: the same instant written with another offset is a different value.
  friend bool operator==(const Timestamp&, const Timestamp&) = default;

private:
  std::int64_t seconds_ = 0;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
  bool set_ = false;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.F]Z" or with a "+hh:mm"/"-hh:mm" offset; F has 1 to 9 digits, and "t"
// and "z" may be lower case. Anything else, including text after the time, is an error.
Result<Timestamp> ParseRFC3339(std::string_view text);

// Writes seconds always, the fraction only when non-zero and without trailing zeros, and "Z" for a
// zero offset. An unset Timestamp gives the empty text.
std::string FormatRFC3339(const Timestamp& when);

} // namespace nubo::util
