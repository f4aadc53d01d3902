#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;

util::Result<api::Project> Server::CreateProject(const std::string& name, const std::string& accountId,
                                                 const std::string& description, bool isDefault) const {
  api::CreateProjectRequest body;
  body.Name = name;
  body.AccountId = accountId;
  body.Description = description;
  body.IsDefault = isDefault;
  auto response = MakeRequestWithPayload(*this, endpoint(*this, "/projects"), "POST", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 201) {
    return errorFromEmptyResponse(*response);
  }
  return detail::dataOf<api::Project>(*response);
}

util::Result<std::vector<api::Project>> Server::ListProjects() const {
  auto response = MakeRequest(*this, endpoint(*this, "/projects"), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return detail::dataOf<std::vector<api::Project>>(*response);
}

// The account is not sent: the platform knows it from the token.
util::Result<api::ApiResponse<api::Project>>
Server::GetDefaultProjectForAccount(const std::string& /*account*/) const {
  auto response = MakeRequest(*this, endpoint(*this, "/projects/default/"), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponseIncorrect(*response);
  }
  return ParseResponse<api::Project>(response->body);
}

// Every status is answered by an envelope the caller inspects.
util::Result<api::ApiResponse<api::EmptyData>>
Server::UpdateProjectCIRAuth(const std::string& account, const std::string& projectName,
                             const std::string& configuration) const {
  api::UpdateContaierImagesRepositoryCredentialsRequest body;
  body.Project = projectName;
  body.Configuration = configuration;
  body.Account = account;
  auto response = MakeRequestWithPayload(*this, endpoint(*this, "/projects/container-images/auth"), "PUT",
                                         body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  return ParseResponse<api::EmptyData>(response->body);
}

} // namespace nubo::server
