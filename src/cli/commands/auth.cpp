#include "cli/commands/auth.h"

#include <algorithm>

#include <re2/re2.h>

#include "api/auth_records.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
#include "cli/steps.h"
#include "cli/usage.h"
#include "config/build_settings.h"
#include "server/request.h"

namespace nubo::cli::commands {
namespace {

constexpr std::string_view kPasswordUpdated =
    "\nPassword updated successfully. The effects will be noticed on your next login.\n";
constexpr std::string_view kFreePlan = "You're currently under a *free plan*\n This includes:\n\n"
                                       "  \u2022 1 nano container\n"
                                       "  \u2022 1 mini container\n"
                                       "  \u2022 1 volume  (max size: 5 GB)\n"
                                       "  \u2022 1 bucket  (max size: 5 GB)\n\n";

util::Error credentialsStorageError(std::ostream& err, const util::Error& cause) {
  PrintError(err, "Cannot save authentication token to configuration file: {}\n", cause.Message());
  return util::Error("unsuccessful credentials storage");
}

// The onboarding and the password change the platform may ask for have no flags: they happen once,
// at a terminal.
constexpr std::string_view kAtATerminal = "'nubo auth login' at a terminal";
constexpr std::string_view kUpdateAtATerminal = "'nubo auth update-password' at a terminal";

// The --email flag when given, checked as the prompt checks an answer, else asked for.
util::Result<std::string> email(const CredentialsOptions& options, IoContext& io) {
  if (!options.email.empty()) {
    if (!re2::RE2::PartialMatch(options.email, EmailValidation())) {
      PrintError(io.err, "Please provide a valid email address.\n");
      return util::Error("please provide a valid email address");
    }
    return options.email;
  }
  if (io.settings.noInput) {
    return AnswerNeeded("--email"); // before the introduction, which would lead nowhere
  }
  PrintMessage(io.out, "Please provide the following information.\n");
  return StringPromptWithValidation(io, "Email Address", "email address", EmailValidation(), "--email");
}

// With --password-stdin the first line of standard input, without its line break (and a "\r" before
// it); else asked for.
util::Result<std::string> loginPassword(const CredentialsOptions& options, IoContext& io) {
  if (!options.passwordStdin) {
    auto password = SensitivePrompt(io, "Password", "--password-stdin");
    if (password) {
      PrintMessage(io.out, "\n");
    }
    return password;
  }
  std::string line;
  std::getline(io.in, line);
  if (line.ends_with('\r')) {
    line.pop_back();
  }
  if (line.empty()) {
    PrintError(io.err, "No password on standard input (--password-stdin).\n");
    return util::Error("no password on standard input");
  }
  return line;
}

enum class OnboardingEnd { kCompleted, kTermsRefused, kFailed };

struct Onboarding {
  OnboardingEnd end;
  std::string password; // the one the platform now holds, once completed
};

// The first-login dialogue; an error only when a prompt could not be answered.
util::Result<Onboarding> completeOnboarding(IoContext& io, const server::Server& s, Spinner& spinner,
                                            const api::LoginData& login) {
  spinner.Reset("Onboarding");
  PrintMessage(io.out, "\nYour onboarding process is pending. Please provide the following information.\n");
  if (login.BillingPlan == "free") {
    PrintMessage(
        io.out,
        "\nBefore being able to use nubo cloud, please review the terms and conditions that apply at {}",
        config::kTermsUrl);
    auto agreed =
        StringPrompt(io, "\nDo you agree with the terms and conditions? [yes/no]", true, kAtATerminal);
    if (!agreed) {
      return agreed.Err();
    }
    if (*agreed != "yes") {
      PrintMessage(
          io.out,
          "\nCannot process your onboarding without accepting the terms and conditions. If you want to "
          "address any questions or concerns, please send a message to {}\n",
          config::kContactEmail);
      return Onboarding{OnboardingEnd::kTermsRefused, {}};
    }
  }

  PrintMessage(io.out, "\nUpdate your temporary password.\n");
  auto password = PromptPassword(io, "New password", kAtATerminal);
  if (!password) {
    return password.Err();
  }
  PrintMessage(io.out, "\nIn order to be able to use nubo cloud, you need to create a first project.\n");
  auto project = PromptProjectName(io, kAtATerminal);
  if (!project) {
    return project.Err();
  }
  auto description = StringPrompt(io, "Project description (optional)", false, kAtATerminal);
  if (!description) {
    return description.Err();
  }

  spinner.Show();
  api::CompleteOnboardingPayload payload;
  payload.Password = *password;
  payload.ProjectName = *project;
  payload.ProjectDescription = *description;
  util::Result<std::string> message = s.CompleteUserOnboarding(payload);
  if (message && *message == "ok") {
    spinner.Success();
    PrintMessage(io.out, "\nYour onboarding process is complete.");
    return Onboarding{OnboardingEnd::kCompleted, *password};
  }
  spinner.Failure();
  PrintError(
      io.err,
      "\nCannot complete onboarding: {}.\nYou might still able to access the functionality. If problems "
      "persist please contact the nubo team.\n",
      message ? *message : message.Err().Message());
  return Onboarding{OnboardingEnd::kFailed, {}};
}

util::Status changePassword(IoContext& io, const server::Server& s, const std::string& current,
                            const std::string& replacement) {
  util::Status updated =
      SpinnerStep(io, "Updating password", [&] { return s.UpdatePassword(current, replacement); });
  if (!updated) {
    return updated;
  }
  PrintMessage(io.out, kPasswordUpdated);
  return {};
}

// Login's steps; its failures are printed on the way, but for a closed input, a refused prompt and
// the flags' own failures.
util::Status logIn(config::AppConfig& c, server::Server& s, const CredentialsOptions& options,
                   IoContext& io) {
  // Standard input holds the password, so the address cannot be read from it as well.
  if (options.passwordStdin && options.email.empty()) {
    PrintError(io.err, "--password-stdin needs --email.\n");
    return UsageError("--password-stdin needs --email");
  }
  auto address = email(options, io);
  if (!address) {
    if (!options.email.empty() || address.Err().Is(AnswerNeededError())) {
      return address.Err();
    }
    // An invalid address ends login quietly; at a closed input no password could follow either, so a
    // script is told why it stopped.
    return InputClosed(io) ? InputClosedError("--email") : address.Err();
  }
  auto password = loginPassword(options, io);
  if (!password) {
    return password.Err();
  }

  Spinner spinner(io, "Logging in");
  spinner.Show();
  util::Result<api::LoginData> login = s.Login(*address, *password, std::string(kTokenExpiresIn));
  if (!login) {
    spinner.Failure();
    PrintError(io.err, "Unsuccessful login: {}\n", login.Err().Message());
    return login.Err();
  }
  c.AuthToken = login->Token;
  c.Account = login->Account.value_or("");
  if (util::Status written = c.WriteToFile(io.err); !written) {
    spinner.Failure();
    return credentialsStorageError(io.err, written.Err());
  }
  spinner.Success();
  // The calls below act for the user who just logged in.
  s.UpdateToken(login->Token);

  // A refused or failed onboarding keeps the login but makes the command fail, so that a script
  // sees it; the texts shown stay the same.
  std::optional<util::Error> onboardingFailure;
  // A completed onboarding replaces the password typed above: the change below must prove the new one.
  std::string currentPassword = *password;
  if (login->MustCompleteOnboarding) {
    util::Result<Onboarding> onboarded = completeOnboarding(io, s, spinner, *login);
    if (!onboarded) {
      return onboarded.Err();
    }
    if (onboarded->end == OnboardingEnd::kCompleted) {
      currentPassword = onboarded->password;
    } else {
      onboardingFailure = util::Error("onboarding not completed");
    }
    if (onboarded->end == OnboardingEnd::kTermsRefused) {
      return *onboardingFailure; // the login ends here, its token kept
    }
  }

  if (login->MustChangePasswordAfterLogin) {
    PrintMessage(io.out, "\nPlease update your password.\n");
    auto replacement = PromptPassword(io, "New password", kAtATerminal);
    if (!replacement) {
      return replacement.Err();
    }
    util::Status changed = changePassword(io, s, currentPassword, *replacement);
    if (!changed) {
      return changed;
    }
    return onboardingFailure ? util::Status(*onboardingFailure) : util::Status();
  }

  PrintMessage(io.out, "\nWelcome {}!\n", login->UserName);
  if (login->BillingPlan == "free") {
    PrintMessage(io.out, kFreePlan);
  }
  if (onboardingFailure) {
    return *onboardingFailure;
  }
  return {};
}

} // namespace

Outcome Auth::Login(const CredentialsOptions& options, IoContext& io) {
  return Ended(io.err, logIn(c, s, options, io));
}

Outcome Auth::Logout(IoContext& io) {
  // The token lives in the job's environment, and a CI/CD run writes nothing to disk.
  if (c.IsCICDRun) {
    PrintMessage(io.out, "Logged in through {}: unset it to log out.\n", config::kAuthVariable);
    return Outcome::Success();
  }
  c.AuthToken.clear();
  c.Account.clear();
  if (util::Status written = c.WriteToFile(io.err); !written) {
    return Ended(io.err, credentialsStorageError(io.err, written.Err()));
  }
  PrintMessage(io.out, "You have successfully been logged out.\n");
  return Outcome::Success();
}

Outcome Auth::UpdatePassword(IoContext& io) const {
  auto current = SensitivePrompt(io, "Current password", kUpdateAtATerminal);
  if (!current) {
    return Reported(io.err, current.Err());
  }
  auto replacement = PromptPassword(io, "New password", kUpdateAtATerminal);
  if (!replacement) {
    return Reported(io.err, replacement.Err());
  }
  return Reported(io.err, changePassword(io, s, *current, *replacement));
}

Outcome Auth::ResetPassword(const CredentialsOptions& options, IoContext& io) const {
  auto address = email(options, io);
  if (!address) {
    return options.email.empty() ? Reported(io.err, address.Err()) : Ended(io.err, address.Err());
  }
  util::Status reset =
      SpinnerStep(io, "Requesting password reset", [&] { return s.ResetPassword(*address); });
  if (!reset) {
    return Reported(io.err, reset);
  }
  PrintMessage(io.out, "A password reset link has been sent to your email address.\n");
  return Outcome::Success();
}

Outcome Auth::Validate(const std::vector<std::string>& args, IoContext& io) const {
  // Help must be reachable without a login.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    return Outcome::Success();
  }
  if (!c.IsAuthInitialized()) {
    PrintUnauthenticatedError(io.err);
    return Reported(io.err, util::Error("not authenticated"));
  }
  util::Status valid = s.IsTokenValid();
  // When the platform could not be asked a login would not help, so no hint.
  if (valid || valid.Err().Is(server::ConnectionError())) {
    return Reported(io.err, valid);
  }
  PrintUnauthenticatedError(io.err);
  return Reported(io.err, util::Error("invalid token"));
}

