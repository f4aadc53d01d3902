/*
 * Runs ReadRegularFile on files in a temporary directory and on a few system paths, each with its
 * own byte limit. One table gives the path, the limit and either the expected size or the full
 * error text. The loop takes an empty error text to mean that the read must succeed.
 */
#include "util/file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/text_helpers.h"

namespace nubo::util {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsRegularFilesUpToTheBoundOnly) {
  testing::TempDir dir;
  // Nothing ever opens the fifo for writing, so a plain blocking open for reading would hang the
  // test here instead of failing it.
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path exact = dir.Path() / "exact";
  const fs::path over = dir.Path() / "over";
  for (const fs::path& path : {exact, over}) {
    testing::WriteFile(path, "");
  }
  // Resizing sets the length without writing 16 MiB from memory. The limit is inclusive: a file of
  // exactly that size is read whole, one more byte is refused.
  fs::resize_file(exact, kLocalFileMaxBytes);
  fs::resize_file(over, kLocalFileMaxBytes + 1);
  testing::WriteFile(dir.Path() / "small", "0123456789");

  struct Case {
    std::string path;
    std::size_t maxBytes;
    std::string wantError; // empty when the read succeeds
    std::size_t wantSize = 0;
  };
  const std::string d = dir.Path().string();
  const Case cases[] = {
      {exact.string(), kLocalFileMaxBytes, "", kLocalFileMaxBytes},
      {over.string(), kLocalFileMaxBytes, "read " + over.string() + ": file is larger than 16 MiB"},
      {d + "/small", 10, "", 10},
      {d + "/small", 9, "read " + d + "/small: file is larger than 9 bytes"},
      // A size of zero on record and more to read, as a file that grows does: cut off at the bound.
      {"/proc/self/maps", 16, "read /proc/self/maps: file is larger than 16 bytes"},
      {"/dev/zero", kLocalFileMaxBytes, "read /dev/zero: not a regular file"},
      {fifo.string(), kLocalFileMaxBytes, "read " + fifo.string() + ": not a regular file"},
      {d, kLocalFileMaxBytes, "read " + d + ": is a directory"},
      {d + "/missing", kLocalFileMaxBytes, "open " + d + "/missing: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " at most " + std::to_string(c.maxBytes));
    Result<std::string> text = ReadRegularFile(c.path, c.maxBytes);
    if (c.wantError.empty()) {
      ASSERT_TRUE(text) << text.Err().Message();
      EXPECT_EQ(text->size(), c.wantSize);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.Err().Message(), c.wantError);
    }
  }
}

} // namespace
} // namespace nubo::util
