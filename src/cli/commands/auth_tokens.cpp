// Deploy tokens and container-image registry credentials.
#include <string>
#include <string_view>
#include <vector>

#include "api/token_records.h"
#include "cli/commands/auth.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/spinner.h"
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

// The project named by the flag, else the account's default one, announced on standard output.
util::Result<std::string> cirProject(const Auth& a, const UpdateProjectCIRAuthOptions& options,
                                     IoContext& io) {
  if (options.projectSet) {
    return options.project;
  }
  auto project = a.s.GetDefaultProjectForAccount(a.c.Account);
  if (!project) {
    PrintError(io.err, "\nCannot retrieve default project\n");
    return project.Err();
  }
  PrintMessage(io.out, "No project name has been specified, your default project will be used ({}).\n",
               project->Data.Name);
  return project->Data.Name;
}

} // namespace

const util::Error& TokenNotSavedError() {
  static const util::Error error("cannot save token to output file");
  return error;
}

util::Status Auth::CreateDeployToken(const std::string& outputFile, IoContext& io) const {
  Spinner spinner(io.out, "Creating your deployments token");
  spinner.Show();
  auto created = s.CreateDeployToken();
  if (!created) {
    spinner.Failure();
    PrintError(io.err, "Cannot create token: {}", created.Err().Message());
    return created.Err();
  }
  spinner.Success();

  const api::CreateDeployTokenData& token = created->Data;
  util::Status saved;
  if (outputFile.empty()) {
    printToken(io.out, token);
  } else {
    saved = util::WritePrivateFile(outputFile, token.Token);
    if (saved) {
      PrintMessage(io.out, "Your deployments token has been saved into the specified file.\n");
    } else {
      PrintError(io.err, "Cannot save token to output file: {}\n", saved.Err().Message());
      // The platform shows a token only once: without the file, the terminal is its last chance.
      printToken(io.out, token);
    }
  }
  PrintMessage(io.out, kTokenUsageHint);
  if (!saved) {
    return TokenNotSavedError();
  }
  return {};
}

util::Status Auth::ListDeploymentsTokens(IoContext& io) const {
  Spinner spinner(io.out, "Listing your deployments token(s)");
  spinner.Show();
  auto tokens = s.GetDeployTokens();
  if (!tokens) {
    spinner.Failure();
    PrintError(io.err, "Cannot list your deployments token(s): {}", tokens.Err().Message());
    return tokens.Err();
  }
  spinner.Success();
  if (tokens->Data.empty()) {
    PrintMessage(io.out, "\nNo deployments tokens have been found.\nTo create them, run the following "
                         "command:\n\tnubo auth tokens create\n");
    return {};
  }
  PrintMessage(io.out, "\n");
  Table rows = {{"ID", "CREATED AT"}};
  for (const api::ScopeToken& token : tokens->Data) {
    rows.push_back({token.Id, FormatDateTime(token.CreatedAt)});
  }
  PrintTable(io, rows);
  return {};
}

util::Status Auth::RevokeDeployToken(const std::vector<std::string>& args, IoContext& io) const {
  if (args.size() != 1) {
    PrintError(io.err, "Requires exactly one argument: id\n");
    return UsageError(args.empty() ? "not enough arguments" : "too many arguments");
  }
  Spinner spinner(io.out, "Revoking your deployments token");
  spinner.Show();
  util::Status revoked = s.RevokeDeployToken(args.front());
  if (!revoked) {
    spinner.Failure();
    PrintError(io.err, "Cannot revoke token: {}\n", revoked.Err().Message());
    return revoked;
  }
  spinner.Success();
  return {};
}

util::Status Auth::UpdateProjectCIRAuth(const UpdateProjectCIRAuthOptions& options, IoContext& io) const {
  std::string account = c.Account;
  if (account.empty()) {
    auto answer = StringPrompt(io, "Account Id", true);
    if (!answer) {
      return answer.Err();
    }
    account = *answer;
  }
  auto project = cirProject(*this, options, io);
  if (!project) {
    return project.Err();
  }
  auto credentials = util::ReadWholeFile(options.file);
  if (!credentials) {
    PrintError(io.err, "Cannot read file contents: {}\n", credentials.Err().Message());
    return credentials.Err();
  }

  Spinner spinner(io.out, "Setting up container image repository credentials");
  spinner.Show();
  auto reply = s.UpdateProjectCIRAuth(account, *project, *credentials);
  if (!reply) {
    spinner.Failure();
    PrintError(io.err, "Cannot apply credentials to project configuration: {}\n", reply.Err().Message());
    return reply.Err();
  }
  if (reply->Success) {
    spinner.Success();
    return {};
  }
  spinner.Failure();
  if (reply->HttpStatus == 404) {
    PrintError(io.err, "Project '{}' does not exist. Please verify the information\n", *project);
  } else {
    PrintError(io.err, "Cannot apply credentials to project configuration: {}\n", reply->Message);
  }
  return util::Error("unsuccessful cir auth");
}

} // namespace nubo::cli::commands