util::Result<std::string> PromptPassword(IoContext& io, std::string_view label, std::string_view answeredBy) {
  while (true) {
    auto password = SensitivePrompt(io, label, answeredBy);
    if (!password) {
      return password.Err();
    }
    auto repeated = SensitivePrompt(io, "Repeat password", answeredBy);
    if (!repeated) {
      return repeated.Err();
    }
    if (*password == *repeated) {
      return password;
    }
    PrintMessage(io.out, "Passwords do not match, please try again.\n");
  }
}

util::Result<std::string> PromptProjectName(IoContext& io, std::string_view answeredBy) {
  while (true) {
    auto name =
        StringPromptWithValidation(io,
                                   "Enter a name using only lowercase alphanumeric characters, '-' or '_' "
                                   "(required, examples: 'my-project', 'app_123')",
                                   "name", NameValidation(), answeredBy);
    if (!name && name.Err().Is(AnswerNeededError())) {
      return name.Err();
    }
    if (!name) {
      // A closed input would be refused the same way for ever.
      if (InputClosed(io)) {
        return InputClosedError(answeredBy);
      }
      PrintError(io.err, "Please provide a valid name.\n\n");
    } else if (*name == "default") {
      PrintError(io.err, "Cannot use 'default' as project name, please provide a different name.\n\n");
    } else {
      return name;
    }
  }
}

} // namespace nubo::cli::commands
