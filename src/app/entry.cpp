#include "app/entry.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "app/completion.h"
#include "app/runner.h"
#include "app/tree.h"
#include "cli/commands/version_check.h"
#include "cli/messages.h"
#include "config/app_config.h"
#include "config/build_settings.h"
#include "server/transport/http_client.h"
#include "server/transport/trace.h"
#include "server/transport/url.h"
#include "util/log.h"

namespace nubo::app {
namespace {

// Runs after every command but `upgrade`; the descriptor was fetched while the command ran. A JSON
// document on standard output is left alone.
void newVersionNotice(cli::IoContext& io, std::optional<cli::commands::LatestVersionFetch>& latestVersion) {
  if (latestVersion && !io.settings.json) {
    cli::commands::VerifyVersion(*latestVersion, io.out);
  }
}

// A variable that is set and not empty: the convention of NO_COLOR and the other on/off switches.
bool switchedOn(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The shape of the output the environment asks for (NO_COLOR, NUBO_PROGRESS, NUBO_NO_INPUT).
util::Result<cli::OutputSettings> outputSettings() {
  cli::OutputSettings settings;
  settings.color = !switchedOn("NO_COLOR");
  settings.noInput = switchedOn("NUBO_NO_INPUT");
  const char* progress = std::getenv("NUBO_PROGRESS");
  const std::string_view mode = progress == nullptr ? "" : progress;
  if (mode == "plain") {
    settings.progress = cli::Progress::kPlain;
  } else if (mode == "quiet") {
    settings.progress = cli::Progress::kQuiet;
  } else if (!mode.empty()) {
    return util::Error(fmt::format("NUBO_PROGRESS must be \"plain\" or \"quiet\", not \"{}\"", mode));
  }
  return settings;
}

// The API root NUBO_API_URL gives, empty when it is not set. It must be an absolute http or https URL
// without query or fragment, since request paths are appended to it; trailing slashes are dropped for
// the same reason.
util::Result<std::string> apiUrlSetting() {
  const char* setting = std::getenv(config::kApiUrlVariable);
  std::string root = setting == nullptr ? "" : setting;
  if (root.empty()) {
    return root;
  }
  const auto url = server::ParseUrl(root);
  if (!url) {
    return util::Error(fmt::format("invalid value for {}: {}", config::kApiUrlVariable, url.Err().Message()));
  }
  if ((url->scheme != "http" && url->scheme != "https") || !url->rawQuery.empty() || !url->fragment.empty()) {
    return util::Error(fmt::format("invalid value \"{}\" for {}: must be an http or https URL without query, "
                                   "such as https://api.example.com/v1",
                                   url->Redacted(), config::kApiUrlVariable));
  }
  while (root.ends_with('/')) {
    root.pop_back();
  }
  return root;
}

// The structured records on standard error: the CI/CD mode line always, and under NUBO_DEBUG the
// mode, the configuration file and every exchange with a server. The release check reports from its
// own thread, hence the lock.
class DebugLog {
public:
  explicit DebugLog(std::ostream& err) : err_(err), on_(switchedOn("NUBO_DEBUG")) {}

  bool On() const { return on_; }
  void Always(std::string_view message) {
    const std::lock_guard lock(mutex_);
    util::LogRecord(err_, "debug", message);
  }
  void Write(std::string_view message) {
    if (on_) {
      Always(message);
    }
  }
  // The transport's observer; none when debugging is off, so that nothing is measured then.
  server::TraceObserver Observer() {
    if (!on_) {
      return nullptr;
    }
    return [this](const server::TraceRecord& record) { Write(server::DescribeTrace(record)); };
  }

private:
  std::ostream& err_;
  bool on_;
  std::mutex mutex_;
};

// The request limits NUBO_HTTP_TIMEOUT asks for, or the defaults when it is not set.
util::Result<server::HttpTimeouts> httpTimeouts() {
  const char* setting = std::getenv("NUBO_HTTP_TIMEOUT");
  return server::ParseHttpTimeouts(setting == nullptr ? "" : setting);
}

} // namespace

int Main(const std::vector<std::string>& argv, cli::IoContext& io) {
  std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());

  // Completion runs on every key press: no configuration, no log line, no notice.
  if (IsCompletionRequest(args)) {
    Handlers handlers = NewHandlers(config::AppConfig{}, server::Server{}); // never used to send
    App app = NewApp(handlers);
    Sort(app.commands);
    PrintCompletions(app, args, io.out);
    return kExitSuccess;
  }
  // Its script is loaded at every shell start: the same, and nothing may follow the script.
  if (IsCompletionScriptRequest(args)) {
    Outcome outcome = Run(CompletionScriptApp(), args, io);
    if (outcome.Error()) {
      cli::PrintError(io.err, "\nCannot perform command: {}\n", outcome.Error()->Message());
    }
    return outcome.Status();
  }
  // What installers and scripts ask a command-line tool for; the version command answers.
  if (!args.empty() && args.front() == "--version") {
    args.front() = "version";
  }

