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

TEST(Messages, UnauthenticatedText) {
  testing::FakeIo fake;
  PrintUnauthenticatedError(fake.io.err);
  EXPECT_EQ(fake.err.str(), "Cannot perform this action.\nYou need to login first, please run the following "
                            "command:\n\tnubo auth login\n");
  EXPECT_EQ(fake.out.str(), "");
}

} // namespace
} // namespace nubo::cli
