#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;
using detail::segment;

namespace {

std::int64_t unixSeconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

util::Result<api::ApiResponse<api::FootprintMetrics>> footprint(const Server& server, const std::string& path,
                                                                const Period& period, bool history) {
  const std::string query = fmt::format("?start={}&end={}&history={}", unixSeconds(period.Start),
                                        unixSeconds(period.End), history ? "true" : "false");
  auto response = MakeRequest(server, endpoint(server, path + query), "GET", bearer(server));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponseIncorrect(*response);
  }
  return ParseResponse<api::FootprintMetrics>(response->body);
}

} // namespace

util::Result<api::ApiResponse<api::FootprintMetrics>>
Server::GetAccountFootprint(const std::string& account, const Period& period, bool history) const {
  return footprint(*this, "/accounts/" + segment(account) + "/footprint", period, history);
}

util::Result<api::ApiResponse<api::FootprintMetrics>>
Server::GetProjectFootprint(const std::string& project, const Period& period, bool history) const {
  return footprint(*this, "/projects/name/" + segment(project) + "/footprint", period, history);
}

} // namespace nubo::server
