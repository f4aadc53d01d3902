/*
 * Strips redrawn frames such as "\rPREFIX... |" from captured spinner output, then deletes
 * leftover carriage returns.
 */
#include "support/spinner_output.h"

#include <algorithm>
#include <regex>

namespace nubo::testing {

std::string Settled(const std::string& out) {
  static const std::regex kFrame(R"(\r[^\r\n]*\.\.\. [-\\|/])");
  std::string text = std::regex_replace(out, kFrame, "");
  std::erase(text, '\r');
  return text;
}

} // namespace nubo::testing
