#pragma once

#include <istream>
#include <ostream>

#include "cli/terminal.h"

namespace nubo::cli {

// The streams and terminal a command handler may use; nothing else is written to.
struct IoContext {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  Terminal& terminal;
};

} // namespace nubo::cli
