/*
 * Runs word lists through a small command tree and checks what was called, in which order, and
 * what was printed. The fixture's guards and actions append a label and their arguments to one
 * shared trace, while a fake terminal collects the output. A test calls the fixture's run method,
 * then compares the trace, the outcome's status and error, and the text in the two streams.
 * Between them the cases fix the order precheck, guard, action, and show which inputs end in help
 * or a usage error before a guard is reached. Sorting a command list is tested apart from the
 * fixture.
 */
#include "app/runner.h"

#include <gtest/gtest.h>

#include "app/tree.h"
#include "support/fake_terminal.h"

namespace nubo::app {
namespace {

Command named(const std::string& name, const std::string& usage = "", const std::string& argsUsage = "") {
  Command command;
  command.name = name;
  command.usage = usage;
  command.argsUsage = argsUsage;
  return command;
}

// A small tree with a guarded group, a group with its own action and hidden child, and a leaf
// with a required flag; actions and guards write what they saw to `trace`.
struct Fixture {
  std::vector<std::string> trace;
  testing::FakeIo fake;
  App app;

  // The returned hook captures `this`, so a copied or moved fixture would still write to the trace
  // of the first one; use a fixture where it was built. The outcome is captured by value and
  // handed back on each call, which lets a test turn the same recorder into a refusing guard or
  // precheck.
  Action Record(const std::string& label, Outcome outcome = Outcome::Success()) {
    return [this, label, outcome](Context& c) {
      std::string line = label;
      for (const auto& a : c.args) {
        line += " " + a;
      }
      trace.push_back(line);
      return outcome;
    };
  }

  Fixture() {
    Command deploy = named("deploy", "Deploy");
    deploy.flags = {{"file", "f", FlagKind::kPath, "Compose file", true, ""}};
    deploy.action = Record("deploy");

    Command create = named("create", "Create one", "VOLUME");
    create.action = Record("create");
    Command list = named("list", "List them");
    list.aliases = {"ls"};
    list.action = Record("list");
    Command volumes = named("volumes", "Manage volumes");
    volumes.before = Record("guard");
    // The children are copied into the group here, so they have to be complete by now; a later
    // change to `list` would not reach the tree. Index 1 is `list`, which the precheck test
    // addresses by position.
    volumes.subcommands = {create, list};

    Command promo = named("promo-code", "Promo", "CODE");
    // With flag parsing skipped, a word like "-x" reaches the action as a plain argument instead
    // of failing as an undefined flag.
    promo.hidden = promo.skipFlagParsing = promo.hideHelp = true;
    promo.action = Record("promo");
    Command balance = named("balance", "Balance");
    balance.action = Record("balance");
    balance.subcommands = {promo};

    // Tests patch the tree by index: 0 is `volumes`, 1 is `deploy`, so a reordering here would
    // hook the wrong command.
    app = App{"nubo", "Test app", {volumes, deploy, balance}};
  }

