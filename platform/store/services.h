#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/service_records.h"
#include "store/database.h"

namespace nubo::platform {

// A deployed service as stored: what its compose definition and labels asked for.
struct ServiceRow {
  std::string id;
  std::string accountId;
  std::string projectId;
  std::string projectName;
  std::string name;
  std::string kind;
  std::string image;
  std::int64_t replicas = 1;
  std::string size;
  std::vector<api::PortMapping> ports;
  std::map<std::string, std::string> environment;
  std::string publicUrl;
  std::string domainName;
  api::Schedule schedule;
  std::int64_t createdAt = 0;
};

// The names of a service's running replicas, stable for as long as the service is not re-created.
std::vector<std::string> ReplicaNames(const ServiceRow& service);

// The record the API answers; replicas listed only when asked for.
api::Service ToRecord(const ServiceRow& row, bool withReplicas);

// Inserts or replaces the service of the same name in its project; a replaced service gets a new
// id and creation time, as a re-created one would.
util::Status UpsertService(Database::Session& session, const ServiceRow& row);

// Removes the named service; false when there was none.
util::Result<bool> DeleteService(Database::Session& session, const std::string& projectId,
                                 const std::string& name);

// The account's services ordered by project and name, only one project's when `projectId` is set.
util::Result<std::vector<ServiceRow>> ListServices(Database::Session& session, const std::string& accountId,
                                                   const std::string& projectId = "");

} // namespace nubo::platform
