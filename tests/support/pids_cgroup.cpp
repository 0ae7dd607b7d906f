/*
 * Creates a cgroup with the pids controller, which caps and counts the tasks of the processes
 * moved in. The object owns the folder and removes it when destroyed.
 */
#include "support/pids_cgroup.h"

#include <fstream>

#include <unistd.h>

#include "support/cgroup_folder.h"

namespace korvane {

std::optional<PidsCgroup> PidsCgroup::make(std::string& reason) {
  if (geteuid() != 0) {
    reason = "making a cgroup takes root";
    return std::nullopt;
  }
  if (std::optional<CgroupFolder> folder = make_cgroup_folder("pids")) {
    PidsCgroup cgroup(std::move(folder->path));
    // Writing "max" sets no cap but shows that the controller's file can be written. On failure
    // the object's destructor removes the folder.
    if (cgroup.limit(std::nullopt)) return cgroup;
  }
  reason = "no cgroup file system with the pids controller can be written here";
  return std::nullopt;
}

PidsCgroup::~PidsCgroup() {
  if (!folder_.empty()) rmdir(folder_.c_str());
}

bool PidsCgroup::add(int process) const { return write_cgroup_value(processes_file(), std::to_string(process)); }

std::uint64_t PidsCgroup::tasks() const {
  std::uint64_t tasks = 0;
  std::ifstream(folder_ + "/pids.current") >> tasks;
  return tasks;
}

bool PidsCgroup::limit(std::optional<std::uint64_t> tasks) const {
  return write_cgroup_value(folder_ + "/pids.max", tasks ? std::to_string(*tasks) : "max");
}

}  // namespace korvane
