/*
 * Checks that saves, reads and in-place opens behave on real files in a temporary folder. A save
 * writes a draft beside its target and then renames or exchanges it into place, so the tests look
 * at the contents, the access and the list of names left over once a commit has passed, failed or
 * been interrupted. The helpers run a task on its own thread with another account's rights, or
 * stop a thread at chosen system calls, so that the test can look at the state in between. Tests
 * that need root skip themselves or check less without it, and those on access lists need the acl
 * tools as well.
 */
#include "core/files.h"

#include <climits>
#include <future>
#include <set>

#include <fcntl.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/list_folder.h"
#include "core/platform/process.h"
#include "core/thread.h"
#include "support/child_process.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

// These prefixes must match the reported errors to the letter, trailing space included, because
// the tests append the path and compare whole strings.
constexpr const char* PLANTED = "the path leads through a link of another account in a shared folder: ";
constexpr const char* CHANGED = "the path was changed while the file was written, and now leads to ";
constexpr const char* THEIRS = "the path names a file of another account in a shared folder: ";
constexpr const char* PROCESS_LINK = "the path leads through a link of the process file system: ";

/// The account whose files and links a test as root makes, standing for another one.
const passwd& other_account() {
  // Copied once, since getpwnam may overwrite its result at the next call. Use just the numeric
  // ids: the string pointers in the copy still refer to the C library's own storage.
  static const passwd account = *getpwnam("nobody");
  return account;
}

/// The mode, owner and group of a file, as `ls` shows them.
std::string access_of(const Path& path) {
  // Uses lstat, so a link is described itself rather than what it leads to. The mask 07777 drops
  // the file type and keeps the set-id and sticky bits: a regular file of root with mode 0100640
  // gives "640 0:0".
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return fmt::format("{:o} {}:{}", status.st_mode & 07777, status.st_uid, status.st_gid);
}

/// Runs `task` on a thread of its own with the file system rights of that account and group, and of no other group.
/// Credentials are each thread's own to the kernel; the C library's calls would change those of every thread.
void as_account(uid_t account, gid_t group, const std::function<void()>& task) {
  // Callers read what `task` wrote as soon as this function returns, so the thread has to end when
  // `other` goes out of scope.
  const auto other = start_thread("other account", [&] {
    // Without this, root's supplementary groups would stay with the thread and could grant what
    // the account itself may not do.
    syscall(SYS_setgroups, 0, nullptr);
    syscall(SYS_setfsgid, group);
    // Leaving user id 0 here also takes from the thread the capabilities that let root pass over
    // file permissions. The real and effective ids stay root's.
    syscall(SYS_setfsuid, account);
    // setfsuid reports no failure; it returns the id that was in force before. An id of -1 changes
    // nothing, so this second call reads the current one. If the switch failed, `task` does not
    // run, and an outcome preset to "not run" shows it.
    if (syscall(SYS_setfsuid, -1) == account) task();
  });
}

/// `as_account` with the rights of the other account.
void as_other_account(const std::function<void()>& task) {
  as_account(other_account().pw_uid, other_account().pw_gid, task);
}

/// Whether that account and group may open the file to read it.
bool opens(uid_t account, gid_t group, const Path& path) {
  bool opened = false;
  as_account(account, group, [&] {
    // A real open is tried instead of access(), which would judge by the real user id, and that is
    // still root's.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    opened = descriptor >= 0;
    if (opened) close(descriptor);
  });
  return opened;
}

