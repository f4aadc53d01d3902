/*
 * Formats a clock instant as RFC 3339 text in whole seconds and the local time zone, taking date,
 * time and offset from a single localtime_r result so that they agree.
 */
#include "util/time.h"

#include <cstdio>
#include <ctime>

namespace nubo::util {

std::string FormatRFC3339Local(std::chrono::system_clock::time_point when) {
  // Rounded down, as clocks show time: to_time_t rounds toward 1970 for earlier instants.
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count());
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    return {};
  }
  const long offset = local.tm_gmtoff;
  if (offset == 0) {
    return std::string(stamp) + "Z";
  }
  // tm_gmtoff is seconds east of UTC. The sign is split off first: -12600 gives 210 minutes and
  // "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[24];
  if (std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60) <
      0) {
    return std::string(stamp);
  }
  return std::string(stamp) + zone;
}

} // namespace nubo::util
