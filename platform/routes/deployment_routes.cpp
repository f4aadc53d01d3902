/*
 * Keeps the services described by compose configurations and answers queries about them. Both
 * apply and destroy go through requestProject, then differ: apply builds full rows with
 * ReadComposeServices and stores them in one transaction, while destroy needs only the names. The
 * listing handlers get their rows from ListServices; two of them end in listed, and ps expands
 * each row into replica entries. A handler holds its session from Lock to its return, and the
 * project lookup and store functions work on that session.
 */
#include <map>

#include <fmt/core.h>

#include "auth/tokens.h"
#include "routes/account_access.h"
#include "routes/compose_services.h"
#include "routes/routes.h"
#include "security/crypto.h"
#include "store/projects.h"
#include "store/services.h"

namespace nubo::platform {
namespace {

using ServiceMap = std::map<std::string, api::Service>;

// The request's project, after the checks both apply and destroy make.
std::variant<ProjectRow, Reply> requestProject(Database::Session& session, const Call& call,
                                               const api::ApplyConfigurationRequest& request) {
  // The order decides which problem is reported when several apply: account, then empty
  // configuration, then project.
  if (auto problem = AccountProblem(request.Account, call.principal, false)) {
    return *problem;
  }
  if (request.Configuration.empty()) {
    return MessageReply(400, "configuration is required");
  }
  return ResolveProject(session, call.principal.accountId, request.Project);
}

Reply apply(Database& db, const Call& call) {
  auto request = DecodeBody<api::ApplyConfigurationRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  auto session = db.Lock();
  auto project = requestProject(session, call, *request);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  // The resolved project's name is used instead of the request's, so the public host names are
  // built from the stored project. Mistakes in the configuration are the client's and give 422
  // with the reader's text.
  auto services = ReadComposeServices(request->Configuration, owner.name);
  if (!services) {
    return MessageReply(422, services.Err().Message());
  }
  Transaction transaction(session);
  // The services of one configuration are committed together: a failure on the third returns
  // before Commit. Nothing in this handler removes services that the project has but the
  // configuration does not list.
  if (!transaction.Begun()) {
    return InternalError(transaction.Begun().Err());
  }
  ServiceMap result;
  for (ServiceRow& service : *services) {
    auto id = NewUuid();
    if (!id) {
      return InternalError(id.Err());
    }
    // ReadComposeServices leaves these fields unset, so they have to be filled before
    // UpsertService stores the row and ToRecord turns it into the reply.
    service.id = *id;
    service.accountId = call.principal.accountId;
    service.projectId = owner.id;
    service.projectName = owner.name;
    service.createdAt = NowUnix();
    if (util::Status stored = UpsertService(session, service); !stored) {
      return InternalError(stored.Err());
    }
    result[service.name] = ToRecord(service, true);
  }
  if (util::Status committed = transaction.Commit(); !committed) {
    return InternalError(committed.Err());
  }
  return DataReply(200, result);
}

Reply destroy(Database& db, const Call& call) {
  auto request = DecodeBody<api::ApplyConfigurationRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  // Needs no database, so it runs before the lock. Unreadable YAML is therefore answered with 422
  // before the account or project is looked at.
  auto names = ReadServiceNames(request->Configuration);
  if (!names) {
    return MessageReply(422, names.Err().Message());
  }
  auto session = db.Lock();
  auto project = requestProject(session, call, *request);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  ServiceMap result;
  for (const std::string& name : *names) {
    // The value tells whether the service existed. A missing one is no failure: the reply stays
    // 200 and its entry says "not found", so a destroy can be repeated.
    auto removed = DeleteService(session, owner.id, name);
    if (!removed) {
      return InternalError(removed.Err());
    }
    api::Service service;
    service.AccountId = call.principal.accountId;
    service.Name = name;
    service.ProjectId = owner.id;
    service.ProjectName = owner.name;
    service.Status = *removed
                         ? api::ReconcileStatus{"destroyed", ""}
                         : api::ReconcileStatus{"not found", fmt::format("service {} does not exist", name)};
    result[name] = std::move(service);
  }
  return DataReply(200, result);
}

// Only the exact text "true" switches it on; "1" or "TRUE" does not.
bool showReplicas(const Call& call) {
  auto flag = call.query.find("showReplicas");
  return flag != call.query.end() && flag->second == "true";
}

// Takes the result of ListServices unopened, so both callers leave its error case to this one
// place.
Reply listed(const util::Result<std::vector<ServiceRow>>& rows, bool withReplicas) {
  if (!rows) {
    return InternalError(rows.Err());
  }
  std::vector<api::Service> services;
  for (const ServiceRow& row : *rows) {
    services.push_back(ToRecord(row, withReplicas));
  }
  return DataReply(200, services);
}

Reply listAccount(Database& db, const Call& call) {
  // The id in the path is only checked; the query below uses the caller's own account id.
  if (auto problem = AccountProblem(call.Param("id").value_or(""), call.principal, true)) {
    return *problem;
  }
  auto session = db.Lock();
  return listed(ListServices(session, call.principal.accountId), showReplicas(call));
}

Reply listProject(Database& db, const Call& call) {
  auto name = call.Param("name");
  if (!name) {
    return MessageReply(400, "invalid path");
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, *name);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  return listed(ListServices(session, call.principal.accountId, std::get<ProjectRow>(project).id),
                showReplicas(call));
}

// Figures of a replica that never changes: the platform runs nothing, so usage is a fixed small
// share per size class and nothing ever restarts.
api::ReplicaStatus replicaStatus(const ServiceRow& service, const std::string& name) {
  api::ReplicaStatus replica;
  replica.Name = name;
  replica.Image = service.image;
  replica.Ports = service.ports;
  replica.Cpu = "1m";
  replica.Memory = service.size == "nano" ? "8Mi" : "16Mi";
  replica.CreatedAt = util::Timestamp::FromUnix(service.createdAt);
  replica.Project = service.projectName;
  replica.Restarts = "0";
  replica.Service = service.name;
  replica.Status = "Running";
  return replica;
}

Reply ps(Database& db, const Call& call) {
  auto session = db.Lock();
  std::string projectId;
  // Unlike in listConfigs, a project parameter that is present but empty still goes through
  // ResolveProject; only an absent one leaves projectId empty.
  if (auto named = call.query.find("project"); named != call.query.end()) {
    auto project = ResolveProject(session, call.principal.accountId, named->second);
    if (auto* reply = std::get_if<Reply>(&project)) {
      return *reply;
    }
    projectId = std::get<ProjectRow>(project).id;
  }
  auto rows = ListServices(session, call.principal.accountId, projectId);
  if (!rows) {
    return InternalError(rows.Err());
  }
  std::vector<api::ReplicaStatus> replicas;
  for (const ServiceRow& service : *rows) {
    for (const std::string& name : ReplicaNames(service)) {
      replicas.push_back(replicaStatus(service, name));
    }
  }
  return DataReply(200, replicas);
}

} // namespace

// The handlers capture the database by reference, so it must outlive the router.
void AddDeploymentRoutes(Router& router, Database& db) {
  router.Add("POST", "/v1/deployments", Access::kDeployment,
             [&db](const Call& call) { return apply(db, call); });
  router.Add("DELETE", "/v1/deployments", Access::kDeployment,
             [&db](const Call& call) { return destroy(db, call); });
  router.Add("GET", "/v1/deployments/ps", Access::kDeployment,
             [&db](const Call& call) { return ps(db, call); });
  router.Add("GET", "/v1/accounts/{id}/deployments", Access::kDeployment,
             [&db](const Call& call) { return listAccount(db, call); });
  router.Add("GET", "/v1/projects/name/{name}/deployments", Access::kDeployment,
             [&db](const Call& call) { return listProject(db, call); });
  AddLogRoutes(router, db);
  AddExecRoute(router, db);
}

} // namespace nubo::platform
