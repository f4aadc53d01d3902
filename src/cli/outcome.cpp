#include "cli/outcome.h"

#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/usage.h"

namespace nubo::cli {
namespace {

// The conventional status of a program ended by a signal.
constexpr int kExitSignalBase = 128;

} // namespace

Outcome Reported(std::ostream& err, const util::Status& status) {
  if (status) {
    return Outcome::Success();
  }
  if (const int signal = InterruptionSignal(status.Err()); signal != 0) {
    return Outcome::Exit(kExitSignalBase + signal, "");
  }
  PrintError(err, "\nCannot perform command: {}\n", status.Err().Message());
  // A refused prompt is the command line's fault: a flag was missing.
  const bool usage = status.Err().Is(WrongUsage()) || status.Err().Is(AnswerNeededError());
  return usage ? Outcome::UsageError() : Outcome::Failed();
}

Outcome Ended(std::ostream& err, const util::Status& status) {
  if (!status && (status.Err().Is(NoInputError()) || status.Err().Is(AnswerNeededError()))) {
    return Reported(err, status);
  }
  if (status) {
    return Outcome::Success();
  }
  if (const int signal = InterruptionSignal(status.Err()); signal != 0) {
    return Outcome::Exit(kExitSignalBase + signal, "");
  }
  return status.Err().Is(WrongUsage()) ? Outcome::UsageError() : Outcome::Failed();
}

} // namespace nubo::cli
