#include "core/platform/lease.h"

#include <csignal>
#include <functional>
#include <future>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

/// How long the kernel lets an opener wait for a lease's holder, after which it breaks the lease itself.
std::chrono::seconds lease_break_time() {
  return std::chrono::seconds(std::stoi(read_file("/proc/sys/fs/lease-break-time").value_or("45")));
}

/// Whether `act` is done, on a thread of its own, well before the kernel would have broken a lease that it waited for.
[[nodiscard]] bool done_without_waiting(const std::function<void()>& act) {
  const auto patience = lease_break_time() / 2;
  if (patience < std::chrono::seconds(1)) return true;  // Too short a time to tell a wait from none.
  std::future<void> done = std::async(std::launch::async, act);
  return done.wait_for(patience) == std::future_status::ready;
}

class Leases : public testing::Test {
 protected:
  Lease take() { return Lease::take(folder, "a.js"); }

  TempDir dir;
  const Path script = dir.write("a.js", "ours");
  const File folder = File::open_folder(dir.path()).value();
};

TEST_F(Leases, HoldWhileOthersReadAndBreakAtOnceForAnotherProcessOrThreadThatWritesOrCuts) {
  const Path& path = script;
  const std::vector<std::pair<const char*, std::function<void()>>> writers = {
      {"open to write", [&] { close(open(path.c_str(), O_WRONLY | O_CLOEXEC)); }},
      {"open to read and write, emptied", [&] { close(open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC)); }},
      {"cut by its path", [&] { EXPECT_EQ(truncate(path.c_str(), 1), 0); }},
      {"another process that appends",
       [&] {
         EXPECT_EQ(ChildProcess({"/bin/sh", "-c", "printf mine >> " + path.string()}, {}, dir / "log").wait(), 0);
       }},
  };
  for (const auto& [name, write] : writers) {
    std::ignore = replace_file(path, "ours");
    const Lease lease = take();
    ASSERT_EQ(lease.writers(), Writers::none) << name;
    // Reading, ours or another's, is no write.
    EXPECT_EQ(read_file(path), "ours");
    EXPECT_TRUE(done_without_waiting([&] { EXPECT_EQ(ChildProcess({"/bin/cat", path}, {}, dir / "log").wait(), 0); }));
    EXPECT_EQ(lease.writers(), Writers::none) << name;

    EXPECT_TRUE(done_without_waiting(write)) << name << " waited for the lease";
    EXPECT_EQ(lease.writers(), Writers::some) << name;
  }
  EXPECT_EQ(read_file(path), "oursmine");
}

/// Where the account's queue of pending signals is full, the kernel cannot queue the break's own signal, and sends
/// SIGIO, whose default ends the process. In a process of its own, started afresh, whose limit lets it queue none.
TEST_F(Leases, BreakAtOnceWhereTheKernelSendsSigioInPlaceOfTheirSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto broken = [&] {
    const rlimit none = {.rlim_cur = 0, .rlim_max = 0};
    if (setrlimit(RLIMIT_SIGPENDING, &none) != 0) return 2;
    const Lease lease = take();
    if (lease.writers() != Writers::none) return 3;
    if (!done_without_waiting([&] { close(open(script.c_str(), O_WRONLY | O_CLOEXEC)); })) return 4;
    return lease.writers() == Writers::some ? 0 : 5;
  };
  EXPECT_EXIT(std::_Exit(broken()), testing::ExitedWithCode(0), "");
}

TEST_F(Leases, AreRefusedWhileAnotherFileMayWriteIt) {
  const int reader = open(script.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(take().writers(), Writers::none);
  const int writer = open(script.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(take().writers(), Writers::some);
  close(writer);
  EXPECT_EQ(take().writers(), Writers::none);
  close(reader);

  // Another's write lease, which an opening would wait for. Its break is no concern of this test.
  std::signal(SIGIO, SIG_IGN);
  const int holder = open(script.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(fcntl(holder, F_SETLEASE, F_WRLCK), 0);
  ASSERT_TRUE(done_without_waiting([&] { EXPECT_EQ(take().writers(), Writers::some); }));
  close(holder);
}

TEST_F(Leases, FollowTheirFileAndAreNotTakenWhereNoneCanBe) {
  const Lease lease = take();
  ASSERT_EQ(rename(script.c_str(), (dir / "b.js").c_str()), 0);
  EXPECT_FALSE(lease.is_at(folder, "a.js"));
  EXPECT_TRUE(lease.is_at(folder, "b.js"));
  EXPECT_EQ(lease.writers(), Writers::none);

  ASSERT_EQ(symlink("b.js", script.c_str()), 0);
  create_folder(dir / "folder").value();
  for (const char* name : {"a.js", "folder", "missing.js"}) {
    const Lease none = Lease::take(folder, name);
    EXPECT_EQ(none.writers(), Writers::unknown) << name;
    EXPECT_FALSE(none.is_at(folder, name)) << name;
  }
  // The kernel's own files take none.
  EXPECT_EQ(Lease::take(File::open_folder("/proc").value(), "version").writers(), Writers::unknown);
}

}  // namespace
}  // namespace korvane
