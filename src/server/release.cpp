/*
 * Downloads the JSON descriptor of the latest build, or the body of a published file. Both
 * functions accept no status but 200.
 */
#include "server/release.h"

#include "api/json_codec.h"
#include "server/request.h"

namespace nubo::server {

util::Result<api::VersionInfo> GetLatestVersion(HttpClient& client, const std::string& releaseChannel) {
  auto response =
      PerformRequest(client, nullptr, releaseChannel + "/latest.json", "GET", std::nullopt, std::nullopt);
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return StatusError(response->status);
  }
  // Decoded as the bare record: unlike the API's replies, the descriptor is not wrapped in an
  // envelope.
  return api::DecodeJson<api::VersionInfo>(response->body);
}

util::Result<std::string> GetReleaseFile(HttpClient& client, const std::string& url) {
  auto response = RequestUrl(client, url);
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return StatusError(response->status);
  }
  return std::move(response->body);
}

} // namespace nubo::server
