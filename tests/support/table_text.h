#pragma once

// The client's table rendering as tests expect it on standard output.

#include <sstream>
#include <string>

#include "cli/table.h"

namespace nubo::testing {

inline std::string TableText(const cli::Table& rows) {
  std::ostringstream out;
  cli::PrintTabularData(out, rows);
  return out.str();
}

} // namespace nubo::testing
