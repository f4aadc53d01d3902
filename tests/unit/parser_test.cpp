/*
 * Feeds word lists to ParseFlags and checks the recorded flag values, the remaining arguments and
 * the help mark. Most cases use one sample command, and tests that need other parsing rules change
 * a copy of it or build a bare command. Required flags are a separate step: ParseFlags accepts
 * words without them, and CheckRequiredFlags then looks at the recorded values.
 */
#include "app/parser.h"

#include <gtest/gtest.h>

namespace nubo::app {
namespace {

// Has a flag of each kind the tests need. Only "file" is required and only "dry-run" has no short
// name. A new flag here is also checked for being unset in the cases of AcceptedForms that do not
// list it.
Command leaf() {
  Command c;
  c.name = "leaf";
  c.flags = {
      {"project", "p", FlagKind::kText, "", false, ""},  {"file", "f", FlagKind::kPath, "", true, ""},
      {"name", "n", FlagKind::kTextList, "", false, ""}, {"dry-run", "", FlagKind::kBool, "", false, ""},
      {"size", "s", FlagKind::kUint, "", false, ""},     {"interactive", "i", FlagKind::kBool, "", false, ""},
      {"tty", "t", FlagKind::kBool, "", false, ""},
  };
  return c;
}

struct Case {
  const char* name;
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::string>> wantFlags; // flag -> all values recorded
  std::vector<std::string> wantArgs;
  bool wantHelp = false;
};

// Values are compared in their recorded form, which for booleans is normalised: "--tty=1" is
// stored as "true". A word after a value flag is taken as its value even if it begins with a dash,
// so "-p -x" sets project to "-x".
TEST(ParseFlags, AcceptedForms) {
  const std::vector<Case> cases = {
      {"short with value", {"-p", "web"}, {{"project", {"web"}}}, {}},
      {"long with value", {"--project", "web"}, {{"project", {"web"}}}, {}},
      {"long with equals", {"--project=web"}, {{"project", {"web"}}}, {}},
      {"single dash long", {"-project", "web"}, {{"project", {"web"}}}, {}},
      {"empty value counts as given", {"--project="}, {{"project", {""}}}, {}},
      {"empty word value counts as given", {"--project", ""}, {{"project", {""}}}, {}},
      {"value may start with a dash", {"-p", "-x"}, {{"project", {"-x"}}}, {}},
      {"joined booleans", {"-it", "api"}, {{"interactive", {"true"}}, {"tty", {"true"}}}, {"api"}},
      {"joined with trailing value flag",
       {"-ip", "web"},
       {{"interactive", {"true"}}, {"project", {"web"}}},
       {}},
      {"repeated list", {"-n", "api", "--name", "worker"}, {{"name", {"api", "worker"}}}, {}},
      {"flags after arguments", {"api", "-p", "web", "x"}, {{"project", {"web"}}}, {"api", "x"}},
      {"double dash ends flags", {"--", "-p", "web"}, {}, {"-p", "web"}},
      {"lone dash is an argument", {"-"}, {}, {"-"}},
      {"boolean with value", {"--dry-run=false", "--tty=1"}, {{"dry-run", {"false"}}, {"tty", {"true"}}}, {}},
      {"unsigned", {"--size", "10"}, {{"size", {"10"}}}, {}},
      {"help long", {"api", "--help"}, {}, {"api"}, true},
      {"help short", {"-h"}, {}, {}, true},
      {"help as argument word", {"help"}, {}, {"help"}},
  };
  const Command command = leaf();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseFlags(command, c.words);
    ASSERT_TRUE(parsed.Ok()) << parsed.Err().Message();
    for (const auto& [name, values] : c.wantFlags) {
      EXPECT_TRUE(parsed->flags.IsSet(name)) << name;
      EXPECT_EQ(parsed->flags.StringList(name), values) << name;
    }
    // Flags a case does not list must stay unset, so a value recorded under the wrong name as well
    // as the right one is noticed.
    for (const Flag& flag : command.flags) {
      if (c.wantFlags.count(flag.name) == 0) {
        EXPECT_FALSE(parsed->flags.IsSet(flag.name)) << flag.name;
      }
    }
    EXPECT_EQ(parsed->args, c.wantArgs);
    EXPECT_EQ(parsed->help, c.wantHelp);
  }
}

// Errors quote the flag as it was typed, so the same flag appears as --size or -s. For joined
// letters the whole word is named: "-ix" is reported, not just the unknown x. "-1" is first taken
// as the value of --size and only then refused as a number.
TEST(ParseFlags, Errors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--version"}, "flag provided but not defined: --version"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-ix"}, "flag provided but not defined: -ix"},
      {{"-pi", "web"}, "flag provided but not defined: -pi"}, // a value flag must come last
      {{"--project"}, "flag needs an argument: --project"},
      {{"api", "-p"}, "flag needs an argument: -p"},
      {{"--dry-run=yes"}, "invalid boolean value \"yes\" for --dry-run"},
      {{"--size", "-1"}, "invalid value \"-1\" for flag --size: must be a non-negative whole number"},
      {{"-s", "1e3"}, "invalid value \"1e3\" for flag -s: must be a non-negative whole number"},
      {{"--size="}, "invalid value \"\" for flag --size: must be a non-negative whole number"},
      {{"--size", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag --size: must be a non-negative whole number"},
  };
  for (const auto& [words, want] : cases) {
    auto parsed = ParseFlags(leaf(), words);
    ASSERT_FALSE(parsed.Ok()) << words.front();
    EXPECT_EQ(parsed.Err().Message(), want);
  }
}

