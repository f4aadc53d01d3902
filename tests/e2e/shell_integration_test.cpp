// What a shell or an installer asks of the executable: `nubo --version`, and the completion scripts
// that `nubo completion SHELL` prints for `source <(...)`.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/process_runner.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

TEST(VersionFlag, PrintsWhatTheVersionCommandPrints) {
  NuboRun nubo;
  nubo.SetEnv("NUBO_NO_UPDATE_NOTIFIER", "1");
  ProcessResult command = nubo({"version"});
  ProcessResult flag = nubo({"--version"});
  EXPECT_EQ(flag.exitCode, 0);
  EXPECT_EQ(flag.out, command.out);
  EXPECT_EQ(flag.err, command.err);
  EXPECT_TRUE(flag.out.starts_with("nubo CLIent ")) << flag.out;
}

// The files in contrib/completion are what the executable prints, so neither can drift from the other.
TEST(CompletionScript, EqualsTheContribFileAndTouchesNothing) {
  const std::filesystem::path contrib = std::filesystem::path(NUBO_SOURCE_DIR) / "contrib" / "completion";
  const std::vector<std::pair<std::string, std::string>> shells = {
      {"bash", "nubo.bash"}, {"zsh", "_nubo"}, {"fish", "nubo.fish"}};
  for (const auto& [shell, file] : shells) {
    SCOPED_TRACE(shell);
    NuboRun nubo;
    // Not even in CI/CD mode is anything but the script printed.
    nubo.SetEnv("NUBO_AUTH", "deploy-token");
    ProcessResult r = nubo({"completion", shell});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string want = ReadFile(contrib / file);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(r.out, want);
    EXPECT_FALSE(std::filesystem::exists(nubo.Home() / ".config"));
  }
}

TEST(CompletionScript, UsageErrors) {
  const std::string wantErr = "\nCannot perform command: completion needs one shell: bash, zsh or fish\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"completion"}, {"completion", "tcsh"}, {"completion", "bash", "zsh"}}) {
    SCOPED_TRACE(args.size());
    NuboRun nubo;
    ProcessResult r = nubo(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, wantErr);
  }
  // Hidden: not among the commands that help lists.
  NuboRun nubo;
  nubo.SetEnv("NUBO_NO_UPDATE_NOTIFIER", "1");
  EXPECT_FALSE(Contains(nubo({"--help"}).out, "completion"));
}

// The one-line install works: bash, given the script, completes a command name through the executable.
TEST(CompletionScript, BashCompletesThroughTheExecutable) {
  NuboRun nubo;
  ProcessOptions options;
  options.executable = "/bin/bash";
  options.args = {"-c", "source <(\"$NUBO\" completion bash) && COMP_WORDS=(\"$NUBO\" vo) && COMP_CWORD=1 && "
                        "_nubo && printf '%s\\n' \"${COMPREPLY[@]}\""};
  options.environment = DefaultEnvironment(nubo.Home());
  options.environment["NUBO"] = NUBO_BINARY;
  options.workingDirectory = nubo.Home();
  ProcessResult r = RunProcess(options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "volumes\n");
}

} // namespace
} // namespace nubo::testing
