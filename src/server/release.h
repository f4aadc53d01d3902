#pragma once

#include <string>

#include "api/version_records.h"
#include "server/transport/http_client.h"
#include "util/result.h"

namespace nubo::server {

// The descriptor of the latest build at `releaseChannel` + "/latest.json"; sent without a token.
util::Result<api::VersionInfo> GetLatestVersion(HttpClient& client, const std::string& releaseChannel);

} // namespace nubo::server
