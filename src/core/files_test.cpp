#include "core/files.h"

#include <climits>
#include <set>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/list_folder.h"
#include "core/thread.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

constexpr const char* PLANTED = "the path leads through a link of another account in a shared folder: ";
constexpr const char* CHANGED = "the path was changed while the file was written, and now leads to ";
constexpr const char* THEIRS = "the path names a file of another account in a shared folder: ";
constexpr const char* PROCESS_LINK = "the path leads through a link of the process file system: ";

/// The account whose files and links a test as root makes, standing for another one.
const passwd& other_account() {
  static const passwd account = *getpwnam("nobody");
  return account;
}

/// The mode, owner and group of a file, as `ls` shows them.
std::string access_of(const Path& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return fmt::format("{:o} {}:{}", status.st_mode & 07777, status.st_uid, status.st_gid);
}

/// A link that the other account made.
void plant_link(const Path& leads_to, const Path& at) {
  fs::create_symlink(leads_to, at);
  ASSERT_EQ(lchown(at.c_str(), other_account().pw_uid, other_account().pw_gid), 0);
}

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

TEST(DraftFile, CommitsNothingWhereItsPathHasComeToLeadElsewhere) {
  struct Case {
    const char* name;
    const char* target;
    std::function<void(const TempDir&)> change;
    const char* leads_to;  ///< Once changed.
  };
  const Case cases[] = {
      {"a link at the target's name", "file",
       [](const TempDir& dir) {
         fs::remove(dir / "file");
         fs::create_symlink(dir / "victim", dir / "file");
       },
       "victim"},
      {"a link that leads elsewhere", "link",
       [](const TempDir& dir) {
         fs::remove(dir / "link");
         fs::create_symlink("victim", dir / "link");
       },
       "victim"},
      {"a link at the folder's name", "folder/file",
       [](const TempDir& dir) {
         fs::rename(dir / "folder", dir / "moved");
         fs::create_symlink("elsewhere", dir / "folder");
       },
       "elsewhere/file"},
  };
  for (const Case& test : cases) {
    const TempDir dir;
    const std::set<Path> precious = {dir.write("victim", "precious"), dir.write("elsewhere/file", "precious")};
    dir.write("file", "old");
    dir.write("folder/file", "old");
    fs::create_symlink("file", dir / "link");
    {
      DraftFile draft = DraftFile::beside(dir / test.target, ".tmp").value();
      ASSERT_TRUE(draft.file().write(bytes_of("new")));
      test.change(dir);
      EXPECT_EQ(draft.commit(), fail("{}{}", CHANGED, (fs::canonical(dir.path()) / test.leads_to).string()))
          << test.name;
    }
    // Nothing was written, and the draft is gone from where it was made.
    EXPECT_EQ(read_file(dir / test.target).value_or(""), "precious") << test.name;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().extension(), ".tmp") << test.name;
      if (!entry.is_symlink() && entry.is_regular_file()) {
        EXPECT_EQ(read_file(entry.path()).value_or(""), precious.contains(entry.path()) ? "precious" : "old")
            << entry.path();
      }
    }
  }
}

