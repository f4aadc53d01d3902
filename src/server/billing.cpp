/*
 * Reads an account's balance and redeems promo codes, with the account id escaped as one path
 * segment.
 */
#include "server/operation.h"

namespace nubo::server {

using detail::Segment;

// The query is added only when details are wanted: "/accounts/a1/balance?showDetails=true",
// otherwise the path ends at "balance".
util::Result<api::BalanceSummary> Server::GetAccountBalance(const std::string& accountId,
                                                            bool showDetails) const {
  return Fetch<api::BalanceSummary>(*this, {.method = "GET",
                                            .path = "/accounts/" + Segment(accountId) + "/balance" +
                                                    (showDetails ? "?showDetails=true" : "")});
}

// The code travels in the body, the account in the path.
util::Status Server::RedeemPromoCode(const std::string& accountID, const std::string& code) const {
  api::RedeemPromoCodePayload body;
  body.Code = code;
  return Perform(
      *this,
      {.method = "POST", .path = "/accounts/" + Segment(accountID) + "/promo-code", .body = JsonBody(body)});
}

} // namespace nubo::server
