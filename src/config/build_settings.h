#pragma once

#include <string_view>

// Values fixed when the executable is built (see cmake/BuildSettings.cmake).
namespace nubo::config {

extern const std::string_view Version;
extern const std::string_view CommitHash;
extern const std::string_view BuildTime; // UTC, layout 2025-11-13T09:43:20
extern const std::string_view OS;
extern const std::string_view Arch;
extern const std::string_view ServerEndpoint; // built-in API root, no trailing slash
extern const std::string_view ReleaseChannel; // release location, no path, no trailing slash
extern const std::string_view DocsBase;
extern const std::string_view SupportEmail;
extern const std::string_view ContactEmail;
extern const std::string_view TermsUrl;
extern const std::string_view ObjectStorageEndpoint;
extern const std::string_view TcpEndpointHost;
extern const int NoticePatienceMs; // the notice's wait for a release check still under way

} // namespace nubo::config
