// What the tests' cgroups share: finding this process's own, and making one below it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

/// Writes one value into a cgroup's file, as the kernel takes it: whole, in one write.
bool write_cgroup_value(const std::string& path, const std::string& value);

/// A new, empty cgroup of the given controller below this process's own, of version 2 where the system has it, else of
/// version 1: its folder, and which version it is. None when this process may not make one.
struct CgroupFolder {
  std::string path;
  int version = 0;
};
std::optional<CgroupFolder> make_cgroup_folder(std::string_view controller);

}  // namespace korvane