/// Runs `task` on a thread of its own, which stops before each call that gives a file its access or its name until
/// `at_each` has run with what the calls before it did. What fails, such as a kernel without the filters, is returned.
std::string stopping_at_access_calls(const std::function<void()>& task, const std::function<void()>& at_each) {
  // Carries the listening descriptor from the filtered thread to the caller, or a negative errno
  // if the kernel refused the filter. The promise and the flag are declared before the thread, so
  // they outlive it.
  std::promise<int> listener;
  std::atomic<bool> done = false;
  const auto stopped = start_thread("stopped", [&] {
    constexpr std::array<long, 9> CALLS = {SYS_fchmod,   SYS_fchown,    SYS_fsetxattr, SYS_fremovexattr, SYS_fsync,
                                           SYS_renameat, SYS_renameat2, SYS_fchmodat,  SYS_fchownat};
    // The program begins by loading the number of the system call, with which the comparisons that
    // follow work.
    std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (std::size_t index = 0; index < CALLS.size(); ++index) {
      // A match must land on the last instruction, which notifies. The load is at 0, the nine
      // comparisons at 1 to 9, the allowance at 10 and the notification at 11. For index 0 the
      // jump is 9, from the next instruction, 2, to 11; for index 8 it is 1, from 10 to 11. Adding
      // a call keeps this right, as the offset follows the array's size.
      const auto to_stop = static_cast<std::uint8_t>(CALLS.size() - index);
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(CALLS[index]), to_stop, 0));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    // Points into the vector, so nothing may be added to it from here on.
    const sock_fprog program = {.len = static_cast<unsigned short>(filter.size()), .filter = filter.data()};
    // The filter binds the calling thread alone, hence its installation from inside it. As
    // no_new_privs is not set, the kernel takes the filter just from a thread with CAP_SYS_ADMIN.
    const long descriptor = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    // Must come before the task: the first stopped call waits for an answer, which the caller can
    // give once it has the descriptor.
    listener.set_value(descriptor < 0 ? -errno : static_cast<int>(descriptor));
    if (descriptor >= 0) task();
    done = true;
  });
  const int descriptor = listener.get_future().get();
  if (descriptor < 0) return std::generic_category().message(-descriptor);
  for (;;) {
    pollfd ready = {.fd = descriptor, .events = POLLIN, .revents = 0};
    // The wait ends after 100 ms even when no call arrives, so that `done` is looked at again. On
    // such a timeout `revents` stays 0.
    if (poll(&ready, 1, 100) < 0) return last_os_error();
    if ((ready.revents & POLLIN) == 0) {
      // The end is considered when no request is pending, so a stopped call is answered before the
      // loop can leave. A hang-up means that no thread uses the filter any more.
      if (done || (ready.revents & POLLHUP) != 0) break;
      continue;
    }
    // The kernel refuses to fill a request structure that is not zeroed.
    seccomp_notif request = {};
    // Fails, for example, when the stopped call was interrupted before its request was fetched;
    // the loop then waits for the next one.
    if (ioctl(descriptor, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
    // Runs on the calling thread, which has no filter, so it and the threads it starts may make
    // the same calls without being stopped.
    at_each();
    // With the continue flag the kernel carries out the call as the thread made it, and both the
    // value and the error have to be 0. The id ties the answer to its request.
    seccomp_notif_resp response = {.id = request.id, .val = 0, .error = 0, .flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE};
    ioctl(descriptor, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  close(descriptor);
  return {};
}

/// Where the tools of access lists are, if they are installed.
constexpr const char* SETFACL = "/usr/bin/setfacl";
constexpr const char* GETFACL = "/usr/bin/getfacl";

/// What one of those tools prints, which must succeed.
std::string run_tool(const TempDir& dir, std::vector<std::string> command) {
  // The output lies in the test's own folder for a moment and is removed before returning, because
  // tests compare complete listings of that folder.
  const Path output = dir / "tool-output";
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a function
  // that gives back a string.
  EXPECT_EQ(ChildProcess(command, {}, output).wait(), 0) << command.front() << " " << command.back();
  std::string printed = read_file(output).value_or("");
  fs::remove(output);
  return printed;
}

/// An extended attribute of a file, or what failed.
std::string attribute_of(const Path& path, const char* name) {
  // A value of more than 256 bytes comes back as the text of a range error, not shortened. An
  // absent attribute gives "No data available", which the tests compare with on purpose.
  std::array<char, 256> value;
  const ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
  return length < 0 ? last_os_error() : std::string(value.data(), length);
}

/// Why a file could not be opened so, or "opened".
std::string refusal_of(const Path& path, File::Mode mode) {
  const Result<File> file = File::open(path, mode);
  return file ? "opened" : file.error();
}

/// A link that the other account made.
void plant_link(const Path& leads_to, const Path& at) {
  fs::create_symlink(leads_to, at);
  // lchown changes the link itself; chown would follow it and give away the file it leads to. A
  // failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(lchown(at.c_str(), other_account().pw_uid, other_account().pw_gid), 0);
}

TEST(DraftFile, ReplacesItsTargetOnlyWhenCommitted) {
  const TempDir dir;
  const Path target = dir.write("file", "old");
  // The draft is a temporary, destroyed at the end of this statement without a commit. That alone
  // must remove file.tmp and leave the target's old contents.
  ASSERT_TRUE(DraftFile::beside(target, ".tmp")->file().write(bytes_of("abandoned")));
  EXPECT_EQ(read_file(target).value(), "old");
  EXPECT_FALSE(fs::exists(dir / "file.tmp"));

  ASSERT_TRUE(replace_file(target, "new"));
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_FALSE(fs::exists(dir / "file.tmp"));
}

// A commit refused because a folder now has the target's name must harm neither side: the folder
// keeps what it holds, and the draft marked with `keep` keeps its name and contents.
TEST(DraftFile, StaysWhenKeptAndSomethingElseHasTakenTheTargetsName) {
  const TempDir dir;
  const Path target = dir / "file";
  DraftFile draft = DraftFile::beside(target, ".tmp").value();
  ASSERT_TRUE(draft.file().write(bytes_of("whole")));
  draft.keep();
  // Made after the draft, so the obstacle turns up between the start of the save and its commit.
  fs::create_directories(target / "inside");
  EXPECT_EQ(draft.commit(), fail("the path names a folder"));
  EXPECT_EQ(read_file(dir / "file.tmp").value_or(""), "whole");
  EXPECT_TRUE(fs::exists(target / "inside"));
}

// Each case changes where the path leads after the draft is made. The commit must notice, report
// the new destination and leave the files at both the former and the new one as they were.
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
    // The files that a commit along the changed path would overwrite. Kept as a set of paths, so
    // that the walk below can tell which contents each file found should have.
    const std::set<Path> precious = {dir.write("victim", "precious"), dir.write("elsewhere/file", "precious")};
    dir.write("file", "old");
    dir.write("folder/file", "old");
    fs::create_symlink("file", dir / "link");
    {
      DraftFile draft = DraftFile::beside(dir / test.target, ".tmp").value();
      ASSERT_TRUE(draft.file().write(bytes_of("new")));
      test.change(dir);
      // The message names the resolved path, so the expectation is built on the canonical folder,
      // which differs if the temporary folder is itself reached through a link.
      EXPECT_EQ(draft.commit(), fail("{}{}", CHANGED, (fs::canonical(dir.path()) / test.leads_to).string()))
          << test.name;
    }
    // Nothing was written, and the draft is gone from where it was made.
    EXPECT_EQ(read_file(dir / test.target).value_or(""), "precious") << test.name;
    // The walk does not enter linked folders. In the third case the draft's folder is now called
    // "moved", and a draft left behind there would be found under that name.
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
  // Mode 0444 belongs here because a rename needs rights on the folder, not on the file; 02750
  // adds a set-group-id bit.
  for (const mode_t mode : {0600, 0640, 0751, 0444, 02750}) {
    const Path target = dir.write(fmt::format("{:o}", mode), "old");
    if (as_root) {
      ASSERT_EQ(chown(target.c_str(), other_account().pw_uid, other_account().pw_gid), 0);
    }
    // Has to follow the change of owner, which clears set-id bits on executable files: 02750 would
    // otherwise become 0750.
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    const std::string before = access_of(target);
    ASSERT_TRUE(replace_file(target, "new"));
    EXPECT_EQ(read_file(target).value_or(""), "new");
    EXPECT_EQ(access_of(target), before);
  }
}

// The other account cannot give its new file to root, so the result is its own. For mode 06764 the
// set-id bits go, and the group's 6 is cut to the 4 that all others have, which makes 744.
TEST(DraftFile, GivesWhatItMayWhereItCannotGiveTheOwnerOrTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may act as another account";
  const TempDir dir;
  // Replaces the whole mode with 0777, without the sticky bit. The other account can so create and
  // rename files here, and the rule for shared folders does not apply.
  fs::permissions(dir.path(), fs::perms::all);
  const Path target = dir.write("file", "old");
  ASSERT_EQ(chmod(target.c_str(), 06764), 0);
  Result<void> outcome = fail("not run");
  as_other_account([&] { outcome = replace_file(target, "new"); });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(read_file(target).value_or(""), "new");
  // Neither runs as the other account, and the group of that account may do no more than any account.
  EXPECT_EQ(access_of(target), fmt::format("744 {}:{}", other_account().pw_uid, other_account().pw_gid));
}

// The kernel clears set-id bits when an unprivileged account writes to an executable file, so
// these modes survive only if the bits are given after the last write.
TEST(DraftFile, KeepsTheSetIdBitsOfItsOwnFileAsAnOrdinaryAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may act as another account";
  const TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  for (const mode_t mode : {04755, 02755, 06750}) {
    const Path target = dir.write(fmt::format("{:o}", mode), "old");
    ASSERT_EQ(chown(target.c_str(), other_account().pw_uid, other_account().pw_gid), 0);
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    const std::string before = access_of(target);
    Result<void> outcome = fail("not run");
    as_other_account([&] { outcome = replace_file(target, "new"); });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(read_file(target).value_or(""), "new");
    EXPECT_EQ(access_of(target), before);
  }
}

TEST(DraftFile, KeepsTheAccessListAndTheAttributesOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may make a file of another account";
  if (!fs::exists(SETFACL) || !fs::exists(GETFACL)) {
    GTEST_SKIP() << "setfacl and getfacl are missing (Debian's package acl), which give and show access lists";
  }
  const TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  // A group other than root's own: a draft made by root starts with another group, so this one
  // must be passed on expressly.
  const group* const disk = getgrnam("disk");
  ASSERT_NE(disk, nullptr);
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    bool as_owner;  ///< Saved by the file's owner, rather than by root.
    mode_t mode;
  } cases[] = {{"root's", 0, disk->gr_gid, false, 06640},
               {"nobody's", other_account().pw_uid, other_account().pw_gid, true, 0640}};
  for (const auto& test : cases) {
    // Only daemon may read it, not the members of its group.
    const Path target = dir.write(test.name, "old");
    ASSERT_EQ(chown(target.c_str(), test.owner, test.group), 0);
    ASSERT_EQ(chmod(target.c_str(), test.mode), 0);
    // The owning group gets nothing, daemon may read, and the mask allows reading. The mask takes
    // the place of the group bits in the mode, which still shows 640 although the group may do
    // nothing.
    run_tool(dir, {SETFACL, "-m", "g::---,u:daemon:r,m::r", target});
    // The length 7 is that of the text without its closing NUL.
    ASSERT_EQ(setxattr(target.c_str(), "user.origin", "bench 3", 7, 0), 0);
    // Root's own save keeps what only root may set.
    if (!test.as_owner) {
      ASSERT_EQ(setxattr(target.c_str(), "security.origin", "bench 4", 7, 0), 0) << last_os_error();
    }
    // For the file saved by its owner this holds the text "No data available", so the later
    // comparison also proves that the save adds no such attribute.
    const std::string secured = attribute_of(target, "security.origin");
    // Numeric ids keep the text independent of account names. The header names the file, which is
    // the same path in both listings.
    const std::string list = run_tool(dir, {GETFACL, "-n", target});
    ASSERT_TRUE(list.contains("group::---\nmask::r--\n")) << list;
    const std::string before = access_of(target);

    Result<void> outcome = fail("not run");
    if (test.as_owner) {
      as_other_account([&] { outcome = replace_file(target, "new"); });
    } else {
      outcome = replace_file(target, "new");
    }
    ASSERT_TRUE(outcome) << test.name << ": " << outcome.error();
    EXPECT_EQ(read_file(target).value_or(""), "new");
    EXPECT_EQ(run_tool(dir, {GETFACL, "-n", target}), list) << test.name;
    EXPECT_EQ(access_of(target), before) << test.name;
    EXPECT_EQ(attribute_of(target, "user.origin"), "bench 3") << test.name;
    EXPECT_EQ(attribute_of(target, "security.origin"), secured) << test.name;
  }
}

// When the list cannot be set, mode bits are what remains. Copying the shown 640 in the first case
// would let the group read, which its own entry denies, so 600 is expected. In the second the
// group's read right is cut by the empty mask while others may read, which gives 604.
TEST(DraftFile, GivesTheGroupOfAnAccessListThatItCannotKeepNoMoreThanTheListDid) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may refuse itself a call";
  if (!fs::exists(SETFACL)) GTEST_SKIP() << "setfacl is missing (Debian's package acl), which gives access lists";
  // The mask's read right stands for daemon's entry, never for the group; the group's own, which the mask takes, for
  // nobody.
  const std::pair<const char*, const char*> cases[] = {{"g::---,u:daemon:r,m::r", "600 0:0"},
                                                       {"g::r,m::-,o::r", "604 0:0"}};
  for (const auto& [list, access] : cases) {
    const TempDir dir;
    const Path target = dir.write("file", "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    run_tool(dir, {SETFACL, "-m", list, target});
    Result<void> outcome = fail("not run");
    {
      // As on a file system that keeps no attributes: this thread's calls that set one fail.
      const auto refused = start_thread("no attributes", [&] {
        // A call other than fsetxattr jumps over one instruction to the allowance. For fsetxattr
        // the program falls through to the error, the one that file systems without attributes
        // give.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsetxattr, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program = {.len = std::size(filter), .filter = filter};
        // The filter holds for this thread alone and ends with it. If the kernel refuses it, the
        // outcome stays "not run" and the test fails instead of passing unfiltered.
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0) outcome = replace_file(target, "new");
      });
    }
    ASSERT_TRUE(outcome) << list << ": " << outcome.error();
    EXPECT_EQ(read_file(target).value_or(""), "new") << list;
    EXPECT_EQ(access_of(target), access) << list;
  }
}

