#pragma once

#include <string_view>

// Values fixed when the executable is built (see cmake/BuildSettings.cmake).
namespace nubo::config {

extern const std::string_view kVersion;
extern const std::string_view kCommitHash;
extern const std::string_view kBuildTime; // UTC, layout 2025-11-13T09:43:20
extern const std::string_view kOs;
extern const std::string_view kArch;
extern const std::string_view kServerEndpoint; // built-in API root, no trailing slash
extern const std::string_view kReleaseChannel; // release location, no path, no trailing slash
extern const std::string_view kDocsBase;
extern const std::string_view kSupportEmail;
extern const std::string_view kContactEmail;
extern const std::string_view kTermsUrl;
extern const std::string_view kObjectStorageEndpoint;
extern const std::string_view kTcpEndpointHost;
extern const int kNoticePatienceMs; // the notice's wait for a release check still under way
// PEM of the key releases are signed with; empty in a build that installs unsigned releases.
extern const std::string_view kReleasePublicKey;

} // namespace nubo::config
