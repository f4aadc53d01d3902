#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;
using detail::segment;

util::Result<api::ApiResponse<api::BalanceSummary>> Server::GetAccountBalance(const std::string& accountId,
                                                                              bool showDetails) const {
  std::string path = "/accounts/" + segment(accountId) + "/balance";
  if (showDetails) {
    path += "?showDetails=true";
  }
  auto response = MakeRequest(*this, endpoint(*this, path), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<api::BalanceSummary>(response->body);
}

util::Status Server::RedeemPromoCode(const std::string& accountID, const std::string& code) const {
  api::RedeemPromoCodePayload body;
  body.Code = code;
  auto response = MakeRequestWithPayload(
      *this, endpoint(*this, "/accounts/" + segment(accountID) + "/promo-code"), "POST", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return {};
}

} // namespace nubo::server
