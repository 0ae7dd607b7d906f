/*
 * Creates a memory cgroup, moves processes into it and reads their usage back from its files. The
 * object that `make` returns owns the folder: its destructor removes it, and the version picks the
 * file names.
 */
#include "support/memory_cgroup.h"

#include <fstream>

#include <unistd.h>

#include "support/cgroup_folder.h"

namespace korvane {
namespace {

std::uint64_t read_number(const std::string& path) {
  std::uint64_t number = 0;
  // A file that cannot be opened leaves the zero, so callers get 0 and no error.
  std::ifstream(path) >> number;
  return number;
}

}  // namespace

std::optional<MemoryCgroup> MemoryCgroup::make(std::uint64_t limit, std::string& reason) {
  if (geteuid() != 0) {
    reason = "making a cgroup takes root";
    return std::nullopt;
  }
  if (std::optional<CgroupFolder> folder = make_cgroup_folder("memory")) {
    const int version = folder->version;
    // The object owns the folder from here, so it is removed again if the limit cannot be written.
    MemoryCgroup cgroup(std::move(folder->path), version);
    const std::string& path = cgroup.folder_;
    if (write_cgroup_value(path + (version == 2 ? "/memory.max" : "/memory.limit_in_bytes"), std::to_string(limit))) {
      // Without this, version 2 could swap memory out instead of enforcing the limit on it.
      if (version == 2) write_cgroup_value(path + "/memory.swap.max", "0");
      return cgroup;
    }
  }
  reason = "no cgroup file system with the memory controller can be written here";
  return std::nullopt;
}

MemoryCgroup::~MemoryCgroup() {
  if (!folder_.empty()) rmdir(folder_.c_str());
}

bool MemoryCgroup::add(int process) const {
  return write_cgroup_value(folder_ + "/cgroup.procs", std::to_string(process));
}

std::uint64_t MemoryCgroup::usage() const {
  return read_number(folder_ + (version_ == 2 ? "/memory.current" : "/memory.usage_in_bytes"));
}

std::uint64_t MemoryCgroup::peak() const {
  return read_number(folder_ + (version_ == 2 ? "/memory.peak" : "/memory.max_usage_in_bytes"));
}

}  // namespace korvane
