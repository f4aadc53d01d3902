/*
 * Fetches footprint metrics of an account or a project over a time window. Each public method
 * builds its own escaped path, and one helper adds the query and has the reply's envelope decoded.
 */
#include "server/operation.h"

#include <fmt/core.h>

namespace nubo::server {

using detail::Segment;

namespace {

// Cuts the fraction of a second toward zero: 1.9 s after the epoch gives 1.
std::int64_t unixSeconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

util::Result<api::FootprintMetrics> footprint(const Server& server, const std::string& path,
                                              const Period& period, bool history) {
  // Numbers and the two literals need no escaping. The order of the window is not checked: a Start
  // after End is sent as given.
  const std::string query = fmt::format("?start={}&end={}&history={}", unixSeconds(period.Start),
                                        unixSeconds(period.End), history ? "true" : "false");
  return Fetch<api::FootprintMetrics>(
      server, {.method = "GET", .path = path + query, .incorrectWhenUnreadable = true});
}

} // namespace

util::Result<api::FootprintMetrics> Server::GetAccountFootprint(const std::string& account,
                                                                const Period& period, bool history) const {
  return footprint(*this, "/accounts/" + Segment(account) + "/footprint", period, history);
}

util::Result<api::FootprintMetrics> Server::GetProjectFootprint(const std::string& project,
                                                                const Period& period, bool history) const {
  return footprint(*this, "/projects/name/" + Segment(project) + "/footprint", period, history);
}

} // namespace nubo::server
