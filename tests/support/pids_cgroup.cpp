#include "support/pids_cgroup.h"

#include <fstream>
#include <sstream>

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

/// Where this process's cgroup with the pids controller lies: the hierarchy's folder and the path within it.
std::optional<std::string> own_cgroup_folder(int version) {
  std::string path;
  std::ifstream table("/proc/self/cgroup");
  for (std::string line; std::getline(table, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    if (version == 2 ? line.starts_with("0::") : controllers.find(",pids,") != std::string::npos) {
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
                                   : type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos;
    if (!fits) continue;
    const std::string below = path.starts_with(root) ? path.substr(root == "/" ? 0 : root.size()) : "";
    return mount_point + below;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PidsCgroup> PidsCgroup::make(std::string& reason) {
  if (geteuid() != 0) {
    reason = "making a cgroup takes root";
    return std::nullopt;
  }
  static int made = 0;
  for (const int version : {2, 1}) {
    const std::optional<std::string> own = own_cgroup_folder(version);
    if (!own) continue;
    if (version == 2) {
      std::string controllers;
      std::getline(std::ifstream(*own + "/cgroup.controllers"), controllers);
      if (controllers.find("pids") == std::string::npos) continue;
      std::getline(std::ifstream(*own + "/cgroup.subtree_control"), controllers);
      if (controllers.find("pids") == std::string::npos && !write_value(*own + "/cgroup.subtree_control", "+pids")) {
        continue;
      }
    }
    const std::string folder = fmt::format("{}/korvane-test-pids-{}-{}", *own, getpid(), made++);
    if (mkdir(folder.c_str(), 0755) != 0) continue;
    PidsCgroup cgroup(folder);
    if (cgroup.limit(std::nullopt)) return cgroup;
  }
  reason = "no cgroup file system with the pids controller can be written here";
  return std::nullopt;
}

PidsCgroup::~PidsCgroup() {
  if (!folder_.empty()) rmdir(folder_.c_str());
}

bool PidsCgroup::add(int process) const { return write_value(processes_file(), std::to_string(process)); }

std::uint64_t PidsCgroup::tasks() const {
  std::uint64_t tasks = 0;
  std::ifstream(folder_ + "/pids.current") >> tasks;
  return tasks;
}

bool PidsCgroup::limit(std::optional<std::uint64_t> tasks) const {
  return write_value(folder_ + "/pids.max", tasks ? std::to_string(*tasks) : "max");
}

}  // namespace korvane
