#pragma once

#include <string>
#include <utility>

#include "util/error.h"

namespace nubo::cli {

// The cause of every error that a wrong command line makes (missing or extra arguments, flags that
// exclude each other): such a run ends with the usage status, not the failure one. Compared by
// identity.
inline const util::Error& WrongUsage() {
  static const util::Error kError("wrong usage");
  return kError;
}

// An error with `message` caused by WrongUsage().
inline util::Error UsageError(std::string message) { return util::Error(std::move(message), WrongUsage()); }

} // namespace nubo::cli
