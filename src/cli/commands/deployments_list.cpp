#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/json_codec.h"
#include "cli/commands/deployments.h"
#include "cli/messages.h"
#include "cli/service_status.h"
#include "cli/signals.h"
#include "cli/steps.h"
#include "cli/usage.h"
#include "util/text.h"

namespace nubo::cli::commands {
namespace {

// Cursor home, then the whole screen erased: each redraw replaces the last.
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";

// A watch redraws a screen: without a terminal there is none, and a JSON document has no redraw.
util::Status checkWatch(Refresh refresh, const IoContext& io) {
  if (refresh != Refresh::kWatch) {
    return {};
  }
  if (io.settings.json) {
    return UsageError("flag \"watch\" cannot be used with flag \"json\"");
  }
  if (!io.terminal.StdoutIsTerminal()) {
    return UsageError("flag \"watch\" needs a terminal on standard output");
  }
  return {};
}

// Fetches and draws the screen every kWatchInterval until Ctrl+C, the normal way to leave a watch,
// which therefore ends it successfully. A failed fetch is shown in place of the table, and the next
// one tried.
template <typename Fetch, typename Draw>
util::Status watch(const Fetch& fetch, const Draw& draw, IoContext& io) {
  SignalCatcher interrupt({SIGINT});
  for (;;) {
    auto fetched = fetch(); // before the screen is cleared, so the old one stays up meanwhile
    io.out << kClearScreen; // messages show controls rather than obey them
    PrintMessage(io.out, "Every {}s, until Ctrl+C.\n", std::chrono::seconds(kWatchInterval).count());
    if (fetched) {
      draw(*fetched);
    } else {
      io.out.flush();
      PrintError(io.err, "\n{}\n", fetched.Err().Message());
    }
    io.out.flush();
    if (WaitAny({&interrupt.Caught()}, kWatchInterval)) {
      return {};
    }
  }
}

// Lists the services under the spinner, then shows them: a table, a JSON array, or a watched table.
util::Status listServices(const std::string& prefix,
                          const std::function<util::Result<std::vector<api::Service>>()>& fetch,
                          DeploymentColumns columns, Refresh refresh, IoContext& io) {
  if (auto watchable = checkWatch(refresh, io); !watchable) {
    return watchable;
  }
  const auto draw = [&](const std::vector<api::Service>& services) {
    PrintDeployments(io.out, services, io.settings.Attributes(), columns);
  };
  if (refresh == Refresh::kWatch) {
    return watch(fetch, draw, io);
  }
  auto services = SpinnerStep(io, prefix, {"\nCannot list services: "}, fetch);
  if (!services) {
    return services.Err();
  }
  if (io.settings.json) {
    PrintJson(io.out, api::EncodeJson(*services));
  } else {
    draw(*services);
  }
  return {};
}

std::string portsCell(const std::vector<api::PortMapping>& ports) {
  std::string cell;
  for (const api::PortMapping& port : ports) {
    std::string protocol = port.Protocol;
    std::transform(protocol.begin(), protocol.end(), protocol.begin(), util::AsciiLower);
    cell += fmt::format("{}{}:{}/{}", cell.empty() ? "" : ", ", port.Port, port.TargetPort, protocol);
  }
  return cell;
}

} // namespace

namespace detail {

Table PsTable(const std::vector<api::ReplicaStatus>& replicas, std::chrono::system_clock::time_point now) {
  Table rows = {
      {"PROJECT", "SERVICE", "NAME", "IMAGE", "PORTS", "STATUS", "CPU", "MEMORY", "RESTARTS", "AGE"}};
  for (const api::ReplicaStatus& r : replicas) {
    // A missing time has no age, rather than one measured from 1970.
    const auto age = [now](const util::Timestamp& since) {
      return since.IsSet() ? ParseDuration(ElapsedSince(since, now)) : std::string();
    };
    std::string restarts = r.Restarts;
    if (const auto& last = r.LastTerminatedInfo; last && last->TerminatedAt.IsSet()) {
      restarts = fmt::format("{} ({} ago. Reason: {})", r.Restarts, age(last->TerminatedAt), last->Reason);
    } else if (last) {
      restarts = fmt::format("{} (Reason: {})", r.Restarts, last->Reason);
    }
    rows.push_back({r.Project, r.Service, r.Name, r.Image, portsCell(r.Ports), r.Status, r.Cpu, r.Memory,
                    restarts, age(r.CreatedAt)});
  }
  return rows;
}

} // namespace detail

Outcome Deployments::ListForAccount(bool showReplicas, bool showSchedule, IoContext& io,
                                    Refresh refresh) const {
  return Reported(io.err, listServices(
                              "Getting all services",
                              [&] { return s.ListDeploymentsForAccount(c.Account, showReplicas); },
                              DeploymentColumns{showReplicas, true, showSchedule}, refresh, io));
}

Outcome Deployments::ListForProject(const std::string& projectName, bool showReplicas, bool showSchedule,
                                    IoContext& io, Refresh refresh) const {
  return Reported(io.err, listServices(
                              fmt::format("Getting services in project \"{}\"", projectName),
                              [&] { return s.ListDeploymentsForProjectByName(projectName, showReplicas); },
                              DeploymentColumns{showReplicas, true, showSchedule}, refresh, io));
}

Outcome Deployments::Ps(const ProjectChoice& project, IoContext& io, Refresh refresh) const {
  if (auto watchable = checkWatch(refresh, io); !watchable) {
    return Reported(io.err, watchable);
  }
  auto projectName = ProjectOrDefault(s, c.Account, project, DefaultProjectStyle::kAnnounce, io);
  if (!projectName) {
    return Ended(io.err, projectName.Err());
  }
  const auto fetch = [&] { return s.PsDeployments(*projectName); };
  const auto draw = [&](const std::vector<api::ReplicaStatus>& replicas) {
    PrintMessage(io.out, "\n");
    PrintTabularData(io.out, detail::PsTable(replicas, std::chrono::system_clock::now()),
                     io.settings.Attributes());
  };
  if (refresh == Refresh::kWatch) {
    return Reported(io.err, watch(fetch, draw, io));
  }
  auto replicas = SpinnerStep(io, "Getting containers status", {"Cannot get containers status: ", ""}, fetch);
  if (!replicas) {
    return Ended(io.err, replicas.Err());
  }
  if (io.settings.json) {
    PrintJson(io.out, api::EncodeJson(*replicas));
  } else {
    draw(*replicas);
  }
  return Outcome::Success();
}

} // namespace nubo::cli::commands
