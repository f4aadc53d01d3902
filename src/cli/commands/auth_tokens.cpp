// Deploy tokens and container-image registry credentials.
#include <string>
#include <string_view>
#include <vector>

#include "api/json_codec.h"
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

// A token's metadata as --json writes it: the platform's record under snake_case keys.
struct TokenJson {
  // ListDeploymentsTokens fills this record by position, so the order of the fields matters: the
  // last four are all strings, and swapping two of them would still compile while putting values
  // under the wrong keys.
  std::string AccountId;
  util::Timestamp CreatedAt;
  util::Timestamp ExpiresAt;
  std::string Hash;
  std::string Id;
  std::string Scope;
  std::string UserId;
};

// A new token as --json writes it: the token itself only when it went to no file.
struct CreatedTokenJson {
  std::string Id;
  // createdTokenJson fills either `Token` or `OutputFile`, not both. The empty one is left out of
  // the document, so the presence of "output_file" tells a reader that the token was saved.
  std::string Token;
  std::string OutputFile;
};

} // namespace
} // namespace nubo::cli::commands

namespace nubo::api {

// The specialisation has to stand in the namespace of its template and ahead of the first
// EncodeJson call that needs it. That is why the command namespace is closed above and opened
// again below.
template <> struct JsonFields<cli::commands::TokenJson> {
  using Record = cli::commands::TokenJson;
  static constexpr auto kList = std::tuple{JsonKey("account_id", &Record::AccountId),
                                           JsonKey("created_at", &Record::CreatedAt),
                                           JsonKey("expires_at", &Record::ExpiresAt),
                                           JsonKey("hash", &Record::Hash),
                                           JsonKey("id", &Record::Id),
                                           JsonKey("scope", &Record::Scope),
                                           JsonKey("user_id", &Record::UserId)};
};

template <> struct JsonFields<cli::commands::CreatedTokenJson> {
  using Record = cli::commands::CreatedTokenJson;
  static constexpr auto kList =
      std::tuple{JsonKey("id", &Record::Id), JsonKey("token", &Record::Token, JsonRule::kOmitEmpty),
                 JsonKey("output_file", &Record::OutputFile, JsonRule::kOmitEmpty)};
};

} // namespace nubo::api

