/*
 * Creates and lists projects, returns the default one and stores registry credentials on a
 * project. Handlers that take a body check it before they lock the database, so bad input never
 * holds the lock. The queries use the account id of the authenticated caller, not one named in the
 * request.
 */
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api/project_records.h"
#include "api/token_records.h"
#include "routes/account_access.h"
#include "routes/routes.h"
#include "store/projects.h"
#include "validation.h"

namespace nubo::platform {
namespace {

Reply createProject(Database& db, const Call& call) {
  auto request = DecodeBody<api::CreateProjectRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (auto problem = NameProblem("name", request->Name)) {
    return MessageReply(400, *problem);
  }
  if (IsReservedProjectName(request->Name)) {
    return MessageReply(400, "project name cannot be \"default\"");
  }
  // The account named in the body is only checked here; the lookup and the insert below use the
  // caller's own.
  if (auto problem = AccountProblem(request->AccountId, call.principal, true)) {
    return *problem;
  }
  auto session = db.Lock();
  // Declared after `session`, so it is destroyed first, while the session it works on still
  // exists.
  Transaction transaction(session);
  if (!transaction.Begun()) {
    return InternalError(transaction.Begun().Err());
  }
  // Looked up before the insert so that a taken name answers 409 with a clear message, where a
  // failing insert would be reported as an internal error. Both steps belong to the same
  // transaction.
  auto existing = FindProject(session, call.principal.accountId, request->Name);
  if (!existing) {
    return InternalError(existing.Err());
  }
  if (existing->has_value()) {
    return MessageReply(409, fmt::format("project {} already exists", request->Name));
  }
  auto project = InsertProject(session, call.principal.accountId, request->Name, request->Description,
                               request->IsDefault);
  if (!project) {
    return InternalError(project.Err());
  }
  // The 201 is sent only after the commit has succeeded, so a client is not told of a project that
  // was not stored.
  if (util::Status committed = transaction.Commit(); !committed) {
    return InternalError(committed.Err());
  }
  return DataReply(201, ToRecord(*project));
}

Reply listProjects(Database& db, const Call& call) {
  auto session = db.Lock();
  // Projects with the same creation time are ordered by name, which keeps the listing steady
  // between calls.
  auto select =
      session.Prepare("SELECT id, account_id, name, description, is_default, created_at FROM projects "
                      "WHERE account_id = ?1 ORDER BY created_at, name");
  if (!select) {
    return InternalError(select.Err());
  }
  select->Bind(1, call.principal.accountId);
  auto projects = select->Rows([](const Statement& row) {
    // ProjectRow is filled by position, so the SELECT columns must stay in the order of its
    // members. The first four are all texts, and swapping two of them would still compile.
    return ToRecord(
        ProjectRow{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Int(4) != 0, row.Int(5)});
  });
  if (!projects) {
    return InternalError(projects.Err());
  }
  return DataReply(200, *projects);
}

// The empty name is how ResolveProject is asked for the default project.
Reply defaultProject(Database& db, const Call& call) {
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, "");
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  return DataReply(200, ToRecord(std::get<ProjectRow>(project)));
}

Reply updateRegistryCredentials(Database& db, const Call& call) {
  auto request = DecodeBody<api::UpdateContainerImagesRepositoryCredentialsRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  // Has to be refused here: ResolveProject takes an empty name as the default project, so the
  // credentials would end up there without the client having named it.
  if (request->Project.empty()) {
    return MessageReply(400, "project is required");
  }
  // Checks the syntax alone, so `{}`, `[]` and `3` all pass. The text is then stored as sent, not
  // reformatted.
  if (!nlohmann::json::accept(request->Configuration)) {
    return MessageReply(400, "configuration must be a JSON document");
  }
  if (auto problem = AccountProblem(request->Account, call.principal, false)) {
    return *problem;
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, request->Project);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  // Replaces whatever credentials the project had. The account in the WHERE clause keeps the
  // update within the caller's account by itself, whatever id is bound.
  auto update =
      session.Prepare("UPDATE projects SET registry_credentials = ?1 WHERE id = ?2 AND account_id = ?3");
  if (!update) {
    return InternalError(update.Err());
  }
  update->Bind(1, request->Configuration)
      .Bind(2, std::get<ProjectRow>(project).id)
      .Bind(3, call.principal.accountId);
  if (util::Status updated = update->Run(); !updated) {
    return InternalError(updated.Err());
  }
  return MessageReply(200, "container image registry credentials updated");
}

} // namespace

void AddProjectRoutes(Router& router, Database& db) {
  router.Add("POST", "/v1/projects", Access::kAccount,
             [&db](const Call& call) { return createProject(db, call); });
  // Deploying names a project or takes the default one: reading them is part of deploying.
  router.Add("GET", "/v1/projects", Access::kDeployment,
             [&db](const Call& call) { return listProjects(db, call); });
  router.Add("GET", "/v1/projects/default/", Access::kDeployment,
             [&db](const Call& call) { return defaultProject(db, call); });
  router.Add("PUT", "/v1/projects/container-images/auth", Access::kAccount,
             [&db](const Call& call) { return updateRegistryCredentials(db, call); });
}

} // namespace nubo::platform
