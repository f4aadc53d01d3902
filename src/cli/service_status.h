#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/service_records.h"
#include "cli/table.h"

namespace nubo::cli {

// The optional columns of the service table.
struct DeploymentColumns {
  bool showReplicas = false; // REPLICA NAMES
  bool includeAge = false;   // AGE
  bool showSchedule = false; // START, END, MONTHS, DAYS, TIMEZONE, MIN.REPLICAS
};

// Writes "\n" and the service table to `out` (the command's standard output), one row per service
// in the given order.
void PrintDeployments(std::ostream& out, const std::vector<api::Service>& deployments, bool bold,
                      DeploymentColumns columns);

// The services of an apply or destroy result, without the optional columns; row order is the map's.
void PrintReconciliation(std::ostream& out, const std::map<std::string, api::Service>& results, bool bold);

namespace detail {

struct ScheduleCells {
  std::string start; // "08:05"
  std::string end;
  std::string months; // the start expression's month field as written
  std::string days;   // the start expression's day-of-month field as written

  friend bool operator==(const ScheduleCells&, const ScheduleCells&) = default;
};

// The schedule columns of two cron expressions; all empty unless both parse and each has a single
// minute and a single hour.
ScheduleCells ParseCronSyntax(std::string_view startExpr, std::string_view endExpr);

// The rows PrintDeployments writes, header first; ages are measured up to `now`.
Table DeploymentTable(const std::vector<api::Service>& deployments, DeploymentColumns columns,
                      std::chrono::system_clock::time_point now);

} // namespace detail

} // namespace nubo::cli
