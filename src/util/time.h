#pragma once

#include <chrono>
#include <string>

namespace nubo::util {

// RFC 3339 in the local time zone with whole seconds: 2025-11-13T10:43:20+01:00 ("Z" at UTC).
std::string FormatRFC3339Local(std::chrono::system_clock::time_point when);

} // namespace nubo::util
