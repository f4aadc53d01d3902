/*
 * Checks the real command tree: names, aliases, help texts, flags, guards and switches, plus a few
 * commands that are actually run. The fixture makes the handlers, swaps the login check for a
 * counter, and only then builds the tree, which its lookup helpers search by path. Questions about
 * the whole tree are asked by collecting the paths for which a condition holds and comparing the
 * exact set, so an unexpected command fails as surely as a missing one. The account test builds
 * its own handlers and tree per case and goes through the full runner.
 */
#include "app/tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runner.h"
#include "cli/terminal.h"
#include "config/build_settings.h"

namespace nubo::app {
namespace {

class TreeTest : public ::testing::Test {
protected:
  TreeTest()
      : handlers_(NewHandlers(config::AppConfig{"https://api.test", "token", "acc", false},
                              server::Server("token", "https://api.test"))) {
    handlers_.validateAuth = [this](Context&) {
      ++guardRuns_;
      return Outcome::Success();
    };
    app_ = NewApp(handlers_);
  }

  // "auth tokens create" -> that command; throws (failing the test) when a word names nothing.
  const Command& find(const std::string& path) const {
    // `path` needs at least one word, made up of primary names separated by spaces; aliases are
    // not looked up. The reference returned points into `app_` and holds as long as the tree is
    // left unchanged.
    std::istringstream words(path);
    const std::vector<Command>* level = &app_.commands;
    const Command* found = nullptr;
    for (std::string word; words >> word;) {
      // Cleared for each word; otherwise the match from the level above would hide a word that
      // names nothing.
      found = nullptr;
      for (const Command& c : *level) {
        if (c.name == word)
          found = &c;
      }
      if (found == nullptr)
        throw std::runtime_error("no command " + path);
      // The next word is searched among the children of the command just found, so "auth tokens
      // create" goes down three levels.
      level = &found->subcommands;
    }
    return *found;
  }

  // Looks at the flags of that one command, not at those of its parents, and matches the long name
  // without dashes. A miss throws, which ends the calling test at that point.
  const Flag& flag(const std::string& path, const std::string& name) const {
    for (const Flag& f : find(path).flags) {
      if (f.name == name)
        return f;
    }
    throw std::runtime_error("no flag " + name + " on " + path);
  }

  // Every command's path for which `pick` holds, walking the whole tree.
  std::set<std::string> pathsWhere(const std::function<bool(const Command&)>& pick) const {
    std::set<std::string> paths;
    // Held in a `std::function` so that the lambda can call itself by name through its reference
    // capture.
    std::function<void(const std::vector<Command>&, const std::string&)> walk =
        [&](const std::vector<Command>& commands, const std::string& prefix) {
          for (const Command& c : commands) {
            std::string path = prefix.empty() ? c.name : prefix + " " + c.name;
            // Groups are tested as well as leaves, and children are visited whatever the answer
            // for their parent. Paths land in a sorted set, so the order of commands in the tree
            // plays no part in the comparisons.
            if (pick(c))
              paths.insert(path);
            walk(c.subcommands, path);
          }
        };
    walk(app_.commands, "");
    return paths;
  }

  // Calls the action directly, past the runner: no flag parsing, precheck or guard takes place,
  // and the context has no arguments or flags. It suits commands that can do without them.
  Outcome run(const std::string& path) {
    cli::IoContext io{in_, out_, err_, terminal_};
    Context ctx{find(path), "nubo " + path, {}, {}, io};
    return find(path).action(ctx);
  }

