#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nubo::util {

// The values one cron field allows, as a set over 0..63.
class CronValues {
public:
  void Add(int value) { bits_ |= std::uint64_t{1} << value; }
  bool Contains(int value) const { return value >= 0 && value < 64 && ((bits_ >> value) & 1U) != 0; }
  int Count() const;
  // The value when the set holds exactly one.
  std::optional<int> Single() const;

  friend bool operator==(const CronValues&, const CronValues&) = default;

private:
  std::uint64_t bits_ = 0;
};

// A five-field cron expression, each field resolved to the values it allows. Day of week 7 is
// stored as 0 (Sunday).
struct CronSchedule {
  CronValues minute;     // 0-59
  CronValues hour;       // 0-23
  CronValues dayOfMonth; // 1-31
  CronValues month;      // 1-12
  CronValues dayOfWeek;  // 0-6, Sunday is 0
};

// Parses "minute hour day-of-month month day-of-week", fields separated by white space. Each field
// is "*" or a comma-separated list of "a", "a-b", "*/n", "a-b/n" or "a/n" (from a to the field's
// maximum); months and weekdays also take JAN..DEC and SUN..SAT in any case; "?" means "*" in the
// two day fields.
Result<CronSchedule> ParseCron(std::string_view expression);

// The whitespace-separated fields of a cron expression, as written.
std::vector<std::string_view> SplitCronFields(std::string_view text);

} // namespace nubo::util
