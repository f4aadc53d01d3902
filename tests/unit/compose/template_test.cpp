/*
 * Runs variable substitution over small templates and compares the resulting text, the warnings
 * and the error wording exactly. The main table sends its inputs through a lookup backed by a
 * fixed map and a callback that collects warnings; rows that expect a failure compare the message
 * alone. The other tests check which part of a template an error names, that lookup and warning
 * callback may both be null, and that extreme nesting ends in an error.
 */
#include "config/compose/template.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nubo::compose {
namespace {

// The returned closure holds a reference, so the map has to outlive it. An unset name gives
// nullopt and a blank one an empty string, the difference that separates `-` from `:-`.
VariableLookup lookupIn(const std::map<std::string, std::string, std::less<>>& values) {
  return [&values](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

std::string unset(std::string_view name) {
  return "The \"" + std::string(name) + "\" variable is not set. Defaulting to a blank string.";
}

struct SubstituteCase {
  std::string name;
  std::string input;
  std::string want; // the result, or the error text when `fails`
  // Compared whole and in order, so a row that leaves it out also asserts that nothing was warned
  // about. Not looked at when `fails` is set.
  std::vector<std::string> warnings = {};
  bool fails = false;
};

TEST(SubstituteTest, SyntaxFormsAndErrors) {
  const std::map<std::string, std::string, std::less<>> env = {
      {"FOO", "foo"}, {"EMPTY", ""}, {"B", "bee"}, {"BAR", "bar"}};
  // The first operator after the name decides and the rest is its operand: `${NOPE-a:-b}` has
  // operator `-` and default `a:-b`. An operand is evaluated only when it is used, so `${FOO:-${
  // bad}}` gives foo, while `${NOPE:-${ x}}` fails on its inner part.
  const std::vector<SubstituteCase> cases = {
      {"plain text", "plain text", "plain text"},
      {"escaped dollar", "$$FOO $${FOO}", "$FOO ${FOO}"},
      {"bare name", "x$FOO", "xfoo"},
      {"bare name stops at dash", "$FOO-bar", "foo-bar"},
      {"bare name stops at dot", "$FOO.bar", "foo.bar"},
      {"bare name is greedy", "$FOObar", "", {unset("FOObar")}},
      {"braced", "${FOO}bar", "foobar"},
      {"lookup is case sensitive", "${foo}", "", {unset("foo")}},
      {"set but empty gives no warning", "[${EMPTY}]", "[]"},
      {"several in one text", "${FOO}-${EMPTY:-d}-$$-$B", "foo-d-$-bee"},
      {"lone dollar", "a $ string", "a $ string"},
      {"dollar before digit", "$1abc", "$1abc"},
      {"dollar before brace close", "$}", "$}"},
      {"trailing dollar", "cost $", "cost $"},
      {"default when unset or empty", "${NOPE:-d} ${EMPTY:-e} ${FOO:-f}", "d e foo"},
      {"default when unset only", "${NOPE-d} [${EMPTY-e}] ${FOO-f}", "d [] foo"},
      {"default keeps later operators", "${BAR:-/non:-alphanumeric} ${NOPE-a:-b}", "bar a:-b"},
      {"default with colon and dash text", "${NOPE:-/non:-alphanumeric}", "/non:-alphanumeric"},
      {"default with braces", R"(${missing:-{"json":1}})", R"({"json":1})"},
      {"nested defaults", "${NOPE:-${NOPE2:-${B}}}", "bee"},
      {"default is substituted", "${NOPE:-$NOPE2}", "", {unset("NOPE2")}},
      {"unused default is not evaluated", "${FOO:-${NOPE}} ${FOO:-${ bad}}", "foo foo"},
      {"alternative when set and non-empty", "${FOO:+alt} [${EMPTY:+alt}] [${NOPE:+alt}]", "alt [] []"},
      {"alternative when set", "${FOO+alt} ${EMPTY+alt} [${NOPE+alt}]", "alt alt []"},
      {"alternative is substituted", "${FOO:+<$B>}", "<bee>"},
      {"unused alternative is not evaluated", "[${NOPE:+$NOPE2}]", "[]"},
      {"required present", "${FOO:?x} [${EMPTY?x}]", "foo []"},
      {"unused message is not evaluated", "${FOO?${ bad}}", "foo"},
      {"required unset",
       "${NOPE:?set NOPE}",
       "required variable NOPE is missing a value: set NOPE",
       {},
       true},
      {"required empty", "${EMPTY:?}", "required variable EMPTY is missing a value", {}, true},
      {"required unset without colon", "${NOPE?}", "required variable NOPE is missing a value", {}, true},
      {"required message is substituted",
       "${NOPE?need $B}",
       "required variable NOPE is missing a value: need bee",
       {},
       true},
      {"open brace only", "${", R"(Invalid template: "${")", {}, true},
      {"empty braces", "${}", R"(Invalid template: "${}")", {}, true},
      {"space before name", "a ${ foo} b", R"(Invalid template: "a ${ foo} b")", {}, true},
      {"space after name", "${foo }", R"(Invalid template: "${foo }")", {}, true},
      {"unknown operator", "${foo!}", R"(Invalid template: "${foo!}")", {}, true},
      {"colon without operator", "${A:x}", R"(Invalid template: "${A:x}")", {}, true},
      {"unterminated", "${FOO:-x", R"(Invalid template: "${FOO:-x")", {}, true},
      {"unbalanced nested braces", "${NOPE:-{x}", R"(Invalid template: "${NOPE:-{x}")", {}, true},
      {"default across lines", "${NOPE:-a\nb}", R"(Invalid template: "${NOPE:-a\nb}")", {}, true},
      {"quoting escapes", "say \"${ x}\"\t\\", R"(Invalid template: "say \"${ x}\"\t\\")", {}, true},
      {"error in a used default", "${NOPE:-${ x}}", R"(Invalid template: "${ x}")", {}, true},
  };
  for (const SubstituteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> warnings;
    const util::Result<std::string> got =
        Substitute(c.input, lookupIn(env), [&](const std::string& w) { warnings.push_back(w); });
    if (c.fails) {
      // A failed ASSERT leaves the whole test, so the rows after it do not run; a failed EXPECT
      // goes on to the next row.
      ASSERT_FALSE(got.Ok());
      EXPECT_EQ(got.Err().Message(), c.want);
      continue;
    }
    ASSERT_TRUE(got.Ok()) << got.Err().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(SubstituteTest, InvalidTemplateTextNamesTheInvalidPart) {
  const VariableLookup none = [](std::string_view) { return std::nullopt; };
  const util::Result<std::string> whole = Substitute("a ${ b}", none, nullptr);
  ASSERT_FALSE(whole.Ok());
  EXPECT_EQ(InvalidTemplateText(whole.Err()), "a ${ b}");

  // X is unset, so its default is substituted as a template of its own, and the error names that
  // inner text rather than the whole input.
  const util::Result<std::string> nested = Substitute("a ${X:-${ b}}", none, nullptr);
  ASSERT_FALSE(nested.Ok());
  EXPECT_EQ(InvalidTemplateText(nested.Err()), "${ b}");

  // A missing required variable is an error of another sort: no template text is invalid, so
  // nullopt comes back.
  const util::Result<std::string> required = Substitute("${X?}", none, nullptr);
  ASSERT_FALSE(required.Ok());
  EXPECT_EQ(InvalidTemplateText(required.Err()), std::nullopt);
}

TEST(SubstituteTest, WorksWithoutLookupOrWarningSink) {
  // With no lookup, names count as unset: `$A` becomes blank with its warning dropped, and B takes
  // its default d.
  const util::Result<std::string> got = Substitute("[$A] ${B:-d}", nullptr, nullptr);
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(*got, "[] d");
}

} // namespace
} // namespace nubo::compose

namespace nubo::compose {
namespace {

TEST(SubstituteTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    text += "${A:-";
  }
  // One closing brace per opening keeps the template balanced, so depth is the only thing left to
  // refuse.
  text += "x" + std::string(100000, '}');
  auto result = Substitute(
      text, [](std::string_view) { return std::nullopt; }, nullptr);
  ASSERT_FALSE(result);
  // Searching from position 0 makes rfind a prefix test; the template itself is 600,001 characters
  // long.
  EXPECT_EQ(result.Err().Message().rfind("Invalid template: ", 0), 0u);
}

} // namespace
} // namespace nubo::compose
