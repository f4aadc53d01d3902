/*
 * Estimates the energy and carbon of what an account, or one of its projects, owns between two
 * Unix times. Both routes end in footprint, which checks the period, resolves the project if one
 * is named, lists the holdings and has entry compute the figures of each. An empty project name
 * stands for the whole account, which is why the project route refuses one.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "api/footprint_records.h"
#include "auth/tokens.h"
#include "routes/account_access.h"
#include "routes/routes.h"
#include "store/holdings.h"
#include "store/projects.h"

// Figures derived from what the account owns over the period, with fixed factors: the same period
// always gives the same answer.
namespace nubo::platform {
namespace {

constexpr double kWattHoursPerGBHour = 0.0012;   // stored gigabyte, including replication
constexpr double kWattHoursPerBucketHour = 0.05; // a bucket's share of its gateway
constexpr double kWattHoursPerReplicaHour = 1.5; // a replica's share of a node
constexpr double kGramsPerWattHour = 0.056;      // grid carbon intensity, 56 g per kWh
constexpr std::int64_t kDay = 86400;

// Missing, malformed and out-of-range values all give nullopt. from_chars accepts no leading space
// or plus sign, and the comparison with the end of the text refuses trailing characters, as in
// "12s".
std::optional<std::int64_t> queryInteger(const Call& call, const std::string& key) {
  auto it = call.query.find(key);
  if (it == call.query.end()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const std::string& text = it->second;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

api::ServiceFootprint entry(const Holding& holding, std::int64_t from, std::int64_t to) {
  // A holding created inside the window counts from its creation. One created at or after its end
  // has zero hours, yet still gets an entry with zero figures.
  const std::int64_t start = std::max(from, holding.createdAt);
  const double hours = to > start ? static_cast<double>(to - start) / 3600.0 : 0.0;
  // The bucket rate and prefix are the starting values, so a new kind without a branch below would
  // be counted as a bucket.
  double rate = kWattHoursPerBucketHour;
  std::string prefix = "bucket/";
  if (holding.kind == Holding::Kind::kVolume) {
    rate = static_cast<double>(holding.sizeGB) * kWattHoursPerGBHour;
    prefix = "volume/";
  } else if (holding.kind == Holding::Kind::kService) {
    rate = static_cast<double>(holding.replicas) * kWattHoursPerReplicaHour;
    prefix = "service/";
  }
  api::ServiceFootprint figures;
  figures.Name = prefix + holding.name;
  figures.ProjectName = holding.project;
  figures.Energy = rate * hours;
  // Grams for the whole window, not a rate: a service with 2 replicas over 24 hours uses 2 * 1.5 *
  // 24 = 72 Wh, which gives 72 * 0.056 = 4.032 g.
  figures.CarbonIntensity = figures.Energy * kGramsPerWattHour;
  figures.Timestamp = to;
  return figures;
}

Reply footprint(Database& db, const Call& call, const std::string& projectName) {
  auto start = queryInteger(call, "start");
  auto end = queryInteger(call, "end");
  // Equal start and end are accepted: the plain answer then has zero figures for each holding, the
  // daily one has no entries.
  if (!start || !end || *end < *start) {
    return MessageReply(400, "start and end must be Unix seconds, start not after end");
  }
  const auto history = call.query.find("history");
  const bool daily = history != call.query.end() && history->second == "true";
  auto session = db.Lock();
  std::string projectId;
  if (!projectName.empty()) {
    auto project = ResolveProject(session, call.principal.accountId, projectName);
    if (auto* reply = std::get_if<Reply>(&project)) {
      return *reply;
    }
    projectId = std::get<ProjectRow>(project).id;
  }
  auto holdings = ListHoldings(session, call.principal.accountId, projectId);
  if (!holdings) {
    return InternalError(holdings.Err());
  }
  api::FootprintMetrics metrics;
  metrics.MetricName = "energy_and_carbon";
  metrics.AccountId = call.principal.accountId;
  metrics.Timestamp = *end;
  metrics.Period = api::UnixPeriod{*start, *end};
  metrics.CarbonIntensityUnit = "gCO2eq";
  metrics.EnergyUnit = "Wh";
  metrics.Reference = "https://nubo.local/footprint-method";
  for (const Holding& holding : *holdings) {
    if (!daily) {
      metrics.Footprint.push_back(entry(holding, *start, *end));
      continue;
    }
    // Days are counted from start, not from midnight, and the last one is cut at end: 0 to 100000
    // gives 0-86400 and 86400-100000. Each slice carries its own end as timestamp, and together
    // they cover the period without overlap.
    for (std::int64_t from = *start; from < *end; from += kDay) {
      metrics.Footprint.push_back(entry(holding, from, std::min(from + kDay, *end)));
    }
  }
  return DataReply(200, metrics);
}

} // namespace

void AddFootprintRoutes(Router& router, Database& db) {
  router.Add("GET", "/v1/accounts/{id}/footprint", Access::kAccount, [&db](const Call& call) {
    if (auto problem = AccountProblem(call.Param("id").value_or(""), call.principal, true)) {
      return *problem;
    }
    return footprint(db, call, "");
  });
  router.Add("GET", "/v1/projects/name/{name}/footprint", Access::kAccount, [&db](const Call& call) {
    auto name = call.Param("name");
    if (!name || name->empty()) {
      return MessageReply(400, "invalid project name");
    }
    return footprint(db, call, *name);
  });
}

} // namespace nubo::platform
