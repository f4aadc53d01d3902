#pragma once

#include <ostream>
#include <string_view>

namespace nubo::util {

// One structured record as a JSON line: {"level":...,"time":...,"message":...}, time in local RFC 3339.
void LogRecord(std::ostream& out, std::string_view level, std::string_view message);

} // namespace nubo::util
