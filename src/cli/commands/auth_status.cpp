// `auth status`: where the client would send its requests, with which login, and whether the platform
// takes it. It asks the platform the guard's question itself, so that a missing or refused token is
// an answer here rather than an error.
#include <optional>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "cli/commands/auth.h"
#include "cli/messages.h"
#include "config/app_config.h"
#include "server/request.h"
#include "server/transport/http_client.h"
#include "server/transport/url.h"

namespace nubo::cli::commands {
namespace {

// What became of the token check.
enum class TokenState { kAccepted, kMissing, kRefused, kUnreachable, kFailed };

// `error` is filled only for kUnreachable and kFailed, the two states whose cause differs from
// case to case. The other three say it all by themselves and leave it empty, which the JSON
// document writes as null.
struct TokenCheck {
  TokenState state = TokenState::kAccepted;
  std::optional<std::string> error;
};

// The local check comes first, so without a stored login no request is sent and the answer is
// kMissing. After that the kind of error decides the state, and an error of no known kind ends as
// kFailed.
TokenCheck checkToken(const config::AppConfig& c, const server::Server& s) {
  if (!c.IsAuthInitialized()) {
    return {TokenState::kMissing, std::nullopt};
  }
  const util::Status valid = s.IsTokenValid();
  if (valid) {
    return {TokenState::kAccepted, std::nullopt};
  }
  const util::Error& error = valid.Err();
  // The message is dropped here: tokenLine has its own wording for a refusal, with advice that
  // depends on the mode.
  if (error.Is(server::UnauthorizedError())) {
    return {TokenState::kRefused, std::nullopt};
  }
  // Both kinds mean that no verdict on the token was obtained, so the text form says "not checked"
  // for them, whereas kFailed reads "not accepted".
  if (error.Is(server::ConnectionError()) || error.Is(server::InvalidRequest())) {
    return {TokenState::kUnreachable, error.Message()};
  }
  return {TokenState::kFailed, error.Message()};
}

// These words are the values of "token" in the JSON document, so changing one changes what scripts
// read. The return after the switch is reached only by a value that is none of the enumerators.
const char* tokenStateName(TokenState state) {
  switch (state) {
  case TokenState::kAccepted:
    return "accepted";
  case TokenState::kMissing:
    return "missing";
  case TokenState::kRefused:
    return "refused";
  case TokenState::kUnreachable:
    return "unreachable";
  case TokenState::kFailed:
    return "failed";
  }
  return "failed";
}

// Where the API root came from, as the JSON document names it.
const char* apiUrlSource(const config::AppConfig& c) {
  // The override wins over the mode: with it set, a CI/CD run reports "NUBO_API_URL" and not
  // "built_in". printText makes the same choice in its own words, so a change belongs in both.
  if (!c.ServerUrlOverride.empty()) {
    return "NUBO_API_URL";
  }
  return c.IsCICDRun ? "built_in" : "config_file";
}

// The API root as it may be shown: a password in it is redacted.
std::string shownApiRoot(const std::string& root) {
  auto url = server::ParseUrl(root);
  return url ? url->Redacted() : root;
}

std::string tokenLine(const config::AppConfig& c, const TokenCheck& check) {
  switch (check.state) {
  case TokenState::kAccepted:
    return "accepted by the platform";
  case TokenState::kMissing:
    return "none: log in with 'nubo auth login'";
  case TokenState::kRefused:
    // A CI/CD run takes its token from NUBO_AUTH, so the advice points at that variable instead of
    // at a login.
    return c.IsCICDRun ? "refused by the platform: check the deploy token in NUBO_AUTH"
                       : "refused by the platform: log in again with 'nubo auth login'";
  case TokenState::kUnreachable:
    return "not checked: " + check.error.value_or("");
  case TokenState::kFailed:
    return "not accepted: " + check.error.value_or("");
  }
  return "";
}

void printText(const config::AppConfig& c, const TokenCheck& check, IoContext& io) {
  // The empty root is tested before it is parsed, so that the line reads "none" instead of staying
  // blank.
  const std::string root = c.ApiRoot().empty() ? "none" : shownApiRoot(c.ApiRoot());
  const std::string source = !c.ServerUrlOverride.empty() ? "from NUBO_API_URL"
                             : c.IsCICDRun                ? "built in"
                                                          : "from the configuration file";
  PrintMessage(io.out,
               "API root:            {} ({})\n"
               "Mode:                {}\n"
               "Configuration file:  {}\n"
               "Account:             {}\n"
               "Token:               {}\n",
               root, source, c.IsCICDRun ? "CI/CD (token from NUBO_AUTH)" : "interactive",
               c.IsCICDRun ? "none (not read in CI/CD mode)" : c.FilePath,
               c.Account.empty() ? "none" : c.Account, tokenLine(c, check));
}

void printJson(const config::AppConfig& c, const TokenCheck& check, IoContext& io) {
  // Turns an empty text into JSON null, so that a reader can tell a value that is not there
  // without comparing strings.
  const auto textOrNull = [](const std::string& text) {
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
  };
  // The ordered variant keeps keys in the order they are assigned, so the lines below also fix the
  // layout of the document.
  nlohmann::ordered_json status;
  status["api_url"] = textOrNull(shownApiRoot(c.ApiRoot()));
  status["api_url_source"] = apiUrlSource(c);
  status["mode"] = c.IsCICDRun ? "ci_cd" : "interactive";
  status["config_file"] = textOrNull(c.IsCICDRun ? "" : c.FilePath);
  status["account"] = textOrNull(c.Account);
  status["token"] = tokenStateName(check.state);
  status["token_accepted"] = check.state == TokenState::kAccepted;
  status["error"] = check.error ? nlohmann::ordered_json(*check.error) : nlohmann::ordered_json();
  // An indent of -1 gives a single line. The replace handler matters because a path or an error
  // message may hold bytes that are not UTF-8: the default handler would throw on them, this one
  // substitutes U+FFFD.
  PrintJson(io.out, status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

// The report is printed whatever the check found. A token that is not accepted then shows only in
// the outcome, with no further error message, because the report has already named the cause.
Outcome Auth::Status(IoContext& io) const {
  const TokenCheck check = checkToken(c, s);
  if (io.settings.json) {
    printJson(c, check, io);
  } else {
    printText(c, check, io);
  }
  return check.state == TokenState::kAccepted ? Outcome::Success() : Outcome::Failed();
}

} // namespace nubo::cli::commands
