#include "cli/commands/feedback.h"

#include <string>

#include <fmt/format.h>

#include "api/feedback_records.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/steps.h"
#include "config/build_settings.h"

namespace nubo::cli::commands {
namespace {

// Both kinds of report share this prefix.
constexpr const char* kSubmitting = "Submitting bug report";

} // namespace

namespace detail {

std::string ClientDescription() {
  return fmt::format("{}/{} Version:{} Build time:{} Hash:{}", config::kOs, config::kArch, config::kVersion,
                     config::kBuildTime, config::kCommitHash);
}

} // namespace detail

Outcome Feedback::CreateBugReport(IoContext& io) const {
  PrintMessage(io.out, "Please provide the following information.\n");
  auto actual = MultilinePrompt(io, "\nTell us, what happened? (required)", true);
  if (!actual) {
    return Ended(io.err, actual.Err());
  }
  auto expected = MultilinePrompt(io, "\nWhat did you expect to happen? (required)", true);
  if (!expected) {
    return Ended(io.err, expected.Err());
  }
  PrintMessage(io.out, "\n");

  api::CreateBugReportPayload payload{detail::ClientDescription(), *actual, *expected};
  util::Status sent = SpinnerStep(io, kSubmitting, {"Cannot save your bug report: ", ""},
                                  [&] { return s.CreateBugReport(payload); });
  if (!sent) {
    return Ended(io.err, sent);
  }
  PrintMessage(io.out,
               "\nThank you for submitting your bug report! We will take a look at it and follow-up as soon "
               "as possible.\n");
  return Outcome::Success();
}

Outcome Feedback::CreateGeneralFeedback(IoContext& io) const {
  PrintMessage(io.out, "Please provide the following information.\n");
  auto text = MultilinePrompt(
      io, "\nEnter your comments or requests, you can be as detailed as needed (required):", true);
  if (!text) {
    return Ended(io.err, text.Err());
  }
  PrintMessage(io.out, "\n");

  api::CreateGeneralFeedbackPayload payload{detail::ClientDescription(), *text};
  util::Status sent = SpinnerStep(io, kSubmitting, {"Cannot save your feedback: ", ""},
                                  [&] { return s.CreateGeneralFeedback(payload); });
  if (!sent) {
    return Ended(io.err, sent);
  }
  PrintMessage(io.out,
               "\nThank you for submitting your feedback! We will take a look at it and follow-up as soon "
               "as possible.\n");
  return Outcome::Success();
}

} // namespace nubo::cli::commands
