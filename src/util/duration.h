#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::util {

// Reads a signed sequence of decimal numbers, each with an optional fraction and a unit ("ns", "us",
// "µs", "ms", "s", "m", "h"): "2s", "1h30m", "1.5h", "-2m". "0" needs no unit. Values beyond about
// 292 years are errors.
Result<std::chrono::nanoseconds> ParseGoDuration(std::string_view text);
// The shortest such text: "1h0m0s", "1m30s", "1.5s", "500ms", "0s".
std::string FormatGoDuration(std::chrono::nanoseconds duration);

} // namespace nubo::util
