#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/deployments.h"
#include "cli/messages.h"
#include "cli/service_status.h"
#include "cli/spinner.h"
#include "util/text.h"

namespace nubo::cli::commands {
namespace {

util::Status printServices(const util::Result<std::vector<api::Service>>& services, Spinner& spinner,
                           bool showReplicas, bool showSchedule, IoContext& io) {
  if (!services) {
    spinner.Failure();
    PrintError(io.err, "\nCannot list services: {}\n", services.Err().Message());
    return services.Err();
  }
  spinner.Success();
  PrintDeployments(io.out, *services, DeploymentColumns{showReplicas, true, showSchedule});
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

Table psTable(const std::vector<api::ReplicaStatus>& replicas, std::chrono::system_clock::time_point now) {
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

util::Status Deployments::ListForAccount(bool showReplicas, bool showSchedule, IoContext& io) const {
  Spinner spinner(io.out, "Getting all services");
  spinner.Show();
  return printServices(s.ListDeploymentsForAccount(c.Account, showReplicas), spinner, showReplicas,
                       showSchedule, io);
}

util::Status Deployments::ListForProject(const std::string& projectName, bool showReplicas, bool showSchedule,
                                         IoContext& io) const {
  Spinner spinner(io.out, fmt::format("Getting services in project \"{}\"", projectName));
  spinner.Show();
  return printServices(s.ListDeploymentsForProjectByName(projectName, showReplicas), spinner, showReplicas,
                       showSchedule, io);
}

util::Status Deployments::Ps(const std::string* project, IoContext& io) const {
  auto projectName = detail::projectOrDefault(*this, project, io);
  if (!projectName) {
    return projectName.Err();
  }
  Spinner spinner(io.out, "Getting containers status");
  spinner.Show();
  auto replicas = s.PsDeployments(*projectName);
  if (!replicas) {
    spinner.Failure();
    PrintError(io.err, "Cannot get containers status: {}", replicas.Err().Message());
    return replicas.Err();
  }
  spinner.Success();
  PrintMessage(io.out, "\n");
  PrintTabularData(io.out, detail::psTable(replicas->Data, std::chrono::system_clock::now()));
  return {};
}

} // namespace nubo::cli::commands