namespace nubo::cli::commands {
namespace {

// Shown in text mode only. It also follows a failed save, since the token has then been printed
// and can still be used.
constexpr std::string_view kTokenUsageHint =
    "You can now use it by setting the environment variable NUBO_AUTH=\"YOUR_TOKEN_HERE\" before running "
    "`nubo apply`.\n";

void printToken(std::ostream& out, const api::CreateDeployTokenData& token) {
  PrintMessage(out, "Your deployment token:\nID: {}\nTOKEN: {}\n\n", token.Id, token.Token);
}

// The new token as JSON, saved to `outputFile` first when one is named. A file that could not be
// written fails the command, the token being written to standard output all the same: the platform
// shows it only once.
Outcome createdTokenJson(const api::CreateDeployTokenData& token, const std::string& outputFile,
                         IoContext& io) {
  if (outputFile.empty()) {
    PrintJson(io.out, api::EncodeJson(CreatedTokenJson{token.Id, token.Token, {}}));
    return Outcome::Success();
  }
  // Only the token goes into the file, without its identifier or the usage hint, so the content
  // can be used as the value of NUBO_AUTH.
  if (util::Status saved = util::WritePrivateFile(outputFile, token.Token); !saved) {
    // The error goes to the error stream, which leaves standard output as one JSON document that
    // still parses.
    PrintError(io.err, "Cannot save token to output file: {}\n", saved.Err().Message());
    PrintJson(io.out, api::EncodeJson(CreatedTokenJson{token.Id, token.Token, {}}));
    return Outcome::Failed();
  }
  // With the token field empty its key is omitted, so a saved token does not also end up in a
  // captured output or a log. The identifier stays, as it is what revoking asks for.
  PrintJson(io.out, api::EncodeJson(CreatedTokenJson{token.Id, {}, outputFile}));
  return Outcome::Success();
}

} // namespace

// The token is created before the output file is touched, so a failed save cannot undo it: from
// then on each path must either save the token or show it. JSON mode leaves early for
// createdTokenJson, which follows the same rule.
Outcome Auth::CreateDeployToken(const std::string& outputFile, IoContext& io) const {
  auto token = SpinnerStep(io, "Creating your deployments token", {"Cannot create token: ", ""},
                           [&] { return s.CreateDeployToken(); });
  if (!token) {
    return Reported(io.err, token.Err());
  }
  if (io.settings.json) {
    return createdTokenJson(*token, outputFile, io);
  }
  // Stays at its default when no file is named, and the return at the end relies on that default
  // counting as success.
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
  // Tested before the check for an empty list, so that an account without tokens still yields JSON
  // and not the sentence meant for people.
  if (io.settings.json) {
    std::vector<TokenJson> records;
    records.reserve(tokens->size());
    for (const api::ScopeToken& t : *tokens) {
      // The values must follow the field order of TokenJson, not the order of the keys in its
      // list.
      records.push_back({t.AccountId, t.CreatedAt, t.ExpiresAt, t.Hash, t.Id, t.Scope, t.UserId});
    }
    PrintJson(io.out, api::EncodeJson(records));
    return Outcome::Success();
  }
  if (tokens->empty()) {
    PrintMessage(io.out, "\nNo deployments tokens have been found.\nTo create them, run the following "
                         "command:\n\tnubo auth tokens create\n");
    return Outcome::Success();
  }
  PrintMessage(io.out, "\n");
  // The first row is the header. The text form keeps to the identifier, which `RevokeDeployToken`
  // takes, and the creation time; the remaining metadata appears only in JSON.
  Table rows = {{"ID", "CREATED AT"}};
  for (const api::ScopeToken& token : *tokens) {
    rows.push_back({token.Id, FormatDateTime(token.CreatedAt)});
  }
  PrintTable(io, rows);
  return Outcome::Success();
}

Outcome Auth::RevokeDeployToken(const std::vector<std::string>& args, IoContext& io) const {
  // This check is also what makes `args.front()` below valid. No argument gives "not enough
  // arguments", two give "too many arguments", and in both cases no request is sent.
  if (args.size() != 1) {
    PrintError(io.err, "Requires exactly one argument: id\n");
    return Reported(io.err, UsageError(args.empty() ? "not enough arguments" : "too many arguments"));
  }
  return Reported(io.err, SpinnerStep(io, "Revoking your deployments token", {"Cannot revoke token: "},
                                      [&] { return s.RevokeDeployToken(args.front()); }));
}

// Settles the account, then the project, then the file contents, and sends the credentials only
// once all three are there. Each step that fails reports its error and ends the command.
Outcome Auth::UpdateProjectCIRAuth(const UpdateProjectCIRAuthOptions& options, IoContext& io) const {
  // The command-line option wins over the stored account, and the prompt below comes up only when
  // both are empty.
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
  // Read before the spinner starts, so an unreadable file is reported without an animation running
  // and before any credentials are sent.
  auto credentials = util::ReadRegularFile(options.file);
  if (!credentials) {
    PrintError(io.err, "Cannot read file contents: {}\n", credentials.Err().Message());
    return Reported(io.err, credentials.Err());
  }

  // The spinner is driven by hand because a request that was answered may still carry a refusal,
  // and its final state has to follow the verdict, not just the call.
  Spinner spinner(io, "Setting up container image repository credentials");
  spinner.Show();
  auto answer = s.UpdateProjectCIRAuth(account, *project, *credentials);
  // `answer &&` guards the access to the verdict when the request failed. An answer of kRefused
  // stops the spinner as a failure although the request itself went through.
  spinner.Stop(answer && answer->verdict == server::CredentialsVerdict::kAccepted);
  if (!answer) {
    PrintError(io.err, "Cannot apply credentials to project configuration: {}\n", answer.Err().Message());
    return Reported(io.err, answer.Err());
  }
  // Only kAccepted returns from inside the switch. The other two verdicts print their own
  // explanation and break, to share the error return below.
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
