#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace korvane {
namespace {

TEST(DraftFile, ReplacesItsTargetOnlyWhenCommitted) {
  const TempDir dir;
  const Path target = dir.write("file", "old");
  ASSERT_TRUE(DraftFile::beside(target, ".tmp")->file().write(bytes_of("abandoned")));
  EXPECT_EQ(read_file(target).value(), "old");
  EXPECT_FALSE(fs::exists(dir / "file.tmp"));

  ASSERT_TRUE(replace_file(target, "new"));
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(fs::exists(dir / "file.tmp"));
}

TEST(ReadFile, RefusesWhatWouldHangOrMislead) {
  const TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file(dir / "pipe").error(), "the path names a pipe");
  EXPECT_EQ(read_file("/dev/zero", 100).error(), "the file is larger than 100 bytes");
  EXPECT_EQ(read_file(dir.write("a", "").string() + '\0' + "b").error(), "the path holds a NUL character");
  EXPECT_EQ(read_text_file(dir.write("latin", "\xE9")).error(), "the file is not valid UTF-8");
}

}  // namespace
}  // namespace korvane
