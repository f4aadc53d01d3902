/*
 * Gathers the texts of a bug report or a general comment and submits them with a description of
 * the running build. Each text is looked for in order: its flag, then piped input where the caller
 * allows it, then a prompt. Both handlers collect the texts before the spinner starts and return
 * at the first failure, so a request goes out only with a full payload.
 */
#include "cli/commands/feedback.h"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/feedback_records.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/steps.h"
#include "cli/usage.h"
#include "config/build_settings.h"

namespace nubo::cli::commands {
namespace {

// Both kinds of report share this prefix.
constexpr const char* kSubmitting = "Submitting bug report";

// A text given by its flag, checked as the prompt checks an answer; nothing when not given.
util::Result<std::optional<std::string>> givenText(const std::optional<std::string>& given,
                                                   std::string_view flag) {
  // An absent flag is a success holding an empty optional, which callers can tell from a flag
  // given with blank text.
  if (!given) {
    return std::optional<std::string>();
  }
  std::string text = TrimSpace(*given);
  // A flag set to "  " trims to nothing and fails here, instead of falling through to the pipe or
  // the prompt.
  if (text.empty()) {
    return UsageError(fmt::format("{} needs a text", flag));
  }
  return std::optional<std::string>(std::move(text));
}

// Under NUBO_NO_INPUT, the whole of a piped standard input, trimmed as the prompt trims it: a script
// that pipes its report in has answered. Nothing otherwise.
std::optional<std::string> pipedText(IoContext& io) {
  if (!io.settings.noInput || io.terminal.StdinIsTerminal()) {
    return std::nullopt;
  }
  // Reads to the end of input, so a later read would find nothing left. The extra parentheses keep
  // this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(io.in)), std::istreambuf_iterator<char>());
  text = TrimSpace(text);
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

// The given text, else the piped one (when `piped`), else the prompt's answer.
util::Result<std::string> feedbackText(const std::optional<std::string>& given, std::string_view flag,
                                       bool piped, std::string_view label, IoContext& io) {
  auto text = givenText(given, flag);
  if (!text) {
    return text.Err();
  }
  // The outer result is known to be good here, so `*text` is the optional inside it. Blank piped
  // input leaves it empty, and the prompt is next.
  if (!*text && piped) {
    *text = pipedText(io);
  }
  if (*text) {
    return std::move(**text);
  }
  return MultilinePrompt(io, label, true, flag);
}

} // namespace

namespace detail {

std::string ClientDescription() {
  return fmt::format("{}/{} Version:{} Build time:{} Hash:{}", config::kOs, config::kArch, config::kVersion,
                     config::kBuildTime, config::kCommitHash);
}

} // namespace detail

Outcome Feedback::CreateBugReport(const FeedbackOptions& options, IoContext& io) const {
  // One missing text is enough: with --message but no --expected, the introduction is still
  // printed.
  const bool asks = !options.message || !options.expected;
  if (asks && !io.settings.noInput) {
    PrintMessage(io.out, "Please provide the following information.\n");
  }
  auto actual = feedbackText(options.message, "--message", true, "\nTell us, what happened? (required)", io);
  if (!actual) {
    return Reported(io.err, actual.Err());
  }
  // Only the message may come from the pipe, since reading it uses up the whole input.
  auto expected =
      feedbackText(options.expected, "--expected", false, "\nWhat did you expect to happen? (required)", io);
  if (!expected) {
    return Reported(io.err, expected.Err());
  }
  if (asks && !io.settings.noInput) {
    PrintMessage(io.out, "\n");
  }

  // Filled by position: the build, what happened, then what was expected.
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

Outcome Feedback::CreateGeneralFeedback(const FeedbackOptions& options, IoContext& io) const {
  // Already includes the noInput check, so the introduction and the closing blank line appear
  // together or not at all.
  const bool asks = !options.message && !io.settings.noInput;
  if (asks) {
    PrintMessage(io.out, "Please provide the following information.\n");
  }
  auto text =
      feedbackText(options.message, "--message", true,
                   "\nEnter your comments or requests, you can be as detailed as needed (required):", io);
  if (!text) {
    return Reported(io.err, text.Err());
  }
  if (asks) {
    PrintMessage(io.out, "\n");
  }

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