  // The tree refers back to this object, as the upgrade test shows when an action changes a member
  // here. Being declared before `app_`, it is also destroyed after it.
  Handlers handlers_;
  App app_;
  int guardRuns_ = 0;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  cli::SystemTerminal terminal_;
};

TEST_F(TreeTest, TopLevelCommandsInOrder) {
  EXPECT_EQ(app_.name, "nubo");
  EXPECT_EQ(app_.usage,
            "Interact with nubo cloud. Run applications, obtain their footprint, manage your storage");
  std::vector<std::string> names;
  for (const Command& c : app_.commands)
    names.push_back(c.name);
  // Compared as a list, unlike the sets used elsewhere, because the order is part of what is
  // checked.
  EXPECT_EQ(names, (std::vector<std::string>{"apply", "auth", "balance", "buckets", "configs", "destroy",
                                             "exec", "feedback", "footprint", "list", "logs", "projects",
                                             "ps", "secrets", "upgrade", "version", "volumes"}));
}

TEST_F(TreeTest, NamesAliasesAndSynopses) {
  struct Case {
    std::string path;
    std::vector<std::string> aliases;
    std::string usage;
    std::string argsUsage;
  };
  // Paths use the primary name, which differs between groups: `configs` has "ls" with the alias
  // "list", while `volumes` has it the other way round.
  const std::vector<Case> cases = {
      {"auth cir",
       {"container-images-repository"},
       "Allow Nubo to download images from your private repositories by setting your credentials",
       ""},
      {"auth tokens revoke", {}, "Revoke your tokens", "ID"},
      {"buckets", {"s3"}, "Manage S3 buckets", ""},
      {"buckets destroy", {}, "Destroy a S3 bucket", "BUCKET"},
      {"configs create", {}, "Create a config from a file, or \"-\" to read from stdin", "CONFIG [FILE|-]"},
      {"configs ls", {"list"}, "List configs", ""},
      {"configs rm", {"remove"}, "Remove one or more configs", "CONFIG [CONFIG...]"},
      {"secrets create", {}, "Create a secret from a file, or \"-\" to read from stdin", "SECRET [file|-]"},
      {"secrets rm", {"remove"}, "Remove one or more secrets", "SECRET [SECRET...]"},
      {"exec", {}, "Execute a command in a running container", "SERVICE COMMAND [ARG...]"},
      {"list", {"ls"}, "List deployed services", ""},
      {"logs", {}, "Get container logs. Maximum log retention is 5 days (120 hours).", "SERVICE"},
      {"balance promo-code", {}, "Enter a promo code", "CODE"},
      {"volumes list", {"ls"}, "List persistent storage volumes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Command& command = find(c.path);
    EXPECT_EQ(command.aliases, c.aliases);
    EXPECT_EQ(command.usage, c.usage);
    EXPECT_EQ(command.argsUsage, c.argsUsage);
  }

  // Built from the configured documentation address, so it is compared apart from the literal rows
  // above.
  EXPECT_EQ(find("footprint").description,
            "The metrics presented are expressed in watt-hours (Wh) and in grams of CO2 equivalent (gCO2eq), "
            "obtained using our allocation methodology " +
                std::string(config::kDocsBase) + "/reference/allocation-methodology/");
  // Checks the length in bytes, not the wording; an edit that changes the length has to update
  // this number.
  EXPECT_EQ(find("projects").description.size(), 500u);
}

TEST_F(TreeTest, GuardsSitOnGuardedCommandsOnly) {
  // Subcommands of guarded groups rely on the group's guard, which runs before their action.
  EXPECT_EQ(pathsWhere([](const Command& c) { return static_cast<bool>(c.before); }),
            (std::set<std::string>{"apply", "auth cir", "auth tokens", "auth update-password", "balance",
                                   "buckets", "configs", "destroy", "exec", "feedback", "footprint", "list",
                                   "logs", "projects", "ps", "secrets", "volumes"}));

  // The guard is the hook that was installed before the tree was built.
  cli::IoContext io{in_, out_, err_, terminal_};
  // The hook is called by hand, without the runner; the count of 1 shows that the tree holds the
  // fixture's function.
  Context ctx{find("apply"), "nubo apply", {}, {}, io};
  EXPECT_TRUE(find("apply").before(ctx).IsSuccess());
  EXPECT_EQ(guardRuns_, 1);
}

TEST_F(TreeTest, CommandSwitches) {
  auto hidden = [](const Command& c) { return c.hidden; };
  auto rawWords = [](const Command& c) { return c.skipFlagParsing; };
  auto noHelp = [](const Command& c) { return c.hideHelp; };
  // `exec` takes a service and then a command with its own arguments. Ending flag parsing at the
  // first argument leaves words that start with a dash to that command.
  auto flagsEnd = [](const Command& c) { return c.flagsEndAtFirstArg; };
  EXPECT_EQ(pathsWhere(hidden), std::set<std::string>{"balance promo-code"});
  EXPECT_EQ(pathsWhere(rawWords), std::set<std::string>{"balance promo-code"});
  EXPECT_EQ(pathsWhere(noHelp), std::set<std::string>{"balance promo-code"});
  EXPECT_EQ(pathsWhere(flagsEnd), std::set<std::string>{"exec"});
}

TEST_F(TreeTest, Flags) {
  struct Case {
    std::string path;
    std::string name;
    std::string alias;
    FlagKind kind;
    bool required;
    std::string defaultText;
  };
  // The same short letter has different meanings by command: `-f` is the file for `apply`, follow
  // for `logs` and force for `upgrade`. The last column is text, so it can say "none" as well as
  // "100".
  const std::vector<Case> cases = {
      {"apply", "file", "f", FlagKind::kPath, true, ""},
      {"apply", "dry-run", "", FlagKind::kBool, false, ""},
      {"auth cir", "file", "f", FlagKind::kPath, true, ""},
      {"auth tokens create", "output-file", "o", FlagKind::kPath, false, ""},
      {"destroy", "name", "n", FlagKind::kTextList, false, ""},
      {"destroy", "file", "f", FlagKind::kPath, false, ""},
      {"footprint", "output", "o", FlagKind::kText, false, ""},
      {"logs", "limit", "l", FlagKind::kUint, false, "100"},
      {"logs", "follow", "f", FlagKind::kBool, false, ""},
      {"upgrade", "force", "f", FlagKind::kBool, false, "false"},
      {"volumes create", "size", "s", FlagKind::kUint, false, ""},
      {"volumes resize", "size", "s", FlagKind::kUint, false, "none"},
      {"volumes destroy", "force", "", FlagKind::kBool, false, ""},
      {"secrets ls", "project", "p", FlagKind::kText, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " --" + c.name);
    // Throws if the flag is missing, in which case the remaining rows are not checked.
    const Flag& f = flag(c.path, c.name);
    EXPECT_EQ(f.alias, c.alias);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.required, c.required);
    EXPECT_EQ(f.defaultText, c.defaultText);
  }

  // Help texts are compared in full, so a change in wording has to be made here too.
  const struct {
    std::string path;
    std::string name;
    std::string usage;
  } usages[] = {
      {"volumes create", "size", "Volume size in gigabytes. Minimum is 1G, maximum is 100G."},
      {"auth tokens create", "output-file",
       "File path where the token will be stored, ex: ~/mytoken.txt. If not provided, the token is printed "
       "into standard output"},
      {"buckets create", "output-file",
       "File path where the credentials will be stored, ex: ~/mys3_creds.txt. If not provided, the "
       "credentials are printed into standard output"},
      {"destroy", "name",
       "Name of the service. Multiple values can be set. One of flag \"file\" or \"name\" must be set."},
      {"logs", "last",
       "By default the last 120 hours of logs are obtained, use this flag to request a different period. "
       "Value can be expressed in a relative duration, examples: \"2s\", \"2m\", \"2h\"."},
      {"logs", "start",
       "By default the last 120 hours of logs are obtained, use this flag to request a different start "
       "time. Value should be expressed in RFC3339 format, example: \"2024-03-20T07:52:44Z\"."},
      {"logs", "end",
       "By default the last 120 hours of logs are obtained, use this flag to request a different end time. "
       "Value should be expressed in RFC3339 format, example: \"2024-03-20T07:52:44Z\"."},
      {"ps", "project",
       "Project name. When not specified, service status of your default project will be displayed."},
      {"volumes list", "project",
       "Project name. When not specified, the volumes of all your projects are listed."},
      {"volumes resize", "project",
       "Project name. When not specified, the volume will be resized within your default project."},
  };
  for (const auto& u : usages) {
    EXPECT_EQ(flag(u.path, u.name).usage, u.usage) << u.path << " --" << u.name;
  }
}

TEST_F(TreeTest, ActionsOnEveryCommandButTheGroups) {
  // `balance` is a group but not in this set: it has an action of its own besides its child.
  EXPECT_EQ(pathsWhere([](const Command& c) { return !c.action; }),
            (std::set<std::string>{"auth", "auth tokens", "buckets", "configs", "feedback", "projects",
                                   "secrets", "volumes"}));
}

TEST_F(TreeTest, VersionWritesToTheGivenStream) {
  EXPECT_TRUE(run("version").IsSuccess());
  EXPECT_NE(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

// The mark is checked as unset first, so the second check proves that the action set it. The
// outcome is discarded, because the mark must be there whether or not the upgrade succeeds.
TEST_F(TreeTest, UpgradeMarksTheRunEvenWhenItFails) {
  ASSERT_FALSE(handlers_.upgraded);
  (void)run("upgrade");
  EXPECT_TRUE(handlers_.upgraded);
}

// A command naming the whole account is refused before the guard (so before any request) when a
// token is there but no account; a project, or no token at all (the guard's case), lets it through.
TEST(AccountCheck, RefusesAccountWideCommandsWithoutAnAccount) {
  struct Case {
    std::vector<std::string> args;
    std::string token;
    std::string account;
    bool refused;
  };
  // Expected for commands that accept a project. `balance` and its child get a shorter message
  // that mentions logging in and nothing else.
  const std::string withProject = "\nNo account is known: name a project with --project, or log in with "
                                  "'nubo auth login'\n";
  // An empty value counts as no project, so "ls --project" with "" is refused like a bare "list".
  // With neither token nor account the run is not refused here but goes on to the guard.
  const std::vector<Case> cases = {
      {{"list"}, "tok", "", true},
      {{"ls", "--project", ""}, "tok", "", true},
      {{"volumes", "list"}, "tok", "", true},
      {{"footprint", "--history"}, "tok", "", true},
      {{"balance"}, "tok", "", true},
      {{"balance", "promo-code", "CODE"}, "tok", "", true},
      {{"list", "-p", "web"}, "tok", "", false},
      {{"volumes", "ls", "-p", "web"}, "tok", "", false},
      {{"footprint", "-p", "web"}, "tok", "", false},
      {{"list"}, "", "", false},
      {{"balance"}, "tok", "acc", false},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.args) {
      words += word + " ";
    }
    SCOPED_TRACE(words + "token=" + c.token + " account=" + c.account);
    // Token and account vary by case, so the handlers and the tree are built anew each time.
    Handlers handlers = NewHandlers(config::AppConfig{"https://api.test", c.token, c.account, false},
                                    server::Server(c.token, "https://api.test"));
    // Captured by reference in the hook below, and declared before the tree so that it outlives
    // it.
    int guardRuns = 0;
    // Refusing keeps every action from sending anything.
    handlers.validateAuth = [&guardRuns](Context&) {
      ++guardRuns;
      return Outcome::Failed();
    };
    App app = NewApp(handlers);
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    cli::SystemTerminal terminal;
    cli::IoContext io{in, out, err, terminal};
    Outcome outcome = app::Run(app, c.args, io);
    // The two ways of stopping are told apart by count and status: a refusal by the account check
    // leaves the guard at 0 and gives a usage error, while a run that passes the check reaches the
    // guard once and ends with the guard's own failure.
    EXPECT_EQ(guardRuns, c.refused ? 0 : 1);
    EXPECT_EQ(outcome.Status(), c.refused ? kExitUsage : kExitFailure);
    if (c.refused) {
      EXPECT_EQ(err.str(), c.args.front() == "balance"
                               ? "\nNo account is known: log in with 'nubo auth login'\n"
                               : withProject);
    }
    // Holds for both outcomes: neither a refusal nor a failing guard prints help or results.
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(TreeTest, RecordsCopyTheHandleAndBucketsShareIt) {
  // Buckets keep a pointer, which has to name the server inside this very object and not one in a
  // temporary. The records checked below hold their own values instead.
  EXPECT_EQ(handlers_.buckets.s, &handlers_.server);
  // A token change in one record (as login does) reaches no other record.
  handlers_.auth.s.UpdateToken("new");
  // Updating the handle of `auth` changed that copy alone: the shared server and the handle of
  // `volumes` both keep the old token.
  EXPECT_EQ(handlers_.server.AuthToken(), "token");
  EXPECT_EQ(handlers_.volumes.s.AuthToken(), "token");
  EXPECT_EQ(handlers_.footprint.s.RootEndpoint(), "https://api.test");
  EXPECT_EQ(handlers_.balance.appConfig.Account, "acc");
}

} // namespace
} // namespace nubo::app
