#include "core/platform/memory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvane {

std::uint64_t resident_bytes() {
  std::uint64_t mapped_pages = 0;
  std::uint64_t resident_pages = 0;
  std::ifstream("/proc/self/statm") >> mapped_pages >> resident_pages;
  return resident_pages * sysconf(_SC_PAGESIZE);
}

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
}

namespace {

/// A limit this high is none: cgroups of version 1 give one near 2^63 bytes.
constexpr std::uint64_t NO_LIMIT = std::uint64_t{1} << 62;

std::optional<std::uint64_t> number_in(const std::string& path) {
  std::ifstream file(path);
  std::string word;
  if (!(file >> word) || word == "max") return std::nullopt;
  std::uint64_t number = 0;
  if (!(std::istringstream(word) >> number)) return std::nullopt;
  return number;
}

/// The value of `key` in a table of lines "key value", 0 when it is missing.
std::uint64_t value_in(const std::string& path, std::string_view key) {
  std::ifstream table(path);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t value = 0;
    if (fields >> name >> value && name == key) return value;
  }
  return 0;
}

/// The files of one version of cgroups.
struct CgroupFiles {
  const char* limit;
  const char* usage;
  const char* inactive_file;  ///< In the table of statistics: page cache that can be dropped at once.
};

constexpr CgroupFiles V1 = {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"};
constexpr CgroupFiles V2 = {"memory.max", "memory.current", "inactive_file"};

/// The least headroom from `folder` up to `top`, the root of the hierarchy as it is mounted here.
std::optional<std::uint64_t> headroom_up_from(std::string folder, const std::string& top, const CgroupFiles& files) {
  std::optional<std::uint64_t> least;
  while (true) {
    const std::optional<std::uint64_t> limit = number_in(folder + "/" + files.limit);
    const std::optional<std::uint64_t> usage = number_in(folder + "/" + files.usage);
    if (limit && *limit < NO_LIMIT && usage) {
      const std::uint64_t held = *usage - std::min(*usage, value_in(folder + "/memory.stat", files.inactive_file));
      const std::uint64_t headroom = *limit - std::min(*limit, held);
      least = std::min(least.value_or(headroom), headroom);
    }
    if (folder.size() <= top.size()) return least;
    folder.erase(std::max(folder.rfind('/'), top.size()));
  }
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_headroom(const std::string& root) {
  const std::string base = root == "/" ? "" : root;
  // "ID:CONTROLLERS:PATH": version 2 has the ID 0 and no controllers; version 1 names "memory" among them.
  std::string v1_path;
  std::string v2_path;
  {
    std::ifstream table(base + "/proc/self/cgroup");
    for (std::string line; std::getline(table, line);) {
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
      if (line.starts_with("0::")) v2_path = line.substr(second + 1);
      if (controllers.find(",memory,") != std::string::npos) v1_path = line.substr(second + 1);
    }
  }
  // "ID PARENT DEVICE ROOT MOUNT_POINT OPTIONS ... - TYPE SOURCE SUPER_OPTIONS"
  std::optional<std::uint64_t> least;
  std::ifstream mounts(base + "/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, mount_root, mount_point, word;
    fields >> id >> parent >> device >> mount_root >> mount_point;
    while (fields >> word && word != "-") {
    }
    std::string type, source, options;
    fields >> type >> source >> options;
    const bool v2 = type == "cgroup2";
    const bool v1 = type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
    const std::string& path = v2 ? v2_path : v1_path;
    if (!(v1 || v2) || path.empty()) continue;
    // Within a container the mount's root may be the process's own cgroup, or one of its ancestors.
    std::string below = path.starts_with(mount_root) ? path.substr(mount_root == "/" ? 0 : mount_root.size()) : "";
    while (below.ends_with('/')) below.pop_back();
    const std::string top = base + mount_point;
    const std::optional<std::uint64_t> headroom = headroom_up_from(top + below, top, v2 ? V2 : V1);
    if (headroom) least = std::min(least.value_or(*headroom), *headroom);
  }
  return least;
}

std::optional<std::uint64_t> available_memory() {
  constexpr std::string_view KEY = "MemAvailable:";
  std::optional<std::uint64_t> available;
  std::ifstream table("/proc/meminfo");
  for (std::string line; std::getline(table, line);) {
    if (!line.starts_with(KEY)) continue;
    std::uint64_t kibibytes = 0;
    if (std::istringstream(line.substr(KEY.size())) >> kibibytes) available = kibibytes << 10;
    break;
  }
  const std::optional<std::uint64_t> headroom = cgroup_memory_headroom();
  if (!available || !headroom) return available ? available : headroom;
  return std::min(*available, *headroom);
}

void release_free_memory() { malloc_trim(0); }

void* allocate_pages(std::size_t bytes) {
  void* const pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void free_pages(void* memory, std::size_t bytes) {
  if (memory != nullptr) munmap(memory, bytes);
}

std::size_t allocation_size(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

}  // namespace korvane