TEST(DraftFile, TakesTheModeOwnerAndGroupOfTheFileItReplaces) {
  const TempDir dir;
  const bool as_root = geteuid() == 0;
  for (const mode_t mode : {0600, 0640, 0751, 0444, 02750}) {
    const Path target = dir.write(fmt::format("{:o}", mode), "old");
    if (as_root) {
      ASSERT_EQ(chown(target.c_str(), other_account().pw_uid, other_account().pw_gid), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    const std::string before = access_of(target);
    ASSERT_TRUE(replace_file(target, "new"));
    EXPECT_EQ(read_file(target).value_or(""), "new");
    EXPECT_EQ(access_of(target), before);
  }
}

TEST(DraftFile, GivesWhatItMayWhereItCannotGiveTheOwnerOrTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may act as another account";
  const TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const Path target = dir.write("file", "old");
  ASSERT_EQ(chmod(target.c_str(), 06764), 0);
  Result<void> outcome = fail("not run");
  {
    // Credentials are each thread's own to the kernel; the C library's calls would change those of every thread.
    const auto other = start_thread("other account", [&] {
      syscall(SYS_setgroups, 0, nullptr);
      syscall(SYS_setfsgid, other_account().pw_gid);
      syscall(SYS_setfsuid, other_account().pw_uid);
      if (syscall(SYS_setfsuid, -1) == other_account().pw_uid) outcome = replace_file(target, "new");
    });
  }
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(read_file(target).value_or(""), "new");
  // Neither runs as the other account, and the group of that account may do no more than any account.
  EXPECT_EQ(access_of(target), fmt::format("744 {}:{}", other_account().pw_uid, other_account().pw_gid));
}

TEST(ReplaceFile, FollowsALinkInASharedFolderOnlyWhereTheKernelsRuleWould) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a link of another account";
  const uid_t other = other_account().pw_uid;
  struct Case {
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const Case cases[] = {
      {01777, 0, other, false}, {01777, 0, 0, true},     {01777, other, other, true},
      {00777, 0, other, true},  {01775, 0, other, true}, {01770, 0, other, true},
  };
  for (const Case& test : cases) {
    const std::string name =
        fmt::format("folder {:o} of {}, link of {}", test.folder_mode, test.folder_owner, test.link_owner);
    const TempDir dir;
    const Path notes = dir.write("home/notes.txt", "private");
    const Path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), test.folder_owner, test.folder_owner), 0);
    ASSERT_EQ(chmod(shared.c_str(), test.folder_mode), 0);
    fs::create_symlink(notes, shared / "run.korv");
    ASSERT_EQ(lchown((shared / "run.korv").c_str(), test.link_owner, test.link_owner), 0);

    const Result<void> outcome = replace_file(shared / "run.korv", "archive");
    EXPECT_EQ(outcome,
              test.followed ? Result<void>() : fail("{}{}", PLANTED, (fs::canonical(shared) / "run.korv").string()))
        << name;
    EXPECT_EQ(read_file(notes).value_or(""), test.followed ? "archive" : "private") << name;
    EXPECT_TRUE(fs::is_symlink(shared / "run.korv")) << name;
    EXPECT_EQ(list_folder(shared), std::vector<Path>{shared / "run.korv"}) << name;
    EXPECT_EQ(list_folder(dir / "home"), std::vector<Path>{notes}) << name;
  }
}

TEST(ReplaceFile, RefusesEveryLinkOfAnotherAccountOnTheWayThroughASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a link of another account";
  const TempDir dir;
  const Path notes = dir.write("home/notes.txt", "private");
  const Path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const Path place = fs::canonical(shared);
  plant_link(dir / "home/created", shared / "dangling");
  plant_link(dir / "home", shared / "folder");
  plant_link(notes, shared / "theirs");
  fs::create_symlink("theirs", shared / "mine");
  fs::create_symlink("folder/notes.txt", shared / "mine-through-theirs");
  fs::create_symlink(shared / "theirs", dir / "home/link");
  const std::pair<Path, Path> cases[] = {
      {shared / "dangling", place / "dangling"},          {shared / "folder/notes.txt", place / "folder"},
      {shared / "folder/new.txt", place / "folder"},      {shared / "mine", place / "theirs"},
      {shared / "mine-through-theirs", place / "folder"}, {dir / "home/link", place / "theirs"},
  };
  for (const auto& [target, planted] : cases) {
    EXPECT_EQ(replace_file(target, "archive"), fail("{}{}", PLANTED, planted.string())) << target;
    // A read follows the same rule, and says so in the same words.
    EXPECT_EQ(read_file(target), fail("{}{}", PLANTED, planted.string())) << target;
  }
  EXPECT_EQ(read_file(notes).value_or(""), "private");
  EXPECT_EQ(list_folder(dir / "home"), (std::vector<Path>{dir / "home/link", notes}));
  EXPECT_EQ(list_folder(shared).size(), 5);
}

