#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "util/error.h"
#include "util/result.h"

namespace nubo::cli {

// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// How a command ended: the exit status, and the error the entry point prints once as
// "\nCannot perform command: %v\n" when there is one.
class [[nodiscard]] Outcome {
public:
  static Outcome Success() { return Outcome(kExitSuccess, std::nullopt, false); }
  // The handler has reported the failure itself; nothing more is printed.
  static Outcome Failed() { return Outcome(kExitFailure, std::nullopt, false); }
  // A failure whose error the entry point prints.
  static Outcome Failed(util::Error error) { return Outcome(kExitFailure, std::move(error), false); }
  // A usage error already reported (help or the unknown-command text).
  static Outcome UsageError() { return Outcome(kExitUsage, std::nullopt, false); }
  // A usage error whose error the entry point prints.
  static Outcome UsageError(util::Error error) { return Outcome(kExitUsage, std::move(error), false); }
  // Ends the process at once with `status`, printing `message` on standard error when not empty;
  // the new-version notice is skipped.
  static Outcome Exit(int status, std::string message) {
    return Outcome(status, message.empty() ? std::nullopt : std::optional(util::Error(std::move(message))),
                   true);
  }

  int Status() const { return status_; }
  bool IsSuccess() const { return status_ == kExitSuccess && !error_; }
  const std::optional<util::Error>& Error() const { return error_; }
  bool EndsAtOnce() const { return immediate_; }

private:
  Outcome(int status, std::optional<util::Error> error, bool immediate)
      : status_(status), error_(std::move(error)), immediate_(immediate) {}

  int status_;
  std::optional<util::Error> error_;
  bool immediate_;
};

// The contract of every command handler: it prints its own messages and returns how it ended. These
// two helpers end a handler from a util::Status, so that the one rule for exit statuses lives here:
// an interruption ends with 128 + the signal, printing nothing more; a usage error, or a prompt
// refused under NUBO_NO_INPUT, with 2; any other failure with 1.

// For a failure the handler has not printed: "\nCannot perform command: %v\n" on `err`.
Outcome Reported(std::ostream& err, const util::Status& status);

// For a handler that has printed its failures itself. A closed input or a refused prompt is still
// printed here (as by Reported), since the prompts that meet them say nothing.
Outcome Ended(std::ostream& err, const util::Status& status);

} // namespace nubo::cli
