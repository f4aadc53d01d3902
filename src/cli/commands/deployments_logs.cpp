#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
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
  auto project = detail::projectOrDefault(d, options.projectSet ? &options.project : nullptr, io);
  if (!project) {
    return project.Err();
  }
  return LogsTarget{options.args.front(), *project, options.limit == 0 ? kDefaultLimit : options.limit};
}

// Lists the project's services under the spinner and checks that `service` is one of them; the
// spinner is left running on success.
util::Status checkServiceExists(const Deployments& d, const LogsTarget& target, Spinner& spinner) {
  auto services = d.s.ListDeploymentsForProjectByName(target.project, false);
  if (!services) {
    spinner.Failure();
    return services.Err();
  }
  const bool found = std::any_of(services->begin(), services->end(),
                                 [&](const api::Service& s) { return s.Name == target.service; });
  if (!found) {
    spinner.Failure();
    return util::Error("service not found");
  }
  return {};
}

} // namespace

namespace detail {

util::Result<server::Period> parseLogsTimeArguments(const std::string& last, const std::string& start,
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

void sortLogs(std::vector<api::ServiceLog>& logs) {
  std::stable_sort(logs.begin(), logs.end(), [](const api::ServiceLog& a, const api::ServiceLog& b) {
    const auto x = nanosOf(a.Timestamp);
    const auto y = nanosOf(b.Timestamp);
    if (x && y) {
      return *x < *y;
    }
    return x.has_value() && !y.has_value();
  });
}

void printLogLine(std::ostream& out, const api::ServiceLog& log, bool showReplicaId, bool showTimestamps) {
  std::string line;
  if (showReplicaId) {
    line += log.Pod + " ";
  }
  if (showTimestamps) {
    const auto when = util::Timestamp::FromUnixNanos(nanosOf(log.Timestamp).value_or(0));
    line += util::FormatRFC3339Local(when.TimePoint()) + " ";
  }
  line += log.Message;
  PrintMessage(out, "{}\n", line);
}

} // namespace detail

const util::Error& ConnectionLostError() {
  static const util::Error error("connection to the platform lost");
  return error;
}

util::Status Deployments::Logs(const LogsOptions& options, IoContext& io) const {
  auto target = commonStart(*this, options, io);
  if (!target) {
    return target.Err();
  }
  if (!options.last.empty() && (!options.start.empty() || !options.end.empty())) {
    PrintError(
        io.err,
        "\nCannot get logs: \"last\" argument cannot be used in combination with \"start\" or \"end\"\n");
    return util::Error("invalid arguments");
  }
  auto period = detail::parseLogsTimeArguments(options.last, options.start, options.end,
                                               std::chrono::system_clock::now());
  if (!period) {
    PrintError(io.err, "\nCannot get logs: {}\n", period.Err().Message());
    return period.Err();
  }

  Spinner spinner(io.out, "Getting logs");
  spinner.Show();
  if (auto exists = checkServiceExists(*this, *target, spinner); !exists) {
    return exists.Err();
  }
  auto logs = s.GetDeploymentLogs(target->project, target->service, utcText(period->Start),
                                  utcText(period->End), options.replica, target->limit);
  if (!logs) {
    spinner.Failure();
    return logs.Err();
  }
  spinner.Success();
  if (logs->Data.empty()) {
    PrintMessage(io.out, "\nNo logs found.\n");
    return {};
  }
  detail::sortLogs(logs->Data);
  PrintMessage(io.out, "\n");
  for (const api::ServiceLog& log : logs->Data) {
    detail::printLogLine(io.out, log, options.showReplica, options.timestamps);
  }
  return {};
}

util::Status Deployments::FollowLogs(const LogsOptions& options, IoContext& io) const {
  auto target = commonStart(*this, options, io);
  if (!target) {
    return target.Err();
  }
  Spinner spinner(io.out, "Attaching to logs");
  spinner.Show();
  if (auto exists = checkServiceExists(*this, *target, spinner); !exists) {
    return exists.Err();
  }
  auto opened = server::FollowLogs(s, target->project, target->service, options.replica, target->limit);
  if (!opened) {
    spinner.Failure();
    PrintError(io.err, "\nCannot get logs: {}\n", opened.Err().Message());
    return util::Error("cannot connect to server");
  }
  server::WebsocketConnection& connection = **opened;
  spinner.Success();
  PrintMessage(io.out, "\n[Press Ctrl+C to stop]\n");

  SignalCatcher interrupt({SIGINT});
  // The reader and this thread both write to the output; lines go out whole.
  std::mutex outMutex;
  Event done;
  std::optional<std::string> lost; // set by the reader before `done`
  std::thread reader([&] {
    for (;;) {
      auto message = connection.ReadMessage();
      if (!message) {
        lost = connection.Lost();
        break;
      }
      auto log = api::DecodeJson<api::ServiceLog>(*message);
      if (!log) {
        break;
      }
      const std::lock_guard lock(outMutex);
      detail::printLogLine(io.out, *log, options.showReplica, options.timestamps);
      if (!connection.Pending()) {
        io.out.flush(); // lines that came together go out together
      }
    }
    {
      const std::lock_guard lock(outMutex);
      io.out.flush();
    }
    done.Raise();
  });
  // Every way out drops the connection, which ends a reader still waiting for a message.
  const auto finish = [&](util::Status status) {
    connection.Close();
    reader.join();
    return status;
  };

  if (WaitAny({&done, &interrupt.Caught()}) == std::size_t{0}) {
    reader.join();
    connection.Close();
    if (lost) {
      PrintError(io.err, "\nConnection to the platform lost: {}\n", *lost);
      return ConnectionLostError();
    }
    return util::Status{};
  }
  {
    const std::lock_guard lock(outMutex);
    PrintMessage(io.out, "\nClosing logs...\n");
    io.out.flush();
  }
  if (auto sent = connection.WriteClose(server::kNormalCloseCode, ""); !sent) {
    return finish(sent.Err());
  }
  (void)WaitAny({&done}, kCloseGrace);
  return finish({});
}

} // namespace nubo::cli::commands
