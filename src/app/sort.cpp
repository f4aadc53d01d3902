/*
 * Puts a command tree into display order by name, level by level, sorting each command's flags and
 * then its subcommands.
 */
#include <algorithm>

#include "app/tree.h"
#include "util/text.h"

namespace nubo::app {
namespace {

// Letters compared case-insensitively first, exactly second.
bool nameLess(const std::string& a, const std::string& b) {
  // Neither side less means equal but for case; the exact comparison then keeps the order
  // independent of the input.
  const bool less = util::LessIgnoreCase(a, b);
  const bool greater = util::LessIgnoreCase(b, a);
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
    // Reorders in place, so pointers to commands or flags taken earlier would now refer to other
    // entries.
    std::stable_sort(command.flags.begin(), command.flags.end(),
                     [](const Flag& a, const Flag& b) { return nameLess(a.name, b.name); });
    Sort(command.subcommands);
  }
}

} // namespace nubo::app
