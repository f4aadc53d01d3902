/*
 * Exercises WritePrivateFile on real files in temporary directories. A success must leave exactly
 * the new data with mode 0600, whatever the umask or the earlier file. The file is replaced by a
 * new one under the same name, so a failed write leaves the old content in place. Counting the
 * directory entries shows that no helper file stays behind.
 */
#include "util/private_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/text_helpers.h"

namespace nubo::util {
namespace {

using nubo::testing::ReadFile;

namespace fs = std::filesystem;

// A umask of 0277 would turn a requested mode of 0600 into 0400, so the mode cannot come from
// creating the file alone. The old token is longer than the new one, so leftover bytes would show
// up in the content.
TEST(WritePrivateFile, LeavesOnlyTheDataReadableByTheOwner) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    fs::perms existingPerms;
    mode_t umask;
  };
  const Case cases[] = {
      {"new file", std::nullopt, fs::perms::none, 022},
      {"new file under a umask that drops the owner's write bit", std::nullopt, fs::perms::none, 0277},
      {"longer file readable by all", std::string("a much longer old token"), fs::perms(0644), 022},
      {"file open to everyone", std::string("x"), fs::perms(0777), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path file = dir.Path() / "token";
    if (c.existing) {
      std::ofstream(file) << *c.existing;
      fs::permissions(file, c.existingPerms);
    }
    // The umask applies to the whole process. It is put back before the ASSERT, which would return
    // from the test on failure.
    const mode_t previous = ::umask(c.umask);
    Status written = WritePrivateFile(file.string(), "tok\n");
    ::umask(previous);
    ASSERT_TRUE(written) << written.Err().Message();
    EXPECT_EQ(ReadFile(file), "tok\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(WritePrivateFile, FailuresLeaveNothingBehind) {
  testing::TempDir dir;
  // The parent directory is missing and is not created. The message names the requested path.
  const fs::path missing = dir.Path() / "absent" / "token";
  Status written = WritePrivateFile(missing.string(), "tok");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.Err().Message(), "open " + missing.string() + ": no such file or directory");

  const fs::path folder = dir.Path() / "folder";
  fs::create_directory(folder);
  // Set explicitly, so the comparison below does not depend on the umask of the test run.
  fs::permissions(folder, fs::perms(0755));
  written = WritePrivateFile(folder.string(), "tok");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.Err().Message(), "open " + folder.string() + ": is a directory");
  // A folder is never narrowed or filled.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(fs::is_empty(folder));
}

// Another reader holding the old file keeps it whole; the name gets a new file.
TEST(WritePrivateFile, ReplacesTheFileInsteadOfRewritingIt) {
  testing::TempDir dir;
  const fs::path file = dir.Path() / "token";
  std::ofstream(file) << "old token";
  // Opened before the replacement, this stream stays tied to the old file. It also keeps the old
  // inode in use, so the new file cannot be given the same number.
  std::ifstream held(file);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  ASSERT_TRUE(WritePrivateFile(file.string(), "new"));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), "old token");
  EXPECT_EQ(ReadFile(file), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(WritePrivateFile, FailedWriteKeepsTheOldFileAndLeavesNothing) {
  testing::TempDir dir;
  const fs::path file = dir.Path() / "token";
  std::ofstream(file) << "old token";
  Status written;
  {
    // Lives only for this block, so it is destroyed before the checks below run.
    const testing::NoFileGrowth full;
    written = WritePrivateFile(file.string(), "new");
  }

  ASSERT_FALSE(written);
  EXPECT_EQ(written.Err().Message(), "write " + file.string() + ": file too large");
  EXPECT_EQ(ReadFile(file), "old token");
  // One entry means that only "token" is left, with no partly written file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace nubo::util
