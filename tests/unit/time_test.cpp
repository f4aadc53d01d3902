#include "util/time.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace nubo::util {
namespace {

TEST(FormatRFC3339Local, WholeSecondsWithZoneOffset) {
  const auto when = std::chrono::system_clock::from_time_t(1763027000) + std::chrono::milliseconds(999);
  const struct {
    const char* zone;
    const char* want;
  } cases[] = {
      {"UTC", "2025-11-13T09:43:20Z"},
      {"Europe/Paris", "2025-11-13T10:43:20+01:00"},
      {"America/St_Johns", "2025-11-13T06:13:20-03:30"},
  };
  const char* saved = std::getenv("TZ");
  const std::string old = saved == nullptr ? "" : saved;
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    EXPECT_EQ(FormatRFC3339Local(when), c.want) << c.zone;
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
