// Deploy tokens and container-image registry credentials.
#include <string>
#include <string_view>
#include <vector>

#include "api/token_records.h"
#include "cli/commands/auth.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "cli/usage.h"
#include "util/file.h"
#include "util/private_file.h"

namespace nubo::cli::commands {
namespace {

constexpr std::string_view kTokenUsageHint =
    "You can now use it by setting the environment variable NUBO_AUTH=\"YOUR_TOKEN_HERE\" before running "
    "`nubo apply`.\n";

void printToken(std::ostream& out, const api::CreateDeployTokenData& token) {
  PrintMessage(out, "Your deployment token:\nID: {}\nTOKEN: {}\n\n", token.Id, token.Token);
}

} // namespace

Outcome Auth::CreateDeployToken(const std::string& outputFile, IoContext& io) const {
  auto token = SpinnerStep(io, "Creating your deployments token", {"Cannot create token: ", ""},
                           [&] { return s.CreateDeployToken(); });
  if (!token) {
    return Reported(io.err, token.Err());
  }
  util::Status saved;
  if (outputFile.empty()) {
    printToken(io.out, *token);
  } else {
    saved = util::WritePrivateFile(outputFile, token->Token);
    if (saved) {
      PrintMessage(io.out, "Your deployments token has been saved into the specified file.\n");
    } else {
      PrintError(io.err, "Cannot save token to output file: {}\n", saved.Err().Message());
      // The platform shows a token only once: without the file, the terminal is its last chance.
      printToken(io.out, *token);
    }
  }
  PrintMessage(io.out, kTokenUsageHint);
  // A token that could not be saved has been shown and reported; only the exit status is left.
  return saved ? Outcome::Success() : Outcome::Failed();
}

Outcome Auth::ListDeploymentsTokens(IoContext& io) const {
  auto tokens =
      SpinnerStep(io, "Listing your deployments token(s)", {"Cannot list your deployments token(s): ", ""},
                  [&] { return s.GetDeployTokens(); });
  if (!tokens) {
    return Reported(io.err, tokens.Err());
  }
  if (tokens->empty()) {
    PrintMessage(io.out, "\nNo deployments tokens have been found.\nTo create them, run the following "
                         "command:\n\tnubo auth tokens create\n");
    return Outcome::Success();
  }
  PrintMessage(io.out, "\n");
  Table rows = {{"ID", "CREATED AT"}};
  for (const api::ScopeToken& token : *tokens) {
    rows.push_back({token.Id, FormatDateTime(token.CreatedAt)});
  }
  PrintTable(io, rows);
  return Outcome::Success();
}

Outcome Auth::RevokeDeployToken(const std::vector<std::string>& args, IoContext& io) const {
  if (args.size() != 1) {
    PrintError(io.err, "Requires exactly one argument: id\n");
    return Reported(io.err, UsageError(args.empty() ? "not enough arguments" : "too many arguments"));
  }
  return Reported(io.err, SpinnerStep(io, "Revoking your deployments token", {"Cannot revoke token: "},
                                      [&] { return s.RevokeDeployToken(args.front()); }));
}

Outcome Auth::UpdateProjectCIRAuth(const UpdateProjectCIRAuthOptions& options, IoContext& io) const {
  std::string account = options.account.empty() ? c.Account : options.account;
  if (account.empty()) {
    auto answer = StringPrompt(io, "Account Id", true, "--account");
    if (!answer) {
      return Reported(io.err, answer.Err());
    }
    account = *answer;
  }
  auto project = ProjectOrDefault(s, c.Account, {options.project, options.projectSet},
                                  DefaultProjectStyle::kAnnounce, io);
  if (!project) {
    return Reported(io.err, project.Err());
  }
  auto credentials = util::ReadWholeFile(options.file);
  if (!credentials) {
    PrintError(io.err, "Cannot read file contents: {}\n", credentials.Err().Message());
    return Reported(io.err, credentials.Err());
  }

  Spinner spinner(io, "Setting up container image repository credentials");
  spinner.Show();
  auto answer = s.UpdateProjectCIRAuth(account, *project, *credentials);
  spinner.Stop(answer && answer->verdict == server::CredentialsVerdict::kAccepted);
  if (!answer) {
    PrintError(io.err, "Cannot apply credentials to project configuration: {}\n", answer.Err().Message());
    return Reported(io.err, answer.Err());
  }
  switch (answer->verdict) {
  case server::CredentialsVerdict::kAccepted:
    return Outcome::Success();
  case server::CredentialsVerdict::kUnknownProject:
    PrintError(io.err, "Project '{}' does not exist. Please verify the information\n", *project);
    break;
  case server::CredentialsVerdict::kRefused:
    PrintError(io.err, "Cannot apply credentials to project configuration: {}\n", answer->message);
    break;
  }
  return Reported(io.err, util::Error("unsuccessful cir auth"));
}

} // namespace nubo::cli::commands
