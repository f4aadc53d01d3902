/*
 * Checks how .env text turns into an ordered list of names and values, first from strings and then
 * from files on disk. ParseDotenv takes the text, a lookup for outside variables and an optional
 * warning callback, and returns either the list or an error message. ReadDotenvFile does the same
 * from a path and adds the path to its errors. The tests share one fixed lookup, so results don't
 * depend on the machine's own environment, and they compare exact order and exact message text.
 */
#include "config/compose/dotenv.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace nubo::compose {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reduces the variables to plain pairs in their original order, so one comparison checks names,
// values and order together.
Pairs pairsOf(const std::vector<EnvVariable>& variables) {
  Pairs pairs;
  for (const EnvVariable& v : variables) {
    pairs.emplace_back(v.name, v.value);
  }
  return pairs;
}

// SHADOW has a value here and is also assigned in a test input, which shows which of the two an
// expansion picks. The transparent comparator lets find take the string_view without building a
// string.
const VariableLookup kEnvironment = [](std::string_view name) -> std::optional<std::string> {
  static const std::map<std::string, std::string, std::less<>> kValues = {{"FROM_ENV", "env"},
                                                                          {"SHADOW", "from-env"}};
  const auto found = kValues.find(name);
  return found == kValues.end() ? std::nullopt : std::optional<std::string>(found->second);
};

// An empty error means the input must parse to want. With an error set, want is not looked at.
struct DotenvCase {
  std::string name;
  std::string input;
  Pairs want;
  std::string error = {};
};

TEST(DotenvTest, ParsesEachFormAndReportsErrors) {
  const std::vector<DotenvCase> cases = {
      {"plain values", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"bom, blank lines and comments",
       "\xEF\xBB\xBF"
       "A=1\n\n# comment\n  # indented\n\nB=2",
       {{"A", "1"}, {"B", "2"}}},
      {"export prefix", "export A=1\nexport\tB=2\nexportC=3", {{"A", "1"}, {"B", "2"}, {"exportC", "3"}}},
      {"colon separator", "A: 1\nB :2", {{"A", "1"}, {"B", "2"}}},
      {"blanks around key and value", "  A  =  x y  \n", {{"A", "x y"}}},
      {"inline comment needs a space",
       "A=x # c\nB=x#y\nC=x\t# tab",
       {{"A", "x"}, {"B", "x#y"}, {"C", "x\t# tab"}}},
      {"crlf lines", "A=x\r\nB='y'\r\nC=\"z\"\r\n", {{"A", "x"}, {"B", "y"}, {"C", "z"}}},
      {"empty values", "A=\nB=\"\"\nC=", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"key characters", "a.b-c[0]_D9=1\nключ=2", {{"a.b-c[0]_D9", "1"}, {"ключ", "2"}}},
      {"unquoted expansion, environment first",
       "A=$FROM_ENV\nB=${A}-x\nC=$$A\nSHADOW=file\nD=$SHADOW\nE=${NOPE:-dflt}",
       {{"A", "env"}, {"B", "env-x"}, {"C", "$A"}, {"SHADOW", "file"}, {"D", "from-env"}, {"E", "dflt"}}},
      {"unquoted keeps backslashes", R"(A=a\nb)", {{"A", R"(a\nb)"}}},
      {"single quotes are literal",
       "A='$FROM_ENV \\n # x'\nB='it\\'s'\nC='two\nlines'",
       {{"A", "$FROM_ENV \\n # x"}, {"B", "it's"}, {"C", "two\nlines"}}},
      {"double quote escapes",
       R"(A="a\tb\nc\\d\"e\$FROM_ENV $FROM_ENV # x")",
       {{"A", "a\tb\nc\\d\"e$FROM_ENV env # x"}}},
      {"double quote octal and kept escapes",
       R"(A="\0101\0400\012\x07\u0041\q\0")",
       {{"A", "A\\0400\\012\\x07\\u0041\\q\\0"}}},
      {"octal above ascii is one character", R"(A="\0351")", {{"A", "\xC3\xA9"}}},
      {"double quotes span lines", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
      {"after closing quote", "A=\"x\" # comment\nB='y'C=z", {{"A", "x"}, {"B", "y"}, {"C", "z"}}},
      {"bare key copies the environment", "FROM_ENV\nNOT_SET\nA=1\nLAST", {{"FROM_ENV", "env"}, {"A", "1"}}},
      {"repeated key keeps first place", "A=1\nB=2\nA=3", {{"A", "3"}, {"B", "2"}}},
      {"unexpected character",
       "A=1\nB$=2",
       {},
       R"(line 2: unexpected character "$" in variable name "B$=2")"},
      {"unexpected non-ascii character",
       "A=1\n  é€=2",
       {},
       R"(line 2: unexpected character "€" in variable name "é€=2")"},
      {"malformed byte in key",
       "A\xff=1",
       {},
       R"(line 1: unexpected character "�" in variable name "A\xff=1")"},
      {"unexpected character after export",
       "export A!=1 ",
       {},
       R"(line 1: unexpected character "!" in variable name "A!=1 ")"},
      {"space in key", "\nexport A B=1", {}, "line 2: key cannot contain a space"},
      {"line counts multi-line values",
       "A=\"x\ny\"\nB='\n'\nC D=1",
       {},
       "line 5: key cannot contain a space"},
      {"unterminated double quote", "\n\nA=\"abc\nB=1", {}, R"(line 3: unterminated quoted value "abc)"},
      {"unterminated single quote", "A='it\\'", {}, R"(line 1: unterminated quoted value 'it\')"},
      {"expansion error", "A=${NOPE:?set it}", {}, "required variable NOPE is missing a value: set it"},
      {"expansion error in double quotes", "A=\"${ x}\"", {}, R"(Invalid template: "${ x}")"},
  };
  for (const DotenvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const util::Result<std::vector<EnvVariable>> got = ParseDotenv(c.input, kEnvironment);
    // Failed parses are checked by exact message. Syntax errors start with the line number, while
    // expansion errors come through without one.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.Ok());
      EXPECT_EQ(got.Err().Message(), c.error);
      continue;
    }
    // Stops before *got is read, since a failed result holds no list.
    ASSERT_TRUE(got.Ok()) << got.Err().Message();
    EXPECT_EQ(pairsOf(*got), c.want);
  }
}

