#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/deployments.h"
#include "cli/messages.h"
#include "cli/service_status.h"
#include "cli/steps.h"
#include "util/text.h"

namespace nubo::cli::commands {
namespace {

// Lists the services under the spinner, then shows them.
util::Status listServices(const std::string& prefix,
                          const std::function<util::Result<std::vector<api::Service>>()>& fetch,
                          DeploymentColumns columns, IoContext& io) {
  auto services = SpinnerStep(io, prefix, {"\nCannot list services: "}, fetch);
  if (!services) {
    return services.Err();
  }
  PrintDeployments(io.out, *services, io.settings.Attributes(), columns);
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

Outcome Deployments::ListForAccount(bool showReplicas, bool showSchedule, IoContext& io) const {
  return Reported(io.err, listServices(
                              "Getting all services",
                              [&] { return s.ListDeploymentsForAccount(c.Account, showReplicas); },
                              DeploymentColumns{showReplicas, true, showSchedule}, io));
}

Outcome Deployments::ListForProject(const std::string& projectName, bool showReplicas, bool showSchedule,
                                    IoContext& io) const {
  return Reported(io.err, listServices(
                              fmt::format("Getting services in project \"{}\"", projectName),
                              [&] { return s.ListDeploymentsForProjectByName(projectName, showReplicas); },
                              DeploymentColumns{showReplicas, true, showSchedule}, io));
}

Outcome Deployments::Ps(const ProjectChoice& project, IoContext& io) const {
  auto projectName = ProjectOrDefault(s, c.Account, project, DefaultProjectStyle::kAnnounce, io);
  if (!projectName) {
    return Ended(io.err, projectName.Err());
  }
  auto replicas = SpinnerStep(io, "Getting containers status", {"Cannot get containers status: ", ""},
                              [&] { return s.PsDeployments(*projectName); });
  if (!replicas) {
    return Ended(io.err, replicas.Err());
  }
  PrintMessage(io.out, "\n");
  PrintTabularData(io.out, detail::PsTable(*replicas, std::chrono::system_clock::now()),
                   io.settings.Attributes());
  return Outcome::Success();
}

} // namespace nubo::cli::commands
