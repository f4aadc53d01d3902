/*
 * Stores deployed services and turns the stored rows into API records. Ports, environment and
 * schedule are kept as JSON text: they are encoded on writing and decoded on reading, while the
 * other fields map to plain columns. Listing joins the projects table for the project's name,
 * which the services table does not hold. Replica names and statuses are not stored either but
 * computed from the row when a record is built.
 */
#include "store/services.h"

#include <fmt/core.h>

#include "api/json_codec.h"

namespace nubo::platform {
namespace {

// The column order must match the positions in readRow. The text ends in a space because
// ListServices appends its WHERE clause directly.
constexpr const char* kSelect =
    "SELECT s.id, s.account_id, s.project_id, p.name, s.name, s.kind, s.image, s.replicas, s.size, s.ports, "
    "s.environment, s.public_url, s.domain_name, s.schedule, s.created_at FROM services s "
    "JOIN projects p ON p.id = s.project_id ";

// The JSON columns were written by us; a column that no longer decodes reads as empty rather than
// making the whole listing fail.
template <typename T> T decodeColumn(const std::string& text) {
  auto value = api::DecodeJson<T>(text);
  return value ? *value : T{};
}

ServiceRow readRow(const Statement& row) {
  ServiceRow service;
  service.id = row.Text(0);
  service.accountId = row.Text(1);
  service.projectId = row.Text(2);
  service.projectName = row.Text(3);
  service.name = row.Text(4);
  service.kind = row.Text(5);
  service.image = row.Text(6);
  service.replicas = row.Int(7);
  service.size = row.Text(8);
  // Positions 9, 10 and 13 hold JSON; the type given here must be the one UpsertService encoded,
  // or the column reads as empty.
  service.ports = decodeColumn<std::vector<api::PortMapping>>(row.Text(9));
  service.environment = decodeColumn<std::map<std::string, std::string>>(row.Text(10));
  service.publicUrl = row.Text(11);
  service.domainName = row.Text(12);
  service.schedule = decodeColumn<api::Schedule>(row.Text(13));
  service.createdAt = row.Int(14);
  return service;
}

} // namespace

// Built from the name, the first eight characters of the id and a counter from 0: service "web"
// with an id starting "3f2a9c10-" and 2 replicas gives "web-3f2a9c10-0" and "web-3f2a9c10-1". A
// count of zero gives an empty list.
std::vector<std::string> ReplicaNames(const ServiceRow& service) {
  std::vector<std::string> names;
  const std::string suffix = service.id.substr(0, 8);
  for (std::int64_t i = 0; i < service.replicas; ++i) {
    names.push_back(fmt::format("{}-{}-{}", service.name, suffix, i));
  }
  return names;
}

api::Service ToRecord(const ServiceRow& row, bool withReplicas) {
  api::Service service;
  service.AccountId = row.accountId;
  service.CreatedAt = util::Timestamp::FromUnix(row.createdAt);
  service.ExpectedReplicas = row.replicas;
  // Ready and expected counts both come from the stored number; no running state is consulted
  // here.
  service.ReadyReplicas = row.replicas;
  service.IsPublic = !row.publicUrl.empty();
  service.Kind = row.kind;
  service.Name = row.name;
  service.Namespace = row.projectId;
  service.Ports = row.ports;
  service.ProjectId = row.projectId;
  service.ProjectName = row.projectName;
  service.PublicURL = row.publicUrl;
  service.DomainName = row.domainName;
  service.Schedule = row.schedule;
  service.Size = row.size;
  service.Status = {"deployed", ""};
  service.StatusHTTPRoute = {service.IsPublic ? "deployed" : "", ""};
  // An empty Start means the service has no schedule, and its status then stays empty, as the
  // route's does for a service without a public URL.
  service.StatusSchedule = {row.schedule.Start.empty() ? "" : "deployed", ""};
  service.Uid = row.id;
  if (withReplicas) {
    for (const std::string& name : ReplicaNames(row)) {
      service.Replicas.push_back(api::Replica{name, name});
    }
  }
  return service;
}

// OR REPLACE deletes a row that clashes on the id or on project and name, then inserts this one.
// Nothing carries over from the old row, so the caller must fill in every stored field, including
// a fresh id and creation time. projectName is not written.
util::Status UpsertService(Database::Session& session, const ServiceRow& row) {
  auto insert = session.Prepare("INSERT OR REPLACE INTO services (id, account_id, project_id, name, kind, "
                                "image, replicas, size, ports, "
                                "environment, public_url, domain_name, schedule, created_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!insert) {
    return insert.Err();
  }
  insert->Bind(1, row.id)
      .Bind(2, row.accountId)
      .Bind(3, row.projectId)
      .Bind(4, row.name)
      .Bind(5, row.kind)
      .Bind(6, row.image)
      .Bind(7, row.replicas)
      .Bind(8, row.size)
      .Bind(9, api::EncodeJson(row.ports))
      .Bind(10, api::EncodeJson(row.environment))
      .Bind(11, row.publicUrl)
      .Bind(12, row.domainName)
      .Bind(13, api::EncodeJson(row.schedule))
      .Bind(14, row.createdAt);
  return insert->Run();
}

util::Result<bool> DeleteService(Database::Session& session, const std::string& projectId,
                                 const std::string& name) {
  auto remove = session.Prepare("DELETE FROM services WHERE project_id = ?1 AND name = ?2");
  if (!remove) {
    return remove.Err();
  }
  if (util::Status removed = remove->Bind(1, projectId).Bind(2, name).Run(); !removed) {
    return removed.Err();
  }
  // A DELETE that matches nothing still succeeds, so the count of changed rows tells the two cases
  // apart. It has to be read before another statement runs on the session.
  return session.Changes() > 0;
}

util::Result<std::vector<ServiceRow>> ListServices(Database::Session& session, const std::string& accountId,
                                                   const std::string& projectId) {
  // With an empty projectId the test ?2 = '' holds for each row, so one statement serves both
  // cases. The account filter applies either way: another account's project id gives an empty
  // list.
  auto select =
      session.Prepare(std::string(kSelect) + "WHERE s.account_id = ?1 AND (?2 = '' OR s.project_id = ?2) "
                                             "ORDER BY p.name, s.name");
  if (!select) {
    return select.Err();
  }
  select->Bind(1, accountId).Bind(2, projectId);
  return select->Rows([](const Statement& row) { return readRow(row); });
}

} // namespace nubo::platform
