#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;
using detail::queryValue;
using detail::segment;

namespace {

using ServiceMap = std::map<std::string, api::Service>;

// Apply and destroy share everything but the verb and one message.
util::Result<ServiceMap> reconcile(const Server& server, const std::string& method,
                                   const std::string& projectName, const std::string& account,
                                   const std::string& yamlConfiguration, bool replaceDecodingError) {
  api::ApplyConfigurationRequest body;
  body.Project = projectName;
  body.Configuration = yamlConfiguration;
  body.Account = account;
  auto response =
      MakeRequestWithPayload(server, endpoint(server, "/deployments"), method, body, bearer(server));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    auto envelope = ParseResponse<api::EmptyData>(response->body);
    if (!envelope) {
      return util::Error("received an incorrect server reponse");
    }
    return util::Error(envelope->Message);
  }
  auto services = detail::dataOf<ServiceMap>(*response);
  if (!services && replaceDecodingError) {
    return util::Error("received incorrect server response");
  }
  return services;
}

util::Result<std::vector<api::Service>> listServices(const Server& server, const std::string& path,
                                                     bool showReplicas) {
  const std::string query = std::string("?showReplicas=") + (showReplicas ? "true" : "false");
  auto response = MakeRequest(server, endpoint(server, path + query), "GET", bearer(server));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return detail::dataOf<std::vector<api::Service>>(*response);
}

} // namespace

util::Result<ServiceMap> Server::Apply(const std::string& projectName, const std::string& account,
                                       const std::string& yamlConfiguration) const {
  return reconcile(*this, "POST", projectName, account, yamlConfiguration, true);
}

util::Result<ServiceMap> Server::Destroy(const std::string& projectName, const std::string& acc,
                                         const std::string& yamlConfiguration) const {
  return reconcile(*this, "DELETE", projectName, acc, yamlConfiguration, false);
}

util::Result<std::vector<api::Service>> Server::ListDeploymentsForAccount(const std::string& accountId,
                                                                          bool showReplicas) const {
  return listServices(*this, "/accounts/" + segment(accountId) + "/deployments", showReplicas);
}

util::Result<std::vector<api::Service>> Server::ListDeploymentsForProjectByName(const std::string& project,
                                                                                bool showReplicas) const {
  return listServices(*this, "/projects/name/" + segment(project) + "/deployments", showReplicas);
}

util::Result<api::ApiResponse<std::vector<api::ReplicaStatus>>>
Server::PsDeployments(const std::string& project) const {
  std::string path = "/deployments/ps";
  if (!project.empty()) {
    path += "?project=" + queryValue(project);
  }
  auto response = MakeRequest(*this, endpoint(*this, path), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<std::vector<api::ReplicaStatus>>(response->body);
}

util::Result<api::ApiResponse<std::vector<api::ServiceLog>>>
Server::GetDeploymentLogs(const std::string& project, const std::string& service, const std::string& start,
                          const std::string& end, const std::string& replica, std::uint64_t limit) const {
  std::string path = fmt::format("/projects/name/{}/logs?limit={}&start={}&end={}", segment(project), limit,
                                 queryValue(start), queryValue(end));
  if (!service.empty()) {
    path += "&service=" + queryValue(service);
  }
  if (!replica.empty()) {
    path += "&replica=" + queryValue(replica);
  }
  auto response = MakeRequest(*this, endpoint(*this, path), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponseIncorrect(*response);
  }
  return ParseResponse<std::vector<api::ServiceLog>>(response->body);
}

} // namespace nubo::server
