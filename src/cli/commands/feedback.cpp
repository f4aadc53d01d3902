#include "cli/commands/feedback.h"

#include <string>

#include <fmt/format.h>

#include "api/feedback_records.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
#include "config/build_settings.h"

namespace nubo::cli::commands {
namespace {

// Both kinds of report share this prefix.
constexpr const char* kSubmitting = "Submitting bug report";

} // namespace

namespace detail {

std::string clientDescription() {
  return fmt::format("{}/{} Version:{} Build time:{} Hash:{}", config::OS, config::Arch, config::Version,
                     config::BuildTime, config::CommitHash);
}

} // namespace detail

util::Status Feedback::CreateBugReport(IoContext& io) const {
  PrintMessage(io.out, "Please provide the following information.\n");
  auto actual = MultilinePrompt(io, "\nTell us, what happened? (required)", true);
  if (!actual) {
    return actual.Err();
  }
  auto expected = MultilinePrompt(io, "\nWhat did you expect to happen? (required)", true);
  if (!expected) {
    return expected.Err();
  }
  PrintMessage(io.out, "\n");

  Spinner spinner(io.out, kSubmitting);
  spinner.Show();
  api::CreateBugReportPayload payload{detail::clientDescription(), *actual, *expected};
  if (auto sent = s.CreateBugReport(payload); !sent) {
    spinner.Failure();
    PrintError(io.err, "Cannot save your bug report: {}", sent.Err().Message());
    return sent;
  }
  spinner.Success();
  PrintMessage(io.out,
               "\nThank you for submitting your bug report! We will take a look at it and follow-up as soon "
               "as possible.\n");
  return {};
}

util::Status Feedback::CreateGeneralFeedback(IoContext& io) const {
  PrintMessage(io.out, "Please provide the following information.\n");
  auto text = MultilinePrompt(
      io, "\nEnter your comments or requests, you can be as detailed as needed (required):", true);
  if (!text) {
    return text.Err();
  }
  PrintMessage(io.out, "\n");

  Spinner spinner(io.out, kSubmitting);
  spinner.Show();
  api::CreateGeneralFeedbackPayload payload{detail::clientDescription(), *text};
  if (auto sent = s.CreateGeneralFeedback(payload); !sent) {
    spinner.Failure();
    PrintError(io.err, "Cannot save your feedback: {}", sent.Err().Message());
    return sent;
  }
  spinner.Success();
  PrintMessage(io.out,
               "\nThank you for submitting your feedback! We will take a look at it and follow-up as soon "
               "as possible.\n");
  return {};
}

} // namespace nubo::cli::commands
