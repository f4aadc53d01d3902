// `cmake --install` of this build, staged under a temporary DESTDIR: every file where its user looks
// for it, and a manual page that renders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;

TEST(Install, PlacesTheClientItsManualAndItsCompletions) {
  TempDir stage;
  ProcessOptions install;
  install.executable = NUBO_CMAKE;
  install.args = {"--install", NUBO_BUILD_DIR, "--prefix", "/usr"};
  install.environment = DefaultEnvironment(stage.Path());
  install.environment["DESTDIR"] = stage.Path().string();
  const ProcessResult installed = RunProcess(install);
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

  const fs::path usr = stage.Path() / "usr";
  for (const fs::path& file :
       {usr / "bin/nubo", usr / "share/man/man1/nubo.1", usr / "share/bash-completion/completions/nubo",
        usr / "share/zsh/vendor-completions/_nubo", usr / "share/fish/vendor_completions.d/nubo.fish"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  EXPECT_NE(fs::status(usr / "bin/nubo").permissions() & fs::perms::others_exec, fs::perms::none);

  if (!fs::exists("/usr/bin/man")) {
    GTEST_SKIP() << "man is not installed: the page is in place but not rendered";
  }
  const ProcessResult shown =
      RunTool("/usr/bin/man", {"-l", "-Tutf8", (usr / "share/man/man1/nubo.1").string()}, stage.Path());
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  // Bold and underline come as overstrikes ("n\bn"): the text is what remains.
  std::string text;
  for (const char c : shown.out) {
    if (c == '\b') {
      text.pop_back();
    } else {
      text += c;
    }
  }
  EXPECT_EQ(shown.err, "");
  EXPECT_TRUE(Contains(text, "nubo auth tokens create")) << text;
  EXPECT_TRUE(Contains(text, "--json")) << text;
}

} // namespace
} // namespace nubo::testing
