/*
 * Applies and destroys project configurations, and reads deployments, replica states and logs. The
 * two changing operations run through reconcile, the two service listings through listServices,
 * and the reads end in Fetch. Names placed in a path are escaped with Segment, values in a query
 * with QueryValue.
 */
#include "server/operation.h"

#include <fmt/core.h>

namespace nubo::server {

using detail::QueryValue;
using detail::Segment;

namespace {

using ServiceMap = std::map<std::string, api::Service>;

// Apply and destroy share everything but the verb and one message. Their error replies have a text
// of their own for an unreadable body.
util::Result<ServiceMap> reconcile(const Server& server, const std::string& method,
                                   const std::string& projectName, const std::string& account,
                                   const std::string& yamlConfiguration, bool replaceDecodingError) {
  api::ApplyConfigurationRequest body;
  body.Project = projectName;
  body.Configuration = yamlConfiguration;
  body.Account = account;
  auto response = Exchange(server, Call{method, "/deployments", JsonBody(body)});
  if (!response) {
    return response.Err();
  }
  // A refused request still carries an envelope, parsed here just for its message. EmptyData is
  // used because the data of an error reply is not needed.
  if (response->status != 200) {
    auto envelope = ParseResponse<api::EmptyData>(response->body);
    return envelope ? util::Error(envelope->Message) : util::Error("received an incorrect server reponse");
  }
  auto services = ParseResponse<ServiceMap>(response->body);
  if (!services) {
    // Reached only with status 200 and a body that does not parse: Apply gets the fixed text,
    // Destroy the parser's own error.
    return replaceDecodingError ? util::Error("received incorrect server response") : services.Err();
  }
  return std::move(services->Data);
}

// The flag is written out in both cases, so the query is "?showReplicas=false" and not left off.
util::Result<std::vector<api::Service>> listServices(const Server& server, const std::string& path,
                                                     bool showReplicas) {
  const std::string query = std::string("?showReplicas=") + (showReplicas ? "true" : "false");
  return Fetch<std::vector<api::Service>>(server, Call{"GET", path + query});
}

} // namespace

// Returns the services of the reply keyed by the names the platform gave them.
util::Result<ServiceMap> Server::Apply(const std::string& projectName, const std::string& account,
                                       const std::string& yamlConfiguration) const {
  return reconcile(*this, "POST", projectName, account, yamlConfiguration, true);
}

// Sends the configuration in the body of a DELETE, so the platform is told what to remove in the
// same form as for Apply.
util::Result<ServiceMap> Server::Destroy(const std::string& projectName, const std::string& acc,
                                         const std::string& yamlConfiguration) const {
  return reconcile(*this, "DELETE", projectName, acc, yamlConfiguration, false);
}

util::Result<std::vector<api::Service>> Server::ListDeploymentsForAccount(const std::string& accountId,
                                                                          bool showReplicas) const {
  return listServices(*this, "/accounts/" + Segment(accountId) + "/deployments", showReplicas);
}

util::Result<std::vector<api::Service>> Server::ListDeploymentsForProjectByName(const std::string& project,
                                                                                bool showReplicas) const {
  return listServices(*this, "/projects/name/" + Segment(project) + "/deployments", showReplicas);
}

// An empty project leaves the filter out and asks for "/deployments/ps"; "shop" asks for
// "/deployments/ps?project=shop".
util::Result<std::vector<api::ReplicaStatus>> Server::PsDeployments(const std::string& project) const {
  std::string path = "/deployments/ps";
  if (!project.empty()) {
    path += "?project=" + QueryValue(project);
  }
  return Fetch<std::vector<api::ReplicaStatus>>(*this, Call{"GET", path});
}

// Limit, start and end are sent even when the texts are empty, while service and replica are added
// only when given. Project "shop" with limit 50, service "web" and empty times gives
// "/projects/name/shop/logs?limit=50&start=&end=&service=web".
util::Result<std::vector<api::ServiceLog>>
Server::GetDeploymentLogs(const std::string& project, const std::string& service, const std::string& start,
                          const std::string& end, const std::string& replica, std::uint64_t limit) const {
  std::string path = fmt::format("/projects/name/{}/logs?limit={}&start={}&end={}", Segment(project), limit,
                                 QueryValue(start), QueryValue(end));
  if (!service.empty()) {
    path += "&service=" + QueryValue(service);
  }
  if (!replica.empty()) {
    path += "&replica=" + QueryValue(replica);
  }
  return Fetch<std::vector<api::ServiceLog>>(
      *this, Call{.method = "GET", .path = path, .incorrectWhenUnreadable = true});
}

} // namespace nubo::server
