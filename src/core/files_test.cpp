#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/thread.h"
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

TEST(ReplaceFile, NeverMixesWhatTwoThreadsWrite) {
  const TempDir dir;
  const auto keep_replacing = [&](const char* content) {
    for (int round = 0; round < 30; ++round) {
      ASSERT_TRUE(replace_file(dir / "file", content));
      const std::string found = read_file(dir / "file").value();
      ASSERT_TRUE(found == "short" || found == "a longer text") << found;
    }
  };
  const auto other = start_thread("writer", [&] { keep_replacing("short"); });
  keep_replacing("a longer text");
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
