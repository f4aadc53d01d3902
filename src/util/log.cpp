/*
 * Writes a log record as one line of JSON and flushes it.
 */
#include "util/log.h"

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "util/time.h"

namespace nubo::util {

void LogRecord(std::ostream& out, std::string_view level, std::string_view message) {
  // ordered_json keeps the keys in the order written.
  nlohmann::ordered_json record;
  record["level"] = std::string(level);
  record["time"] = FormatRFC3339Local(std::chrono::system_clock::now());
  record["message"] = std::string(message);
  // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw instead.
  out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

} // namespace nubo::util
