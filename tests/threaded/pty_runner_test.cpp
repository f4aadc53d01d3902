// Self-tests of the pseudo-terminal runner.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/process_runner.h"
#include "support/pty_runner.h"

namespace nubo::testing {
namespace {

using namespace std::chrono_literals;

// The 30 seconds limit the whole run, so a script that hangs ends as a timeout.
PtyOptions shell(const std::string& script) {
  PtyOptions options;
  options.executable = "/bin/sh";
  options.args = {"-c", script};
  options.environment = DefaultEnvironment("/nonexistent");
  options.timeout = 30s;
  return options;
}

TEST(RunInPty, ChildHasAControllingTerminalOfTheGivenSize) {
  PtyOptions options = shell(
      "test -t 0 && test -t 1 && test -t 2 && echo tty; echo ctty >/dev/tty; stty size; read x; echo got:$x");
  options.rows = 30;
  options.columns = 100;
  // The answer is sent once the size, rows first, has been printed. "\r" is what the Enter key
  // sends; the terminal turns it into the newline that read waits for.
  options.steps = {{"30 100", "hello\r"}};
  const PtyResult result = RunInPty(options);
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stepsCompleted, 1U);
  // Output passes through the terminal's line discipline: "\n" arrives as "\r\n" and input is echoed.
  EXPECT_EQ(result.transcript, "tty\r\nctty\r\n30 100\r\nhello\r\ngot:hello\r\n");
}

TEST(RunInPty, AnswersTheSamePromptTwiceInOrder) {
  PtyOptions options = shell("printf 'Password: '; read a; printf 'Password: '; read b; echo \"[$a-$b]\"");
  // Both steps wait for the same text, so the second must match only output that came after the
  // first match. Otherwise both answers would go out at the first prompt.
  options.steps = {{"Password: ", "one\r"}, {"Password: ", "two\r"}};
  const PtyResult result = RunInPty(options);
  EXPECT_EQ(result.stepsCompleted, 2U);
  EXPECT_EQ(result.exitCode, 0);
  // The echo of each answer follows its own prompt: the second answer waited for the second prompt.
  EXPECT_EQ(result.transcript, "Password: one\r\nPassword: two\r\n[one-two]\r\n");
}

TEST(RunInPty, StepTimeoutKillsTheChild) {
  PtyOptions options = shell("echo waiting; /bin/sleep 100");
  options.steps = {{"waiting", ""}, {"never printed", "x\r"}};
  // Far below the 30 seconds for the whole run, so it is the step's own limit that ends the child.
  // The first step, with nothing to send, still counts as completed.
  options.steps[1].timeout = 100ms;
  const PtyResult result = RunInPty(options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.stepsCompleted, 1U);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.transcript, "waiting\r\n");
}

TEST(RunInPty, ReadsAllOutputWrittenJustBeforeExit) {
  // The output is 128894 bytes once each newline has become "\r\n", more than a terminal buffer
  // usually holds. The runner has to read while the child writes and collect the rest after it
  // exits.
  const PtyResult result = RunInPty(shell("/usr/bin/seq 1 20000; exit 4"));
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.transcript.starts_with("1\r\n2\r\n"));
  EXPECT_TRUE(result.transcript.ends_with("\r\n19999\r\n20000\r\n")) << result.transcript.size() << " bytes";
}

} // namespace
} // namespace nubo::testing
