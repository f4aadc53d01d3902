/*
 * Turns service records into rows of text and hands them to PrintTabularData. Small helpers each
 * format one cell, and DeploymentTable sets the cells behind a header whose optional columns
 * follow the same flags as the rows. PrintDeployments adds the current time and the output stream;
 * PrintReconciliation flattens its map and takes the same path.
 */
#include "cli/service_status.h"

#include <optional>
#include <utility>

#include <fmt/core.h>

#include "config/build_settings.h"
#include "util/cron.h"
#include "util/text.h"

namespace nubo::cli {

namespace {

// "08:05" when the expression fires at exactly one minute of one hour.
std::optional<std::string> timeOfDay(std::string_view expression) {
  const auto schedule = util::ParseCron(expression);
  if (!schedule) {
    return std::nullopt;
  }
  const auto minute = schedule->minute.Single();
  const auto hour = schedule->hour.Single();
  // "5 8 * * *" becomes "08:05"; without a single minute and a single hour there is no one time to
  // show.
  if (!minute || !hour) {
    return std::nullopt;
  }
  return fmt::format("{:02}:{:02}", *hour, *minute);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      text += separator;
    }
    text += parts[i];
  }
  return text;
}

std::string replicasCell(const api::Service& s) {
  // A ready count that is present wins even at 0; the completed count is used only without one.
  // Completed 3 of 5 expected, with no ready count, gives "3/5".
  const std::int64_t done = s.ReadyReplicas ? *s.ReadyReplicas : s.CompletedReplicas.value_or(0);
  return fmt::format("{}/{}", done, s.ExpectedReplicas);
}

std::string portsCell(const api::Service& s) {
  std::vector<std::string> entries;
  for (const auto& p : s.Ports) {
    std::string prefix;
    std::int32_t shown = p.Port;
    if (p.NodePort != 0) {
      prefix = "0.0.0.0:";
      shown = p.NodePort;
    } else if (s.IsPublic && p.Port == 80) {
      // Public HTTP is served over TLS by the platform's front end.
      prefix = "0.0.0.0:";
      shown = 443;
    }
    entries.push_back(
        fmt::format("{}{}->{}/{}", prefix, shown, p.TargetPort, util::ToLowerAscii(p.Protocol)));
  }
  return join(entries, ", ");
}

std::string endpointsCell(const api::Service& s) {
  // The public flag decides first: without it the cell is empty even when a port has a node port.
  if (!s.IsPublic) {
    return {};
  }
  std::vector<std::string> entries;
  if (!s.PublicURL.empty()) {
    entries.push_back("https://" + s.PublicURL);
  }
  for (const auto& p : s.Ports) {
    if (p.NodePort != 0) {
      entries.push_back(fmt::format("{}:{}", config::kTcpEndpointHost, p.NodePort));
    }
  }
  return join(entries, ", ");
}

std::string statusCell(const api::ReconcileStatus& status) {
  std::string text = util::ToUpperAscii(status.Status);
  if (!status.Comment.empty()) {
    text += ": " + status.Comment;
  }
  return text;
}

} // namespace

namespace detail {

ScheduleCells ParseCronSyntax(std::string_view startExpr, std::string_view endExpr) {
  const auto startFields = util::SplitCronFields(startExpr);
  const auto endFields = util::SplitCronFields(endExpr);
  // Checked before fields 2 and 3 are indexed below. "5 8 1 6 *" with "0 18 * * *" gives "08:05",
  // "18:00", months "6" and days "1": the end's own month and day are not looked at.
  if (startFields.size() != 5 || endFields.size() != 5) {
    return {};
  }
  const auto start = timeOfDay(startExpr);
  const auto end = timeOfDay(endExpr);
  if (!start || !end) {
    return {};
  }
  return {*start, *end, std::string(startFields[3]), std::string(startFields[2])};
}

Table DeploymentTable(const std::vector<api::Service>& deployments, DeploymentColumns columns,
                      std::chrono::system_clock::time_point now) {
  Table table;
  // `header` refers into `table`, whose growth may move the rows, so it is completed before the
  // first service row is pushed. The loop tests the flags in the same order, which keeps cells
  // under their titles.
  auto& header = table.emplace_back(
      std::vector<std::string>{"PROJECT", "NAME", "REPLICAS", "SIZE", "PORTS", "PUBLIC ENDPOINTS", "STATUS"});
  if (columns.includeAge) {
    header.emplace_back("AGE");
  }
  if (columns.showReplicas) {
    header.emplace_back("REPLICA NAMES");
  }
  if (columns.showSchedule) {
    header.insert(header.end(), {"START", "END", "MONTHS", "DAYS", "TIMEZONE", "MIN.REPLICAS"});
  }

  for (const auto& s : deployments) {
    std::vector<std::string> row = {s.ProjectName, s.Name,           replicasCell(s),     s.Size,
                                    portsCell(s),  endpointsCell(s), statusCell(s.Status)};
    if (columns.includeAge) {
      // A record without a creation time has no age, rather than one measured from 1970.
      row.push_back(s.CreatedAt.IsSet() ? ParseDuration(ElapsedSince(s.CreatedAt, now)) : std::string());
    }
    if (columns.showReplicas) {
      std::vector<std::string> names;
      for (const auto& r : s.Replicas) {
        names.push_back(r.Name);
      }
      row.push_back(join(names, ", "));
    }
    if (columns.showSchedule) {
      auto cells = ParseCronSyntax(s.Schedule.Start, s.Schedule.End);
      // Read before `start` is moved from. Without a schedule to show, the minimum is left blank
      // rather than printed as a number; the timezone is shown regardless.
      const bool scheduled = !cells.start.empty();
      row.insert(row.end(), {std::move(cells.start), std::move(cells.end), std::move(cells.months),
                             std::move(cells.days), s.Schedule.Timezone,
                             scheduled ? std::to_string(s.Schedule.MinReplicas) : std::string()});
    }
    table.push_back(std::move(row));
  }
  return table;
}

} // namespace detail

void PrintDeployments(std::ostream& out, const std::vector<api::Service>& deployments, bool bold,
                      DeploymentColumns columns) {
  out << '\n';
  PrintTabularData(out, detail::DeploymentTable(deployments, columns, std::chrono::system_clock::now()),
                   bold);
}

void PrintReconciliation(std::ostream& out, const std::map<std::string, api::Service>& results, bool bold) {
  std::vector<api::Service> services;
  services.reserve(results.size());
  for (const auto& [name, service] : results) {
    services.push_back(service);
  }
  PrintDeployments(out, services, bold, DeploymentColumns{});
}

} // namespace nubo::cli
