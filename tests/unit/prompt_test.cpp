/*
 * Runs the interactive prompts on scripted input and compares the answer, or the error, and the
 * text written to each stream. The plain cases read from a string, where the end of input is
 * final. The last test uses a stream buffer that imitates a terminal, where Ctrl+D ends one read
 * and typing can go on. Between them they settle when a prompt asks again, when it gives up and
 * what it leaves unread for the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands/auth.h"
#include "cli/prompt.h"
#include "support/fake_terminal.h"

namespace nubo::cli {
namespace {

using testing::FakeIo;

// Flattens a result to one text, so that a table can hold answers and errors in the same column.
// The branch must be "if constexpr": std::to_string does not accept a std::string, and the unused
// branch would otherwise have to compile too.
template <typename T> std::string show(const util::Result<T>& result) {
  if (!result) {
    return "error: " + result.Err().Message();
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return *result;
  } else {
    return std::to_string(*result);
  }
}

// PartialMatch looks for a match anywhere in the text, so the patterns have to anchor both ends
// themselves. Without that, "My" would pass because of its "y". For buckets, 63 characters are
// accepted and 64 refused.
TEST(NamePatterns, AcceptAndRejectAsDocumented) {
  struct Case {
    const char* pattern;
    const re2::RE2& regex;
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"name", NameValidation(), "a", true},
      {"name", NameValidation(), "my-project", true},
      {"name", NameValidation(), "app_123", true},
      {"name", NameValidation(), "-a", false},
      {"name", NameValidation(), "a_", false},
      {"name", NameValidation(), "My", false},
      {"name", NameValidation(), "", false},
      {"name", NameValidation(), "app\n", false}, // "$" is the very end only
      {"volume", VolumeNameValidation(), "data-1", true},
      {"volume", VolumeNameValidation(), "a_b", false},
      {"bucket", BucketNameValidation(), "ab", false},
      {"bucket", BucketNameValidation(), "bucket.company.com", true},
      {"bucket", BucketNameValidation(), "01-bucket-company", true},
      {"bucket", BucketNameValidation(), std::string(63, 'a'), true},
      {"bucket", BucketNameValidation(), std::string(64, 'a'), false},
      {"email", EmailValidation(), "me+nubo@example.com", true},
      {"email", EmailValidation(), "first.last-x@mail.example.org", true},
      {"email", EmailValidation(), "me@example.c", false},
      {"email", EmailValidation(), "me@example", false},
      {"email", EmailValidation(), "me@exämple.com", false}, // \w is ASCII only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(re2::RE2::PartialMatch(c.text, c.regex), c.matches) << c.pattern << " \"" << c.text << "\"";
  }
}

// The thin space U+2009 between x and y stays because only the ends are trimmed. The byte 0x1D is
// a control character but not white space, so it stays even at the end.
TEST(TrimSpace, RemovesAsciiAndUnicodeSpaceOnlyAtTheEnds) {
  EXPECT_EQ(TrimSpace(" \t\r\n\v\f a b \n"), "a b");
  EXPECT_EQ(TrimSpace("\u00a0\u3000x\u2009y\u205f\u0085"), "x\u2009y");
  EXPECT_EQ(TrimSpace("x\x1d"), "x\x1d");
  EXPECT_EQ(TrimSpace("\u00e9"), "\u00e9"); // a letter ending in a continuation byte stays whole
}

// The line is not trimmed, so a space or a carriage return makes the number invalid. One leading
// plus is allowed, "+-5" is not. A number too large for the integer type gives the general message
// and not the one about the upper bound.
TEST(NumericPrompt, ParsesWithinInclusiveBounds) {
  struct Case {
    std::string input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"100\n", "100"},
      {"1", "1"},
      {"+7\n", "7"},
      {"101\n", "error: value 101 is more than 100"},
      {"0\n", "error: value 0 is less than 1"},
      {"-3\n", "error: value -3 is less than 1"},
      {" 5\n", "error: not a valid number"},
      {"5 \n", "error: not a valid number"},
      {"5\r\n", "error: not a valid number"},
      {"\n", "error: not a valid number"},
      {"5x\n", "error: not a valid number"},
      {"+-5\n", "error: not a valid number"},
      {"99999999999999999999\n", "error: not a valid number"},
      {"", "error: no input: standard input is closed"},
  };
  for (const Case& c : cases) {
    FakeIo io(c.input);
    EXPECT_EQ(show(NumericPrompt(io.io, "Size", true, 1, 100)), c.want) << '"' << c.input << '"';
    EXPECT_EQ(io.err.str(), "Size: ");
    EXPECT_EQ(io.out.str(), "");
  }
  // On a closed input an optional prompt treats the missing answer as an invalid number, where the
  // required one above reports the closed input.
  FakeIo optional("");
  EXPECT_EQ(show(NumericPrompt(optional.io, "Size", false, 1, 100)), "error: not a valid number");
}

// An optional prompt takes the first line even if it is blank. A required one writes its label
// again for each blank line: two blank lines and an answer give three labels. A last line without
// a line break still counts as an answer, but once the input has ended the prompt fails instead of
// asking forever.
TEST(StringPrompt, TrimsAndRepeatsOnlyWhenRequired) {
  FakeIo optional("   \nnext\n");
  EXPECT_EQ(show(StringPrompt(optional.io, "Name", false)), "");
  EXPECT_EQ(optional.out.str(), "Name: ");

  FakeIo required(" \n\t\n  answer \r\n");
  EXPECT_EQ(show(StringPrompt(required.io, "Name", true)), "answer");
  EXPECT_EQ(required.out.str(), "Name: Name: Name: ");

  FakeIo lastLine("no line break");
  EXPECT_EQ(show(StringPrompt(lastLine.io, "Name", true)), "no line break");

  FakeIo closed(" \n");
  EXPECT_EQ(show(StringPrompt(closed.io, "Name", true)), "error: no input: standard input is closed");
  EXPECT_EQ(closed.out.str(), "Name: Name: ");
  FakeIo closedOptional("");
  EXPECT_EQ(show(StringPrompt(closedOptional.io, "Name", false)), "");
}

// Under NUBO_NO_INPUT no prompt writes its label or reads: each fails at once, naming how to answer,
// with an error that is recognised as such whatever it names.
TEST(Prompts, UnderNoInputFailAtOnceNamingTheAnswer) {
  using Prompt = std::function<std::string(IoContext&, std::string_view)>;
  // Each entry wraps a prompt in the same signature, so one loop can cover prompts with different
  // arguments and result types. "by" is the text that tells the user how to answer without a
  // prompt.
  const std::vector<std::pair<const char*, Prompt>> prompts = {
      {"string", [](IoContext& io, std::string_view by) { return show(StringPrompt(io, "Q", false, by)); }},
      {"validated",
       [](IoContext& io, std::string_view by) {
         return show(StringPromptWithValidation(io, "Q", "name", NameValidation(), by));
       }},
      {"numeric",
       [](IoContext& io, std::string_view by) { return show(NumericPrompt(io, "Q", true, 1, 9, by)); }},
      {"multiline",
       [](IoContext& io, std::string_view by) { return show(MultilinePrompt(io, "Q", true, by)); }},
      {"sensitive", [](IoContext& io, std::string_view by) { return show(SensitivePrompt(io, "Q", by)); }},
      {"project name",
       [](IoContext& io, std::string_view by) { return show(commands::PromptProjectName(io, by)); }},
      {"new password",
       [](IoContext& io, std::string_view by) { return show(commands::PromptPassword(io, "Q", by)); }},
  };
  for (const auto& [name, prompt] : prompts) {
    SCOPED_TRACE(name);
    // The input holds a usable line on purpose: the read position still being 0 after both calls
    // shows that nothing was consumed.
    FakeIo fake("5\n");
    fake.io.settings.noInput = true;
    EXPECT_EQ(prompt(fake.io, "--flag"), "error: an answer is needed but NUBO_NO_INPUT is set: use --flag");
    EXPECT_EQ(prompt(fake.io, ""), "error: an answer is needed but NUBO_NO_INPUT is set");
    EXPECT_EQ(fake.out.str() + fake.err.str(), "");
    EXPECT_EQ(fake.in.tellg(), 0);
  }
  EXPECT_TRUE(AnswerNeeded("--yes").Is(AnswerNeededError()));
}

// In "Bad\nmy-app\n" the second line would be valid, yet the error of the first is returned,
// because this prompt reads one answer only. A default is shown in brackets in the label and is
// used for an empty answer as well as for a closed input.
TEST(StringPromptWithValidation, DefaultsChecksAndNeverAsksTwice) {
  struct Case {
    std::string input;
    std::string defaultValue;
    std::string want;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"  my-app \n", "", "my-app", "Project: "},
      {"\n", "X_", "X_", "Project [X_]: "}, // the default is not checked
      {"", "keep", "keep", "Project [keep]: "},
      {"Bad\nmy-app\n", "", "error: please provide a valid project name", "Project: "},
      {"\n", "", "error: please provide a valid project name", "Project: "},
      // Nothing repeats here, so a closed input is refused like an empty answer.
      {"", "", "error: please provide a valid project name", "Project: "},
  };
  for (const Case& c : cases) {
    FakeIo io(c.input);
    EXPECT_EQ(show(StringPromptWithValidationAndDefaultValue(io.io, "Project", "project name",
                                                             NameValidation(), c.defaultValue)),
              c.want)
        << '"' << c.input << '"';
    EXPECT_EQ(io.out.str(), c.label);
  }
}

// The answer is trimmed at its two ends only: the blank line and the indentation of "line two" are
// part of the text and stay.
TEST(MultilinePrompt, ReadsToTheEndByteOrEndOfInput) {
  FakeIo io("\n  line one\n\n  line two  \n\n");
  EXPECT_EQ(show(MultilinePrompt(io.io, "Describe the bug.", true)), "line one\n\n  line two");
  EXPECT_EQ(io.out.str(), "Describe the bug. Press Ctrl + D when done.\n");

  // The byte 0x1D ends the text. It is kept as the last character of the answer, and what follows
  // it is not returned.
  FakeIo ended("text \x1d after");
  EXPECT_EQ(show(MultilinePrompt(ended.io, "Text", true)), "text \x1d");

  // A blank text makes the required prompt ask a second time, which explains the two labels. That
  // read finds the input closed and the prompt fails.
  FakeIo blank("  \n");
  EXPECT_EQ(show(MultilinePrompt(blank.io, "Text", true)), "error: no input: standard input is closed");
  EXPECT_EQ(blank.out.str(), "Text Press Ctrl + D when done.\nText Press Ctrl + D when done.\n");
  FakeIo blankOptional("  \n");
  EXPECT_EQ(show(MultilinePrompt(blankOptional.io, "Text", false)), "");
}

// At most one carriage return is removed, from the end of the line: "a\rb\r\r\n" keeps the one in
// the middle and the first of the last two. A line that is empty after this step is asked for
// again.
TEST(SensitivePrompt, DropsTheCarriageReturnOfPipedWindowsLineEnds) {
  struct Case {
    std::string input;
    std::string want;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"s3cret\r\n", "s3cret", "Password: "},
      {"s3cret\r", "s3cret", "Password: "},
      {"\r\nnext\r\n", "next", "Password: Password: "}, // a bare "\r" is an empty answer
      {"a\rb\r\r\n", "a\rb\r", "Password: "},           // only the one before the line feed
  };
  for (const Case& c : cases) {
    FakeIo io(c.input);
    EXPECT_EQ(show(SensitivePrompt(io.io, "Password")), c.want) << '"' << c.input << '"';
    EXPECT_EQ(io.err.str(), c.label);
  }
}

// Spaces are part of a password, so nothing is trimmed. The answers are the same with and without
// a terminal. Two lines are read, the empty one and the password, and each adds a line break to
// the output. The count of active mode changes must return to 0, also when the prompt fails, or
// the user's terminal would stay without echo.
TEST(SensitivePrompt, ReadsAsTypedAndAsksAgainWhileEmpty) {
  for (bool terminal : {false, true}) {
    FakeIo io("\n pass word \nrest\n");
    io.terminal.stdinIsTerminal = terminal;
    EXPECT_EQ(show(SensitivePrompt(io.io, "Password")), " pass word ");
    EXPECT_EQ(io.err.str(), "Password: Password: ");
    EXPECT_EQ(io.out.str(), "\n\n");
    EXPECT_EQ(io.terminal.activeModeChanges, 0) << "echo left off";

    FakeIo closed("\n");
    closed.terminal.stdinIsTerminal = terminal;
    closed.terminal.hungUp = true; // a terminal's Ctrl+D ends one read only
    EXPECT_EQ(show(SensitivePrompt(closed.io, "Password")), "error: no input: standard input is closed");
    EXPECT_EQ(closed.terminal.activeModeChanges, 0);
  }
}

// After a mismatch both entries are asked for again, so "one" and "two" are dropped and "three"
// has to be typed twice. If the input ends before the repetition, the first entry alone is not
// accepted.
TEST(PromptPassword, AsksAgainUntilBothMatch) {
  FakeIo io("one\ntwo\nthree\nthree\n");
  EXPECT_EQ(show(commands::PromptPassword(io.io, "New password")), "three");
  EXPECT_EQ(io.err.str(), "New password: Repeat password: New password: Repeat password: ");
  EXPECT_EQ(io.out.str(), "\n\nPasswords do not match, please try again.\n\n\n");

  FakeIo closed("one\n");
  EXPECT_EQ(show(commands::PromptPassword(closed.io, "New password")),
            "error: no input: standard input is closed");
}

// "Default" fails the name pattern because of its capital. "default" passes the pattern and is
// refused by a check of its own, with a different message. Every attempt writes the label to the
// output and its reason to the error stream, so four answers give four labels and three reasons.
TEST(PromptProjectName, RefusesInvalidNamesAndDefault) {
  FakeIo io("Default\ndefault\n\nmy-project\n");
  EXPECT_EQ(show(commands::PromptProjectName(io.io)), "my-project");
  EXPECT_EQ(io.err.str(), "Please provide a valid name.\n\n"
                          "Cannot use 'default' as project name, please provide a different name.\n\n"
                          "Please provide a valid name.\n\n");
  const std::string label =
      "Enter a name using only lowercase alphanumeric characters, '-' or '_' (required, "
      "examples: 'my-project', 'app_123'): ";
  EXPECT_EQ(io.out.str(), label + label + label + label);

  FakeIo closed("bad name\n");
  EXPECT_EQ(show(commands::PromptProjectName(closed.io)), "error: no input: standard input is closed");
}

// Keys as a terminal delivers them: each Ctrl+D ("\x04") ends one read with an end of input, and
// reading goes on after it. Past the last key the terminal fails, so that a prompt which keeps asking
// ends instead of hanging.
class TypedKeys final : public std::streambuf {
public:
  explicit TypedKeys(std::string keys) : keys_(std::move(keys)) {}

private:
  static constexpr char kCtrlD = '\x04';
  // The stream calls this when its current characters are used up. For the keys "\x04y\n" the
  // first call returns an end of input and moves to index 1, the second hands out "y\n" and moves
  // to 3, and a third would throw.
  int_type underflow() override {
    if (next_ == keys_.size()) {
      throw std::runtime_error("nothing more typed");
    }
    if (keys_[next_] == kCtrlD) {
      ++next_;
      return traits_type::eof();
    }
    // Hands out everything up to the next Ctrl+D, but not the Ctrl+D itself, which the next call
    // turns into an end of input. With none left, find returns npos and the minimum falls back to
    // the length of the keys.
    const std::size_t end = std::min(keys_.find(kCtrlD, next_), keys_.size());
    setg(keys_.data() + next_, keys_.data() + next_, keys_.data() + end);
    next_ = end;
    return traits_type::to_int_type(*gptr());
  }
  // The read pointers point into this string, so it must not change once reading has begun.
  std::string keys_;
  std::size_t next_ = 0;
};

// The order of the members matters, because they are built from top to bottom: "in" needs the
// keys, and "io" takes the streams and the terminal above it.
struct TerminalIo {
  TypedKeys keys;
  std::istream in{&keys};
  std::ostringstream out;
  std::ostringstream err;
  testing::FakeTerminal terminal;
  IoContext io{in, out, err, terminal};
  explicit TerminalIo(std::string typed) : keys(std::move(typed)) { terminal.stdinIsTerminal = true; }
};

TEST(PromptsOnATerminal, CtrlDEndsOneAnswerNotTheInput) {
  using Ask = std::function<std::string(IoContext&)>;
  // Two prompts in a row, as the commands ask them; the answers joined by "|".
  auto twice = [](Ask first, Ask second) -> Ask {
    // Captures copies, because the returned function is called after the parameters of "twice" are
    // gone.
    return [first, second](IoContext& io) {
      // Asked in a statement of its own: within one "+" expression the compiler may call the two
      // prompts in either order, and the second could then take the first one's keys.
      std::string answers = first(io);
      return answers + "|" + second(io);
    };
  };
  const Ask required = [](IoContext& io) { return show(StringPrompt(io, "Name", true)); };
  const Ask optional = [](IoContext& io) { return show(StringPrompt(io, "Note", false)); };
  const Ask multiline = [](IoContext& io) { return show(MultilinePrompt(io, "Text", true)); };
  const Ask numeric = [](IoContext& io) { return show(NumericPrompt(io, "Size", true, 1, 9)); };
  const Ask password = [](IoContext& io) { return show(SensitivePrompt(io, "Password")); };
  const Ask projectName = [](IoContext& io) { return show(commands::PromptProjectName(io)); };
  struct Case {
    std::string name;
    Ask ask;
    std::string keys;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"required line asks again", required, "\x04 ada\n", "ada"},
      {"optional line is empty, the next prompt still reads", twice(optional, required), "\x04y\n", "|y"},
      {"Enter then Ctrl+D asks again", multiline,
       "\n\x04"
       "first\nsecond\n\x04",
       "first\nsecond"},
      {"each text ends with its own Ctrl+D", twice(multiline, multiline),
       "what\n\x04"
       "expected\n\x04",
       "what|expected"},
      {"nothing typed asks again for a number", numeric,
       "\x04"
       "5\n",
       "5"},
      {"empty password asks again", password, "\x04pw\n", "pw"},
      {"project name asks again", projectName, "\x04my-app\n", "my-app"},
  };
  for (const Case& c : cases) {
    TerminalIo io(c.keys);
    EXPECT_EQ(c.ask(io.io), c.want) << c.name;
    // The stream must be usable again afterwards. An end-of-input mark left over from Ctrl+D would
    // make the next prompt fail at once, and reading past the last key would leave the stream bad,
    // since an istream turns the exception into an error state.
    EXPECT_TRUE(io.in.good()) << c.name;
  }
}

} // namespace
} // namespace nubo::cli
