#include <algorithm>
#include <cctype>

#include "app/tree.h"

namespace nubo::app {
namespace {

// Letters compared case-insensitively first, exactly second.
bool nameLess(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return std::tolower(c); };
  bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
    return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
  });
  bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [&](char x, char y) {
    return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
  });
  if (less || greater) {
    return less;
  }
  return a < b;
}

} // namespace

void Sort(std::vector<Command>& commands) {
  std::stable_sort(commands.begin(), commands.end(),
                   [](const Command& a, const Command& b) { return nameLess(a.name, b.name); });
  for (Command& command : commands) {
    std::stable_sort(command.flags.begin(), command.flags.end(),
                     [](const Flag& a, const Flag& b) { return nameLess(a.name, b.name); });
    Sort(command.subcommands);
  }
}

} // namespace nubo::app
