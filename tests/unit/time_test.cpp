/*
 * Checks that a time point is written as RFC 3339 in the local zone, with whole seconds and the
 * right offset, by switching the process-wide TZ for each case and putting it back at the end.
 */
#include "util/time.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace nubo::util {
namespace {

TEST(FormatRFC3339Local, WholeSecondsWithZoneOffset) {
  using std::chrono::system_clock;
  // The 999 ms must be dropped rather than rounded up: the expected second stays at 20.
  const auto when = system_clock::from_time_t(1763027000) + std::chrono::milliseconds(999);
  const auto epoch = system_clock::from_time_t(0);
  const struct {
    const char* zone;
    system_clock::time_point when;
    const char* want;
  } cases[] = {
      {"UTC", when, "2025-11-13T09:43:20Z"},
      {"Europe/Paris", when, "2025-11-13T10:43:20+01:00"},
      {"America/St_Johns", when, "2025-11-13T06:13:20-03:30"},
      // Before 1970 the fraction still rounds down, to the earlier second.
      {"UTC", epoch - std::chrono::milliseconds(1500), "1969-12-31T23:59:58Z"},
      {"UTC", epoch, "1970-01-01T00:00:00Z"},
  };
  const char* saved = std::getenv("TZ");
  // Keeps its own copy, since the `setenv` calls may invalidate `saved`, which is afterwards
  // compared with null and not read.
  const std::string old = saved == nullptr ? "" : saved;
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    EXPECT_EQ(FormatRFC3339Local(c.when), c.want) << c.zone << " " << c.want;
  }
  if (saved == nullptr) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", old.c_str(), 1);
  }
  ::tzset();
}

} // namespace
} // namespace nubo::util
