#pragma once

#include <string>

#include "api/version_records.h"
#include "server/transport/http_client.h"
#include "util/result.h"

namespace nubo::server {

// The descriptor of the latest build at `releaseChannel` + "/latest.json"; sent without a token.
util::Result<api::VersionInfo> GetLatestVersion(HttpClient& client, const std::string& releaseChannel);

// The body of a published file, fetched with a plain GET; any status but 200 fails with "received
// response %d from server".
util::Result<std::string> GetReleaseFile(HttpClient& client, const std::string& url);

} // namespace nubo::server
