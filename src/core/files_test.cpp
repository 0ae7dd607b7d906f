#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/list_folder.h"
#include "core/thread.h"
#include "support/special_files.h"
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

TEST(DraftFile, StaysWhenKeptAndSomethingElseHasTakenTheTargetsName) {
  const TempDir dir;
  const Path target = dir / "file";
  DraftFile draft = DraftFile::beside(target, ".tmp").value();
  ASSERT_TRUE(draft.file().write(bytes_of("whole")));
  draft.keep();
  fs::create_directories(target / "inside");
  EXPECT_EQ(draft.commit(), fail("the path names a folder"));
  EXPECT_EQ(read_file(dir / "file.tmp").value_or(""), "whole");
  EXPECT_TRUE(fs::exists(target / "inside"));
}

TEST(ReplaceFile, RemovesWhatHoldsTheDraftsNameWithoutFollowingIt) {
  const TempDir dir;
  const Path target = dir / "file";
  const Path draft = dir / "file.tmp";
  const Path victim = dir.write("victim", "precious");
  dir.write(draft, "left by a save that was killed");
  ASSERT_TRUE(replace_file(target, "first"));
  fs::create_symlink(victim, draft);
  ASSERT_TRUE(replace_file(target, "second"));
  fs::create_symlink(dir / "created", draft);
  ASSERT_TRUE(replace_file(target, "third"));

  EXPECT_EQ(read_file(target).value_or(""), "third");
  EXPECT_EQ(read_file(victim).value_or(""), "precious");
  EXPECT_EQ(list_folder(dir.path()), (std::vector<Path>{target, victim}));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
}

TEST(ReplaceFile, WritesWhereALinkLeadsAndKeepsTheLink) {
  const TempDir dir;
  const Path file = dir.write("real/file", "old");
  fs::create_symlink("real/file", dir / "link");
  fs::create_symlink("link", dir / "link-to-link");
  ASSERT_TRUE(replace_file(dir / "link-to-link", "new"));
  EXPECT_EQ(read_file(file).value_or(""), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-link") && fs::is_symlink(dir / "link"));
  EXPECT_EQ(list_folder(dir / "real"), std::vector<Path>{file});

  fs::create_symlink("real/new", dir / "link-to-nothing");
  ASSERT_TRUE(replace_file(dir / "link-to-nothing", "made"));
  EXPECT_EQ(read_file(dir / "real/new").value_or(""), "made");
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-nothing"));

  fs::create_symlink("loop", dir / "loop");
  EXPECT_EQ(replace_file(dir / "loop", "x"), fail("Too many levels of symbolic links"));
  EXPECT_TRUE(fs::is_symlink(dir / "loop"));
}

TEST(ReplaceFile, RefusesWhatIsNotAFileAndLeavesIt) {
  const TempDir dir;
  const SpecialFiles special(dir / "special");
  for (const SpecialFile& file : special.files) {
    const Result<void> outcome = replace_file(file.path, "x");
    EXPECT_EQ(outcome ? "written" : outcome.error(), file.refusal) << file.path;
    EXPECT_EQ(fs::symlink_status(file.path).type(), file.type) << file.path;
  }
  EXPECT_EQ(list_folder(dir / "special").size(), special.files.size());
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