  // A mistyped setting is reported before anything waits on the network, whatever the command.
  const util::Result<server::HttpTimeouts> timeouts = httpTimeouts();
  if (!timeouts) {
    cli::PrintError(io.err, "\nCannot perform command: {}\n", timeouts.Err().Message());
    return kExitUsage;
  }
  const util::Result<cli::OutputSettings> settings = outputSettings();
  if (!settings) {
    cli::PrintError(io.err, "\nCannot perform command: {}\n", settings.Err().Message());
    return kExitUsage;
  }
  io.settings = *settings;
  const util::Result<std::string> apiUrl = apiUrlSetting();
  if (!apiUrl) {
    cli::PrintError(io.err, "\nCannot perform command: {}\n", apiUrl.Err().Message());
    return kExitUsage;
  }
  DebugLog debug(io.err);

  // Started before anything else so the notice at the end waits for nothing; not at all when the
  // user switched the notifier off, or when the release location was found silent within the hour
  // (interactive runs only: CI/CD runs keep no state).
  std::optional<std::string> restFolder;
  if (!config::IsCICDRun()) {
    if (auto folder = config::ConfigFolder()) {
      restFolder = std::move(*folder);
    }
  }
  std::optional<cli::commands::LatestVersionFetch> latestVersion;
  if (!switchedOn("NUBO_NO_UPDATE_NOTIFIER") &&
      !(restFolder && cli::commands::ReleaseLocationResting(*restFolder, std::chrono::system_clock::now()))) {
    server::HttpClientOptions noticeOptions = cli::commands::NoticeClientOptions();
    noticeOptions.trace = debug.Observer();
    latestVersion.emplace(std::string(config::kReleaseChannel), std::move(noticeOptions));
  }

  config::AppConfig appConfig;
  if (config::IsCICDRun()) {
    debug.Always("Running in CI/CD mode");
    appConfig = config::NewFromEnv();
    debug.Write("no configuration file read in CI/CD mode");
  } else {
    // A folder named by NUBO_CONFIG_DIR that cannot serve is a mistyped setting, not a missing home.
    if (auto folder = config::ConfigFolder(); !folder && !folder.Err().Is(config::NoHomeFolderError())) {
      cli::PrintError(io.err, "\nCannot perform command: {}\n", folder.Err().Message());
      return kExitUsage;
    }
    auto loaded = config::NewFromConfig(io.err);
    if (!loaded) {
      // Without a home folder there is nowhere safe for the configuration: refuse rather than guess.
      cli::PrintError(io.err, "\n{}\n", loaded.Err().Message());
      return kExitFailure;
    }
    appConfig = std::move(*loaded);
    debug.Write("Running in interactive mode");
    debug.Write("configuration file " + appConfig.FilePath);
  }
  appConfig.ServerUrlOverride = *apiUrl;
  if (debug.On()) {
    const auto root = server::ParseUrl(appConfig.ApiRoot());
    const char* source = !apiUrl->empty()      ? "from NUBO_API_URL"
                         : appConfig.IsCICDRun ? "built in"
                                               : "from the configuration file";
    debug.Write(fmt::format("API root {} ({})", root ? root->Redacted() : appConfig.ApiRoot(), source));
  }
  server::HttpClientOptions clientOptions;
  clientOptions.connectTimeout = timeouts->connect;
  clientOptions.idleTimeout = timeouts->idle;
  clientOptions.trace = debug.Observer();
  server::Server server(appConfig.AuthToken, appConfig.ApiRoot(),
                        std::make_shared<server::HttpClient>(std::move(clientOptions)),
                        [&io](const util::Error& error) {
                          cli::PrintError(io.err, "\nCannot create request: {}\n", error.Message());
                        });

  Handlers handlers = NewHandlers(appConfig, server);
  handlers.httpTimeouts = *timeouts;
  handlers.validateAuth = [&handlers](Context& context) {
    return handlers.auth.Validate(context.args, context.io);
  };
  App app = NewApp(handlers);
  Sort(app.commands);

  Outcome outcome = Run(app, args, io);
  if (outcome.EndsAtOnce()) {
    if (outcome.Error()) {
      cli::PrintError(io.err, "{}\n", outcome.Error()->Message());
    }
    return outcome.Status();
  }
  if (outcome.Error()) {
    cli::PrintError(io.err, "\nCannot perform command: {}\n", outcome.Error()->Message());
  }
  if (!handlers.upgraded) {
    newVersionNotice(io, latestVersion);
    if (latestVersion && latestVersion->FoundSilent() && restFolder) {
      cli::commands::RememberSilentReleaseLocation(*restFolder, std::chrono::system_clock::now());
    }
  }
  return outcome.Status();
}

} // namespace nubo::app
