// Cron expressions of service schedules: five fields, each value inside its field's range.
#include <cstddef>
#include <cstdint>

#include "fuzz_text.h"
#include "util/cron.h"

namespace {

bool within(const nubo::util::CronValues& values, int low, int high) {
  // Probes 0 to 63, so a stray member such as 60 in the minutes is caught, while one above 63
  // would go unnoticed.
  for (int v = 0; v < 64; ++v) {
    if (values.Contains(v) && (v < low || v > high)) {
      return false;
    }
  }
  // An empty set fails too, since a field that matches no value could never fire.
  return values.Count() > 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  const std::string_view text = fuzz::AsText(data, size);
  (void)util::SplitCronFields(text);
  auto schedule = util::ParseCron(text);
  if (!schedule) {
    return 0;
  }
  // Days of the week end at 6, so an accepted 7 must already have been stored as another value.
  if (!within(schedule->minute, 0, 59) || !within(schedule->hour, 0, 23) ||
      !within(schedule->dayOfMonth, 1, 31) || !within(schedule->month, 1, 12) ||
      !within(schedule->dayOfWeek, 0, 6) || util::SplitCronFields(text).size() != 5) {
    __builtin_trap();
  }
  return 0;
}
