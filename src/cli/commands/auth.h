#pragma once

#include "cli/io.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::cli::commands {

// The lifetime asked for every login token.
inline constexpr std::string_view tokenExpiresIn = "7d";

// Authentication and deploy-token commands.
struct Auth {
  config::AppConfig c;
  server::Server s;

  // Asks for the credentials, stores the token, then runs the onboarding dialogue or the password
  // change the platform asks for. Failures are reported here; the error only tells the caller.
  util::Status Login(IoContext& io);
  // Forgets the token and account locally; the platform is not told.
  util::Status Logout(IoContext& io);
  util::Status UpdatePassword(IoContext& io) const;
  util::Status ResetPassword(IoContext& io) const;
  // Guard of the commands that need a login; `args` are the command's positional arguments.
  util::Status Validate(const std::vector<std::string>& args, IoContext& io) const;
};

inline Auth NewAuth(config::AppConfig c, server::Server s) { return Auth{std::move(c), std::move(s)}; }

// A new password, typed twice until both match.
util::Result<std::string> promptPassword(IoContext& io, std::string_view label);
// A valid project name other than "default"; asks until it gets one (or the input ends).
util::Result<std::string> promptProjectName(IoContext& io);

} // namespace nubo::cli::commands
