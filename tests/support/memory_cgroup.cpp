#include "support/memory_cgroup.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

bool write_value(const std::string& path, const std::string& value) {
  std::ofstream file(path);
  file << value;
  file.flush();
  return file.good();
}

std::uint64_t read_number(const std::string& path) {
  std::uint64_t number = 0;
  std::ifstream(path) >> number;
  return number;
}

/// Where this process's cgroup of a version lies, by its mounts: the hierarchy's folder and the path within it.
std::optional<std::string> own_cgroup_folder(int version) {
  std::string path;
  std::ifstream table("/proc/self/cgroup");
  for (std::string line; std::getline(table, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    if (version == 2 ? line.starts_with("0::") : controllers.find(",memory,") != std::string::npos) {
      path = line.substr(second + 1);
    }
  }
  if (path.empty()) return std::nullopt;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point, word, type, source, options;
    fields >> id >> parent >> device >> root >> mount_point;
    while (fields >> word && word != "-") {
    }
    fields >> type >> source >> options;
    const bool fits = version == 2 ? type == "cgroup2"
                                   : type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
    if (!fits) continue;
    const std::string below = path.starts_with(root) ? path.substr(root == "/" ? 0 : root.size()) : "";
    return mount_point + below;
  }
  return std::nullopt;
}

}  // namespace

std::optional<MemoryCgroup> MemoryCgroup::make(std::uint64_t limit, std::string& reason) {
  if (geteuid() != 0) {
    reason = "making a cgroup takes root";
    return std::nullopt;
  }
  static int made = 0;
  for (const int version : {2, 1}) {
    const std::optional<std::string> own = own_cgroup_folder(version);
    if (!own) continue;
    // Version 2 lets a cgroup's children have the memory controller only when the cgroup itself passes it on.
    if (version == 2) {
      std::string controllers;
      std::getline(std::ifstream(*own + "/cgroup.subtree_control"), controllers);
      if (controllers.find("memory") == std::string::npos &&
          !write_value(*own + "/cgroup.subtree_control", "+memory")) {
        continue;
      }
    }
    const std::string folder = fmt::format("{}/korvane-test-{}-{}", *own, getpid(), made++);
    if (mkdir(folder.c_str(), 0755) != 0) continue;
    MemoryCgroup cgroup(folder, version);
    if (write_value(folder + (version == 2 ? "/memory.max" : "/memory.limit_in_bytes"), std::to_string(limit))) {
      if (version == 2) write_value(folder + "/memory.swap.max", "0");
      return cgroup;
    }
  }
  reason = "no cgroup file system with the memory controller can be written here";
  return std::nullopt;
}

MemoryCgroup::~MemoryCgroup() {
  if (!folder_.empty()) rmdir(folder_.c_str());
}

bool MemoryCgroup::add(int process) const { return write_value(folder_ + "/cgroup.procs", std::to_string(process)); }

std::uint64_t MemoryCgroup::usage() const {
  return read_number(folder_ + (version_ == 2 ? "/memory.current" : "/memory.usage_in_bytes"));
}

std::uint64_t MemoryCgroup::peak() const {
  return read_number(folder_ + (version_ == 2 ? "/memory.peak" : "/memory.max_usage_in_bytes"));
}

}  // namespace korvane
