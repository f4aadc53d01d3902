#pragma once

// Steps that many command handlers share, written once so that a change to how they look is made in
// one place.

#include <string>
#include <string_view>
#include <utility>

#include "cli/io.h"
#include "cli/messages.h"
#include "cli/spinner.h"
#include "server/server.h"
#include "util/result.h"

namespace nubo::cli {

// What a step prints on standard error when it fails: `before`, the error's message, `after`.
struct FailureText {
  std::string before;
  std::string after = "\n";
};

// Runs `work` (returning a util::Result or util::Status) under a spinner labelled `prefix`, which
// ends as failed or successful as the work did. Prints nothing more: the caller tells a failure.
template <typename Work> auto SpinnerStep(IoContext& io, std::string prefix, Work&& work) {
  Spinner spinner(io, std::move(prefix));
  spinner.Show();
  auto result = std::forward<Work>(work)();
  spinner.Stop(static_cast<bool>(result));
  return result;
}

// As above; on failure `failure` is printed once the spinner has ended.
template <typename Work>
auto SpinnerStep(IoContext& io, std::string prefix, const FailureText& failure, Work&& work) {
  auto result = SpinnerStep(io, std::move(prefix), std::forward<Work>(work));
  if (!result) {
    PrintError(io.err, "{}{}{}", failure.before, result.Err().Message(), failure.after);
  }
  return result;
}

// The project a command works on when --project may be left out.
struct ProjectChoice {
  std::string project; // the flag's value
  bool given = false;  // whether the flag was on the command line (even empty)
};

// How the default project is announced and how failing to find it is told.
enum class DefaultProjectStyle {
  // "No project name has been specified, ..." then a blank line; a failure prints "Cannot retrieve
  // default project" and gives the server's error.
  kAnnounce,
  // As kAnnounce with one more blank line after the announcement; a failure prints nothing and gives
  // "cannot retrieve default project", for the handler to report.
  kAnnounceParagraph,
  // No announcement; a failure prints nothing and gives "cannot retrieve default project".
  kSilent,
};

// The project flag when given, else the account's default project. The announcement goes to standard
// error under --json.
util::Result<std::string> ProjectOrDefault(const server::Server& server, const std::string& account,
                                           const ProjectChoice& choice, DefaultProjectStyle style,
                                           IoContext& io);

// Before a destruction: unless `force`, asks "Are you sure you want to continue [yes/no]?" and fails
// with "operation cancelled", printing `cancelled`, on anything but "yes" (no answer at all
// included); then a blank line. Every command that calls it has --force and --yes, which set `force`;
// under NUBO_NO_INPUT an unforced call fails naming --yes.
util::Status ConfirmDestruction(IoContext& io, bool force, std::string_view cancelled);

} // namespace nubo::cli
