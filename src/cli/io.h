#pragma once

#include <istream>
#include <ostream>

#include "cli/terminal.h"

namespace nubo::cli {

// How spinners show progress: animated frames, only their final line, or nothing.
enum class Progress { kAnimated, kPlain, kQuiet };

// How output is shaped for the one who reads it: a person at a terminal, a script or a CI log. The
// defaults give the output as it always was; each setting comes from a flag or the environment.
struct OutputSettings {
  bool json = false; // --json: standard output holds only the JSON document
  bool color = true; // false under NO_COLOR: no bold or other attributes
  Progress progress = Progress::kAnimated;
  bool noInput = false; // NUBO_NO_INPUT: a prompt fails at once instead of waiting

  // What spinners do: nothing at all when standard output is a JSON document.
  Progress SpinnerProgress() const { return json ? Progress::kQuiet : progress; }
  // Whether text attributes (bold) may be written.
  bool Attributes() const { return color && !json; }
};

// The streams and terminal a command handler may use; nothing else is written to.
struct IoContext {
  IoContext(std::istream& input, std::ostream& output, std::ostream& errors, Terminal& term,
            OutputSettings shape = {})
      : in(input), out(output), err(errors), terminal(term), settings(shape) {}

  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  Terminal& terminal;
  OutputSettings settings;
};

} // namespace nubo::cli