// An unset variable is a warning and not an error: A becomes empty and one warning is recorded. B
// is in single quotes, so its $NOPE is neither expanded nor warned about.
TEST(DotenvTest, PassesExpansionWarnings) {
  std::vector<std::string> warnings;
  const util::Result<std::vector<EnvVariable>> got =
      ParseDotenv("A=$NOPE\nB='$NOPE'", kEnvironment, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(pairsOf(*got), (Pairs{{"A", ""}, {"B", "$NOPE"}}));
  EXPECT_EQ(warnings,
            std::vector<std::string>{"The \"NOPE\" variable is not set. Defaulting to a blank string."});
}

class DotenvFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("dotenv_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left, because the folder name depends on the
    // test name alone.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps line endings exactly as given. The temporary stream closes at the end of
    // this statement, so the content is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

// Z, A, M is not alphabetical, so a sorted result would fail. A=${Z}2 also shows that a later line
// sees an earlier one, giving 12.
TEST_F(DotenvFileTest, ReadsVariablesInFileOrder) {
  const std::string path = write(".env", "Z=1\nA=${Z}2\nM=3");
  const util::Result<std::vector<EnvVariable>> got = ReadDotenvFile(path, kEnvironment);
  ASSERT_TRUE(got.Ok()) << got.Err().Message();
  EXPECT_EQ(pairsOf(*got), (Pairs{{"Z", "1"}, {"A", "12"}, {"M", "3"}}));
}

TEST_F(DotenvFileTest, ReportsFileErrors) {
  const std::string missing = (dir_ / "missing.env").string();
  const std::string broken = write("broken.env", "A=1\nB C=2\n");
  const std::string directory = dir_.string();
  // A failure to open or read names the operation and the path, while a parse failure wraps the
  // parser's own message, line number included.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "open " + missing + ": no such file or directory"},
      {directory, "read " + directory + ": is a directory"},
      {broken, "failed to read " + broken + ": line 2: key cannot contain a space"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    const util::Result<std::vector<EnvVariable>> got = ReadDotenvFile(path, kEnvironment);
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Message(), want);
  }
}

} // namespace
} // namespace nubo::compose
