/*
 * Finds the cgroup that this process is in, by joining two tables under /proc, and makes a folder
 * for one controller below it. make_cgroup_folder() tries version 2 first, and goes on to version
 * 1 when there is no such cgroup, the controller cannot be passed on, or the folder cannot be
 * made. The caller owns the folder: nothing here removes it.
 */
#include "support/cgroup_folder.h"

#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

/// Where this process's cgroup of a version lies, by its mounts: the hierarchy's folder and the path within it.
std::optional<std::string> own_cgroup_folder(int version, std::string_view controller) {
  // The commas on both sides make the match a whole name, so "cpu" is found in ",cpu,cpuacct," but
  // not in ",cpuset,".
  const std::string listed = fmt::format(",{},", controller);
  std::string path;
  std::ifstream table("/proc/self/cgroup");
  for (std::string line; std::getline(table, line);) {
    // A line such as "4:cpu,cpuacct:/user" gives the controllers "cpu,cpuacct" and the path
    // "/user". Only the first two colons divide it, as the path may have colons too.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    if (version == 2 ? line.starts_with("0::") : controllers.find(listed) != std::string::npos) {
      path = line.substr(second + 1);
    }
  }
  if (path.empty()) return std::nullopt;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point, word, type, source, options;
    fields >> id >> parent >> device >> root >> mount_point;
    // A varying number of optional fields comes before the "-", so the type can only be found by
    // reading up to it.
    while (fields >> word && word != "-") {
    }
    fields >> type >> source >> options;
    const bool fits =
        version == 2 ? type == "cgroup2" : type == "cgroup" && ("," + options + ",").find(listed) != std::string::npos;
    if (!fits) continue;
    // A mount may show only a part of the hierarchy, which `root` names. With the path "/a/b", the
    // root "/a" and the mount point "/m", the folder is "/m/b".
    const std::string below = path.starts_with(root) ? path.substr(root == "/" ? 0 : root.size()) : "";
    return mount_point + below;
  }
  return std::nullopt;
}

/// Version 2 lets a cgroup's children have a controller only when the cgroup has it and passes it on.
bool passes_on(const std::string& own, std::string_view controller) {
  std::string controllers;
  std::getline(std::ifstream(own + "/cgroup.controllers"), controllers);
  if (controllers.find(controller) == std::string::npos) return false;
  std::getline(std::ifstream(own + "/cgroup.subtree_control"), controllers);
  // Writes only when the controller is not passed on yet. The kernel may refuse, for example while
  // the cgroup itself holds processes, and the answer is then false.
  return controllers.find(controller) != std::string::npos ||
         write_cgroup_value(own + "/cgroup.subtree_control", fmt::format("+{}", controller));
}

}  // namespace

bool write_cgroup_value(const std::string& path, const std::string& value) {
  std::ofstream file(path);
  file << value;
  // The value stays in the stream's buffer until here, so a refusal by the kernel shows only after
  // the flush.
  file.flush();
  return file.good();
}

std::optional<CgroupFolder> make_cgroup_folder(std::string_view controller) {
  static int made = 0;
  for (const int version : {2, 1}) {
    const std::optional<std::string> own = own_cgroup_folder(version, controller);
    if (!own || (version == 2 && !passes_on(*own, controller))) continue;
    // The process number and the counter keep names apart between test programs and between calls.
    // The counter is a plain int, so calls must not overlap on several threads.
    std::string folder = fmt::format("{}/korvane-test-{}-{}-{}", *own, controller, getpid(), made++);
    if (mkdir(folder.c_str(), 0755) == 0) return CgroupFolder{.path = std::move(folder), .version = version};
  }
  return std::nullopt;
}

}  // namespace korvane
