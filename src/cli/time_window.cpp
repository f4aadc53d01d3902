/*
 * Turns two timestamp texts into a period, parsing the start first, so when both are malformed the
 * start is the one reported.
 */
#include "cli/time_window.h"

#include "util/rfc3339.h"

namespace nubo::cli {

util::Result<server::Period> ParseTimeWindow(const std::string& start, const std::string& end,
                                             std::chrono::system_clock::time_point now) {
  auto from = util::ParseRFC3339(start);
  if (!from) {
    return util::Error("cannot parse \"start\" argument, not a valid timestamp format");
  }
  server::Period period{from->TimePoint(), now};
  if (!end.empty()) {
    auto to = util::ParseRFC3339(end);
    if (!to) {
      return util::Error("cannot parse \"end\" argument, not a valid timestamp format");
    }
    period.End = to->TimePoint();
    // Equal times pass and give a window of zero length; a start later by any amount is refused.
    if (period.Start > period.End) {
      return util::Error("\"start\" cannot be after \"end\"");
    }
  }
  return period;
}

} // namespace nubo::cli
