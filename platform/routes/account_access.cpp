/*
 * Checks the account a request names, from cheapest to strictest: presence, UUID form, then an
 * exact string match with the caller's account, answering 400 or 403.
 */
#include "routes/account_access.h"

#include "validation.h"

namespace nubo::platform {

std::optional<Reply> AccountProblem(const std::string& named, const Principal& principal, bool required) {
  if (named.empty()) {
    if (required) {
      return MessageReply(400, "account_id is required");
    }
    return std::nullopt;
  }
  if (!IsUuid(named)) {
    return MessageReply(400, "account_id must be a UUID");
  }
  if (named != principal.accountId) {
    return MessageReply(403, "access to this account is not allowed");
  }
  return std::nullopt;
}

} // namespace nubo::platform
