#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/version_records.h"
#include "config/build_settings.h"
#include "server/transport/http_client.h"
#include "util/result.h"

namespace nubo::cli::commands {

using BuildInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A build time in the layout 2025-11-13T09:43:20, read as UTC: a decimal fraction of a second right
// after the seconds is accepted, a zone designator or any other trailing text is not.
std::optional<BuildInstant> ParseBuildTime(std::string_view text);

// Whether `latest` was built more than 15 minutes after `ownBuildTime`. A failed fetch answers no
// with its error; a build time that cannot be read answers no without one.
util::Result<bool> IsThereANewVersion(const util::Result<api::VersionInfo>& latest,
                                      std::string_view ownBuildTime = config::kBuildTime);

// The documentation pages the version notice and the upgrade point to.
std::string ChangelogPage();
std::string GettingStartedPage();

// Short bounds for the notice's fetch: an unreachable or silent release host must cost the user
// nothing noticeable.
server::HttpClientOptions NoticeClientOptions();

// The release descriptor, fetched on a thread of its own from construction on, so that a command
// runs while it travels. The thread shares nothing with the rest of the process but the result.
class LatestVersionFetch {
public:
  explicit LatestVersionFetch(std::string releaseChannel,
                              server::HttpClientOptions options = NoticeClientOptions());
  // Gives up a fetch still under way and waits for its thread, which stops within milliseconds.
  ~LatestVersionFetch();
  LatestVersionFetch(const LatestVersionFetch&) = delete;
  LatestVersionFetch& operator=(const LatestVersionFetch&) = delete;

  // The fetch's outcome. A fetch not done within `patience` is given up and counts as failed, so a
  // silent release host costs a command at most that long.
  const util::Result<api::VersionInfo>&
  Get(std::chrono::milliseconds patience = std::chrono::milliseconds(config::kNoticePatienceMs));
  // Whether the release location left the fetch unanswered for all the time it had: Get's patience
  // ran out, or the fetch failed only once its own time limit had passed. A refused connection or a
  // name that does not resolve fails at once and does not count.
  bool FoundSilent() const { return foundSilent_; }

private:
  bool foundSilent_ = false;
  std::chrono::milliseconds timeLimit_;
  std::chrono::steady_clock::duration fetchTook_{}; // written by the fetch's thread before it ends
  std::atomic<bool> cancelled_{false};              // read by the fetch's thread
  std::unique_ptr<server::HttpClient> client_;      // outlives the task that uses it
  std::future<util::Result<api::VersionInfo>> pending_;
  std::optional<util::Result<api::VersionInfo>> result_;
};

// A release location that let the notice's fetch run out of patience is not asked again for an hour,
// so that a silent host does not cost every command that wait. The mark is a file in the folder of
// the configuration file (`configFolder`); it is only written where that folder exists.
bool ReleaseLocationResting(const std::string& configFolder, std::chrono::system_clock::time_point now);
void RememberSilentReleaseLocation(const std::string& configFolder,
                                   std::chrono::system_clock::time_point now);

// The new-version notice on `out` when the descriptor names a newer build; nothing otherwise, also
// when the release host could not be reached.
void VerifyVersion(LatestVersionFetch& latest, std::ostream& out);

} // namespace nubo::cli::commands