// Replays a save call by call and tries at each stop whether the denied account can open the
// draft. A check of the finished file alone would not notice a short opening, and a descriptor
// gained in it would outlast the change of access.
TEST(DraftFile, OpensToNoAccountThatTheFileItReplacesDeniesWhileItTakesItsAccess) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may act as another account";
  if (!fs::exists(SETFACL)) GTEST_SKIP() << "setfacl is missing (Debian's package acl), which gives access lists";
  const gid_t users = 100;
  const uid_t daemon = getpwnam("daemon")->pw_uid;
  const uid_t nobody = other_account().pw_uid;
  const gid_t nobodys = other_account().pw_gid;
  struct Case {
    const char* name;
    // New files in the folder take this default list over, so the draft can begin with rights that
    // the target denies.
    const char* folder_default;  ///< Of the folder's access list, if any.
    gid_t group;
    const char* list;
    std::pair<uid_t, gid_t> denied;
    std::pair<uid_t, gid_t> granted;
  };
  // In the first case daemon matches the group entry, whose right the empty mask removes, and it
  // is then refused without a look at the entry for others, which lets nobody read. In the second,
  // named entries deny nobody and admit daemon.
  const Case cases[] = {
      {"a member of its group, whose rights the mask takes",
       nullptr,
       users,
       "u::rw,g::r,m::-,o::r",
       {daemon, users},
       {nobody, nobodys}},
      {"an account that its list denies and the folder's default grants",
       "u:nobody:rwx",
       0,
       "u::rw,u:nobody:-,u:daemon:r,g::r,m::r,o::-",
       {nobody, nobodys},
       {daemon, 1}},
  };
  for (const Case& test : cases) {
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    if (test.folder_default) run_tool(dir, {SETFACL, "-d", "-m", test.folder_default, dir.path()});
    const Path target = dir.write("file", "old");
    ASSERT_EQ(chown(target.c_str(), 0, test.group), 0);
    // Replaces the complete list, including entries that the file took from the folder's default
    // when it was made.
    run_tool(dir, {SETFACL, "--set", test.list, target});
    const std::string list = run_tool(dir, {GETFACL, "-n", target});
    // Both accounts are first tried on the target itself, so that the list is known to deny and
    // grant what the case says.
    ASSERT_FALSE(opens(test.denied.first, test.denied.second, target)) << test.name;
    ASSERT_TRUE(opens(test.granted.first, test.granted.second, target)) << test.name;

    const Path draft = dir / "file.tmp";
    int stops = 0;
    int denied_opened = 0;
    bool granted_before_rename = false;
    Result<void> outcome = fail("not run");
    const std::string failed =
        stopping_at_access_calls([&] { outcome = replace_file(target, "new"); },
                                 [&] {
                                   // Stops before the draft exists, or after its rename, have no
                                   // draft to look at and are not counted.
                                   if (!fs::exists(draft)) return;
                                   ++stops;
                                   // Adds up over the stops, so one opening at whatever moment is
                                   // enough to fail the test.
                                   denied_opened += opens(test.denied.first, test.denied.second, draft);
                                   // Overwritten at each stop, so it ends with the answer of the
                                   // last stop at which the draft still had its own name.
                                   granted_before_rename = opens(test.granted.first, test.granted.second, draft);
                                 });
    if (!failed.empty()) GTEST_SKIP() << "calls cannot be stopped here: " << failed;
    ASSERT_TRUE(outcome) << test.name << ": " << outcome.error();
    EXPECT_EQ(read_file(target).value_or(""), "new") << test.name;
    // Guards against passing with nothing observed: with no stops, the count of openings would be
    // 0 too.
    EXPECT_GE(stops, 4) << test.name;
    EXPECT_EQ(denied_opened, 0) << test.name;
    // What the file gives, it gives before its rename, once the draft stands as it will.
    EXPECT_TRUE(granted_before_rename) << test.name;
    EXPECT_EQ(run_tool(dir, {GETFACL, "-n", target}), list) << test.name;
  }
}

