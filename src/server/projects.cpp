/*
 * Creates, lists and looks up projects, and sets a project's registry credentials. The first three
 * go through Fetch, where an unexpected status is an error. The credentials update uses Exchange
 * instead, because a refusal there is an answer for the caller and not a failure.
 */
#include "server/operation.h"

namespace nubo::server {

util::Result<api::Project> Server::CreateProject(const std::string& name, const std::string& accountId,
                                                 const std::string& description, bool isDefault) const {
  api::CreateProjectRequest body;
  body.Name = name;
  body.AccountId = accountId;
  body.Description = description;
  body.IsDefault = isDefault;
  // Success must be set to 201 here: with the default of 200, a created project would be reported
  // as an error.
  return Fetch<api::Project>(*this,
                             {.method = "POST", .path = "/projects", .body = JsonBody(body), .success = 201});
}

util::Result<std::vector<api::Project>> Server::ListProjects() const {
  return Fetch<std::vector<api::Project>>(*this, {.method = "GET", .path = "/projects"});
}

// The account is not sent: the platform knows it from the token.
util::Result<api::Project> Server::GetDefaultProjectForAccount(const std::string& /*account*/) const {
  return Fetch<api::Project>(
      *this, {.method = "GET", .path = "/projects/default/", .incorrectWhenUnreadable = true});
}

util::Result<CredentialsAnswer> Server::UpdateProjectCIRAuth(const std::string& account,
                                                             const std::string& projectName,
                                                             const std::string& configuration) const {
  api::UpdateContainerImagesRepositoryCredentialsRequest body;
  body.Project = projectName;
  body.Configuration = configuration;
  body.Account = account;
  auto response =
      Exchange(*this, {.method = "PUT", .path = "/projects/container-images/auth", .body = JsonBody(body)});
  if (!response) {
    return response.Err();
  }
  // Every status is answered by an envelope, whose own fields say how it went.
  auto envelope = ParseResponse<api::EmptyData>(response->body);
  // An error from here means that no verdict could be read; a refusal comes back as a value
  // further down.
  if (!envelope) {
    return envelope.Err();
  }
  if (envelope->Success) {
    return CredentialsAnswer{CredentialsVerdict::kAccepted, {}};
  }
  // The status compared is the envelope's own field, not that of the HTTP response: 404 there
  // gives kUnknownProject, 400 gives kRefused.
  return CredentialsAnswer{envelope->HttpStatus == 404 ? CredentialsVerdict::kUnknownProject
                                                       : CredentialsVerdict::kRefused,
                           std::move(envelope->Message)};
}

} // namespace nubo::server
