/*
 * Checks what the message printers write to the output and error streams of a fake terminal.
 * Arguments are formatted into the text and no line break is added. Control characters are shown
 * in a visible form.
 */
#include "cli/messages.h"

#include <gtest/gtest.h>

#include "support/fake_terminal.h"

namespace nubo::cli {
namespace {

TEST(Messages, EachGoesToItsOwnStreamUnchanged) {
  testing::FakeIo fake;
  PrintMessage(fake.io.out, "\nNo project name has been specified, your default project will be used ({}).\n",
               "web");
  PrintError(fake.io.err, "{} {}%", "no newline", 5);
  EXPECT_EQ(fake.out.str(),
            "\nNo project name has been specified, your default project will be used (web).\n");
  EXPECT_EQ(fake.err.str(), "no newline 5%");
}

// A text from the platform may add lines, but not clear the screen or set the title.
TEST(Messages, ShowControlsButKeepLinesAndTabs) {
  testing::FakeIo fake;
  PrintMessage(fake.io.out, "Project: {}\n", "web\x1b[2J\n\tnext\r");
  // ESC becomes "^[" and BEL "^G". The bytes C2 9B encode U+009B, a control character outside
  // ASCII, and come out as the replacement character U+FFFD.
  PrintError(fake.io.err, "\nCannot perform command: {}\n", "\x1b]0;title\x07\xC2\x9B");
  EXPECT_EQ(fake.out.str(), "Project: web^[[2J\n\tnext^M\n");
  EXPECT_EQ(fake.err.str(), "\nCannot perform command: ^[]0;title^G\xEF\xBF\xBD\n");
}

TEST(Messages, UnauthenticatedText) {
  testing::FakeIo fake;
  PrintUnauthenticatedError(fake.io.err);
  EXPECT_EQ(fake.err.str(), "Cannot perform this action.\nYou need to login first, please run the following "
                            "command:\n\tnubo auth login\n");
  EXPECT_EQ(fake.out.str(), "");
}

} // namespace
} // namespace nubo::cli
