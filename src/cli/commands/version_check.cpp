/*
 * Compares the published build time with the client's own and prints a notice when the gap is
 * large enough. LatestVersionFetch starts its request in the constructor on a separate thread; Get
 * collects the answer once, keeps it and also settles FoundSilent, which therefore means something
 * only after Get. VerifyVersion calls Get, hands the result to IsThereANewVersion and stays quiet
 * on errors. Between runs, the last silent moment is kept as Unix seconds in a mark file.
 */
#include "cli/commands/version_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "cli/messages.h"
#include "server/release.h"
#include "util/file.h"
#include "util/private_file.h"

namespace nubo::cli::commands {
namespace {

// A build counts as newer only past this margin, so that builds of one release made minutes apart
// do not nag each other.
constexpr auto kNewVersionMargin = std::chrono::minutes(15);

constexpr auto kNoticeConnectTimeout = std::chrono::seconds(2);
constexpr auto kNoticeTotalTimeout = std::chrono::seconds(2);
constexpr std::size_t kDescriptorMaxBytes = std::size_t{64} << 10U;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  // Checked before the loop indexes: for the text "2025-11" the day field needs 8 + 2 = 10
  // characters, finds 7 and is refused.
  if (at + width > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (!isDigit(text[i])) {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool separatorAt(std::string_view text, std::size_t at, char separator) {
  return at < text.size() && text[at] == separator;
}

} // namespace

std::optional<BuildInstant> ParseBuildTime(std::string_view text) {
  // 2025-11-13T09:43:20: fixed positions of every field and separator.
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !separatorAt(text, 4, '-') ||
      !separatorAt(text, 7, '-') || !separatorAt(text, 10, 'T') || !separatorAt(text, 13, ':') ||
      !separatorAt(text, 16, ':')) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2025-02-29 does not. The fields
  // are built from digits alone and cannot be negative, so upper bounds suffice; a leap second
  // written as 60 is refused.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262 only; outside, the sum overflows.
  if (*year < 1678 || *year > 2261) {
    return std::nullopt;
  }

  std::chrono::nanoseconds fraction{0};
  std::size_t at = 19;
  if (at < text.size()) {
    if (text[at] != '.' || at + 1 == text.size()) {
      return std::nullopt;
    }
    // Digits past nanoseconds are read and dropped.
    std::int64_t nanos = 0;
    // Counts dropped digits too, so that the padding below runs only for fractions shorter than
    // nine digits.
    std::size_t count = 0;
    for (++at; at < text.size(); ++at, ++count) {
      if (!isDigit(text[at])) {
        return std::nullopt;
      }
      if (count < 9) {
        nanos = nanos * 10 + (text[at] - '0');
      }
    }
    // Scales a short fraction to nanoseconds: ".5" leaves nanos at 5 and count at 1, and eight
    // more factors of ten give 500000000.
    for (; count < 9; ++count) {
      nanos *= 10;
    }
    fraction = std::chrono::nanoseconds(nanos);
  }
  return BuildInstant(std::chrono::sys_days(date)) + std::chrono::hours(*hour) +
         std::chrono::minutes(*minute) + std::chrono::seconds(*second) + fraction;
}

util::Result<bool> IsThereANewVersion(const util::Result<api::VersionInfo>& latest,
                                      std::string_view ownBuildTime) {
  if (!latest) {
    return latest.Err();
  }
  const auto published = ParseBuildTime(latest->BuildTime);
  const auto own = ParseBuildTime(ownBuildTime);
  if (!published || !own) {
    return false;
  }
  // Strict: against an own build of 09:00:00, one published at 09:15:00 is not newer, one at
  // 09:15:01 is. The sum cannot overflow, since ParseBuildTime accepts no year after 2261.
  return *own + kNewVersionMargin < *published;
}

std::string ChangelogPage() { return std::string(config::kDocsBase) + "/reference/cli-changelog"; }

std::string GettingStartedPage() { return std::string(config::kDocsBase) + "/getting-started/"; }

server::HttpClientOptions NoticeClientOptions() {
  server::HttpClientOptions options;
  options.connectTimeout = kNoticeConnectTimeout;
  options.totalTimeout = kNoticeTotalTimeout;
  options.maxBodyBytes = kDescriptorMaxBytes;
  return options;
}

namespace {

// Stores only the address of `cancelled`, so the flag must outlive the client; LatestVersionFetch
// declares cancelled_ before client_, which makes it the later one to be destroyed.
server::HttpClientOptions cancellable(server::HttpClientOptions options, const std::atomic<bool>& cancelled) {
  options.cancelled = &cancelled;
  return options;
}

} // namespace

// Members are initialised in declaration order, so timeLimit_ reads the total timeout before
// `options` is moved into the client. Swapping the two declarations would read a moved-from
// object.
LatestVersionFetch::LatestVersionFetch(std::string releaseChannel, server::HttpClientOptions options)
    // Made here, not on the task, so the proxy environment is read on the calling thread.
    : timeLimit_(options.totalTimeout.value_or(std::chrono::milliseconds::max())),
      client_(std::make_unique<server::HttpClient>(cancellable(std::move(options), cancelled_))) {
  try {
    // The async policy forces a thread; a deferred task would not start until get(), and wait_for
    // would never report it ready. It is started in the body, when the members it uses are built.
    pending_ =
        std::async(std::launch::async, [this, client = client_.get(), channel = std::move(releaseChannel)] {
          const auto started = std::chrono::steady_clock::now();
          auto latest = server::GetLatestVersion(*client, channel);
          // Written before the task returns, so reading it after get() needs no lock.
          fetchTook_ = std::chrono::steady_clock::now() - started;
          return latest;
        });
  } catch (const std::system_error& e) {
    // No thread could be started: the error becomes the result, and Get never touches the empty
    // pending_.
    result_.emplace(util::Error(e.what()));
  }
}

LatestVersionFetch::~LatestVersionFetch() {
  // Still valid only when Get has not consumed the future. The flag goes up before the wait, which
  // could otherwise last as long as the fetch itself.
  if (pending_.valid()) {
    cancelled_ = true;
    pending_.wait();
  }
}

const util::Result<api::VersionInfo>& LatestVersionFetch::Get(std::chrono::milliseconds patience) {
  if (!result_) {
    if (pending_.wait_for(patience) != std::future_status::ready) {
      // Raising the flag asks the fetch to stop early, but get() below still blocks until the task
      // has ended.
      cancelled_ = true;
      foundSilent_ = true;
    }
    result_.emplace(pending_.get());
    // Adds the other kind of silence: with a limit of 2 s, an error after 2 s counts and one after
    // 20 ms does not.
    foundSilent_ = foundSilent_ || (!*result_ && fetchTook_ >= timeLimit_);
  }
  return *result_;
}

namespace {

constexpr auto kSilentRest = std::chrono::hours(1);
constexpr const char* kSilentMarkName = "release-location-silent";

std::string silentMarkPath(const std::string& configFolder) {
  return (std::filesystem::path(configFolder) / kSilentMarkName).string();
}

// Only a folder of the user's own that nobody else may write to holds the mark: in any other, someone
// else could keep the release check quiet for good.
bool ownFolder(const std::string& folder) {
  struct stat status {};
  // stat follows links, so the folder a link points to is the one judged. Mode 0755 passes, 0775
  // does not.
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool ReleaseLocationResting(const std::string& configFolder, std::chrono::system_clock::time_point now) {
  if (!ownFolder(configFolder)) {
    return false;
  }
  const auto mark = util::ReadRegularFile(silentMarkPath(configFolder), 64);
  if (!mark) {
    return false;
  }
  std::int64_t seconds = 0;
  const char* end = mark->data() + mark->size();
  const auto [rest, failure] = std::from_chars(mark->data(), end, seconds);
  if (failure != std::errc() || (rest != end && *rest != '\n')) {
    return false;
  }
  // A mark from the future (the clock was set back) is no reason to stay quiet.
  const auto since = now - std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  return since >= std::chrono::seconds(0) && since < kSilentRest;
}

void RememberSilentReleaseLocation(const std::string& configFolder,
                                   std::chrono::system_clock::time_point now) {
  if (!ownFolder(configFolder)) {
    return;
  }
  // Cut to whole seconds, so the mark is not later than `now` and does not look like one from the
  // future when read back.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Best effort: without the mark the next command asks again, as it always did.
  (void)util::WritePrivateFile(silentMarkPath(configFolder), std::to_string(seconds) + "\n");
}

void VerifyVersion(LatestVersionFetch& latest, std::ostream& out) {
  const util::Result<bool> newer = IsThereANewVersion(latest.Get());
  if (!newer || !*newer) {
    return;
  }
  PrintMessage(out, "\nA new nubo CLI version is available. More information about it is available at {}\n",
               ChangelogPage());
  PrintMessage(out, "Please update as soon as possible by running `nubo upgrade`\n");
}

} // namespace nubo::cli::commands