TEST(DraftFile, TakesAnAccessListFromItsFolderOnlyForANewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may act as another account";
  if (!fs::exists(SETFACL) || !fs::exists(GETFACL)) {
    GTEST_SKIP() << "setfacl and getfacl are missing (Debian's package acl), which give and show access lists";
  }
  const TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  // A default list does not govern the folder itself; it is handed to files made in it afterwards.
  run_tool(dir, {SETFACL, "-d", "-m", "u:nobody:rwx", dir.path()});
  const Path replaced = dir.write("c", "old");
  // The file took the default when it was written, so its list is removed to get a target with
  // mode bits alone. The mode is set after that.
  run_tool(dir, {SETFACL, "-b", replaced});
  ASSERT_EQ(chmod(replaced.c_str(), 0640), 0);
  const std::string none = run_tool(dir, {GETFACL, "-n", replaced});
  ASSERT_FALSE(none.contains("user:65534")) << none;
  const Path made = dir / "new";

  ASSERT_TRUE(replace_file(replaced, "new"));
  ASSERT_TRUE(replace_file(made, "made"));
  EXPECT_EQ(run_tool(dir, {GETFACL, "-n", replaced}), none);
  EXPECT_EQ(access_of(replaced), "640 0:0");
  // getfacl prints owner, group and others for a file without a list as well, so the absence of a
  // list is asked of the attribute itself.
  EXPECT_EQ(attribute_of(replaced, "system.posix_acl_access"), "No data available");
  EXPECT_FALSE(opens(other_account().pw_uid, other_account().pw_gid, replaced));
  // A part of the text is looked for, since getfacl adds a remark on the effective rights where
  // the mask cuts an entry.
  EXPECT_THAT(run_tool(dir, {GETFACL, "-n", made}), testing::HasSubstr("user:65534:rwx"));
  EXPECT_TRUE(opens(other_account().pw_uid, other_account().pw_gid, made));
}

