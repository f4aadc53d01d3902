/*
 * Creates, resizes, deletes and reads volume records, which exist only as database rows. Handlers
 * that take a body decode and validate it before locking the database, then resolve the project
 * name within the caller's account and address the volume by project id and name. Reads share one
 * SELECT and one row reader, and create and resize fetch the row again through findVolume so that
 * they answer with what was stored. The session keeps the connection locked for the rest of the
 * handler, so a write, its change count and its re-read belong together.
 */
#include <vector>

#include <fmt/core.h>

#include "api/volume_records.h"
#include "auth/tokens.h"
#include "routes/account_access.h"
#include "routes/routes.h"
#include "security/crypto.h"
#include "store/projects.h"
#include "validation.h"

namespace nubo::platform {
namespace {

// readVolume reads these five columns by position, so their order and its indexes must change
// together. The trailing space lets callers append a WHERE clause directly.
constexpr const char* kSelect = "SELECT v.id, v.name, v.created_at, p.name, v.size_gb FROM volumes v "
                                "JOIN projects p ON p.id = v.project_id ";

// The platform has no disks behind its volumes, so usage is an honest zero.
api::VolumeInfo readVolume(const Statement& row) {
  api::VolumeInfo volume;
  volume.Id = row.Text(0);
  volume.Name = row.Text(1);
  volume.CreatedAt = util::Timestamp::FromUnix(row.Int(2));
  volume.Project = row.Text(3);
  // The size is stored as a bare number and leaves as text: 10 becomes "10G".
  volume.Size = fmt::format("{}G", row.Int(4));
  volume.UsageBytes = 0;
  volume.UsagePercentage = "0";
  return volume;
}

util::Result<std::vector<api::VolumeInfo>> readVolumes(Statement& select) {
  return select.Rows([](const Statement& row) { return readVolume(row); });
}

// Separates three outcomes: an error when the query fails, an empty optional when no row matches,
// and the volume otherwise. The project must already be resolved for the caller, because the query
// filters by project id and not by account.
util::Result<std::optional<api::VolumeInfo>> findVolume(Database::Session& session, const ProjectRow& project,
                                                        const std::string& name) {
  auto select = session.Prepare(std::string(kSelect) + "WHERE v.project_id = ?1 AND v.name = ?2");
  if (!select) {
    return select.Err();
  }
  select->Bind(1, project.id).Bind(2, name);
  auto volumes = readVolumes(*select);
  if (!volumes) {
    return volumes.Err();
  }
  if (volumes->empty()) {
    return std::optional<api::VolumeInfo>();
  }
  return std::optional<api::VolumeInfo>(volumes->front());
}

Reply volumeNotFound(const std::string& name, const ProjectRow& project) {
  return MessageReply(404, fmt::format("volume {} not found in project {}", name, project.name));
}

Reply createVolume(Database& db, const Call& call) {
  auto request = DecodeBody<api::CreateVolumePayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (auto problem = NameProblem("name", request->Name)) {
    return MessageReply(400, *problem);
  }
  if (auto problem = VolumeSizeProblem(request->Size)) {
    return MessageReply(400, *problem);
  }
  // The id is made before the lock is taken, so other requests do not wait on the random
  // generator.
  auto id = NewUuid();
  if (!id) {
    return InternalError(id.Err());
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, request->Project);
  // ResolveProject yields either a ready reply, which is returned as it is, or the project row.
  // Only after this test can std::get<ProjectRow> below be used without throwing.
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  // This refers into `project`, which has to stay alive and unchanged while `owner` is used.
  const ProjectRow& owner = std::get<ProjectRow>(project);
  // DO NOTHING turns a uniqueness conflict into a successful statement that inserts no row. The
  // zero change count below then becomes a 409, with no separate lookup beforehand.
  auto insert = session.Prepare("INSERT INTO volumes (id, account_id, project_id, name, size_gb, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING");
  if (!insert) {
    return InternalError(insert.Err());
  }
  // The size is cast to 64 bits so that it selects the integer overload of Bind exactly.
  insert->Bind(1, *id)
      .Bind(2, call.principal.accountId)
      .Bind(3, owner.id)
      .Bind(4, request->Name)
      .Bind(5, static_cast<std::int64_t>(request->Size))
      .Bind(6, NowUnix());
  if (util::Status inserted = insert->Run(); !inserted) {
    return InternalError(inserted.Err());
  }
  if (session.Changes() == 0) {
    return MessageReply(409,
                        fmt::format("volume {} already exists in project {}", request->Name, owner.name));
  }
  auto created = findVolume(session, owner, request->Name);
  // A failed lookup and an empty one are both internal errors here: the lock has been held since
  // the insert, so the row is expected to be there. Err() is read only when the lookup itself
  // failed.
  if (!created || !created->has_value()) {
    return InternalError(created ? util::Error("volume vanished after creation") : created.Err());
  }
  return DataReply(201, **created);
}

Reply destroyVolume(Database& db, const Call& call) {
  auto request = DecodeBody<api::DestroyVolumePayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (auto problem = NameProblem("name", request->Name)) {
    return MessageReply(400, *problem);
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, request->Project);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  // Deleting by key and then counting changes needs no prior lookup; zero rows means that the
  // project has no volume of that name.
  auto remove = session.Prepare("DELETE FROM volumes WHERE project_id = ?1 AND name = ?2");
  if (!remove) {
    return InternalError(remove.Err());
  }
  if (util::Status removed = remove->Bind(1, owner.id).Bind(2, request->Name).Run(); !removed) {
    return InternalError(removed.Err());
  }
  if (session.Changes() == 0) {
    return volumeNotFound(request->Name, owner);
  }
  return MessageReply(200, "volume destroyed");
}

// Answered with the envelope whatever happens: the client reads its HttpStatus to learn whether the
// volume exists.
Reply getVolume(Database& db, const Call& call) {
  auto projectName = call.Param("project");
  auto name = call.Param("name");
  if (!projectName || !name) {
    return MessageReply(400, "invalid path");
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, *projectName);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  auto volume = findVolume(session, std::get<ProjectRow>(project), *name);
  if (!volume) {
    return InternalError(volume.Err());
  }
  if (!volume->has_value()) {
    return volumeNotFound(*name, std::get<ProjectRow>(project));
  }
  return DataReply(200, **volume);
}

Reply listAccountVolumes(Database& db, const Call& call) {
  // The id in the path is only checked against the principal; the query below uses the principal's
  // own account id.
  if (auto problem = AccountProblem(call.Param("id").value_or(""), call.principal, true)) {
    return *problem;
  }
  auto session = db.Lock();
  auto select = session.Prepare(std::string(kSelect) + "WHERE v.account_id = ?1 ORDER BY p.name, v.name");
  if (!select) {
    return InternalError(select.Err());
  }
  select->Bind(1, call.principal.accountId);
  auto volumes = readVolumes(*select);
  if (!volumes) {
    return InternalError(volumes.Err());
  }
  return DataReply(200, *volumes);
}

Reply listProjectVolumes(Database& db, const Call& call) {
  auto name = call.Param("name");
  if (!name) {
    return MessageReply(400, "invalid path");
  }
  auto session = db.Lock();
  // Resolving the project first tells an unknown project, which gets the reply from
  // ResolveProject, from a project without volumes, which gets 200 and an empty list.
  auto project = ResolveProject(session, call.principal.accountId, *name);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  auto select = session.Prepare(std::string(kSelect) + "WHERE v.project_id = ?1 ORDER BY v.name");
  if (!select) {
    return InternalError(select.Err());
  }
  select->Bind(1, std::get<ProjectRow>(project).id);
  auto volumes = readVolumes(*select);
  if (!volumes) {
    return InternalError(volumes.Err());
  }
  return DataReply(200, *volumes);
}

Reply resizeVolume(Database& db, const Call& call) {
  auto request = DecodeBody<api::ResizeVolumePayload>(call.body);
  if (!request) {
    return BadBody(request.Err());
  }
  if (auto problem = NameProblem("name", request->Name)) {
    return MessageReply(400, *problem);
  }
  if (auto problem = VolumeSizeProblem(request->RequestedSize)) {
    return MessageReply(400, *problem);
  }
  auto session = db.Lock();
  auto project = ResolveProject(session, call.principal.accountId, request->Project);
  if (auto* reply = std::get_if<Reply>(&project)) {
    return *reply;
  }
  const ProjectRow& owner = std::get<ProjectRow>(project);
  // The new size replaces the old one whether it is larger or smaller.
  auto update = session.Prepare("UPDATE volumes SET size_gb = ?1 WHERE project_id = ?2 AND name = ?3");
  if (!update) {
    return InternalError(update.Err());
  }
  update->Bind(1, static_cast<std::int64_t>(request->RequestedSize)).Bind(2, owner.id).Bind(3, request->Name);
  if (util::Status updated = update->Run(); !updated) {
    return InternalError(updated.Err());
  }
  // SQLite counts each row the UPDATE matched, even when the value stays the same. Resizing a
  // volume from 10 to 10 therefore gives a count of 1 and succeeds; zero means that no such volume
  // exists.
  if (session.Changes() == 0) {
    return volumeNotFound(request->Name, owner);
  }
  auto volume = findVolume(session, owner, request->Name);
  if (!volume || !volume->has_value()) {
    return InternalError(volume ? util::Error("volume vanished after resizing") : volume.Err());
  }
  return DataReply(200, **volume);
}

} // namespace

// Every volume route asks for Access::kDeployment. Create, delete and resize take the project and
// volume names from the body, while the reads take their names or account id from the path. The
// handlers keep a reference to `db`, so it must outlive `router`.
void AddVolumeRoutes(Router& router, Database& db) {
  router.Add("POST", "/v1/volumes", Access::kDeployment,
             [&db](const Call& call) { return createVolume(db, call); });
  router.Add("DELETE", "/v1/volumes", Access::kDeployment,
             [&db](const Call& call) { return destroyVolume(db, call); });
  router.Add("POST", "/v1/volumes/resize", Access::kDeployment,
             [&db](const Call& call) { return resizeVolume(db, call); });
  router.Add("GET", "/v1/volumes/{project}/{name}", Access::kDeployment,
             [&db](const Call& call) { return getVolume(db, call); });
  router.Add("GET", "/v1/accounts/{id}/volumes", Access::kDeployment,
             [&db](const Call& call) { return listAccountVolumes(db, call); });
  router.Add("GET", "/v1/projects/name/{name}/volumes", Access::kDeployment,
             [&db](const Call& call) { return listProjectVolumes(db, call); });
}

} // namespace nubo::platform
