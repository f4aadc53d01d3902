/*
 * Creates, lists and revokes deploy tokens: the first two leave the whole exchange to Fetch and
 * get typed data back, while revoking calls Exchange itself to judge the status on its own.
 */
#include "server/operation.h"

namespace nubo::server {

util::Result<api::CreateDeployTokenData> Server::CreateDeployToken() const {
  return Fetch<api::CreateDeployTokenData>(
      *this, {.method = "POST", .path = "/tokens/deploy", .success = 201, .statusOnly = true});
}

util::Result<std::vector<api::ScopeToken>> Server::GetDeployTokens() const {
  return Fetch<std::vector<api::ScopeToken>>(*this,
                                             {.method = "GET", .path = "/tokens/deploy", .statusOnly = true});
}

util::Status Server::RevokeDeployToken(const std::string& id) const {
  const Call call{.method = "DELETE", .path = "/tokens/deploy/" + detail::Segment(id), .statusOnly = true};
  auto response = Exchange(*this, call);
  if (!response) {
    return response.Err();
  }
  // Has to come before the general status check, where a 404 would end in ReplyError instead of
  // this fixed text.
  if (response->status == 404) {
    return util::Error("token not found");
  }
  if (response->status != call.success) {
    return ReplyError(call, *response);
  }
  return {};
}

} // namespace nubo::server