// The mark names the file it was set on, so it stops counting once copied to another file. It must
// be gone after either way of committing, and a mark that the target had before must not be
// carried over with its other attributes.
TEST(DraftFile, IsMarkedAsBeingWrittenUntilItIsWholeAndLeavesNoMarkInPlaceNorTakesTheTargetsOwn) {
  const TempDir dir;
  for (const bool exchanged : {false, true}) {
    const Path target = dir.write("a.js", "old");
    // As by hand, or by a copy of a draft: not kept.
    ASSERT_EQ(setxattr(target.c_str(), "user.korvane.draft", "written", 7, 0), 0) << last_os_error();
    Result<DraftFile> draft = DraftFile::beside(target, ".part");
    ASSERT_TRUE(draft) << draft.error();
    // The state, and the very file that it is set on.
    struct statx status;
    // The file system may not record a creation time; the returned mask tells whether it did, and
    // the mark then has the inode alone. Inode 42 created at 100 s and 5 ns gives "written
    // 42:100.5", without padding.
    ASSERT_EQ(statx(AT_FDCWD, (dir / "a.js.part").c_str(), 0, STATX_INO | STATX_BTIME, &status), 0);
    std::string identity = std::to_string(status.stx_ino);
    if ((status.stx_mask & STATX_BTIME) != 0) {
      identity += fmt::format(":{}.{}", status.stx_btime.tv_sec, status.stx_btime.tv_nsec);
    }
    EXPECT_EQ(attribute_of(dir / "a.js.part", "user.korvane.draft"), "written " + identity);
    EXPECT_EQ(mark_of(dir / "a.js.part").state, DraftState::written);
    // A copy, as `cp -a` makes one, is not marked for the start.
    ASSERT_EQ(fs::copy_file(dir / "a.js.part", dir / "copy.js.part"), true);
    const std::string value = attribute_of(dir / "a.js.part", "user.korvane.draft");
    // The same value on a copy names the inode of the first file, so no state is read from it.
    ASSERT_EQ(setxattr((dir / "copy.js.part").c_str(), "user.korvane.draft", value.data(), value.size(), 0), 0);
    EXPECT_EQ(mark_of(dir / "copy.js.part").state, std::nullopt);
    fs::remove(dir / "copy.js.part");
    ASSERT_TRUE(draft->file().write(bytes_of("new")));
    if (exchanged) {
      const Result<bool> done =
          draft->commit_unless_changed([](const std::optional<std::string>& old) { return old == "old"; }, "new");
      // The first part says that nothing failed, the second that the new version was put in place.
      ASSERT_TRUE(done && *done);
    } else {
      ASSERT_TRUE(draft->commit());
    }
    EXPECT_EQ(read_file(target).value_or(""), "new");
    EXPECT_EQ(attribute_of(target, "user.korvane.draft"), "No data available") << exchanged;
  }
}

