// The command tree: every command's name, flags, help texts and guard, and the one line that hands
// its parsed flags to a handler. It is data rather than code so that help, completion and the parser
// all read the same description, and it holds no behaviour of its own: each handler prints its own
// messages and returns the outcome the process ends with (cli/outcome.h), so the tree never needs to
// know how a command fails. Guards (`before`) run root first, only when an action is about to run;
// prechecks refuse a command line before any guard or request.
#include "app/tree.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/upgrade.h"
#include "cli/commands/version.h"
#include "cli/messages.h"
#include "cli/outcome.h"
#include "cli/prompt.h"
#include "cli/usage.h"
#include "config/build_settings.h"

namespace nubo::app {

namespace {

constexpr const char* kProjectUsage = "Your project name";
constexpr const char* kEnvFileUsage = "Read in a file containing environment variables for your compose "
                                      "specification. When not specified, nubo loads .env in local folder";
constexpr const char* kBucketCredentialsFileUsage =
    "File path where the credentials will be stored, ex: ~/mys3_creds.txt. If not provided, the credentials "
    "are printed into standard output";
constexpr const char* kForceUsage = "Suppress the confirmation prompt";
constexpr const char* kYesUsage = "Answer yes to the confirmation prompt (same as --force)";
constexpr const char* kAccountUsage =
    "Your account ID. When not specified, the account of your login is used, "
    "or it is asked for";
constexpr const char* kJsonUsage = "Print the result as JSON";
constexpr const char* kVolumeProjectUsage =
    "Project name. When not specified, the volume will be created within your default project.";

// Stands in for every handler that is not part of this build yet.
[[maybe_unused]] Outcome notAvailable(Context& ctx) {
  ctx.io.err << "nubo: this command is not available in this build\n";
  return Outcome::Failed();
}

// Account-wide commands name the account in their request; a deploy token (NUBO_AUTH) knows none,
// nor does a login whose reply had none. Refused before anything is sent; without a token at all
// the guard's login hint is the better answer, so the check leaves that case to it.
Action needsAccount(const Handlers& h, bool projectWillDo) {
  // The check reads `h` when the command runs, not when the tree is built, so the account it sees
  // is the current one. The returned action keeps a reference to `h`.
  return [&h, projectWillDo](Context& ctx) {
    // With a token but no account, `-p web` passes when `projectWillDo` is set, while `-p ""` is
    // refused because an empty name counts as none.
    if (!h.appConfig.IsAuthInitialized() || !h.appConfig.Account.empty() ||
        (projectWillDo && !ctx.flags.String("project").empty())) {
      return Outcome::Success();
    }
    cli::PrintError(ctx.io.err, projectWillDo
                                    ? "\nNo account is known: name a project with --project, or log in with "
                                      "'nubo auth login'\n"
                                    : "\nNo account is known: log in with 'nubo auth login'\n");
    // The message is already printed, so the outcome carries no error for the caller to print
    // again.
    return Outcome::UsageError();
  };
}

// Flags start out optional and without default text; required() and withDefaultText() wrap the
// result to change that.
Flag makeFlag(std::string name, std::string alias, FlagKind kind, std::string usage) {
  return Flag{std::move(name), std::move(alias), kind, std::move(usage), false, {}};
}

Flag pathFlag(std::string name, std::string alias, std::string usage) {
  return makeFlag(std::move(name), std::move(alias), FlagKind::kPath, std::move(usage));
}

Flag textFlag(std::string name, std::string alias, std::string usage) {
  return makeFlag(std::move(name), std::move(alias), FlagKind::kText, std::move(usage));
}

Flag textListFlag(std::string name, std::string alias, std::string usage) {
  return makeFlag(std::move(name), std::move(alias), FlagKind::kTextList, std::move(usage));
}

Flag boolFlag(std::string name, std::string alias, std::string usage) {
  return makeFlag(std::move(name), std::move(alias), FlagKind::kBool, std::move(usage));
}

Flag uintFlag(std::string name, std::string alias, std::string usage) {
  return makeFlag(std::move(name), std::move(alias), FlagKind::kUint, std::move(usage));
}

// A command whose missing project means something special passes its own usage text; the name and
// the alias stay the same.
Flag projectFlag(std::string usage = kProjectUsage) { return textFlag("project", "p", std::move(usage)); }

// Standard output then holds the JSON document alone (the runner sets io.settings.json from it).
Flag jsonFlag() { return boolFlag("json", "", kJsonUsage); }

// Takes and returns the flag by value, so it can wrap a builder call inside a flag list.
Flag required(Flag flag) {
  flag.required = true;
  return flag;
}

// The text is for help and the manual page only. It stores no value: reading the absent flag still
// gives "", false or 0, and the handler must supply the real default.
Flag withDefaultText(Flag flag, std::string text) {
  flag.defaultText = std::move(text);
  return flag;
}

// Leaves the guard, precheck, action, flags and aliases for the caller to fill in. A command left
// without an action or subcommands would only print its help.
Command makeCommand(std::string name, std::string usage, std::string argsUsage = {}) {
  Command command;
  command.name = std::move(name);
  command.usage = std::move(usage);
  command.argsUsage = std::move(argsUsage);
  return command;
}

// The guard on the group covers every subcommand below it, since the runner collects guards on the
// way down. The subcommands therefore need none of their own, and repeating it would run it twice.
Command guardedGroup(Handlers& h, std::string name, std::string usage) {
  Command group = makeCommand(std::move(name), std::move(usage));
  group.before = h.validateAuth;
  return group;
}

Command applyCommand(Handlers& h) {
  Command c = makeCommand("apply", "Deploy services");
  // Read from `h` while the tree is being built, so the guard must be in place before NewApp is
  // called.
  c.before = h.validateAuth;
  c.action = [&h](Context& ctx) {
    // Filled by position, in the order of the struct's members. Several neighbours have the same
    // type, so swapping two of them would still compile. The project is passed with IsSet so that
    // the handler can tell a project that was given from one that was not.
    cli::commands::ApplyOptions options{ctx.flags.String("file"),         ctx.flags.String("env-file"),
                                        ctx.flags.String("project"),      ctx.flags.IsSet("project"),
                                        ctx.flags.Bool("dry-run"),        ctx.flags.Bool("wait"),
                                        ctx.flags.String("wait-timeout"), ctx.flags.String("account")};
    return h.deployments.Apply(options, ctx.io);
  };
  // The names here must match the strings the action reads. A misspelt lookup is no error: it
  // reads as an empty string or false. "json" is declared but not read above, because the runner
  // has already copied it into the output settings.
  c.flags = {
      textFlag("account", "", kAccountUsage),
      boolFlag("dry-run", "", "Only print the specification that will be sent, without sending it"),
      pathFlag("env-file", "", kEnvFileUsage),
      required(pathFlag("file", "f", "Path to compose specification file")),
      boolFlag("json", "",
               "Print the applied services as JSON; with --dry-run, the specification that will be sent"),
      projectFlag(),
      boolFlag("wait", "", "After applying, wait until every service has its expected replicas ready"),
      withDefaultText(
          textFlag("wait-timeout", "", "How long --wait waits before failing, examples: \"90s\", \"10m\""),
          "5m"),
  };
  return c;
}

Command authCommand(Handlers& h) {
  Command cir = makeCommand(
      "cir", "Allow Nubo to download images from your private repositories by setting your credentials");
  cir.aliases = {"container-images-repository"};
  // Guarded here, since the enclosing "auth" group has no guard to pass down.
  cir.before = h.validateAuth;
  cir.action = [&h](Context& ctx) {
    cli::commands::UpdateProjectCIRAuthOptions options{ctx.flags.String("file"), ctx.flags.String("project"),
                                                       ctx.flags.IsSet("project"),
                                                       ctx.flags.String("account")};
    return h.auth.UpdateProjectCIRAuth(options, ctx.io);
  };
  cir.flags = {
      textFlag("account", "", kAccountUsage),
      required(pathFlag("file", "f",
                        "Path to JSON file where the container image repository credentials are stored, ex: "
                        "~/.docker/config.json")),
      projectFlag("The project's name where the credentials are required. When not specified, it will apply "
                  "your credentials to your default project"),
  };

  Command login = makeCommand("login", "Log in to your account");
  // No guard: this is the command that creates the session.
  login.action = [&h](Context& ctx) {
    return h.auth.Login({ctx.flags.String("email"), ctx.flags.Bool("password-stdin")}, ctx.io);
  };
  login.flags = {
      textFlag("email", "", "Your email address. When not specified, it is asked for"),
      boolFlag("password-stdin", "",
               "Read the password from standard input (its first line) instead of asking for it. Needs "
               "--email"),
  };

  Command logout = makeCommand("logout", "Log out of your account");
  logout.action = [&h](Context& ctx) { return h.auth.Logout(ctx.io); };

  Command resetPassword = makeCommand("reset-password", "Reset your password");
  resetPassword.action = [&h](Context& ctx) {
    // The second member is the one login fills from `--password-stdin`; this command has no such
    // flag, so it is fixed to false.
    return h.auth.ResetPassword({ctx.flags.String("email"), false}, ctx.io);
  };
  resetPassword.flags = {textFlag("email", "", "Your email address. When not specified, it is asked for")};

  Command createToken = makeCommand("create", "Create a new token");
  createToken.action = [&h](Context& ctx) {
    // An absent `--output-file` arrives as an empty string, which the flag's help describes as
    // printing the token to standard output.
    return h.auth.CreateDeployToken(ctx.flags.String("output-file"), ctx.io);
  };
  createToken.flags = {
      jsonFlag(),
      pathFlag("output-file", "o",
               "File path where the token will be stored, ex: ~/mytoken.txt. If not provided, the token is "
               "printed into standard output"),
  };

  Command listTokens = makeCommand("list", "List your tokens");
  listTokens.aliases = {"ls"};
  listTokens.action = [&h](Context& ctx) { return h.auth.ListDeploymentsTokens(ctx.io); };
  listTokens.flags = {jsonFlag()};

  Command revokeToken = makeCommand("revoke", "Revoke your tokens", "ID");
  // The arguments are passed as a whole, possibly empty or with several IDs. The parser does not
  // check how many there are, so that is left to the handler.
  revokeToken.action = [&h](Context& ctx) { return h.auth.RevokeDeployToken(ctx.args, ctx.io); };

  // Brings its own guard, for the same reason as "cir": nothing above it asks for a login. It
  // covers create, list and revoke.
  Command tokens = guardedGroup(h, "tokens", "Manage your tokens");
  // The list stores copies, so each subcommand must be complete before this line; later changes to
  // the local variables would not reach the tree.
  tokens.subcommands = {createToken, listTokens, revokeToken};

  Command status =
      makeCommand("status", "Show the API address, the mode, the account and whether your token is accepted");
  status.action = [&h](Context& ctx) { return h.auth.Status(ctx.io); };
  status.flags = {boolFlag("json", "", "Print the status as a JSON object")};

  Command updatePassword = makeCommand("update-password", "Update your password");
  // Changing the password needs a session, unlike resetting it, so the guard is set on this
  // command alone.
  updatePassword.before = h.validateAuth;
  updatePassword.action = [&h](Context& ctx) { return h.auth.UpdatePassword(ctx.io); };

  // Login, logout, password reset and status must work without a valid session, so the group has no
  // guard; status reports a missing or refused token itself.
  Command auth = makeCommand("auth", "Manage authentication and authorization settings");
  auth.subcommands = {cir, login, logout, resetPassword, status, tokens, updatePassword};
  return auth;
}

Command balanceCommand(Handlers& h) {
  // Kept out of help and given its words raw, so that a code starting with "-" is still a code.
  Command promoCode = makeCommand("promo-code", "Enter a promo code", "CODE");
  // The guard comes from the "balance" command above it. The precheck is not passed down, so it is
  // set separately below.
  promoCode.action = [&h](Context& ctx) {
    cli::commands::PromoCodeOptions options;
    // Without an argument the code keeps the option's initial value and the handler deals with it.
    // Words after the first are ignored.
    if (!ctx.args.empty()) {
      options.code = ctx.args.front();
    }
    return h.balance.RedeemPromoCode(options, ctx.io);
  };
  promoCode.precheck = needsAccount(h, false);
  promoCode.hidden = true;
  promoCode.skipFlagParsing = true;
  // With raw words, `--help` would be taken as a code, so the help flag is not advertised for this
  // command either.
  promoCode.hideHelp = true;

  // A command with both an action and a subcommand. `nubo balance` runs the action, and `nubo
  // balance promo-code X` goes to the subcommand. Another word, as in `nubo balance foo`, matches
  // no subcommand and falls back to the action, which ignores it.
  Command c = makeCommand("balance", "Check your billing balance");
  c.before = h.validateAuth;
  c.precheck = needsAccount(h, false);
  c.action = [&h](Context& ctx) {
    // The account is read when the action runs; the precheck has by then refused a login that has
    // a token but no account.
    return h.balance.GetAccountBalance(h.appConfig.Account, {ctx.flags.Bool("details")}, ctx.io);
  };
  c.subcommands = {promoCode};
  c.flags = {boolFlag("details", "", "Print all billing details"), jsonFlag()};
  return c;
}

Command bucketsCommand(Handlers& h) {
  // The bucket name is the first argument; the handlers ask for it when there is none.
  const auto bucketArgument = [](const Context& ctx) {
    // An argument given as "" is still a value and not nullopt, so the handler can tell the two
    // apart. Further arguments are dropped.
    return ctx.args.empty() ? std::nullopt : std::optional<std::string>(ctx.args.front());
  };

  Command create = makeCommand("create", "Create a new S3 bucket", "BUCKET");
  // The helper is captured by value because it is a local of this function and is gone by the time
  // the action runs. `h` is captured by reference and has to outlive the tree.
  create.action = [&h, bucketArgument](Context& ctx) {
    return h.buckets.Create({bucketArgument(ctx), ctx.flags.String("output-file")}, ctx.io);
  };
  create.flags = {pathFlag("output-file", "o", kBucketCredentialsFileUsage)};

  Command credentials = makeCommand("credentials", "Get S3 bucket credentials", "BUCKET");
  credentials.action = [&h, bucketArgument](Context& ctx) {
    return h.buckets.GetCredentials({bucketArgument(ctx), ctx.flags.String("output-file")}, ctx.io);
  };
  credentials.flags = {jsonFlag(), pathFlag("output-file", "o", kBucketCredentialsFileUsage)};

  Command destroy = makeCommand("destroy", "Destroy a S3 bucket", "BUCKET");
  destroy.action = [&h, bucketArgument](Context& ctx) {
    // Either flag skips the prompt, so the handler sees one combined answer and need not know
    // there are two spellings.
    return h.buckets.Destroy({bucketArgument(ctx), ctx.flags.Bool("force") || ctx.flags.Bool("yes")}, ctx.io);
  };
  destroy.flags = {boolFlag("force", "", kForceUsage), boolFlag("yes", "y", kYesUsage)};

  Command list = makeCommand("list", "List your S3 buckets");
  list.aliases = {"ls"};
  list.action = [&h](Context& ctx) { return h.buckets.ListForAccount(ctx.io); };
  // The flag is declared so that the parser accepts it. The handler gets only `io`, whose settings
  // carry the choice.
  list.flags = {jsonFlag()};

  Command c = guardedGroup(h, "buckets", "Manage S3 buckets");
  c.aliases = {"s3"};
  // Each subcommand inherits the login guard from the group, so none of them sets `before`.
  c.subcommands = {create, credentials, destroy, list};
  return c;
}

// Configs and secrets are the same commands over two API paths; only their texts differ.
struct StoreTexts {
  // The members are filled by position in configsCommand and secretsCommand. They are all plain
  // pointers, so a text in the wrong place compiles and shows up only in the help or in the
  // request path.
  const char* name;
  const char* usage;
  const char* createUsage;
  const char* createArgs;
  const char* listUsage;
  const char* removeUsage;
  const char* removeArgs;
  const char* endpoint; // the API path suffix
};

// Builds the whole group from one set of texts, so a change to flags or behaviour here applies to
// configs and secrets alike.
Command storeCommand(Handlers& h, const StoreTexts& texts) {
  // Copied into a string that the actions capture by value: `texts` is a temporary of the caller
  // and is gone before an action runs.
  const std::string endpoint = texts.endpoint;
  const auto storeOptions = [](const Context& ctx) {
    // Passes all arguments on, because create takes a name and a source while remove takes a list
    // of names. The handler has to check their number.
    return cli::commands::StoreOptions{ctx.args, ctx.flags.String("project"), ctx.flags.IsSet("project")};
  };

  Command create = makeCommand("create", texts.createUsage, texts.createArgs);
  create.action = [&h, endpoint, storeOptions](Context& ctx) {
    return h.config.Create(endpoint, storeOptions(ctx), ctx.io);
  };
  create.flags = {projectFlag()};

  Command list = makeCommand("ls", texts.listUsage);
  // Here "ls" is the main name and "list" the alias, the reverse of the other groups. The main
  // name is the one that appears in help paths.
  list.aliases = {"list"};
  list.action = [&h, endpoint](Context& ctx) {
    // Only the project's text is passed, so for this command an absent project and one given as ""
    // look the same.
    return h.config.List(endpoint, ctx.flags.String("project"), ctx.io);
  };
  list.flags = {jsonFlag(), projectFlag()};

  Command remove = makeCommand("rm", texts.removeUsage, texts.removeArgs);
  remove.aliases = {"remove"};
  remove.action = [&h, endpoint, storeOptions](Context& ctx) {
    return h.config.Remove(endpoint, storeOptions(ctx), ctx.io);
  };
  remove.flags = {projectFlag()};

  Command c = guardedGroup(h, texts.name, texts.usage);
  c.subcommands = {create, list, remove};
  return c;
}

Command configsCommand(Handlers& h) {
  // The order is name, usage, create usage and arguments, list usage, remove usage and arguments,
  // and the endpoint last.
  return storeCommand(h, StoreTexts{
                             "configs",
                             "Manage configs",
                             "Create a config from a file, or \"-\" to read from stdin",
                             "CONFIG [FILE|-]",
                             "List configs",
                             "Remove one or more configs",
                             "CONFIG [CONFIG...]",
                             cli::commands::kConfigsEndpoint,
                         });
}

Command secretsCommand(Handlers& h) {
  // Same order of texts as for configs. The endpoint is what directs the requests to secrets.
  return storeCommand(h, StoreTexts{
                             "secrets",
                             "Manage secrets",
                             "Create a secret from a file, or \"-\" to read from stdin",
                             "SECRET [file|-]",
                             "List secrets",
                             "Remove one or more secrets",
                             "SECRET [SECRET...]",
                             cli::commands::kSecretsEndpoint,
                         });
}

Command destroyCommand(Handlers& h) {
  Command c = makeCommand("destroy", "Destroy services");
  c.before = h.validateAuth;
  c.action = [&h](Context& ctx) {
    // `--name` is read as a list: `-n api -n web` gives both names in that order, where String()
    // would return only "web". The file is passed with IsSet so that the handler can tell which of
    // the two ways was chosen.
    cli::commands::DestroyOptions options{ctx.flags.String("file"),     ctx.flags.IsSet("file"),
                                          ctx.flags.StringList("name"), ctx.flags.String("project"),
                                          ctx.flags.IsSet("project"),   ctx.flags.String("account")};
    return h.deployments.Destroy(options, ctx.io);
  };
  // Neither "file" nor "name" is marked required, because that mark cannot express "one of the
  // two". The parser therefore lets a line with neither through to the handler.
  c.flags = {
      textFlag("account", "", kAccountUsage),
      // Accepted for symmetry with apply; the handler never reads it.
      pathFlag("env-file", "", kEnvFileUsage),
      pathFlag("file", "f",
               "Path to compose specification file. One of flag \"file\" or \"name\" must be set."),
      textListFlag(
          "name", "n",
          "Name of the service. Multiple values can be set. One of flag \"file\" or \"name\" must be "
          "set."),
      boolFlag("json", "", "Print the destroyed services as JSON"),
      projectFlag(),
  };
  return c;
}

Command execCommand(Handlers& h) {
  Command c = makeCommand("exec", "Execute a command in a running container", "SERVICE COMMAND [ARG...]");
  c.before = h.validateAuth;
  c.action = [&h](Context& ctx) {
    // For `nubo exec -it api ls -la`, the joined word sets interactive and tty, "api" ends the
    // flags, and the arguments are {"api", "ls", "-la"}. The three booleans at the end must stay
    // in the order detach, interactive, tty.
    cli::commands::ExecOptions options{ctx.args,
                                       ctx.flags.String("project"),
                                       ctx.flags.IsSet("project"),
                                       ctx.flags.String("container"),
                                       ctx.flags.Bool("detach"),
                                       ctx.flags.Bool("interactive"),
                                       ctx.flags.Bool("tty")};
    return h.deployments.Exec(options, ctx.io);
  };
  // Flags after the service name belong to the remote command (nubo exec api ls -la).
  c.flagsEndAtFirstArg = true;
  // These flags must come before the service name. `nubo exec api -t` passes "-t" to the remote
  // command and allocates no TTY.
  c.flags = {
      textFlag("container", "c",
               "Container name. If omitted, the first container in the service will be chosen."),
      boolFlag("detach", "d", "Detached mode: run command in the background"),
      boolFlag("interactive", "i", "Pass stdin to the container"),
      projectFlag(),
      boolFlag("tty", "t", "Allocate a pseudo-TTY"),
  };
  return c;
}

Command feedbackCommand(Handlers& h) {
  // A flag given as "" is still given, and refused by the handler.
  const auto text = [](const Context& ctx, const std::string& name) {
    return ctx.flags.IsSet(name) ? std::optional<std::string>(ctx.flags.String(name)) : std::nullopt;
  };

  Command bug = makeCommand("bug", "Inform us about a bug in the nubo application");
  bug.action = [&h, text](Context& ctx) {
    // An absent flag arrives as nullopt, which separates "not given, ask for it" from an empty
    // text. The message comes first, then the expectation.
    return h.feedback.CreateBugReport({text(ctx, "message"), text(ctx, "expected")}, ctx.io);
  };
  bug.flags = {
      textFlag("expected", "", "What you expected to happen. When not specified, it is asked for"),
      textFlag("message", "m",
               "What happened. When not specified, it is asked for, or read from standard input when it is "
               "not a terminal and NUBO_NO_INPUT is set"),
  };

  Command general = makeCommand("general", "Send us feature requests, or any comment that you might have");
  general.action = [&h, text](Context& ctx) {
    // Uses the same kind of option pair as the bug report. There is no "expected" flag here, so
    // that member is fixed to nullopt.
    return h.feedback.CreateGeneralFeedback({text(ctx, "message"), std::nullopt}, ctx.io);
  };
  general.flags = {
      textFlag("message", "m",
               "Your comments or requests. When not specified, they are asked for, or read from standard "
               "input when it is not a terminal and NUBO_NO_INPUT is set"),
  };

  Command c = guardedGroup(h, "feedback", "Send your valuable feedback to Nubo");
  c.subcommands = {bug, general};
  return c;
}

Command footprintCommand(Handlers& h) {
  Command c = makeCommand("footprint", "Get your services footprint");
  // The literals join without a separator, so each needs its own trailing space. The base address
  // is wrapped in a std::string, so the `+` operators concatenate strings rather than add
  // pointers.
  c.description = "The metrics presented are expressed in watt-hours (Wh) and in grams of CO2 equivalent "
                  "(gCO2eq), obtained using our allocation methodology " +
                  std::string(config::kDocsBase) + "/reference/allocation-methodology/";
  c.before = h.validateAuth;
  // Passing true lets `--project` replace a missing account, matching the action, which uses the
  // account only when no project is named.
  c.precheck = needsAccount(h, true);
  c.action = [&h](Context& ctx) {
    const std::string project = ctx.flags.String("project");
    // The times are handed on as typed. The parser treats them as plain text, so the handler has
    // to check their format.
    cli::commands::FootprintOptions options{ctx.flags.String("start"), ctx.flags.String("end"),
                                            ctx.flags.String("output"), ctx.flags.Bool("history")};
    // The choice depends on the text being empty and not on IsSet, so `--project ""` means the
    // whole account, just as in the precheck.
    return project.empty() ? h.footprint.Account(h.appConfig.Account, options, ctx.io)
                           : h.footprint.Project(project, options, ctx.io);
  };
  // This command has `--output` instead of `--json`. The runner looks only for "json", so
  // `--output json` does not switch the shared output settings.
  c.flags = {
      textFlag(
          "end", "",
          "By default the last 1h metrics are obtained, use this argument to request a different end time. "
          "Value should be expressed in RFC3339 format, example: \"2024-03-20T07:52:44Z\"."),
      boolFlag(
          "history", "",
          "By default the average footprint is displayed. Use this flag to print all obtained measurements "
          "in the given period"),
      textFlag(
          "output", "o",
          "Output format. One of \"json\", \"table\". By default output is displayed in \"table\" format."),
      projectFlag(
          "Use this flag to get your Project's footprint in more detail, ex: nubo footprint -p my-project"),
      textFlag("start", "",
               "By default the last 1h metrics are obtained, use this argument to request a different start "
               "time. Value should be expressed in RFC3339 format, example: \"2024-03-20T07:52:44Z\"."),
  };
  return c;
}

Command listCommand(Handlers& h) {
  Command c = makeCommand("list", "List deployed services");
  c.aliases = {"ls"};
  c.before = h.validateAuth;
  // Only the listing without a project needs an account, so naming a project is enough to pass.
  c.precheck = needsAccount(h, true);
  c.action = [&h](Context& ctx) {
    const std::string project = ctx.flags.String("project");
    const bool replicas = ctx.flags.Bool("show-replicas");
    const bool schedule = ctx.flags.Bool("show-schedule");
    // Watching is the same listing with another refresh mode, so it works for both the account and
    // the project form.
    const auto refresh =
        ctx.flags.Bool("watch") ? cli::commands::Refresh::kWatch : cli::commands::Refresh::kOnce;
    // The two booleans are replicas, then schedule. They have the same type, so the order matters
    // in both calls.
    return project.empty() ? h.deployments.ListForAccount(replicas, schedule, ctx.io, refresh)
                           : h.deployments.ListForProject(project, replicas, schedule, ctx.io, refresh);
  };
  c.flags = {
      boolFlag("json", "", "Print the services as JSON"),
      projectFlag(),
      boolFlag("show-replicas", "", "Show replicas information"),
      boolFlag("show-schedule", "", "Show schedule information"),
      boolFlag("watch", "", "Redraw the list every 2 seconds until Ctrl+C (terminal only)"),
  };
  return c;
}

Command logsCommand(Handlers& h) {
  Command c =
      makeCommand("logs", "Get container logs. Maximum log retention is 5 days (120 hours).", "SERVICE");
  c.before = h.validateAuth;
  c.action = [&h](Context& ctx) {
    // The limit is the only number here. The parser has checked its digits, and an absent flag
    // gives 0, which the handler has to read as "not set". The last two booleans are show-replica,
    // then timestamps.
    cli::commands::LogsOptions options{ctx.args,
                                       ctx.flags.String("project"),
                                       ctx.flags.IsSet("project"),
                                       ctx.flags.String("last"),
                                       ctx.flags.String("start"),
                                       ctx.flags.String("end"),
                                       ctx.flags.String("replica"),
                                       ctx.flags.Uint("limit"),
                                       ctx.flags.Bool("show-replica"),
                                       ctx.flags.Bool("timestamps")};
    // Both paths receive the same options, `--last`, `--start` and `--end` included. The parser
    // does not refuse combining them with `--follow`.
    return ctx.flags.Bool("follow") ? h.deployments.FollowLogs(options, ctx.io)
                                    : h.deployments.Logs(options, ctx.io);
  };
  c.flags = {
      textFlag("end", "",
               "By default the last 120 hours of logs are obtained, use this flag to request a different end "
               "time. Value should be expressed in RFC3339 format, example: \"2024-03-20T07:52:44Z\"."),
      boolFlag("follow", "f", "Follow logs in a stream"),
      boolFlag("json", "", "Print each log entry as a JSON object on a line of its own"),
      textFlag("last", "",
               "By default the last 120 hours of logs are obtained, use this flag to request a different "
               "period. Value can be expressed in a relative duration, examples: \"2s\", \"2m\", \"2h\"."),
      // Help shows the limit the handler applies; the flag itself still reads 0 when absent.
      withDefaultText(uintFlag("limit", "l", "Max number of log entries to get"), "100"),
      projectFlag(),
      textFlag("replica", "r", "Your replica's identifier"),
      boolFlag("show-replica", "", "Print the id of the replica that emitted the log message"),
      textFlag("start", "",
               "By default the last 120 hours of logs are obtained, use this flag to request a different "
               "start time. Value should be expressed in RFC3339 format, example: \"2024-03-20T07:52:44Z\"."),
      boolFlag("timestamps", "", "Print log message timestamp"),
  };
  return c;
}

Command projectsCommand(Handlers& h) {
  Command create = makeCommand("create", "Create a new project", "PROJECT");
  create.action = [&h](Context& ctx) {
    // The last two members start as nullopt and are filled in below only for flags that were
    // given, so the handler can tell what it still has to ask for.
    cli::commands::CreateProjectOptions options{ctx.args, ctx.flags.String("account"), std::nullopt,
                                                std::nullopt};
    if (ctx.flags.IsSet("description")) {
      options.description = ctx.flags.String("description");
    }
    // Three cases: no flag leaves nullopt, `--default` stores true, and `--default=false` stores
    // false. Bool() alone would merge the first and the last.
    if (ctx.flags.IsSet("default")) {
      options.makeDefault = ctx.flags.Bool("default");
    }
    return h.projects.Create(options, ctx.io);
  };
  create.flags = {
      textFlag("account", "", kAccountUsage),
      boolFlag("default", "",
               "Make it the default project for your applications; --default=false makes it not the default. "
               "When not specified, it is asked (under NUBO_NO_INPUT: not the default)"),
      textFlag("description", "",
               "Project description. When not specified, it is asked for (under NUBO_NO_INPUT: none)"),
  };

  Command list = makeCommand("list", "List your projects");
  list.aliases = {"ls"};
  list.action = [&h](Context& ctx) { return h.projects.List(ctx.io); };
  list.flags = {jsonFlag()};

  Command c = guardedGroup(h, "projects", "Manage your projects");
  // Adjacent literals form one string, and each piece carries its own trailing space. Dropping one
  // would glue two words together in the help and the manual page.
  c.description = "Projects in nubo cloud offer a structured way to organize your applications, volumes, "
                  "credentials, and "
                  "other resources. Each project acts as an isolated environment, ensuring that resources "
                  "within a project "
                  "cannot be shared or accessed by other projects. This isolation helps you manage different "
                  "environments "
                  "independently, maintaining clear boundaries and simplifying resource management. By using "
                  "projects, you "
                  "can streamline operations while ensuring the security and integrity of your resources.";
  // Only create and list exist here, and both rely on the group's guard.
  c.subcommands = {create, list};
  return c;
}

Command psCommand(Handlers& h) {
  Command c = makeCommand("ps", "List all containers");
  c.before = h.validateAuth;
  c.action = [&h](Context& ctx) {
    const auto refresh =
        ctx.flags.Bool("watch") ? cli::commands::Refresh::kWatch : cli::commands::Refresh::kOnce;
    // The project goes in with its IsSet flag, so the handler can tell when to use the default
    // project. No account is needed in the options, so there is no precheck as in "list".
    return h.deployments.Ps({ctx.flags.String("project"), ctx.flags.IsSet("project")}, ctx.io, refresh);
  };
  c.flags = {
      boolFlag("json", "", "Print the containers as JSON"),
      projectFlag(
          "Project name. When not specified, service status of your default project will be displayed."),
      boolFlag("watch", "", "Redraw the list every 2 seconds until Ctrl+C (terminal only)"),
  };
  return c;
}

Command upgradeCommand(Handlers& h) {
  Command c = makeCommand("upgrade", "Upgrade nubo cli to the latest version");
  // Has no guard, so upgrading works without a login.
  c.action = [&h](Context& ctx) {
    // Whatever happens, the new-version notice must not follow an upgrade attempt.
    h.upgraded = true;
    // The timeouts are read from `h` at the time of the call, so a value set after the tree was
    // built still counts.
    return cli::commands::UpgradeClient({ctx.flags.Bool("force"), h.httpTimeouts}, ctx.io);
  };
  // "false" is only the text shown in help; an absent flag reads as false in any case.
  c.flags = {
      withDefaultText(boolFlag("force", "f", "Force the installation even if the latest version is present"),
                      "false"),
  };
  return c;
}

// Takes no handlers and captures nothing, so it needs neither a login nor a configuration.
Command versionCommand() {
  Command c = makeCommand("version", "Print version information");
  c.action = [](Context& ctx) { return cli::commands::Version(ctx.io); };
  c.flags = {jsonFlag()};
  return c;
}

Command volumesCommand(Handlers& h) {
  // The volume name is the first argument; the handlers ask for it when there is none.
  const auto volumeArgument = [](const Context& ctx) {
    // As with buckets, "" is a value and only a missing argument becomes nullopt.
    return ctx.args.empty() ? std::nullopt : std::optional<std::string>(ctx.args.front());
  };
  const auto volumeSizeFlag = [](const Context& ctx) {
    // Uint() gives 0 both for an absent flag and for `--size 0`. Testing IsSet first keeps them
    // apart: the former is nullopt, the latter 0.
    return ctx.flags.IsSet("size") ? std::optional<std::uint64_t>(ctx.flags.Uint("size")) : std::nullopt;
  };

  Command create =
      makeCommand("create", "Create a new persistent storage volume to be used within a project", "VOLUME");
  create.action = [&h, volumeArgument, volumeSizeFlag](Context& ctx) {
    // The members are volume name, project, whether the project was given, and size. The two
    // optional ones let the handler notice what is missing.
    cli::commands::CreateVolumeOptions options{volumeArgument(ctx), ctx.flags.String("project"),
                                               ctx.flags.IsSet("project"), volumeSizeFlag(ctx)};
    return h.volumes.Create(options, ctx.io);
  };
  // The bounds in the text come from the shared constants, so the help follows when they change.
  // The parser checks only that the size is a whole number, not that it lies within them.
  create.flags = {
      projectFlag(kVolumeProjectUsage),
      uintFlag("size", "s",
               fmt::format("Volume size in gigabytes. Minimum is {}G, maximum is {}G.",
                           cli::commands::kMinVolumeSizeGB, cli::commands::kMaxVolumeSizeGB)),
  };

  Command destroy = makeCommand("destroy", "Destroy a persistent storage volume within a project", "VOLUME");
  destroy.action = [&h, volumeArgument](Context& ctx) {
    // As for buckets, `--force` and `--yes` end up as one answer. The project pair lets the
    // handler tell a named project from the default one.
    cli::commands::DestroyVolumeOptions options{volumeArgument(ctx), ctx.flags.String("project"),
                                                ctx.flags.IsSet("project"),
                                                ctx.flags.Bool("force") || ctx.flags.Bool("yes")};
    return h.volumes.Destroy(options, ctx.io);
  };
  destroy.flags = {
      boolFlag("force", "", kForceUsage),
      projectFlag(
          "Project name. When not specified, the volume will be destroyed within your default project."),
      boolFlag("yes", "y", kYesUsage),
  };

  Command list = makeCommand("list", "List persistent storage volumes");
  list.aliases = {"ls"};
  list.action = [&h](Context& ctx) {
    // An empty project means the volumes of all projects, as the flag's help says, so IsSet is not
    // passed along.
    return h.volumes.List(cli::commands::ListVolumesOptions{ctx.flags.String("project")}, ctx.io);
  };
  // Listing across projects needs an account. The other three subcommands have no such check.
  list.precheck = needsAccount(h, true);
  list.flags = {
      jsonFlag(),
      projectFlag("Project name. When not specified, the volumes of all your projects are listed.")};

  Command resize = makeCommand("resize", "Resize a persistent storage volume", "VOLUME");
  resize.action = [&h, volumeArgument, volumeSizeFlag](Context& ctx) {
    // Same members in the same order as for create, but a separate type. An absent `--size` stays
    // nullopt.
    cli::commands::ResizeVolumeOptions options{volumeArgument(ctx), ctx.flags.String("project"),
                                               ctx.flags.IsSet("project"), volumeSizeFlag(ctx)};
    return h.volumes.Resize(options, ctx.io);
  };
  // "none" tells the reader that there is no default size. It is help text and is never parsed as
  // a number.
  resize.flags = {
      projectFlag(
          "Project name. When not specified, the volume will be resized within your default project."),
      withDefaultText(uintFlag("size", "s", "New volume size in gigabytes"), "none"),
  };

  Command c = guardedGroup(h, "volumes", "Manage persistent storage volumes");
  // The guard comes from the group. The runner runs it after the precheck of "list", so a missing
  // account is reported before the guard is called.
  c.subcommands = {create, destroy, list, resize};
  return c;
}

} // namespace

// Takes both objects by value and hands them to each group of handlers before keeping them itself.
// The result is not ready for use until NewApp has bound the buckets handler.
Handlers NewHandlers(config::AppConfig appConfig, server::Server server) {
  Handlers handlers;
  handlers.auth = cli::commands::NewAuth(appConfig, server);
  handlers.balance = cli::commands::NewBalance(appConfig, server);
  handlers.config = cli::commands::NewConfig(appConfig, server);
  handlers.deployments = cli::commands::NewDeployments(appConfig, server);
  handlers.feedback = cli::commands::NewFeedback(appConfig, server);
  handlers.footprint = cli::commands::FootprintCommands{server};
  handlers.projects = cli::commands::NewProjects(appConfig, server);
  handlers.volumes = cli::commands::NewVolumes(appConfig, server);
  // handlers.buckets stays unbound: it must point at the server of the object the caller keeps,
  // which only NewApp sees.
  handlers.appConfig = std::move(appConfig);
  // The moves have to stay last, since the lines above still read both objects. A handler added
  // below them would get moved-from values.
  handlers.server = std::move(server);
  return handlers;
}

// Call it once the handlers have reached their final place. The returned tree owns its texts and
// flags, but its actions borrow `handlers`, so the handlers must outlive it.
App NewApp(Handlers& handlers) {
  // The actions refer to `handlers` from here on, so it must stay where it is for the whole run.
  handlers.buckets = cli::commands::BucketsCommand{&handlers.server};

  App app;
  app.name = "nubo";
  app.usage = "Interact with nubo cloud. Run applications, obtain their footprint, manage your storage";
  // The entries are in alphabetical order here. The runner finds a command by name, so the
  // position matters for display and not for lookup.
  app.commands = {
      applyCommand(handlers),   authCommand(handlers),     balanceCommand(handlers),
      bucketsCommand(handlers), configsCommand(handlers),  destroyCommand(handlers),
      execCommand(handlers),    feedbackCommand(handlers), footprintCommand(handlers),
      listCommand(handlers),    logsCommand(handlers),     projectsCommand(handlers),
      psCommand(handlers),      secretsCommand(handlers),  upgradeCommand(handlers),
      versionCommand(),         volumesCommand(handlers),
  };
  return app;
}

} // namespace nubo::app
