/*
 * Reads back the flag texts the parser stored, keyed by flag name and kept in the order given; the
 * typed readers interpret those texts on demand.
 */
#include "app/command.h"

#include <algorithm>

namespace nubo::app {

// The last value wins: `-p a -p b` reads as "b", and an absent flag as "".
std::string FlagValues::String(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() || it->second.empty() ? std::string() : it->second.back();
}

std::vector<std::string> FlagValues::StringList(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>() : it->second;
}

// Relies on the parser storing exactly "true" or "false"; an absent flag is false.
bool FlagValues::Bool(const std::string& name) const { return String(name) == "true"; }

std::uint64_t FlagValues::Uint(const std::string& name) const {
  const std::string text = String(name);
  // The parser has checked the text already; anything else reads as 0.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    // "12" goes 0, 1, 12; the parser's 19-digit limit keeps this from wrapping.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

void FlagValues::Add(const std::string& name, std::string value) {
  values_[name].push_back(std::move(value));
}

bool Command::HasName(const std::string& word) const {
  return word == name || std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

} // namespace nubo::app