// A change of access made just before the exchange must win over what the draft took when it was
// made: the target starts at 0644, is seen at 0600 after the exchange, and the new file must end
// at 600.
TEST(DraftFile, EndsWithTheModeAndAccessListThatTheFileItExchangedHadThen) {
  // The access list, and another account's opening, only where root may give them.
  const bool with_lists = geteuid() == 0 && fs::exists(SETFACL) && fs::exists(GETFACL);
  const TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const Path target = dir.write("a.js", "old");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  Result<DraftFile> draft = DraftFile::beside(target, ".part");
  ASSERT_TRUE(draft) << draft.error();
  ASSERT_TRUE(draft->file().write(bytes_of("new")));
  std::string list;
  const Result<bool> done = draft->commit_unless_changed(
      [&](const std::optional<std::string>& replaced) {
        // Just exchanged, the draft's name holds the file replaced, as a change made just before left it.
        const Path exchanged = dir / "a.js.part";
        EXPECT_EQ(chmod(exchanged.c_str(), 0600), 0);
        if (with_lists) {
          run_tool(dir, {SETFACL, "-m", "u:nobody:---", exchanged});
          // The header is left out because it names the file, and this list is read under the
          // draft's name but compared under the target's.
          list = run_tool(dir, {GETFACL, "-n", "--omit-header", exchanged});
        }
        // An empty optional compares unequal to the text, so a file that could not be read would
        // count as changed.
        return replaced == "old";
      },
      "new");
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  EXPECT_EQ(read_file(target).value_or(""), "new");
  EXPECT_EQ(access_of(target), fmt::format("600 {}:{}", geteuid(), getegid()));
  if (with_lists) {
    EXPECT_EQ(run_tool(dir, {GETFACL, "-n", "--omit-header", target}), list);
    EXPECT_FALSE(opens(other_account().pw_uid, other_account().pw_gid, target));
  }
}

/// Opens a file to write on a thread of its own, as another program would, and returns the descriptor.
int opened_elsewhere(const Path& path) {
  // Threads share their descriptors, so the one opened stays valid after the thread has ended, and
  // the caller has to close it. A failed open gives -1.
  return std::async(std::launch::async, [&] { return open(path.c_str(), O_WRONLY | O_CLOEXEC); }).get();
}

// Another program's open descriptor keeps writing to its file whatever that file is called by
// then. The file it writes to must therefore still have a name afterwards, be it the target's or
// one beside it.
TEST(DraftFile, KeepsWhatAnotherFileOpenToWriteTheTargetOrTheNewVersionWrites) {
  struct Case {
    const char* name;
    bool held;           ///< The target is open to write before the commit.
    const char* opened;  ///< What is opened to write just after the exchange, if anything.
    bool changed;        ///< The target is found changed.
    const char* target;  ///< What has the target's name once the descriptor has written "mine".
    const char* kept;    ///< What has "a(1).js" then.
    bool held_open;      ///< The commit fails as the target is held open, though unchanged.
  };
  // In the first two cases the descriptor belongs to the former file, which keeps or regains the
  // target's name, and the commit fails as held open. In the third it belongs to the new version:
  // the target goes back to "old", and the new version stays beside it as a(1).js because someone
  // may write to it.
  const std::vector<Case> cases = {
      {"held open", true, nullptr, false, "mine", "missing", true},
      {"the replaced file opened", false, "a.js.part", false, "mine", "missing", true},
      {"the new version opened before it goes back", false, "a.js", true, "old", "mine", false},
  };
  for (const Case& test : cases) {
    const TempDir dir;
    const Path target = dir.write("a.js", "old");
    int descriptor = test.held ? opened_elsewhere(target) : -1;
    std::optional<std::string> kept_as;
    {
      Result<DraftFile> draft = DraftFile::beside(target, ".part");
      ASSERT_TRUE(draft) << draft.error();
      ASSERT_TRUE(draft->file().write(bytes_of("new")));
      const Result<bool> done = draft->commit_unless_changed(
          [&](const std::optional<std::string>&) {
            // Runs while the names are exchanged: a.js.part is then the replaced file and a.js the
            // new version.
            if (test.opened) descriptor = opened_elsewhere(dir / test.opened);
            return !test.changed;
          },
          "new");
      if (test.held_open) {
        EXPECT_EQ(done, fail("{}", DraftFile::HELD_OPEN)) << test.name;
      } else {
        ASSERT_TRUE(done) << test.name << ": " << done.error();
        EXPECT_FALSE(*done) << test.name;
      }
      // Read while the draft still exists; the checks on the folder wait until it is gone.
      kept_as = draft->kept_opened();
    }
    ASSERT_GE(descriptor, 0) << test.name;
    // Written at the start and then cut to 4 bytes, so the file holds exactly "mine" whatever its
    // length was.
    EXPECT_EQ(pwrite(descriptor, "mine", 4, 0), 4);
    EXPECT_EQ(ftruncate(descriptor, 4), 0);
    close(descriptor);
    EXPECT_EQ(read_file(target).value_or("missing"), test.target) << test.name;
    EXPECT_EQ(read_file(dir / "a(1).js").value_or("missing"), test.kept) << test.name;
    const bool kept = std::string_view(test.kept) != "missing";
    EXPECT_EQ(kept_as, kept ? std::optional<std::string>("a(1).js") : std::nullopt) << test.name;
    EXPECT_FALSE(fs::exists(dir / "a.js.part")) << test.name;
  }
}

