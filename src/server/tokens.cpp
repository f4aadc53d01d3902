#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;

util::Result<api::ApiResponse<api::CreateDeployTokenData>> Server::CreateDeployToken() const {
  auto response = MakeRequest(*this, endpoint(*this, "/tokens/deploy"), "POST", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 201) {
    return statusError(response->status);
  }
  return ParseResponse<api::CreateDeployTokenData>(response->body);
}

util::Result<api::ApiResponse<std::vector<api::ScopeToken>>> Server::GetDeployTokens() const {
  auto response = MakeRequest(*this, endpoint(*this, "/tokens/deploy"), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return statusError(response->status);
  }
  return ParseResponse<std::vector<api::ScopeToken>>(response->body);
}

util::Status Server::RevokeDeployToken(const std::string& id) const {
  auto response =
      MakeRequest(*this, endpoint(*this, "/tokens/deploy/" + detail::segment(id)), "DELETE", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status == 404) {
    return util::Error("token not found");
  }
  if (response->status != 200) {
    return statusError(response->status);
  }
  return {};
}

} // namespace nubo::server
