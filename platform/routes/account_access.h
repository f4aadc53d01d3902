#pragma once

#include <optional>
#include <string>

#include "http/router.h"

namespace nubo::platform {

// An account named by a request (body field or path) must be the caller's own. Empty names the
// caller's account unless `required`. Nullopt when the request may go on, else the refusal.
std::optional<Reply> AccountProblem(const std::string& named, const Principal& principal, bool required);

} // namespace nubo::platform