// The comparison runs while the new version already has the target's name. An exception from it
// must pass through to the caller, and once the draft is gone the first file has its name back
// with nothing left beside it.
TEST(DraftFile, ThatAnExceptionStopsOnceTheNamesAreExchangedPutsTheTargetsFileBack) {
  const TempDir dir;
  const Path target = dir.write("a.js", "mine");
  {
    Result<DraftFile> draft = DraftFile::beside(target, ".part");
    ASSERT_TRUE(draft) << draft.error();
    ASSERT_TRUE(draft->file().write(bytes_of("new")));
    // Where the comparison runs, as a failed allocation would throw there.
    EXPECT_THROW(
        draft->commit_unless_changed(
            [](const std::optional<std::string>&) -> bool { throw std::runtime_error("no memory left"); }, "new"),
        std::runtime_error);
  }
  EXPECT_EQ(read_file(target).value_or("missing"), "mine");
  EXPECT_EQ(list_folder(dir.path()), std::vector<Path>{target});
}

// A mount point cannot be renamed over, so binding a file onto the target makes the rename fail as
// busy. Here the draft is removed despite `keep`, unlike where a folder has taken the target's
// name.
TEST(DraftFile, GoesWhereItCannotBeRenamedIntoPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may mount";
  const TempDir dir;
  const Path target = dir.write("file", "old");
  const Path mounted = dir.write("mounted", "mounted over it");
  std::string unmountable;
  Result<void> outcome = fail("not run");
  std::vector<Path> left;
  {
    // The mounts are made private before the bind, so that it does not spread to the rest of the
    // system. The thread takes the namespace, and the mount with it, when it ends.
    const auto own_mounts = start_thread("own mounts", [&] {
      // In a namespace of this thread's own, which ends with it.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(mounted.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        unmountable = last_os_error();
        return;
      }
      DraftFile draft = DraftFile::beside(target, ".tmp").value();
      ASSERT_TRUE(draft.file().write(bytes_of("new")));
      draft.keep();
      outcome = draft.commit();
      // Listed while the draft object still exists, so it is the commit that must have removed the
      // draft, not the destructor.
      left = list_folder(dir.path());
    });
  }
  if (!unmountable.empty()) GTEST_SKIP() << "a bind mount is not permitted here: " << unmountable;
  EXPECT_EQ(outcome, fail("Device or resource busy"));
  EXPECT_EQ(left, (std::vector<Path>{target, mounted}));
  // Read outside the thread's namespace, where the target is the file itself and not the one
  // mounted over it.
  EXPECT_EQ(read_file(target).value_or(""), "old");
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
  // A link is refused when its folder is both sticky and writable by everyone and the link belongs
  // neither to the caller nor to the folder's owner. Just the first case meets this: 00777 is not
  // sticky, and 01775 and 01770 are not writable by everyone.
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
    // A draft left beside the link would show here, and one left beside the file it leads to in
    // the next check.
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
  // Root's own link is allowed, yet leads on to one of the other account. The rule must hold at
  // each further link, not merely at the one named first.
  fs::create_symlink("theirs", shared / "mine");
  fs::create_symlink("folder/notes.txt", shared / "mine-through-theirs");
  fs::create_symlink(shared / "theirs", dir / "home/link");
  // The second path of each pair is the link that the error must name: the refused one, which may
  // lie in the middle of the path or behind another link. So "mine" reports "theirs", and a new
  // file below "folder" reports "folder".
  const std::pair<Path, Path> cases[] = {
      {shared / "dangling", place / "dangling"},          {shared / "folder/notes.txt", place / "folder"},
      {shared / "folder/new.txt", place / "folder"},      {shared / "mine", place / "theirs"},
      {shared / "mine-through-theirs", place / "folder"}, {dir / "home/link", place / "theirs"},
  };
  for (const auto& [target, planted] : cases) {
    EXPECT_EQ(replace_file(target, "archive"), fail("{}{}", PLANTED, planted.string())) << target;
    // A read and a write in place follow the same rule, and say so in the same words.
    EXPECT_EQ(read_file(target), fail("{}{}", PLANTED, planted.string())) << target;
    for (const File::Mode mode : {File::Mode::write, File::Mode::append}) {
      EXPECT_EQ(refusal_of(target, mode), PLANTED + planted.string()) << target;
    }
  }
  // Opening to write could empty a file at once, so unchanged contents show that the refusal comes
  // before that.
  EXPECT_EQ(read_file(notes).value_or(""), "private");
  EXPECT_EQ(list_folder(dir / "home"), (std::vector<Path>{dir / "home/link", notes}));
  // The five links planted or made above, and no draft or new file among them.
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
  // The same conditions as for links, applied to the owner of the file: the folder must be sticky
  // and writable by everyone, and the owner neither the caller nor the folder's owner.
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
    // Everyone may write the file, so a refusal comes from who owns it and not from its mode.
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    const std::string before = access_of(target);

    // Neither is it written in place, which would keep its owner.
    const std::string refusal = THEIRS + (fs::canonical(shared) / "run.korv").string();
    // Append leaves the contents alone, so the later check for "theirs" still holds after a
    // successful or refused open.
    EXPECT_EQ(refusal_of(target, File::Mode::append), test.replaced ? "opened" : refusal) << name;
    const Result<void> outcome = replace_file(target, "archive");
    EXPECT_EQ(outcome, test.replaced ? Result<void>() : fail("{}", refusal)) << name;
    EXPECT_EQ(read_file(target).value_or(""), test.replaced ? "archive" : "theirs") << name;
    EXPECT_EQ(access_of(target), before) << name;
    EXPECT_EQ(list_folder(shared), std::vector<Path>{target}) << name;
  }
}

