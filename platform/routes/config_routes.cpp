/*
 * Stores, lists and deletes named pieces of content that belong to a project. AddConfigRoutes
 * registers the same three handlers twice through addFamily, and the kind bound there goes into
 * each query, so the two families never see each other's rows. A handler checks the request, takes
 * the session, resolves the project and runs its statements on that session. Content goes in
 * through applyConfig, but no reply carries it back.
 */
#include <vector>

#include <fmt/format.h>

#include "api/config_records.h"
#include "auth/tokens.h"
#include "routes/account_access.h"
#include "routes/routes.h"
#include "store/projects.h"
#include "validation.h"

// Configs and secrets share their routes and their table; `kind` tells them apart.
namespace nubo::platform {
namespace {

Reply applyConfig(Database& db, const std::string& kind, const Call& call) {
  auto request = DecodeBody<api::ApplyConfigRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (auto problem = NameProblem("name", request->Name)) {
    return MessageReply(400, *problem);
  }
  if (request->Content.empty()) {
    return MessageReply(400, "content is required");
  }
  if (auto problem = AccountProblem(request->ConfigOptions.AccountID, call.principal, false)) {
    return *problem;
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, request->ConfigOptions.ProjectName);
  // ResolveProject yields either a project or a finished reply, which is passed on as it is.
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  // Applying again replaces the content and keeps the creation time.
  auto upsert = session.Prepare("INSERT INTO configs (account_id, project_id, kind, name, content, "
                                "created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                                "?6) ON CONFLICT (project_id, kind, name) DO UPDATE SET content = "
                                "excluded.content RETURNING created_at");
  if (!upsert) {
    return InternalError(upsert.Err());
  }
  upsert->Bind(1, call.principal.accountId)
      .Bind(2, owner.id)
      .Bind(3, kind)
      .Bind(4, request->Name)
      .Bind(5, request->Content)
      .Bind(6, NowUnix());
  // The statement hands back created_at whether it inserted or updated. First applied at 1000 and
  // again at 2000, a config answers 1000 both times, since the update touches only content. No row
  // at all is therefore treated as an internal error.
  auto row = upsert->Step();
  if (!row || !*row) {
    return InternalError(row ? util::Error("upsert returned no row") : row.Err());
  }
  api::ConfigInfo info;
  info.Name = request->Name;
  info.ProjectName = owner.name;
  info.CreatedAt = util::Timestamp::FromUnix(upsert->Int(0));
  // The column is read before this call, while the statement still stands on its row; Run then
  // carries the statement to its end.
  if (util::Status finished = upsert->Run(); !finished) {
    return InternalError(finished.Err());
  }
  return DataReply(200, info);
}

Reply listConfigs(Database& db, const std::string& kind, const Call& call) {
  const auto account = call.query.find("account");
  if (auto problem =
          AccountProblem(account == call.query.end() ? "" : account->second, call.principal, false)) {
    return *problem;
  }
  const auto projectParam = call.query.find("project");
  const std::string projectName = projectParam == call.query.end() ? "" : projectParam->second;
  auto session = db.Lock();
  // Without a project, the whole account's are listed.
  std::string projectId;
  if (!projectName.empty()) {
    auto project = ResolveProject(session, call.principal.accountId, projectName);
    if (auto* reply = std::get_if<Reply>(&project)) {
      return *reply;
    }
    projectId = std::get<ProjectRow>(project).id;
  }
  // An empty projectId makes ?3 = '' true and switches the project filter off, so one statement
  // serves a single project and the whole account. A project parameter that is present but empty
  // ends up here the same way.
  auto select =
      session.Prepare("SELECT c.name, p.name, c.created_at FROM configs c JOIN projects p ON p.id = "
                      "c.project_id WHERE c.account_id = ?1 AND c.kind = ?2 AND (?3 = '' OR "
                      "c.project_id = ?3) ORDER BY p.name, c.name");
  if (!select) {
    return InternalError(select.Err());
  }
  select->Bind(1, call.principal.accountId).Bind(2, kind).Bind(3, projectId);
  auto items = select->Rows([](const Statement& row) {
    api::ConfigInfo info;
    info.Name = row.Text(0);
    info.ProjectName = row.Text(1);
    info.CreatedAt = util::Timestamp::FromUnix(row.Int(2));
    return info;
  });
  if (!items) {
    return InternalError(items.Err());
  }
  return DataReply(200, *items);
}

Reply deleteConfigs(Database& db, const std::string& kind, const Call& call) {
  auto request = DecodeBody<api::DeleteConfigsRequest>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (request->Names.empty()) {
    return MessageReply(400, "name is required");
  }
  // All names are checked before the first delete, so an invalid one in last place changes
  // nothing.
  for (const std::string& name : request->Names) {
    if (auto problem = NameProblem("name", name)) {
      return MessageReply(400, *problem);
    }
  }
  if (auto problem = AccountProblem(request->ConfigOptions.AccountID, call.principal, false)) {
    return *problem;
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, request->ConfigOptions.ProjectName);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  // Commit is reached only after each name was handled without a database error, so a failure
  // midway never commits the names before it.
  Transaction transaction(session);
  if (!transaction.Begun()) {
    return InternalError(transaction.Begun().Err());
  }
  std::vector<api::ConfigInfo> outcome;
  std::vector<std::string> missing;
  for (const std::string& name : request->Names) {
    auto remove = session.Prepare(
        "DELETE FROM configs WHERE project_id = ?1 AND kind = ?2 AND name = ?3 RETURNING created_at");
    if (!remove) {
      return InternalError(remove.Err());
    }
    remove->Bind(1, owner.id).Bind(2, kind).Bind(3, name);
    auto row = remove->Step();
    if (!row) {
      return InternalError(row.Err());
    }
    api::ConfigInfo info;
    info.Name = name;
    info.ProjectName = owner.name;
    // RETURNING makes the DELETE yield a row exactly when one was removed. An existing name listed
    // twice is thus "deleted" first and "not found" second, which puts the reply at 207.
    if (*row) {
      info.CreatedAt = util::Timestamp::FromUnix(remove->Int(0));
      info.Comment = "deleted";
      if (util::Status finished = remove->Run(); !finished) {
        return InternalError(finished.Err());
      }
    } else {
      info.Comment = "not found";
      missing.push_back(name);
    }
    outcome.push_back(std::move(info));
  }
  if (util::Status committed = transaction.Commit(); !committed) {
    return InternalError(committed.Err());
  }
  // Names that were not found do not undo the others: the commit is done by now. 207 tells the
  // client to look at each entry's Comment.
  if (!missing.empty()) {
    return DataReply(207, outcome, fmt::format("not found: {}", fmt::join(missing, ", ")));
  }
  return DataReply(200, outcome);
}

// Each lambda copies kind, because the reference points to a temporary string that is gone once
// addFamily has returned. The database is held by reference and must outlive the router.
void addFamily(Router& router, Database& db, const std::string& path, const std::string& kind) {
  router.Add("POST", path, Access::kDeployment,
             [&db, kind](const Call& call) { return applyConfig(db, kind, call); });
  router.Add("GET", path, Access::kDeployment,
             [&db, kind](const Call& call) { return listConfigs(db, kind, call); });
  router.Add("DELETE", path, Access::kDeployment,
             [&db, kind](const Call& call) { return deleteConfigs(db, kind, call); });
}

} // namespace

// These kind texts are stored in the table, so renaming one hides the rows already written under
// the old text.
void AddConfigRoutes(Router& router, Database& db) {
  addFamily(router, db, "/v1/configs", "config");
  addFamily(router, db, "/v1/secrets", "secret");
}

} // namespace nubo::platform