// Reading a flag that was not given yields the zero value of its kind: false, an empty text, 0 or
// an empty list. That holds even for "missing", which the command does not define, so callers need
// IsSet to tell absent from empty.
TEST(ParseFlags, ReadsValuesByKind) {
  auto parsed = ParseFlags(leaf(), std::vector<std::string>{"-s", "42", "--dry-run", "-p", "a", "-p", "b"});
  ASSERT_TRUE(parsed.Ok());
  EXPECT_EQ(parsed->flags.Uint("size"), 42U);
  EXPECT_TRUE(parsed->flags.Bool("dry-run"));
  EXPECT_EQ(parsed->flags.String("project"), "b"); // the last one wins
  EXPECT_FALSE(parsed->flags.Bool("tty"));
  EXPECT_EQ(parsed->flags.String("file"), "");
  EXPECT_EQ(parsed->flags.Uint("missing"), 0U);
  EXPECT_TRUE(parsed->flags.StringList("name").empty());
}

// For a command that runs another program, the words after the first argument belong to that
// program: "-la" and "--project" must arrive untouched, although leaf defines the latter.
TEST(ParseFlags, StopsAtFirstArgumentWhereAsked) {
  Command exec = leaf();
  exec.flagsEndAtFirstArg = true;
  auto parsed = ParseFlags(exec, std::vector<std::string>{"-it", "api", "ls", "-la", "--project", "x"});
  ASSERT_TRUE(parsed.Ok());
  EXPECT_TRUE(parsed->flags.Bool("interactive"));
  EXPECT_FALSE(parsed->flags.IsSet("project"));
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"api", "ls", "-la", "--project", "x"}));

  // A command with subcommands stops at the first argument without the setting. The group has no
  // -p of its own, so reading on would refuse a flag that is meant for the subcommand.
  Command group;
  group.subcommands.push_back(leaf());
  parsed = ParseFlags(group, std::vector<std::string>{"leaf", "-p", "x"});
  ASSERT_TRUE(parsed.Ok());
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"leaf", "-p", "x"}));
}

// With flag parsing skipped, even "--help" is passed on as a plain argument and the help mark
// stays false.
TEST(ParseFlags, SkipFlagParsingAndHiddenHelp) {
  Command promo;
  promo.skipFlagParsing = true;
  promo.hideHelp = true;
  auto parsed = ParseFlags(promo, std::vector<std::string>{"-x", "--help"});
  ASSERT_TRUE(parsed.Ok());
  EXPECT_EQ(parsed->args, (std::vector<std::string>{"-x", "--help"}));
  EXPECT_FALSE(parsed->help);

  Command noHelp = leaf();
  noHelp.hideHelp = true;
  // Hiding help while flags are still parsed makes "--help" an undefined flag, hence an error.
  EXPECT_FALSE(ParseFlags(noHelp, std::vector<std::string>{"--help"}).Ok());
}

TEST(CheckRequiredFlags, NamesTheMissingFlag) {
  FlagValues none;
  auto status = CheckRequiredFlags(leaf(), none);
  ASSERT_FALSE(status.Ok());
  EXPECT_EQ(status.Err().Message(), "Required flag \"file\" not set");

  // Being given is what counts, not the content: an empty value satisfies the requirement.
  FlagValues givenEmpty;
  givenEmpty.Add("file", "");
  EXPECT_TRUE(CheckRequiredFlags(leaf(), givenEmpty).Ok());
}

} // namespace
} // namespace nubo::app
