// A cgroup that limits how many tasks, threads included, the processes in it may have, of whichever version the
// system has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

class PidsCgroup {
 public:
  /// A new cgroup below this process's own, without a limit at first. None, and why in `reason`, when this process may
  /// not make one: without root, or without a writable cgroup file system that has the pids controller.
  static std::optional<PidsCgroup> make(std::string& reason);

  PidsCgroup(PidsCgroup&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  PidsCgroup& operator=(PidsCgroup&& other) noexcept {
    std::swap(folder_, other.folder_);
    return *this;
  }
  /// Removes the cgroup, which the processes in it must have left by then.
  ~PidsCgroup();

  /// Moves a process in, with all its threads.
  bool add(int process) const;
  /// Where a process that writes its own number moves itself in.
  std::string processes_file() const { return folder_ + "/cgroup.procs"; }
  /// The tasks in it now.
  std::uint64_t tasks() const;
  /// At most so many tasks from now on; none for no limit.
  bool limit(std::optional<std::uint64_t> tasks) const;

 private:
  explicit PidsCgroup(std::string folder) : folder_(std::move(folder)) {}

  std::string folder_;
};

}  // namespace korvane
