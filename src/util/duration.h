#pragma once

#include <chrono>
#include <string_view>

#include "util/result.h"

namespace nubo::util {

// Reads a signed sequence of decimal numbers, each with an optional fraction and a unit ("ns", "us",
// "µs", "ms", "s", "m", "h"): "2s", "1h30m", "1.5h", "-2m". "0" needs no unit. Values beyond about
// 292 years are errors.
Result<std::chrono::nanoseconds> ParseGoDuration(std::string_view text);

} // namespace nubo::util
