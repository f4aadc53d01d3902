/*
 * Answers log requests for a project's services, either in one reply for a given window or over a
 * websocket that keeps sending new lines. Both take their services from logSources and their lines
 * from SyntheticLogs, which computes them for any window, so following means asking again for the
 * time since the last window. The follow route calls logSources before the upgrade, to refuse with
 * an HTTP reply, and again in followLogs, whose list of services then stays fixed for the session.
 */
#include <charconv>
#include <chrono>

#include <fmt/core.h>

#include "routes/routes.h"
#include "routes/synthetic_logs.h"
#include "store/projects.h"
#include "util/rfc3339.h"

namespace nubo::platform {
namespace {

// Caps the limit a client may ask for, and serves as the limit of each later round of a follow.
constexpr std::uint64_t kMaxLimit = 10'000;

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string queryValue(const Call& call, const std::string& key) {
  auto found = call.query.find(key);
  return found == call.query.end() ? "" : found->second;
}

// Gives nullopt when the limit is missing, signed or followed by other text. Larger values are
// lowered rather than refused, so 50000 becomes 10000, and 0 is valid and asks for no lines.
std::optional<std::uint64_t> limitOf(const Call& call) {
  const std::string text = queryValue(call, "limit");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return std::min(value, kMaxLimit);
}

std::optional<std::int64_t> instant(const std::string& text) {
  auto parsed = util::ParseRFC3339(text);
  if (!parsed) {
    return std::nullopt;
  }
  return parsed->UnixSeconds() * kNanosPerSecond + parsed->Nanos();
}

// The services a log request is about: the project's, or the one named; a reply when there are none
// to read.
std::variant<std::vector<ServiceRow>, Reply> logSources(Database& db, const Call& call) {
  auto name = call.Param("name");
  if (!name) {
    return MessageReply(400, "invalid path");
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, *name);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  auto services = ListServices(session, call.principal.accountId, std::get<ProjectRow>(project).id);
  if (!services) {
    return InternalError(services.Err());
  }
  const std::string service = queryValue(call, "service");
  // Without a service filter the list is returned even when empty, so a project with no services
  // answers with no lines rather than a 404.
  if (service.empty()) {
    return *services;
  }
  std::erase_if(*services, [&](const ServiceRow& row) { return row.name != service; });
  if (services->empty()) {
    return MessageReply(404, fmt::format("service {} not found in project {}", service, *name));
  }
  return *services;
}

Reply logs(Database& db, const Call& call) {
  auto limit = limitOf(call);
  auto from = instant(queryValue(call, "start"));
  auto to = instant(queryValue(call, "end"));
  if (!limit || !from || !to) {
    return MessageReply(400, "limit must be a whole number, start and end RFC 3339 times");
  }
  auto sources = logSources(db, call);
  if (auto* reply = std::get_if<Reply>(&sources)) {
    return *reply;
  }
  // The end is cut at the present because SyntheticLogs would compute future lines as readily as
  // past ones. A start in the future then lies after the end and gives an empty answer.
  LogQuery query{*from, std::min(*to, nowNanos()), *limit, queryValue(call, "replica")};
  return DataReply(200, SyntheticLogs(std::get<std::vector<ServiceRow>>(sources), query));
}

// The last `limit` lines, then each new line as its time comes, until the server stops or the client
// leaves (it sends nothing but pings and its close).
void followLogs(Database& db, WebsocketChannel& channel, const Call& call) {
  auto sources = logSources(db, call);
  if (std::holds_alternative<Reply>(sources)) {
    // Removed between the check and the upgrade.
    (void)channel.Close(1008, "service not found");
    return;
  }
  const auto& services = std::get<std::vector<ServiceRow>>(sources);
  // The first window reaches back to the epoch, so the limit alone decides how much history is
  // sent: 100 lines if it is missing or malformed, none if it is 0.
  LogQuery query{0, nowNanos(), limitOf(call).value_or(100), queryValue(call, "replica")};
  while (!channel.Stopping()) {
    for (const api::ServiceLog& line : SyntheticLogs(services, query)) {
      if (!channel.WriteText(api::EncodeJson(line))) {
        return;
      }
    }
    // Both bounds are inclusive, so starting one nanosecond after the previous end neither repeats
    // a line nor skips one.
    query.from = query.to + 1;
    // The client's limit applies to the history only; keeping it would drop new lines whenever
    // more than that many fall into one round.
    query.limit = kMaxLimit;
    // Half a second between rounds, waited in steps of 100 ms so that a server stop is noticed
    // after about one step.
    for (int i = 0; i < 5 && !channel.Stopping(); ++i) {
      if (!channel.Wait(std::chrono::milliseconds(100))) {
        return;
      }
    }
    query.to = nowNanos();
  }
  (void)channel.Close(1001, "server stopping");
}

} // namespace

void AddLogRoutes(Router& router, Database& db) {
  router.Add("GET", "/v1/projects/name/{name}/logs", Access::kDeployment,
             [&db](const Call& call) { return logs(db, call); });
  router.AddWebsocket(
      "/v1/projects/name/{name}/follow-logs", Access::kDeployment,
      [&db](WebsocketChannel& channel, const Call& call) { followLogs(db, channel, call); },
      [&db](const Call& call) -> std::optional<Reply> {
        auto sources = logSources(db, call);
        if (auto* refusal = std::get_if<Reply>(&sources)) {
          return std::move(*refusal);
        }
        return std::nullopt;
      });
}

} // namespace nubo::platform
