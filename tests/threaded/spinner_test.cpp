/*
 * Checks what a Spinner writes to a stream, from the animation to the final line with the outcome.
 * Animated output is cut at its carriage returns by split, so the tests can compare frames and
 * final line separately without depending on how many frames the timing allowed. The plain and
 * quiet modes draw no frames, and their output is compared whole.
 */
#include "cli/spinner.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace nubo::cli {
namespace {

// The text after the last carriage return, and the frames drawn before it.
struct Drawn {
  std::vector<std::string> frames;
  std::string finalLine;
};

// "\rx... -\rx    successful\n" gives the pieces "", "x... -" and "x    successful\n": the first
// must be empty, the last is the final line with its newline, and those between are frames. With
// just two pieces there are no frames.
Drawn split(const std::string& text) {
  Drawn drawn;
  std::stringstream in(text);
  std::string piece;
  std::vector<std::string> pieces;
  while (std::getline(in, piece, '\r')) {
    pieces.push_back(piece);
  }
  EXPECT_GE(pieces.size(), 2U) << text;
  EXPECT_EQ(pieces.front(), "") << "every drawing starts with a carriage return";
  drawn.finalLine = pieces.back();
  drawn.frames.assign(pieces.begin() + 1, pieces.end() - 1);
  return drawn;
}

TEST(Spinner, AnimatesThenEndsWithOutcome) {
  for (bool success : {true, false}) {
    std::ostringstream out;
    {
      Spinner spinner(out, "Getting logs");
      spinner.Show();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      spinner.Stop(success);
      // The final line is there the moment Stop returns.
      Drawn drawn = split(out.str());
      EXPECT_EQ(drawn.finalLine, success ? "Getting logs    successful\n" : "Getting logs    failed\n");
      ASSERT_FALSE(drawn.frames.empty());
      const std::string frameChars = "-\\|/";
      // The number of frames varies with timing but their order does not: frame 0 shows "-", frame
      // 3 "/", and frame 4 starts over with "-".
      for (std::size_t i = 0; i < drawn.frames.size(); ++i) {
        EXPECT_EQ(drawn.frames[i], std::string("Getting logs... ") + frameChars[i % 4]);
      }
    }
  }
}

TEST(Spinner, EmptyPrefixHasNoDots) {
  std::ostringstream out;
  Spinner spinner(out, "");
  spinner.Show();
  spinner.Success();
  Drawn drawn = split(out.str());
  EXPECT_EQ(drawn.finalLine, "    successful\n");
  // Accepts no frames at all, as Success comes right after Show; those drawn keep the leading
  // space but have no dots.
  for (const std::string& frame : drawn.frames) {
    EXPECT_EQ(frame, " -");
  }
}

TEST(Spinner, StopTakesAtLeastHalfASecondEvenWhenFinished) {
  std::ostringstream out;
  Spinner spinner(out, "x");
  spinner.Show();
  spinner.Failure();
  // Taken after Failure, so that only the second stop is measured.
  const auto start = std::chrono::steady_clock::now();
  spinner.Stop(true); // already finished: still waits
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Spinner, StopBeforeShowDrawsOnlyTheFinalLine) {
  std::ostringstream out;
  Spinner spinner(out, "Early");
  spinner.Success();
  // The spinner is already finished, so this Show must add nothing; only Reset lets the next one
  // draw again.
  spinner.Show();
  spinner.Reset("Next");
  EXPECT_EQ(out.str(), "\rEarly    successful\n");
  spinner.Show();
  spinner.Failure();
  EXPECT_EQ(split(out.str()).finalLine, "Next    failed\n");
}

// The output is read after the inner block, once the destructor has run and can write no more.
TEST(Spinner, AbandonedSpinnerEndsWithoutFinalLine) {
  std::ostringstream out;
  {
    Spinner spinner(out, "Never stopped");
    spinner.Show();
  }
  EXPECT_EQ(out.str().find("successful"), std::string::npos);
  EXPECT_EQ(out.str().find("failed"), std::string::npos);
}

TEST(Spinner, RedirectedToFileHoldsFramesAndFinalLine) {
  testing::TempDir dir;
  const std::string path = (dir.Path() / "out.txt").string();
  {
    // Declared before the spinner and so destroyed after it: the file is flushed and closed only
    // when nothing draws to it any more, and before it is read back.
    std::ofstream file(path);
    Spinner spinner(file, "Deploying");
    spinner.Show();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    spinner.Success();
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  Drawn drawn = split(text.str());
  EXPECT_FALSE(drawn.frames.empty());
  EXPECT_EQ(drawn.finalLine, "Deploying    successful\n");
}

TEST(Spinner, PlainWritesOnlyFinalLinesAndQuietNothing) {
  const struct {
    Progress progress;
    bool success;
    std::string want;
  } cases[] = {
      {Progress::kPlain, true, "Deploying    successful\nNext    successful\n"},
      {Progress::kPlain, false, "Deploying    failed\nNext    failed\n"},
      {Progress::kQuiet, true, ""},
  };
  // Each case goes through two rounds on one spinner, since Reset must allow a new final line
  // after the repeated stop was ignored. The expected texts hold no carriage return, as nothing is
  // redrawn.
  for (const auto& c : cases) {
    std::ostringstream out;
    Spinner spinner(out, "Deploying", c.progress);
    spinner.Show();
    spinner.Stop(c.success);
    spinner.Stop(c.success); // a second stop adds nothing
    spinner.Reset("Next");
    spinner.Show();
    spinner.Stop(c.success);
    EXPECT_EQ(out.str(), c.want);
  }
}

// A prefix naming something from the platform cannot drive the terminal or break the line it redraws.
TEST(Spinner, ControlsInThePrefixAreShownOnOneLine) {
  std::ostringstream out;
  // A control character is shown as "^" and the character 64 places above it: 0x1b becomes "^[",
  // 0x07 "^G", "\n" "^J" and "\r" "^M". The newline that ends each final line is the spinner's own
  // and stays real.
  Spinner spinner(out, "web\x1b]0;t\x07\n", Progress::kPlain);
  spinner.Success();
  spinner.Reset("db\r");
  spinner.Failure();
  EXPECT_EQ(out.str(), "web^[]0;t^G^J    successful\ndb^M    failed\n");
}

} // namespace
} // namespace nubo::cli
