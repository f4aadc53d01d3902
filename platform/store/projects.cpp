/*
 * Reads and writes project rows for one account at a time and turns them into API records. The
 * lookups prepare a SELECT over a shared column list and finish in one helper, so a missing
 * project comes back as an empty optional and a failed query as an error. Inserting builds on the
 * default lookup to keep a single default per account, which takes several statements and so
 * relies on the caller's transaction. ResolveProject sits on top for request handling and turns
 * both failure cases into replies.
 */
#include "store/projects.h"

#include <fmt/core.h>

#include "auth/tokens.h"
#include "security/crypto.h"

namespace nubo::platform {
namespace {

// The order is a contract with readRow, which reads by position: a column added or moved here must
// be added or moved there too.
constexpr const char* kColumns = "id, account_id, name, description, is_default, created_at";

ProjectRow readRow(const Statement& row) {
  return ProjectRow{row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Int(4) != 0, row.Int(5)};
}

// Expects a statement that was prepared successfully and already bound, since it is dereferenced
// without a check. It steps once, so only the first matching row is read.
util::Result<std::optional<ProjectRow>> first(util::Result<Statement>& select) {
  auto row = select->Step();
  if (!row) {
    return row.Err();
  }
  if (!*row) {
    return std::optional<ProjectRow>();
  }
  return std::optional<ProjectRow>(readRow(*select));
}

} // namespace

api::Project ToRecord(const ProjectRow& row) {
  api::Project project;
  project.Account = row.accountId;
  project.CreatedAt = util::Timestamp::FromUnix(row.createdAt);
  project.Description = row.description;
  project.Id = row.id;
  project.Name = row.name;
  // Takes the part of the UUID before its first dash: an id starting "3f2a9c10-" gives
  // "ns-3f2a9c10".
  project.Namespace = "ns-" + row.id.substr(0, 8);
  project.IsDefault = row.isDefault;
  return project;
}

util::Result<std::optional<ProjectRow>> FindProject(Database::Session& session, const std::string& accountId,
                                                    const std::string& name) {
  auto select =
      session.Prepare(fmt::format("SELECT {} FROM projects WHERE account_id = ?1 AND name = ?2", kColumns));
  if (!select) {
    return select.Err();
  }
  select->Bind(1, accountId).Bind(2, name);
  return first(select);
}

util::Result<std::optional<ProjectRow>> FindDefaultProject(Database::Session& session,
                                                           const std::string& accountId) {
  auto select = session.Prepare(
      fmt::format("SELECT {} FROM projects WHERE account_id = ?1 AND is_default = 1", kColumns));
  if (!select) {
    return select.Err();
  }
  select->Bind(1, accountId);
  return first(select);
}

util::Result<ProjectRow> InsertProject(Database::Session& session, const std::string& accountId,
                                       const std::string& name, const std::string& description,
                                       bool makeDefault) {
  auto current = FindDefaultProject(session, accountId);
  if (!current) {
    return current.Err();
  }
  // An account's first project becomes the default even when makeDefault is false, so that lookups
  // with an empty name have something to find.
  const bool isDefault = makeDefault || !current->has_value();
  // The old default is cleared before the new row goes in; if the insert then fails, only the
  // caller's rollback brings the old one back.
  if (isDefault && current->has_value()) {
    auto clear =
        session.Prepare("UPDATE projects SET is_default = 0 WHERE account_id = ?1 AND is_default = 1");
    if (!clear) {
      return clear.Err();
    }
    if (util::Status cleared = clear->Bind(1, accountId).Run(); !cleared) {
      return cleared.Err();
    }
  }
  auto id = NewUuid();
  if (!id) {
    return id.Err();
  }
  ProjectRow row{*id, accountId, name, description, isDefault, NowUnix()};
  auto insert = session.Prepare("INSERT INTO projects (id, account_id, name, description, is_default, "
                                "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!insert) {
    return insert.Err();
  }
  insert->Bind(1, row.id)
      .Bind(2, row.accountId)
      .Bind(3, row.name)
      .Bind(4, row.description)
      .Bind(5, std::int64_t{row.isDefault ? 1 : 0})
      .Bind(6, row.createdAt);
  if (util::Status inserted = insert->Run(); !inserted) {
    return inserted.Err();
  }
  return row;
}

std::variant<ProjectRow, Reply> ResolveProject(Database::Session& session, const std::string& accountId,
                                               const std::string& name) {
  auto found = name.empty() ? FindDefaultProject(session, accountId) : FindProject(session, accountId, name);
  if (!found) {
    return InternalError(found.Err());
  }
  if (!found->has_value()) {
    return MessageReply(404, name.empty() ? std::string("no default project")
                                          : fmt::format("project {} not found", name));
  }
  // The first dereference opens the Result, the second the optional; both were checked above.
  return std::move(**found);
}

} // namespace nubo::platform
