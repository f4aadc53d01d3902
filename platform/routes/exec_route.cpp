/*
 * Runs exec sessions over a websocket. The target service is looked up before the upgrade, while a
 * failure can still be an ordinary HTTP reply, and again once the channel is open, since the
 * service may have gone in between. The session then wires the channel into an ExecIo, hands the
 * command words to RunBuiltin and returns the exit status as the reason of the close frame.
 */
#include <fmt/core.h>

#include "http/url_decoding.h"
#include "routes/exec_commands.h"
#include "routes/routes.h"
#include "store/projects.h"
#include "store/services.h"

namespace nubo::platform {
namespace {

// Close code of both ways a session ends here; the reason that goes with it is the exit status in
// decimal.
constexpr std::uint16_t kCommandEnded = 3001;

std::string queryValue(const Call& call, const std::string& key) {
  auto found = call.query.find(key);
  return found == call.query.end() ? "" : found->second;
}

// The service the session runs in, or the refusal that tells the client why there is none.
std::variant<ServiceRow, Reply> target(Database& db, const Call& call) {
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, queryValue(call, "project"));
  if (auto* reply = std::get_if<Reply>(&project)) {
    return reply->status == 404
               ? MessageReply(404, fmt::format("project {} not found", queryValue(call, "project")))
               : std::move(*reply);
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  auto services = ListServices(session, call.principal.accountId, owner.id);
  if (!services) {
    return InternalError(services.Err());
  }
  const std::string name = queryValue(call, "service");
  for (const ServiceRow& service : *services) {
    // A service scaled to zero is refused like an unknown one. exec also relies on this check, as
    // it takes the front of the replica names, which must not be empty.
    if (service.name == name && service.replicas > 0) {
      return service;
    }
  }
  return MessageReply(404, fmt::format("service {} has no running replica in project {}", name, owner.name));
}

// Refuses the upgrade itself when there is nothing to run in, so the client reports the reason as an
// error rather than as the output of a command.
std::optional<Reply> checkTarget(Database& db, const Call& call) {
  auto service = target(db, call);
  if (auto* refusal = std::get_if<Reply>(&service)) {
    return std::move(*refusal);
  }
  return std::nullopt;
}

void exec(Database& db, WebsocketChannel& channel, const Call& call) {
  auto service = target(db, call);
  if (std::holds_alternative<Reply>(service)) {
    // Destroyed between the check and the upgrade.
    (void)channel.WriteText("the service is no longer running\n");
    (void)channel.Close(kCommandEnded, "1");
    return;
  }
  const ServiceRow& row = std::get<ServiceRow>(service);
  const bool interactive = queryValue(call, "interactive") == "true";
  // The callbacks below capture the channel and locals by reference, so `io` must not be used
  // after this call returns.
  ExecIo io;
  // Binary frames, because websocket text frames must be valid UTF-8 and command output need not
  // be.
  io.write = [&](const std::string& text) { return static_cast<bool>(channel.WriteBinary(text)); };
  io.read = [&]() -> std::optional<std::string> {
    // Without interactive=true a command that reads gets the end of input at once instead of
    // blocking on the channel.
    if (!interactive) {
      return std::nullopt;
    }
    auto message = channel.Read();
    return message ? std::optional<std::string>(*message) : std::nullopt;
  };
  io.stopping = [&] { return channel.Stopping(); };
  io.wait = [&](std::chrono::milliseconds duration) { return channel.Wait(duration); };
  io.hostname = ReplicaNames(row).front();
  io.environment = row.environment;
  // Read from the raw query because `command` is repeated once per word, while a lookup in
  // call.query yields one value: command=echo&command=hi gives the words echo and hi.
  const int status = RunBuiltin(QueryValues(call.rawQuery, "command"), io);
  (void)channel.Close(kCommandEnded, std::to_string(status));
}

} // namespace

void AddExecRoute(Router& router, Database& db) {
  router.AddWebsocket(
      "/v1/deployments/exec", Access::kDeployment,
      [&db](WebsocketChannel& channel, const Call& call) { exec(db, channel, call); },
      [&db](const Call& call) { return checkTarget(db, call); });
}

} // namespace nubo::platform