  // Inside the struct a bare `Run` would find this member, hence the qualified name. Nothing is
  // reset between calls, so the trace and the output of several runs on one fixture add up.
  Outcome Run(std::vector<std::string> args) { return nubo::app::Run(app, args, fake.io); }
};

TEST(Run, DispatchesThroughGuardsFromTheRootDown) {
  Fixture f;
  EXPECT_TRUE(f.Run({"volumes", "ls"}).IsSuccess());
  EXPECT_TRUE(f.Run({"volumes", "create", "data"}).IsSuccess());
  // The guard sits on `volumes` and sees the words after that name, so it logs "create data" where
  // the action below logs just "data". An alias resolves to its command but stays as typed for the
  // guard: "guard ls", then "list".
  EXPECT_EQ(f.trace, (std::vector<std::string>{"guard ls", "list", "guard create data", "create data"}));
}

// Help, usage errors and unknown words need no login, so the guard never runs for them.
TEST(Run, OnlyAnActionRunsTheGuards) {
  struct Case {
    std::vector<std::string> args;
    int wantStatus;
    std::string wantOutPrefix;
  };
  const std::vector<Case> cases = {
      {{"volumes"}, kExitSuccess, "NAME:\n   nubo volumes - Manage volumes\n"},
      {{"volumes", "help", "create"}, kExitSuccess, "NAME:\n   nubo volumes create - Create one\n"},
      {{"volumes", "create", "--help"}, kExitSuccess, "NAME:\n   nubo volumes create - Create one\n"},
      {{"volumes", "frobnicate"}, kExitUsage, ""},
      {{"volumes", "create", "--bogus"},
       kExitUsage,
       "Incorrect Usage: flag provided but not defined: --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A new fixture per case keeps the output of earlier cases out of the prefix check.
    Fixture f;
    EXPECT_EQ(f.Run(c.args).Status(), c.wantStatus);
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // "begins with". An empty prefix matches any output, which leaves the "frobnicate" row to
    // check status and trace.
    EXPECT_EQ(f.fake.out.str().rfind(c.wantOutPrefix, 0), 0U) << f.fake.out.str();
    EXPECT_TRUE(f.trace.empty());
  }
}

TEST(Run, PrecheckRefusesBeforeAnyGuard) {
  Fixture f;
  // The precheck belongs to the leaf yet runs before the guard of its parent. It logs no arguments
  // because its own word, "ls", has been consumed by then, whereas the guard still sees it.
  f.app.commands[0].subcommands[1].precheck = f.Record("precheck", Outcome::UsageError());
  EXPECT_EQ(f.Run({"volumes", "ls"}).Status(), kExitUsage);
  EXPECT_EQ(f.trace, (std::vector<std::string>{"precheck"}));

  // The same hook with a successful outcome lets the run go on to the guard and the action.
  Fixture g;
  g.app.commands[0].subcommands[1].precheck = g.Record("precheck");
  EXPECT_TRUE(g.Run({"volumes", "ls"}).IsSuccess());
  EXPECT_EQ(g.trace, (std::vector<std::string>{"precheck", "guard ls", "list"}));
}

TEST(Run, GuardRefusalStopsEverythingBelow) {
  Fixture f;
  // Swapping the hook after construction works because the tree is a plain value that is handed to
  // each run.
  f.app.commands[0].before = f.Record("guard", Outcome::Failed(util::Error("invalid token")));
  Outcome outcome = f.Run({"volumes", "ls"});
  EXPECT_EQ(outcome.Status(), kExitFailure);
  // An assertion that ends the test here, as the next line dereferences the error.
  ASSERT_TRUE(outcome.Error());
  EXPECT_EQ(outcome.Error()->Message(), "invalid token");
  EXPECT_EQ(f.trace, (std::vector<std::string>{"guard ls"}));
}

TEST(Run, UnknownCommandAtTopAndBelowGroups) {
  for (const auto& args :
       {std::vector<std::string>{"frobnicate"}, std::vector<std::string>{"volumes", "frobnicate"},
        std::vector<std::string>{"volumes", "help", "frobnicate"}}) {
    Fixture f;
    Outcome outcome = f.Run(args);
    EXPECT_EQ(outcome.Status(), kExitUsage);
    // The status alone reports the failure: the message is already on the error stream, so the
    // outcome carries no error that a caller might print a second time.
    EXPECT_FALSE(outcome.Error());
    EXPECT_EQ(f.fake.err.str(),
              "nubo: unknown command 'frobnicate'\n\nRun 'nubo --help' for more information\n");
    EXPECT_EQ(f.fake.out.str(), "");
  }
}

// The word `help` is a subcommand of groups, as in "volumes help create". At the root it is looked
// up like any other name and not found.
TEST(Run, TopLevelHasNoHelpCommand) {
  Fixture f;
  EXPECT_EQ(f.Run({"help"}).Status(), kExitUsage);
  EXPECT_EQ(f.fake.err.str(), "nubo: unknown command 'help'\n\nRun 'nubo --help' for more information\n");
}

TEST(Run, UndefinedFlagPrintsIncorrectUsageAndHelp) {
  Fixture f;
  Outcome outcome = f.Run({"--version"});
  EXPECT_EQ(outcome.Status(), kExitUsage);
  ASSERT_TRUE(outcome.Error());
  EXPECT_EQ(outcome.Error()->Message(), "flag provided but not defined: --version");
  // The complaint comes first, then a blank line, then the help of the command at which parsing
  // stopped, here the root. The same message is also in the outcome's error.
  EXPECT_EQ(
      f.fake.out.str().rfind(
          "Incorrect Usage: flag provided but not defined: --version\n\nNAME:\n   nubo - Test app\n", 0),
      0U);
}

TEST(Run, MissingRequiredFlagPrintsHelpBeforeAnythingRuns) {
  Fixture f;
  Outcome outcome = f.Run({"deploy"});
  EXPECT_EQ(outcome.Status(), kExitUsage);
  ASSERT_TRUE(outcome.Error());
  EXPECT_EQ(outcome.Error()->Message(), "Required flag \"file\" not set");
  // Unlike an undefined flag, a missing required one puts no "Incorrect Usage" line ahead of the
  // help.
  EXPECT_EQ(f.fake.out.str().rfind("NAME:\n   nubo deploy - Deploy\n", 0), 0U);
  EXPECT_TRUE(f.trace.empty());
  // Help wins over the missing flag.
  Fixture g;
  EXPECT_TRUE(g.Run({"deploy", "--help"}).IsSuccess());
}

TEST(Run, GroupsShowHelpWithoutSubcommandAndOfferHelpSubcommand) {
  Fixture f;
  EXPECT_TRUE(f.Run({"volumes"}).IsSuccess());
  const std::string help = f.fake.out.str();
  // Usage texts start two spaces after the widest name cell: "list, ls" has 8 characters, so the
  // column begins at 10 and "create" gets 4 spaces.
  EXPECT_NE(help.find("COMMANDS:\n   create    Create one\n   list, ls  List them\n"), std::string::npos)
      << help;

  Fixture g;
  EXPECT_TRUE(g.Run({"volumes", "h", "ls"}).IsSuccess());
  EXPECT_EQ(g.fake.out.str().rfind("NAME:\n   nubo volumes list - List them\n", 0), 0U);
}

TEST(Run, GroupWithActionAndHiddenChildThatParsesNoFlags) {
  Fixture f;
  EXPECT_TRUE(f.Run({"balance"}).IsSuccess());
  EXPECT_TRUE(f.Run({"balance", "promo-code", "-x"}).IsSuccess());
  EXPECT_TRUE(f.Run({"balance", "--help"}).IsSuccess());
  // Three runs share this trace, and the `--help` run adds nothing. A group with an action of its
  // own runs it when no child is named, instead of showing help.
  EXPECT_EQ(f.trace, (std::vector<std::string>{"balance", "promo -x"}));
  EXPECT_EQ(f.fake.out.str().find("promo-code"), std::string::npos);
}

TEST(Run, ExitOutcomePassesThrough) {
  Fixture f;
  f.app.commands[1].action = [](Context&) { return Outcome::Exit(7, ""); };
  // The required `-f` has to be given, or the run would end as a usage error before reaching the
  // replaced action.
  Outcome outcome = f.Run({"deploy", "-f", "x"});
  EXPECT_EQ(outcome.Status(), 7);
  EXPECT_TRUE(outcome.EndsAtOnce());
}

TEST(Sort, OrdersCommandsAndFlagsRecursively) {
  std::vector<Command> commands(4);
  commands[0].name = "volumes";
  commands[1].name = "Apply";
  commands[2].name = "apply";
  commands[3].name = "balance";
  commands[3].flags = {{"show-replicas", "", FlagKind::kBool, "", false, ""},
                       {"end", "", FlagKind::kText, "", false, ""}};
  commands[3].subcommands = {named("b"), named("a")};
  // Upper case sorts before lower case, so "Apply" precedes "apply". `balance` moves from index 3
  // to 2 and takes its flags and children along, which is why they are read from index 2 below.
  Sort(commands);
  EXPECT_EQ(commands[0].name, "Apply");
  EXPECT_EQ(commands[1].name, "apply");
  EXPECT_EQ(commands[2].name, "balance");
  EXPECT_EQ(commands[3].name, "volumes");
  EXPECT_EQ(commands[2].flags[0].name, "end");
  EXPECT_EQ(commands[2].subcommands[0].name, "a");
}

} // namespace
} // namespace nubo::app
