#include "app/entry.h"

#include <cstdlib>
#include <optional>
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

// The request limits NUBO_HTTP_TIMEOUT asks for, or the defaults when it is not set.
util::Result<server::HttpTimeouts> httpTimeouts() {
  const char* setting = std::getenv("NUBO_HTTP_TIMEOUT");
  return server::ParseHttpTimeouts(setting == nullptr ? "" : setting);
}

} // namespace

int Main(const std::vector<std::string>& argv, cli::IoContext& io) {
  const std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());

  // Completion runs on every key press: no configuration, no log line, no notice.
  if (IsCompletionRequest(args)) {
    Handlers handlers = NewHandlers(config::AppConfig{}, server::Server{}); // never used to send
    App app = NewApp(handlers);
    Sort(app.commands);
    PrintCompletions(app, args, io.out);
    return kExitSuccess;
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

  // Started before anything else so the notice at the end waits for nothing; not at all when the
  // user switched the notifier off.
  std::optional<cli::commands::LatestVersionFetch> latestVersion;
  if (!switchedOn("NUBO_NO_UPDATE_NOTIFIER")) {
    latestVersion.emplace(std::string(config::kReleaseChannel));
  }

  config::AppConfig appConfig;
  if (config::IsCICDRun()) {
    util::LogRecord(io.err, "debug", "Running in CI/CD mode");
    appConfig = config::NewFromEnv();
  } else {
    auto loaded = config::NewFromConfig(io.err);
    if (!loaded) {
      // Without a home folder there is nowhere safe for the configuration: refuse rather than guess.
      cli::PrintError(io.err, "\n{}\n", loaded.Err().Message());
      return kExitFailure;
    }
    appConfig = std::move(*loaded);
  }
  server::HttpClientOptions clientOptions;
  clientOptions.connectTimeout = timeouts->connect;
  clientOptions.idleTimeout = timeouts->idle;
  server::Server server(appConfig.AuthToken, appConfig.ServerUrl,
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
  }
  return outcome.Status();
}

} // namespace nubo::app
