#include "cli/commands/auth.h"

#include <algorithm>

#include "api/auth_records.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
#include "cli/steps.h"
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

util::Result<std::string> promptEmail(IoContext& io) {
  PrintMessage(io.out, "Please provide the following information.\n");
  return StringPromptWithValidation(io, "Email Address", "email address", kEmailValidation);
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
    auto agreed = StringPrompt(io, "\nDo you agree with the terms and conditions? [yes/no]", true);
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
  auto password = PromptPassword(io, "New password");
  if (!password) {
    return password.Err();
  }
  PrintMessage(io.out, "\nIn order to be able to use nubo cloud, you need to create a first project.\n");
  auto project = PromptProjectName(io);
  if (!project) {
    return project.Err();
  }
  auto description = StringPrompt(io, "Project description (optional)", false);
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

// Login's steps; its failures are printed on the way, but for a closed input.
util::Status logIn(config::AppConfig& c, server::Server& s, IoContext& io) {
  auto email = promptEmail(io);
  if (!email) {
    // An invalid address ends login quietly; at a closed input no password could follow either, so a
    // script is told why it stopped.
    return InputClosed(io) ? NoInputError() : email.Err();
  }
  auto password = SensitivePrompt(io, "Password");
  if (!password) {
    return password.Err();
  }
  PrintMessage(io.out, "\n");

  Spinner spinner(io, "Logging in");
  spinner.Show();
  util::Result<api::LoginData> login = s.Login(*email, *password, std::string(kTokenExpiresIn));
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
    auto replacement = PromptPassword(io, "New password");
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

Outcome Auth::Login(IoContext& io) { return Ended(io.err, logIn(c, s, io)); }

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
  auto current = SensitivePrompt(io, "Current password");
  if (!current) {
    return Reported(io.err, current.Err());
  }
  auto replacement = PromptPassword(io, "New password");
  if (!replacement) {
    return Reported(io.err, replacement.Err());
  }
  return Reported(io.err, changePassword(io, s, *current, *replacement));
}

Outcome Auth::ResetPassword(IoContext& io) const {
  auto email = promptEmail(io);
  if (!email) {
    return Reported(io.err, email.Err());
  }
  util::Status reset = SpinnerStep(io, "Requesting password reset", [&] { return s.ResetPassword(*email); });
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

util::Result<std::string> PromptPassword(IoContext& io, std::string_view label) {
  while (true) {
    auto password = SensitivePrompt(io, label);
    if (!password) {
      return password.Err();
    }
    auto repeated = SensitivePrompt(io, "Repeat password");
    if (!repeated) {
      return repeated.Err();
    }
    if (*password == *repeated) {
      return password;
    }
    PrintMessage(io.out, "Passwords do not match, please try again.\n");
  }
}

util::Result<std::string> PromptProjectName(IoContext& io) {
  while (true) {
    auto name =
        StringPromptWithValidation(io,
                                   "Enter a name using only lowercase alphanumeric characters, '-' or '_' "
                                   "(required, examples: 'my-project', 'app_123')",
                                   "name", kNameValidation);
    if (!name) {
      // A closed input would be refused the same way for ever.
      if (InputClosed(io)) {
        return NoInputError();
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