TEST(ReplaceFile, ReplacesAFileInASharedFolderOnlyOfItsOwnAccountOrTheFoldersOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a file of another account";
  const uid_t other = other_account().pw_uid;
  struct Case {
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t file_owner;
    bool replaced;
  };
  const Case cases[] = {
      {01777, 0, other, false}, {01777, 0, 0, true},     {01777, other, other, true},
      {00777, 0, other, true},  {01775, 0, other, true}, {01770, 0, other, true},
  };
  for (const Case& test : cases) {
    const std::string name =
        fmt::format("folder {:o} of {}, file of {}", test.folder_mode, test.folder_owner, test.file_owner);
    const TempDir dir;
    const Path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), test.folder_owner, test.folder_owner), 0);
    ASSERT_EQ(chmod(shared.c_str(), test.folder_mode), 0);
    const Path target = dir.write("shared/run.korv", "theirs");
    ASSERT_EQ(chown(target.c_str(), test.file_owner, test.file_owner), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    const std::string before = access_of(target);

    const Result<void> outcome = replace_file(target, "archive");
    EXPECT_EQ(outcome,
              test.replaced ? Result<void>() : fail("{}{}", THEIRS, (fs::canonical(shared) / "run.korv").string()))
        << name;
    EXPECT_EQ(read_file(target).value_or(""), test.replaced ? "archive" : "theirs") << name;
    EXPECT_EQ(access_of(target), before) << name;
    EXPECT_EQ(list_folder(shared), std::vector<Path>{target}) << name;
  }
}

TEST(DraftFile, CommitsNothingOverAFileThatAnotherAccountPutInASharedFolderMeanwhile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a file of another account";
  const TempDir dir;
  const Path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const Path target = shared / "run.korv";
  {
    DraftFile draft = DraftFile::beside(target, ".tmp").value();
    ASSERT_TRUE(draft.file().write(bytes_of("archive")));
    dir.write(target, "theirs");
    ASSERT_EQ(chown(target.c_str(), other_account().pw_uid, other_account().pw_gid), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    EXPECT_EQ(draft.commit(), fail("{}{}", THEIRS, (fs::canonical(shared) / "run.korv").string()));
  }
  EXPECT_EQ(read_file(target).value_or(""), "theirs");
  EXPECT_EQ(access_of(target), fmt::format("666 {}:{}", other_account().pw_uid, other_account().pw_gid));
  EXPECT_EQ(list_folder(shared), std::vector<Path>{target});
}

TEST(ReadAndReplaceFile, RefuseEveryWayThroughALinkOfTheProcessFileSystem) {
  const TempDir dir;
  const Path held = dir.write("held", "precious");
  const File file = File::open(held, File::Mode::read).value();
  const std::string descriptor = std::to_string(file.descriptor());
  const std::string process = fmt::format("/proc/{}", getpid());
  fs::create_symlink("/proc/self/fd/" + descriptor, dir / "link");
  // Each leads to `held`, as the kernel follows it; read as text, some would lead elsewhere.
  const std::pair<Path, std::string> cases[] = {
      {"/proc/self/fd/" + descriptor, "/proc/self"},
      {process + "/fd/" + descriptor, process + "/fd/" + descriptor},
      {"/dev/fd/" + descriptor, "/proc/self"},
      {"/proc/thread-self/fd/" + descriptor, "/proc/thread-self"},
      {dir / "link", "/proc/self"},
      {process + "/root" + held.string(), process + "/root"},
  };
  for (const auto& [target, link] : cases) {
    EXPECT_EQ(replace_file(target, "x"), fail("{}{}", PROCESS_LINK, link)) << target;
    EXPECT_EQ(read_file(target), fail("{}{}", PROCESS_LINK, link)) << target;
  }
  EXPECT_EQ(read_file(held).value_or(""), "precious");
  EXPECT_EQ(list_folder(dir.path()), (std::vector<Path>{held, dir / "link"}));
  // What the process file system holds beyond its links is read as any file.
  EXPECT_THAT(read_file(process + "/status").value_or(""), testing::HasSubstr("Pid:"));
}

TEST(ReadAndReplaceFile, WorkOnAPathLongerThanTheSystemsLimit) {
  const TempDir dir;
  const Path target = deep_folders(dir.path(), 25) / "run.korv";
  ASSERT_GT(target.native().size(), std::size_t{PATH_MAX});
  ASSERT_TRUE(replace_file(target, "first"));
  ASSERT_TRUE(replace_file(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(list_folder(dir.path()).size(), 1);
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
