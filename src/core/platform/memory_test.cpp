#include "core/platform/memory.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvane {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

/// A system's files as the process sees them: its cgroups, its mounts and the cgroups' own files.
class Cgroups : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) const { root.write(name.substr(1), content); }

  /// A cgroup's limit, usage and page cache that can be dropped, in MiB, by the file names of `version`.
  void cgroup(int version, const std::string& folder, const std::string& limit, std::uint64_t usage,
              std::uint64_t inactive_file) const {
    const bool v1 = version == 1;
    write(folder + (v1 ? "/memory.limit_in_bytes" : "/memory.max"), limit + "\n");
    write(folder + (v1 ? "/memory.usage_in_bytes" : "/memory.current"), std::to_string(usage * MiB) + "\n");
    write(folder + "/memory.stat",
          fmt::format("anon 5\n{}inactive_file {}\nactive_file 9\n", v1 ? "total_" : "", inactive_file * MiB));
  }

  std::optional<std::uint64_t> headroom_in_mib() const {
    const std::optional<std::uint64_t> bytes = cgroup_memory_headroom(root.path().string());
    return bytes ? std::optional(*bytes / MiB) : std::nullopt;
  }

  const TempDir root;
};

TEST_F(Cgroups, TheHeadroomIsTheLeastOverTheProcessesCgroupAndItsAncestors) {
  // Version 1, with the memory controller beside others, and a mount whose root is an ancestor of the process's.
  write("/proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/box/job/task\n0::/\n");
  write("/proc/self/mountinfo",
        "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
        "40 36 0:36 /box /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n");
  const std::string top = "/sys/fs/cgroup/memory";
  cgroup(1, top, "9223372036854771712", 700, 0);
  cgroup(1, top + "/job", "3221225472", 2000, 100);
  cgroup(1, top + "/job/task", "9223372036854771712", 1500, 200);
  EXPECT_EQ(headroom_in_mib(), 3072 - (2000 - 100));

  // A tighter limit below wins, and page cache that cannot be dropped at once counts as held.
  cgroup(1, top + "/job/task", "2147483648", 1500, 200);
  EXPECT_EQ(headroom_in_mib(), 2048 - (1500 - 200));
  // Usage beyond the limit leaves nothing.
  cgroup(1, top + "/job/task", "1073741824", 1500, 200);
  EXPECT_EQ(headroom_in_mib(), 0);
}

TEST_F(Cgroups, VersionTwoReadsMaxAsNoLimit) {
  write("/proc/self/cgroup", "0::/user.slice/app.scope\n");
  write("/proc/self/mountinfo", "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
  cgroup(2, "/sys/fs/cgroup/user.slice", "max", 3000, 10);
  cgroup(2, "/sys/fs/cgroup/user.slice/app.scope", "max", 800, 10);
  EXPECT_EQ(headroom_in_mib(), std::nullopt);

  cgroup(2, "/sys/fs/cgroup/user.slice", "4294967296", 3000, 1000);
  EXPECT_EQ(headroom_in_mib(), 4096 - 2000);
  cgroup(2, "/sys/fs/cgroup/user.slice/app.scope", "1073741824", 800, 10);
  EXPECT_EQ(headroom_in_mib(), 1024 - 790);
}

TEST_F(Cgroups, NoneWithoutAMemoryCgroup) {
  write("/proc/self/cgroup", "3:cpu:/\n");
  write("/proc/self/mountinfo", "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n");
  EXPECT_EQ(headroom_in_mib(), std::nullopt);
}

}  // namespace
}  // namespace korvane
