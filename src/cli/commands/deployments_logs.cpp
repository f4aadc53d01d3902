#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/json_codec.h"
#include "cli/commands/deployments.h"
#include "cli/messages.h"
#include "cli/signals.h"
#include "cli/spinner.h"
#include "cli/time_window.h"
#include "cli/usage.h"
#include "server/streams.h"
#include "util/duration.h"
#include "util/rfc3339.h"
#include "util/terminal_text.h"
#include "util/time.h"

namespace nubo::cli::commands {
namespace {

constexpr std::uint64_t kDefaultLimit = 100;
// The platform keeps logs this long, so the default window asks for all of them.
constexpr auto kRetention = std::chrono::hours(120);
constexpr auto kCloseGrace = std::chrono::seconds(1);

std::optional<std::int64_t> nanosOf(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// RFC 3339 in UTC with whole seconds, as the platform reads window bounds.
std::string utcText(std::chrono::system_clock::time_point when) {
  const auto seconds = util::Timestamp::FromTimePoint(when).UnixSeconds();
  return util::FormatRFC3339(util::Timestamp::FromUnix(seconds));
}

// One line of `logs --json`: the platform's log record with its time in RFC 3339.
struct LogRecord {
  std::string Pod;
  util::Timestamp Time; // unset (null) when the platform's text is not a number of nanoseconds
  std::string Message;
};

} // namespace
} // namespace nubo::cli::commands

namespace nubo::api {

template <> struct JsonFields<cli::commands::LogRecord> {
  using Record = cli::commands::LogRecord;
  static constexpr auto kList = std::tuple{JsonKey("pod", &Record::Pod), JsonKey("timestamp", &Record::Time),
                                           JsonKey("message", &Record::Message)};
};

} // namespace nubo::api

namespace nubo::cli::commands {
namespace {

// Appends a log as a line of text, or as a JSON object on a line of its own under --json.
void appendLog(std::string& out, const api::ServiceLog& log, const LogsOptions& options, bool json) {
  if (!json) {
    detail::AppendLogLine(out, log, options.showReplica, options.timestamps);
    return;
  }
  auto time = api::ServiceLogTime(log);
  out += api::EncodeJson(LogRecord{log.Pod, time ? *time : util::Timestamp(), log.Message});
  out += '\n';
}

void printLog(const api::ServiceLog& log, const LogsOptions& options, IoContext& io) {
  std::string line;
  appendLog(line, log, options, io.settings.json);
  WriteOutput(io.out, line);
}

// Where the texts around the logs go: standard error under --json, whose standard output holds only
// the log records.
std::ostream& narration(IoContext& io) { return io.settings.json ? io.err : io.out; }

// What both modes settle first: the service, the project and the limit.
struct LogsTarget {
  std::string service;
  std::string project;
  std::uint64_t limit = kDefaultLimit;
};

util::Result<LogsTarget> commonStart(const Deployments& d, const LogsOptions& options, IoContext& io) {
  if (options.args.empty()) {
    PrintError(io.err, "Please specify the service's name\n");
    return UsageError("not enough arguments");
  }
  auto project = ProjectOrDefault(d.s, d.c.Account, {options.project, options.projectSet},
                                  DefaultProjectStyle::kAnnounce, io);
  if (!project) {
    return project.Err();
  }
  return LogsTarget{options.args.front(), *project, options.limit == 0 ? kDefaultLimit : options.limit};
}

// Fails unless `service` is one of the project's services.
util::Status checkServiceExists(const Deployments& d, const LogsTarget& target) {
  auto services = d.s.ListDeploymentsForProjectByName(target.project, false);
  if (!services) {
    return services.Err();
  }
  const bool found = std::any_of(services->begin(), services->end(),
                                 [&](const api::Service& s) { return s.Name == target.service; });
  if (!found) {
    return util::Error("service not found");
  }
  return {};
}

// The logs of the window, once the service is known to exist.
util::Result<std::vector<api::ServiceLog>> fetchLogs(const Deployments& d, const LogsTarget& target,
                                                     const server::Period& period,
                                                     const std::string& replica) {
  if (auto exists = checkServiceExists(d, target); !exists) {
    return exists.Err();
  }
  return d.s.GetDeploymentLogs(target.project, target.service, utcText(period.Start), utcText(period.End),
                               replica, target.limit);
}

util::Status logs(const Deployments& d, const LogsOptions& options, IoContext& io) {
  auto target = commonStart(d, options, io);
  if (!target) {
    return target.Err();
  }
  if (!options.last.empty() && (!options.start.empty() || !options.end.empty())) {
    PrintError(
        io.err,
        "\nCannot get logs: \"last\" argument cannot be used in combination with \"start\" or \"end\"\n");
    return util::Error("invalid arguments");
  }
  auto period = detail::ParseLogsTimeArguments(options.last, options.start, options.end,
                                               std::chrono::system_clock::now());
  if (!period) {
    PrintError(io.err, "\nCannot get logs: {}\n", period.Err().Message());
    return period.Err();
  }

  Spinner spinner(io, "Getting logs");
  spinner.Show();
  auto found = fetchLogs(d, *target, *period, options.replica);
  spinner.Stop(found.Ok());
  if (!found) {
    return found.Err();
  }
  if (found->empty()) {
    PrintMessage(narration(io), "\nNo logs found.\n");
    return {};
  }
  detail::SortLogs(*found);
  if (!io.settings.json) {
    PrintMessage(io.out, "\n");
  }
  for (const api::ServiceLog& log : *found) {
    printLog(log, options, io);
  }
  return {};
}

// Opens the stream under the spinner once the service is known to exist; a failure to open it is
// reported.
util::Result<std::unique_ptr<server::WebsocketConnection>>
attachToLogs(const Deployments& d, const LogsTarget& target, const LogsOptions& options, IoContext& io) {
  Spinner spinner(io, "Attaching to logs");
  spinner.Show();
  if (auto exists = checkServiceExists(d, target); !exists) {
    spinner.Failure();
    return exists.Err();
  }
  auto opened = server::FollowLogs(d.s, target.project, target.service, options.replica, target.limit);
  if (!opened) {
    spinner.Failure();
    PrintError(io.err, "\nCannot get logs: {}\n", opened.Err().Message());
    return util::Error("cannot connect to server");
  }
  spinner.Success();
  return opened;
}

// Prints the stream's lines until the platform ends it or Ctrl+C; a lost connection is reported.
Outcome followStream(server::WebsocketConnection& connection, const LogsOptions& options, IoContext& io) {
  SignalCatcher interrupt({SIGINT});
  // The reader and this thread both write to the output; lines go out whole.
  std::mutex outMutex;
  Event done;
  std::optional<std::string> lost; // set by the reader before `done`
  std::thread reader([&] {
    // The records that arrived together become one write, made as soon as they are read: a person
    // following the logs sees each line at once, a pipe gets few large writes.
    std::vector<std::string_view> messages;
    api::ServiceLog log;
    std::string text;
    for (bool more = true; more;) {
      if (!connection.ReadMessages(messages)) {
        lost = connection.Lost();
        break;
      }
      text.clear();
      for (const std::string_view message : messages) {
        if (!api::DecodeServiceLog(message, log)) {
          more = false; // not a log: the stream ends after the lines before it
          break;
        }
        appendLog(text, log, options, io.settings.json);
      }
      const std::lock_guard lock(outMutex);
      WriteOutput(io.out, text);
    }
    done.Raise();
  });
  // Every way out drops the connection, which ends a reader still waiting for a message.
  const auto finish = [&](const util::Status& status) {
    connection.Close();
    reader.join();
    return Reported(io.err, status);
  };

  if (WaitAny({&done, &interrupt.Caught()}) == std::size_t{0}) {
    reader.join();
    connection.Close();
    if (lost) {
      PrintError(io.err, "\nConnection to the platform lost: {}\n", *lost);
      return Outcome::Failed();
    }
    return Outcome::Success();
  }
  {
    const std::lock_guard lock(outMutex);
    PrintMessage(narration(io), "\nClosing logs...\n");
    io.out.flush();
  }
  if (auto sent = connection.WriteClose(server::kNormalCloseCode, ""); !sent) {
    return finish(sent.Err());
  }
  (void)WaitAny({&done}, kCloseGrace);
  return finish({});
}

} // namespace

namespace detail {

util::Result<server::Period> ParseLogsTimeArguments(const std::string& last, const std::string& start,
                                                    const std::string& end,
                                                    std::chrono::system_clock::time_point now) {
  if (last.empty() && start.empty() && end.empty()) {
    return server::Period{now - kRetention, now};
  }
  if (!last.empty()) {
    auto duration = util::ParseGoDuration(last);
    if (!duration) {
      return util::Error("cannot parse \"last\" argument, not a valid duration");
    }
    return server::Period{now - std::chrono::duration_cast<std::chrono::system_clock::duration>(*duration),
                          now};
  }
  if (start.empty()) {
    return util::Error("incorrect arguments");
  }
  return ParseTimeWindow(start, end, now);
}

void SortLogs(std::vector<api::ServiceLog>& logs) {
  std::stable_sort(logs.begin(), logs.end(), [](const api::ServiceLog& a, const api::ServiceLog& b) {
    const auto x = nanosOf(a.Timestamp);
    const auto y = nanosOf(b.Timestamp);
    if (x && y) {
      return *x < *y;
    }
    return x.has_value() && !y.has_value();
  });
}

void AppendLogLine(std::string& out, const api::ServiceLog& log, bool showReplicaId, bool showTimestamps) {
  const std::size_t start = out.size();
  if (showReplicaId) {
    out += log.Pod;
    out += ' ';
  }
  if (showTimestamps) {
    const auto when = util::Timestamp::FromUnixNanos(nanosOf(log.Timestamp).value_or(0));
    out += util::FormatRFC3339Local(when.TimePoint());
    out += ' ';
  }
  out += log.Message;
  out += '\n';
  // Shown as PrintMessage shows a message: texts from the platform never drive the terminal.
  const std::string_view line = std::string_view(out).substr(start);
  if (util::FindTerminalUnsafe(line, util::LineBreaks::kKeep) != std::string_view::npos) {
    const std::string raw(line);
    out.resize(start);
    util::AppendTerminalSafe(out, raw, util::LineBreaks::kKeep);
  }
}

void PrintLogLine(std::ostream& out, const api::ServiceLog& log, bool showReplicaId, bool showTimestamps) {
  std::string line;
  AppendLogLine(line, log, showReplicaId, showTimestamps);
  WriteOutput(out, line);
}

} // namespace detail

Outcome Deployments::Logs(const LogsOptions& options, IoContext& io) const {
  return Reported(io.err, logs(*this, options, io));
}

Outcome Deployments::FollowLogs(const LogsOptions& options, IoContext& io) const {
  auto target = commonStart(*this, options, io);
  if (!target) {
    return Reported(io.err, target.Err());
  }
  auto opened = attachToLogs(*this, *target, options, io);
  if (!opened) {
    return Reported(io.err, opened.Err());
  }
  PrintMessage(narration(io), "\n[Press Ctrl+C to stop]\n");
  return followStream(**opened, options, io);
}

} // namespace nubo::cli::commands