// The target does not exist when the draft is made, so a check at that time finds nothing to
// refuse. The rule must be applied again at the commit.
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
  // Stays open for the whole test, since the links under /proc that lead to it exist just as long
  // as the descriptor does.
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
    for (const File::Mode mode : {File::Mode::write, File::Mode::append}) {
      EXPECT_EQ(refusal_of(target, mode), PROCESS_LINK + link) << target;
    }
  }
  EXPECT_EQ(read_file(held).value_or(""), "precious");
  EXPECT_EQ(list_folder(dir.path()), (std::vector<Path>{held, dir / "link"}));
  // What the process file system holds beyond its links is read as any file.
  EXPECT_THAT(read_file(process + "/status").value_or(""), testing::HasSubstr("Pid:"));
}

TEST(ReadAndReplaceFile, WorkOnAPathLongerThanTheSystemsLimit) {
  const TempDir dir;
  const Path target = deep_folders(dir.path(), 25) / "run.korv";
  // Confirms that the folders are deep enough: a single system call given this whole path would
  // fail as too long. The first save below makes the file, the second replaces it.
  ASSERT_GT(target.native().size(), std::size_t{PATH_MAX});
  ASSERT_TRUE(replace_file(target, "first"));
  ASSERT_TRUE(replace_file(target, "second"));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(list_folder(dir.path()).size(), 1);
}

// Three saves meet something at the draft's name: a file, which moves aside to file(1), then a
// link to an existing file and one to nothing. Both links must go without the victim being written
// or "created" being made.
TEST(ReplaceFile, KeepsAFileThatHoldsTheDraftsNameBesideAndRemovesALinkThereWithoutFollowingIt) {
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
  EXPECT_EQ(read_file(dir / "file(1)").value_or(""), "left by a save that was killed");
  EXPECT_EQ(list_folder(dir.path()), (std::vector<Path>{target, dir / "file(1)", victim}));
  // The mask can be read just by setting it, so it is put back at once. It belongs to the whole
  // process, and files that other threads made in between would get no mask.
  const mode_t mask = umask(0);
  umask(mask);
  // A new file gets the usual mode: with a mask of 022, 0666 becomes 0644.
  EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
}

TEST(ReplaceFile, WritesWhereALinkLeadsAndKeepsTheLink) {
  const TempDir dir;
  const Path file = dir.write("real/file", "old");
  fs::create_symlink("real/file", dir / "link");
  // A relative link is resolved from the folder it lies in, so the save must follow two hops and
  // write real/file.
  fs::create_symlink("link", dir / "link-to-link");
  ASSERT_TRUE(replace_file(dir / "link-to-link", "new"));
  EXPECT_EQ(read_file(file).value_or(""), "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link-to-link") && fs::is_symlink(dir / "link"));
  EXPECT_EQ(list_folder(dir / "real"), std::vector<Path>{file});

  // A link to a name that does not exist yet is followed too, and the file is made where it leads.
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
    // The status of the path itself, without following a link, shows that the special file was not
    // replaced by a regular one.
    EXPECT_EQ(fs::symlink_status(file.path).type(), file.type) << file.path;
  }
  EXPECT_EQ(list_folder(dir / "special").size(), special.files.size());
}

// Both threads save to one name while also reading it. Each read must find one of the two texts
// whole, never a blend or a cut one, and no save may fail because of the other.
TEST(ReplaceFile, NeverMixesWhatTwoThreadsWrite) {
  const TempDir dir;
  const auto keep_replacing = [&](const char* content) {
    for (int round = 0; round < 30; ++round) {
      ASSERT_TRUE(replace_file(dir / "file", content));
      const std::string found = read_file(dir / "file").value();
      ASSERT_TRUE(found == "short" || found == "a longer text") << found;
    }
  };
  // Declared after the folder, so the thread's handle is destroyed before the folder is removed.
  const auto other = start_thread("writer", [&] { keep_replacing("short"); });
  keep_replacing("a longer text");
}

// Opening a pipe without a writer would wait, and /dev/zero has no end, so the first is refused
// and the second stopped by its limit of 100 bytes.
TEST(ReadFile, RefusesWhatWouldHangOrMislead) {
  const TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_file(dir / "pipe").error(), "the path names a pipe");
  EXPECT_EQ(read_file("/dev/zero", 100).error(), "the file is larger than 100 bytes");
  // The system would take the path as ending at the NUL and read the existing file "a" instead of
  // failing.
  EXPECT_EQ(read_file(dir.write("a", "").string() + '\0' + "b").error(), "the path holds a NUL character");
  // The byte E9 is a letter in Latin-1, but in UTF-8 it opens a sequence of three bytes, and the
  // other two do not follow.
  EXPECT_EQ(read_text_file(dir.write("latin", "\xE9")).error(), "the file is not valid UTF-8");
}

}  // namespace
}  // namespace korvane
