#include "support/spinner_output.h"

#include <algorithm>
#include <regex>

namespace nubo::testing {

std::string Settled(const std::string& out) {
  static const std::regex frame(R"(\r[^\r\n]*\.\.\. [-\\|/])");
  std::string text = std::regex_replace(out, frame, "");
  std::erase(text, '\r');
  return text;
}

} // namespace nubo::testing
