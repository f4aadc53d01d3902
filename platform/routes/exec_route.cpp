#include <fmt/core.h>

#include "http/url_decoding.h"
#include "routes/exec_commands.h"
#include "routes/routes.h"
#include "store/projects.h"
#include "store/services.h"

namespace nubo::platform {
namespace {

constexpr std::uint16_t kCommandEnded = 3001;

std::string queryValue(const Call& call, const std::string& key) {
  auto found = call.query.find(key);
  return found == call.query.end() ? "" : found->second;
}

// The service the session runs in, or the text to tell the client why there is none.
std::variant<ServiceRow, std::string> target(Database& db, const Call& call) {
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, queryValue(call, "project"));
  if (auto* reply = std::get_if<Reply>(&project)) {
    return reply->status == 404 ? fmt::format("project {} not found", queryValue(call, "project"))
                                : std::string("cannot read the project");
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  auto services = ListServices(session, call.principal.accountId, owner.id);
  if (!services) {
    return std::string("cannot read the services");
  }
  const std::string name = queryValue(call, "service");
  for (const ServiceRow& service : *services) {
    if (service.name == name && service.replicas > 0) {
      return service;
    }
  }
  return fmt::format("service {} has no running replica in project {}", name, owner.name);
}

void exec(Database& db, WebsocketChannel& channel, const Call& call) {
  auto service = target(db, call);
  if (auto* problem = std::get_if<std::string>(&service)) {
    (void)channel.WriteText(*problem + "\n");
    (void)channel.Close(kCommandEnded, "1");
    return;
  }
  const ServiceRow& row = std::get<ServiceRow>(service);
  const bool interactive = queryValue(call, "interactive") == "true";
  ExecIo io;
  io.write = [&](const std::string& text) { return static_cast<bool>(channel.WriteBinary(text)); };
  io.read = [&]() -> std::optional<std::string> {
    if (!interactive) {
      return std::nullopt;
    }
    auto message = channel.Read();
    return message ? std::optional<std::string>(*message) : std::nullopt;
  };
  io.stopping = [&] { return channel.Stopping(); };
  io.hostname = ReplicaNames(row).front();
  io.environment = row.environment;
  const int status = RunBuiltin(QueryValues(call.rawQuery, "command"), io);
  (void)channel.Close(kCommandEnded, std::to_string(status));
}

} // namespace

void AddExecRoute(Router& router, Database& db) {
  router.AddWebsocket("/v1/deployments/exec", Access::kAccount,
                      [&db](WebsocketChannel& channel, const Call& call) { exec(db, channel, call); });
}

} // namespace nubo::platform
