#pragma once

#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::cli::commands {

// The lifetime asked for every login token.
inline constexpr std::string_view kTokenExpiresIn = "7d";

// `auth cir`: the credentials file and the project flag.
struct UpdateProjectCIRAuthOptions {
  std::string file;
  std::string project;
  bool projectSet = false; // given at all, even as ""
  std::string account;     // --account; empty: the stored one, else asked for
};

// `auth login` and `auth reset-password`: answers given on the command line instead of asked for.
struct CredentialsOptions {
  std::string email;          // --email; empty: asked for
  bool passwordStdin = false; // --password-stdin: the password is the first line of standard input
};

// Authentication and deploy-token commands. Each prints its own messages and returns how it ended.
struct Auth {
  config::AppConfig c;
  server::Server s;

  // Asks for the credentials not given in `options`, stores the token, then runs the onboarding
  // dialogue or the password change the platform asks for.
  Outcome Login(const CredentialsOptions& options, IoContext& io);
  // Forgets the token and account locally; the platform is not told.
  Outcome Logout(IoContext& io);
  Outcome UpdatePassword(IoContext& io) const;
  // Only `options.email` is read.
  Outcome ResetPassword(const CredentialsOptions& options, IoContext& io) const;
  // Guard of the commands that need a login; `args` are the command's positional arguments.
  Outcome Validate(const std::vector<std::string>& args, IoContext& io) const;
  // `auth status`: the API root, the mode, the configuration file, the account and the platform's
  // verdict on the token (never the token itself); fails when there is no token or it is not
  // accepted, or the platform cannot be asked.
  Outcome Status(IoContext& io) const;

  // Deploy tokens: `outputFile` is empty when the token is to be shown instead of saved. A token
  // that could not be saved is shown all the same, and the command fails.
  Outcome CreateDeployToken(const std::string& outputFile, IoContext& io) const;
  Outcome ListDeploymentsTokens(IoContext& io) const;
  // `args` are the command's positional arguments; exactly one, the token identifier, is accepted.
  Outcome RevokeDeployToken(const std::vector<std::string>& args, IoContext& io) const;
  // Hands the platform a project's container-image registry credentials.
  Outcome UpdateProjectCIRAuth(const UpdateProjectCIRAuthOptions& options, IoContext& io) const;
};

inline Auth NewAuth(config::AppConfig c, server::Server s) { return Auth{std::move(c), std::move(s)}; }

// A new password, typed twice until both match. `answeredBy` is as for the prompts (cli/prompt.h).
util::Result<std::string> PromptPassword(IoContext& io, std::string_view label,
                                         std::string_view answeredBy = {});
// A valid project name other than "default"; asks until it gets one (or the input ends).
util::Result<std::string> PromptProjectName(IoContext& io, std::string_view answeredBy = {});

} // namespace nubo::cli::commands
