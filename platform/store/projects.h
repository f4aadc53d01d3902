#pragma once

#include <optional>
#include <string>
#include <variant>

#include "api/project_records.h"
#include "http/reply.h"
#include "store/database.h"

namespace nubo::platform {

struct ProjectRow {
  std::string id;
  std::string accountId;
  std::string name;
  std::string description;
  bool isDefault = false;
  std::int64_t createdAt = 0;
};

api::Project ToRecord(const ProjectRow& row);

util::Result<std::optional<ProjectRow>> FindProject(Database::Session& session, const std::string& accountId,
                                                    const std::string& name);
util::Result<std::optional<ProjectRow>> FindDefaultProject(Database::Session& session,
                                                           const std::string& accountId);

// Adds a project. It becomes the default when asked to or when the account has none yet; the previous
// default then stops being one. The caller checks names and uniqueness, inside its transaction.
util::Result<ProjectRow> InsertProject(Database::Session& session, const std::string& accountId,
                                       const std::string& name, const std::string& description,
                                       bool makeDefault);

// The project a request names, or the account's default one when the name is empty; a 404 reply
// when there is no such project.
std::variant<ProjectRow, Reply> ResolveProject(Database::Session& session, const std::string& accountId,
                                               const std::string& name);

} // namespace nubo::platform
