/*
 * Turns a log line's decimal text into a timestamp, or into an error that quotes the text.
 */
#include "api/service_records.h"

#include <charconv>

namespace nubo::api {

util::Result<util::Timestamp> ServiceLogTime(const ServiceLog& line) {
  const std::string& text = line.Timestamp;
  std::int64_t nanos = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), nanos);
  // Parsing stops at the first character that is no digit, so "12x" yields 12 without an error
  // code and only the end check rejects it.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return util::Error("invalid log timestamp \"" + text + "\"");
  }
  return util::Timestamp::FromUnixNanos(nanos);
}

} // namespace nubo::api
